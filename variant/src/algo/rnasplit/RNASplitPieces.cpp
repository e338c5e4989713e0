/*
 * Turns a list of reads into pieces through three stages: cutting at the N operations, trimming
 * short ends that mismatch the reference inside an intron, and filtering plus sorting the result.
 * With the fixer on, pieces and junctions are matched as they arrive: a new piece is held against
 * the junctions known so far, a new junction against the pending pieces, so a pair meets whichever
 * comes first. Cutting a piece replaces its read, which makes its stored clip points stale; a
 * generation number tells old entries from current ones. State lives in the splitter from one
 * reset to the next, so splitReads must reset before it adds anything.
 */
#include "algo/rnasplit/RNASplitPieces.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cstring>

using variant::bam1_t;

namespace {

// Pieces are initialised against these bounds, so only the unclipped span
// limits what a piece keeps.
constexpr int64_t kLowBound = 0;
constexpr int64_t kHighBound = 0x7fffffff;

uint32_t opOf(uint32_t w) { return w & 0xf; }
int64_t lengthOf(uint32_t w) { return w >> 4; }
uint32_t cigarOp(int64_t length, uint32_t op) { return (uint32_t)length << 4 | op; }

// P is not a gap here: it takes up no reference, so folding it into a hard clip would change a
// length that measures reference bases.
bool isGap(uint32_t op) { return op == variant::BAM_CDEL || op == variant::BAM_CREF_SKIP; }

// Operations counted as read bases when a piece is cut to its clip bounds.
bool countedByClip(uint32_t op)
{
    return op == variant::BAM_CMATCH || op == variant::BAM_CINS || op == variant::BAM_CREF_SKIP ||
           op == variant::BAM_CSOFT_CLIP || op == variant::BAM_CEQUAL || op == variant::BAM_CDIFF;
}

// Soft clips at both ends, stepping over hard clips; the trailing run counts
// only when it lies after the leading one (a CIGAR of clips alone has none).
void softClips(const Read& r, int64_t& leading, int64_t& trailing)
{
    // For 5H10S80M6S this gives leading 10 and trailing 6. The first loop leaves i at the first
    // operation that is no clip, and the second never goes below i, so in a CIGAR of clips alone
    // no S is counted twice.
    leading = trailing = 0;
    uint32_t i = 0;
    for (; i < r.n_cigar_op; ++i) {
        const uint32_t w = r.cigarWord(i);
        if (opOf(w) == variant::BAM_CHARD_CLIP)
            continue;
        if (opOf(w) != variant::BAM_CSOFT_CLIP)
            break;
        leading += lengthOf(w);
    }
    for (uint32_t k = r.n_cigar_op; k-- > i;) {
        const uint32_t w = r.cigarWord(k);
        if (opOf(w) == variant::BAM_CHARD_CLIP)
            continue;
        if (opOf(w) != variant::BAM_CSOFT_CLIP)
            break;
        trailing += lengthOf(w);
    }
}

// The length of the leading run of H and S operations.
int64_t leadingClipLength(const uint32_t* cigar, size_t n)
{
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t op = opOf(cigar[i]);
        if (op != variant::BAM_CHARD_CLIP && op != variant::BAM_CSOFT_CLIP)
            break;
        total += lengthOf(cigar[i]);
    }
    return total;
}

// A piece without a reference span (an N at a CIGAR end, or only clips after
// an N) is no valid record: it has no alignment of its own.
bool spansReference(const Read& r)
{
    for (uint32_t i = 0; i < r.n_cigar_op; ++i)
        if (variant::cigarConsumesRef(opOf(r.cigarWord(i))))
            return true;
    return false;
}

