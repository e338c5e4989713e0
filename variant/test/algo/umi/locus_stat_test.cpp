// Locus statistics of UMI model training: interval lookups (touching
// intervals included), depth counting, major-site selection with the 48-bit
// generator, allele counts of families by size and hist entry, the fixed
// down-sampling shuffle, duplex strand agreement, merging, reset, the
// per-site print and the binned depth estimate.
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiTestRecords.h"
#include "base/Contig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace UMI_MODEL;

namespace {

// The shuffle written out plainly from its definition.
std::vector<int32_t> plainShuffle(size_t n)
{
    // n must be at least 1, since the even branch below touches a[1]; the tests pass 2 or more.
    // The generator is seeded anew on each call, so the order depends on n alone.
    std::vector<int32_t> a(n);
    std::iota(a.begin(), a.end(), 0);
    std::mt19937 g(41777);
    // Gives an unbiased value in [0, b]. For b = 2, scaling is 1431655765 and three times that is
    // 4294967295, so just the draw 0xFFFFFFFF is rejected and redrawn; the rest split into three
    // equal ranges.
    auto uniform = [&](uint64_t b) {
        const uint64_t scaling = 0xFFFFFFFFull / (b + 1);
        for (;;) {
            const uint64_t y = g();
            if (y < (b + 1) * scaling)
                return (size_t)(y / scaling);
        }
    };
    // From 65536 elements on, each swap takes its own draw. Below that, one 32-bit draw serves two
    // swaps, because the product (i + 1) * (i + 2) still fits. Changing the limit changes the
    // number of draws and so the whole order.
    if (n >= 65536) {
        for (size_t i = 1; i < n; ++i)
            std::swap(a[i], a[uniform(i)]);
        return a;
    }
    size_t i = 1;
    // After element 0 an even n leaves an odd number of elements to place, so one is swapped alone
    // and the loop below can always take two.
    if (n % 2 == 0) {
        std::swap(a[1], a[uniform(1)]);
        i = 2;
    }
    while (i < n) {
        // One value in [0, (i + 1)(i + 2) - 1] holds both partners: the quotient lies in [0, i],
        // the remainder in [0, i + 1]. With i = 1 and x = 5, the quotient is 1 and the remainder
        // is 2, so a[1] and a[2] both stay.
        const size_t x = uniform((i + 1) * (i + 2) - 1);
        std::swap(a[i], a[x / (i + 2)]);
        std::swap(a[i + 1], a[x % (i + 2)]);
        i += 2;
    }
    return a;
}

// ---- intervals ----

TEST(LocusStatIntervals, LookupsFindTheirIntervalAndTouchingIntervalsBothCount)
{
    // The intervals are given out of order, with one repeated, two touching at 20 and one empty,
    // so the constructor can't rely on sorted or distinct input.
    LocusDepthCount depth({{1, 20, 30}, {1, 10, 20}, {0, 5, 8}, {1, 10, 20}, {2, 7, 7}}, 0);
    EXPECT_EQ(depth.counts.size(), 4u);   // the repeated interval shares one vector
    struct Case {
        int32_t tid;
        int64_t pos;
        const DepthCount* expected;
    };
    std::vector<DepthCount>& a = depth.counts.at({1, 10, 20});
    std::vector<DepthCount>& b = depth.counts.at({1, 20, 30});
    std::vector<DepthCount>& c = depth.counts.at({0, 5, 8});
    // Expected values are addresses, so a hit must return the very element of its interval's
    // vector, not just equal counts. Intervals are half open: 20 belongs to [20, 30) and not to
    // [10, 20). The positions jump back and forth, so a result that hung on the previous lookup
    // would show.
    const Case cases[] = {{1, 15, &a[5]}, {1, 16, &a[6]}, {1, 19, &a[9]}, {1, 20, &b[0]}, {1, 29, &b[9]},
                          {1, 10, &a[0]}, {1, 30, nullptr}, {1, 9, nullptr}, {0, 5, &c[0]}, {0, 8, nullptr},
                          {1, 12, &a[2]}, {2, 7, nullptr}, {-1, 15, nullptr}, {3, 15, nullptr}, {1, -1, nullptr},
                          {0, 7, &c[2]}};
    for (const Case& k : cases)
        EXPECT_EQ(depth.lookup(k.tid, k.pos), k.expected) << k.tid << ":" << k.pos;
    // An empty interval keeps its key with a vector of no positions, though no lookup can reach
    // it.
    EXPECT_TRUE(depth.counts.at({2, 7, 7}).empty());
}

// ---- depth ----

TEST(LocusDepthCounts, BasesAndIndelClassesInsideTheIntervals)
{
    TestFamily f;
    // Partly outside [100, 110): 95..99 do not count.
    f.add({.name = "a", .pos = 95, .cigar = "10M1D2M2I3M", .bases = "AAAAACGTN=GTTTTAC"});
    // The soft clip uses up two read bases but no reference, so the first T falls on 105.
    f.add({.name = "b", .pos = 105, .cigar = "2S3M3D2M", .bases = "GGTTTAA"});
    // Neither of the next two reads may add anything: c has the unmapped flag although it carries
    // a position, and d has no contig. A C counted from them would show at 100..103.
    f.add({.name = "c", .flag = 0x4, .pos = 100, .cigar = "4M", .bases = "CCCC"});
    f.add({.name = "d", .tid = -1, .pos = 100, .cigar = "4M", .bases = "CCCC"});
    // The second argument chooses what is counted: with 3 both bases and indel classes, with 1
    // bases alone.
    LocusDepthCount withIndels({{0, 100, 110}}, 3);
    LocusDepthCount basesOnly({{0, 100, 110}}, 1);
    LocusDepthCount fromRecords({{0, 100, 110}}, 3);
    // The same reads go in through three entry points, accum on a read, visit, and accum on the
    // raw BAM record, which must agree on the bases.
    for (Read* r : f.reads) {
        withIndels.accum(r);
        basesOnly.visit(r);
        fromRecords.accum(&static_cast<BAMRead*>(r)->bam);
    }
    // a: 100..102 C G T, 103 N, 104 '=', 105 deleted, 106 G 107 T,
    //    insertion before 108, 108..110 T A C (110 outside).
    // b: 105..107 T T T, 108..110 deleted, 111.. outside.
    const std::vector<std::vector<int32_t>> bases = {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0},
                                                     {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 2},
                                                     {0, 0, 0, 1}, {1, 0, 0, 0}};
    // Slots 0 and 1 are deletions (3 bases, 1 base), 2 is no indel, 3 and 4 insertions. A deletion
    // counts once, at its first deleted position: b adds to slot 0 at 108 and nothing at 109. An
    // insertion counts at the base after it, on top of that base's slot 2, so a adds two at 108. N
    // and '=' add nothing, not even to slot 2.
    const std::vector<std::vector<int32_t>> indels = {{0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0},
                                                      {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 1, 0, 0},
                                                      {0, 0, 2, 0, 0}, {0, 0, 2, 0, 0}, {1, 0, 1, 0, 1},
                                                      {0, 0, 1, 0, 0}};
    const std::vector<DepthCount>& w = withIndels.counts.at({0, 100, 110});
    const std::vector<DepthCount>& b = basesOnly.counts.at({0, 100, 110});
    const std::vector<DepthCount>& r = fromRecords.counts.at({0, 100, 110});
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(std::vector<int32_t>(w[i].base, w[i].base + 4), bases[i]) << i;
        EXPECT_EQ(std::vector<int32_t>(w[i].indel, w[i].indel + 5), indels[i]) << i;
        EXPECT_EQ(std::vector<int32_t>(b[i].base, b[i].base + 4), bases[i]) << i;
        EXPECT_EQ(std::vector<int32_t>(b[i].indel, b[i].indel + 5), std::vector<int32_t>(5, 0)) << i;
        EXPECT_EQ(std::vector<int32_t>(r[i].base, r[i].base + 4), bases[i]) << i;
        EXPECT_EQ(std::vector<int32_t>(r[i].indel, r[i].indel + 5), indels[i]) << i;
    }
}

