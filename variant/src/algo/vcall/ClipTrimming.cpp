// Homopolymer-error and large-indel trimming of read clips, and the steps
// that make the clips of a haplotype caller's window.
#include "algo/vcall/ClipTrimming.h"

#include <algorithm>
#include <numeric>

#include "base/Assert.h"
#include "readdata/reads/Read.h"

namespace {

constexpr int32_t kMinRunLength = 10;

struct Run {
    int64_t begin;
    int64_t end;
};

// The bounds under their traditional names, so that a broken invariant
// prints the expression users know.
void checkClip(const ReadClip& clip)
{
    const struct {
        Locus sloc, eloc;
        int32_t soff, eoff;
    } c{clip.refStart, clip.refEnd, clip.readStart, clip.readEnd};
    ALWAYS_ASSERT(c.sloc <= c.eloc && c.soff <= c.eoff);
}

std::vector<Run> homopolymerRuns(const char* ref, Locus refBegin, Locus refEnd)
{
    // Runs are half-open and in reference coordinates, while ref[0] is the base at refBegin: with
    // refBegin 1000, ten A's from index 5 give [1005, 1015).
    std::vector<Run> runs;
    const int64_t n = (int64_t)refEnd - refBegin;
    for (int64_t i = 0; i < n;) {
        int64_t j = i + 1;
        while (j < n && ref[j] == ref[i])
            ++j;
        if (j - i >= kMinRunLength && ref[i] != 'N')
            runs.push_back({(int64_t)refBegin + i, (int64_t)refBegin + j});
        i = j;
    }
    return runs;
}

// Calls f(offset, position) for every base of the clip that faces a
// reference position (aligned, or soft-clipped and projected next to the
// alignment), in read order; insertions are skipped.
template <class F>
void forEachPlacedBase(const ReadClip& clip, F&& f)
{
    const Read& r = *clip.read;
    int32_t lead = 0, trail = 0;
    r.clipLengths(lead, trail);
    // Signed 64-bit, since a leading soft clip near the contig start can be projected to positions
    // below 0.
    int64_t at = (int64_t)clip.alignStart;
    int32_t q = 0;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        // Operations 5 and 6 (hard clip and padding) match no branch below and move neither the
        // read nor the reference position.
        const uint32_t word = r.cigarWord(i), op = word & 0xf;
        const int32_t len = (int32_t)(word >> 4);
        if (op == 4) {
            // Leading clips end at the alignment, trailing ones start there.
            const int64_t first = q < lead ? at - len : at;
            // With 5S20M aligned at 100, read offsets 0 to 4 face positions 95 to 99.
            for (int32_t k = 0; k < len; ++k)
                if (q + k >= clip.readStart && q + k < clip.readEnd)
                    f(q + k, first + k);
            q += len;
        } else if (op == 0 || op == 7 || op == 8) {
            for (int32_t k = 0; k < len; ++k)
                if (q + k >= clip.readStart && q + k < clip.readEnd)
                    f(q + k, at + k);
            q += len;
            at += len;
        } else if (op == 1) {
            q += len;
        } else if (op == 2 || op == 3) {
            at += len;
        }
    }
}

bool alleleIn(const VarMap* alleles, int64_t lo, int64_t hi)
{
    // Without an allele map nothing blocks a cut. Otherwise both ends of the range count, and a
    // negative lo is raised to 0 before the cast to Locus, as happens for a clip starting at 0.
    if (!alleles)
        return false;
    auto it = alleles->lower_bound((Locus)std::max<int64_t>(lo, 0));
    return it != alleles->end() && (int64_t)it->first <= hi;
}

// The run overlapping [b, e) most; ties go to the later run when later wins.
const Run* bestRun(const std::vector<Run>& runs, int64_t b, int64_t e, bool laterWins)
{
    const Run* best = nullptr;
    int64_t bestOverlap = 0;
    for (const Run& run : runs) {
        const int64_t overlap = std::min(run.end, e) - std::max(run.begin, b);
        // The overlap > 0 test keeps a run that merely touches the clip from tying with the
        // initial 0. For a clip [100, 140), runs [95, 110) and [130, 145) both overlap by 10: the
        // second wins when laterWins is set, the first otherwise.
        if (overlap > bestOverlap || (overlap > 0 && overlap == bestOverlap && laterWins)) {
            best = &run;
            bestOverlap = overlap;
        }
    }
    return best;
}

