// From genotype likelihoods to one written record: the allele-count priors,
// QUAL and the ALTs that stay, and the emission of the site.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/vcalgo/AlleleCountPriors.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/Timer.h"

// The total that computeLog10Priors forms from h when no priors are given, and which must not
// exceed 1 there: h = 0.001 with n = 2 gives 0.0015.
double CallPriors::priorSum(double h, int32_t n)
{
    double sum = 0;
    for (int32_t i = 1; i <= n; ++i)
        sum += h / i;
    return sum;
}

// Builds the priors for n chromosomes on first use. The key is n alone, so a heterozygosity
// changed later does not reach entries already cached. The reference stays valid while other
// counts are added, since map nodes do not move.
const std::vector<double>& CallPriors::alleleCountPriors(int32_t n, bool snp)
{
    std::map<int32_t, std::vector<double>>& cache = snp ? snpPriorCache : indelPriorCache;
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second;
    std::vector<double> priors((size_t)std::max(n, 0) + 1);
    computeLog10Priors(priors, {}, snp ? snpHeterozygosity : indelHeterozygosity);
    return cache.emplace(n, std::move(priors)).first->second;
}

int32_t VariantCallAlgo::Engine::computeQual(const Allele& ref, std::vector<Allele>& alts,
                                             const std::vector<GenotypeLikelihoods>& gls, double& qual, int32_t mode,
                                             bool multinomial, bool snp, double callConfidence,
                                             double emitConfidence)
{
    // ploidy ends as the common ploidy of the samples that have likelihoods, or -1 when they
    // differ: ploidies 2, 2, 1 give 5 chromosomes and -1, which rules out the diploid method
    // below.
    int32_t chromosomes = 0, ploidy = 0;
    bool first = true;
    for (const GenotypeLikelihoods& s : gls) {
        if (s.gl.empty())
            continue;
        chromosomes += s.ploidy;
        if (first)
            ploidy = s.ploidy;
        else if (s.ploidy != ploidy)
            ploidy = -1;
        first = false;
    }
    // Without likelihoods from a sample there is nothing to compute; qual, alts and acResult are
    // left as they were.
    if (chromosomes == 0)
        return 0;
    const int32_t A = (int32_t)alts.size();
    if (multinomial) {
        // Entry 0 belongs to the reference and entry i + 1 to alts[i]. An ALT as long as the
        // reference takes the SNP value, and the snp argument plays no part on this path.
        std::vector<double> pseudocounts(A + 1, priors.refPseudocount);
        for (int32_t i = 0; i < A; ++i)
            pseudocounts[i + 1] = alts[i].length == ref.length ? priors.snpPseudocount : priors.indelPseudocount;
        multiallelic_em_compute(A, gls, pseudocounts, acResult);
    } else if (ploidy == 2) {
        multiallelic_diploid_compute(A, gls, priors.alleleCountPriors(chromosomes, snp), acResult);
    } else {
        multiallelic_omniploid_compute(A, gls, priors.alleleCountPriors(chromosomes, snp), acResult);
    }
    const bool gvcf = mode == VariantCallAlgo::EMIT_GVCF;
    const bool confidentOrAll = mode == VariantCallAlgo::EMIT_CONFIDENT || mode == VariantCallAlgo::EMIT_ALL;
    int32_t passing = 0;
    for (int32_t i = 0; i < A; ++i) {
        // A log10 posterior of -3 becomes a confidence of 30. An ALT passes only when strictly
        // above emitConfidence; a failing one gets length 0 instead of being erased, so indexes
        // still match acResult. GVCF mode and given alleles keep their lengths.
        double confidence = -10.0 * acResult.log10PosteriorRefByAlt[i];
        if (emitConfidence < confidence)
            ++passing;
        else if (!gvcf && !given)
            alts[i].length = 0;
    }
    // qual has to be below both limits, so the smaller one decides: with call 30 and emit 10 a
    // qual of 20 still goes on. The lambda reads qual by reference and must run after it is set.
    auto lowQuality = [&] {
        return mode != VariantCallAlgo::EMIT_ALL && qual < callConfidence && qual < emitConfidence;
    };
    // + 0.0 turns a -0 into 0, which prints without a sign.
    if (passing == 0 && !given) {
        qual = -10.0 * acResult.log10PosteriorNonRef + 0.0;
        if (lowQuality())
            return 0;
        return confidentOrAll ? -1 : 0;
    }
    // Here QUAL measures the evidence against the all-reference case, where the branch above
    // scored the evidence for it. Given alleles come this way even when none of them passed.
    qual = -10.0 * acResult.log10PosteriorRef + 0.0;
    if (lowQuality())
        return 0;
    if (passing > 0)
        return passing;
    return confidentOrAll ? -1 : 0;
}

