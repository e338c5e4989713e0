// The somatic arithmetic of one candidate site of the Kaltrin caller.
#include "algo/onco/kaltrin/KaltrinSomatic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/ContingencyTable.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/onco/kaltrin/KaltrinAnnotators.h"
#include "base/MathUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"

namespace {

// log10 of 2; subtracting it halves a likelihood, which gives each allele of a two-allele genotype
// its half share.
constexpr double kLog10Two = 0.3010299956639812;
// Margins are differences of log10 likelihoods: 0.1 is a ratio of about 1.26, 0.2 one of about
// 1.58.
constexpr double kPlainMargin = 0.1;
constexpr double kClearMargin = 0.2;

// A read without a read group gives -1, so it never matches a tumor index of 0 or more and falls
// to the normal's side.
int32_t sampleOf(const ReadClip& c) { return c.read->readGroup ? c.read->readGroup->sampleIndex : -1; }

void bestAndSecond(const double* row, int32_t n, int32_t& best, int32_t& second)
{
    TNhaplotyperNovoBase::findBestAndSecond(row, n, best, second);
}

void traceRead(const char* what, const ReadClip& c, char sample, const double* row, int32_t n)
{
    Read& r = *c.read;
    fprintf(stderr, "%s %s\t%u\t%d\t%s\t%c\n", what, r.qname, c.refStart + 1, c.readEnd - c.readStart,
            r.cigarString().c_str(), sample);
    for (int32_t a = 0; a < n; ++a)
        fprintf(stderr, "\t%f", row[a]);
    fputc('\n', stderr);
}

// A record's allele text for comparison: a symbolic "<...>" as its code.
std::string_view comparable(std::string_view text, std::string& storage)
{
    // The view returned for a symbolic text points into storage, so it holds only until storage is
    // next changed; a plain text is returned as it came and leaves storage alone. Only the first
    // character of the code is compared.
    if (text.size() >= 3 && text.front() == '<' && text.back() == '>') {
        storage.assign(1, (char)*encodeSymbolicAllele(text.data(), text.size()));
        return storage;
    }
    return text;
}

void printValues(const char* title, const std::vector<double>& values)
{
    fputs(title, stderr);
    for (double v : values)
        fprintf(stderr, "\t%.6f", v);
    fputc('\n', stderr);
}

} // namespace

bool hasRecordStartingAt(VCFCache& cache, Locus pos, std::vector<const VcfEvent*>& scratch)
{
    scratch.clear();
    cache.getEvents(pos, pos + 1, scratch);
    // Only a record whose own start is pos counts; one that merely covers pos, such as a deletion
    // that starts earlier, does not.
    for (const VcfEvent* e : scratch)
        if (e->pos == pos)
            return true;
    return false;
}

void TNInfo::reset(int32_t alts)
{
    // calcTNInfo adds onto these columns with +=, so a reused record must be zeroed here first.
    // The three likelihood columns have one entry more than the support counts: alternate k is
    // entry k there but entry k - 1 in fraction, refSupport and altSupport.
    besti = bestj = 0;
    informative = 0;
    fraction.assign((size_t)alts, 0.0);
    refSupport.assign((size_t)alts, 0);
    altSupport.assign((size_t)alts, 0);
    tumorGLs.assign((size_t)alts + 1, 0.0);
    normalGLs.assign((size_t)alts + 1, 0.0);
    normalGLFs.assign((size_t)alts + 1, 0.0);
}

// ---- high-confidence counts