// Examines the part of the clip sequenced after the run, right of it for forward reads and left of
// it for reverse ones, and cuts at the mismatch nearest the run. For a forward read with run [110,
// 122), three mismatches required and found at 125, 130 and 133, refEnd becomes 125, so the
// mismatch itself goes too. When the result is false the clip is unchanged.
bool cutAfterRun(ReadClip& clip, const Run& run, int32_t minMismatches, int32_t minQual, const char* ref,
                 Locus refBegin, Locus refEnd, const VarMap* alleles)
{
    const uint8_t* bases = clip.read->getBases();
    const uint8_t* quals = clip.read->getQuals();
    const bool reverse = clip.read->isReverse();
    int32_t count = 0, offset = -1;
    int64_t position = 0;
    forEachPlacedBase(clip, [&](int32_t o, int64_t p) {
        const bool inside = reverse ? p >= (int64_t)clip.refStart && p < run.begin
                                    : p >= run.end && p < (int64_t)clip.refEnd;
        if (!inside || p < (int64_t)refBegin || p >= (int64_t)refEnd)
            return;
        if (bases[o] == (uint8_t)ref[p - refBegin] || quals[o] <= minQual)
            return;
        ++count;
        // Forward reads keep the first mismatch, reverse ones the last.
        if (reverse || offset < 0) {
            offset = o;
            position = p;
        }
    });
    // The offset test still matters when minMismatches is 0 or less and no mismatch was found.
    if (count < minMismatches || offset < 0)
        return false;
    if (reverse) {
        // A listed allele within the part to be cut, or one position before it, leaves the clip
        // whole.
        if (alleleIn(alleles, (int64_t)clip.refStart - 1, position))
            return false;
        clip.readStart = offset + 1;
        clip.refStart = (Locus)(position + 1);
    } else {
        if (alleleIn(alleles, position - 1, (int64_t)clip.refEnd))
            return false;
        clip.readEnd = offset;
        clip.refEnd = (Locus)position;
    }
    checkClip(clip);
    return true;
}

// Moves the clip's read start forward by n bases (its reference start with it).
void dropFront(ReadClip& c, int32_t n)
{
    // Read and reference move in step, which fits because trimSoftClips drops soft-clipped bases
    // only; both are clamped so that start never passes end.
    n = std::min(n, c.readEnd - c.readStart);
    c.readStart += n;
    c.refStart = std::min<Locus>(c.refStart + (Locus)n, c.refEnd);
}

void dropBack(ReadClip& c, int32_t n)
{
    n = std::min(n, c.readEnd - c.readStart);
    c.readEnd -= n;
    c.refEnd = std::max<Locus>(c.refEnd >= (Locus)n ? c.refEnd - (Locus)n : 0, c.refStart);
}

bool trimSoftClips(ReadClip& c, int32_t limit)
{
    int32_t lead = 0, trail = 0;
    c.read->clipLengths(lead, trail);
    bool changed = false;
    // Soft-clipped bases still inside the clip: with lead 30, readStart 4 and limit 10 there are
    // 26, so 16 go and readStart becomes 20. The value is negative when the clip starts beyond the
    // soft clip, and nothing is cut.
    const int32_t front = lead - c.readStart;
    if (front > limit) {
        dropFront(c, front - limit);
        changed = true;
    }
    const int32_t back = c.readEnd - (c.read->len - trail);
    if (back > limit) {
        dropBack(c, back - limit);
        changed = true;
    }
    return changed;
}

