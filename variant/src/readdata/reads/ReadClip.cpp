/*
 * Cuts reads down to a reference window and describes each result as a ReadClip, a range of read
 * offsets paired with a range of reference positions. The builders walk the CIGAR to convert
 * between the two, optionally trimming low-quality ends, and the list builders sort what they get.
 * Clips of two mates can then be linked over their common bases, after which the accessors lower
 * the qualities there without touching the reads. Links are plain pointers between clips, so
 * sorting or growing a list has to come before linking, and padding after it.
 */
#include "readdata/reads/ReadClip.h"

#include "base/Assert.h"
#include "readdata/reads/Read.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

using namespace variant;

namespace {

// Positions and offsets are worked in 64 bits: the rules subtract lengths
// from positions near 0 and add template lengths of either sign.
typedef int64_t I64;

struct Op {
    uint32_t code, len;
};

// The low four bits hold the operation and the rest its length: 0xA4 is code 4 with length 10,
// that is 10S.
inline Op opAt(const Read& r, uint32_t i)
{
    uint32_t w = r.cigarWord(i);
    return {w & 0xf, w >> 4};
}

inline bool isMatch(uint32_t code) { return code == BAM_CMATCH || code == BAM_CEQUAL || code == BAM_CDIFF; }
inline bool isDelOrSkip(uint32_t code) { return code == BAM_CDEL || code == BAM_CREF_SKIP; }
inline bool isInsOrSoft(uint32_t code) { return code == BAM_CINS || code == BAM_CSOFT_CLIP; }

// Read offset of the reference distance d > 0 from base, where the read's
// first aligned base lies. An insertion reached with nothing left belongs to
// what follows; a window beginning in a deletion starts at the next base,
// and its reference start moves to the deletion's end (inDel, delEnd).
I64 plainStartOffset(const Read& r, I64 base, I64 d, bool& inDel, I64& delEnd)
{
    I64 off = 0, at = base;
    inDel = false;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        Op o = opAt(r, i);
        if (isMatch(o.code)) {
            if (o.len > d)
                return off + d;
            d -= o.len, at += o.len, off += o.len;
        } else if (o.code == BAM_CINS) {
            // The window starts right at the insertion, so the inserted bases are part of the
            // clip. offsetOfDistance differs here and passes over them.
            if (d == 0)
                return off;
            off += o.len;
        } else if (o.code == BAM_CSOFT_CLIP) {
            off += o.len;
        } else if (isDelOrSkip(o.code)) {
            if (o.len > d) {
                if (o.code == BAM_CDEL) {
                    inDel = true;
                    delEnd = at + o.len;
                }
                return off;
            }
            d -= o.len, at += o.len;
        }
    }
    return off + d;
}

// Read offset after the bases up to the reference distance dist from base:
// insertions and soft clips at the end belong to it. refEnd (the end
// position on entry) moves back to the start of a deletion that holds it or
// that ends right at it.
I64 plainEndOffset(const Read& r, I64 base, I64 dist, I64& refEnd)
{
    I64 off = 0, at = base, rem = dist, lastStart = 0;
    uint32_t last = BAM_CBACK + 1;   // none yet
    auto endsAfterDeletion = [&] {
        // Looking at the last operation keeps refEnd in place when an insertion follows the
        // deletion, because the clip then ends with inserted bases lying behind it.
        if (rem == 0 && last == BAM_CDEL)
            refEnd = lastStart;
    };
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        Op o = opAt(r, i);
        if (isMatch(o.code)) {
            if (o.len > rem) {
                endsAfterDeletion();
                return off + rem;
            }
            rem -= o.len, off += o.len;
        } else if (isInsOrSoft(o.code)) {
            off += o.len;
        } else if (isDelOrSkip(o.code)) {
            if (o.len > rem) {
                if (rem == 0)
                    endsAfterDeletion();
                else if (o.code == BAM_CDEL)
                    refEnd = at;
                return off;
            }
            rem -= o.len;
        } else {
            // Operations that use neither bases nor reference must not replace last, or a deletion
            // before them would be forgotten.
            continue;
        }
        last = o.code;
        // lastStart takes the operation's start, so it has to be set before at moves past it.
        lastStart = at;
        if (cigarConsumesRef(o.code))
            at += o.len;
    }
    endsAfterDeletion();
    return off + rem;
}

// Reference position where read offset k starts: a base inside an insertion
// or soft clip sits where it is inserted; deletions and skips before it are
// passed over.
I64 startPositionOf(const Read& r, I64 base, I64 k)
{
    I64 at = base;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        Op o = opAt(r, i);
        if (isMatch(o.code)) {
            if (o.len > k)
                return at + k;
            at += o.len, k -= o.len;
        } else if (isInsOrSoft(o.code)) {
            if (o.len > k)
                return at;
            k -= o.len;
        } else if (isDelOrSkip(o.code)) {
            at += o.len;
        }
    }
    return at + k;
}