void calcAltRefCnt(const SiteRows& site, int32_t mask, int32_t altIndex, double marginFactor, int32_t trace,
                   bool triallelic, AltRefCounts& counts)
{
    counts.fill(0);
    const std::vector<ReadClip>& clips = *site.clips;
    const int32_t n = site.alts + 1, a = altIndex + 1;
    const bool tracing = trace & 256;
    // margin and side (1 alternate, 0 reference, -1 another alternate) of a row
    auto judge = [&](const double* row, double& margin) {
        // With two alleles the margin keeps its sign: a row of -1.0 and -0.7 gives margin 0.3 on
        // side 1, the reverse gives -0.3 on side 0. A tie goes to side 0 with margin 0, which no
        // threshold below lets through.
        if (!triallelic) {
            margin = row[a] - row[0];
            return row[a] > row[0] ? 1 : 0;
        }
        // Here every alternate competes, so the margin says how clear the best allele is and the
        // side says which allele it was. Side -1 later adds to the depths but to neither the
        // alternate nor the reference count.
        int32_t best, second;
        bestAndSecond(row, n, best, second);
        margin = row[best] - row[second];
        return best == 0 ? 0 : best == a ? 1 : -1;
    };
    auto sampleCode = [&](const ReadClip& c) { return sampleOf(c) == site.normalIndex ? 'N' : 'T'; };

    struct Judged {
        size_t clip;
        double margin;
        int side;
    };
    // The tumor's reads are judged once and kept, because the threshold they are counted against
    // depends on the mean margin of them all.
    std::vector<Judged> tumorReads;
    double sum = 0;
    int32_t qualifying = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
        const double* row = site.rows + i * (size_t)n;
        if (sampleOf(clips[i]) != site.tumorIndex || std::isnan(row[0]))
            continue;
        Judged j{i, 0.0, 0};
        j.side = judge(row, j.margin);
        tumorReads.push_back(j);
        if (j.side == 1 && (triallelic ? j.margin > kClearMargin : j.margin >= kPlainMargin)) {
            sum += j.margin;
            ++qualifying;
        }
    }
    // With no clear alternate read the threshold stays at 0.1, and the test on qualifying also
    // keeps the division from 0. Margins 0.5 and 0.7 with marginFactor 0.5 give a mean of 0.6 and
    // a threshold of 0.3; with marginFactor 0.1 the product 0.06 is too low and 0.1 stands.
    double sig = kPlainMargin;
    if (qualifying > 0 && sum / qualifying * marginFactor > kPlainMargin)
        sig = sum / qualifying * marginFactor;
    if (tracing)
        fprintf(stderr, "call_alt_idx = %d sig_thresh = %f\n", altIndex, sig);

    for (const Judged& j : tumorReads) {
        // Two-allele margins are negative for reference reads, so their size is compared; the
        // triallelic margin is best minus second and needs no absolute value.
        if (!(triallelic ? j.margin >= sig : std::fabs(j.margin) >= sig))
            continue;
        ++counts[TUMOR_DEPTH_HC];
        if (j.side == 1) {
            ++counts[TUMOR_ALT_HC];
            if (tracing)
                traceRead("tumorAlt", clips[j.clip], sampleCode(clips[j.clip]), site.rows + j.clip * (size_t)n, n);
        } else if (j.side == 0) {
            ++counts[TUMOR_REF_HC];
        }
    }
    if (tracing)
        fprintf(stderr, "high confidence tumor alt cnt = %d, depth = %d\n", counts[TUMOR_ALT_HC],
                counts[TUMOR_DEPTH_HC]);
    // The normal's counts keep the zeros of the fill above.
    if (site.normalIndex < 0)
        return;

    for (size_t i = 0; i < clips.size(); ++i) {
        const double* row = site.rows + i * (size_t)n;
        // Unlike the tumor's loop, this one asks for the mask bits, so the two samples' counts may
        // rest on different classes of clips.
        if (((*site.status)[i] & mask) != mask || sampleOf(clips[i]) == site.tumorIndex || std::isnan(row[0]))
            continue;
        double margin;
        const int side = judge(row, margin);
        // Both tests are written as a negated comparison, so a NaN margin is skipped as well.
        if (triallelic ? !(margin > kClearMargin) : !(std::fabs(margin) >= kPlainMargin))
            continue;
        ++counts[NORMAL_DEPTH];
        if (side == 1) {
            ++counts[NORMAL_ALT];
            if (tracing)
                traceRead("normalAlt", clips[i], sampleCode(clips[i]), row, n);
        } else if (side == 0) {
            ++counts[NORMAL_REF];
        }
        // The normal is held to the threshold found from the tumor's reads. A read gets here only
        // after passing the plain margin, so the high-confidence counts can't exceed the plain
        // ones.
        if (!(triallelic ? margin >= sig : std::fabs(margin) >= sig))
            continue;
        ++counts[NORMAL_DEPTH_HC];
        if (side == 1)
            ++counts[NORMAL_ALT_HC];
        else if (side == 0)
            ++counts[NORMAL_REF_HC];
    }
    if (tracing)
        fprintf(stderr, "high confidence normal alt cnt = %d, depth = %d\n", counts[NORMAL_ALT_HC],
                counts[NORMAL_ALT_HC] + counts[NORMAL_REF_HC]);
}