// Cuts out every insertion longer than 2 x limit: the part before it
// (ending limit bases into it) goes to parts.
bool splitAtInsertions(ReadClip& c, int32_t limit, std::vector<ReadClip>& parts)
{
    const Read& r = *c.read;
    int64_t at = (int64_t)c.alignStart;
    int32_t q = 0;
    bool changed = false;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        const uint32_t word = r.cigarWord(i), op = word & 0xf;
        const int32_t len = (int32_t)(word >> 4);
        // The insertion must lie wholly in the clip and be longer than both kept ends together, so
        // they cannot overlap. With limit 5, an insertion of 40 at read offset 50 leaves a part
        // ending at 55 and a clip going on at 85; that remainder can be split again at a later
        // insertion.
        if (op == 1 && len > 2 * limit && q >= c.readStart && q + len <= c.readEnd && at >= (int64_t)c.refStart) {
            ReadClip part = c;
            // The mate link stays with c, the last piece.
            part.mate = nullptr;
            part.overlapLen = part.overlapOffset = 0;
            part.readEnd = q + limit;
            part.refEnd = (Locus)at;
            part.rightPad = 0;
            checkClip(part);
            parts.push_back(part);
            c.readStart = q + len - limit;
            c.refStart = (Locus)at;
            c.leftPad = 0;
            changed = true;
        }
        if (op == 0 || op == 7 || op == 8) {
            q += len;
            at += len;
        } else if (op == 1 || op == 4) {
            q += len;
        } else if (op == 2 || op == 3) {
            at += len;
        }
    }
    return changed;
}

// A clip cut at a deletion beside a window edge reaches across it.
bool reachAcrossEdgeDeletions(ReadClip& c, Locus winBegin, Locus winEnd, int32_t limit)
{
    const Read& r = *c.read;
    bool changed = false;
    int64_t at = (int64_t)r.pos;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        const uint32_t word = r.cigarWord(i), op = word & 0xf;
        const int64_t len = (int64_t)(word >> 4);
        if (op == 2) {
            // Only the reference bound moves, by at most limit. For a window starting at 1000, a
            // deletion over [996, 1004) and limit 5, refStart goes from 1004 to 999.
            const int64_t step = std::min<int64_t>(len, limit);
            if (c.refStart > winBegin && r.pos <= winBegin && at + len == (int64_t)c.refStart) {
                c.refStart -= (Locus)step;
                changed = true;
            }
            if (c.refEnd < winEnd && r.end > winEnd && at == (int64_t)c.refEnd) {
                c.refEnd += (Locus)step;
                changed = true;
            }
        }
        if (op == 0 || op == 2 || op == 3 || op == 7 || op == 8)
            at += len;
    }
    return changed;
}

} // namespace

void limitSoftClips(std::vector<ReadClip>& clips, int32_t reach)
{
    // Mate pointers are not updated here, while erasing and sorting move clips, so this belongs
    // before mates are linked.
    bool changed = false;
    for (ReadClip& c : clips)
        changed |= trimSoftClips(c, std::max(reach, 0));
    if (!changed)
        return;
    clips.erase(std::remove_if(clips.begin(), clips.end(),
                               [](const ReadClip& c) { return c.readStart >= c.readEnd || c.refStart >= c.refEnd; }),
                clips.end());
    std::stable_sort(clips.begin(), clips.end(), ReadClipLess());
}

int32_t clipStrErrors(std::vector<ReadClip>& clips, int32_t minMismatches, int32_t minQual, const char* ref,
                      Locus refBegin, Locus refEnd, const VarMap* alleles)
{
    const std::vector<Run> runs = homopolymerRuns(ref, refBegin, refEnd);
    if (runs.empty())
        return 0;
    int32_t changed = 0;
    for (ReadClip& clip : clips) {
        const bool reverse = clip.read->isReverse();
        // On a tie this prefers the run nearest the end where sequencing of the read finished.
        const Run* run = bestRun(runs, clip.refStart, clip.refEnd, !reverse);
        if (run && cutAfterRun(clip, *run, minMismatches, minQual, ref, refBegin, refEnd, alleles))
            ++changed;
    }
    if (changed)
        std::stable_sort(clips.begin(), clips.end(), ReadClipLess());
    return changed;
}

