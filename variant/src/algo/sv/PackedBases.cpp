/*
 * Compares and converts DNA held as two bits per base, 32 bases to a word with the first in the
 * lowest bits, and aligns and joins plain strings around breakpoints. The packed matchers take
 * runs of up to 32 bases from loadBases and XOR them, so the first set bit tells how far the runs
 * agree. The string functions share one meaning of shift: base i of the first string lies against
 * base i - shift of the second. Return values differ in sense: some functions return true for no
 * match, others for success.
 */
#include "algo/sv/PackedBases.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "algo/sv/SVCoreRecords.h"

namespace {

// Reverses the order of the four 2-bit groups of a byte.
constexpr unsigned reverseGroups(unsigned x)
{
    // Groups 00 01 10 11 (0x1B) become 11 10 01 00 (0xE4).
    return ((x & 3u) << 6) | ((x & 0xCu) << 2) | ((x & 0x30u) >> 2) | ((x & 0xC0u) >> 6);
}

constexpr std::array<uint16_t, 65536> buildPackedRevCompTable()
{
    std::array<uint16_t, 65536> t{};
    // With codes A 0, C 1, G 2, T 3, the complement is 3 - code, which is the same as inverting
    // the bits. The two bytes also change places, so the order of all eight bases is reversed:
    // CAAAAAAA (0x0001) becomes TTTTTTTG (0xBFFF).
    for (unsigned v = 0; v < 65536; ++v)
        t[v] = uint16_t(reverseGroups(~(v >> 8) & 0xFFu) | reverseGroups(~v & 0xFFu) << 8);
    return t;
}

// Constant-initialised: ready before any other static initialiser can use it.
constinit const std::array<uint16_t, 65536> kRevComp = buildPackedRevCompTable();

// n (1..32) bases of words starting at base position p, packed from bit 0.
// Reads the following word only when the run reaches into it.
inline uint64_t loadBases(const BASE_BIN_TYPE* words, uint64_t p, unsigned n)
{
    // For p = 30 and n = 4, the first word shifted by 60 bits gives two bases, the next word
    // shifted up by 4 bits adds the other two, and the mask keeps 8 bits. The second shift is used
    // only when o is above 0, so it stays below 64; n = 32 skips the mask because a 64-bit shift
    // is undefined.
    const uint64_t w = p / 32;
    const unsigned o = unsigned(p % 32);
    uint64_t v = words[w] >> (2 * o);
    if (o + n > 32)
        v |= words[w + 1] << (64 - 2 * o);
    return n == 32 ? v : v & ((uint64_t(1) << (2 * n)) - 1);
}

std::string decodeRun(const BASE_BIN_TYPE* words, uint64_t from, uint64_t n)
{
    std::string s(n, 'A');
    for (uint64_t i = 0; i < n; ++i)
        s[i] = "ACGT"[packedCode(words, from + i)];
    return s;
}

// s from pos to its end, empty when pos lies outside s.
std::string tailFrom(std::string_view s, int64_t pos)
{
    if (pos < 0 || pos >= int64_t(s.size()))
        return std::string();
    return std::string(s.substr(size_t(pos)));
}

std::string headTo(std::string_view s, int64_t n)
{
    // A count beyond the end gives the whole string, since substr stops there.
    if (n <= 0)
        return std::string();
    return std::string(s.substr(0, size_t(n)));
}

// The first shift of the outward search from b1 - b2 at which s1 and s2
// agree; false when there is none.
bool nearestOverlapShift(std::string_view s1, std::string_view s2, int64_t b1, int64_t b2, int64_t& shift)
{
    // At shift b1 - b2 the two breakpoints coincide, and the search moves out from there, the
    // larger shift first. With b1 = 5, b2 = 3 and both strings 10 long, the candidates are 2, 3,
    // 1, 4, 0, then -1 and -2; steps is just large enough to reach both limits.
    const int64_t n1 = int64_t(s1.size()), n2 = int64_t(s2.size());
    const int64_t hi = std::min(b1, n1 - b2 - 1);
    const int64_t lo = -std::min(b2, n2 - b1 - 1);
    const int64_t steps = std::max(std::min(n1 - b1 - 1, b2), std::min(n2 - b2 - 1, b1));
    auto qualifies = [&](int64_t m) {
        // A shift m from 0 up needs m < b1 and m + b2 < n1 - 1; a negative one needs -m < b2 and
        // b1 - m < n2 - 1. Each breakpoint thus falls inside the other string too, before its last
        // base.
        if (!((0 <= m && m < hi) || (lo < m && m < 0)))
            return false;
        int64_t a, b, len;
        return !overlapDiffers(s1, s2, m, a, b, len);
    };
    for (int64_t i = 0; i < steps; ++i) {
        if (qualifies(b1 + i - b2)) {
            shift = b1 + i - b2;
            return true;
        }
        if (i > 0 && qualifies(b1 - b2 - i)) {
            shift = b1 - b2 - i;
            return true;
        }
    }
    return false;
}

} // namespace