// ---- major sites ----

TEST(MajorSites, GeneratorIsErand48)
{
    // Both generators update their state in place, so the arrays must start equal and stay
    // separate. Comparing doubles exactly is right here: a 48-bit draw divided by 2^48 fits a
    // double without rounding.
    uint16_t ours[3] = {0x330E, 0x9473, 0x0001};
    unsigned short libc[3] = {0x330E, 0x9473, 0x0001};
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(nextDraw48(ours), erand48(libc)) << i;
}

// Overwrites the base counts of one position, which must lie in an interval. The return type has
// to be void because ASSERT_NE returns from the function; a failure there ends this helper and not
// the calling test.
void setBases(LocusDepthCount& depth, int32_t tid, int64_t pos, std::vector<int32_t> counts)
{
    DepthCount* d = depth.lookup(tid, pos);
    ASSERT_NE(d, nullptr);
    std::copy(counts.begin(), counts.end(), d->base);
}

TEST(MajorSites, DepthAndMinorFractionChooseTheSites)
{
    // The result has one bit per position, interval after interval in key order: bits 0..2 are
    // contig 0 and bits 3..5 contig 1.
    LocusDepthCount depth({{0, 0, 3}, {1, 0, 3}}, 1);
    setBases(depth, 0, 0, {10, 0, 0, 0});   // clean
    setBases(depth, 0, 1, {9, 1, 0, 0});    // minor 0.1
    setBases(depth, 0, 2, {5, 0, 0, 0});    // shallow
    setBases(depth, 1, 0, {5, 5, 0, 0});    // minor 0.5
    setBases(depth, 1, 1, {0, 0, 0, 12});
    // {1, 2} stays empty
    struct Case {
        int32_t minDepth;
        double maxMinor;
        std::vector<bool> bits;
        std::string err;
    };
    // Both limits are inclusive: depth 10 passes a minimum of 10, and a minor fraction of 1/10
    // passes a maximum of 0.1. With a minimum depth of 0 even the empty site {1, 2} is chosen,
    // since it has no minor allele.
    const Case cases[] = {
        {10, 1.0, {true, true, false, true, true, false}, "6 sites, 2 skipped\n"},
        {10, 0.1, {true, true, false, false, true, false}, "6 sites, 3 skipped\n"},
        {10, 0.0, {true, false, false, false, true, false}, "6 sites, 4 skipped\n"},
        {0, 0.0, {true, false, true, false, true, true}, "6 sites, 2 skipped\n"},
    };
    for (const Case& c : cases) {
        std::vector<bool> bits;
        testing::internal::CaptureStderr();
        // The target of 100 exceeds the six sites, so no draw is made and the summary is the sole
        // output.
        depth.selectMajorSites(bits, 100, c.minDepth, c.maxMinor);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(bits, c.bits) << c.minDepth << " " << c.maxMinor;
    }
}