// ---- haplotype selection

void selectHaplotypesByReadSupport(int32_t R, int32_t H, const double* matrix, std::vector<int32_t>& selection,
                                   int32_t m)
{
    selection.assign((size_t)H, 0);
    // The same ties stored both ways: the haplotypes best for a read, and the reads a haplotype is
    // best for. The selection step walks from a haplotype to its reads and from there to their
    // other haplotypes.
    std::vector<std::vector<int32_t>> readHaps((size_t)R), hapReads((size_t)H);
    std::vector<int32_t> support((size_t)H, 0), unique((size_t)H, 0);
    for (int32_t i = 0; i < R; ++i) {
        const double* row = matrix + (size_t)i * (size_t)H;
        if (H == 0 || std::isnan(row[0]))
            continue;
        int32_t top = 0;
        for (int32_t j = 1; j < H; ++j)
            if (row[j] > row[top])
                top = j;
        for (int32_t j = 0; j < H; ++j)
            if (row[j] > row[top] - 1e-6) {
                readHaps[(size_t)i].push_back(j);
                hapReads[(size_t)j].push_back(i);
                ++support[(size_t)j];
            }
        // When just one haplotype is within the tolerance it is top itself, so the read is unique
        // evidence for it.
        if (readHaps[(size_t)i].size() == 1)
            ++unique[(size_t)top];
    }
    std::vector<char> explained((size_t)R, 0);
    // Taking a haplotype explains its reads, and each newly explained read is withdrawn from the
    // support of the haplotypes not yet selected. The explained flag keeps a read from being
    // withdrawn twice, and marking j first keeps its own support out of the subtraction.
    auto select = [&](int32_t j) {
        selection[(size_t)j] = 1;
        for (int32_t i : hapReads[(size_t)j]) {
            if (explained[(size_t)i])
                continue;
            for (int32_t e : readHaps[(size_t)i])
                if (!selection[(size_t)e])
                    --support[(size_t)e];
            explained[(size_t)i] = 1;
        }
    };
    for (int32_t j = 0; j < H; ++j)
        if (unique[(size_t)j] >= m)
            select(j);
    // Each round takes one haplotype, so at most H rounds run; equal support goes to the lowest
    // index. With m = 1, two reads tied between haplotypes 0 and 1 and one tied between 1 and 2,
    // the supports are 2, 3 and 1. Haplotype 1 is taken, the others drop to 0, and the loop ends.
    for (;;) {
        int32_t pick = -1;
        for (int32_t j = 0; j < H; ++j)
            if (!selection[(size_t)j] && (pick < 0 || support[(size_t)j] > support[(size_t)pick]))
                pick = j;
        if (pick < 0 || support[(size_t)pick] < m)
            return;
        select(pick);
    }
}

// ---- tumor/normal likelihoods