// Reference position where the bases before read offset k end: as
// startPositionOf, but a deletion reached with nothing left is not passed.
I64 endPositionOf(const Read& r, I64 base, I64 k)
{
    I64 at = base;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        Op o = opAt(r, i);
        if (isMatch(o.code)) {
            I64 take = std::min<I64>(o.len, k);
            at += take, k -= take;
        } else if (isInsOrSoft(o.code)) {
            if (o.len > k)
                return at;
            k -= o.len;
        } else if (o.code == BAM_CDEL) {
            if (k == 0)
                return at;
            at += o.len;
        } else if (o.code == BAM_CREF_SKIP) {
            at += o.len;
        }
    }
    return at + k;
}

// Read offset of the reference distance d from the read's start: a window
// beginning in a deletion or skip starts at the next base; insertions and
// soft clips on the way count.
I64 offsetOfDistance(const Read& r, I64 d)
{
    I64 off = 0;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        Op o = opAt(r, i);
        if (isMatch(o.code)) {
            if (o.len > d)
                return off + d;
            off += o.len, d -= o.len;
        } else if (isInsOrSoft(o.code)) {
            off += o.len;
        } else if (isDelOrSkip(o.code)) {
            if (o.len > d)
                return off;
            d -= o.len;
        }
    }
    return off + d;
}

// The builders fill one ReadClip over and over; the reset keeps pads, links and caps of an earlier
// read from leaking into the next clip.
void resetClip(ReadClip& clip, Read* read)
{
    clip = ReadClip{};
    clip.read = read;
}

// True for a paired read with both mates mapped on opposite strands and a nonzero template length.
// Flag 0x63 passes: masked with 0xd it gives 1, and of the two strand bits only the mate's is set.
bool facingPair(const Read& r)
{
    return r.isize != 0 && (r.flag & 0xd) == 1 && ((r.flag >> 4) & 1) != ((r.flag >> 5) & 1);
}

