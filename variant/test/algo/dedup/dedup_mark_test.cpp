// Marking one block: optical duplicates, coordinate tolerance, far-mate
// lookup, mate fixing and DedupImpl::markDup on hand-built blocks.
#include "algo/Algo.h"
#include "algo/dedup/CoordTolCluster.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/MateInfo.h"
#include "algo/dedup/OpticalDuplicates.h"
#include "algo/demo/LocusStat.h"
#include "base/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

// Far mates by (read name, the read's own start), as the score file keys them.
class MapMateSource : public MateInfoBase {
public:
    // Finds a record by read name and the read's own start, not the mate's start. The pointer
    // leads into the map, so what the caller writes there stays in the record, and a missing key
    // gives null.
    MateInfo* lookup(const Read& r) override
    {
        // Misses count too, so a test can tell a lookup that found nothing from one that was
        // skipped.
        ++lookups;
        auto it = records.find({r.qname, r.pos});
        return it == records.end() ? nullptr : &it->second;
    }
    // Creates the record or overwrites these four fields if the key exists. `end` is not set here;
    // the returned reference lets a test set it.
    MateInfo& add(const std::string& name, uint32_t readPos, uint32_t pos5, int32_t score, uint32_t flags = 0x1,
                  const std::string& cigar = "100M")
    {
        MateInfo& m = records[{name, readPos}];
        m.pos5 = pos5;
        m.score = score;
        m.flags = flags;
        m.cigar = parseCigarText(cigar);
        return m;
    }
    std::map<std::pair<std::string, uint32_t>, MateInfo> records;
    int lookups = 0;
};

// name/1 or name/2 of each read of a set.
std::set<std::string> namesOf(const DupSet& dups)
{
    // Reads without flag 0x80 get "/1", so a lone fragment with no pair bits appears as "F/1" in
    // the expected sets.
    std::set<std::string> names;
    for (const Read* r : dups)
        names.insert(std::string(r->qname) + ((r->flag & 0x80) ? "/2" : "/1"));
    return names;
}

// ---- optical duplicates ----

