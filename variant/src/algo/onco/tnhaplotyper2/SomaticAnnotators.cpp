/*
 * Turns the allele likelihoods of the reads at a somatic site into INFO and FORMAT values.
 * assignSomaticReads first gives each read an allele, or -1, and its offset at the site; the
 * annotators on the somatic context then count or take medians over those assignments. The strand
 * bias annotator works from the base context and calls somaticReadAllele itself, so both routes
 * follow the same rule for support. The key tables describe the fields, and static builders tie
 * each table to its annotator for the two callers.
 */
#include "algo/onco/tnhaplotyper2/SomaticAnnotators.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "algo/annotator/RawData.h"
#include "algo/onco/common/CallerContextAnnotator.h"
#include "algo/onco/tnhaplotyper2/Kaltrin2.h"
#include "algo/onco/tnhaplotyper2/StrandArtifactAnnotator.h"
#include "algo/onco/tnhaplotyper2/TNhaplotyper2.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace {

// A dropped ALT has length 0 but keeps its slot, so allele k still means alts[k - 1] and matrix
// column k. Output loops skip it.
bool dropped(const Allele& a) { return a.length == 0; }

// Gives -1 for a read without a read group.
int32_t sampleOf(const Read* r) { return r->readGroup ? r->readGroup->sampleIndex : -1; }

// The base quality at a read offset; clipGetQual needs an unpadded clip.
uint8_t siteQuality(const ReadClip& clip, int32_t offset)
{
    if (!clip.leftPad && !clip.rightPad)
        return clip.read->clipGetQual(clip, offset);
    // The clip is const here, so the padding is cleared on a copy.
    ReadClip plain = clip;
    plain.leftPad = plain.rightPad = 0;
    return clip.read->clipGetQual(plain, offset);
}

// Whether the CIGAR block over pos is a deletion.
bool deletedAt(const Read& r, Locus pos)
{
    CigarWalk w;
    r.initCigarWalk(w, (uint32_t)pos, (uint32_t)pos + 1, KIND_MATCH | KIND_INS | KIND_DEL | KIND_SOFTCLIP);
    // The span is half open: a block that ends at pos does not cover it.
    while (r.nextCigarBlock(w))
        if (w.blockRefStart <= pos && pos < w.refPos)
            return w.kind == KIND_DEL;
    return false;
}

// Every annotator of the family but the strand bias needs the somatic
// fields.
using SomaticAnnotator = CallerContextAnnotator<const SomaticAnnotationContext>;

// The reads of output sample s that are assigned to an allele: f(read index, allele).
template <class F>
void forAssigned(const SomaticAnnotationContext& c, size_t s, F f)
{
    // Translates the output sample's position into the sample index that read groups carry.
    const int32_t id = (*c.sampleReadIndex)[s];
    for (size_t i = 0; i < c.reads->size(); ++i) {
        const int32_t k = (*c.readAllele)[i];
        if (k >= 0 && sampleOf((*c.reads)[i].read) == id)
            f(i, k);
    }
}

// The two depths count different reads. INFO DP takes every scored read, while the sample DP takes
// only reads assigned to an allele; of 10 scored reads with 2 too close to call, the site shows 10
// and the samples add up to at most 8.
class SomaticCoverageAnnotator : public SomaticAnnotator {
public:
    using SomaticAnnotator::SomaticAnnotator;

protected:
    // Both keys are written whichever of them created the annotator.
    void annotateSite(VariantContext& record, const SomaticAnnotationContext& c) const override
    {
        const size_t stride = c.alts->size() + 1;
        int32_t depth = 0;
        // A NaN in the first column marks a read without likelihoods.
        for (size_t i = 0; i < c.reads->size(); ++i)
            depth += std::isnan(c.readLikelihoods[i * stride]) ? 0 : 1;
        record.setInfoF("DP", "%d", depth);
        for (size_t s = 0; s < c.samples->size(); ++s) {
            int32_t n = 0;
            forAssigned(c, s, [&](size_t, int32_t) { ++n; });
            record.setFormat((*c.samples)[s], "DP", n);
        }
    }
};