TEST(MajorSites, DownSamplingKeepsTheSameSitesForTheSameInput)
{
    // All 1000 positions pass the depth limit with a single allele, so only the down-sampling to a
    // target of 100 can drop a site.
    LocusDepthCount depth({{0, 0, 500}, {2, 100, 600}}, 1);
    for (auto& entry : depth.counts)
        for (DepthCount& d : entry.second)
            d.base[0] = 20;
    std::vector<bool> first, second;
    testing::internal::CaptureStderr();
    depth.selectMajorSites(first, 100, 10, 1.0);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    depth.selectMajorSites(second, 100, 10, 1.0);
    testing::internal::GetCapturedStderr();
    // Equal results from two calls on one object show that the generator state starts over in each
    // call instead of carrying on.
    EXPECT_EQ(first, second);
    // The draw: erand48 from the fixed state, one per major site in order.
    unsigned short state[3] = {0x330E, 0x9473, 0x0001};
    std::vector<bool> expected;
    long kept = 0;
    for (int i = 0; i < 1000; ++i) {
        // Each site is kept on its own with probability 100 / 1000, so the number kept is near 100
        // but not fixed; the expected message therefore uses the counted value.
        expected.push_back(erand48(state) < 100.0 / 1000.0);
        kept += expected.back();
    }
    EXPECT_EQ(first, expected);
    EXPECT_EQ(err, "umi training total major sites 1000 down sampled to " + std::to_string(kept) + "\n1000 sites, " +
                       std::to_string(1000 - kept) + " skipped\n");
}

TEST(MajorSites, FillAlleleCountMarksChosenSites)
{
    const std::vector<TidInterval> intervals = {{0, 10, 13}};
    LocusDepthCount depth(intervals, 3);
    DepthCount* d = depth.lookup(0, 11);
    // Both maxima are ties, bases 1 and 3 at 4 and indel classes 2 and 4 at 7, and the lower index
    // must win.
    d->base[1] = 4, d->base[3] = 4, d->indel[2] = 7, d->indel[4] = 7;
    LocusAlleleCount alleles(intervals);
    // The bits follow the positions of the intervals, so both objects are built from the same
    // list; here just position 11 is chosen.
    depth.fillAlleleCount({false, true, false}, alleles);
    const std::vector<AlleleCount>& sites = alleles.counts.at({0, 10, 13});
    EXPECT_EQ(sites[1].base.siteState, 1);   // first of equal counts
    EXPECT_EQ(sites[1].indel.siteState, 2);
    // 43 entries are one for mixed families plus s + 1 for each family size s from 2 to 8: 1 + 3 +
    // 4 + 5 + 6 + 7 + 8 + 9.
    EXPECT_EQ(sites[1].base.hist.size(), 43u);
    EXPECT_EQ(sites[1].indel.hist.size(), 43u);
    // A state of -1 marks a position that is not a training site, and such a position gets no hist
    // storage.
    EXPECT_EQ(sites[0].base.siteState, -1);
    EXPECT_TRUE(sites[0].base.hist.empty());
    EXPECT_EQ(sites[2].indel.siteState, -1);
}

// ---- family collection ----

// Makes position 50 of contig 0 a training site.
void markSite(LocusAlleleCount& counts, int32_t baseState, int32_t indelState)
{
    // The counter must cover position 50, as the lookup result is used unchecked. The state and
    // the hist belong together: collection writes hist entries at marked sites, so both vectors
    // get their full size here.
    AlleleCount* site = counts.lookup(0, 50);
    site->base.siteState = baseState;
    site->indel.siteState = indelState;
    site->base.hist.assign(kHistSize, BaseHistEntry{});
    site->indel.hist.assign(kHistSize, 0);
}