TEST(DedupOptical, ReadNameLocations)
{
    struct Case {
        const char* name;
        bool parsed;
        int16_t tile;
        int32_t x, y;
    } cases[] = {
        {"M1:7:FC:1:1101:10:20", true, 1101, 10, 20},
        {"a:1101:10:20", false, 0, 0, 0},             // three colons
        {"a:b:1101:10:20", true, 1101, 10, 20},
        {":a:1:2:3", false, 0, 0, 0},                  // the first character does not count
        {"a:b:-5:+7:-9", true, -5, 7, -9},
        {"a:b:40000:1:2", true, -25536, 1, 2},         // the tile keeps its low 16 bits
        {"a:b:1:2:3/1", true, 1, 2, 3},                 // text after y is ignored
        {"a:b:1:99999999999:2", false, 0, 0, 0},       // x beyond 32 bits
        {"a:b:1:-2147483648:2147483647", true, 1, INT32_MIN, INT32_MAX},
        {"a:b:1:2147483648:2", false, 0, 0, 0},
        {"a:b:1:x:3", false, 0, 0, 0},
        {"a:b:1:2 :3", false, 0, 0, 0},
        {"a:b:1: 2:3", true, 1, 2, 3},                 // blanks may lead a number
        {"chrA_8276_8735_0_1_0_0_1:0:0_2:0:0_0", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int16_t tile = 0;
        int32_t x = 0, y = 0;
        EXPECT_EQ(parseReadLocation(c.name, tile, x, y), c.parsed) << c.name;
        // After a failed parse only the return value is checked; what the outputs then hold is not
        // pinned.
        if (!c.parsed)
            continue;
        EXPECT_EQ(tile, c.tile) << c.name;
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
    }
}

// A connected component of n locations adds n - 1. With distance 100, x = 0, 80, 160 gives 2,
// although the ends are 160 apart, and two separate groups of two give 1 + 1. "Within reach"
// differs by 50 in x and exactly 100 in y, so the limit is inclusive and applies to each axis; the
// straight-line distance would be about 112. Tile 40000 wraps to -25536, and negative tiles are
// left out.
TEST(DedupOptical, ComponentsWithinThePixelDistancePerReadGroupAndTile)
{
    struct Point {
        const char* name;
        int group;
    };
    struct Case {
        const char* what;
        std::vector<Point> points;
        int32_t expected;
    } cases[] = {
        {"within reach", {{"M:1:F:1:1101:10:20", 0}, {"M:1:F:1:1101:60:120", 0}}, 1},
        {"x too far", {{"M:1:F:1:1101:10:20", 0}, {"M:1:F:1:1101:200:20", 0}}, 0},
        {"a chain joins", {{"a:b:7:0:5", 0}, {"a:b:7:80:5", 0}, {"a:b:7:160:5", 0}}, 2},
        {"two groups of two", {{"a:b:7:0:0", 0}, {"a:b:7:5000:5000", 0}, {"a:b:7:50:50", 0}, {"a:b:7:5020:4990", 0}},
         2},
        {"other read group", {{"a:b:7:0:0", 0}, {"a:b:7:0:0", 1}}, 0},
        {"other tile", {{"a:b:7:0:0", 0}, {"a:b:8:0:0", 0}}, 0},
        {"negative tile", {{"a:b:40000:0:0", 0}, {"a:b:40000:1:1", 0}}, 0},
        {"names without location", {{"r1", 0}, {"r2", 0}}, 0},
    };
    for (const Case& c : cases) {
        TestReads reads;
        // Both read groups name the same library, so the "other read group" case differs in
        // nothing but the group.
        ReadGroup* groups[2] = {reads.group("rg1", "lib"), reads.group("rg2", "lib")};
        std::vector<PairInfo> keys;
        for (const Point& p : c.points) {
            PairInfo& k = keys.emplace_back();
            k.read1 = reads.add({.name = p.name, .pos = 100}, groups[p.group]);
        }
        // The own and window bounds 0, 0, 1000 take in the reads at 100, so only names and groups
        // decide the result.
        EXPECT_EQ(countOpticalDuplicates(keys.data(), (int32_t)keys.size(), 0, 0, 1000, 100), c.expected) << c.what;
    }
}

// Neighbouring windows can see the same run, so it is counted only where the first key's read1 is
// owned. Read a covers 100 up to but not including 200. A window ending at 101 still takes it, one
// ending at 100 does not, one beginning at 200 no longer overlaps it, and an own begin of 101 lies
// past its start.
TEST(DedupOptical, OnlyTheBlockOwningTheFirstRead1CountsTheRun)
{
    TestReads reads;
    Read* a = reads.add({.name = "a:b:7:0:0", .pos = 100});   // 100..200
    Read* b = reads.add({.name = "a:b:7:1:1", .pos = 100});
    PairInfo keys[2];
    keys[0].read1 = a;
    keys[1].read1 = b;
    struct Case {
        Locus ownBegin, winBegin, winEnd;
        int32_t expected;
    } cases[] = {
        {0, 0, 1000, 1}, {100, 100, 101, 1}, {101, 0, 1000, 0}, {0, 0, 100, 0}, {0, 200, 1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countOpticalDuplicates(keys, 2, c.ownBegin, c.winBegin, c.winEnd, 100), c.expected)
            << c.ownBegin << " " << c.winBegin << " " << c.winEnd;
    // A run whose first key lacks read1 is never counted; read2 names the others.
    keys[0].read1 = nullptr;
    keys[0].read2 = a;
    EXPECT_EQ(countOpticalDuplicates(keys, 2, 0, 0, 1000, 100), 0);
    // Now b's key leads and has a read1, so the run is counted. The other key supplies its
    // location through read2, and the two lie one pixel apart.
    std::swap(keys[0], keys[1]);
    EXPECT_EQ(countOpticalDuplicates(keys, 2, 0, 0, 1000, 100), 1);
}

// ---- coordinate tolerance ----

SingleInfo posKey(int32_t pos, int32_t score = 0, int32_t order = 0)
{
    // Fields not named here keep their defaults, so two such keys differ only in what a test sets
    // and can join when their positions are close.
    SingleInfo k;
    k.pos = pos;
    k.score = score;
    k.order = order;
    return k;
}

// The positions of the kept keys and the number of marked ones.
std::pair<std::vector<int32_t>, int> keptAndMarked(const std::vector<SingleInfo>& keys)
{
    // Positions are collected in array order, so the expected lists also pin the order in which
    // the clusters are left, not just which keys survive.
    std::vector<int32_t> kept;
    int marked = 0;
    for (const SingleInfo& k : keys) {
        if (k.dupOfNext)
            ++marked;
        else
            kept.push_back(k.pos);
    }
    return {kept, marked};
}

// Keys join when neighbours lie within the tolerance, even if the ends of the chain do not: with
// tolerance 3, 100 and 106 are 6 apart but meet through 103. The highest position of a chain stays
// unmarked whatever its score. Library, strand, UMI and introns must match exactly. The UMI case
// expects 101 before 100, so the result need not be sorted by position.
TEST(DedupCoordTol, ChainsJoinAndTheHighestPositionIsKept)
{
    auto withLib = [](SingleInfo k, int32_t lib) {
        k.lib = lib;
        return k;
    };
    auto withStrand = [](SingleInfo k) {
        k.strand = 1;
        return k;
    };
    auto withUmi = [](SingleInfo k, const char* umi) {
        k.umi = umi;
        return k;
    };
    auto withIntron = [](SingleInfo k) {
        k.introns = {{1, 2}};
        return k;
    };
    // A two-end key joins only if both positions are close. With tolerance 5, (100, 200) and (103,
    // 203) differ by 3 at each end and join; (102, 260) is near in the first position but at least
    // 57 away in the second.
    auto twoEnd = [](int32_t pos, int32_t pos2) {
        SingleInfo k = posKey(pos);
        k.pos2 = pos2;
        return k;
    };
    struct Case {
        const char* what;
        std::vector<SingleInfo> keys;
        int tolerance;
        std::vector<int32_t> kept;
        int marked;
    } cases[] = {
        {"100, 103, 106 form one chain", {posKey(100), posKey(103), posKey(106)}, 3, {106}, 2},
        {"100, 100, 105", {posKey(100, 5, 1), posKey(105), posKey(100, 5, 2)}, 3, {100, 105}, 1},
        {"the kept key is the highest position, not score", {posKey(100, 999), posKey(103, 1)}, 3, {103}, 1},
        {"libraries never join", {withLib(posKey(100), 0), withLib(posKey(101), 1)}, 3, {100, 101}, 0},
        {"strands never join", {posKey(100), withStrand(posKey(101))}, 3, {100, 101}, 0},
        {"UMI texts never join", {withUmi(posKey(100), "AC"), withUmi(posKey(101), "AG")}, 3, {101, 100}, 0},
        {"intron lists never join", {posKey(100), withIntron(posKey(101))}, 3, {100, 101}, 0},
        {"two-end keys need both ends close", {twoEnd(100, 200), twoEnd(102, 260), twoEnd(103, 203)}, 5,
         {103, 102}, 1},   // clusters in order of their first key
        {"tolerance 0 keeps exact runs", {posKey(100), posKey(101), posKey(101)}, 0, {100, 101}, 1},
        {"one key", {posKey(100)}, 3, {100}, 0},
        {"no key", {}, 3, {}, 0},
    };
    // The case is taken by non-const reference because the clustering reorders and marks the keys
    // in place.
    for (Case& c : cases) {
        clusterByCoordTol(c.keys, SingleInfoCmp{}, c.tolerance, 0, nullptr);
        auto [kept, marked] = keptAndMarked(c.keys);
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(marked, c.marked) << c.what;
        // With tolerance 0 or fewer than two keys no cluster number is assigned and the field
        // stays at -1. Exact runs are still marked at tolerance 0, as the pair of 101s shows.
        if (c.tolerance == 0 || c.keys.size() < 2) {
            for (const SingleInfo& k : c.keys)
                EXPECT_EQ(k.cluster, -1) << c.what;
        }
    }
}

// Keys stand 2 apart with tolerance 2, so each reaches only its direct neighbours: n keys make n -
// 1 edges and one chain. 1000 keys give 999 edges and no output; 1001 keys give 1000 edges, the
// first count that prints.
TEST(DedupCoordTol, StatisticsLineFromAThousandEdges)
{
    for (int n : {1000, 1001}) {
        std::vector<SingleInfo> keys;
        for (int i = 0; i < n; ++i)
            keys.push_back(posKey(i * 2));
        // Capturing has to begin before the call, since the line goes straight to stderr.
        testing::internal::CaptureStderr();
        clusterByCoordTol(keys, SingleInfoCmp{}, 2, 1, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        if (n == 1000) {
            EXPECT_EQ(err, "");   // 999 edges
        } else {
            // The elapsed time varies between runs, so only its format, with six decimals, is
            // matched; the counts are exact.
            std::regex line("1001 reads 1001 rep 1000 edges 1 comps [0-9]+\\.[0-9]{6} sec\n");
            EXPECT_TRUE(std::regex_match(err, line)) << err;
        }
        // A single chain leaves one key unmarked, with or without the statistics line.
        EXPECT_EQ(keptAndMarked(keys).second, n - 1);
    }
}

// The three-read cluster holds starts 200, 100 and 102. With tolerance 5 it splits into {100, 102}
// and {200}, and both parts inherit the molecule id and UMI. The one-read cluster passes through
// unchanged.
TEST(DedupCoordTol, SplitSingleClustersCutsByToleranceAndKeepsTheIdentity)
{
    TestReads reads;
    BAMRead* a = reads.add({.name = "a", .pos = 100});
    BAMRead* b = reads.add({.name = "b", .pos = 102});
    BAMRead* c = reads.add({.name = "c", .pos = 200});
    BAMRead* d = reads.add({.name = "d", .pos = 300});
    SingleReadClusterArray clusters(2);
    clusters[0].serial = 4;
    clusters[0].molId = "lonely";
    clusters[0].reads = {d};
    clusters[0].scores = {1};
    clusters[1].serial = 5;
    clusters[1].molId = "m1";
    clusters[1].umi = "ACGT";
    clusters[1].reads = {c, a, b};
    // Scores run parallel to the reads, one for each entry in the same order.
    clusters[1].scores = {1, 2, 3};

    DedupImpl exact;
    // The split works in place, so the run without tolerance gets a copy and the original stays
    // whole for the tolerant run.
    SingleReadClusterArray unchanged = clusters;
    exact.splitSingleClusters(unchanged, nullptr);
    ASSERT_EQ(unchanged.size(), 2u);
    EXPECT_EQ(unchanged[1].reads.size(), 3u);

    DedupImpl tolerant;
    tolerant.coord_tol = 5;
    tolerant.splitSingleClusters(clusters, nullptr);
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0].serial, 4);
    EXPECT_EQ(clusters[0].molId, "lonely");
    EXPECT_EQ(clusters[0].reads, (std::vector<BAMRead*>{d}));
    // Neither the order of the two parts nor the order of reads within a part is pinned: the parts
    // go into a set, and each is sorted by pointer before comparing.
    std::set<std::vector<BAMRead*>> parts;
    for (size_t i = 1; i < 3; ++i) {
        // The parts of a split cluster are numbered from 0, so they carry serials 0 and 1 rather
        // than the 5 of their source, while the untouched cluster keeps its 4.
        EXPECT_EQ(clusters[i].serial, (int32_t)i - 1);
        EXPECT_EQ(clusters[i].molId, "m1");
        EXPECT_EQ(clusters[i].umi, "ACGT");
        std::vector<BAMRead*> r = clusters[i].reads;
        std::sort(r.begin(), r.end());
        parts.insert(r);
    }
    std::vector<BAMRead*> near{a, b};
    std::sort(near.begin(), near.end());
    EXPECT_EQ(parts, (std::set<std::vector<BAMRead*>>{near, {c}}));
}

// ---- far mates and mate fixing ----

TEST(DedupMateLookup, DistanceContigAndLazyEnd)
{
    struct Case {
        const char* what;
        int32_t mtid;
        int32_t mpos;
        const char* cigar;
        bool looked;
        int32_t end;   // of the found record; 0 when none is found
    } cases[] = {
        {"599 bases apart", 0, 1599, "100M", false, 0},
        {"600 bases apart", 0, 1600, "50M10D5I40M", true, 1700},
        {"600 bases before", 0, 400, "100M", true, 500},
        {"other contig", 1, 1000, "10S20M5N", true, 1025},
        {"all-insertion CIGAR", 1, 1000, "10I", true, 1001},
        {"empty CIGAR", 1, 1000, "", true, 1001},
        {"other contig, no record", 1, 1000, nullptr, true, 0},
    };
    DedupImpl impl;
    for (const Case& c : cases) {
        TestReads reads;
        Read* r = reads.add({.name = "t", .flag = 0x1 | 0x40, .pos = 1000, .mtid = c.mtid, .mpos = c.mpos});
        MapMateSource source;
        // The 599-base case gets a record too, so its missing result comes from the distance test
        // and not from an empty source.
        if (c.cigar)
            source.add("t", 1000, 0, 0, 0x1, c.cigar);
        auto [m, looked] = impl.lookupMate(&source, *r);
        EXPECT_EQ(looked, c.looked) << c.what;
        EXPECT_EQ(source.lookups, c.looked ? 1 : 0) << c.what;
        EXPECT_EQ(m ? m->end : 0, c.end) << c.what;
    }
    // An end already known is kept.
    TestReads reads;
    Read* r = reads.add({.name = "t", .flag = 0x1, .pos = 1000, .mtid = 1, .mpos = 1000});
    MapMateSource source;
    source.add("t", 1000, 0, 0).end = 77;
    // The record's CIGAR would give 1100, so 77 shows that a nonzero end is not computed again.
    EXPECT_EQ(impl.lookupMate(&source, *r).first->end, 77);
    // The flag says that the mate is far enough to need a lookup, not that a record was found.
    // Without a source it is still true, with a null record.
    EXPECT_EQ(impl.lookupMate(nullptr, *r), std::make_pair((MateInfo*)nullptr, true));
}

// Only reads whose flags or length change enter the map. The template runs from 100 to 350, so the
// forward read gets 250 and the reverse one -250. In "wrong mate bits", 0x49 loses the
// mate-unmapped bit and gains mate-reverse, giving 0x61. With ownership starting at 150 the read
// at 100 is left out, but its mate at 300 is still fixed.
TEST(DedupMateFix, PairsGetOppositeTemplateLengthsForOwnedReadsOnly)
{
    struct Case {
        const char* what;
        uint16_t flag1, flag2;
        int32_t isize1, isize2;
        Locus ownBegin;
        bool swapArguments;
        std::map<std::string, std::pair<uint32_t, int32_t>> expected;
    } cases[] = {
        {"already right", 0x61, 0x91, 250, -250, 0, false, {}},
        {"lengths of 0 stored", 0x61, 0x91, 0, 0, 0, false, {{"/1", {0x61, 250}}, {"/2", {0x91, -250}}}},
        {"arguments in either order", 0x61, 0x91, 0, 0, 0, true, {{"/1", {0x61, 250}}, {"/2", {0x91, -250}}}},
        {"wrong mate bits", 0x41 | 0x8, 0x81, 250, -250, 0, false, {{"/1", {0x61, 250}}}},
        {"first read not owned", 0x61, 0x91, 0, 0, 150, false, {{"/2", {0x91, -250}}}},
    };
    for (const Case& c : cases) {
        TestReads reads;
        // First-of-pair at 100-150 forward, its mate at 300-350.
        Read* a = reads.add({.name = "t", .flag = c.flag1, .pos = 100, .cigar = "50M", .mtid = 0, .mpos = 300,
                             .isize = c.isize1});
        // The reverse bit is added for every case, so flag2 = 0x81 also becomes the correct 0x91
        // and that read needs no fix.
        Read* b = reads.add({.name = "t", .flag = (uint16_t)(c.flag2 | 0x10), .pos = 300, .cigar = "50M", .mtid = 0,
                             .mpos = 100, .isize = c.isize2});
        FixMap fixes;
        if (c.swapArguments)
            fixMatePair(fixes, b, a, c.ownBegin, 0, 1000);
        else
            fixMatePair(fixes, a, b, c.ownBegin, 0, 1000);
        // The fixes are keyed by read pointer; translating them to "/1" and "/2" allows comparison
        // with a fixed table.
        std::map<std::string, std::pair<uint32_t, int32_t>> got;
        for (auto& [r, fix] : fixes)
            got[(r->flag & 0x40) ? "/1" : "/2"] = fix;
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(DedupMateFix, SingleReadsTakeTheirMateRecord)
{
    TestReads reads;
    Read* r = reads.add({.name = "t", .flag = 0x1 | 0x40, .pos = 100, .cigar = "50M", .mtid = 0, .mpos = 1000});
    FixMap fixes;
    // The mate's reverse strand becomes mate-reverse 0x20 on this read. The 1100 is one past the
    // mate's last base.
    fixMateSingle(fixes, r, 0x1 | 0x80 | 0x10, 1100, 0, 0, 1000);
    ASSERT_EQ(fixes.count(r), 1u);
    EXPECT_EQ(fixes[r], std::make_pair(0x1u | 0x40 | 0x20, 1000));   // 1099 - 100 + 1
    fixMateSingle(fixes, r, 0x1 | 0x80 | 0x4, 1100, 0, 0, 1000);
    EXPECT_EQ(fixes[r], std::make_pair(0x1u | 0x40 | 0x8, 0));      // replaced; unmapped mate: length 0
    // Both following calls must add nothing: in the first the read at 100 starts before the own
    // begin of 200, in the second flags and length already agree with the mate.
    FixMap none;
    fixMateSingle(none, r, 0x1 | 0x80 | 0x10, 1100, 200, 200, 1000);   // not owned
    Read* right = reads.add({.name = "u", .flag = 0x1 | 0x40 | 0x20, .pos = 100, .cigar = "50M", .mtid = 0,
                             .mpos = 1000, .isize = 1000});
    fixMateSingle(none, right, 0x1 | 0x80 | 0x10, 1100, 0, 0, 1000);
    EXPECT_TRUE(none.empty());
}

// Reads a and b find each other in the block, while "f" has its mate 4600 bases away and goes
// through the source. "m" is dropped by the mask 0x100 and "o" starts beyond the window end of
// 1000; both have records, so a wrong lookup would show up as an extra fix.
TEST(DedupMateFix, BlockPassFixesPairsAndLookedUpFarMates)
{
    TestReads reads;
    Read* a = reads.add({.name = "p", .flag = 0x1 | 0x40, .pos = 100, .cigar = "50M", .mtid = 0, .mpos = 300});
    Read* b = reads.add({.name = "p", .flag = 0x1 | 0x80 | 0x10, .pos = 300, .cigar = "50M", .mtid = 0, .mpos = 100});
    Read* far = reads.add({.name = "f", .flag = 0x1 | 0x40, .pos = 400, .cigar = "50M", .mtid = 0, .mpos = 5000});
    Read* masked = reads.add({.name = "m", .flag = 0x1 | 0x40 | 0x100, .pos = 450, .cigar = "50M", .mtid = 1,
                              .mpos = 5});
    Read* outside = reads.add({.name = "o", .flag = 0x1 | 0x40, .pos = 2000, .cigar = "50M", .mtid = 1, .mpos = 5});
    MapMateSource source;
    source.add("f", 400, 5049, 0, 0x1 | 0x80 | 0x10, "50M");
    source.add("m", 450, 0, 0, 0x1 | 0x80 | 0x10);
    source.add("o", 2000, 0, 0, 0x1 | 0x80 | 0x10);
    DedupImpl impl;
    AlgoContext ctx;
    FixMap fixes;
    impl.fixMate(ctx, &source, 0, 0, 1000, reads.list(), 0x100, fixes);
    // The size is checked first because operator[] below would insert a missing read. The excluded
    // reads are tested with count() for the same reason.
    EXPECT_EQ(fixes.size(), 3u);
    EXPECT_EQ(fixes[a], std::make_pair(0x1u | 0x40 | 0x20, 250));
    EXPECT_EQ(fixes[b], std::make_pair(0x1u | 0x80 | 0x10, -250));
    EXPECT_EQ(fixes[far], std::make_pair(0x1u | 0x40 | 0x20, 4650));   // 5049 - 400 + 1
    EXPECT_EQ(fixes.count(masked) + fixes.count(outside), 0u);
    FixMap untouched;
    impl.fixMate(ctx, &source, 0, 0, 1000, {}, 0, untouched);
    EXPECT_TRUE(untouched.empty());
}

// ---- markDup ----

struct MarkResult {
    // Counters and histograms are indexed by library. Both come back with one entry for each
    // library, except that an empty block leaves the counters empty.
    DupSet dups;
    std::vector<DedupCounter> counters;
    std::vector<Histogram> histograms;
    FixMap fixes;
};

// Holds the arguments of one markDup call with defaults that suit most tests: a wide window, no
// mask, no mate source, and no optical tally or mate fixing. Tests change the fields they are
// about and may run the same block again.
struct Block {
    DedupImpl impl;
    // Not owned; the source must outlive the runs that use it.
    MateInfoBase* mates = nullptr;
    Locus ownBegin = 0, winBegin = 0, winEnd = 100000;
    uint32_t readMask = 0;
    int32_t opticalDist = 0;
    bool fixMates = false;
    // Maps read group index to library index. The two entries give two libraries in the results
    // even when a test uses only one.
    std::vector<int32_t> rgToLib = {0, 1};

    // Each run starts from an empty result, so repeated runs on the same reads do not add up.
    MarkResult run(const std::vector<Read*>& reads) const
    {
        MarkResult out;
        AlgoContext ctx;
        impl.markDup(ctx, mates, ownBegin, winBegin, winEnd, reads, readMask, out.dups, rgToLib, out.counters,
                     opticalDist, out.histograms, fixMates ? &out.fixes : nullptr, nullptr, nullptr);
        return out;
    }
};

// Pairs with the same library, ends and orientations compete, and all but one are marked. In the
// first two cases B is added before A, so keeping A cannot come from block order. In the last case
// each of B, C and D differs from A in one property: orientation, second position or library.
TEST(DedupMarkDup, PairRepresentativesByScoreThenStartThenBlockOrder)
{
    struct Case {
        const char* what;
        std::function<void(TestReads&)> build;
        std::set<std::string> dups;
    } cases[] = {
        {"scores 300 versus 280",
         [](TestReads& t) {
             t.addPair("B", 100, false, 300, true, 28);
             t.addPair("A", 100, false, 300, true, 30);
         },
         {"B/1", "B/2"}},
        {"equal scores: the lower read-1 start stays",
         [](TestReads& t) {
             // The 5 clipped bases put the unclipped start at 105 - 5 = 100, so B shares A's key.
             // Its aligned start of 105 is higher than A's 100, which decides the tie.
             t.add({.name = "B", .flag = 0x61, .pos = 105, .cigar = "5S95M", .mtid = 0, .mpos = 300});
             t.add({.name = "B", .flag = 0x91, .pos = 300, .mtid = 0, .mpos = 105});
             t.addPair("A", 100, false, 300, true);
         },
         {"B/1", "B/2"}},
        {"equal scores and starts: the first in the block stays",
         [](TestReads& t) {
             t.addPair("A", 100, false, 300, true);
             t.addPair("B", 100, false, 300, true);
         },
         {"B/1", "B/2"}},
        {"other orientation, position or library stay",
         [](TestReads& t) {
             t.addPair("A", 100, false, 300, true);
             t.addPair("B", 100, false, 300, false);
             t.addPair("C", 100, false, 301, true);
             t.addPair("D", 100, false, 300, true, 30, t.group("rg2", "lib2"));
         },
         {}},
    };
    for (const Case& c : cases) {
        TestReads reads;
        // Registering this group first makes it library 0; a second group added by a case then
        // becomes library 1.
        reads.group("rg1", "lib1");
        c.build(reads);
        MarkResult r = Block{}.run(reads.list());
        EXPECT_EQ(namesOf(r.dups), c.dups) << c.what;
    }
}

// A fragment with the same library, strand and 5' end as either end of a pair loses to the pair,
// even with quality 40 against 20. G matches read 2, whose reverse 5' end is 300 + 100 - 1 = 399.
// U counts as a fragment because its mate is unmapped. N has a mapped mate that is merely absent
// from the block, so it is not treated as one and stays.
TEST(DedupMarkDup, FragmentsAtAPairEndAreDuplicatesWhateverTheirScore)
{
    TestReads reads;
    reads.group("rg1", "lib1");
    ReadGroup* lib2 = reads.group("rg2", "lib2");
    reads.addPair("P", 100, false, 300, true, 20);
    reads.add({.name = "F", .pos = 100, .qual = 40});                               // at read 1, forward
    reads.add({.name = "G", .flag = 0x10, .pos = 300, .qual = 40});                 // at read 2, reverse
    reads.add({.name = "H", .flag = 0x10, .pos = 1, .qual = 40});                   // 5' 100 but reverse
    reads.add({.name = "L", .pos = 100, .qual = 40}, lib2);                         // other library
    reads.add({.name = "U", .flag = 0x1 | 0x8, .pos = 100, .mtid = 0, .mpos = 100});   // mate unmapped
    reads.add({.name = "N", .flag = 0x1 | 0x20, .pos = 100, .mtid = 0, .mpos = 200});  // mate mapped, near
    MarkResult r = Block{}.run(reads.list());
    EXPECT_EQ(namesOf(r.dups), (std::set<std::string>{"F/1", "G/1", "U/1"}));
}

TEST(DedupMarkDup, FarMates)
{
    // The mate is on another contig, so each of these reads triggers a lookup.
    auto farRead = [](TestReads& t, const char* name, uint8_t qual) {
        return t.add({.name = name, .flag = 0x1 | 0x40 | 0x20, .pos = 500, .mtid = 1, .mpos = 100, .qual = qual});
    };
    // Mates missing from the source: unique keys, never marked, but their
    // ends still make fragments duplicates.
    {
        TestReads reads;
        farRead(reads, "X", 30);
        farRead(reads, "Y", 20);
        reads.add({.name = "F", .pos = 500, .qual = 40});
        MapMateSource empty;
        Block block;
        block.mates = &empty;
        MarkResult r = block.run(reads.list());
        EXPECT_EQ(namesOf(r.dups), (std::set<std::string>{"F/1"}));
        EXPECT_EQ(empty.lookups, 2);
        EXPECT_EQ(r.counters[0][CHIMERIC_PAIRED], 2);
    }
    // Mates found: the template with the lower total score is marked.
    {
        TestReads reads;
        farRead(reads, "X", 30);
        farRead(reads, "Y", 20);
        MapMateSource source;
        // The mate starts at 100 with 100 bases and is reversed, so its 5' end is 199. X and Y
        // agree in both ends and only their scores separate them.
        source.add("X", 500, 199, 1000, 0x1 | 0x80 | 0x10);
        source.add("Y", 500, 199, 1000, 0x1 | 0x80 | 0x10);
        Block block;
        block.mates = &source;
        MarkResult r = block.run(reads.list());
        EXPECT_EQ(namesOf(r.dups), (std::set<std::string>{"Y/1"}));
        // Only Y's own read lies in this block, so one duplicate is counted rather than two.
        EXPECT_EQ(r.counters[0][DUPED_CHIMERIC_PAIRED], 1);
        EXPECT_EQ(r.counters[0][DUPED_PAIRED], 1);
        // The mates' scores count too.
        source.records[{"X", 500}].score = 0;
        // The mate scores now favour Y by enough to outweigh X's better qualities, and the
        // decision flips.
        source.records[{"Y", 500}].score = 1500;
        EXPECT_EQ(namesOf(block.run(reads.list()).dups), (std::set<std::string>{"X/1"}));
    }
}

// The mates are 200 bases away, too near for a lookup, and are not in the block, so the far end is
// unconfirmed and neither read is marked. With a tolerance of 1 the same two reads are compared
// and the lower quality one is marked.
TEST(DedupMarkDup, SinglesWithAMappedMateElsewhereAreNeverMarkedWithoutTolerance)
{
    TestReads reads;
    reads.add({.name = "X", .flag = 0x1 | 0x40 | 0x20, .pos = 100, .mtid = 0, .mpos = 300, .qual = 30});
    reads.add({.name = "Y", .flag = 0x1 | 0x40 | 0x20, .pos = 100, .mtid = 0, .mpos = 300, .qual = 20});
    Block block;
    EXPECT_TRUE(block.run(reads.list()).dups.empty());
    block.impl.coord_tol = 1;
    EXPECT_EQ(namesOf(block.run(reads.list()).dups), (std::set<std::string>{"Y/1"}));
}

// Each case runs twice on the same reads, first with the default setting and then with
// single_ended. The second mode ignores the strand, so a forward and a reverse read with 5' end
// 100 compete, and it does not join mates within the block, so pair B goes unmarked. Far mates
// still take part in both modes.
TEST(DedupMarkDup, SingleEndedBlocks)
{
    struct Case {
        const char* what;
        std::function<void(TestReads&, MapMateSource&)> build;
        std::set<std::string> paired, singleEnded;   // dups without and with single_ended
    } cases[] = {
        {"strands are ignored",
         [](TestReads& t, MapMateSource&) {
             t.add({.name = "F", .pos = 100, .qual = 30});
             t.add({.name = "R", .flag = 0x10, .pos = 1, .qual = 20});   // 5' end 100
         },
         {}, {"R/1"}},
        {"no pairs inside the block",
         [](TestReads& t, MapMateSource&) {
             t.addPair("A", 100, false, 300, true, 30);
             t.addPair("B", 100, false, 300, true, 20);
         },
         {"B/1", "B/2"}, {}},
        {"far mates are still looked up",
         [](TestReads& t, MapMateSource& m) {
             t.add({.name = "X", .flag = 0x61, .pos = 500, .mtid = 1, .mpos = 100, .qual = 30});
             t.add({.name = "Y", .flag = 0x61, .pos = 500, .mtid = 1, .mpos = 100, .qual = 20});
             m.add("X", 500, 199, 0, 0x91);
             m.add("Y", 500, 199, 0, 0x91);
         },
         {"Y/1"}, {"Y/1"}},
    };
    for (const Case& c : cases) {
        TestReads reads;
        MapMateSource source;
        c.build(reads, source);
        Block block;
        block.mates = &source;
        EXPECT_EQ(namesOf(block.run(reads.list()).dups), c.paired) << c.what;
        block.impl.single_ended = 1;
        EXPECT_EQ(namesOf(block.run(reads.list()).dups), c.singleEnded) << c.what;
    }
}

// The first class that applies wins, in the order QC failure, secondary or supplementary,
// unmapped, then paired or unpaired: a read with 0x200, 0x100 and 0x4 counts as QCFAIL only.
// CHIMERIC_PAIRED is no class of its own but comes on top of PAIRED. The class follows from the
// read's own flags and mate contig, as the mate is absent here.
TEST(DedupMarkDup, CountersByExclusiveClassInOrder)
{
    struct Case {
        uint16_t flag;
        int32_t mtid;
        std::vector<DedupCounterIndex> counted;
    } cases[] = {
        {0x200 | 0x100 | 0x4, 0, {READS, QCFAIL}},
        {0x100 | 0x4, 0, {READS, SECONDARY_SUPPLEMENTARY}},
        {0x800, 0, {READS, SECONDARY_SUPPLEMENTARY}},
        {0x1 | 0x4, 0, {READS, UNMAPPED}},
        {0x1, 0, {READS, PAIRED}},
        {0x1 | 0x8, 0, {READS, UNPAIRED}},
        {0x0, -1, {READS, UNPAIRED}},
        {0x1, 1, {READS, CHIMERIC_PAIRED, PAIRED}},
    };
    for (const Case& c : cases) {
        TestReads reads;
        reads.add({.name = "r", .flag = c.flag, .pos = 100, .mtid = c.mtid, .mpos = 100});
        MarkResult r = Block{}.run(reads.list());
        ASSERT_EQ(r.counters.size(), 2u);
        // Starts at zero and is compared as a whole, so a counter that should not have moved fails
        // the case too.
        DedupCounter expected{};
        for (DedupCounterIndex i : c.counted)
            expected[i] = 1;
        EXPECT_EQ(r.counters[0], expected) << std::hex << c.flag;
    }
    EXPECT_STREQ(kDedupCounterNames[CHIMERIC_PAIRED], "chimeric_paired");
    EXPECT_STREQ(kDedupCounterNames[R_ERRORS], "r_errors");
    EXPECT_STREQ(kDedupCounterNames[QCFAIL], "qcfail");

    // Duplicates by kind, in the library of each read.
    TestReads reads;
    reads.group("rg1", "lib1");
    ReadGroup* lib2 = reads.group("rg2", "lib2");
    reads.addPair("A", 100, false, 300, true, 30, lib2);
    reads.addPair("B", 100, false, 300, true, 20, lib2);
    // Shares the forward end at 100 with the pairs of its library, so it is the one unpaired
    // duplicate beside B's two reads: 3 in all.
    reads.add({.name = "F", .pos = 100, .qual = 40}, lib2);
    reads.add({.name = "G", .pos = 700});
    reads.add({.name = "H", .pos = 700});
    MarkResult r = Block{}.run(reads.list());
    EXPECT_EQ(r.counters[1][DUPED], 3);
    EXPECT_EQ(r.counters[1][DUPED_PAIRED], 2);
    EXPECT_EQ(r.counters[1][DUPED_UNPAIRED], 1);
    EXPECT_EQ(r.counters[1][READS], 5);
    EXPECT_EQ(r.counters[0][DUPED], 1);
    EXPECT_EQ(r.counters[0][DUPED_UNPAIRED], 1);
    EXPECT_EQ(r.counters[0][READS], 2);
}

// Both windows receive the full read list, so each can judge whole pairs, but counts only the
// reads it owns. C and D have read 1 at 900 in the first window and read 2 at 1100 in the second.
// The two tallies must add up to that of one window over everything.
TEST(DedupMarkDup, ABlockSeenByTwoWindowsCountsEachOwnedReadOnce)
{
    TestReads reads;
    reads.addPair("A", 100, false, 300, true, 30);
    reads.addPair("B", 100, false, 300, true, 20);
    reads.addPair("C", 900, false, 1100, true, 30);   // straddles the window edge
    reads.addPair("D", 900, false, 1100, true, 25);
    reads.add({.name = "E", .pos = 1500});
    reads.add({.name = "F", .pos = 1500});
    Block whole;
    whole.winEnd = 2000;
    MarkResult all = whole.run(reads.list());
    EXPECT_EQ(namesOf(all.dups), (std::set<std::string>{"B/1", "B/2", "D/1", "D/2", "F/1"}));

    Block first, second;
    first.winEnd = 1000;
    second.ownBegin = second.winBegin = 1000;
    second.winEnd = 2000;
    MarkResult one = first.run(reads.list()), two = second.run(reads.list());
    for (int i = 0; i < NUM_DEDUP_COUNTERS; ++i)
        EXPECT_EQ(one.counters[0][i] + two.counters[0][i], all.counters[0][i]) << kDedupCounterNames[i];
    // These totals keep the sums above from agreeing merely because everything is zero: 4 pairs
    // and 2 fragments make 10 reads, of which B, D and F give 5 duplicates.
    EXPECT_EQ(all.counters[0][READS], 10);
    EXPECT_EQ(all.counters[0][DUPED], 5);
}

// The first two pairs are 50 and 40 pixels apart, within 100, and give one optical duplicate; the
// third is a duplicate but too far off. The fourth is one pixel from the third yet starts at 200,
// so it forms a run of its own and adds nothing.
TEST(DedupMarkDup, OpticalTallyAndHistogram)
{
    TestReads reads;
    reads.addPair("M:1:FC:1:1101:1000:1000", 100, false, 300, true, 30);
    reads.addPair("M:1:FC:1:1101:1050:1040", 100, false, 300, true, 20);
    reads.addPair("M:1:FC:1:1101:9000:9000", 100, false, 300, true, 10);
    reads.addPair("M:1:FC:1:1101:9000:9001", 200, false, 300, true, 10);   // alone in its run
    Block block;
    block.opticalDist = 100;
    MarkResult r = block.run(reads.list());
    EXPECT_EQ(r.counters[0][OPTICAL_DUP], 1);
    ASSERT_EQ(r.histograms.size(), 2u);
    // The one run with an optical duplicate leaves a single count in library 0; library 1 has no
    // reads and stays empty.
    EXPECT_EQ(r.histograms[0].counts, (std::vector<int32_t>{1}));
    EXPECT_TRUE(r.histograms[1].counts.empty());
    EXPECT_EQ(r.dups.size(), 4u);
    // Distance 0 turns off the tally and the histogram.
    block.opticalDist = 0;
    r = block.run(reads.list());
    EXPECT_EQ(r.counters[0][OPTICAL_DUP], 0);
    EXPECT_TRUE(r.histograms[0].counts.empty());
}

TEST(DedupMarkDup, MaskedReadsAreCountedButNotKeyed)
{
    TestReads reads;
    reads.addPair("A", 100, false, 300, true, 30);
    auto [b1, b2] = reads.addPair("B", 100, false, 300, true, 20);
    // Masking one read of B also takes its mate out of the contest: b2 is left without its partner
    // in the block and is not marked, while all 4 reads are still counted.
    b1->flag |= 0x400;
    Block block;
    block.readMask = 0x400;
    MarkResult r = block.run(reads.list());
    EXPECT_TRUE(r.dups.empty());
    EXPECT_EQ(r.counters[0][READS], 4);
}

// The unmapped end gets no key, so M's mapped read competes as a fragment with F and loses on
// quality, 20 against 30; M/2 is not marked with it. P spans 500 to 800, hence lengths 300 and
// -300 with unchanged flags. M needs no fix.
TEST(DedupMarkDup, MateFixingKeysOnlyMappedEnds)
{
    TestReads reads;
    // A mapped read whose unmapped mate sits beside it becomes a fragment.
    reads.add({.name = "M", .flag = 0x1 | 0x40 | 0x8, .pos = 100, .mtid = 0, .mpos = 100, .qual = 20});
    reads.add({.name = "M", .flag = 0x1 | 0x80 | 0x4, .pos = 100, .mtid = 0, .mpos = 100});
    reads.add({.name = "F", .pos = 100, .qual = 30});
    // A pair with template lengths left at 0.
    reads.add({.name = "P", .flag = 0x1 | 0x40 | 0x20, .pos = 500, .mtid = 0, .mpos = 700});
    reads.add({.name = "P", .flag = 0x1 | 0x80 | 0x10, .pos = 700, .mtid = 0, .mpos = 500});
    Block block;
    block.fixMates = true;
    MarkResult r = block.run(reads.list());
    EXPECT_EQ(namesOf(r.dups), (std::set<std::string>{"M/1"}));
    std::map<std::string, std::pair<uint32_t, int32_t>> fixes;
    for (auto& [read, fix] : r.fixes)
        fixes[std::string(read->qname) + ((read->flag & 0x80) ? "/2" : "/1")] = fix;
    std::map<std::string, std::pair<uint32_t, int32_t>> expected{{"P/1", {0x61, 300}}, {"P/2", {0x91, -300}}};
    EXPECT_EQ(fixes, expected);
    // With fixing off, run passes a null map, so the result's own map stays empty.
    block.fixMates = false;
    EXPECT_TRUE(block.run(reads.list()).fixes.empty());
}

TEST(DedupMarkDup, AnEmptyBlockReturnsBeforeTheTimerStarts)
{
    Timer* timer = getTimer("markDup");
    // The timer is found by name and also counts the calls of other tests, so only differences
    // from this value are meaningful.
    uint32_t before = timer->timedCalls.load();
    MarkResult r = Block{}.run({});
    EXPECT_EQ(timer->timedCalls.load(), before);
    // The early return also comes before the counters are sized by library, so callers must not
    // index them after an empty block.
    EXPECT_TRUE(r.counters.empty());
    TestReads reads;
    // One default read is enough to get past the early return, and the call is then timed exactly
    // once.
    reads.add({});
    Block{}.run(reads.list());
    EXPECT_EQ(timer->timedCalls.load(), before + 1);
}

}  // namespace