// Sets the clip bounds back to the whole span of the given read, so bounds from before a cut do
// not carry over. A read at 100 with end 150 and CIGAR 5S50M3S spans [95, 153). With 5S at
// position 3 the unclipped start is -2 while clipStart is 0, a difference clipPiece does not treat
// as a cut.
void initPiece(SplitPiece& p, Read* read, std::unique_ptr<Read> owned)
{
    int64_t leading, trailing;
    softClips(*read, leading, trailing);
    p.read = read;
    p.owned = std::move(owned);
    p.unclippedStart = (int64_t)read->pos - leading;
    p.unclippedEnd = (int64_t)read->end + trailing;
    p.clipStart = std::max(p.unclippedStart, kLowBound);
    p.clipEnd = std::min(kHighBound, p.unclippedEnd);
    p.readLength = read->len;
}

const BAMRead& recordOf(const Read& r)
{
    const BAMRead* b = dynamic_cast<const BAMRead*>(&r);
    if (!b)
        throw RuntimeError(formatError("RNASplitReadsAtJunction: read %s carries no record\n", r.qname));
    return *b;
}

// The record in read order: merged contig numbers and the read's own flag,
// as the read is written.
bam1_t sortView(const Read& r)
{
    // A local copy takes the changed fields, so the record held by the read stays as it was.
    bam1_t view = recordOf(r).bam;
    view.core.tid = r.tid;
    view.core.mtid = r.mtid;
    view.core.flag = r.flag;
    view.core.pos = (int32_t)r.pos;
    return view;
}

}  // namespace

// 10H3D40M becomes 13H40M and returns 3, since the first aligned base lies 3 further right.
// 40M2D5H becomes 40M7H and returns 0: the start does not move. A CIGAR without a hard clip at an
// end keeps the gaps at that end.
int64_t foldClipAdjacentGaps(std::vector<uint32_t>& cigar)
{
    int64_t folded = 0;
    if (cigar.size() > 1 && opOf(cigar.front()) == variant::BAM_CHARD_CLIP) {
        size_t k = 1;
        while (k < cigar.size() && isGap(opOf(cigar[k])))
            folded += lengthOf(cigar[k++]);
        if (folded) {
            cigar[0] = cigarOp(lengthOf(cigar[0]) + folded, variant::BAM_CHARD_CLIP);
            cigar.erase(cigar.begin() + 1, cigar.begin() + (long)k);
        }
    }
    if (cigar.size() > 1 && opOf(cigar.back()) == variant::BAM_CHARD_CLIP) {
        int64_t tail = 0;
        size_t k = cigar.size() - 1;
        while (k > 0 && isGap(opOf(cigar[k - 1])))
            tail += lengthOf(cigar[--k]);
        if (tail) {
            cigar.back() = cigarOp(lengthOf(cigar.back()) + tail, variant::BAM_CHARD_CLIP);
            // The range stops before the last element, which is the clip just lengthened.
            cigar.erase(cigar.begin() + (long)k, cigar.end() - 1);
        }
    }
    return folded;
}

ReadSplitter::ReadSplitter() : scratch_(variant::bam1_init())
{
    if (!scratch_)
        throw RuntimeError(formatError("RNASplitReadsAtJunction: out of memory\n"));
}

ReadSplitter::~ReadSplitter() { variant::bam1_destroy(scratch_); }

void ReadSplitter::reset(const SplitSettings& settings, const ReferenceWindow& reference)
{
    // Clip points name pieces by their index in pending_, so the pieces, generations and both
    // point maps must be emptied together. Doing this at the start of a call also drops what a
    // call that threw has left behind.
    settings_ = settings;
    reference_ = reference;
    junctionsByStart_.clear();
    junctionsByEnd_.clear();
    junctionCount_ = 0;
    pending_.clear();
    generation_.clear();
    clipAtIntronStart_.clear();
    clipAtIntronEnd_.clear();
    queue_.clear();
}