// k must be 1 to 32. The first base takes the lowest bits: ACG gives 0 + 1 * 4 + 2 * 16 = 36.
uint64_t packedKmer(const BASE_BIN_TYPE* words, uint64_t start, int k) { return loadBases(words, start, unsigned(k)); }

uint16_t packedRevComp8(uint16_t v) { return kRevComp[v]; }

BASE_BIN_TYPE reverseComplementWord(BASE_BIN_TYPE w)
{
    // Each quarter is reversed and complemented by the table, then the quarters change places,
    // lowest to highest.
    return uint64_t(kRevComp[w & 0xFFFF]) << 48 | uint64_t(kRevComp[(w >> 16) & 0xFFFF]) << 32 |
           uint64_t(kRevComp[(w >> 32) & 0xFFFF]) << 16 | uint64_t(kRevComp[w >> 48]);
}

// Works on whole words, so unused groups at the end of src come first in dst: with 40 bases in two
// words, the reverse complement starts at position 24. For more than one word dst must not be src,
// as words would be overwritten before they are read.
void reverseComplementPacked(const BASE_BIN_TYPE* src, size_t words, BASE_BIN_TYPE* dst)
{
    for (size_t i = 0; i < words; ++i)
        dst[words - 1 - i] = reverseComplementWord(src[i]);
}

char decodePackedBase(const BASE_BIN_TYPE* words, uint32_t index, char orient)
{
    // Only the low 16 bits of index are used as the position. An orient other than 'L' gives the
    // complement, without any change of position.
    const unsigned code = packedCode(words, index & 0xFFFFu);
    return "ACGT"[orient == 'L' ? code : 3 - code];
}

char complementBase(char c)
{
    switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    case 'N': return 'N';
    default:
        fprintf(stderr, "unrecognized base %c\n", c);
        return 'N';
    }
}

std::unique_ptr<char[]> reverseComplementCopy(const char* chars, size_t n)
{
    std::unique_ptr<char[]> out(new char[n + 1]);
    for (size_t i = 0; i < n; ++i) {
        const char c = chars[n - 1 - i];
        switch (c) {
        case 'A': case 'C': case 'G': case 'T': case 'N':
            out[i] = complementBase(c);
            break;
        default:
            // Caught here rather than in complementBase, which would turn the character into N;
            // the copy keeps it unchanged.
            fprintf(stderr, "unrecognized base %c\n", c);
            out[i] = c;
        }
    }
    out[n] = '\0';
    return out;
}

std::string reverseComplement(std::string_view text)
{
    const std::unique_ptr<char[]> rc = reverseComplementCopy(text.data(), text.size());
    return std::string(rc.get(), text.size());
}

void extractPackedBases(int64_t count, const BASE_BIN_TYPE* words, int64_t start, int64_t first,
                        int64_t length, bool rcFirst, bool rcSecond, std::string& out1,
                        std::string& out2, uint32_t offset)
{
    out1.clear();
    out2.clear();
    // Bases left from first to the end of the range. With start 100, length 50, first 140 and
    // count 20, only 10 are read. The cut comes before any reverse complement, so both outputs
    // cover the same bases; they stay empty when nothing is left.
    const int64_t avail = start + length - first;
    if (count < 1 || avail < 1)
        return;
    const std::string run = decodeRun(words, uint64_t(offset) + uint64_t(first), uint64_t(std::min(count, avail)));
    out1 = rcFirst ? reverseComplement(run) : run;
    out2 = rcSecond ? reverseComplement(run) : run;
}

int64_t countForwardMatch(const BASE_BIN_TYPE* A, uint32_t offsetA, int64_t startA,
                          const BASE_BIN_TYPE* B, int64_t startB, int64_t limit)
{
    // Each step reaches the end of B's current word, so B is read word-aligned
    // after the first step and A through at most two words.
    int64_t done = 0;
    while (done < limit) {
        const uint64_t b = uint64_t(startB + done);
        // For startB = 30 and limit = 40 the steps are 2, 32 and 6 bases. A limit of 0 or less
        // reads nothing and returns 0.
        const unsigned n = unsigned(std::min<int64_t>(32 - int64_t(b % 32), limit - done));
        const uint64_t x = loadBases(A, uint64_t(offsetA) + uint64_t(startA + done), n) ^ loadBases(B, b, n);
        // Two bits make a base, so a lowest set bit of 5 means two further bases match. x must not
        // be 0 here, as the builtin is undefined for it.
        if (x != 0)
            return done + __builtin_ctzll(x) / 2;
        done += n;
    }
    return done;
}