void calcTNInfo(const SiteRows& site, int32_t mask, int32_t mode, int32_t flags, double tumorLodMinAf,
                double normalLodfMinAf, TNInfo& info)
{
    using Base = TNhaplotyperNovoBase;
    const std::vector<ReadClip>& clips = *site.clips;
    const std::vector<int32_t>& status = *site.status;
    const int32_t A = site.alts, N = A + 1;
    const bool trace = flags & 0x100;
    info.reset(A);
    auto row = [&](size_t c) { return site.rows + c * (size_t)N; };
    // Rows are not tested for NaN in this function, so a clip marked by a NaN first value has to
    // lack a bit of mask, or the NaN is carried into the sums.
    auto takesPart = [&](size_t c) { return (status[c] & mask) == mask; };
    // Merged clips are kept out of the genotype and likelihood sums only; a tumor clip with this
    // bit still votes in the support counts and so in the fraction.
    auto merged = [&](size_t c) { return (status[c] & Base::CLIP_PAIR_MERGED) != 0; };
    auto tumor = [&](size_t c) { return sampleOf(clips[c]) == site.tumorIndex; };

    // Log10 likelihood of each diploid genotype j/k over the normal's clips, filled for j <= k
    // only. A clip adds the log10 of the average of its two allele likelihoods: a row of -1 and -3
    // adds about -1 to 0/0, -1.30 to 0/1 and -3 to 1/1.
    std::vector<double> G((size_t)N * (size_t)N, 0.0);
    for (size_t c = 0; c < clips.size(); ++c) {
        if (!takesPart(c) || merged(c) || tumor(c))
            continue;
        const double* L = row(c);
        for (int32_t j = 0; j < N; ++j)
            for (int32_t k = j; k < N; ++k)
                G[(size_t)(j * N + k)] += approximateLog10SumLog10(L[j] - kLog10Two, L[k] - kLog10Two);
    }
    // Only a strictly better genotype replaces 0/0, so ties, and a site without normal clips where
    // every sum is 0, stay homozygous reference.
    double bestL = G[0];
    for (int32_t j = 0; j < N; ++j)
        for (int32_t k = j; k < N; ++k)
            if (G[(size_t)(j * N + k)] > bestL) {
                bestL = G[(size_t)(j * N + k)];
                info.besti = j;
                info.bestj = k;
            }
    if (trace)
        fprintf(stderr, "besti=%d bestj=%d bestL=%f\n", info.besti, info.bestj, bestL);

    // The likelihood each clip has without a somatic event. For the tumor it follows the normal's
    // genotype, so an inherited allele isn't credited as somatic: with genotype 0/1 and a row of
    // -3 and -1 the background is about -1.30, and alternate 1 gains 0.30 instead of 2. Normal
    // clips keep the reference value.
    std::vector<double> bg(clips.size());
    const bool germline = info.besti != 0 || info.bestj != 0;
    for (size_t c = 0; c < clips.size(); ++c) {
        const double* L = row(c);
        bg[c] = L[0];
        if (germline && tumor(c) && takesPart(c))
            bg[c] = info.besti == info.bestj ? L[info.besti]
                                             : approximateLog10SumLog10(L[info.besti] - kLog10Two,
                                                                        L[info.bestj] - kLog10Two);
    }

    for (size_t c = 0; c < clips.size(); ++c) {
        if (!tumor(c) || !takesPart(c))
            continue;
        const double* L = row(c);
        if (mode == 1) {
            int32_t best, second;
            bestAndSecond(L, N, best, second);
            // A clear read enters the denominator even when its best allele is the reference or
            // doesn't beat the background; only the numerator asks for both. Each read votes for
            // at most one alternate.
            if (L[best] - L[second] > kClearMargin) {
                ++info.informative;
                if (best > 0 && L[best] > bg[c])
                    ++info.altSupport[(size_t)best - 1];
            }
            continue;
        }
        // Each alternate is weighed against the background by itself, so one read can support
        // several alternates, and a read within 0.1 of the background supports neither side.
        for (int32_t k = 1; k < N; ++k)
            if (std::fabs(bg[c] - L[k]) >= kPlainMargin)
                ++(bg[c] > L[k] ? info.refSupport : info.altSupport)[(size_t)k - 1];
    }
    // Mode 0 leaves informative at 0 and so divides by the reads that took a side: 3 alternate and
    // 7 reference reads give 0.3. With no such read the fraction stays 0.
    for (size_t k = 0; k < (size_t)A; ++k) {
        if (info.informative != 0)
            info.fraction[k] = (double)info.altSupport[k] / info.informative;
        else if (info.altSupport[k] + info.refSupport[k] > 0)
            info.fraction[k] = (double)info.altSupport[k] / (info.altSupport[k] + info.refSupport[k]);
    }

    // log10 of a read under allele k at fraction f against the background.
    auto mixture = [](double f, double lk, double b) {
        // The log10 of f x 10^lk + (1 - f) x 10^b: f = 0.1, lk = -1 and b = -3 give log10(0.0109),
        // about -1.96. Callers floor f, since f = 0 would take the log10 of 0.
        return approximateLog10SumLog10(std::log10(f) + lk, std::log10(1 - f) + b);
    };
    for (size_t c = 0; c < clips.size(); ++c) {
        if (!takesPart(c) || merged(c))
            continue;
        const double* L = row(c);
        if (tumor(c)) {
            // Entry 0 is the model without the alternate, summed over the same clips as the
            // others, so entry k minus entry 0 is the tumor LOD that passesSomaticTest compares.
            info.tumorGLs[0] += bg[c];
            for (int32_t k = 1; k < N; ++k)
                info.tumorGLs[(size_t)k] +=
                    mixture(std::max(tumorLodMinAf, info.fraction[(size_t)k - 1]), L[k], bg[c]);
            continue;
        }
        const bool mapped = clips[c].read->qual > 0;
        info.normalGLFs[0] += bg[c];
        if (mapped)
            info.normalGLs[0] += bg[c];
        for (int32_t k = 1; k < N; ++k) {
            // The normal is tested against two models: here a heterozygous carrier with half its
            // reads from alternate k, below a contaminated normal that has the alternate at the
            // tumor's fraction.
            if (mapped)
                info.normalGLs[(size_t)k] += approximateLog10SumLog10(L[k], bg[c]) - kLog10Two;
            info.normalGLFs[(size_t)k] +=
                mixture(std::max(normalLodfMinAf, info.fraction[(size_t)k - 1]), L[k], bg[c]);
        }
    }
    if (trace) {
        fputs("Calculated allelic fraction :", stderr);
        for (double f : info.fraction)
            fprintf(stderr, "\t%.6f", f);
        fputc('\n', stderr);
        printValues("Calculated tumorGLs :", info.tumorGLs);
        printValues("Calculated normalGLs :", info.normalGLs);
        printValues("Calculated normalGLFs :", info.normalGLFs);
    }
}