int32_t trimLargeIndels(std::vector<ReadClip>& clips, Locus winBegin, Locus winEnd, int32_t c)
{
    if (c < 1)
        return 0;
    const size_t n = clips.size();
    // Mates are kept as indices because the sort below moves the clips; -1 covers both no mate and
    // a mate in another vector.
    std::vector<int64_t> mateOf(n, -1);
    for (size_t i = 0; i < n; ++i)
        if (clips[i].mate >= clips.data() && clips[i].mate < clips.data() + n)
            mateOf[i] = clips[i].mate - clips.data();
    // Collected apart, since appending to clips could invalidate the reference held in the loop.
    std::vector<ReadClip> parts;
    std::vector<char> changed(n, 0);
    int32_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        ReadClip& clip = clips[i];
        bool any = trimSoftClips(clip, c);
        // The call stands left of || so that it runs even if an earlier step changed the clip.
        any = splitAtInsertions(clip, c, parts) || any;
        any = reachAcrossEdgeDeletions(clip, winBegin, winEnd, c) || any;
        checkClip(clip);
        changed[i] = any;
        count += any;
    }
    if (!count)
        return 0;
    // Sort originals and parts together; an original's new place keeps its link.
    std::vector<ReadClip> all = clips;
    // Parts follow the originals, so indices below n still mean the original clips.
    all.insert(all.end(), parts.begin(), parts.end());
    std::vector<size_t> order(all.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ReadClipLess()(all[a], all[b]); });
    std::vector<size_t> placeOf(all.size());
    std::vector<ReadClip> sorted;
    sorted.reserve(all.size());
    for (size_t k = 0; k < order.size(); ++k) {
        // placeOf inverts order: order {2, 0, 1} gives placeOf {1, 2, 0}.
        placeOf[order[k]] = k;
        sorted.push_back(all[order[k]]);
    }
    for (size_t i = 0; i < n; ++i) {
        ReadClip& x = sorted[placeOf[i]];
        if (mateOf[i] < 0) {
            if (changed[i] && x.mate) {
                // A link into another vector: that side keeps its own view.
                x.mate = nullptr;
                x.overlapLen = x.overlapOffset = 0;
            }
            continue;
        }
        const size_t j = (size_t)mateOf[i];
        if (j < i)
            continue;
        ReadClip& y = sorted[placeOf[j]];
        if (!(changed[i] || changed[j])) {
            x.mate = &y;
            y.mate = &x;
            continue;
        }
        // The overlap may be stale once either clip has changed, so the pair is unlinked and
        // joined anew with the caps x carried.
        const uint8_t agree = x.agreeCap, disagree = x.disagreeCap, bibd = x.bibdCap;
        for (ReadClip* z : {&x, &y}) {
            z->mate = nullptr;
            z->overlapLen = z->overlapOffset = 0;
        }
        joinMateClips(x, y, agree, disagree, bibd);
    }
    // Swapping hands over the buffer itself, so the mate pointers into sorted stay valid; a copy
    // would leave them pointing at the old elements.
    clips.swap(sorted);
    return count;
}

void makeCallerClips(Locus b, Locus e, const std::vector<Read*>& reads, const ClipSteps& steps,
                     std::vector<ReadClip>& clips)
{
    clips.clear();
    makeReadClips(b, e, steps.minBaseQual, reads, clips, steps.clipFlags);
    if (steps.strMinMismatches > 0 && steps.ref)
        clipStrErrors(clips, steps.strMinMismatches, steps.strMinQual, steps.ref, steps.refBegin, steps.refEnd,
                      steps.alleles);
    // Comes after clipStrErrors, which sorts without repairing mate links, and before
    // trimLargeIndels, which repairs them.
    resolveMateOverlaps(clips, 20, 0, 255);
    // Half the setting is kept per side, rounded up: 5 gives 3, so insertions over 6 bases are
    // cut, and 1 still gives 1 rather than turning the step off.
    if (steps.largeIndelTrim > 0)
        trimLargeIndels(clips, b, e, (steps.largeIndelTrim + 1) / 2);
    // Runs last because the steps before it move the clip bounds and reset pads at cuts.
    if (steps.anchorThresh > 0 && steps.anchorLength > 0)
        adjustClipPads(b, e, clips, steps.anchorThresh, steps.anchorLength);
}