// startA and startB are the last bases of the runs and are compared themselves. With a limit of 0
// or less no word is read, so callers may then pass a position of -1.
int64_t countBackwardMatch(const BASE_BIN_TYPE* A, uint32_t offsetA, int64_t startA,
                           const BASE_BIN_TYPE* B, int64_t startB, int64_t limit)
{
    int64_t done = 0;
    while (done < limit) {
        const uint64_t b = uint64_t(startB - done);
        // Reaches down to the start of B's current word: from position 5 that is 6 bases, 0 to 5.
        const unsigned n = unsigned(std::min<int64_t>(int64_t(b % 32) + 1, limit - done));
        // Both runs end at the compared base: shift them to the top so the
        // first difference going down is the highest set group.
        const unsigned up = 64 - 2 * n;
        const uint64_t a = uint64_t(offsetA) + uint64_t(startA - done);
        const uint64_t x = (loadBases(A, a + 1 - n, n) ^ loadBases(B, b + 1 - n, n)) << up;
        if (x != 0)
            return done + __builtin_clzll(x) / 2;
        done += n;
    }
    return done;
}

// Returns true to reject and false to accept. Position i of B lies against i + shift of A, and
// offsetA applies to A alone. The early rejections leave rightLen and leftLen untouched.
bool checkPartialMatch2(const BASE_BIN_TYPE* A, int64_t lenA, uint32_t offsetA,
                        const BASE_BIN_TYPE* B, int64_t lenB, int32_t shift, uint32_t& startA,
                        uint32_t& startB, int64_t& overlap, uint32_t minOverlap, uint32_t anchorA,
                        uint32_t breakB, uint32_t minFlank, uint32_t& rightLen, uint32_t& leftLen)
{
    const int64_t sA = std::max<int64_t>(shift, 0), sB = std::max<int64_t>(-int64_t(shift), 0);
    startA = uint32_t(sA);
    startB = uint32_t(sB);
    overlap = std::min(lenB - sB, lenA - sA);
    if (overlap < int64_t(minOverlap) || sA >= lenA || sB >= lenB)
        return true;
    // Shorter overlaps cannot be compared by whole words as designed: rejected.
    if (overlap < BASE_PER_DATA)
        return true;
    rightLen = leftLen = 0;
    const int64_t brk = breakB, flank = minFlank;

    // m is the break of B carried over to A. If it falls at or before A's first base, the forward
    // comparison starts at the overlap's beginning instead.
    int64_t m = int64_t(shift) + brk, b, span;
    if (m <= 0) {
        m = 0;
        b = -int64_t(shift);
        span = std::min(lenA, lenB + shift);
    } else {
        b = brk;
        span = std::min(lenA - m, lenB - brk);
    }
    int64_t right = countForwardMatch(A, offsetA, m, B, b, span);
    rightLen = uint32_t(right);
    // A mismatch right of the break is tolerated only if at least flank bases matched before it
    // and the overlap has flank bases on both sides of the break.
    if (span > 0 && right < span) {
        if (right < flank || brk < flank + sB || sB + overlap < brk + flank)
            return true;
    }

    int64_t back;
    // When the break lies more than one base past A's end, the backward run starts from A's last
    // base and the B base against it.
    if (m - 1 < lenA)
        back = countBackwardMatch(A, offsetA, m - 1, B, b - 1, brk - sB);
    else
        back = countBackwardMatch(A, offsetA, lenA - 1, B, b + lenA - m - 1, b + lenA - m - sB);
    int64_t left = back + 1;
    leftLen = uint32_t(left);

    // left is one more than the bases matched, so this sum means that the whole overlap agrees.
    // The lengths are then measured from anchorA: with sA = 10, overlap = 100 and anchorA = 50,
    // rightLen is 60 and leftLen 40.
    if (right + left == overlap + 1) {
        rightLen = uint32_t(std::max<int64_t>(overlap + sA, anchorA) - anchorA);
        leftLen = sA <= int64_t(anchorA) ? uint32_t(anchorA - sA) : 0;
        return false;
    }
    if (brk < sB + flank)
        return true;
    // Because of that added one, left <= flank means that fewer than flank bases matched before
    // the break.
    if (left <= flank || right + left < int64_t(minOverlap) || sB + overlap < brk + flank || right < flank)
        return true;
    return false;
}

