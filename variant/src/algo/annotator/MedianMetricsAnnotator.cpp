/*
 * Writes per-sample medians of fragment length, base quality, read position and mapping quality
 * for each allele that is not dropped. annotate assigns every usable read of a sample to the
 * allele its likelihoods support and pushes its values into that allele's lists.
 * siteOffsetWithClips finds the read base at the site, and distanceFromEnd turns that offset into
 * a position. Reads supporting REF feed the fragment lengths only.
 */
#include <algorithm>
#include <cstdlib>

#include "algo/annotator/RawData.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/annotator/annotator_internal.h"
#include "readdata/reads/ReadClip.h"

using namespace annotator;

const AnnotationKey MedianMetricsAnnotator::keyTable[] = {
    {2, "MBQ", "A", "Integer", "\"median base quality\""},
    {2, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {2, "MFRL", "R", "Integer", "\"median fragment length\""},
    {2, "MMQ", "A", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

constexpr uint32_t kReadBlocks = KIND_MATCH | KIND_INS | KIND_DEL | KIND_SOFTCLIP;

// The read offset of pos, also inside a soft clip beside the alignment; -1
// when pos has none (or is deleted, by the walk over whole blocks below).
int32_t siteOffsetWithClips(const Read& r, uint32_t pos)
{
    // Widens the window to touch the alignment when pos lies outside it: for a read starting at
    // 100 and pos 97, it runs from 97 to 101.
    const uint32_t from = std::min(r.end - 1, pos), to = std::max(r.pos + 1, pos + 1);
    CigarWalk w;
    r.initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL | KIND_SOFTCLIP);
    int64_t offset = -1;
    while (r.nextCigarBlock(w)) {
        const bool clip = w.kind == KIND_SOFTCLIP;
        const int64_t clipLength = (int64_t)w.queryPos - w.blockQueryStart;
        if (pos < w.blockRefStart) {
            // Counts back from the end of a clip that precedes the alignment. With 10 clipped
            // bases before reference position 100, pos 97 is 3 before and gives offset 7.
            const int64_t before = (int64_t)w.blockRefStart - pos;
            if (clip && clipLength >= before)
                offset = (int64_t)w.queryPos - before;
            break;
        }
        if (pos < w.refPos) {
            offset = w.kind == KIND_DEL ? w.blockQueryStart : w.blockQueryStart + (int64_t)(pos - w.blockRefStart);
            break;
        }
        if (clip) {
            // Counts on from the start of a clip behind the alignment: a clip starting at read
            // offset 90 and reference position 200 puts pos 203 at offset 93.
            const int64_t beyond = (int64_t)pos - w.blockRefStart;
            if (beyond <= clipLength)
                offset = w.blockQueryStart + beyond;
            break;
        }
    }
    if (offset < 0 || offset >= r.len)
        return -1;
    // The offset is followed block by block by the larger of each block's
    // read and reference lengths; landing in a deletion drops the read.
    int64_t rest = offset;
    // A deletion uses up its reference length here although it holds no read bases. With blocks
    // 10M 5D 20M, offsets 11 to 15 end in the deletion and return -1, while 10 stays in the first
    // block and 16 reaches the last.
    CigarWalk all;
    r.initCigarWalk(all, r.pos, r.end, kReadBlocks);
    while (r.nextCigarBlock(all)) {
        const int64_t length = std::max<int64_t>(all.queryPos - all.blockQueryStart, all.refPos - all.blockRefStart);
        if (rest > length) {
            rest -= length;
            continue;
        }
        if (all.kind == KIND_DEL)
            return -1;
        break;
    }
    return (int32_t)offset;
}

// The reference distance of offset from the read's start and the read's
// matched and clipped length: the distance to the nearer end.
int32_t distanceFromEnd(const Read& r, int32_t offset)
{
    // c counts the read bases passed, p the reference distance. Insertions and clips move c but
    // not p, and deletions move p but not c.
    int64_t c = 0, p = 0, length = 0;
    bool done = false;
    CigarWalk w;
    r.initCigarWalk(w, r.pos, r.end, kReadBlocks);
    while (r.nextCigarBlock(w)) {
        const int64_t n = w.kind == KIND_DEL ? (int64_t)w.refPos - w.blockRefStart
                                             : (int64_t)w.queryPos - w.blockQueryStart;
        if (w.kind == KIND_MATCH || w.kind == KIND_SOFTCLIP)
            length += n;
        // The walk goes on after the offset is found because length needs all the blocks.
        if (done)
            continue;
        if (w.kind == KIND_INS || w.kind == KIND_SOFTCLIP) {
            c += n;
            done = c >= offset;
        } else if (w.kind == KIND_DEL) {
            p += n;
        } else if (c + n > offset) {
            p += offset - c;
            done = true;
        } else {
            c += n;
            p += n;
        }
    }
    // For 40M 10D 60M and offset 50, p is 40 + 10 + 10 = 60 and length 100, so the result is
    // min(60, 39) = 39.
    return (int32_t)std::min(p, length - p - 1);
}

// v[n / 2] for odd n, the rounded-up mean of the middle two for even n, 0
// for none.
int32_t median(std::vector<int32_t>& v)
{
    // An allele without values thus reports 0. Otherwise the caller's list is sorted in place.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n % 2)
        return v[n / 2];
    // The sum is taken in 64 bits so that two large values cannot overflow; 10 and 13 give 24 / 2
    // = 12.
    return (int32_t)(((int64_t)v[n / 2 - 1] + v[n / 2] + 1) / 2);
}

} // namespace

Annotator::RawData* MedianMetricsAnnotator::newRawData(const char* key) { return new MedianRawData(key); }

void MedianMetricsAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    if (!c.reads)
        return;
    const std::vector<Allele>& alts = *c.alts;
    const size_t A = alts.size();
    std::vector<std::vector<int32_t>> fragments(A + 1), baseQualities(A + 1), positions(A + 1), mappingQualities(A + 1);
    for (size_t s = 0; s < c.samples->size(); ++s) {
        const int32_t sample = s < c.sampleReadIndex->size() ? (*c.sampleReadIndex)[s] : -1;
        for (size_t i = 0; i < c.reads->size(); ++i) {
            Read& r = *(*c.reads)[i].read;
            // One row per read, REF first and then the ALTs in order.
            const double* row = c.readLikelihoods + i * (A + 1);
            if (std::isnan(row[0]) || sampleIndexOf(r) != sample || r.qual < 1 || r.qual > 254)
                continue;
            const int32_t k = supportedAllele(alts, row, true);
            if (k < 0)
                continue;
            fragments[k].push_back(std::abs(r.isize));
            if (k == 0)
                continue;
            // Pushed before the site is looked up, so MMQ can rest on more reads than MBQ and
            // MPOS.
            mappingQualities[k].push_back(r.qual);
            // end is exclusive. A read ending before the site is left out even if its trailing
            // clip would reach it, whereas a leading clip may still supply the base.
            if (r.end <= c.pos)
                continue;
            const int32_t offset = siteOffsetWithClips(r, c.pos);
            if (offset < 0)
                continue;
            baseQualities[k].push_back(r.getQuals()[offset]);
            positions[k].push_back(distanceFromEnd(r, offset));
        }
        const std::string& name = (*c.samples)[s];
        for (size_t a = 0; a <= A; ++a) {
            if (a > 0 && isDropped(alts[a - 1]))
                continue;
            setFormat(vc, name.c_str(), "MFRL", "%d", median(fragments[a]));
            if (a > 0) {
                setFormat(vc, name.c_str(), "MBQ", "%d", median(baseQualities[a]));
                setFormat(vc, name.c_str(), "MPOS", "%d", median(positions[a]));
                setFormat(vc, name.c_str(), "MMQ", "%d", median(mappingQualities[a]));
            }
        }
        // The lists are shared by all samples, so without this the next sample would inherit these
        // values.
        for (auto* lists : {&fragments, &baseQualities, &positions, &mappingQualities})
            for (std::vector<int32_t>& l : *lists)
                l.clear();
    }
}