// Appends REF's value and each non-empty ALT's, "%d".
void appendPerAllele(VariantContext& record, const std::string& sample, const char* key,
                     const std::vector<Allele>& alts, const std::vector<int32_t>& counts)
{
    record.setFormatF(sample, key, "%d", counts[0]);
    for (size_t i = 0; i < alts.size(); ++i)
        if (!dropped(alts[i]))
            record.setFormatF(sample, key, "%d", counts[i + 1]);
}

class AlleleDepthAnnotator : public SomaticAnnotator {
public:
    using SomaticAnnotator::SomaticAnnotator;

protected:
    void annotateSite(VariantContext& record, const SomaticAnnotationContext& c) const override
    {
        std::vector<int32_t> counts(c.alts->size() + 1);
        for (size_t s = 0; s < c.samples->size(); ++s) {
            // The vector is shared by all samples, so it is zeroed before each one.
            std::fill(counts.begin(), counts.end(), 0);
            forAssigned(c, s, [&](size_t, int32_t k) { ++counts[(size_t)k]; });
            appendPerAllele(record, (*c.samples)[s], "AD", *c.alts, counts);
        }
    }
};

// Counts assigned reads by pair orientation, leaving out those with a base quality below 20 at the
// site.
class SomaticOxoGReadCountsAnnotator : public SomaticAnnotator {
public:
    using SomaticAnnotator::SomaticAnnotator;

protected:
    void annotateSite(VariantContext& record, const SomaticAnnotationContext& c) const override
    {
        std::vector<int32_t> f1r2(c.alts->size() + 1), f2r1(c.alts->size() + 1);
        for (size_t s = 0; s < c.samples->size(); ++s) {
            std::fill(f1r2.begin(), f1r2.end(), 0);
            std::fill(f2r1.begin(), f2r1.end(), 0);
            forAssigned(c, s, [&](size_t i, int32_t k) {
                const int32_t offset = (*c.readOffset)[i];
                const ReadClip& clip = (*c.reads)[i];
                // Deletions at the site (negative) have no base to judge.
                if (offset < 0 || siteQuality(clip, offset) < 20)
                    return;
                // In SAM flags 0x40 is the first read of a pair and 0x10 the reverse strand. Flag
                // 99 is first and forward, and its mate 147 is second and reverse; both compare
                // equal and count as F1R2. Flag 83, first and reverse, counts as F2R1.
                const bool first = (clip.read->flag & 0x40) != 0, forward = (clip.read->flag & 0x10) == 0;
                ++(first == forward ? f1r2 : f2r1)[(size_t)k];
            });
            appendPerAllele(record, (*c.samples)[s], "F1R2", *c.alts, f1r2);
            appendPerAllele(record, (*c.samples)[s], "F2R1", *c.alts, f2r1);
        }
    }
};