// The trimmed clip of one read; false when it has none.
bool trimmedClip(Read& r, Locus begin, Locus end, uint8_t minQuality, uint32_t options, ReadClip& clip)
{
    const I64 n = r.len;
    if (n <= 0 || !r.getBases())
        return false;
    const uint8_t* q = r.getQuals();
    I64 q0 = 0, q1 = n;
    // Qualities equal to minQuality are kept here, whereas clipToWindow trims them.
    while (q0 < n && q[q0] < minQuality)
        ++q0;
    while (q1 > 0 && q[q1 - 1] < minQuality)
        --q1;
    if (q1 == 0 || q0 >= q1)
        return false;

    // u is where the read's first base would lie; it may be negative, and
    // the bases before position 0 are dropped. Keeping u signed keeps
    // offset k at position u + k in the leading region.
    int32_t lead, trail;
    r.clipLengths(lead, trail);
    I64 u = (I64)r.pos - lead, w = (I64)r.end + trail, a0 = r.pos, a1 = r.end;
    // A read at position 2 with a lead of 5 has u = -3, so its first three bases have no reference
    // position and q0 becomes at least 3.
    if (u < 0)
        q0 = std::max(q0, -u);
    if (q0 >= q1)
        return false;
    // When trimming leaves only bases of the leading region, the whole layout slides right until
    // they end at the old aligned start. With a0 = 100, u = 90 and q1 = 6, k is 4: u becomes 94
    // and a0 becomes 104, so the kept bases end at 100. u must be set before a0 changes.
    if (!(options & CLIP_NO_SHIFT) && u + q1 < a0) {
        I64 k = a0 - u - q1;
        u = a0 - q1;
        w += k, a0 += k, a1 += k;
    }

    const bool facing = facingPair(r), reverse = r.isReverse();
    // True when the template gives no usable limit: the mate of a reverse read starts at or after
    // that read's last base, or the computed template end of a forward read lies before its start.
    const bool beyond =
        facing && (reverse ? (I64)r.mpos + 1 >= (I64)r.end : (I64)r.mpos + r.isize < (I64)r.pos);
    I64 spanStart = u, spanEnd = w;
    // Falls back to the aligned part alone. Under CLIP_PAIRED_ALIGNED that concerns paired reads
    // whose template cannot limit them; unpaired reads keep their clipped ends.
    if ((options & CLIP_NO_SOFTCLIP) || ((options & CLIP_PAIRED_ALIGNED) && (facing ? beyond : (r.flag & 1))))
        spanStart = a0, spanEnd = a1;
    // Here the template limits the span: a reverse read starts no earlier than its mate, and a
    // forward read ends at most |isize| past spanStart. A span of 100-200 with isize 80 ends at
    // 180.
    if ((options & CLIP_PAIRED_ALIGNED) && facing && !beyond) {
        if (reverse)
            spanStart = std::max<I64>(spanStart, r.mpos);
        else
            spanEnd = std::min<I64>(spanEnd, spanStart + std::abs((I64)r.isize));
    }
    const I64 s = std::max<I64>(spanStart, begin), e = std::min<I64>(spanEnd, end);
    if (s >= e)
        return false;

    // The shift moves w and a1 together, so their difference is still the trailing length.
    const I64 trailingFrom = n - (w - a1);   // first offset of the trailing region
    I64 soff, refStart = s;
    bool inDel = false;
    I64 delEnd = 0;
    // In the leading and trailing regions offsets and positions differ by a constant, counted from
    // u in front and from w behind; only the aligned part needs a CIGAR walk. With n = 100 and w =
    // 200, a trailing start at 195 gives offset 95.
    if (s <= a0)
        soff = s - u;
    else if (s < a1)
        soff = plainStartOffset(r, a0, s - a0, inDel, delEnd);
    else
        soff = n - (w - s);
    // The deletion's end counts only if quality trimming does not cut further in; otherwise the
    // trimmed offset decides the position. Either move can reach e, and then no base is left in
    // the window.
    if (inDel && soff >= q0) {
        refStart = delEnd;
        if (refStart >= e)
            return false;
    } else if (soff < q0) {
        soff = q0;
        refStart = q0 + u < a0 ? q0 + u : q0 >= trailingFrom ? q0 + w - n : startPositionOf(r, a0, q0);
        if (refStart >= e)
            return false;
    }

    I64 eoff, refEnd = e;
    if (e <= a0)
        eoff = e - u;
    else if (e < a1)
        eoff = plainEndOffset(r, a0, e - a0, refEnd);
    else
        eoff = n - (w - e);
    if (q1 < eoff) {
        eoff = q1;
        // Uses endPositionOf, so a clip trimmed to end just before a deletion does not extend
        // across it.
        refEnd = q1 + u <= a0 ? q1 + u : q1 >= trailingFrom ? q1 + w - n : endPositionOf(r, a0, q1);
    }
    // Catches windows without bases as well as a CIGAR whose lengths disagree with the read.
    if (soff >= eoff || soff < 0 || eoff > n)
        return false;
    resetClip(clip, &r);
    clip.readStart = (int32_t)soff;
    clip.readEnd = (int32_t)eoff;
    clip.refStart = (Locus)refStart;
    clip.refEnd = (Locus)refEnd;
    // These bounds include the shift made above and can differ from the read's own pos and end.
    // joinMateClips measures distances from them, so they must match refStart.
    clip.alignStart = (Locus)a0;
    clip.alignEnd = (Locus)a1;
    return true;
}

// Copies n bytes of src or fills them with fill when src is null.
template <typename T>
void copyOrFill(T* out, const T* src, int32_t n, T fill)
{
    if (src)
        std::memcpy(out, src, (size_t)n);
    else
        std::memset(out, fill, (size_t)n);
}

// Calls f(i, clipIndex, mateIndex) for every overlap position whose read
// offsets lie inside both reads; a link measured on a corrupt CIGAR never
// reads outside the bases.
template <typename F>
void forOverlap(const ReadClip& clip, F f)
{
    const ReadClip& m = *clip.mate;
    const int32_t width = clip.readEnd - clip.readStart;
    for (int32_t i = 0; i < clip.overlapLen; ++i) {
        // at counts from the clip's first base and mateAt from the mate read's first base. With
        // overlap offsets 5 and 2 and a mate readStart of 10, the first call is f(5, 12).
        int32_t at = clip.overlapOffset + i;
        int32_t mateAt = m.readStart + m.overlapOffset + i;
        if (at < 0 || at >= width || clip.readStart + at >= clip.read->len || mateAt < 0 || mateAt >= m.read->len)
            continue;
        f(at, mateAt);
    }
}