// Returns false with m filled in for the first position that passes, true if there is none. The k
// seed bases are not compared, so key must be the k-mer of B at sB and index must list positions
// in A. m.slack is also an input.
bool seedExtendMatch(const BASE_BIN_TYPE* A, int64_t nA, const BASE_BIN_TYPE* B, int64_t nB,
                     uint64_t key, const KmerPositionIndex& index, int64_t sB, int k,
                     int64_t minTotal, int64_t e, int64_t minFlank, char orient, SeedMatch& m)
{
    if (nB < minTotal)
        return true;
    const auto it = index.find(key);
    if (it == index.end())
        return true;
    const uint32_t pad = packedPad(size_t(nA));
    const int64_t half = k / 2;
    for (const uint32_t pos : it->second) {
        const int64_t p = pos;
        int64_t centre = half + p - e;
        const int64_t from = p + k, to = std::min(nA, nB + p - sB);
        int64_t right = k - half;
        // Lengths are counted from the middle of the seed. With k = 16, 40 more bases matching
        // forward and 25 backward, right is 48, left 33 and total 81.
        if (from < to)
            right = from + countForwardMatch(A, pad, from, B, from + sB - p, to - from) - half - p;
        if (right < minFlank)
            continue;
        const int64_t mn = std::min(sB, p);
        const int64_t ext = countBackwardMatch(A, pad, p - 1, B, sB - 1, mn);
        int64_t left = half + ext;
        if (left < minFlank)
            continue;
        const int64_t total = left + right;
        if (total < minTotal)
            continue;
        // Works on a copy, so a position given up below does not change the slack for the next
        // one.
        int64_t slack = m.slack;
        if (centre < 0) {
            if (orient != 'R') {
                slack -= centre;
            } else {
                if (centre + slack <= 0) {
                    // Moves the centre right by what right has beyond minFlank. With centre -10,
                    // slack 4, right 28 and minFlank 20, centre becomes -2, left gains 8, right is
                    // 20 and slack ends at 2; total is unchanged.
                    centre += right - minFlank;
                    if (centre < 0 && centre + slack <= 0)
                        continue;
                    left += right - minFlank;
                    right = minFlank;
                }
                slack += centre;
            }
        }
        m.startA = p - ext;
        m.startB = sB - ext;
        m.total = total;
        m.left = left;
        m.right = right;
        m.centre = centre;
        m.slack = slack;
        return false;
    }
    return true;
}

bool overlapDiffers(std::string_view s1, std::string_view s2, int64_t shift, int64_t& start1,
                    int64_t& start2, int64_t& length)
{
    start1 = std::max<int64_t>(shift, 0);
    start2 = std::max<int64_t>(-shift, 0);
    length = std::min(int64_t(s2.size()) - start2, int64_t(s1.size()) - start1);
    // Must precede compare, which throws for a start beyond the string's end. An overlap of length
    // 0 counts as equal.
    if (length < 0)
        return true;
    return s1.compare(size_t(start1), size_t(length), s2, size_t(start2), size_t(length)) != 0;
}

int64_t findSuffixOverlap(std::string_view s1, std::string_view s2, int64_t n)
{
    // Tries the longest overlap first and returns the place in s2 that lies against position n of
    // s1. For TTACG, ACGGA and n = 5, shift 2 matches ACG and gives 3, so GA is what s2 adds.
    for (int64_t i = n - int64_t(s2.size()) + 1; i <= n - 1; ++i) {
        int64_t a, b, len;
        if (!overlapDiffers(s1, s2, i, a, b, len))
            return n - i;
    }
    return -1;
}

void splitMergedAtBreakpoints(std::string& out1, std::string& out2, std::string& out3,
                              std::string& out4, int64_t m, std::string_view s1,
                              std::string_view s2, int64_t b1, int64_t b2)
{
    // Cuts the merged sequence at b1 into out1 and out2, and at b2 into out3 and out4. Heads come
    // from the string that starts first, tails from the one that reaches further. With lengths 10
    // and 12, m = 2, b1 = 6 and b2 = 3, the parts are 6 + 8 and 5 + 9 bases. The outputs must not
    // be the strings that s1 and s2 view.
    const int64_t n1 = int64_t(s1.size()), n2 = int64_t(s2.size());
    if (m < 0) {
        out1 = headTo(s2, b1 - m);
        out3 = headTo(s2, b2);
        if (n1 - m < n2) {
            out2 = tailFrom(s2, b1 - m);
            out4 = tailFrom(s2, b2);
        } else {
            out2 = tailFrom(s1, b1);
            out4 = tailFrom(s1, b2 + m);
        }
    } else {
        out1 = headTo(s1, b1);
        out3 = headTo(s1, m + b2);
        if (n1 - m >= n2) {
            out2 = tailFrom(s1, b1);
            out4 = tailFrom(s1, m + b2);
        } else {
            out2 = tailFrom(s2, b1 - m);
            out4 = tailFrom(s2, b2);
        }
    }
}