// Collects one family that covers just position 50; each element of obs is one member's base code
// and quality.
void collectBases(LocusAlleleCount& counts, const std::vector<bq_t>& obs)
{
    const int64_t ref = 50;
    counts.collectFamily(0, 1, &ref, std::vector<std::vector<bq_t>>{obs}, true, 4);
}

TEST(FamilyCollection, HistEntriesBySizeAndAlleles)
{
    // histBlock(s) is the first entry of size s, and each size takes s + 1 entries. Size 2 fills
    // 1..3, so size 3 starts at 4; size 8 fills 34..42. Entry 0 lies outside the blocks and takes
    // mixed families.
    EXPECT_EQ(histBlock(2), 1);
    EXPECT_EQ(histBlock(3), 4);
    EXPECT_EQ(histBlock(8), 34);
    EXPECT_EQ(histBlock(8) + 8, kHistSize - 1);
    // Every (size, off-allele count) gets its own entry.
    std::vector<int> seen(kHistSize, 0);
    for (int s = 2; s <= 8; ++s)
        for (int k = 0; k <= s; ++k) {
            // A fresh counter for each combination leaves one family in it, so each count below
            // can be compared with 1.
            LocusAlleleCount counts({{0, 50, 51}});
            markSite(counts, 2, 2);
            std::vector<bq_t> obs;
            for (int j = 0; j < s; ++j)
                obs.push_back({(int8_t)(j < k ? 0 : 2), 20});
            collectBases(counts, obs);
            const BaseAlleleCount& b = counts.lookup(0, 50)->base;
            const int entry = histBlock(s) + k;
            // k = s: the whole family shows one other allele.
            EXPECT_EQ(b.hist[(size_t)entry].families, 1) << s << " " << k;
            // Quality sums are kept doubled: a member of quality 20 adds 40. This lets paired
            // observations be rounded to half a quality unit.
            EXPECT_EQ(b.hist[(size_t)entry].qualSum, 40 * s);
            EXPECT_EQ(b.familyCount[s - 1], 1);
            EXPECT_EQ(b.qualSumBySize[s - 1], 40 * s);
            seen[(size_t)entry] += 1;
        }
    // Entry 0 is left out because no family with at most one other allele may land there; the
    // remaining 42 must be hit exactly once.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), kHistSize - 1);

    struct Case {
        const char* what;
        std::vector<int8_t> codes;
        int entry;   // -1: no family counted
    };
    // The major allele is 2. {0, 0, 1} lacks it and shows two others, so it is mixed, unlike a
    // family that agrees on one other allele. {2, 4, -1, 2} shrinks to two members before its size
    // is taken, giving entry 1.
    const Case cases[] = {
        {"split between two other alleles", {0, 0, 1}, 0},
        {"three alleles", {2, 0, 1}, 0},
        {"major and one other", {2, 2, 1}, histBlock(3) + 1},
        {"bases other than A C G T are not counted", {2, 4, -1, 2}, histBlock(2)},
        {"a family of one", {2}, -1},
    };
    for (const Case& c : cases) {
        LocusAlleleCount counts({{0, 50, 51}});
        markSite(counts, 2, 2);
        std::vector<bq_t> obs;
        for (int8_t code : c.codes)
            obs.push_back({code, 30});
        collectBases(counts, obs);
        const BaseAlleleCount& b = counts.lookup(0, 50)->base;
        int total = 0;
        for (const BaseHistEntry& e : b.hist)
            total += e.families;
        EXPECT_EQ(total, c.entry < 0 ? 0 : 1) << c.what;
        if (c.entry >= 0) {
            EXPECT_EQ(b.hist[(size_t)c.entry].families, 1) << c.what;
        }
        // Even the family of one adds to the observation total, although it reaches no hist entry.
        EXPECT_GT(b.obsCount, 0) << c.what;
    }
    // A site that is not a training site counts families but no entry.
    LocusAlleleCount plain({{0, 50, 51}});
    collectBases(plain, {{1, 30}, {1, 30}});
    EXPECT_EQ(plain.lookup(0, 50)->base.familyCount[1], 1);
    EXPECT_EQ(plain.lookup(0, 50)->base.obsCount, 2);
    EXPECT_EQ(plain.lookup(0, 50)->base.qualSum, 120);
}