// The result is not NUL-terminated and may point into the read's own text rather than into buffer,
// so callers use the returned pointer and do not write through it. buffer needs room for the width
// plus both pads.
const char* clipText(char* buffer, const ReadClip& clip, const char* text)
{
    const int32_t width = clip.readEnd - clip.readStart;
    const char* src = text ? text + clip.readStart : nullptr;
    if (clip.leftPad || clip.rightPad) {
        char* out = buffer;
        for (int32_t i = 0; i < clip.leftPad; ++i)
            *out++ = i + 1 == clip.leftPad ? '\'' : (char)160;
        copyOrFill(out, src, width, 'N');
        out += width;
        for (int32_t i = 0; i < clip.rightPad; ++i)
            *out++ = i == 0 ? '\'' : (char)160;
        return buffer;
    }
    // The limit keeps bibdCap + 33 within a byte, at most 254; a larger cap leaves the text
    // unlowered. The comparison is unsigned so that bytes above 127 do not pass as small.
    if (clip.mate && clip.bibdCap <= 221) {
        copyOrFill(buffer, src, width, 'N');
        const uint8_t cap = (uint8_t)(clip.bibdCap + 33);
        forOverlap(clip, [&](int32_t at, int32_t) { buffer[at] = (char)std::min((uint8_t)buffer[at], cap); });
        return buffer;
    }
    if (src)
        return src;
    std::memset(buffer, 'N', (size_t)width);
    return buffer;
}

// A clip of the whole read, as the name-based linking appends for a mate.
ReadClip wholeReadClip(Read* r)
{
    ReadClip c;
    c.read = r;
    c.readEnd = r->len;
    c.alignStart = r->pos;
    c.alignEnd = r->end;
    c.agreeCap = c.disagreeCap = c.bibdCap = 0;
    return c;
}

// Both clips hold the other's address from here on, so neither may be moved or copied to a new
// place while the link is in use.
void link(ReadClip& a, ReadClip& b, int32_t length, uint8_t agree, uint8_t disagree, uint8_t bibd)
{
    for (ReadClip* c : {&a, &b}) {
        c->overlapLen = length;
        c->agreeCap = agree;
        c->disagreeCap = disagree;
        c->bibdCap = bibd;
    }
    a.mate = &b;
    b.mate = &a;
}

// Read offsets of position g and of the read's end, for the CIGAR-based
// overlap. A trailing soft clip does not count towards the end.
void overlapOffsets(const Read& r, Locus g, I64& atG, I64& atEnd)
{
    atG = offsetOfDistance(r, (I64)g - r.pos);
    I64 off = 0, rem = (I64)r.end - r.pos;
    uint32_t last = BAM_CBACK + 1, lastLen = 0;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        Op o = opAt(r, i);
        if (isMatch(o.code)) {
            if (o.len > rem) {
                atEnd = off + rem;
                return;
            }
            off += o.len, rem -= o.len;
        } else if (isInsOrSoft(o.code)) {
            off += o.len;
        } else if (isDelOrSkip(o.code)) {
            if (o.len > rem) {
                atEnd = off;
                return;
            }
            rem -= o.len;
        } else {
            continue;
        }
        last = o.code, lastLen = o.len;
    }
    atEnd = off + rem;
    // For 10M5S the walk ends at offset 15, the read length, and taking off the 5 clipped bases
    // leaves 10.
    if (atEnd == r.len && last == BAM_CSOFT_CLIP)
        atEnd -= lastLen;
}

}  // namespace

// ---- builders ----

bool Read::getClipAlignment(Locus begin, Locus endPos, ReadClip& clip)
{
    const I64 s = std::max(begin, pos), e = std::min(endPos, end);
    if (s >= e)
        return false;
    I64 soff = 0, refStart = s, refEnd = e;
    // The walk expects a positive distance. A window that starts at or before pos keeps soff at 0,
    // so leading soft-clipped or inserted bases are in the clip although refStart is pos.
    if (s > (I64)pos) {
        bool inDel;
        I64 delEnd = 0;
        soff = plainStartOffset(*this, pos, s - pos, inDel, delEnd);
        if (inDel) {
            refStart = delEnd;
            if (refStart >= e)
                return false;
        }
    }
    const I64 eoff = plainEndOffset(*this, pos, e - pos, refEnd);
    // A CIGAR that does not match the bases gives no clip rather than
    // offsets outside them.
    if (soff > eoff || eoff > len)
        return false;
    resetClip(clip, this);
    clip.readStart = (int32_t)soff;
    clip.readEnd = (int32_t)eoff;
    clip.refStart = (Locus)refStart;
    clip.refEnd = (Locus)refEnd;
    clip.alignStart = pos;
    clip.alignEnd = end;
    return true;
}