// Collects one list per allele and metric and writes their medians. The reads of all samples go
// into the same lists, as these are INFO fields of the site.
class SomaticMedianMetricsAnnotator : public SomaticAnnotator {
public:
    using SomaticAnnotator::SomaticAnnotator;

protected:
    void annotateSite(VariantContext& record, const SomaticAnnotationContext& c) const override
    {
        const size_t A = c.alts->size() + 1;
        std::vector<std::vector<int32_t>> fragment(A), baseQual(A), mapQual(A), distance(A);
        for (size_t k = 0; k < A; ++k) {
            // The number of assigned reads bounds each list, since a read adds at most one value
            // to it.
            const size_t n = (size_t)(*c.alleleReadCount)[k];
            fragment[k].reserve(n);
            baseQual[k].reserve(n);
            mapQual[k].reserve(n);
            distance[k].reserve(n);
        }
        for (size_t i = 0; i < c.reads->size(); ++i) {
            const int32_t k = (*c.readAllele)[i];
            if (k < 0)
                continue;
            const ReadClip& clip = (*c.reads)[i];
            const Read& r = *clip.read;
            // |INT32_MIN| does not fit: clamp.
            fragment[(size_t)k].push_back((int32_t)std::min<int64_t>(std::llabs((int64_t)r.isize), INT32_MAX));
            mapQual[(size_t)k].push_back(r.qual);
            const int32_t offset = (*c.readOffset)[i];
            // A deletion at the site has a negative offset and no base, so an allele's quality
            // list can be shorter than its mapping quality list.
            if (offset >= 0)
                baseQual[(size_t)k].push_back(siteQuality(clip, offset));
            // Position is kept for ALT alleles only. A deletion still has one, and taking the
            // absolute value recovers it from the negative offset.
            if (k >= 1 && offset != kNoReadOffset) {
                const int32_t o = std::abs(offset);
                int32_t lead, trail;
                r.hardClipLengths(lead, trail);
                // Distance to the nearer end of the read as sequenced, hard-clipped bases
                // included. With length 100, offset 10, 5 bases clipped in front and none behind,
                // it is min(15, 89) = 15.
                distance[(size_t)k].push_back(std::min(o + lead, r.len - 1 - o + trail));
            }
        }
        for (size_t k = 0; k < A; ++k) {
            if (k > 0 && dropped((*c.alts)[k - 1]))
                continue;
            // An allele without values gets 0 here and for MBQ, from intMedian, whereas MMQ and
            // MPOS fall back to the constants below.
            setInfo(record, "MFRL", "%d", intMedian(fragment[k]));
            setInfo(record, "MBQ", "%d", intMedian(baseQual[k]));
            setInfo(record, "MMQ", "%d", mapQual[k].empty() ? kMissingMapQual : intMedian(mapQual[k]));
            if (k > 0)
                setInfo(record, "MPOS", "%d", distance[k].empty() ? kMissingPosition : intMedian(distance[k]));
        }
    }

private:
    // Written for an allele that has no mapping quality or position values.
    const int32_t kMissingMapQual = 60, kMissingPosition = 50;
};

// Reads only the base context's fields, so it works with any context.
class SomaticStrandBiasAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static Annotator::RawData* newRawData(const char* key) { return newMedianRawData(key); }

    // Tables hold two cells per allele, forward at 2k and reverse at 2k + 1, so a reverse read of
    // the first ALT lands in cell 3.
    void annotate(VariantContext& record, AnnotationContext& c) const override
    {
        const std::vector<Allele>& alts = *c.alts;
        const size_t A = alts.size() + 1;
        std::vector<int32_t> site(2 * A, 0), table(2 * A);
        for (size_t s = 0; s < c.samples->size(); ++s) {
            std::fill(table.begin(), table.end(), 0);
            const int32_t id = (*c.sampleReadIndex)[s];
            for (size_t i = 0; i < c.reads->size(); ++i) {
                const Read& r = *(*c.reads)[i].read;
                if (sampleOf(&r) != id)
                    continue;
                // The assignment is made again from the likelihoods, because the base context
                // carries no readAllele.
                const int32_t k = somaticReadAllele(r, c.readLikelihoods + i * A, alts);
                if (k >= 0)
                    ++table[2 * (size_t)k + (r.isReverse() ? 1 : 0)];
            }
            // SB has a fixed four values, so all kept ALTs are pooled into one forward and one
            // reverse count.
            int32_t altForward = 0, altReverse = 0;
            for (size_t k = 1; k < A; ++k)
                if (!dropped(alts[k - 1])) {
                    altForward += table[2 * k];
                    altReverse += table[2 * k + 1];
                }
            if (formatEnabled("SB"))
                for (int32_t v : {table[0], table[1], altForward, altReverse})
                    record.setFormat((*c.samples)[s], "SB", v);
            // Samples with fewer than 3 informative reads stay out of the site table.
            if (table[0] + table[1] + altForward + altReverse >= 3)
                for (size_t k = 0; k < A; ++k)
                    if (k == 0 || !dropped(alts[k - 1])) {
                        site[2 * k] += table[2 * k];
                        site[2 * k + 1] += table[2 * k + 1];
                    }
        }
        // Joins the alleles as forward,reverse pairs in order, REF first: 12,9|3,4 for one ALT.
        std::string text;
        for (size_t k = 0; k < A; ++k) {
            if (k > 0 && dropped(alts[k - 1]))
                continue;
            if (!text.empty())
                text += '|';
            text += std::to_string(site[2 * k]) + "," + std::to_string(site[2 * k + 1]);
        }
        setInfo(record, "AS_SB_TABLE", "%s", text.c_str());
    }
};

} // namespace