bool mergeAtNearestShift(std::string_view s1, std::string_view s2, std::string& out1,
                         std::string& out2, std::string& out3, std::string& out4, int64_t b1,
                         int64_t b2, bool, bool)
{
    int64_t m;
    // Failure returns true here and leaves the outputs untouched, while hasNearbyOverlapShift
    // returns true when a shift exists.
    if (!nearestOverlapShift(s1, s2, b1, b2, m))
        return true;
    splitMergedAtBreakpoints(out1, out2, out3, out4, m, s1, s2, b1, b2);
    return false;
}

bool hasNearbyOverlapShift(const SeqCut& r1, const SeqCut& r2)
{
    int64_t m;
    return nearestOverlapShift(r1.seq, r2.seq, r1.cut, r2.cut, m);
}

bool joinClippedPair(const std::string& s1, const std::string& s2, const std::string& s3,
                     const std::string& s4, int64_t a, int64_t b, int64_t c, int64_t d,
                     std::string& out1, std::string& out2, int64_t& len1, int64_t& len2,
                     bool forward)
{
    const int64_t n1 = int64_t(s1.size()), n2 = int64_t(s2.size());
    // u is the place in s3 that lies against the cut a of s1, found on the reverse complement of
    // s1, where that cut is n1 - a. If either string is empty there is no search, but an empty s1
    // with a above 0 still fails.
    const int64_t u = !s1.empty() && !s3.empty() ? findSuffixOverlap(reverseComplement(s1), s3, n1 - a) : n1 - a;
    if (u < 0)
        return false;
    // Both pairs are settled before anything is written, so a false return leaves the outputs as
    // they were.
    const int64_t v = !s2.empty() && !s4.empty() ? findSuffixOverlap(reverseComplement(s2), s4, n2 - b) : n2 - b;
    if (v < 0)
        return false;

    if (s1.empty()) {
        out1 = forward ? reverseComplement(s3) : s3;
        len1 = forward ? int64_t(s3.size()) - c : c;
    } else if (s3.empty()) {
        out1 = forward ? s1 : reverseComplement(s1);
        len1 = forward ? a : n1 - a;
    } else if (forward) {
        // The two directions give reverse complements of each other. With a = 20 and u = 15 the
        // result has 35 bases, cut at 20 when forward and at 15 otherwise.
        out1 = headTo(s1, a) + reverseComplement(headTo(s3, u));
        len1 = a;
    } else {
        out1 = headTo(s3, u) + reverseComplement(headTo(s1, a));
        len1 = u;
    }

    if (s2.empty()) {
        out2 = forward ? s4 : reverseComplement(s4);
        len2 = forward ? d : int64_t(s4.size()) - d;
    } else if (s4.empty()) {
        out2 = forward ? reverseComplement(s2) : s2;
        len2 = forward ? n2 - b : b;
    } else if (forward) {
        // The second pair joins the parts beyond the cuts: s2 from b and s4 from v, the place in
        // s4 matching that cut.
        out2 = reverseComplement(tailFrom(s2, b)) + tailFrom(s4, v);
        len2 = n2 - b;
    } else {
        out2 = reverseComplement(tailFrom(s4, v)) + tailFrom(s2, b);
        len2 = int64_t(s4.size()) - v;
    }
    return true;
}

void orientedPointSequences(const PointMtStruct& point, SeqCut& seq, SeqCut& rcSeq)
{
    const std::string clip = pointClipText(point), anchor = pointAnchorText(point);
    if (point.orient == 'L') {
        seq.seq = clip + anchor;
        seq.cut = int64_t(clip.size());
    } else {
        seq.seq = anchor + clip;
        seq.cut = int64_t(anchor.size());
    }
    // The cut is mirrored along with the sequence: a clip of 12 before an anchor of 50 gives cut
    // 12, and 50 on the other strand.
    rcSeq.seq = reverseComplement(seq.seq);
    rcSeq.cut = int64_t(seq.seq.size()) - seq.cut;
}
