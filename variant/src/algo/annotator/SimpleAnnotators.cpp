// The small standard annotators: allele counts, GQ statistics, MQ0, GC
// content and haplotype entropy.
#include <algorithm>
#include <cmath>

#include "algo/annotator/RawData.h"
#include "algo/ReadFragment.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/annotator/annotator_internal.h"
#include "algo/assembler/RealignedRead.h"
#include "base/MathUtils.h"
#include "readdata/reads/ReadClip.h"

using namespace annotator;

// Each description holds its own quote characters as part of the string. The last row, with null
// pointers, carries no key and closes the table.
const AnnotationKey AlleleCountAnnotator::keyTable[] = {
    {1, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {1, "AC", "A", "Integer", "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {1, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {1, "MLEAC", "A", "Integer",
     "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order as "
     "listed\""},
    {1, "MLEAF", "A", "Float",
     "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same order as "
     "listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationKey GQStatAnnotator::keyTable[] = {
    {1, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {1, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {1, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {1, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationKey MQZeroAnnotator::keyTable[] = {
    {1, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationKey GCContentAnnotator::keyTable[] = {
    {1, "GC", "1", "Float", "\"GC content around the variant\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationKey EntropyAnnotator::keyTable[] = {
    {1, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

void AlleleCountAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    const std::vector<Allele>& alts = *c.alts;
    if (alts.empty())
        return;
    // AN is the summed ploidy of the called samples; an empty count list marks a sample without a
    // call. Two called diploid samples and one uncalled give 4.
    int32_t an = 0;
    for (size_t s = 0; s < c.alleleCounts.size() && s < c.likelihoods->size(); ++s)
        if (!c.alleleCounts[s].empty())
            an += (*c.likelihoods)[s].ploidy;
    // an is the divisor of both frequencies below, so a site without called samples gets none of
    // these keys.
    if (an == 0)
        return;
    // Without a model result the empty list makes the size test below fail for each allele, which
    // leaves out MLEAC and MLEAF.
    static const std::vector<int32_t> kNone;
    const std::vector<int32_t>& mle = c.acResult ? c.acResult->mleCounts : kNone;
    for (size_t i = 0; i < alts.size(); ++i) {
        if (isDropped(alts[i]))
            continue;
        int32_t ac = 0;
        for (const std::vector<int32_t>& n : c.alleleCounts)
            if (n.size() > i + 1)
                ac += n[i + 1];
        setInfo(vc, "AC", ac);
        setInfo(vc, "AF", "%.3g", (double)ac / an);
        if (i < mle.size()) {
            setInfo(vc, "MLEAC", mle[i]);
            // The model's count is not tied to the called genotypes and can exceed an: 5 over 4
            // would be 1.25 and is capped at 1.
            setInfo(vc, "MLEAF", "%.3g", std::min(1.0, (double)mle[i] / an));
        }
    }
    setInfo(vc, "AN", an);
}

void GQStatAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    // Counts the samples with an empty count list, the same mark AlleleCountAnnotator uses for
    // "not called". NCC is written even when it is 0.
    int32_t uncalled = 0;
    for (const std::vector<int32_t>& n : c.alleleCounts)
        uncalled += n.empty();
    setInfo(vc, "NCC", uncalled);
    // NaN stands for a statistic without a value, and its key is then left out.
    if (!std::isnan(c.gqMean))
        setInfo(vc, "GQ_MEAN", c.gqMean);
    if (!std::isnan(c.gqStddev))
        setInfo(vc, "GQ_STDDEV", c.gqStddev);
}

// Merging input records adds up their MQ0 counts. These are plain digits, so the sum prints as an
// integer.
Annotator::RawData* MQZeroAnnotator::newRawData(const char* key) { return new SumRawData(key); }

void MQZeroAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    int32_t used = 0, zero = 0;
    if (c.variantType <= VARIANT_SNP && c.pileup) {
        for (Read* r : *c.pileup) {
            // The pileup is sorted by start, so no later read can cover the site. A read that
            // ended too early is merely skipped, as a longer one may follow.
            if (r->pos > c.pos)
                break;
            if (r->end <= c.pos)
                continue;
            uint32_t begin = r->pos, end = r->end;
            clipReadToFragment(*r, begin, end, 0);
            // Tested again on the range left by clipReadToFragment, since a read that spans the
            // site may no longer cover it after clipping. The end is exclusive.
            if (begin <= c.pos && c.pos < end) {
                ++used;
                zero += r->qual == 0;
            }
        }
    } else if (c.reads) {
        // readLikelihoods is one flat array with a row per read, REF cell first. With two ALTs a
        // row has 3 cells, so read 4 starts at index 12.
        const size_t columns = c.alts->size() + 1;
        for (size_t i = 0; i < c.reads->size(); ++i) {
            if (unusableRead(c.readLikelihoods[i * columns]))
                continue;
            ++used;
            zero += (*c.reads)[i].read->qual == 0;
        }
    }
    // Zero among used reads is a result and is written as 0; without a used read the key is left
    // out.
    if (used > 0)
        setInfo(vc, "MQ0", zero);
}

void GCContentAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    int64_t at = 0, gc = 0;
    if (c.refBases) {
        for (char b : *c.refBases) {
            at += b == 'A' || b == 'T';
            gc += b == 'C' || b == 'G';
        }
    }
    // N and other letters count on neither side: "GGCANN" gives 100 * 3 / 4 = 75. The test of gc
    // also prevents 0 / 0 for a missing window or one without such bases.
    setInfo(vc, "GC", gc > 0 ? 100.0 * (double)gc / (double)(gc + at) : 0.0);
}

Annotator::RawData* EntropyAnnotator::newRawData(const char* key) { return new SumRawData(key); }

// Computes log10(n! / (k1! * k2! * ...)) / n, where n is the number of reads at the site and each
// k the reads of one haplotype. Four reads split 2 and 2 give log10(6) / 4, about 0.195; four on
// one haplotype give 0.
void EntropyAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    if (c.pileup || !c.reads)
        return;
    const size_t columns = c.alts->size() + 1;
    int32_t n = 0;
    std::vector<int32_t> count;
    for (size_t i = 0; i < c.reads->size(); ++i) {
        const ReadClip& clip = (*c.reads)[i];
        if (c.pos < clip.refStart || c.pos >= clip.refEnd || excludedRead(c.readLikelihoods[i * columns]))
            continue;
        ++n;
        const auto* realigned = dynamic_cast<const RealignedRead*>(clip.read);
        // Such a read stays in n but joins no haplotype. It therefore raises the entropy just like
        // a read alone on its haplotype, whose term log10(1!) is 0.
        if (!realigned || realigned->haplotypeIndex < 0)
            continue;
        const size_t h = (size_t)realigned->haplotypeIndex;
        if (count.size() <= h)
            count.resize(h + 1, 0);
        ++count[h];
    }
    // No read at the site: no entropy rather than 0 / 0.
    if (n == 0)
        return;
    double e = log10Factorial(n);
    // Haplotype indexes that no read used have k = 0 and change nothing, as 0! is 1.
    for (int32_t k : count)
        e -= log10Factorial(k);
    setInfo(vc, "Entropy", e / n);
}