// The single rule for which allele a read supports: 0 for REF, k for alts[k - 1], -1 for none.
// Unscored reads and reads of mapping quality 0 or 255, which SAM defines as unavailable, support
// nothing.
int32_t somaticReadAllele(const Read& read, const double* row, const std::vector<Allele>& alts)
{
    if (std::isnan(row[0]) || read.qual == 0 || read.qual == 255)
        return -1;
    double margin;
    const int32_t best = bestKeptAllele(alts, row, margin);
    // The lead over the runner-up must be strictly greater than the margin; a read exactly at it
    // stays unassigned.
    return best >= 0 && margin > kAlleleSupportMargin ? best : -1;
}

// Fills three outputs that the annotators index together: allele and offset by read, count by
// allele. They are reset first, so vectors can be reused from site to site, and the likelihood
// rows must have one column for REF and one for each ALT, dropped ones included.
void assignSomaticReads(Locus site, const std::vector<ReadClip>& reads, const double* likelihoods,
                        const std::vector<Allele>& alts, std::vector<int32_t>& readAllele,
                        std::vector<int32_t>& alleleReadCount, std::vector<int32_t>& readOffset)
{
    const size_t n = reads.size(), A = alts.size() + 1;
    readAllele.assign(n, -1);
    readOffset.assign(n, kNoReadOffset);
    alleleReadCount.assign(A, 0);
    for (size_t i = 0; i < n; ++i) {
        const Read& r = *reads[i].read;
        const int32_t k = somaticReadAllele(r, likelihoods + i * A, alts);
        if (k < 0)
            continue;
        readAllele[i] = k;
        ++alleleReadCount[(size_t)k];
        int32_t soff, eoff;
        // If the alignment lookup fails, the read keeps its allele and its count but has
        // kNoReadOffset. For a deletion the sign says there is no base at the site, while the size
        // still gives the position in the read.
        if (r.getAlignment(site, site + 1, soff, eoff))
            readOffset[i] = deletedAt(r, site) ? -soff : soff;
    }
}

// Median rounded half up: {3, 4} gives (3 + 4 + 1) / 2 = 4 and {5} gives 11 / 2 = 5. An empty list
// gives 0. The sorting path reorders the caller's vector.
int32_t intMedian(std::vector<int32_t>& values)
{
    const size_t c = values.size();
    if (c == 0)
        return 0;
    // For an odd count both positions are the middle one; for 4 values they are 1 and 2.
    const size_t hi = c / 2, lo = c % 2 ? hi : hi - 1;
    const int32_t largest = *std::max_element(values.begin(), values.end());
    // Long lists with a moderate maximum are counted instead of sorted. Values index the bins, so
    // they must not be negative.
    if (c > 1000 && largest < 500000) {
        std::vector<uint32_t> bins((size_t)largest + 1, 0);
        for (int32_t v : values)
            ++bins[(size_t)v];
        // The values at sorted positions lo and hi from the cumulative counts.
        int32_t atLo = -1, atHi = -1;
        size_t seen = 0;
        // The first v whose running count exceeds a position is the value sorted there. As lo is
        // not above hi, atLo is set by the time atHi ends the loop.
        for (int32_t v = 0; v <= largest && atHi < 0; ++v) {
            seen += bins[(size_t)v];
            if (atLo < 0 && seen > lo)
                atLo = v;
            if (seen > hi)
                atHi = v;
        }
        return (int32_t)(((int64_t)atLo + atHi + 1) / 2);
    }
    std::sort(values.begin(), values.end());
    // Summed in 64 bits because fragment lengths can reach INT32_MAX.
    return (int32_t)(((int64_t)values[lo] + values[hi] + 1) / 2);
}