// ---- database look-ups

void setDbsnpId(VCFCache* dbsnp, std::vector<const VcfEvent*>& scratch, Locus pos, VariantContext& record,
                std::string_view ref, std::string_view alt)
{
    if (!dbsnp)
        return;
    scratch.clear();
    dbsnp->getEvents(pos, pos + 1, scratch);
    std::string storage;
    for (const VcfEvent* e : scratch) {
        // Columns 0 to 2 are read below as ID, REF and ALT, so a record with fewer is passed over.
        if (e->pos < pos || e->count < 3)
            continue;
        // Stopping here relies on the events coming in ascending order of start.
        if (e->pos > pos)
            break;
        // The ref and alt arguments are compared as given, so a symbolic allele has to arrive
        // already as its code. This comparison is finished before storage is reused for the ALT
        // texts.
        if (comparable(std::string_view(e->column(1), e->columnLength(1)), storage) != ref)
            continue;
        const std::string_view alts(e->column(2), e->columnLength(2));
        bool found = false;
        // Walks the comma-separated ALT list. For "A,T" the pieces start at 0 and 2; after the
        // last one from is the size plus 1, which ends the loop.
        for (size_t from = 0; !found && from <= alts.size();) {
            const size_t comma = std::min(alts.find(',', from), alts.size());
            found = comparable(alts.substr(from, comma - from), storage) == alt;
            from = comma + 1;
        }
        if (found) {
            record.ID.assign(e->column(0), e->columnLength(0));
            record.setInfoFlag("DB", true);
            return;
        }
    }
}