TEST(FamilyCollection, PairsAndIndels)
{
    LocusAlleleCount counts({{0, 50, 51}});
    // Base A is the major allele, and indel class 2, which stands for no indel, is the major
    // class.
    markSite(counts, 0, 2);
    const int64_t ref = 50;
    // Paired bases count once when both mates agree; 2 (q1 + q2 + 4.77) rounded.
    counts.collectFamily(0, 1, &ref, std::vector<std::vector<dbq_t>>{{{0, 30, 0, 30}, {0, 20, 1, 20}, {0, 10, 0, 1}}},
                         true, 4);
    // The first pair gives 2 * (30 + 30 + 4.77) = 129.54, rounded to 130, and the third 2 * (10 +
    // 1 + 4.77) = 31.54, rounded to 32. The second pair disagrees and is dropped, so the family
    // has size 2.
    const BaseAlleleCount& b = counts.lookup(0, 50)->base;
    EXPECT_EQ(b.obsCount, 2);
    EXPECT_EQ(b.qualSum, 130 + 32);
    EXPECT_EQ(b.hist[(size_t)histBlock(2)].families, 1);
    // Indel classes: value + 2 clamped; deletions classes 0-1, insertions 3-4.
    counts.collectFamily(0, 1, &ref, std::vector<std::vector<bq_t>>{{{0, 0}, {-1, 0}, {-5, 0}, {3, 0}, {0, 0}}},
                         false, 8);
    // The agreeing pair adds one insertion and the other is dropped, which leaves a family of one.
    counts.collectFamily(0, 1, &ref, std::vector<std::vector<dbq_t>>{{{1, 0, 1, 0}, {1, 0, 0, 0}}}, false, 8);
    const IndelAlleleCount& d = counts.lookup(0, 50)->indel;
    // Five single reads plus one pair. The values 0, -1, -5, 3, 0 become classes 2, 1, 0, 4, 2, so
    // -5 and 3 are clamped to the ends; that makes two deletions and one insertion, and the pair
    // brings the second insertion.
    EXPECT_EQ(d.obsCount, 6);
    EXPECT_EQ(d.deletions, 2);
    EXPECT_EQ(d.insertions, 2);
    EXPECT_EQ(d.familyCount[4], 1);
    EXPECT_EQ(d.familyCount[0], 0);   // the pair family had one agreeing pair
    EXPECT_EQ(d.hist[0], 1);          // four classes present: mixed
    // Positions without a reference position or outside the intervals are skipped.
    const int64_t refs[2] = {-1, 51};
    counts.collectFamily(0, 2, refs, std::vector<std::vector<bq_t>>{{{0, 30}, {0, 30}}, {{0, 30}, {0, 30}}}, true,
                         4);
    EXPECT_EQ(counts.lookup(0, 50)->base.obsCount, 2);
}

TEST(FamilyCollection, LargeFamiliesKeepEightByTheFixedShuffle)
{
    // Row n - 1 serves families of size n and holds the first eight indices of the shuffled order;
    // for n below 8 only the first n are compared.
    const int32_t (*table)[8] = shufflePermutations();
    for (size_t n = 2; n <= 256; ++n) {
        const std::vector<int32_t> plain = plainShuffle(n);
        for (size_t j = 0; j < std::min<size_t>(n, 8); ++j)
            ASSERT_EQ(table[n - 1][j], plain[j]) << n << " " << j;
    }
    // The sizes sit on both sides of each change: 9 is the first above the eight kept, 256 and 257
    // surround the end of the rows checked above, and 65535 and 65536 the switch from paired to
    // single draws.
    for (size_t n : {9ul, 256ul, 257ul, 1000ul, 65535ul, 65536ul, 70000ul}) {
        std::vector<int32_t> ours(n);
        std::iota(ours.begin(), ours.end(), 0);
        deterministicShuffle(ours);
        ASSERT_EQ(ours, plainShuffle(n)) << n;
    }
    for (size_t n : {9ul, 256ul, 70000ul}) {
        std::vector<bq_t> obs;
        // Codes and qualities vary along the family, so keeping a different set of eight would
        // most likely change the quality sum or the code counts.
        for (size_t j = 0; j < n; ++j)
            obs.push_back({(int8_t)(j % 4), (uint8_t)(j % 91 + 1)});
        const std::vector<int32_t> plain = plainShuffle(n);
        int32_t expectedSum = 0;
        int32_t expectedCodes[4] = {0, 0, 0, 0};
        for (size_t j = 0; j < 8; ++j) {
            expectedSum += 2 * obs[(size_t)plain[j]].qual;
            expectedCodes[obs[(size_t)plain[j]].code] += 1;
        }
        // The second round uses a new counter and must give the same sum, so the choice can't
        // depend on earlier calls.
        for (int repeat = 0; repeat < 2; ++repeat) {
            LocusAlleleCount counts({{0, 50, 51}});
            collectBases(counts, obs);
            const BaseAlleleCount& b = counts.lookup(0, 50)->base;
            EXPECT_EQ(b.obsCount, 8) << n;
            EXPECT_EQ(b.familyCount[7], 1) << n;
            EXPECT_EQ(b.qualSum, expectedSum) << n;
        }
        // The kept codes decide the entry at a training site of each base.
        for (int state = 0; state < 4; ++state) {
            LocusAlleleCount counts({{0, 50, 51}});
            markSite(counts, state, 2);
            collectBases(counts, obs);
            const int present = (int)std::count_if(expectedCodes, expectedCodes + 4, [](int32_t c) { return c > 0; });
            // More than two alleles among the eight is mixed. If the site's base is present, the
            // offset is the number of other members: five of eight gives 34 + 3 = 37. If it is
            // absent, one shared allele gives 34 + 8 = 42, and two alleles are mixed again.
            const int entry = present > 2            ? 0
                              : expectedCodes[state] ? histBlock(8) + 8 - expectedCodes[state]
                              : present == 1         ? histBlock(8) + 8
                                                     : 0;
            EXPECT_EQ(counts.lookup(0, 50)->base.hist[(size_t)entry].families, 1) << n << " " << state;
        }
    }
}