bool Read::clipToWindow(Locus lo, Locus hi, Locus site, int32_t pad, uint8_t minQuality, ReadClip& clip)
{
    I64 n = len;
    if (n <= 0)
        return false;
    const uint8_t* q = getQuals();
    int32_t lead, trail;
    clipLengths(lead, trail);
    // Here u is the position of read offset q0, never below 0.
    I64 u = (I64)pos - lead, q0 = 0, w = (I64)end + trail, a0 = pos, a1 = end;
    if (u < 0)
        q0 = -u, u = 0;

    if (facingPair(*this)) {
        if (!isReverse()) {
            // Cuts a forward read at its template end. With pos 100, end and w 200, n 100 and
            // isize 80, a1 becomes 180 and n 80.
            if ((I64)pos <= (I64)mpos + isize) {
                a1 = std::min<I64>(end, (I64)pos + std::abs((I64)isize));
                if (a1 < (I64)end) {
                    n -= w - a1;
                    w = a1;
                }
            }
        } else if ((I64)mpos + 1 < (I64)end) {
            // Drops the bases of a reverse read that lie before its mate's start; q0 and u advance
            // together so that u stays the position of q0.
            a0 = std::max<I64>(pos, mpos);
            if (a0 > (I64)pos) {
                q0 += a0 - u;
                u = a0;
            }
        }
    }

    I64 m = n;
    if (u + 1 < (I64)hi && (I64)hi < u + n - q0) {
        m = q0 + hi - u;
        if (q0 + a0 < m + lo) {
            if (n + a1 < m + w)
                w -= n - m;
            else
                w = a1 = endPositionOf(*this, pos, m);
        } else {
            w = a1 = m - q0 + u;
        }
    }

    // Before the aligned part each position is one base, so q0 moves by the plain difference;
    // within it the CIGAR may hold gaps, so the offset comes from a walk.
    if ((I64)lo < w && u + 1 < (I64)lo) {
        if ((I64)lo < a0) {
            q0 += lo - u;
            u = lo;
        } else {
            if (a1 <= (I64)lo)
                return false;
            q0 = offsetOfDistance(*this, (I64)lo - pos);
            u = lo;
        }
    }

    // Keeps the quality scan inside the read even if the CIGAR and the length disagree.
    q0 = std::max<I64>(q0, 0);
    m = std::min<I64>(m, len);
    I64 i = q0, j = m;
    while (i < m && q[i] <= minQuality)
        ++i;
    if (i >= m)
        return false;
    // Needs no check for an empty result, since q[i] is above minQuality and stops the loop.
    while (j > i && q[j - 1] <= minQuality)
        --j;

    // r0 is where the first kept base lies, counting clipped bases, and s0 is the same limited to
    // the aligned part. With a0 = 100 and a first base at 95 they are 95 and 100. r1 and e0 are
    // the counterparts at the end.
    I64 r0, s0;
    if (i + u < q0 + a0)
        r0 = u + i - q0, s0 = a0;
    else if (i + w < m + a1)
        r0 = s0 = startPositionOf(*this, pos, i);
    else
        r0 = s0 = w - (m - i);

    I64 r1, e0;
    if (i + s0 >= j + r0)
        r1 = e0 = r0 + j - i;
    else if (m + a1 < j + w)
        r1 = w - (m - j), e0 = a1;
    else
        r1 = e0 = startPositionOf(*this, pos, j);

    // No aligned base is left; with both bounds at r1, the step below empties the clip unless it
    // is near the site.
    if (e0 <= s0)
        s0 = e0 = r1;
    const I64 sv = site;
    const bool nearSite = (s0 >= sv - pad && s0 <= sv + 1) || (e0 > sv && e0 <= sv + pad + 1);
    // Clipped bases are kept only when an aligned end lies close to the site. Otherwise both ends
    // shrink to the aligned part: r0 95 with s0 100 raises i by 5, and r1 210 with e0 200 lowers j
    // by 10.
    if (!nearSite) {
        i += s0 - r0, j += e0 - r1;
        r0 = s0, r1 = e0;
    }
    i = std::max<I64>(i, 0);
    j = std::min<I64>(j, len);
    if (i >= j)
        return false;

    const I64 apad = std::abs((I64)pad);
    // The padding widens only the reference range, not the read offsets, and stops at 0: r0 = 3
    // with a pad of 10 gives 0.
    I64 refStart = std::max<I64>(r0 - apad, 0), refEnd = r1 + apad;
    // An insertion at the very start or end of the alignment takes no reference, so the range is
    // widened by its length to give those bases room.
    if (n_cigar_op && r0 == (I64)pos && opAt(*this, 0).code == BAM_CINS)
        refStart = std::max<I64>(refStart - opAt(*this, 0).len, 0);
    if (n_cigar_op && r1 == (I64)end && opAt(*this, n_cigar_op - 1).code == BAM_CINS)
        refEnd += opAt(*this, n_cigar_op - 1).len;
    resetClip(clip, this);
    clip.readStart = (int32_t)i;
    clip.readEnd = (int32_t)j;
    clip.refStart = (Locus)refStart;
    clip.refEnd = (Locus)std::min<I64>(refEnd, UINT32_MAX);
    clip.alignStart = pos;
    clip.alignEnd = end;
    return true;
}