bool isGermlineAtRisk(VCFCache* dbsnp, const std::vector<std::unique_ptr<VCFCache>>& cosmic,
                      std::vector<const VcfEvent*>& scratch, Locus pos, int32_t flags)
{
    const bool db = dbsnp && hasRecordStartingAt(*dbsnp, pos, scratch);
    bool cos = false;
    // Once one cache has a record the rest are not searched. Only positions are compared, so a
    // COSMIC record with other alleles also lifts the risk.
    for (const auto& c : cosmic)
        cos = cos || hasRecordStartingAt(*c, pos, scratch);
    const bool risk = db && !cos;
    if (flags & 0x100)
        fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", db ? 't' : 'f', cos ? 't' : 'f', risk ? 't' : 'f');
    return risk;
}

// ---- annotation

void annotateSite(const SiteAnnotationInputs& in, VariantContext& record, AnnotationContextTNnovo& ctx)
{
    const size_t n = in.alts->size() + 1;
    std::vector<double>& rows = *in.rows;
    // This writes into the caller's rows, and calcAltRefCnt skips rows with a NaN first value, so
    // counts and likelihoods that need these clips must be taken before this call.
    for (size_t c = 0; c < in.clips->size(); ++c)
        if (!((*in.status)[c] & TNhaplotyperNovoBase::CLIP_ANNOTATE))
            rows[c * n] = std::numeric_limits<double>::quiet_NaN();
    // A copy: the site's own lengths are its pass marks for the other alternates.
    std::vector<Allele> alts = *in.alts;
    for (size_t a = 0; a < alts.size(); ++a)
        if ((int32_t)a != in.altIndex)
            alts[a].length = 0;
    ctx.contig = in.contig;
    ctx.pos = in.pos;
    ctx.ref = in.ref;
    ctx.alts = &alts;
    ctx.reads = in.clips;
    ctx.readLikelihoods = rows.data();
    ctx.refStart = in.refStart;
    ctx.refEnd = in.refEnd;
    ctx.refBases = in.refBases;
    ctx.samples = in.samples;
    ctx.sampleReadIndex = in.sampleReadIndex;
    ctx.readSampleColumn = in.readSampleColumn;
    ctx.header = in.header;
    // The type is judged on the copy, where every alternate but the called one has length 0.
    ctx.variantType = getVariantType(*in.ref, alts);
    ctx.normalSample = in.normalIndex;
    ctx.tumorSample = in.tumorIndex;
    ctx.refAllele = *in.ref;
    // The context is given pointers into alts, so the copy must not grow or move until the
    // annotators have run.
    ctx.altAlleles.clear();
    for (const Allele& a : alts)
        ctx.altAlleles.push_back(&a);
    ctx.readClasses = in.status;
    ctx.readClassMask = TNhaplotyperNovoBase::CLIP_ANNOTATE;
    ctx.altIndex = in.altIndex;
    // Annotators run in list order on the same record and context, so a later one sees what an
    // earlier one left. Without a list the context is still filled in.
    if (in.annotators)
        for (const Annotator* a : *in.annotators)
            a->annotate(record, ctx);
    // The copy dies here.
    ctx.alts = nullptr;
    ctx.altAlleles.clear();
}

// ---- the pass test of a site

bool passesSomaticTest(const TNInfo& A, size_t i, bool withNormal, double minTumorLod, double minNormalLod)
{
    // The two differences run in opposite directions: the tumor must favor the alternate over its
    // background, the normal the reference over the alternate. A value equal to its threshold
    // passes.
    return A.tumorGLs[i] - A.tumorGLs[0] >= minTumorLod &&
           (!withNormal || A.normalGLs[0] - A.normalGLs[i] >= minNormalLod);
}