// ---- duplex strands ----

TEST(DuplexCounts, StrandPairsCompareAtConfidentPositions)
{
    DuplexCount dc;
    const std::vector<std::vector<bq_t>> strandA = {{{0, 30}, {0, 30}, {0, 30}},
                                                    {{1, 30}, {1, 30}, {2, 30}},
                                                    {{3, 30}, {3, 30}, {3, 30}, {3, 30}},
                                                    {{0, 40}, {0, 40}}};
    const std::vector<std::vector<bq_t>> strandB = {{{0, 30}, {0, 30}, {0, 30}},
                                                    {{1, 40}, {1, 40}, {1, 0}},
                                                    {{2, 30}, {2, 30}, {2, 30}, {4, 5}},
                                                    {{0, 40}, {0, 40}, {0, 40}}};
    dc.accumBQ(strandA, true);   // inactive: nothing
    EXPECT_TRUE(dc.vbqBase.empty());
    dc.active = 1;
    // Calls pair up by order alone: one stores its strand, the next is compared with it. The
    // caller must therefore pass the two strands of a family one after the other.
    dc.accumBQ(strandA, true);   // first strand: stored
    EXPECT_EQ(dc.vbqBase.size(), 4u);
    EXPECT_EQ(dc.basePositions, 0);
    dc.accumBQ(strandB, true);   // second: compared
    // 0: agree (90, 90); 1: 30 - 30... strand A scores 30, not confident;
    // 2: discordant (120, 85); 3: strand A has only two observations.
    EXPECT_EQ(dc.basePositions, 2);
    EXPECT_EQ(dc.baseDiscordances, 1);
    EXPECT_EQ(dc.sizeHist[0], 2);
    EXPECT_EQ(dc.sizeHist[1], 2);
    // The comparison empties the stored strand, and that emptiness is what makes the next call a
    // first strand again.
    EXPECT_TRUE(dc.vbqBase.empty());
    dc.accumBQ(strandB, true);   // a third call starts a new pair
    EXPECT_EQ(dc.vbqBase.size(), 4u);
    EXPECT_EQ(dc.basePositions, 2);

    const std::vector<std::vector<bq_t>> indelA = {{{1, 0}, {1, 0}, {1, 0}}, {{-1, 0}, {-1, 0}, {-1, 0}},
                                                   {{0, 0}, {0, 0}, {0, 0}}, {{1, 0}, {0, 0}, {1, 0}}};
    const std::vector<std::vector<bq_t>> indelB = {{{1, 0}, {1, 0}, {1, 0}}, {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}},
                                                   {{1, 0}, {1, 0}, {1, 0}}, {{1, 0}, {1, 0}, {1, 0}}};
    dc.accumBQ(indelA, false);
    dc.accumBQ(indelB, false);
    // Positions 0 and 1 show the same insertion and the same deletion on both strands. Position 2
    // has an insertion on one strand only, and at position 3 strand A is split, so neither adds an
    // agreement.
    EXPECT_EQ(dc.indelAgreements, 2);
    EXPECT_EQ(dc.insertions1, 1);
    EXPECT_EQ(dc.deletions1, 1);
    // Bases and indels keep separate stored strands, so calls of the two kinds may be interleaved
    // without mixing their pairs.
    EXPECT_EQ(dc.vbqBase.size(), 4u);   // the base strand still waits

    // Four positions are waiting and one arrives, which trips the size check. The death test runs
    // in a child process, so the strand stored here is untouched.
    EXPECT_DEATH(dc.accumBQ(std::vector<std::vector<bq_t>>(1), true), "vbqBase.size\\(\\) == vbq.size\\(\\)");
    // A strand has to be waiting first; otherwise the short vector would just be stored and no
    // check would run.
    dc.accumBQ(indelA, false);
    EXPECT_DEATH(dc.accumBQ(std::vector<std::vector<bq_t>>(1), false), "vbqIndel.size\\(\\) == vbq.size\\(\\)");
}

// ---- merging and reset ----

