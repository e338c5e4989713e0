// The Kaltrin caller's annotator set: six annotators that read the caller's
// own context, registered for the caller's stage class only.
#include "algo/onco/kaltrin/KaltrinAnnotators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/RawData.h"
#include "algo/ReadFragment.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/onco/common/CallerContextAnnotator.h"
#include "algo/onco/common/KaltrinAnnotatorTables.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "base/TextUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

// Turns the scored reads of a region into annotations of one alternate allele at a site. A shared
// read filter picks the reads that count for a sample, and a likelihood margin decides which
// allele each of them supports; the annotators then sum, rank or count over those reads. Results
// go into the record, and the normal's alternate depth also goes back into the context the
// annotators share. Likelihood rows hold REF in column 0, which is why an alternate index is
// raised by one wherever it meets a row.
AnnotationContextTNnovo::~AnnotationContextTNnovo() = default;

// The trace switches are off at start and shared by the whole process. Relaxed loads are enough
// because a switch only gates diagnostic output and orders no other data.
std::atomic<bool> TNnovoAnnotatorTraces::depth{false};
std::atomic<bool> TNnovoAnnotatorTraces::qualSum{false};
std::atomic<bool> TNnovoAnnotatorTraces::position{false};

namespace {

using Context = AnnotationContextTNnovo;

// Class bit of reads the read hash leaves out.
constexpr int32_t kNoHashClass = 256;
// An informative read's best allele beats the second best by more than this.
constexpr double kInformativeMargin = 0.2;
// Handed to every rank-sum test of the set.
const int32_t kRankSumDirection = -1;

// A read without a read group gets -1, so it matches no sample whose index is zero or more.
int32_t readSampleIndex(const Read& r) { return r.readGroup ? r.readGroup->sampleIndex : -1; }

// A read counts for the sample of read-group index s: scored, holding every
// bit of the class mask, of that sample and, unless it is the normal's, of
// mapping quality 1 to 254.
bool counted(const Context& c, size_t i, int32_t s, const double* row)
{
    const Read& r = *(*c.reads)[i].read;
    // NaN in column 0 marks the whole row as unscored. The mask test asks for every bit: with mask
    // 3, class 1 is refused and class 7 passes, while mask 0 lets any class through.
    if (std::isnan(row[0]) || ((*c.readClasses)[i] & c.readClassMask) != c.readClassMask || readSampleIndex(r) != s)
        return false;
    // The normal returns before the quality test, so its reads of mapping quality 0 or 255 still
    // count, where the same reads in another sample are dropped.
    return s == c.normalSample || (r.qual >= 1 && r.qual <= 254);
}

// The allele an informative read supports (0 REF, k ALT k); -1 when its
// best two alleles are within the margin.
int32_t informativeAllele(const Context& c, const double* row)
{
    // The margin test is strict. A row of -3.0, -1.0, -5.0 gives allele 1, as the best leads by
    // 2.0; a row of -1.0, -1.1 leads by only 0.1 and gives -1.
    int32_t best = -1, second = -1;
    TNhaplotyperNovoBase::findBestAndSecond(row, (int32_t)c.alts->size() + 1, best, second);
    return best >= 0 && second >= 0 && row[best] - row[second] > kInformativeMargin ? best : -1;
}

// f(entry index, read, clip, row) for every counted read of sample column col.
template <class F>
void forCountedReads(const Context& c, size_t col, F f)
{
    // Likelihoods form one flat array with a row per read and a column per allele, REF included.
    // With two alternates the stride is 3 and read 4 starts at element 12. Reads, classes and rows
    // share the index i, so they must stay parallel.
    const size_t stride = c.alts->size() + 1;
    // A column of the sample list is not a read-group sample index; this table translates between
    // the two.
    const int32_t s = (*c.sampleReadIndex)[col];
    for (size_t i = 0; i < c.reads->size(); ++i) {
        const double* row = c.readLikelihoods + i * stride;
        if (counted(c, i, s, row))
            f(i, *(*c.reads)[i].read, (*c.reads)[i], row);
    }
}

} // namespace

// Offers the same read filter to callers that hold only the context. The callback also receives
// undecided reads, with allele -1, and must handle them. The leading :: in the body is needed
// because the member's own name would otherwise hide the template.
void AnnotationContextTNnovo::forCountedReads(size_t col, const std::function<void(const Read&, int32_t)>& f) const
{
    ::forCountedReads(*this, col, [&](size_t, const Read& r, const ReadClip&, const double* row) {
        f(r, informativeAllele(*this, row));
    });
}