ReadSplitter::Counts ReadSplitter::splitReads(Locus begin, Locus end, const std::vector<Read*>& reads,
                                              const SplitSettings& settings, const ReferenceWindow& reference,
                                              std::vector<SplitOutput>& out)
{
    reset(settings, reference);
    // The window is widened so that junctions and pieces just outside the step still take part in
    // the overhang checks; the overlap test below drops the outside pieces again.
    const int64_t wb = std::max<int64_t>(0, (int64_t)begin - settings.readahead);
    const int64_t we = (int64_t)end + settings.readahead;
    for (Read* r : reads)
        splitReadAtN(*r, wb, we);
    Counts counts;
    if (!settings.ignoreOverhang) {
        // Both counts are taken before the moves below and include pieces that the output filter
        // later drops.
        counts.pieces = (int32_t)pending_.size();
        counts.junctions = (int32_t)junctionCount_;
        for (SplitPiece& p : pending_)
            queue_.push_back(std::move(p));
        pending_.clear();
    }
    // Entries already in out stay where they are; only those from this index on are sorted.
    const size_t first = out.size();
    for (SplitPiece& p : queue_) {
        // With ignoreOverhang this is the only attempt at a cut. A piece the fixer has cut had its
        // bounds reset to its new span, so it changes again only if its bounds still lie inside
        // that span.
        applyClip(p);
        // Only reads made here are tested. An input read passed through whole is kept even without
        // a reference span.
        if (p.owned && !spansReference(*p.read))
            continue;
        const int64_t pos = p.read->pos;
        // Both intervals are half open: with begin 1000, a piece [900, 1000) is left out, while a
        // zero-length read at 1000 counts as [1000, 1001) and is kept.
        const int64_t e = p.read->end == p.read->pos ? pos + 1 : (int64_t)p.read->end;
        if ((int64_t)begin < e && pos < (int64_t)end)
            out.push_back(SplitOutput{p.read, std::move(p.owned)});
    }
    queue_.clear();

    struct Keyed {
        bam1_t view;
        SplitOutput piece;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(out.size() - first);
    for (size_t i = first; i < out.size(); ++i)
        keyed.push_back(Keyed{sortView(*out[i].read), std::move(out[i])});
    // Pieces that compare equal keep their queue order, which is input read order and, within a
    // read, left to right.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return variant::bam1_compare(&a.view, &b.view, 4, false) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        out[first + i] = std::move(keyed[i].piece);
    return counts;
}

void ReadSplitter::splitReadAtN(Read& read, int64_t wb, int64_t we)
{
    // With 50M1000N50M at 100, the first piece covers [100, 150), the junction is [150, 1150) and
    // the second piece covers [1150, 1200). last holds the index of the latest N, or -1 before the
    // first, so last + 1 is where the current piece begins.
    int64_t segStart = read.pos, cur = read.pos;
    int64_t last = -1;
    const bool fixing = !settings_.ignoreOverhang;
    auto add = [&](std::unique_ptr<Read> piece) {
        if (!spansReference(*piece))
            return;
        SplitPiece p;
        Read* raw = piece.get();
        initPiece(p, raw, std::move(piece));
        if (fixing)
            addPiece(std::move(p));
        else
            queue_.push_back(std::move(p));
    };
    for (uint32_t i = 0; i < read.n_cigar_op; ++i) {
        const uint32_t w = read.cigarWord(i);
        const int64_t n = lengthOf(w);
        if (opOf(w) == variant::BAM_CREF_SKIP) {
            // An N at the start of the CIGAR or right after another N gives a piece of clips
            // alone, which add drops.
            if (segStart < we && wb < cur)
                add(makePiece(read, (uint32_t)(last + 1), i));
            const Junction j{cur, cur + n};
            if (fixing && wb < j.end && j.start < we)
                addJunction(j);
            segStart = cur = cur + n;
            last = i;
        } else if (variant::cigarConsumesRef(opOf(w))) {
            cur += n;
        }
    }
    // A read without N is passed on itself, with owned left null. It skips the window test made
    // for cut pieces, but splitReads still tests it against the step.
    if (last < 0) {
        SplitPiece p;
        initPiece(p, &read, nullptr);
        if (fixing)
            addPiece(std::move(p));
        else
            queue_.push_back(std::move(p));
    } else if (wb < cur && segStart < we) {
        add(makePiece(read, (uint32_t)(last + 1), read.n_cigar_op));
    }
}

std::unique_ptr<Read> ReadSplitter::makePiece(Read& read, uint32_t first, uint32_t stop)
{
    // Takes operations [first, stop). For 5S45M1000N50M at 100 with end 1195, the first piece is
    // 5S45M1050H at 100 with query bases [0, 50), and the second is 1050H50M at 1145 with query
    // bases [50, 100). The second keeps the unclipped start of the input: 1145 - 1050 = 95 = 100 -
    // 5.
    int64_t refBefore = 0, refTo = 0, queryOffset = 0, queryLength = 0;
    std::vector<uint32_t> cigar;
    cigar.reserve(stop - first + 2);
    for (uint32_t i = 0; i < stop; ++i) {
        const uint32_t w = read.cigarWord(i);
        const int64_t n = lengthOf(w);
        if (variant::cigarConsumesRef(opOf(w))) {
            refTo += n;
            if (i < first)
                refBefore += n;
        }
        if (variant::cigarConsumesQuery(opOf(w)))
            (i < first ? queryOffset : queryLength) += n;
        if (i >= first)
            cigar.push_back(w);
    }
    const int64_t refStart = (int64_t)read.pos + refBefore;
    const int64_t refEnd = (int64_t)read.pos + refTo;
    int64_t leading, trailing;
    softClips(read, leading, trailing);
    if (first > 0 && refBefore + leading > 0)
        cigar.insert(cigar.begin(), cigarOp(refBefore + leading, variant::BAM_CHARD_CLIP));
    if (stop + 1 < read.n_cigar_op) {
        const int64_t t = trailing + ((int64_t)read.end - refEnd);
        if (t > 0)
            cigar.push_back(cigarOp(t, variant::BAM_CHARD_CLIP));
    }
    // A deletion right after the N would otherwise follow the new clip: 1050H2D48M at 1145 becomes
    // 1052H48M at 1147, so the position has to move by the same 2.
    const int64_t moved = foldClipAdjacentGaps(cigar);
    return newPieceRead(read, refStart + moved, cigar, queryOffset, queryLength);
}

std::unique_ptr<Read> ReadSplitter::newPieceRead(Read& read, int64_t position, const std::vector<uint32_t>& cigar,
                                                 int64_t queryOffset, int64_t queryLength)
{
    const BAMRead& source = recordOf(read);
    // A record without bases keeps none in its pieces.
    if (read.len == 0)
        queryOffset = queryLength = 0;
    const uint8_t* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    const int64_t end = position + variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
    // The limits are tested before bam1_build in the same condition, so values that would not fit
    // the narrower CIGAR count and position arguments throw before they are cast. The query range
    // must lie within the read, because it offsets the base and quality pointers.
    if (cigar.size() > 0xffff || position < 0 || end > INT32_MAX || queryOffset + queryLength > read.len ||
        variant::bam1_build(scratch_, read.qname, std::strlen(read.qname), read.flag, read.tid, (int32_t)position,
                            (uint32_t)end, read.qual, (uint16_t)cigar.size(), cigar.data(), read.mtid, read.mpos,
                            read.isize, (int32_t)queryLength, (const char*)bases + queryOffset,
                            quals + queryOffset, source.bam.aux_len, variant::bam1_aux(&source.bam)) != 0)
        throw RuntimeError(formatError("RNASplitReadsAtJunction: cannot build a piece of read %s\n", read.qname));
    scratch_->cached_end = (uint32_t)end;
    return std::make_unique<BAMRead>(scratch_, read.readGroup, 0);
}

std::unique_ptr<Read> ReadSplitter::clipPiece(const SplitPiece& p)
{
    // Position 0 is the lowest bound, so a span that begins below it and is clamped to 0 counts as
    // uncut on the left, and its overhanging clip stays.
    const bool fromZero = p.unclippedStart < 0 && p.clipStart == 0;
    if (((p.clipStart == p.unclippedStart || fromZero) && p.clipEnd == p.unclippedEnd) || p.clipEnd <= p.clipStart)
        return nullptr;
    // Distances on the unclipped span are used as counts of read bases. For a span [100, 150) of
    // 50 bases with clipEnd 140, left is 0, right is 10 and keepEnd is 40, so 50M becomes 40M10H.
    const int64_t left = fromZero ? 0 : p.clipStart - p.unclippedStart;
    const int64_t right = p.unclippedEnd - p.clipEnd;
    const int64_t keepEnd = p.readLength - right;
    // Deletions make the unclipped span longer than the read: a cut that
    // would keep no base leaves the piece as it is.
    if (left < 0 || right < 0 || left >= keepEnd)
        return nullptr;

    const Read& r = *p.read;
    std::vector<uint32_t> old(r.n_cigar_op);
    for (uint32_t i = 0; i < r.n_cigar_op; ++i)
        old[i] = r.cigarWord(i);
    // Outer hard clips hold no read bases, so they are set aside here and added to the new clips
    // at the end. q below then counts from the first base the read stores.
    size_t from = 0, to = old.size();
    int64_t leadingHard = 0, trailingHard = 0;
    while (from < to && opOf(old[from]) == variant::BAM_CHARD_CLIP)
        leadingHard += lengthOf(old[from++]);
    while (to > from && opOf(old[to - 1]) == variant::BAM_CHARD_CLIP)
        trailingHard += lengthOf(old[--to]);

    std::vector<uint32_t> middle;
    int64_t q = 0, delBefore = 0, delAfter = 0, insBefore = 0, insAfter = 0;
    for (size_t i = from; i < to; ++i) {
        const uint32_t op = opOf(old[i]);
        const int64_t n = lengthOf(old[i]);
        if (countedByClip(op)) {
            const int64_t a = q, b = q + n;
            const int64_t keptFrom = std::max(a, left), keptTo = std::min(b, keepEnd);
            if (keptFrom < keptTo)
                middle.push_back(cigarOp(keptTo - keptFrom, op));
            // Inserted bases take up no reference. Those cut away are counted apart so that they
            // can be taken off the hard clip, which measures reference span.
            if (op == variant::BAM_CINS) {
                insBefore += std::max<int64_t>(0, std::min(b, left) - a);
                insAfter += std::max<int64_t>(0, b - std::max(a, keepEnd));
            }
            q = b;
        } else if (op == variant::BAM_CDEL || op == variant::BAM_CPAD) {
            // A gap on a cut border goes with the removed side.
            const bool before = q < left || (q == left && left > 0);
            // The left side is tested first: with left 10, the deletion of 10M3D40M sits at q 10
            // and goes into the head clip, giving 13H40M.
            const bool after = q > keepEnd || (q == keepEnd && right > 0);
            if (before)
                delBefore += op == variant::BAM_CDEL ? n : 0;
            else if (after)
                delAfter += op == variant::BAM_CDEL ? n : 0;
            else
                middle.push_back(old[i]);
        }
    }
    std::vector<uint32_t> cigar;
    cigar.reserve(middle.size() + 2);
    // With left 10, 6M3D44M loses 6 + 3 + 4 reference bases and becomes 13H40M, while 5M2I43M
    // loses 5 + 3 and becomes 8H40M. The tail clip is worked out the same way.
    const int64_t headClip = leadingHard + left + delBefore - insBefore;
    if (headClip != 0)
        cigar.push_back(cigarOp(headClip, variant::BAM_CHARD_CLIP));
    cigar.insert(cigar.end(), middle.begin(), middle.end());
    const int64_t tailClip = trailingHard + right + delAfter - insAfter;
    if (tailClip != 0)
        cigar.push_back(cigarOp(tailClip, variant::BAM_CHARD_CLIP));
    // The returned shift is not needed, because the position below comes from comparing whole
    // leading clips, folded gaps included.
    foldClipAdjacentGaps(cigar);

    int64_t position = r.pos;
    // Old soft clips lie before the position already, so only the growth of the clip moves it:
    // 5S45M at 100 cut by 8 becomes 8H42M at 100 + 8 - 5 = 103.
    if (left != 0)
        position += leadingClipLength(cigar.data(), cigar.size()) - leadingClipLength(old.data(), old.size());
    return newPieceRead(*p.read, position, cigar, left, keepEnd - left);
}

bool ReadSplitter::applyClip(SplitPiece& p)
{
    std::unique_ptr<Read> clipped = clipPiece(p);
    if (!clipped)
        return false;
    // The pointer is taken before the call because the order in which arguments are evaluated is
    // not fixed, and get() after the move would give null.
    Read* raw = clipped.get();
    // The old read goes now when it was ours.
    initPiece(p, raw, std::move(clipped));
    return true;
}

const char* ReadSplitter::overhangReference(const SplitPiece& p, bool rightSide, int64_t o) const
{
    // The half-length limit also keeps reads without bases from being compared: with length 0 an
    // overhang of 1 is already too long. With the default of 40, a 60-base piece is checked up to
    // 30 bases and a 101-base piece up to 40.
    if (o > settings_.overhangMaxBases || o > p.readLength / 2)
        return nullptr;
    const int64_t refFrom = rightSide ? p.unclippedEnd - o : p.unclippedStart;
    if (refFrom < reference_.start || refFrom + o > reference_.end)
        return nullptr;
    return reference_.bases + (refFrom - reference_.start);
}

bool ReadSplitter::tooManyMismatches(int64_t o, int64_t mismatches) const
{
    // The second test matters for short overhangs. With the default maximum of 1, a single
    // mismatch is enough at 1 or 2 bases, while from 3 bases on it takes two.
    return mismatches > settings_.overhangMaxMismatches || mismatches >= (o + 1) / 2;
}

bool ReadSplitter::checkOverhang(const Junction& j, SplitPiece& p)
{
    if (!p.read)
        return false;
    bool rightSide;
    int64_t o;
    // The piece must begin before the intron and end inside it, or the mirror of that. For intron
    // [150, 1150), a piece [90, 155) has a right overhang of 5 and a piece [1140, 1200) a left
    // overhang of 10. The comparisons are strict, so a piece that ends exactly at the intron's
    // start, as the read's own left piece does, has no overhang.
    if (p.unclippedStart < j.start && j.start < p.unclippedEnd && p.unclippedEnd < j.end) {
        rightSide = true;
        o = p.unclippedEnd - j.start;
    } else if (p.unclippedStart < j.end && j.end < p.unclippedEnd && j.start < p.unclippedStart) {
        rightSide = false;
        o = j.end - p.unclippedStart;
    } else {
        return false;
    }
    const char* ref = overhangReference(p, rightSide, o);
    if (!ref)
        return false;
    // Soft-clipped bases are part of both the unclipped span and the read length, so they are
    // compared too, base against base.
    const uint8_t* bases = p.read->getBases() + (rightSide ? p.readLength - o : 0);
    int64_t mismatches = 0;
    for (int64_t k = 0; k < o; ++k)
        mismatches += bases[k] != (uint8_t)ref[k];
    if (!tooManyMismatches(o, mismatches))
        return false;
    if (rightSide) {
        // The bounds only ever narrow. They keep their new values even when clipPiece finds
        // nothing it can cut and false is returned.
        p.clipStart = std::max<int64_t>(p.clipStart, 0);
        p.clipEnd = std::min(p.clipEnd, j.start);
    } else {
        p.clipStart = std::max(p.clipStart, j.end);
    }
    return applyClip(p);
}

void ReadSplitter::findClipPoints(const SplitPiece& p, std::vector<int64_t>& starts, std::vector<int64_t>& ends) const
{
    // Lists where a junction would have to start or end to clip this piece; the junction's other
    // end is left to the callers. It must apply the same limits as checkOverhang, or junctions
    // that clip would never be looked up.
    starts.clear();
    ends.clear();
    if (!p.read)
        return;
    const uint8_t* bases = p.read->getBases();
    const int64_t span = p.unclippedEnd - p.unclippedStart;
    // An overhang out of reach stays so for every longer one: the limits
    // grow no further and the reference window does not move.
    int64_t mismatches = 0;
    for (int64_t o = 1; o < span; ++o) {
        const char* ref = overhangReference(p, true, o);
        if (!ref)
            break;
        // Growing a right overhang by one adds a base on its left, which is why the new base is
        // compared with ref[0]; on the left side the new base is the last one, ref[o - 1]. The
        // running count avoids comparing the whole overhang again at each length.
        mismatches += bases[p.readLength - o] != (uint8_t)ref[0];
        if (tooManyMismatches(o, mismatches))
            starts.push_back(p.unclippedEnd - o);
    }
    mismatches = 0;
    for (int64_t o = 1; o < span; ++o) {
        const char* ref = overhangReference(p, false, o);
        if (!ref)
            break;
        mismatches += bases[o - 1] != (uint8_t)ref[o - 1];
        if (tooManyMismatches(o, mismatches))
            ends.push_back(p.unclippedStart + o);
    }
}

void ReadSplitter::indexPending(uint32_t piece)
{
    std::vector<int64_t> starts, ends;
    findClipPoints(pending_[piece], starts, ends);
    // Raising the generation makes the entries of the piece's former read stale without searching
    // the maps for them; takeClipPoints drops them when it meets them.
    const uint32_t generation = ++generation_[piece];
    for (int64_t at : starts)
        clipAtIntronStart_[at].push_back({piece, generation});
    for (int64_t at : ends)
        clipAtIntronEnd_[at].push_back({piece, generation});
}

// Moves to out the pending pieces at point at that j clips as they are now.
// A piece whose read j leaves as it is would be left so again by a later
// junction at the same point: its entry goes either way.
void ReadSplitter::takeClipPoints(ClipPoints& points, int64_t at, bool byStart, const Junction& j,
                                  std::vector<uint32_t>& out)
{
    auto it = points.find(at);
    if (it == points.end())
        return;
    std::vector<ClipPoint>& list = it->second;
    size_t kept = 0;
    for (const ClipPoint& c : list) {
        if (c.generation != generation_[c.piece])
            continue;
        const SplitPiece& p = pending_[c.piece];
        // The point settles one end of the junction, and this tests the other. An entry that fails
        // stays, since a later junction from the same point may reach further.
        if (byStart ? p.unclippedEnd < j.end : j.start < p.unclippedStart)
            out.push_back(c.piece);
        else
            list[kept++] = c;
    }
    list.resize(kept);
}

void ReadSplitter::addJunction(const Junction& j)
{
    std::set<Junction>& sameStart = junctionsByStart_[j.start];
    // A junction seen before has been checked against the pieces pending then, and pieces added
    // since were checked against it as they came.
    if (sameStart.count(j))
        return;
    // The pieces are gathered before one is cut, because indexPending appends to the same maps
    // that takeClipPoints walks. Sorting makes them go in the order they were added.
    std::vector<uint32_t> clipped;
    takeClipPoints(clipAtIntronStart_, j.start, true, j, clipped);
    takeClipPoints(clipAtIntronEnd_, j.end, false, j, clipped);
    std::sort(clipped.begin(), clipped.end());
    clipped.erase(std::unique(clipped.begin(), clipped.end()), clipped.end());
    for (uint32_t piece : clipped)
        if (checkOverhang(j, pending_[piece]))
            indexPending(piece);
    sameStart.insert(j);
    junctionsByEnd_[j.end].insert(j);
    ++junctionCount_;
}

// The junctions near the piece as it came, in junction order, each against
// the piece as the ones before it left it; only those that clip are looked
// up, by the piece's clip points.
void ReadSplitter::clipAtKnownJunctions(SplitPiece& piece)
{
    // These limits are fixed from the piece as it arrives, so junctions near a part that is cut
    // away later in the loop still qualify.
    const int64_t lo = piece.unclippedStart - 1, hi = piece.unclippedEnd + 1;
    const int64_t first = piece.unclippedStart, last = piece.unclippedEnd;
    auto near = [&](const Junction& j) {
        return ((lo <= j.start && j.start <= hi) || (lo <= j.end && j.end <= hi)) && first < j.end && j.start < last;
    };
    std::vector<int64_t> starts, ends;
    findClipPoints(piece, starts, ends);
    bool begun = false;
    Junction after;
    for (;;) {
        // Each round picks the lowest junction above the last one taken that can clip the piece in
        // its present state. As the choice always rises, no junction is taken twice and the loop
        // ends.
        const Junction* next = nullptr;
        size_t nextPoint = 0;
        bool nextByStart = false;
        auto consider = [&](const Junction& j, size_t point, bool byStart) {
            if (!next || j < *next) {
                next = &j;
                nextPoint = point;
                nextByStart = byStart;
            }
        };
        for (size_t k = 0; k < starts.size(); ++k) {
            auto it = junctionsByStart_.find(starts[k]);
            if (it == junctionsByStart_.end())
                continue;
            // Ends past the piece, after the last junction taken.
            int64_t above = piece.unclippedEnd;
            if (begun && after.start > starts[k])
                continue;
            if (begun && after.start == starts[k])
                above = std::max(above, after.end);
            // The search starts strictly above the piece's end, as checkOverhang needs the intron
            // to reach past it; when the last junction had the same start, it also starts above
            // that junction's end.
            for (auto jt = it->second.upper_bound({starts[k], above}); jt != it->second.end(); ++jt)
                if (near(*jt)) {
                    consider(*jt, k, true);
                    break;
                }
        }
        for (size_t k = 0; k < ends.size(); ++k) {
            auto it = junctionsByEnd_.find(ends[k]);
            if (it == junctionsByEnd_.end())
                continue;
            // Junctions in this set share one end and are ordered by start, so the walk can stop
            // at the first that does not start before the piece.
            auto jt = begun ? it->second.upper_bound(after) : it->second.begin();
            for (; jt != it->second.end() && jt->start < piece.unclippedStart; ++jt)
                if (near(*jt)) {
                    consider(*jt, k, false);
                    break;
                }
        }
        if (!next)
            return;
        after = *next;
        begun = true;
        // A cut changes the span and the bases left, so the points are found anew. Without a cut
        // the same point would give the same answer for later junctions, so it is removed.
        if (checkOverhang(after, piece)) {
            findClipPoints(piece, starts, ends);
        } else {
            std::vector<int64_t>& spent = nextByStart ? starts : ends;
            spent.erase(spent.begin() + (long)nextPoint);
        }
    }
}

void ReadSplitter::addPiece(SplitPiece piece)
{
    // Known junctions come first, so that only the points of the piece as they leave it are
    // indexed. pending_ and generation_ must grow together, as one index serves both. Moving the
    // piece into the vector leaves its read pointer valid, because the read itself does not move.
    clipAtKnownJunctions(piece);
    pending_.push_back(std::move(piece));
    generation_.push_back(0);
    indexPending((uint32_t)(pending_.size() - 1));
}