TEST(LocusStatMerge, SumsAddsMissingIntervalsAndChecksSizes)
{
    LocusDepthCount dst({{0, 0, 2}}, 3);
    LocusDepthCount src({{0, 0, 2}, {0, 10, 12}}, 3);
    dst.lookup(0, 1)->base[2] = 3;
    src.lookup(0, 1)->base[2] = 4;
    src.lookup(0, 1)->indel[4] = 1;
    src.lookup(0, 11)->base[0] = 7;
    dst += src;
    EXPECT_EQ(dst.lookup(0, 1)->base[2], 7);
    EXPECT_EQ(dst.lookup(0, 1)->indel[4], 1);
    // Adding a key to the map is not enough: lookup must also find the interval that the merge
    // brought in.
    ASSERT_NE(dst.lookup(0, 11), nullptr);   // found after the merge added it
    EXPECT_EQ(dst.lookup(0, 11)->base[0], 7);
    src.lookup(0, 11)->base[0] = 1;
    EXPECT_EQ(dst.lookup(0, 11)->base[0], 7);   // a copy

    LocusAlleleCount a({{0, 0, 2}});
    LocusAlleleCount b({{0, 0, 2}, {1, 5, 6}});
    a.lookup(0, 0)->base.siteState = 1;
    // Both sides need hists of equal length, as entries are added index by index: families 1 + 2 =
    // 3 and quality sums 2 + 3 = 5.
    a.lookup(0, 0)->base.hist.assign(kHistSize, BaseHistEntry{1, 2});
    a.lookup(0, 0)->indel.hist.assign(kHistSize, 1);
    b.lookup(0, 0)->base.siteState = 3;
    b.lookup(0, 0)->base.hist.assign(kHistSize, BaseHistEntry{2, 3});
    b.lookup(0, 0)->indel.hist.assign(kHistSize, 4);
    b.lookup(0, 0)->base.familyCount[2] = 5;
    b.lookup(0, 0)->indel.insertions = 6;
    // Of the duplex data, the counters are summed, while the active flag and a waiting strand stay
    // behind; taking them over would pair strands of unrelated families.
    b.duplex.basePositions = 9;
    b.duplex.sizeHist[15] = 2;
    b.duplex.active = 1;
    b.duplex.vbqBase.assign(3, {});
    a += b;
    const AlleleCount& s = *a.lookup(0, 0);
    EXPECT_EQ(s.base.siteState, 1);   // not summed
    EXPECT_EQ(s.base.hist[42].families, 3);
    EXPECT_EQ(s.base.hist[42].qualSum, 5);
    EXPECT_EQ(s.indel.hist[0], 5);
    EXPECT_EQ(s.base.familyCount[2], 5);
    EXPECT_EQ(s.indel.insertions, 6);
    EXPECT_NE(a.lookup(1, 5), nullptr);
    EXPECT_EQ(a.duplex.basePositions, 9);
    EXPECT_EQ(a.duplex.sizeHist[15], 2);
    EXPECT_EQ(a.duplex.active, 0);
    EXPECT_TRUE(a.duplex.vbqBase.empty());

    LocusAlleleCount shorter({{0, 0, 2}});
    // Three entries against the 43 of the destination, so the merge must abort and not add a part.
    shorter.lookup(0, 0)->base.hist.assign(3, BaseHistEntry{});
    EXPECT_DEATH(a += shorter, "hist.size\\(\\) == a.hist.size\\(\\)");
    // A destination vector that is empty takes the source's.
    LocusDepthCount emptyDst({{0, 4, 4}}, 3);
    LocusDepthCount other({{0, 4, 4}}, 3);
    emptyDst += other;
    EXPECT_TRUE(emptyDst.counts.at({0, 4, 4}).empty());
    struct Different : LocusDepthCount {
        // Keeps the key {0, 0, 2} but gives it three positions, a mismatch that the regular
        // constructor does not produce for an interval of two.
        Different() : LocusDepthCount({{0, 0, 2}}, 3) { counts.at({0, 0, 2}).resize(3); }
    };
    Different different;
    EXPECT_DEATH(dst += different, "src.size\\(\\) == dst.size\\(\\)");
}

TEST(LocusStatMerge, ResetKeepsSitesAndSizes)
{
    LocusAlleleCount counts({{0, 50, 51}});
    markSite(counts, 3, 1);
    collectBases(counts, {{3, 30}, {3, 30}});
    counts.duplex.active = 1;
    counts.duplex.basePositions = 4;
    counts.duplex.vbqIndel.assign(2, {});
    // Reset zeroes what was collected but keeps the state and hist length of each site, so another
    // round can collect without choosing sites again.
    counts.reset();
    const AlleleCount& s = *counts.lookup(0, 50);
    EXPECT_EQ(s.base.siteState, 3);
    EXPECT_EQ(s.indel.siteState, 1);
    EXPECT_EQ(s.base.hist.size(), 43u);
    // Entry 1 is the one filled above: two members, both showing the major base 3.
    EXPECT_EQ(s.base.hist[1].families, 0);
    EXPECT_EQ(s.base.obsCount, 0);
    EXPECT_EQ(s.base.familyCount[1], 0);
    EXPECT_EQ(counts.duplex.active, 0);
    EXPECT_EQ(counts.duplex.basePositions, 0);
    EXPECT_TRUE(counts.duplex.vbqIndel.empty());

    LocusDepthCount depth({{0, 0, 1}}, 3);
    depth.lookup(0, 0)->base[1] = 5;
    depth.reset();
    EXPECT_EQ(depth.lookup(0, 0)->base[1], 0);
    // The slot numbers are part of each position's data and must survive; clearing the whole
    // struct to zero would lose them.
    EXPECT_EQ(depth.lookup(0, 0)->baseSlots, 4);
    EXPECT_EQ(depth.lookup(0, 0)->indelSlots, 5);
}