namespace {

// All but the tandem repeat need the region's reads; a site without them
// is passed before the context is cast.
using TNnovoAnnotator = CallerContextAnnotator<Context, true>;

// ---- position in read

class PositionInReadAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    // Looks at tumor reads only and keeps those that support any alternate allele, not just the
    // one being annotated; REF and undecided reads fall out through the <= 0 test.
    void annotateSite(VariantContext& record, Context& c) const override
    {
        std::vector<uint64_t> left, right;
        const size_t stride = c.alts->size() + 1;
        const bool trace = TNnovoAnnotatorTraces::position.load(std::memory_order_relaxed);
        for (size_t i = 0; i < c.reads->size(); ++i) {
            const double* row = c.readLikelihoods + i * stride;
            const Read& r = *(*c.reads)[i].read;
            // The mapping-quality rule holds here even when the tumor is also the normal.
            if (readSampleIndex(r) != c.tumorSample || std::isnan(row[0]) ||
                ((*c.readClasses)[i] & c.readClassMask) != c.readClassMask || r.qual < 1 || r.qual > 254 ||
                informativeAllele(c, row) <= 0)
                continue;
            // A read whose alignment misses the record (its soft clip covers
            // the site) keeps -1: no left offset, a right offset of its length.
            int32_t offset = -1, endOffset = 0;
            (void)r.getAlignment((Locus)record.POS, (Locus)record.end, offset, endOffset);
            if (offset >= 0) {
                left.push_back((uint64_t)offset);
                if (trace)
                    fprintf(stderr, "LEFT_PIR add read %s value %d\n", r.qname, offset);
            }
            // Counts the bases after the offset: a read of 100 bases with offset 30 gives left 30
            // and right 69. An offset at or past the read length would go negative and is left
            // out.
            const int32_t rightOffset = r.len - offset - 1;
            if (rightOffset >= 0) {
                right.push_back((uint64_t)rightOffset);
                if (trace)
                    fprintf(stderr, "RIGHT_PIR add read %s value %d\n", r.qname, rightOffset);
            }
        }
        // The slots are passed in the order 0, 2, 1, 3; passing them in ascending order would swap
        // the middle two.
        double* stats = c.readOffsetStats;
        annotateReadOffsets(*this, record, left, right, stats[0], stats[2], stats[1], stats[3]);
    }
};

// ---- pair-orientation counts

class OxoGReadCountsAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    void annotateSite(VariantContext& record, Context& c) const override
    {
        // Only the first ALT decides whether the site is a single-base change, and the emptiness
        // test must come before ALT[0] is read. The REF base is passed in either case, so REF must
        // hold at least one base.
        const bool snv = record.REF.length == 1 && !record.ALT.empty() && record.ALT[0].length == 1;
        annotatePairOrientation(*this, record, c, *c.samples, c.altIndex + 1, snv, record.REF.bases[0]);
    }
};

// ---- per-sample rank sums

