// Read families formed straight from reads: coordinate clusters (tolerance
// chains, edit-distance limit, strand classes, template spans), mismatch
// components, and the edit distances behind them.
#include "UmiTestRecords.h"

#include "algo/umi/ClusterUmiReads.h"
#include "algo/umi/UMIParam.h"
#include "readdata/reads/ReadFileHeader.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

using namespace UMI_MODEL;

namespace {

// Holds the records of one test input. The tests hand reads to a clusterer as raw pointers into
// what family built, so the Block has to stay alive for as long as the clusters are read.
struct Block {
    TestFamily family;
    std::vector<BAMRead*> reads;
    BAMRead* add(const RecordFields& f)
    {
        reads.push_back(family.add(f));
        return reads.back();
    }
    // A forward first read at pos1 and a reverse second read ending at end2.
    void pair(const std::string& name, int32_t pos1, int32_t end2, const std::string& umi = "", uint16_t extra1 = 0x40,
              uint16_t extra2 = 0x80, const std::string& bases1 = "")
    {
        // The second read starts at end2 - 10, so it ends at end2 only when its alignment covers
        // 10 reference bases; a caller changing the default cigar would shift every expected end.
        RecordFields a;
        a.name = name;
        // 0x20 marks the mate as reverse and matches the 0x10 set on the second read. The
        // first/second-of-pair bits come from the caller, so swapping extra1 and extra2 puts the
        // second-of-pair read on the left without moving anything.
        a.flag = (uint16_t)(0x1 | 0x20 | extra1);
        a.pos = pos1;
        a.bases = bases1;
        a.mtid = 0;
        a.mpos = end2 - 10;
        if (!umi.empty())
            a.aux = auxZ("RX", umi);
        // Copying after the tag is set gives both mates the same name, contig and RX value; only
        // strand, position and bases are then replaced.
        RecordFields b = a;
        b.flag = (uint16_t)(0x1 | 0x10 | extra2);
        b.pos = end2 - 10;
        b.bases = "";
        b.mpos = pos1;
        add(a);
        add(b);
    }
};

const ReadFileHeader& noHeader()
{
    static ReadFileHeader header({}, nullptr);
    return header;
}

// Cluster texts: read names of the first members, in cluster order.
std::vector<std::string> names(const SingleReadClusterArray& clusters)
{
    std::vector<std::string> out;
    for (const auto& c : clusters) {
        std::string t;
        for (const BAMRead* r : c.reads)
            t += (t.empty() ? "" : ",") + std::string(r->qname);
        out.push_back(t);
    }
    return out;
}

// One name stands for a pair because both mates share it, so two pairs a and b in one cluster read
// "a,b".
std::vector<std::string> names(const PairedReadClusterArray& clusters)
{
    std::vector<std::string> out;
    for (const auto& c : clusters) {
        std::string t;
        for (const auto& [a, b] : c.reads)
            t += (t.empty() ? "" : ",") + std::string(a->qname);
        out.push_back(t);
    }
    return out;
}

// An edTol of -1 turns the edit-distance limit off, while 0 demands equal bases. The clusterers
// take a pointer to the result, so tests keep it in a local that outlives them.
UMIParam params(int tol, int edTol, int duplex = 0)
{
    UMIParam p;
    p.coord_cmp_tol = tol;
    p.edit_dist_tol = edTol;
    p.duplex = duplex;
    p.umi_tag = "RX";
    return p;
}

// Tolerance applies between neighbours, not across a whole cluster. With 1, 100 and 102 join
// through 101; with 8, 110 joins because it is 8 from 102, although it is 10 from 100.
TEST(ClusterByCoord, SingleReadsChainWithinTheTolerance)
{
    struct Case {
        int tol;
        std::vector<std::string> want;
    } cases[] = {
        {0, {"p100", "p101", "p102", "p110"}},
        {1, {"p100,p101,p102", "p110"}},
        {8, {"p100,p101,p102,p110"}},
    };
    for (const Case& c : cases) {
        Block block;
        // Positions are given out of order, so the ascending names expected below must come from
        // the clusterer's own ordering.
        for (int pos : {110, 102, 100, 101}) {
            RecordFields f;
            f.name = "p" + std::to_string(pos);
            f.pos = pos;
            block.add(f);
        }
        UMIParam p = params(c.tol, -1);
        ClusterUmiReadsByCoord clusterer(&p);
        PairedReadClusterArray paired;
        SingleReadClusterArray single;
        clusterer.cluster(noHeader(), block.reads, paired, single);
        EXPECT_TRUE(paired.empty());
        EXPECT_EQ(names(single), c.want) << "tolerance " << c.tol;
        // no pair: single clusters number from 1
        EXPECT_EQ(single.front().serial, 1);
        EXPECT_EQ(single.front().molId.size(), 8u);
    }
}

// Both ends must lie within the tolerance. Pair b is 1 away from a at each end and joins; c starts
// 1 after b but ends 9 later (310 against 301), so it stands alone.
TEST(ClusterByCoord, PairsSplitByKeyAndChainByBothEnds)
{
    Block block;
    block.pair("a", 100, 300);
    block.pair("b", 101, 301);   // chains to a with tolerance 1
    block.pair("c", 102, 310);   // second end too far
    block.pair("d", 100, 300, "", 0x80, 0x40);   // other strand class (first-of-pair bit)
    RecordFields lone;           // mate absent: a single read
    lone.name = "lone";
    lone.flag = 0x1 | 0x40;
    block.add(lone);
    // It shares its name with pair a, so the 0x100 flag is what must keep it from being matched up
    // as a mate; it is expected among the singles.
    RecordFields secondary;      // never paired
    secondary.name = "a";
    secondary.flag = 0x1 | 0x100 | 0x40;
    secondary.pos = 500;
    block.add(secondary);

    UMIParam p = params(1, -1);
    ClusterUmiReadsByCoord clusterer(&p);
    // Set by hand so that the result does not depend on the environment the test runs in.
    clusterer.widenSpan = true;
    PairedReadClusterArray paired;
    SingleReadClusterArray single;
    clusterer.cluster(noHeader(), block.reads, paired, single);
    std::vector<std::string> want = {"d", "a,b", "c"};
    EXPECT_EQ(names(paired), want);
    EXPECT_EQ(names(single), (std::vector<std::string>{"lone", "a"}));
    for (size_t i = 0; i < paired.size(); ++i)
        EXPECT_EQ(paired[i].serial, (int)i);
    // Numbering continues from the pair clusters: three of them take 0 to 2, so the first single
    // gets 3.
    EXPECT_EQ(single.front().serial, 3);
    // span: first ends' 5' minimum to the second ends' 5' maximum + 1
    EXPECT_EQ(paired[1].pos, 100);
    // The largest second end belongs to b: its reverse read covers 291 to 300, so its 5' base is
    // 300 and the exclusive end is 301.
    EXPECT_EQ(paired[1].posEnd, 301);

    clusterer.widenSpan = false;   // "rev_1640"
    // The same output arrays are passed again, so each call has to replace the earlier clusters
    // rather than append to them.
    clusterer.cluster(noHeader(), block.reads, paired, single);
    for (const auto& c : paired) {
        EXPECT_EQ(c.pos, INT64_MIN);
        EXPECT_EQ(c.posEnd, INT64_MAX);
    }

    // The clusterer sees this change through its pointer to p. With no tolerance a and b separate,
    // which turns three pair clusters into four.
    p.coord_cmp_tol = 0;
    clusterer.cluster(noHeader(), block.reads, paired, single);
    EXPECT_EQ(paired.size(), 4u);

    // Empty input must also clear the outputs, which still hold the four clusters of the previous
    // call.
    std::vector<BAMRead*> none;
    clusterer.cluster(noHeader(), none, paired, single);
    EXPECT_TRUE(paired.empty());
    EXPECT_TRUE(single.empty());
}

// Run in a child with "rev_1640" set (the switch is read once).
TEST(ClusterByCoord, DISABLED_SpanLeftUnsetByTheSwitch)
{
    Block block;
    block.pair("a", 100, 300);
    UMIParam p = params(0, -1);
    // widenSpan is deliberately left alone here, as its initial value is what the environment
    // variable decides.
    ClusterUmiReadsByCoord clusterer(&p);
    PairedReadClusterArray paired;
    SingleReadClusterArray single;
    clusterer.cluster(noHeader(), block.reads, paired, single);
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(paired[0].pos, INT64_MIN);
    EXPECT_EQ(paired[0].posEnd, INT64_MAX);
}

TEST(ClusterByCoord, SwitchReadFromTheEnvironment)
{
    char self[4096];
    // readlink does not terminate the string, so one byte is held back for the terminator written
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    CommandResult r = runCommand({"/usr/bin/env", "rev_1640=1", self, "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=ClusterByCoord.DISABLED_SpanLeftUnsetByTheSwitch"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A filter that matches nothing can also exit with status 0, so the output must show that one
    // test really ran.
    EXPECT_NE(r.out.find("1 test"), std::string::npos) << r.out;
}

// All three pairs have the same coordinates, so only the class can split them. Tag suffix and read
// order count together: "-0" with the first read on the left equals "-1" with the second read on
// the left, while "other" changes the suffix alone and is kept apart.
TEST(ClusterByCoord, DuplexStrandsOfOneMoleculeShareAClass)
{
    Block block;
    // top strand: first read forward at the left; bottom: second read there
    block.pair("top", 100, 300, "ACGT-0", 0x40, 0x80);
    block.pair("bottom", 100, 300, "ACGT-1", 0x80, 0x40);
    block.pair("other", 100, 300, "ACGT-1", 0x40, 0x80);
    UMIParam p = params(0, -1, 1);
    ClusterUmiReadsByCoord clusterer(&p);
    PairedReadClusterArray paired;
    SingleReadClusterArray single;
    clusterer.cluster(noHeader(), block.reads, paired, single);
    EXPECT_EQ(names(paired), (std::vector<std::string>{"other", "bottom,top"}));
}

// Only forward-reverse pairs mapped on one contig set the template span; an
// unmapped end becomes the second end, a mate on a smaller contig the first.
TEST(ClusterByCoord, SpanOnlyFromForwardReversePairsOnOneContig)
{
    Block block;
    RecordFields mapped;
    mapped.name = "u";
    mapped.flag = 0x1 | 0x8 | 0x80;
    mapped.pos = 100;
    RecordFields unmapped = mapped;   // placed at its mate, found first
    unmapped.flag = 0x1 | 0x4 | 0x40;
    unmapped.cigar = "";
    block.add(unmapped);
    block.add(mapped);
    // The strands here are forward and reverse, so the differing contigs are what leaves the span
    // unset. Position 700 on contig 0 must still come before position 50 on contig 1, since contig
    // outranks position.
    RecordFields far = mapped;        // second read on contig 1, its mate on 0
    far.name = "x";
    far.flag = 0x1 | 0x80 | 0x10;
    far.tid = 1;
    far.pos = 50;
    RecordFields near = far;
    near.flag = 0x1 | 0x40;
    near.tid = 0;
    near.pos = 700;
    block.add(far);
    block.add(near);
    UMIParam p = params(0, -1);
    ClusterUmiReadsByCoord clusterer(&p);
    clusterer.widenSpan = true;
    PairedReadClusterArray paired;
    SingleReadClusterArray single;
    clusterer.cluster(noHeader(), block.reads, paired, single);
    ASSERT_EQ(paired.size(), 2u);
    EXPECT_TRUE(single.empty());
    for (const auto& c : paired) {
        EXPECT_EQ(c.pos, INT64_MIN) << c.reads[0].first->qname;
        EXPECT_EQ(c.posEnd, INT64_MAX) << c.reads[0].first->qname;
        const BAMRead* first = c.reads[0].first;
        if (std::string(first->qname) == "u")
            EXPECT_FALSE(first->flag & 0x4);
        else
            EXPECT_EQ(first->tid, 0);
    }
}

// The pairs share coordinates, and z differs from x and y only in its last base (A for C), a
// distance of 1. Limit 0 therefore splits it off and limit 1 keeps it.
TEST(ClusterByCoord, EditDistanceLimitSplitsNeighbours)
{
    struct Case {
        int edTol;
        std::vector<std::string> want;
    } cases[] = {
        {-1, {"x,y,z"}},
        {0, {"x,y", "z"}},
        {1, {"x,y,z"}},
    };
    for (const Case& c : cases) {
        Block block;
        block.pair("x", 100, 300, "", 0x40, 0x80, "ACGTACGTAC");
        block.pair("y", 100, 300, "", 0x40, 0x80, "ACGTACGTAC");
        block.pair("z", 100, 300, "", 0x40, 0x80, "ACGTACGTAA");
        UMIParam p = params(0, c.edTol);
        ClusterUmiReadsByCoord clusterer(&p);
        PairedReadClusterArray paired;
        SingleReadClusterArray single;
        clusterer.cluster(noHeader(), block.reads, paired, single);
        EXPECT_EQ(names(paired), c.want) << "limit " << c.edTol;
    }
}

// Reads are linked when their mismatch count is at or below the limit, and a cluster is a
// connected component of those links. Reads of different length are never compared as equals, so
// s5 stays alone, and the shorter length is listed first.
TEST(ClusterSimple, MismatchComponentsPerLength)
{
    Block block;
    auto single = [&](const std::string& name, const std::string& bases) {
        RecordFields f;
        f.name = name;
        f.bases = bases;
        // The cigar follows the base count, so that s5 gets 9M and the record stays consistent.
        f.cigar = std::to_string(bases.size()) + "M";
        block.add(f);
    };
    single("s1", "AAAAAAAAAA");
    single("s2", "AAAAAACCCC");   // 4 from s1
    single("s3", "AGGGGACCCC");   // 4 from s2, 9 from s1: joins through s2
    single("s4", "TTTTTTTTTT");
    single("s5", "AAAAAAAAA");    // other length
    block.pair("p1", 100, 300);
    block.pair("p2", 150, 350);   // same bases: linked whatever the position
    UMIParam p = params(0, -1);
    p.cluster_mismatch_limit = 4;
    ClusterUmiReadsSimple clusterer(&p);
    PairedReadClusterArray paired;
    SingleReadClusterArray singles;
    clusterer.cluster(noHeader(), block.reads, paired, singles);
    EXPECT_EQ(names(paired), (std::vector<std::string>{"p1,p2"}));
    EXPECT_EQ(names(singles), (std::vector<std::string>{"s5", "s1,s2,s3", "s4"}));
    EXPECT_EQ(singles.front().serial, 1);

    // Both links, s1 to s2 and s2 to s3, need exactly 4 mismatches, so a limit of 3 breaks the
    // chain into separate reads.
    p.cluster_mismatch_limit = 3;
    clusterer.cluster(noHeader(), block.reads, paired, singles);
    EXPECT_EQ(names(singles), (std::vector<std::string>{"s5", "s1", "s2", "s3", "s4"}));
}

// Plain reference for editDistance: d[i][j] is the cost of turning the first i letters of a into
// the first j of b, and the whole table is kept so each step is easy to check.
uint64_t fullTableDistance(const std::string& a, const std::string& b, bool transposition)
{
    std::vector<std::vector<uint64_t>> d(a.size() + 1, std::vector<uint64_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j - 1] + (a[i - 1] != b[j - 1]), d[i - 1][j] + 1, d[i][j - 1] + 1});
            // An adjacent swap costs 1 on top of the prefixes before both letters, and swapped
            // letters are not edited again: "CA" to "ABC" costs 3, not 2. The i and j guards keep
            // the look-back inside the table.
            if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

TEST(EditDistance, TwoRowsAgreeWithTheFullTable)
{
    // The fixed seed makes a failure repeatable. Lengths run from 0 to 11, so empty strings occur,
    // and three letters make matches and swaps frequent.
    std::mt19937 rng(5);
    for (int n = 0; n < 300; ++n) {
        std::string a(rng() % 12, 'A'), b(rng() % 12, 'A');
        for (char& c : a)
            c = "ACG"[rng() % 3];
        for (char& c : b)
            c = "ACG"[rng() % 3];
        for (int t : {0, 1})
            ASSERT_EQ(editDistance(a.data(), a.size(), b.data(), b.size(), t), fullTableDistance(a, b, t))
                << a << " " << b << " " << t;
    }
    EXPECT_EQ(editDistance("AB", 2, "BA", 2, 0), 2u);
    EXPECT_EQ(editDistance("AB", 2, "BA", 2, 1), 1u);
}

// The matched list holds indices into a: for "ACGT" against "AGT" the C is dropped, leaving 0, 2,
// 3. "AC" against "CA" can keep either letter at distance 2. Without both quality arrays the A at
// 0 is kept; with them C, at 30 and 25, beats A, at 10 and 40.
TEST(EditDistance, MatchesFollowQualitiesOnTies)
{
    struct Case {
        std::string a, b;
        std::vector<uint8_t> qa, qb;   // empty: no qualities
        uint64_t distance;
        std::vector<int32_t> matched;
    } cases[] = {
        {"ACGT", "AGT", {}, {}, 1, {0, 2, 3}},
        {"ACGT", "", {}, {}, 4, {}},
        {"", "ACG", {}, {}, 3, {}},
        {"AC", "CA", {}, {}, 2, {0}},
        {"AC", "CA", {10, 30}, {25, 40}, 2, {1}},
        {"AC", "CA", {10, 30}, {}, 2, {0}},
    };
    for (const Case& c : cases) {
        // Prefilled with a value no case expects, so the test fails if the call leaves old
        // contents in place, even where the result should be empty.
        std::vector<int32_t> matched = {99};
        const char* qa = c.qa.empty() ? nullptr : (const char*)c.qa.data();
        const char* qb = c.qb.empty() ? nullptr : (const char*)c.qb.data();
        EXPECT_EQ(editDistanceWithMatches(c.a.data(), c.b.data(), qa, qb, c.a.size(), c.b.size(), &matched),
                  c.distance)
            << c.a << "/" << c.b;
        EXPECT_EQ(matched, c.matched) << c.a << "/" << c.b;
    }
}

}  // namespace