uint8_t Read::clipGetQual(const ReadClip& clip, int32_t offset)
{
    ALWAYS_ASSERT(!clip.leftPad && !clip.rightPad);
    uint8_t q = getQuals()[offset];
    if (!clip.mate)
        return q;
    // i is the index within the overlap; outside it the quality is returned uncapped. The mate
    // offset uses the same sum as forOverlap, so both ways of reading a quality agree.
    const int32_t i = offset - clip.readStart - clip.overlapOffset;
    if (i < 0 || i >= clip.overlapLen)
        return q;
    const int32_t mateAt = clip.mate->readStart + clip.mate->overlapOffset + i;
    if (mateAt < 0 || mateAt >= clip.mate->read->len)
        return q;
    const uint8_t cap = getBases()[offset] == clip.mate->read->getBases()[mateAt] ? clip.agreeCap : clip.disagreeCap;
    return std::min(q, cap);
}

void makeReadClipsPlain(Locus begin, Locus end, const std::vector<Read*>& reads, std::vector<ReadClip>& clips)
{
    clips.clear();
    clips.reserve(reads.size());
    ReadClip clip;
    for (Read* r : reads)
        if (r->getClipAlignment(begin, end, clip))
            clips.push_back(clip);
    std::sort(clips.begin(), clips.end(), ReadClipLess());
}

// The mates are indexes into the sorted clips, -1 for none. Every later clip of a name points to
// the first one, which itself points to the last: three clips 0, 1 and 2 of one name give 2, 0, 0.
void makeReadClipsWithMates(Locus begin, Locus end, const std::vector<Read*>& reads, std::vector<ReadClip>& clips,
                            std::vector<int32_t>& mates)
{
    makeReadClipsPlain(begin, end, reads, clips);
    mates.assign(clips.size(), -1);
    std::unordered_map<std::string_view, int32_t> first;
    for (int32_t i = 0; i < (int32_t)clips.size(); ++i) {
        auto [it, fresh] = first.try_emplace(std::string_view(clips[(size_t)i].read->qname), i);
        if (fresh)
            continue;
        mates[(size_t)i] = it->second;
        mates[(size_t)it->second] = i;
    }
}

void makeReadClips(Locus begin, Locus end, uint8_t minQuality, const std::vector<Read*>& reads,
                   std::vector<ReadClip>& clips, uint32_t options)
{
    clips.clear();
    clips.reserve(reads.size());
    ReadClip clip;
    for (Read* r : reads)
        if (trimmedClip(*r, begin, end, minQuality, options, clip))
            clips.push_back(clip);
    std::sort(clips.begin(), clips.end(), ReadClipLess());
}

void adjustClipPads(Locus begin, Locus end, std::vector<ReadClip>& clips, int32_t minDistance, int32_t maxPad)
{
    // The pads are stored in single bytes, hence the upper bound of 255.
    const I64 limit = std::clamp<I64>(maxPad, 0, 255);
    for (ReadClip& c : clips) {
        // Linked clips get no pads, because the accessors return padded data before applying any
        // mate cap. Padding before linking would silently lose the caps.
        if (c.mate)
            continue;
        const I64 after = (I64)c.read->len - c.readEnd;
        // Pads only a side that the window cut, where the alignment reaches at least minDistance
        // further and the read has that many bases there. A pad never exceeds the bases available,
        // so paddedRange stays inside the read.
        if (c.refStart == begin && (I64)begin >= (I64)c.alignStart + minDistance && c.readStart >= minDistance)
            c.leftPad = (uint8_t)std::min<I64>(limit, c.readStart);
        if (c.refEnd == end && (I64)c.alignEnd >= (I64)end + minDistance && after >= minDistance)
            c.rightPad = (uint8_t)std::min<I64>(limit, after);
    }
}

// ---- accessors and order ----

void ReadClip::paddedRange(int32_t& start, int32_t& end) const
{
    start = readStart - leftPad;
    end = readEnd + rightPad;
}

const uint8_t* ReadClip::getBases(uint8_t* buffer, const ReadClip& clip)
{
    const uint8_t* bases = clip.read->getBases() + clip.readStart;
    if (!clip.leftPad && !clip.rightPad)
        return bases;
    const int32_t width = clip.readEnd - clip.readStart;
    std::memset(buffer, 'Z', clip.leftPad);
    std::memcpy(buffer + clip.leftPad, bases, (size_t)width);
    std::memset(buffer + clip.leftPad + width, 'Z', clip.rightPad);
    return buffer;
}