const AnnotationKey kRankSumKeys[] = {
    {ANNOTATION_FORMAT, "BaseQRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample\""},
    {ANNOTATION_FORMAT, "ClippingRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample\""},
    {ANNOTATION_FORMAT, "MQRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample\""},
    {ANNOTATION_FORMAT, "ReadPosRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample\""},
    {ANNOTATION_FORMAT, "ReadPosEndDistPS", "1", "Float", "\"Mean distance from either end of read per sample\""},
    {ANNOTATION_FORMAT, "NBQPS", "1", "Float",
     "\"Mean Neighboring Base Quality, includes 5bp on both sides per sample\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The read offset aligned to pos inside the read's fragment; a deletion
// (or any block without read bases) gives the offset of the base before it.
// -1 when no block covers pos.
int32_t coveringOffset(const Read& r, Locus pos)
{
    // The walk starts from the whole alignment, narrowed to the fragment, and goes forward along
    // the reference. A block that begins past pos therefore proves that no later block can cover
    // it.
    uint32_t begin = r.pos, end = r.end;
    clipReadToFragment(r, begin, end, 0);
    CigarWalk w;
    r.initCigarWalk(w, begin, end, KIND_MATCH | KIND_DEL | KIND_OTHER);
    while (r.nextCigarBlock(w)) {
        if (w.blockRefStart > pos)
            return -1;
        if (w.refPos <= pos)
            continue;
        // A match block with query start 10 and reference start 1000 gives offset 15 for pos 1005.
        // A deletion with query start 20 gives 19, and one with query start 0 has no base before
        // it, so the result is -1.
        const int64_t o = w.kind == KIND_MATCH ? (int64_t)w.blockQueryStart + (pos - w.blockRefStart)
                                               : (int64_t)w.blockQueryStart - 1;
        return o >= 0 ? (int32_t)o : -1;
    }
    return -1;
}

// For each sample, splits the informative reads into those for the annotated allele and those for
// REF, gathers four measures on both sides, and scores each measure with a rank-sum test. Two
// plain means come from the same pass.
class RankSumPerSampleAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    // The alternate values go first into the test; swapping the two sides would turn the sign of
    // the score.
    struct Sides {
        std::vector<int32_t> alt, ref;
        void add(bool isAlt, int32_t v) { (isAlt ? alt : ref).push_back(v); }
        double z() const { return rankSumScore(&kRankSumDirection, alt, ref); }
    };

    void annotateSite(VariantContext& record, Context& c) const override
    {
        const int32_t a = c.altIndex + 1;
        const Locus P = c.pos;
        for (size_t col = 0; col < c.samples->size(); ++col) {
            Sides baseQ, clipping, mq, readPos;
            int64_t endSum = 0, endCount = 0, nbqSum = 0, nbqCount = 0;
            forCountedReads(c, col, [&](size_t, const Read& cr, const ReadClip& clip, const double* row) {
                const int32_t b = informativeAllele(c, row);
                // Undecided reads and reads that support another alternate join neither side, so
                // at a site with several alternates they do not dilute REF.
                if (b != 0 && b != a)
                    return;
                const bool isAlt = b == a;
                Read& r = const_cast<Read&>(cr);
                const int32_t len = r.len, o = coveringOffset(r, P);
                // A read with no usable offset at the site adds nothing to the base quality,
                // mapping quality and position measures, but it still reaches the clipping measure
                // below.
                if (o >= 0 && o < len) {
                    const uint8_t* quals = r.getQuals();
                    // Distance to the nearer read end: with 100 bases, offset 30 gives 30 and
                    // offset 80 gives 19.
                    const int32_t position = o < len / 2 ? o : len - 1 - o;
                    baseQ.add(isAlt, quals[o]);
                    mq.add(isAlt, r.qual);
                    readPos.add(isAlt, position);
                    endSum += position;
                    ++endCount;
                    if (isAlt) {
                        // The window takes up to 11 bases, the site's own included, and is cut at
                        // the read ends: offset 2 in a read of 100 covers bases 0 to 7, which is 8
                        // values. The mean is over bases, so a read cut short weighs less.
                        for (int32_t k = std::max(0, o - 5); k <= std::min(len - 1, o + 5); ++k) {
                            nbqSum += quals[k];
                            ++nbqCount;
                        }
                    }
                }
                // Counts the bases outside the clip's kept range: length 100 with range 5 to 95
                // gives 10.
                clipping.add(isAlt, len - (clip.readEnd - clip.readStart));
            });
            const std::string& name = (*c.samples)[col];
            const std::pair<const char*, const Sides*> tests[] = {{"BaseQRankSumPS", &baseQ},
                                                                  {"ClippingRankSumPS", &clipping},
                                                                  {"MQRankSumPS", &mq},
                                                                  {"ReadPosRankSumPS", &readPos}};
            for (const auto& [key, sides] : tests) {
                const double z = sides->z();
                // A test without a score comes back as NaN, and its key is then left unset for the
                // sample.
                if (!std::isnan(z))
                    setSampleFormat(record, name, key, "%.3f", z);
            }
            // This mean pools REF and alternate reads, unlike the neighbor quality below, which is
            // from alternate reads alone. The count guards the division when no read covers the
            // site.
            if (endCount > 0)
                setSampleFormat(record, name, "ReadPosEndDistPS", "%.3f", (double)endSum / (double)endCount);
            if (nbqCount > 0)
                setSampleFormat(record, name, "NBQPS", "%.3f", (double)nbqSum / (double)nbqCount);
        }
    }
};

// ---- base-quality sums

class BaseQualSumPerAlleleAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    void annotateSite(VariantContext& record, Context& c) const override
    {
        annotateQualitySums(*this, record, c, *c.samples, c.altIndex + 1, c.pos,
                            TNnovoAnnotatorTraces::qualSum.load(std::memory_order_relaxed), c.normalAltQualSum);
    }
};

// ---- allele depth and read hash

