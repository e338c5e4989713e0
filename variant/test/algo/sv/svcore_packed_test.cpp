// Packed bases and partial matching: word-wise code checked against plain
// base-by-base code on random cases (reverse complement, run counters, the
// junction test, seed-and-extend, text overlaps), and the edge cases of each
// routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/SVCoreRecords.h"

namespace {

// Cases per randomized test; the checks that enough cases were accepted are fractions of it, so
// they scale along.
constexpr int kCases = 100000;

// The complement of a base is 3 minus its code. Any character other than A, C or G yields 3, so
// the texts must consist of ACGT.
int code(char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; }

// text packed from base offset `offset` (the bases before it are random).
std::vector<BASE_BIN_TYPE> pack(const std::string& text, uint32_t offset, std::mt19937& rng)
{
    // The words start at zero because the bases are OR-ed in; what follows the end of the text
    // therefore reads as 'A'.
    std::vector<BASE_BIN_TYPE> w(packedWordCount(offset + text.size()), 0);
    for (size_t i = 0; i < offset + text.size(); ++i) {
        const uint64_t c = i < offset ? rng() % 4 : uint64_t(code(text[i - offset]));
        // A word holds 32 bases of two bits, the first in the lowest bits: base 33 goes to word 1,
        // bits 2 and 3. Random bases in front of the offset expose a routine that ignores it.
        w[i / 32] |= c << (2 * (i % 32));
    }
    return w;
}

std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// Adds 1, 2 or 3 to the code modulo 4, so the result differs from c: 'G' (2) with a draw of 2
// gives (2 + 1 + 2) % 4 = 1, a 'C'.
char otherBase(char c, std::mt19937& rng) { return "ACGT"[(code(c) + 1 + rng() % 3) % 4]; }

void mutate(std::string& s, int count, std::mt19937& rng)
{
    // The same position can be drawn twice, so count is an upper limit on the changed bases. The
    // test for an empty text also keeps the modulo below from dividing by zero.
    for (int i = 0; i < count && !s.empty(); ++i) {
        const size_t at = rng() % s.size();
        s[at] = otherBase(s[at], rng);
    }
}

std::string naiveRevComp(const std::string& s)
{
    std::string r(s.rbegin(), s.rend());
    for (char& c : r)
        c = "TGCA"[code(c)];
    return r;
}

// Base-by-base run counters over texts; a position outside a text fails the test.
struct NaiveRuns {
    // References, not copies: both texts must outlive the counter.
    const std::string& a;
    const std::string& b;
    bool inRange(int64_t i, int64_t j) const
    {
        const bool ok = i >= 0 && j >= 0 && i < int64_t(a.size()) && j < int64_t(b.size());
        if (!ok)
            ADD_FAILURE() << "read outside the sequences at " << i << ", " << j;
        return ok;
    }
    int64_t forward(int64_t i, int64_t j, int64_t limit) const
    {
        int64_t n = 0;
        // The limit is tested before the position, so a run that ends exactly at the end of a text
        // does not trigger the range failure. A limit of zero or less gives 0.
        while (n < limit && inRange(i + n, j + n) && a[size_t(i + n)] == b[size_t(j + n)])
            ++n;
        return n;
    }
    int64_t backward(int64_t i, int64_t j, int64_t limit) const
    {
        int64_t n = 0;
        while (n < limit && inRange(i - n, j - n) && a[size_t(i - n)] == b[size_t(j - n)])
            ++n;
        return n;
    }
};

TEST(SvPackedProperty, WordWiseReverseComplementMatchesText)
{
    std::mt19937 rng(11);
    for (int c = 0; c < kCases; ++c) {
        const size_t n = 1 + rng() % 200;
        const std::string s = randomBases(rng, n);
        const std::vector<BASE_BIN_TYPE> w = pack(s, 0, rng);
        std::vector<BASE_BIN_TYPE> rc(w.size());
        reverseComplementPacked(w.data(), w.size(), rc.data());
        // Whole words are reversed, so the filler behind the text ends up in front of the result
        // and the text starts at base packedPad(n). For 40 bases held in two words that is 64 - 40
        // = 24.
        const uint32_t pad = packedPad(n);
        std::string got(n, 'A');
        for (size_t i = 0; i < n; ++i)
            got[i] = "ACGT"[packedCode(rc.data(), pad + i)];
        ASSERT_EQ(got, naiveRevComp(s)) << "length " << n;
    }
}

TEST(SvPackedProperty, RunCountersMatchBaseByBase)
{
    std::mt19937 rng(12);
    // Lengths just around 32 and 64, where a run fills a word exactly, falls short of it or spills
    // into the next.
    const int lengths[] = {30, 31, 32, 33, 34, 62, 63, 64, 65, 66};
    for (int c = 0; c < kCases; ++c) {
        // oa and ob are where the run starts, counted from the first packed base, and cover all 64
        // positions of two words, so the two sequences are usually shifted against each other
        // inside a word.
        const int64_t oa = rng() % 64, ob = rng() % 64, len = lengths[rng() % 10];
        const uint32_t offsetA = uint32_t(rng() % (oa + 1));
        const std::string common = randomBases(rng, size_t(len));
        std::string runA = common;
        mutate(runA, int(rng() % 3), rng);
        // a: the text after offsetA; b from offset 0.
        const std::string a = randomBases(rng, size_t(oa - offsetA)) + runA + randomBases(rng, rng() % 3);
        const std::string b = randomBases(rng, size_t(ob)) + common;
        const std::vector<BASE_BIN_TYPE> wa = pack(a, offsetA, rng), wb = pack(b, 0, rng);
        // The run counters take positions relative to the offset, so a's start is oa - offsetA
        // while its packed position stays oa. The limit does not exceed len, which keeps the plain
        // counters inside both texts.
        const int64_t limit = rng() % (len + 1), startA = oa - offsetA;
        const NaiveRuns naive{a, b};
        ASSERT_EQ(countForwardMatch(wa.data(), offsetA, startA, wb.data(), ob, limit), naive.forward(startA, ob, limit))
            << oa << " " << ob << " " << len << " " << limit;
        // Backward runs start at the last base of the common stretch and walk towards its
        // beginning.
        const int64_t topA = startA + len - 1, topB = ob + len - 1;
        ASSERT_EQ(countBackwardMatch(wa.data(), offsetA, topA, wb.data(), topB, limit),
                  naive.backward(topA, topB, limit))
            << oa << " " << ob << " " << len << " " << limit;
    }
}

struct PartialOut {
    bool rejected;
    uint32_t startA, startB, rightLen, leftLen;
    int64_t overlap;
    // Comparing every field also checks the outputs of rejected cases.
    bool operator==(const PartialOut&) const = default;
};

// The junction test's steps over texts with base-by-base counters.
PartialOut naivePartialMatch(const std::string& a, const std::string& b, int64_t shift, uint32_t minOverlap,
                             int64_t anchorA, int64_t breakB, int64_t minFlank)
{
    const int64_t lenA = int64_t(a.size()), lenB = int64_t(b.size());
    const NaiveRuns runs{a, b};
    // The 7s mark lengths that were not written: the first rejection below leaves them in place,
    // and the caller's values for the tested routine start at 7 too.
    PartialOut o{true, 0, 0, 7, 7, 0};
    // Base j of B lies on base j + shift of A. A positive shift skips the first bases of A, a
    // negative one those of B, so at least one of sA and sB is 0.
    const int64_t sA = std::max<int64_t>(shift, 0), sB = std::max<int64_t>(-shift, 0);
    o.startA = uint32_t(sA);
    o.startB = uint32_t(sB);
    o.overlap = std::min(lenB - sB, lenA - sA);
    if (o.overlap < int64_t(minOverlap) || sA >= lenA || sB >= lenB || o.overlap < 32)
        return o;
    o.rightLen = o.leftLen = 0;
    // m is the breakpoint carried over to A. If it falls at or before A's first base, the forward
    // run starts at that base and at B's matching base -shift.
    int64_t m = shift + breakB, pb, span;
    if (m <= 0) {
        m = 0;
        pb = -shift;
        span = std::min(lenA, lenB + shift);
    } else {
        pb = breakB;
        span = std::min(lenA - m, lenB - breakB);
    }
    const int64_t right = runs.forward(m, pb, span);
    o.rightLen = uint32_t(right);
    // Leaves with leftLen still 0 when the forward run broke off early and either that run or the
    // room around the breakpoint is shorter than the flank. A run that reaches the end of its span
    // goes on to the backward step.
    if (span > 0 && right < span && (right < minFlank || breakB < minFlank + sB || sB + o.overlap < breakB + minFlank))
        return o;
    // The leading 1 makes left one larger than the bases matched before the breakpoint. If the
    // breakpoint lies past A's end, the run starts at A's last base and B's start and limit move
    // back equally. When m was raised to 0, breakB is at most sB, so the limit is not positive and
    // nothing at index -1 is read.
    const int64_t left = 1 + (m - 1 < lenA ? runs.backward(m - 1, pb - 1, breakB - sB)
                                           : runs.backward(lenA - 1, pb + lenA - m - 1, pb + lenA - m - sB));
    o.leftLen = uint32_t(left);
    // With that extra 1, this sum means that the whole overlap agrees. It is accepted whatever
    // minFlank is, and the lengths are split at anchorA instead: overlap 60, sA 10 and anchorA 25
    // give right 70 - 25 = 45 and left 15. An anchor outside the overlap gives 0 on one side.
    if (right + left == o.overlap + 1) {
        o.rightLen = uint32_t(std::max(o.overlap + sA, anchorA) - anchorA);
        o.leftLen = sA <= anchorA ? uint32_t(anchorA - sA) : 0;
        o.rejected = false;
        return o;
    }
    // Otherwise both sides need their flank. left is compared with <= because it counts one extra,
    // so minFlank bases really have to match before the breakpoint.
    o.rejected = breakB < sB + minFlank || left <= minFlank || right + left < int64_t(minOverlap) ||
                 sB + o.overlap < breakB + minFlank || right < minFlank;
    return o;
}

TEST(SvPackedProperty, PartialMatchEqualsItsPlainSteps)
{
    std::mt19937 rng(13);
    int accepted = 0;
    for (int c = 0; c < kCases; ++c) {
        const int64_t lenA = 40 + rng() % 160, lenB = 40 + rng() % 160;
        const std::string a = randomBases(rng, size_t(lenA));
        // Shifts run from -(lenB - 20) to lenA - 21, so overlaps go down to 20 bases and the
        // 32-base minimum is tried as well.
        const int64_t shift = -(lenB - 20) + int64_t(rng() % uint32_t(lenA + lenB - 40));
        // B follows A at the shift (planted), then gets a junction of foreign
        // bases on one side and a few mismatches.
        std::string b = randomBases(rng, size_t(lenB));
        for (int64_t j = 0; j < lenB; ++j)
            if (j + shift >= 0 && j + shift < lenA)
                b[size_t(j)] = a[size_t(j + shift)];
        const int64_t breakB = rng() % (lenB + 1);
        // Half of one side, the half farther from the breakpoint, is made foreign; the bases next
        // to it still match and can serve as a flank. Two of the four draws plant no junction.
        switch (rng() % 4) {
        case 0:
            for (int64_t j = 0; j < breakB / 2; ++j)
                b[size_t(j)] = otherBase(b[size_t(j)], rng);
            break;
        case 1:
            for (int64_t j = breakB + (lenB - breakB) / 2; j < lenB; ++j)
                b[size_t(j)] = otherBase(b[size_t(j)], rng);
            break;
        default:
            break;
        }
        mutate(b, int(rng() % 3), rng);
        const uint32_t offsetA = rng() % 32, minOverlap = rng() % 60, minFlank = rng() % 20;
        const uint32_t anchorA = uint32_t(rng() % (lenA + 1));
        const std::vector<BASE_BIN_TYPE> wa = pack(a, offsetA, rng), wb = pack(b, 0, rng);
        PartialOut got{true, 0, 0, 7, 7, 0};
        // The call receives the same inputs as the plain version, and its outputs go straight into
        // got, so a value left untouched shows up in the comparison.
        got.rejected = checkPartialMatch2(wa.data(), lenA, offsetA, wb.data(), lenB, int32_t(shift), got.startA,
                                          got.startB, got.overlap, minOverlap, anchorA, uint32_t(breakB), minFlank,
                                          got.rightLen, got.leftLen);
        const PartialOut want = naivePartialMatch(a, b, shift, minOverlap, anchorA, breakB, minFlank);
        ASSERT_EQ(got, want) << "case " << c << " shift " << shift << " break " << breakB;
        accepted += !got.rejected;
    }
    // The planted cases must reach the accepting steps, not only the early rejections.
    EXPECT_GT(accepted, kCases / 20);
}

uint64_t kmerOf(const std::string& s, size_t start, int k)
{
    // The first base takes the lowest bits, as in the packed words: "CA" gives 1 and "AC" gives 4.
    // With k up to 16 the value fits in 32 bits.
    uint64_t v = 0;
    for (int i = 0; i < k; ++i)
        v |= uint64_t(code(s[start + size_t(i)])) << (2 * i);
    return v;
}

// seedExtendMatch's steps over texts.
bool naiveSeedExtend(const std::string& a, const std::string& b, uint64_t key, const KmerPositionIndex& index,
                     int64_t sB, int k, int64_t minTotal, int64_t e, int64_t minFlank, char orient, SeedMatch& m)
{
    const int64_t nA = int64_t(a.size()), nB = int64_t(b.size());
    // As in seedExtendMatch, true means that no match was found and m is left as it was.
    if (nB < minTotal || !index.count(key))
        return true;
    const NaiveRuns runs{a, b};
    const int64_t half = k / 2;
    // Positions are tried in list order and the first that passes wins, even if a later one would
    // extend further.
    for (const uint32_t pos : index.at(key)) {
        const int64_t p = pos;
        int64_t centre = half + p - e;
        int64_t j = p + k;
        // An end in A's coordinates: B's end is moved over by p - sB, and the nearer of the two
        // stops the run. The seed's own bases are not compared.
        const int64_t end = std::min(nA, nB + p - sB);
        while (j < end && a[size_t(j)] == b[size_t(j + sB - p)])
            ++j;
        // Both flanks are measured from the seed's middle. With k 11 (half 5), p 20 and a mismatch
        // at 40, right is 40 - 5 - 20 = 15; with no room behind the seed it is 11 - 5 = 6.
        int64_t right = p + k < end ? j - half - p : k - half;
        if (right < minFlank)
            continue;
        const int64_t ext = runs.backward(p - 1, sB - 1, std::min(sB, p));
        int64_t left = half + ext;
        if (left < minFlank || left + right < minTotal)
            continue;
        const int64_t total = left + right;
        // A local copy, so a position that is given up does not alter the slack used for the next
        // one.
        int64_t slack = m.slack;
        if (centre < 0) {
            // For an orientation other than 'R' the centre stays negative and its distance below 0
            // is added to the slack.
            if (orient != 'R') {
                slack -= centre;
            } else {
                // When the slack does not cover the negative centre, the split moves right until
                // minFlank bases remain there. Centre -5, slack 3, right 12 and minFlank 4 give
                // centre 3, left 8 longer, right 4 and slack 6. The total stays the same because
                // left gains what right loses.
                if (centre + slack <= 0) {
                    centre += right - minFlank;
                    if (centre < 0 && centre + slack <= 0)
                        continue;
                    left += right - minFlank;
                    right = minFlank;
                }
                slack += centre;
            }
        }
        m = SeedMatch{p - ext, sB - ext, total, left, right, centre, slack};
        return false;
    }
    return true;
}

TEST(SvPackedProperty, SeedExtendEqualsItsPlainSteps)
{
    std::mt19937 rng(14);
    int found = 0;
    for (int c = 0; c < kCases; ++c) {
        const int k = 8 + int(rng() % 9);
        const int64_t nA = 40 + rng() % 120, nB = 30 + rng() % 120;
        const std::string a = randomBases(rng, size_t(nA));
        std::string b = randomBases(rng, size_t(nB));
        // B copies a stretch of A around a seed, with a few mismatches outside it.
        const int64_t pa = rng() % (nA - k), sB = rng() % (nB - k);
        // The upper bound is drawn again at each step, so the copied stretch varies in length and
        // may stop inside the seed. Offsets below 0 are copied whenever they fall inside both
        // texts.
        for (int64_t d = -int64_t(rng() % 60); d < int64_t(rng() % 80); ++d)
            if (pa + d >= 0 && pa + d < nA && sB + d >= 0 && sB + d < nB)
                b[size_t(sB + d)] = a[size_t(pa + d)];
        for (int i = int(rng() % 3); i > 0; --i) {
            const int64_t at = rng() % nB;
            // The seed is spared, so the mismatches cannot change the key taken from B below.
            if (at < sB || at >= sB + k)
                b[size_t(at)] = otherBase(b[size_t(at)], rng);
        }
        // Only the key's list is read: the index holds that list (empty when
        // the key is absent from A) and one list of another value.
        const uint64_t key = rng() % 8 ? kmerOf(b, size_t(sB), k) : uint64_t(rng());
        KmerPositionIndex index;
        for (int64_t p = 0; p + k <= nA; ++p)
            if (kmerOf(a, size_t(p), k) == key)
                index[key].push_back(uint32_t(p));
        index[key + 1].push_back(0);
        std::vector<BASE_BIN_TYPE> wa = pack(a, 0, rng), ra(wa.size());
        // A is handed over right-aligned, as a word-wise reverse complement leaves it.
        const std::string rcA = naiveRevComp(a);
        const std::vector<BASE_BIN_TYPE> wrc = pack(rcA, 0, rng);
        // Reversing the packed reverse complement gives A back, now ending at the last base of the
        // last word. wa is used for its size.
        reverseComplementPacked(wrc.data(), wrc.size(), ra.data());
        const std::vector<BASE_BIN_TYPE> wb = pack(b, 0, rng);
        const int64_t minTotal = rng() % 60, e = rng() % 40, minFlank = rng() % 15, slack = rng() % 6;
        const char orient = rng() % 2 ? 'L' : 'R';
        SeedMatch got, want;
        // slack is both input and output, so both results must start from the same value.
        got.slack = want.slack = slack;
        const bool g = seedExtendMatch(ra.data(), nA, wb.data(), nB, key, index, sB, k, minTotal, e, minFlank, orient, got);
        const bool w = naiveSeedExtend(a, b, key, index, sB, k, minTotal, e, minFlank, orient, want);
        ASSERT_EQ(g, w) << "case " << c;
        if (!g) {
            ++found;
            ASSERT_EQ(std::tie(got.startA, got.startB, got.total, got.left, got.right, got.centre, got.slack),
                      std::tie(want.startA, want.startB, want.total, want.left, want.right, want.centre, want.slack))
                << "case " << c;
        }
    }
    // Guards against a test that passes because nearly every case ends without a match.
    EXPECT_GT(found, kCases / 20);
}

TEST(SvPackedProperty, TextOverlapsAgainstBruteForce)
{
    std::mt19937 rng(15);
    for (int c = 0; c < kCases; ++c) {
        // Small alphabets and lengths make agreeing shifts common.
        auto text = [&](size_t n) {
            std::string s(n, 'A');
            for (char& ch : s)
                ch = "AC"[rng() % 2];
            return s;
        };
        const std::string s1 = text(1 + rng() % 12), s2 = text(1 + rng() % 12);
        const int64_t n1 = int64_t(s1.size()), n2 = int64_t(s2.size());
        auto agrees = [&](int64_t shift) {
            for (int64_t j = 0; j < n2; ++j)
                if (j + shift >= 0 && j + shift < n1 && s1[size_t(j + shift)] != s2[size_t(j)])
                    return false;
            // An empty overlap counts as agreeing, a gap does not: with n1 = 2, n2 = 1 and shift 2
            // the length is min(1, 0) = 0, which is accepted.
            return std::min(n2 - std::max<int64_t>(-shift, 0), n1 - std::max<int64_t>(shift, 0)) >= 0;
        };
        const int64_t n = int64_t(rng() % 16);
        int64_t want = -1;
        // Shifts rise, so the first hit is the longest overlap below n2. For "ACGTA", "TAC" and n
        // = 5 the loop starts at 3, where "TA" agrees, and gives 5 - 3 = 2.
        for (int64_t i = n - n2 + 1; i <= n - 1 && want < 0; ++i)
            if (agrees(i))
                want = n - i;
        ASSERT_EQ(findSuffixOverlap(s1, s2, n), want) << s1 << " " << s2 << " " << n;

        const int64_t b1 = rng() % n1, b2 = rng() % n2;
        // The "x" values show that a failed merge leaves all four outputs alone.
        // mergeAtNearestShift returns true on failure, the opposite sense of
        // hasNearbyOverlapShift.
        std::string o1 = "x", o2 = "x", o3 = "x", o4 = "x";
        const bool failed = mergeAtNearestShift(s1, s2, o1, o2, o3, o4, b1, b2);
        ASSERT_EQ(hasNearbyOverlapShift({s1, b1}, {s2, b2}), !failed);
        if (failed) {
            ASSERT_EQ(o1 + o2 + o3 + o4, "xxxx");
            continue;
        }
        // Both cuts describe one merged sequence that holds s1 and s2 at
        // their places, cut at each one's breakpoint.
        const std::string merged = o1 + o2;
        ASSERT_EQ(o3 + o4, merged) << s1 << " " << s2 << " " << b1 << " " << b2;
        // -1000 lies outside the possible shifts, since the texts have at most 12 bases. The two
        // cut lengths differ by b1 - b2 - shift, so at most one shift can fit.
        int64_t m = -1000;
        for (int64_t shift = -n2; shift <= n1; ++shift) {
            const int64_t p1 = shift < 0 ? -shift : 0, p2 = shift < 0 ? 0 : shift;
            if (int64_t(o1.size()) == p1 + b1 && int64_t(o3.size()) == p2 + b2 &&
                merged == [&] {
                    // The '?' filler would remain in a stretch that neither text covers and make
                    // the comparison fail. s1 is laid over s2, which is harmless where the shift
                    // agrees.
                    std::string mm(size_t(std::max(p1 + n1, p2 + n2)), '?');
                    mm.replace(size_t(p2), size_t(n2), s2);
                    mm.replace(size_t(p1), size_t(n1), s1);
                    return mm;
                }() && agrees(shift))
                m = shift;
        }
        ASSERT_NE(m, -1000) << s1 << " " << s2 << " " << b1 << " " << b2;
        // No agreeing shift nearer b1 - b2 lies in the searched window.
        const int64_t hi = std::min(b1, n1 - b2 - 1), lo = -std::min(b2, n2 - b1 - 1);
        for (int64_t shift = lo + 1; shift < hi; ++shift) {
            if (std::abs(shift - (b1 - b2)) < std::abs(m - (b1 - b2))) {
                ASSERT_FALSE(agrees(shift)) << s1 << " " << s2 << " " << b1 << " " << b2 << " at " << shift;
            }
        }
    }
}

TEST(SvPackedBases, DecodeComplementAndRevCompEdges)
{
    std::mt19937 rng(1);
    const std::vector<BASE_BIN_TYPE> w = pack("TGCA", 0, rng);
    // 'R' returns the complement of the stored base and 'L' the base itself. Positions wrap at
    // 65536, so 65537 reads base 1, a 'G', and gives 'C'.
    EXPECT_EQ(decodePackedBase(w.data(), 0, 'R'), 'A');
    EXPECT_EQ(decodePackedBase(w.data(), 0, 'L'), 'T');
    EXPECT_EQ(decodePackedBase(w.data(), 65536, 'L'), 'T');
    EXPECT_EQ(decodePackedBase(w.data(), 65537, 'R'), 'C');

    EXPECT_EQ(packedRevComp8(0x0000), 0xFFFF);   // AAAAAAAA -> TTTTTTTT
    // The first base becomes the last, so the complement of C, G with code 2, lands in the top two
    // bits.
    EXPECT_EQ(packedRevComp8(0x0001), 0xBFFF);   // CAAAAAAA -> TTTTTTTG

    testing::internal::CaptureStderr();
    EXPECT_EQ(complementBase('x'), 'N');
    // An unrecognized base is reported but kept in place by reverseComplement, whereas
    // complementBase turns it into 'N'. An 'N' passes without a message.
    EXPECT_EQ(reverseComplement("ACxN"), "NxGT");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unrecognized base x\nunrecognized base x\n");

    std::string o1, o2;
    const std::vector<BASE_BIN_TYPE> s = pack("AACGTT", 3, rng);
    // "CG" is its own reverse complement; the next call, with 0 + 5 - 2 = 3 bases, shows that o2
    // holds the reverse complement of o1.
    extractPackedBases(2, s.data(), 0, 2, 6, true, false, o1, o2, 3);   // min(2, 0 + 6 - 2) bases from 3 + 2
    EXPECT_EQ(o1, "CG");
    EXPECT_EQ(o2, "CG");
    extractPackedBases(9, s.data(), 0, 2, 5, false, true, o1, o2, 3);
    EXPECT_EQ(o1, "CGT");
    EXPECT_EQ(o2, "ACG");
    // A count of 0 clears both outputs, which still held the bases of the previous call.
    extractPackedBases(0, s.data(), 0, 2, 6, false, false, o1, o2, 3);
    EXPECT_EQ(o1 + o2, "");
}

TEST(SvPackedRuns, LimitsAndIdenticalSequences)
{
    std::mt19937 rng(2);
    const std::string t = randomBases(rng, 100);
    const std::vector<BASE_BIN_TYPE> w = pack(t, 0, rng);
    // A limit of zero or below counts nothing. A limit of the full 100 bases is reached exactly,
    // over several words.
    EXPECT_EQ(countForwardMatch(w.data(), 0, 0, w.data(), 0, 0), 0);
    EXPECT_EQ(countForwardMatch(w.data(), 0, 0, w.data(), 0, -5), 0);
    EXPECT_EQ(countForwardMatch(w.data(), 0, 0, w.data(), 0, 100), 100);
    EXPECT_EQ(countBackwardMatch(w.data(), 0, 99, w.data(), 99, 100), 100);
}

TEST(SvPackedPartial, EdgeCases)
{
    std::mt19937 rng(3);
    const std::string a = randomBases(rng, 100);
    const std::string b = a.substr(0, 80);
    const std::vector<BASE_BIN_TYPE> wa = pack(a, 0, rng), wb = pack(b, 0, rng);
    uint32_t sA, sB, right, left;
    int64_t overlap;

    // Shift -3 places B three bases before A.
    checkPartialMatch2(wa.data(), 100, 0, wb.data(), 80, -3, sA, sB, overlap, 0, 0, 40, 10, right, left);
    EXPECT_EQ(sA, 0u);
    EXPECT_EQ(sB, 3u);
    EXPECT_EQ(overlap, 77);

    // The whole overlap agrees: accepted even with a flank longer than the
    // sequences, the lengths recomputed from anchorA.
    EXPECT_FALSE(checkPartialMatch2(wa.data(), 100, 0, wb.data(), 80, 0, sA, sB, overlap, 50, 30, 40, 500, right, left));
    EXPECT_EQ(overlap, 80);
    EXPECT_EQ(right, 50u);   // max(80 + 0, 30) - 30
    EXPECT_EQ(left, 30u);

    // An overlap below 32 bases is rejected even when the caller allows it.
    const std::vector<BASE_BIN_TYPE> wshort = pack(a.substr(0, 31), 0, rng);
    // minOverlap and minFlank are 0, so nothing but the 32-base minimum can turn this down; the
    // overlap is still reported.
    EXPECT_TRUE(checkPartialMatch2(wa.data(), 100, 0, wshort.data(), 31, 0, sA, sB, overlap, 0, 0, 10, 0, right, left));
    EXPECT_EQ(overlap, 31);
}

TEST(SvPackedText, OverlapEdges)
{
    int64_t s1, s2, len;
    // Shift 6 lies past the end of the four bases, so the length is min(2, 4 - 6) = -2; a gap
    // counts as a difference.
    EXPECT_TRUE(overlapDiffers("ACGT", "AC", 6, s1, s2, len));
    EXPECT_LT(len, 0);
    EXPECT_FALSE(overlapDiffers("ACGT", "GT", 2, s1, s2, len));
    EXPECT_FALSE(overlapDiffers("ACGT", "", 4, s1, s2, len));   // empty overlap
    EXPECT_EQ(len, 0);
    EXPECT_EQ(findSuffixOverlap("AAAA", "CCCC", 4), -1);
    EXPECT_EQ(findSuffixOverlap("ACGTA", "TAC", 5), 2);   // "TA" ends s1
}

TEST(SvPackedText, JoinClippedPair)
{
    struct Case {
        std::string s1, s2, s3, s4;
        int64_t a, b, c, d;
        bool forward, ok;
        std::string out1, out2;
        int64_t len1, len2;
    };
    // The first two cases differ in forward alone. Without it the outputs are the reverse
    // complements ("TGCA" is its own) and the lengths are counted from the other end: 4 - 3 = 1
    // and 3 - 1 = 2.
    const Case cases[] = {
        // rc(s1) = "TTGCA" agrees with s3 "TGCAGG" at shift 1: u = 2 - 1.
        {"TGCAA", "", "TGCAGG", "GGT", 3, 0, 1, 1, true, true, "TGCA", "GGT", 3, 1},
        {"TGCAA", "", "TGCAGG", "GGT", 3, 0, 1, 1, false, true, "TGCA", "ACC", 1, 2},
        {"AAAA", "", "CCCC", "", 2, 0, 0, 0, true, false, "", "", 0, 0},
        // rc(s2) = "CGT" agrees with s4 at shift 1: v = 1.
        {"", "ACG", "", "GTC", 0, 1, 0, 1, true, true, "", "CGTC", 0, 2},
    };
    for (const Case& k : cases) {
        std::string o1, o2;
        int64_t l1 = 0, l2 = 0;
        const bool ok = joinClippedPair(k.s1, k.s2, k.s3, k.s4, k.a, k.b, k.c, k.d, o1, o2, l1, l2, k.forward);
        ASSERT_EQ(ok, k.ok) << k.s1 << " " << k.s3;
        // After a failed join the outputs are not compared.
        if (!ok)
            continue;
        EXPECT_EQ(o1, k.out1) << k.s1 << " " << k.forward;
        EXPECT_EQ(o2, k.out2) << k.s2 << " " << k.forward;
        EXPECT_EQ(l1, k.len1);
        EXPECT_EQ(l2, k.len2);
    }
}

TEST(SvPackedText, OrientedPointSequences)
{
    WordArena arena(16);
    for (char orient : {'L', 'R'}) {
        PointMtStruct p;
        p.orient = orient;
        ASSERT_TRUE(encodePoint(p, "GGA", "CTTTA", arena));
        SeqCut seq, rc;
        orientedPointSequences(p, seq, rc);
        // In reading order an 'L' point is clip then anchor, an 'R' point anchor then clip, so the
        // cut between them is at 3 or at 5.
        EXPECT_EQ(seq.seq, orient == 'L' ? "GGACTTTA" : "CTTTAGGA");
        EXPECT_EQ(seq.cut, orient == 'L' ? 3 : 5);
        EXPECT_EQ(rc.seq, naiveRevComp(seq.seq));
        // Reversing the eight bases mirrors the cut: 3 becomes 5 and 5 becomes 3.
        EXPECT_EQ(rc.cut, 8 - seq.cut);
    }
}

} // namespace