int32_t countPassingAlleles(const TNInfo& A, std::vector<Allele>& alts, bool withNormal, bool given,
                            double minTumorLod, double minNormalLod, bool requireMark, int32_t& callIndex)
{
    int32_t count = 0;
    callIndex = -1;
    for (size_t a = 0; a < alts.size(); ++a) {
        // Failing is permanent, as the length is overwritten with 0; a second call with
        // requireMark on another likelihood record therefore narrows the first result. Given
        // alleles skip the LOD test but not the mark. Lengths 1, 1, 3 with the middle one failing
        // become 1, 0, 3, with a count of 2 and callIndex 2.
        const bool marked = !requireMark || alts[a].length != 0;
        if (marked && (given || passesSomaticTest(A, a + 1, withNormal, minTumorLod, minNormalLod))) {
            ++count;
            callIndex = (int32_t)a;
        } else {
            alts[a].length = 0;
        }
    }
    return count;
}

// ---- the records of one region

double somaticQual(double tlodMargin, bool withNormal, double nlodMargin)
{
    // A margin of 2 without a normal gives a = 0.01, e = 0.01 / 1.01 and a QUAL of about 20.04; a
    // margin of 0 gives e = 0.5 and about 3.01.
    const double a = std::pow(10.0, -tlodMargin);
    const double b = withNormal ? std::pow(10.0, -nlodMargin) : 0.0;
    // Odds past the double range: e is 1 in the limit.
    if (std::isinf(a) || std::isinf(b))
        return 0.0;
    const double e = (a + b) / (a + 1 + b);
    // For a tiny a and no b, e is nearly a and -10 log10(e) nearly 10 x tlodMargin, so the
    // fallback continues the curve where log10(0) would give infinity.
    return e != 0 ? -10 * std::log10(e) : 10 * tlodMargin;
}

void eventDistances(const std::vector<int32_t>& starts, std::vector<TNCallRecord*>& records)
{
    // starts and records are parallel: records needs an entry for every start. Starts 100, 130 and
    // 200 give all three a maxEd of 100, the full span, and minEd values of 30, 30 and 70, each
    // the distance to the nearest neighbor.
    const size_t n = starts.size();
    int32_t maxEd = 0;
    for (size_t k = 1; k < n; ++k)
        if (k == 1 || starts[k] - starts[0] > maxEd)
            maxEd = starts[k] - starts[0];
    for (size_t k = 0; k < n; ++k) {
        TNCallRecord& r = *records[k];
        r.ecnt = (int32_t)n;
        r.maxEd = maxEd;
        r.minEd = 0;
        if (n == 1)
            continue;
        if (k == 0)
            r.minEd = starts[1] - starts[0];
        else if (k + 1 == n)
            r.minEd = starts[k] - starts[k - 1];
        else
            r.minEd = std::min(starts[k] - starts[k - 1], starts[k + 1] - starts[k]);
    }
}

namespace {

constexpr int32_t kFisherSizeCap = 2000;

double twoSidedFisher(int32_t tumorDepth, int32_t normalDepth, int32_t tumorAlt, int32_t normalAlt)
{
    // The table's strand-named cells are borrowed: forward holds the tumor and reverse the normal,
    // ref the depths and alt the alternate reads.
    ContingencyTable t;
    t.refForward = tumorDepth;
    t.refReverse = normalDepth;
    t.altForward = tumorAlt;
    t.altReverse = normalAlt;
    return fisherExactTest(&kFisherSizeCap, t, false);
}

// Rounds to the nearest read: depth 40 at fraction 0.12 is 4.8 and gives 5, where a plain cast
// would give 4.
int32_t altsAt(int32_t depth, double fraction) { return (int32_t)std::lround(depth * fraction); }

} // namespace

void fisherValues(TNCallRecord& r)
{
    // Depths, fractions and high-confidence counts must all be set in the record before this runs.
    r.pv = twoSidedFisher(r.tumorDepth, r.normalDepth, altsAt(r.tumorDepth, r.tumorFraction),
                          altsAt(r.normalDepth, r.normalFraction));
    r.pv2 = twoSidedFisher(r.tumorDepth, r.normalDepth, r.tumorAltHC, r.normalAltHC);
    r.pvLowmq = twoSidedFisher(r.tumorDepthLowmq, r.normalDepthLowmq, altsAt(r.tumorDepthLowmq, r.tumorFractionLowmq),
                               altsAt(r.normalDepthLowmq, r.normalFractionLowmq));
    r.pvLowmq2 = twoSidedFisher(r.tumorDepthLowmq, r.normalDepthLowmq, r.tumorAltHCLowmq, r.normalAltHCLowmq);
}