const AnnotationKey kDepthKeys[] = {
    {ANNOTATION_FORMAT, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {ANNOTATION_FORMAT, "ReadHash", "A", "String", "\"Unique IDs of reads supporting the alleles\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Counts REF and alternate support per sample and derives allele fraction and depth from the same
// counts, so AF, DP and AD agree with one another.
class DepthPerAlleleAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    void annotateSite(VariantContext& record, Context& c) const override
    {
        const int32_t a = c.altIndex + 1;
        const bool hashOn = formatEnabled("ReadHash");
        // The caller marks a site with more than one passing alternate
        // allele by this filter name before annotating it.
        const bool triallelic = record.FILTER.count("triallelic_site") != 0;
        const bool trace = TNnovoAnnotatorTraces::depth.load(std::memory_order_relaxed);
        for (size_t col = 0; col < c.samples->size(); ++col) {
            const std::string& name = (*c.samples)[col];
            int32_t ref = 0, alt = 0, depth = 0, hashed = 0;
            std::string hashes;
            forCountedReads(c, col, [&](size_t i, const Read& r, const ReadClip&, const double* row) {
                const bool hashable = hashOn && !((*c.readClasses)[i] & kNoHashClass);
                // Counts every hashable read that passed the filter, whichever allele it supports,
                // so this number can exceed the number of hashes listed after it.
                if (hashable)
                    ++hashed;
                bool isAlt = false;
                if (!triallelic) {
                    // Here only REF and the annotated allele are compared. For a = 1 a row of
                    // -5.0, -1.0, -0.9 counts as alternate, although allele 2 scores slightly
                    // better and the margin test over all alleles would call the read undecided.
                    if (row[0] - row[a] > kInformativeMargin) {
                        ++ref;
                        ++depth;
                    } else if (row[a] - row[0] > kInformativeMargin) {
                        ++alt;
                        ++depth;
                        isAlt = true;
                    }
                } else if (const int32_t b = informativeAllele(c, row); b >= 0) {
                    // Reads for a further alternate raise the depth only. With 10 REF, 5 annotated
                    // and 5 other reads, AD is 10,5, DP is 20 and AF is 0.25.
                    ++depth;
                    if (b == 0)
                        ++ref;
                    else if (b == a) {
                        ++alt;
                        isAlt = true;
                    }
                }
                if (!isAlt)
                    return;
                const std::string hash = hashable ? readNameHash(r.qname) : std::string();
                if (trace)
                    fprintf(stderr, "AD alt for %s : R%d %s %s\n", name.c_str(), (int)i, r.qname, hash.c_str());
                if (hashable)
                    hashes += "|" + hash;
            });
            record.setFormatF(name, "AF", "%g", depth > 0 ? (double)alt / depth : 0.0);
            record.setFormatF(name, "DP", "%d", depth);
            setSampleFormat(record, name, "AD", "%d,%d", ref, alt);
            // With 12 hashable reads, two of them alternate, the value is 12 followed by two
            // hashes, each led by a bar. Alternate reads of the no-hash class count in AD but
            // leave no hash.
            if (hashOn)
                record.setFormatF(name, "ReadHash", "%d%s", hashed, hashes.c_str());
            // Written only when one of the columns is the normal's; otherwise the context keeps
            // the value it had.
            if ((*c.sampleReadIndex)[col] == c.normalSample)
                c.normalAltDepth = alt;
        }
    }
};

// ---- tandem repeats

class TNnovoTandemRepeatAnnotator : public TNnovoAnnotator {
public:
    using TNnovoAnnotator::TNnovoAnnotator;

protected:
    // The repeat is worked out from alleles, so a site without reads must not be skipped.
    bool needsReads() const override { return false; }

    void annotateSite(VariantContext& record, Context& c) const override
    {
        // The bounds are tested before the element is read, and an allele slot may be null; in
        // each of these cases the record stays as it is.
        if (c.altIndex < 0 || (size_t)c.altIndex >= c.altAlleles.size() || !c.altAlleles[(size_t)c.altIndex])
            return;
        annotateTandemRepeat(*this, record, c, c.refAllele, *c.altAlleles[(size_t)c.altIndex],
                             RepeatPastWindow::Zero);
    }
};

// Registration order decides the order the caller runs them in.
AlgoSpecificAnnotatorBuilder<PositionInReadAnnotator, TNhaplotyperNovoBase> positionBuilder(kTNnovoPositionKeys);
// Objects at namespace scope in one file are constructed in the order written, so moving one of
// these lines changes the registration order.
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, TNhaplotyperNovoBase> oxoGBuilder(kTNnovoOxoGKeys);
AlgoSpecificAnnotatorBuilder<RankSumPerSampleAnnotator, TNhaplotyperNovoBase> rankSumBuilder(kRankSumKeys);
AlgoSpecificAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, TNhaplotyperNovoBase> qualSumBuilder(kTNnovoQualSumKeys);
AlgoSpecificAnnotatorBuilder<DepthPerAlleleAnnotator, TNhaplotyperNovoBase> depthBuilder(kDepthKeys);
AlgoSpecificAnnotatorBuilder<TNnovoTandemRepeatAnnotator, TNhaplotyperNovoBase> repeatBuilder(kTNnovoRepeatKeys);

} // namespace