const uint8_t* ReadClip::getQuals(uint8_t* buffer, const ReadClip& clip)
{
    const uint8_t* quals = clip.read->getQuals() + clip.readStart;
    const int32_t width = clip.readEnd - clip.readStart;
    if (clip.leftPad || clip.rightPad) {
        std::memset(buffer, 127, clip.leftPad);
        std::memcpy(buffer + clip.leftPad, quals, (size_t)width);
        std::memset(buffer + clip.leftPad + width, 127, clip.rightPad);
        return buffer;
    }
    if (!clip.mate)
        return quals;
    // The capped values go into the caller's buffer; the read's own qualities stay as they are for
    // other clips of the same read.
    std::memcpy(buffer, quals, (size_t)width);
    const uint8_t* bases = clip.read->getBases() + clip.readStart;
    const uint8_t* mateBases = clip.mate->read->getBases();
    forOverlap(clip, [&](int32_t at, int32_t mateAt) {
        uint8_t cap = bases[at] == mateBases[mateAt] ? clip.agreeCap : clip.disagreeCap;
        buffer[at] = std::min(buffer[at], cap);
    });
    return buffer;
}

const char* ReadClip::getBIQuals(char* buffer, const ReadClip& clip)
{
    return clipText(buffer, clip, clip.read->getBI());
}

const char* ReadClip::getBDQuals(char* buffer, const ReadClip& clip)
{
    return clipText(buffer, clip, clip.read->getBD());
}

bool ReadClipLess::operator()(const ReadClip& a, const ReadClip& b) const
{
    if (a.refStart != b.refStart)
        return a.refStart < b.refStart;
    const Read& x = *a.read;
    const Read& y = *b.read;
    // Forward reads sort before reverse ones at the same start.
    if (x.isReverse() != y.isReverse())
        return y.isReverse();
    if (int c = std::strcmp(x.qname, y.qname))
        return c < 0;
    if (x.flag != y.flag)
        return x.flag < y.flag;
    if (x.qual != y.qual)
        return x.qual < y.qual;
    if (x.mtid != y.mtid)
        return x.mtid < y.mtid;
    if (x.mpos != y.mpos)
        return x.mpos < y.mpos;
    // Clips equal in all these fields have no defined order, as std::sort is not stable.
    return x.isize < y.isize;
}

// ---- mate overlaps ----

void resolveMateOverlaps(std::vector<ReadClip>& clips, uint8_t agree, uint8_t disagree, uint8_t bibd)
{
    std::unordered_map<std::string_view, size_t> waiting;
    for (size_t i = 0; i < clips.size(); ++i) {
        const Read& r = *clips[i].read;
        // A mate starting at or after the clip's end cannot overlap it. The test leaves out mates
        // on other contigs that happen to have a small position; pairing is by name alone.
        if (r.mpos == -1 || (I64)r.mpos >= (I64)clips[i].refEnd)
            continue;
        auto [it, fresh] = waiting.try_emplace(std::string_view(r.qname), i);
        if (fresh)
            continue;
        joinMateClips(clips[it->second], clips[i], agree, disagree, bibd);
        // The name is released even if the join found no overlap, so a third clip of that name
        // starts a new pair.
        waiting.erase(it);
    }
}

void resolvePrimaryMateOverlaps(std::vector<ReadClip>& clips, uint8_t agree, uint8_t disagree, uint8_t bibd)
{
    std::unordered_map<std::string_view, size_t> waiting;
    for (size_t i = 0; i < clips.size(); ++i) {
        const Read& r = *clips[i].read;
        // 0x900 covers secondary and supplementary alignments, which share the name but are not
        // the primary pair.
        if (r.mpos == -1 || (I64)r.mpos >= (I64)clips[i].refEnd || (r.flag & 0x900))
            continue;
        auto [it, fresh] = waiting.try_emplace(std::string_view(r.qname), i);
        if (fresh)
            continue;
        const Read& w = *clips[it->second].read;
        // Both reads must name each other's position and contig. On a mismatch the earlier clip
        // keeps waiting and the current one is passed over.
        if ((I64)w.mpos != (I64)r.pos || (I64)r.mpos != (I64)w.pos || w.mtid != r.tid || r.mtid != w.tid)
            continue;
        joinMateClips(clips[it->second], clips[i], agree, disagree, bibd);
        waiting.erase(it);
    }
}