// DP appears twice, once for INFO and once for FORMAT, and a single annotator writes both. An
// all-null row closes this table and those below.
const AnnotationKey kSomaticCoverageKeys[] = {
    {ANNOTATION_INFO, "DP", "1", "Integer", "\"Approximate read depth; some reads may have been filtered\""},
    {ANNOTATION_FORMAT, "DP", "1", "Integer",
     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationKey kSomaticAlleleDepthKeys[] = {
    {ANNOTATION_FORMAT, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationKey kStrandArtifactKeys[] = {
    {ANNOTATION_FORMAT, "SA_POST_PROB", "3", "Float", "\"posterior probabilities of the presence of strand artifact\""},
    {ANNOTATION_FORMAT, "SA_MAP_AF", "3", "Float", "\"MAP estimates of allele fraction given z\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationKey kSomaticOxoGKeys[] = {
    {ANNOTATION_FORMAT, "F1R2", "R", "Integer", "\"Count of reads in F1R2 pair orientation supporting each allele\""},
    {ANNOTATION_FORMAT, "F2R1", "R", "Integer", "\"Count of reads in F2R1 pair orientation supporting each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// In VCF terms R means one value per allele with REF, A one per ALT. MPOS is A because the
// annotator skips it for REF, so the two must stay in step.
const AnnotationKey kSomaticMedianKeys[] = {
    {ANNOTATION_INFO, "MBQ", "R", "Integer", "\"median base quality\""},
    {ANNOTATION_INFO, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {ANNOTATION_INFO, "MFRL", "R", "Integer", "\"median fragment length\""},
    {ANNOTATION_INFO, "MMQ", "R", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// The table is declared as one String since its length varies with the alleles, while SB always
// has 4 numbers.
const AnnotationKey kSomaticStrandBiasKeys[] = {
    {ANNOTATION_INFO, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests. Includes the reference and alleles "
     "separated by |.\""},
    {ANNOTATION_FORMAT, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias.\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The family's builders for stage class Stage, registered in member order.
template <class Stage>
struct SomaticAnnotatorBuilders {
    AlgoSpecificAnnotatorBuilder<SomaticCoverageAnnotator, Stage> coverage{kSomaticCoverageKeys};
    AlgoSpecificAnnotatorBuilder<AlleleDepthAnnotator, Stage> alleleDepth{kSomaticAlleleDepthKeys};
    AlgoSpecificAnnotatorBuilder<StrandArtifactAnnotator, Stage> strandArtifact{kStrandArtifactKeys};
    AlgoSpecificAnnotatorBuilder<SomaticOxoGReadCountsAnnotator, Stage> oxoG{kSomaticOxoGKeys};
    AlgoSpecificAnnotatorBuilder<SomaticMedianMetricsAnnotator, Stage> median{kSomaticMedianKeys};
    AlgoSpecificAnnotatorBuilder<SomaticStrandBiasAnnotator, Stage> strandBias{kSomaticStrandBiasKeys};
};

// Built in this order before main; across files registration follows link order.
SomaticAnnotatorBuilders<TNhaplotyper2> builders;
// The same family a second time for the twin caller (its ADFQ builder is
// registered beside that annotator). The strand-artifact keys are removed by
// both default sets; a stage that enables them gets the posterior.
SomaticAnnotatorBuilders<Kaltrin2> twinBuilders;

} // namespace