// ---- print ----

TEST(LocusAlleleCountPrint, OneLinePerSite)
{
    LocusAlleleCount counts({{0, 50, 51}});
    markSite(counts, 0, 2);
    collectBases(counts, {{0, 30}, {0, 30}});
    collectBases(counts, {{0, 20}, {1, 20}});
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    testing::internal::CaptureStderr();
    // Without a header the contig is printed as its number, and position 50 appears as 51 because
    // the output counts from 1.
    counts.print(f, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // The stream must be closed before text and size are read, since they are brought up to date
    // on flush or close; the buffer then belongs to the test and is freed below.
    std::fclose(f);
    // Each of the two families is half of N2. The third number is the error for the mean quality:
    // 120 / (2 * 2) = 30 gives 0.001 and 80 / (2 * 2) = 20 gives 0.01. An entry with no family
    // prints 0 and 1.
    std::string expected = "0:51\t N2 2 A2B0 0.500000 0.001000 A1B1 0.500000 0.010000 A0B2 0.000000 1.000000";
    for (int s = 3; s <= 8; ++s) {
        expected += " N" + std::to_string(s) + " 0";
        for (int k = 0; k <= s; ++k)
            expected += " A" + std::to_string(s - k) + "B" + std::to_string(k) + " - -";
    }
    expected += "\t-\n";
    EXPECT_EQ(std::string(text, size), expected);
    // The mean over all four observations is (30 + 30 + 20 + 20) / 4 = 25, and 10^-2.5 = 0.003162.
    EXPECT_EQ(err, " depth 4 seq_error 0.003162");
    std::free(text);

    const char* names[] = {"chrA"};
    uint32_t lengths[] = {100};
    variant::bam_header_t header{1, const_cast<char**>(names), lengths, 0, nullptr};
    // The site is not marked and has no data, so both columns are a dash; with a header the contig
    // name replaces the number.
    LocusAlleleCount empty({{0, 7, 8}});
    f = open_memstream(&text, &size);
    empty.print(f, &header);
    std::fclose(f);
    EXPECT_EQ(std::string(text, size), "chrA:8\t-\t-\n");
    std::free(text);
}

// ---- binned depth ----

TEST(LocusDepthEstimates, BinsAndRuns)
{
    TestFamily f;
    f.add({.name = "a", .pos = 5, .cigar = "10M5D10M"});   // 5..15, 20..30
    f.add({.name = "b", .tid = 1, .pos = 0, .cigar = "2S10M"});
    f.add({.name = "c", .flag = 0x4, .pos = 0, .cigar = "10M"});
    // Bins are 10 bases wide and sum the aligned bases that fall in them.
    LocusDepthEstimator estimator(10);
    for (Read* r : f.reads)
        estimator.visit(r);
    // Read a is counted a second time through its BAM record. One pass gives 5, 5 and 10, as the
    // deleted bases 15..19 add nothing; two passes give 10, 10 and 20.
    estimator.visit(&static_cast<BAMRead*>(f.reads[0])->bam);
    EXPECT_EQ(estimator.bins[0], (std::vector<int32_t>{10, 10, 20}));
    EXPECT_EQ(estimator.bins[1], (std::vector<int32_t>{10}));
    const std::vector<Contig> contigs = {{"chrA", 0, 100}, {"chrB", 0, 100}};
    testing::internal::CaptureStderr();
    // A bin's depth is its sum divided by the width: 1, 1 and 2 on contig 0. The limit is
    // inclusive, so at 1.0 the three neighbouring bins join into one run.
    const std::vector<TidInterval> runs = estimator.report(1.0, &contigs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "chrA\t0\t30\nchrB\t0\t10\n");
    EXPECT_EQ(runs, (std::vector<TidInterval>{{0, 0, 30}, {1, 0, 10}}));
    // At 1.5 only the bin with depth 2 is left, and contig 1 has no run. The contig list may be
    // null, as the runs are still returned.
    EXPECT_EQ(estimator.report(1.5, nullptr), (std::vector<TidInterval>{{0, 20, 30}}));
}

}  // namespace
