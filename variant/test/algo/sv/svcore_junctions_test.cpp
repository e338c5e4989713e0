// Clipped-end junctions and point groups: the k-mer pre-filter against
// base-by-base k-mers, the jitter order and the junctions it builds, the seed
// test, merging points into groups and the list routines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/sv/SVJunctions.h"

namespace {

// Anything but A, C and G counts as 3, so callers must pass plain upper-case bases.
int code(char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; }

std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// text packed from base offset pad.
std::vector<BASE_BIN_TYPE> pack(const std::string& text, uint32_t pad = 0)
{
    // Base i takes two bits of word (pad + i) / 32, lowest bits first: with pad 28, base 4 opens
    // word 1.
    std::vector<BASE_BIN_TYPE> w(packedWordCount(pad + text.size()), 0);
    for (size_t i = 0; i < text.size(); ++i)
        w[(pad + i) / 32] |= uint64_t(code(text[i])) << (2 * ((pad + i) % 32));
    return w;
}

// Uses the bit order of pack(), first base lowest: ACG becomes 0 + 1 * 4 + 2 * 16 = 36. k may be
// at most 32, and the cast comes before the shift because an int would overflow.
uint64_t kmerOf(const std::string& s, size_t start, int k)
{
    uint64_t v = 0;
    for (int i = 0; i < k; ++i)
        v |= uint64_t(code(s[start + size_t(i)])) << (2 * i);
    return v;
}

std::string periodic(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "ACG";
    return s.substr(0, n);
}

PointMtStruct point(WordArena& arena, char orient, uint32_t pos, const std::string& clip, const std::string& anchor)
{
    PointMtStruct p;
    p.orient = orient;
    p.pos = pos;
    p.support = 3;
    // Not a fatal assertion, since those need a function that returns void.
    if (!encodePoint(p, clip, anchor, arena))
        ADD_FAILURE() << "cannot encode";
    return p;
}

TEST(SvJunctionProperty, KmerPrefilterAgainstStoredBases)
{
    std::mt19937 rng(21);
    WordArena arena;
    int passed = 0;
    for (int c = 0; c < 100000; ++c) {
        const int k = 4 + int(rng() % 29);
        // k runs from 4 to 32. At 32 the general formula would shift a 64-bit value by 64, which
        // is undefined, so that mask is given directly.
        const uint64_t mask = k == 32 ? ~0ull : (uint64_t(1) << (2 * k)) - 1;
        PointMtStruct first, second;
        first.anchorLen = uint16_t(rng() % 80);
        first.clipLen = uint16_t(rng() % 80);
        second.orient = rng() % 2 ? 'L' : 'R';
        const std::string b = randomBases(rng, 20 + rng() % 120);
        if (!encodePoint(second, b.substr(0, b.size() / 3), b.substr(b.size() / 3), arena))
            FAIL();
        std::string stored;   // B as its words hold it
        // For an R point the anchor precedes the clip in the words, so the expected k-mers must
        // come from the stored order and not from b.
        for (size_t i = 0; i < b.size(); ++i)
            stored += "ACGT"[packedCode(second.bases, i)];
        const int64_t lenB = int64_t(b.size());
        const int64_t shift0 = int64_t(first.anchorLen) - int64_t(rng() % 100);
        second.seedKey = rng() % 4 ? rng() : 0;
        second.seedKey2 = rng();
        second.seedKey3 = rng();
        // The set holds either a random k-mer of B, one of the keys, or noise.
        KmerSet set;
        for (int i = 0; i < 3; ++i)
            set.insert(rng() & mask);
        const int which = int(rng() % 4);
        if (which == 0 && lenB >= k)
            set.insert(kmerOf(stored, rng() % (lenB - k + 1), k));
        else if (which == 1)
            set.insert(rng() % 2 ? second.seedKey2 : second.seedKey3);

        bool pass = set.count(second.seedKey) || set.count(second.seedKey2) || set.count(second.seedKey3);
        // With a negative shift0 the k-mer starting at base -shift0 of B also counts, if it fits:
        // k = 16 and shift0 = -5 need 21 bases.
        if (!pass && shift0 < 0 && lenB >= k - shift0)
            pass = set.count(kmerOf(stored, size_t(-shift0), k));
        const int64_t p = int64_t(first.anchorLen) + first.clipLen - shift0 + 1;
        // The last k-mer tested ends at base p - 1. Lengths 40 and 20 with shift0 30 give p = 31,
        // so k = 16 takes bases 15 to 30, and B must be longer than 31.
        if (!pass && k <= p && p < lenB)
            pass = set.count(kmerOf(stored, size_t(p - k), k));
        // The filter returns true to reject a pair, hence the negation.
        ASSERT_EQ(kmerPrefilter(shift0, first, second, k, lenB, mask, set), !pass) << "case " << c;
        passed += pass;
    }
    // Agreement would mean little if nearly all pairs were rejected.
    EXPECT_GT(passed, 10000);
}

// Members are built in order of declaration, so a must stay ahead of wa, which packs it.
struct JitterFixture {
    WordArena arena{256};
    std::string a = periodic(120);
    std::vector<BASE_BIN_TYPE> wa = pack(a);
    PointMtStruct first, second;
};

TEST(SvJunctions, JitterOrderAndTheJunctionBuilt)
{
    // Period-3 sequences agree only at shifts divisible by 3: with
    // anchorLen - clipLen = 20 the jitters -2 and 1 match, 0 and -1 do not.
    JitterFixture f;
    f.first = point(f.arena, 'L', 1000, std::string(30, 'A'), std::string(60, 'C'));
    const std::string b = periodic(100);
    f.second = point(f.arena, 'L', 1500, b.substr(0, 40), b.substr(40));
    struct Case {
        int n;
        bool built;
        int shift;
        uint32_t pos1;
        const char *ins1, *ins2;
    };
    // The jitter is added to 20, and the sums that match are 18 and 21. Tries run 0, then -1 down
    // to -n, then 1 up to n, so n = 2 meets -2 first and moves pos1 from 1000 to 1002. Jitter 1
    // keeps pos1 and inserts a[60], an A, with its complement T on the other side. n = 0 tries the
    // plain alignment alone and -1 tries nothing.
    const Case cases[] = {
        {2, true, -2, 1002, "", ""},   // tried 0, -1, -2: -2 before 1
        {1, true, 1, 1000, "T", "A"},  // tried 0, -1, 1; one inserted base A[60]
        {0, false, 0, 0, "", ""},
        {-1, false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<BNDIndex> out;
        EXPECT_EQ(scanJunctionShifts(&f.first, &f.second, f.wa.data(), 120, 0, 0, 1, out, 0, 5, c.n), c.built) << c.n;
        if (!c.built) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->shift, c.shift);
        EXPECT_EQ(out->pos1, c.pos1);
        EXPECT_EQ(out->pos2, 1500u);
        EXPECT_EQ(out->insSeq1, c.ins1);
        EXPECT_EQ(out->insSeq2, c.ins2);
        // The junction keeps the caller's pointer, so the points must outlive it.
        EXPECT_EQ(out->point1, &f.first);
        EXPECT_EQ(out->contig2, 1u);
    }
}

TEST(SvJunctions, JunctionBeforeTheContigStartIsDeleted)
{
    // anchorLen - clipLen = 30: jitters 0 and -3 both match.
    JitterFixture f;
    f.first = point(f.arena, 'R', 3, std::string(30, 'A'), std::string(60, 'C'));   // side position 2
    const std::string b = periodic(100);
    f.second = point(f.arena, 'L', 1500, b.substr(0, 30), b.substr(30));
    // out starts filled to prove that a refusal also empties it. Jitter -3 would move side
    // position 2 below 0, whereas jitter 0 leaves it at 2.
    std::unique_ptr<BNDIndex> out = std::make_unique<BNDIndex>();
    EXPECT_FALSE(tryPartialJunction(&f.first, &f.second, f.wa.data(), 120, 0, 0, 0, out, 0, 5, -3));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(tryPartialJunction(&f.first, &f.second, f.wa.data(), 120, 0, 0, 0, out, 0, 5, 0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pos1, 2u);
}

TEST(SvJunctions, PairTestGates)
{
    JitterFixture f;
    f.first = point(f.arena, 'L', 1000, std::string(30, 'A'), std::string(60, 'C'));
    const std::string b = periodic(100);
    f.second = point(f.arena, 'L', 1500, b.substr(0, 40), b.substr(40));
    const uint64_t mask = (uint64_t(1) << 32) - 1;
    // With period 3, the k-mers starting at 0, 1 and 2 are all there are, so this set holds each
    // 16-mer of b.
    KmerSet set = {kmerOf(b, 0, 16), kmerOf(b, 1, 16), kmerOf(b, 2, 16)};
    std::vector<PMUGroup> groups;
    struct Case {
        const char* what;
        uint32_t minDist, maxDist, minOverlap;
        bool active, setHasKmers, built;
    };
    // The points lie 1500 - 1000 = 500 apart. Each later case changes one input of the first, so
    // that gate alone can refuse the pair: a minimum of 500 has to be exceeded, and 101 bases of
    // overlap are more than the 100 of B.
    const Case cases[] = {
        {"builds", 100, 1000, 0, true, true, true},
        {"exactly the minimum distance", 500, 1000, 0, true, true, false},
        {"beyond the maximum distance", 100, 499, 0, true, true, false},
        {"B shorter than the minimum overlap", 100, 1000, 101, true, true, false},
        {"inactive", 100, 1000, 0, false, true, false},
        {"no shared k-mer", 100, 1000, 0, true, false, false},
    };
    for (const Case& c : cases) {
        f.second.active = c.active;
        std::unique_ptr<BNDIndex> out;
        testPointPair(&f.first, &f.second, c.setHasKmers ? set : KmerSet{}, f.wa.data(), 120, 0, 0, 0, groups,
                      c.minDist, c.maxDist, out, c.minOverlap, 5, 2, 16, mask);
        EXPECT_EQ(out != nullptr, c.built) << c.what;
    }
}

TEST(SvJunctions, SeedJunction)
{
    std::mt19937 rng(22);
    WordArena arena;
    const std::string a = randomBases(rng, 100);
    // A is handed over right-aligned; B is A[20, 100) with its seed at 30.
    const uint32_t pad = packedPad(100);
    const std::vector<BASE_BIN_TYPE> wa = pack(a, pad);
    KmerPositionIndex index;
    for (size_t p = 0; p + 16 <= 100; ++p)
        index[kmerOf(a, p, 16)].push_back(uint32_t(p));
    PointMtStruct first = point(arena, 'L', 1000, "ACGT", "ACGT");
    const std::string b = a.substr(20);
    PointMtStruct second = point(arena, 'L', 5000, b.substr(0, 30), b.substr(30));
    second.seedOffset = 30;
    second.seedKey = kmerOf(b, 30, 16);

    std::unique_ptr<BNDIndex> out;
    EXPECT_FALSE(seedJunction(index, &first, wa.data(), 100, &second, 0, 0, false, 4000, 10000, out, 20, 10, 16, 0, 50));
    EXPECT_EQ(out, nullptr);   // exactly the minimum distance apart
    ASSERT_TRUE(seedJunction(index, &first, wa.data(), 100, &second, 0, 0, false, 100, 10000, out, 20, 10, 16, 0, 50));
    // Seed at A 50: right extension to A's end (42 past the centre), left
    // over all 30 bases of B before the seed (38).
    EXPECT_EQ(out->shift, 8);
    EXPECT_EQ(out->pos1, 1000u);
    EXPECT_EQ(out->pos2, 5000u);
    // Base 30 of B is base 50 of A, and the centre of the 16-base seed is 58. Leftwards 58 - 20 =
    // 38 bases reach the start of B, rightwards 100 - 58 = 42 reach its end, together its 80
    // bases.
    EXPECT_EQ(out->rightLen, 38u);
    EXPECT_EQ(out->leftLen, 42u);
    EXPECT_EQ(out->insSeq1, a.substr(50, 8));
    EXPECT_EQ(out->insSeq2, a.substr(50, 8));
    // A different contig is not distance-tested.
    EXPECT_TRUE(seedJunction(index, &first, wa.data(), 100, &second, 0, 1, false, 4000, 10000, out, 20, 10, 16, 0, 50));
}

TEST(SvGroups, MergeIntoAnExistingGroup)
{
    WordArena arena;
    std::mt19937 rng(23);
    const std::string clip = randomBases(rng, 30), anchor = randomBases(rng, 50);
    PointMtStruct a = point(arena, 'L', 100, clip, anchor), b = point(arena, 'L', 101, clip, anchor);
    std::vector<PMUGroup> groups(5);
    a.group = 4;
    // Setting a.group does not enter a in the member list, so both sides are put in step by hand.
    groups[4].members.push_back({"chr1", 0});
    ASSERT_TRUE(mergePointsIntoGroup(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
    EXPECT_EQ(groups.size(), 5u);
    EXPECT_EQ(b.group, 4);
    ASSERT_EQ(groups[4].members.size(), 2u);   // a was a member already
    EXPECT_EQ(groups[4].members[1].index, 1u);
    EXPECT_EQ(pointClipText(b), clip);
    EXPECT_EQ(pointAnchorText(b), anchor);
    // Both already grouped: nothing to do.
    EXPECT_FALSE(mergePointsIntoGroup(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
}

TEST(SvGroups, MergeThroughTheReverseComplement)
{
    WordArena arena;
    std::mt19937 rng(24);
    const std::string clip = randomBases(rng, 30), anchor = randomBases(rng, 50);
    // b's oriented sequence (anchor + clip for 'R') is the reverse complement of a's.
    PointMtStruct a = point(arena, 'L', 100, clip, anchor);
    PointMtStruct b = point(arena, 'R', 101, reverseComplement(clip), reverseComplement(anchor));
    std::vector<PMUGroup> groups(2);
    ASSERT_TRUE(mergePointsIntoGroup(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
    // Neither point had a group, so a third one is appended with index 2.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(a.group, 2);
    EXPECT_EQ(b.group, 2);
    EXPECT_EQ(groups[2].active, 1);
    // The two match through the opposite strand, yet b must still read in its own direction
    // afterwards.
    EXPECT_EQ(pointClipText(b), reverseComplement(clip));
    EXPECT_EQ(pointAnchorText(b), reverseComplement(anchor));

    // Lengths, position and orientation are equal here, so only the bases can prevent the merge. A
    // group of -1 marks an ungrouped point.
    PointMtStruct c = point(arena, 'L', 100, std::string(30, 'A'), std::string(50, 'C'));
    PointMtStruct d = point(arena, 'L', 100, std::string(30, 'T'), std::string(50, 'T'));
    EXPECT_FALSE(mergePointsIntoGroup(c, d, groups, {"chr1", 2}, {"chr1", 3}, arena));
    EXPECT_EQ(c.group, -1);
}

TEST(SvGroups, SupportAndListRoutines)
{
    PointMap points;
    auto& list = points["chr1"];
    list.resize(4);
    const uint32_t supports[] = {2, 3, 5, 7};
    for (size_t i = 0; i < 4; ++i) {
        list[i].support = supports[i];
        list[i].pos = 100 + uint32_t(i) * 5;
        list[i].orient = i % 2 ? 'R' : 'L';
    }
    points["chr2"].resize(1);
    std::vector<PMUGroup> groups(1);
    groups[0].members = {{"chr1", 0}, {"chr1", 1}};
    list[0].group = list[1].group = 0;
    EXPECT_EQ(groupedSupport(groups, points, {&list[0], &list[1]}), 5u);   // the group once
    // One listed member brings in the support of its whole group, 2 + 3; the null is skipped and
    // the ungrouped points add 5 and 7.
    EXPECT_EQ(groupedSupport(groups, points, {&list[0], nullptr, &list[2], &list[3]}), 17u);
    EXPECT_EQ(countPoints(points), 5u);

    EXPECT_TRUE(nextPointFacesWithin(list, 1, groups));   // 105 'R', 110 'L'
    EXPECT_FALSE(nextPointFacesWithin(list, 3, groups));  // the last point
    // The two points are 110 - 105 = 5 apart, one more than this limit.
    EXPECT_FALSE(nextPointFacesWithin(list, 1, groups, 4));
    list[2].orient = 'R';
    EXPECT_FALSE(nextPointFacesWithin(list, 1, groups));
    // Turned back to L so that the inactive group is the only reason left for a refusal.
    list[2].orient = 'L';
    groups[0].active = 0;
    EXPECT_FALSE(nextPointFacesWithin(list, 1, groups));
}

} // namespace