bool joinMateClips(ReadClip& xIn, ReadClip& yIn, uint8_t agree, uint8_t disagree, uint8_t bibd)
{
    ReadClip* x = &xIn;
    ReadClip* y = &yIn;
    // At most one swap happens: afterwards x is the clip that starts first. Clips that do not
    // overlap return before any link is made.
    for (;;) {
        if (y->refStart >= x->refEnd || x->refStart >= y->refEnd)
            return false;
        if (y->refStart >= x->refStart)
            break;
        std::swap(x, y);
    }
    // o is where y's start falls within x's clip and h the number of x's bases from there on.
    I64 h = x->readEnd - x->readStart, o;
    if (y->refStart == x->refStart) {
        o = 0;
    } else if (y->refStart <= x->alignStart) {
        o = (I64)y->refStart - x->refStart;
        h -= o;
    } else if (y->refStart < x->alignEnd) {
        // Inside the alignment the CIGAR decides the offset, so gaps in x before y's start are
        // accounted for.
        I64 r = offsetOfDistance(*x->read, (I64)y->refStart - x->alignStart);
        o = r - x->readStart;
        h = x->readEnd - r;
    } else {
        // In the trailing clip positions are counted back from the end: a width of 50, x ending at
        // 250 and y starting at 240 give o = 40 and h = 10.
        o = h - ((I64)x->refEnd - y->refStart);
        h = (I64)x->refEnd - y->refStart;
    }
    link(*x, *y, (int32_t)std::min<I64>(h, y->readEnd - y->readStart), agree, disagree, bibd);
    x->overlapOffset = (int32_t)o;
    y->overlapOffset = 0;
    return true;
}

void resolveMateOverlapsByName(std::vector<ReadClip>& clips, const std::vector<Read*>& reads,
                               std::vector<ReadClip>& mateClips, uint8_t agree, uint8_t disagree, uint8_t bibd)
{
    std::unordered_map<const Read*, size_t> clipOf;
    for (size_t i = 0; i < clips.size(); ++i)
        clipOf.try_emplace(clips[i].read, i);
    std::vector<Read*> candidates;
    for (Read* r : reads)
        if (r->mpos != -1 && (I64)r->mpos < (I64)r->end)
            candidates.push_back(r);
    // The stable sort brings equal names together and keeps reads of one name in their given
    // order, so which two get paired is predictable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Read* a, const Read* b) { return std::strcmp(a->qname, b->qname) < 0; });
    // Each clip gets at most one appended mate: with this room the appended
    // entries, which the links point at, never move.
    mateClips.reserve(mateClips.size() + clips.size());
    for (size_t i = 0; i + 1 < candidates.size();) {
        Read* r1 = candidates[i];
        Read* r2 = candidates[i + 1];
        if (std::strcmp(r1->qname, r2->qname) != 0) {
            ++i;
            continue;
        }
        auto c1 = clipOf.find(r1), c2 = clipOf.find(r2);
        if (c1 != clipOf.end()) {
            // The clip is linked to a clip of the mate's whole read, so the mate needs no clip of
            // its own in this window. The entry is appended even if no overlap is found, and
            // mateClips has to stay alive and in place as long as clips is used.
            mateClips.push_back(wholeReadClip(r2));
            joinMateClipsByCigar(clips[c1->second], mateClips.back(), agree, disagree, bibd);
        }
        if (c2 != clipOf.end()) {
            mateClips.push_back(wholeReadClip(r1));
            joinMateClipsByCigar(clips[c2->second], mateClips.back(), agree, disagree, bibd);
        }
        // Both reads are used up; a third of the same name is compared only with what follows it.
        i += 2;
    }
}

bool joinMateClipsByCigar(ReadClip& a, ReadClip& b, uint8_t agree, uint8_t disagree, uint8_t bibd)
{
    const Read& x = *a.read;
    const Read& y = *b.read;
    if (x.pos >= y.end || y.pos >= x.end)
        return false;
    const Locus g = std::max(x.pos, y.pos);
    I64 p, q, xEnd, yEnd;
    overlapOffsets(x, g, p, xEnd);
    overlapOffsets(y, g, q, yEnd);
    // Moves both offsets forward by the same amount until each lies inside its clip, treating the
    // bases as matched one to one from g on. With p = 15 against a readStart of 20, and q = 0
    // against 0, they become 20 and 5.
    const I64 shortfall = std::max<I64>(a.readStart - p, b.readStart - q);
    if (shortfall > 0)
        p += shortfall, q += shortfall;
    const I64 length = std::min(std::min<I64>(xEnd, a.readEnd) - p, std::min<I64>(yEnd, b.readEnd) - q);
    if (length <= 0)
        return false;
    link(a, b, (int32_t)length, agree, disagree, bibd);
    // Neither offset is negative, thanks to the shift above.
    a.overlapOffset = (int32_t)(p - a.readStart);
    b.overlapOffset = (int32_t)(q - b.readStart);
    return true;
}