bool keepSyntheticRecord(TNCallRecord& r, int32_t synMode, bool withNormal, bool given, bool& fisherDone)
{
    fisherDone = false;
    // Given alleles are kept whatever their values; the Fisher test is run only to fill the
    // record.
    if (given) {
        if (synMode >= 3 && withNormal) {
            fisherValues(r);
            fisherDone = true;
        }
        return true;
    }
    // In each pair one value at its limit is enough, from either read class: TLODs of 3.5 and 4.2
    // with fractions of 0.05 and 0.03 are not weak, while fractions of 0.03 and 0.02 are weak at
    // any TLOD.
    const bool weak = (r.tlod < 4.0 && r.tlodLowmq < 4.0) || (r.tumorFraction < 0.04 && r.tumorFractionLowmq < 0.04);
    const bool clean = !withNormal || (r.nlodf >= 0.5 && r.nlodfLowmq >= 0.5 && r.normalAltHC <= 2 &&
                                       r.normalFraction <= 0.05);
    if (!clean || weak)
        return false;
    // These records are kept without Fisher values; fisherDone stays false, so the caller can tell
    // that pv and its companions were not computed.
    if (synMode == 2 || !withNormal)
        return true;
    // The values are stored and fisherDone is set even when the record is then dropped for a
    // p-value above 0.2.
    fisherValues(r);
    fisherDone = true;
    return r.pv <= 0.2 && r.pv2 <= 0.2;
}

int32_t synFamily(std::string_view contig, int32_t refLength, int32_t altLength)
{
    const bool chrx = contig == "X" || contig == "x" || contig == "chrX" || contig == "chrx";
    // A deletion on chrX gives 2 + 1 = 3; a substitution of several bases has equal lengths and
    // counts as 0 or 1.
    return (refLength == altLength ? 0 : 2) + (chrx ? 1 : 0);
}

const char* synFamilyFilter(const TNCallRecord& r, const double* T, bool withNormal)
{
    // The order of the rules decides the name, since a record that breaks several gets only the
    // first. The rules read the Fisher values and event distances, so fisherValues (with a normal)
    // and eventDistances must have run before.
    if (r.tlodLowmq < T[0] || r.tumorFractionLowmq < T[1])
        return "t_lod_fstar";
    if (withNormal && r.nlodfLowmq < (r.dbsnp ? T[3] : T[2]))
        return "germline_risk";
    if (withNormal && (r.pv > T[4] || r.pv2 > T[5]))
        return "germline_risk";
    // Alternate reads in the normal count only when their quality sum is high too. Then either
    // their share of the depth or their plain number is enough; the floor of 1 keeps the share
    // limit at T[7] when the depth is 0.
    if (withNormal && r.normalAltQualSum > T[6] &&
        (r.normalAltHCLowmq > std::max(1, r.normalDepthLowmq) * T[7] || r.normalAltHCLowmq > T[8]))
        return "alt_allele_in_normal";
    // A minEd of 0, as a lone record has, is taken as no distance rather than as a very close
    // neighbor.
    if (r.ecnt > T[9] && r.minEd != 0 && r.minEd < T[10])
        return "clustered_events";
    if (r.ecnt >= T[11])
        return "homologous_mapping_event";
    if (withNormal && r.ecnt > T[12] && r.normalAltHCLowmq > T[13])
        return "multi_event_alt_allele_in_normal";
    return nullptr;
}

void setEmittedFilters(VariantContext& record, const std::set<std::string>& names)
{
    record.FILTER.insert(names.begin(), names.end());
    // PASS is added only when neither the record nor names brought a filter. It would stay beside
    // names added by a later call, so the set passed in has to be final.
    if (record.FILTER.empty())
        record.FILTER.insert("PASS");
}