void VariantCallAlgo::Engine::emitVariant(uint32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                                          const std::vector<GenotypeLikelihoods>& likelihoods,
                                          const std::vector<Read*>* pileup, const std::vector<ReadClip>* reads,
                                          const double* readLikelihoods, double qual)
{
    annotateAndEmit(ctx_->shard.contig, pos, ref, alts, likelihoods, pileup, reads, readLikelihoods, qual, refStart,
                    refEnd, refBases, dbsnpEvents);
}

void VariantCallAlgo::Engine::annotateAndEmit(const char* contig, uint32_t pos, const Allele& ref,
                                              const std::vector<Allele>& alts,
                                              const std::vector<GenotypeLikelihoods>& likelihoods,
                                              const std::vector<Read*>* pileup, const std::vector<ReadClip>* reads,
                                              const double* readLikelihoods, double qual, uint32_t winStart,
                                              uint32_t winEnd, const std::vector<char>& winBases,
                                              const std::vector<const VCFCache::Event*>& dbsnpRecords)
{
    // The context mostly borrows pointers to the arguments and to engine members, so it must not
    // outlive this call. acResult holds what the latest computeQual left, so that call has to be
    // for this same site.
    AnnotationContext c;
    c.contig = contig;
    c.pos = pos;
    c.ref = &ref;
    c.alts = &alts;
    c.qual = qual;
    c.likelihoods = &likelihoods;
    c.pileup = pileup;
    c.reads = reads;
    // Likelihoods are passed on only together with reads, so an annotator never sees them alone.
    c.readLikelihoods = reads ? readLikelihoods : nullptr;
    c.acResult = &acResult;
    c.refStart = winStart;
    c.refEnd = winEnd;
    c.refBases = &winBases;
    c.samples = samples;
    c.sampleReadIndex = sampleReadIndex;
    c.readSampleColumn = readSampleColumn;
    c.header = header;
    c.variantType = getVariantType(ref, alts);
    {
        static Timer* timer = getTimer("annotate");
        TimerScope scope(timer);
        // Site, genotypes and dbSNP data go into vc before the annotators run on it. The timer
        // scope closes ahead of writeSite, so writing is not counted as annotation.
        c.setSite(vc);
        c.setGenotypes(vc);
        c.setDbsnp(vc, dbsnpRecords);
        for (const Annotator* a : *annotators)
            a->annotate(vc, c);
        // A NaN QUAL compares false: never LowQual.
        if (qual < callConf)
            vc.FILTER.insert("LowQual");
    }
    const uint32_t end = (uint32_t)vc.end;
    // The first test guards the unsigned subtraction, and the last covers a winBases shorter than
    // its window. With winStart 100 and end 105 the base is winBases[5]; outside the window '.' is
    // passed.
    const bool inWindow = end >= winStart && end < winEnd && end - winStart < winBases.size();
    writeSite(vc, inWindow ? (uint8_t)winBases[end - winStart] : (uint8_t)'.');
    // vc is reused for the next site, so a LowQual filter or annotation left in it would carry
    // over.
    vc.clear();
}
