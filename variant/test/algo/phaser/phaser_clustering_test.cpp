// Window read clustering and event phase blocks on rows and read threads
// built in code: centre seeding, refinement, ties and the small-centre drop;
// the read-phase rules, allele calls, extension stops and the final update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/phaser/EvtPhaseBlock.h"
#include "algo/phaser/WindowClustering.h"

using namespace PHASER;

namespace {

std::vector<FeatureRow> repeat(const std::vector<FeatureRow>& groups, int n)
{
    std::vector<FeatureRow> rows;
    for (const FeatureRow& g : groups)
        for (int i = 0; i < n; ++i)
            rows.push_back(g);
    return rows;
}

struct Clustered {
    std::vector<FeatureRow> centers;
    std::vector<int32_t> assignment, distances;
};

Clustered cluster(const std::vector<FeatureRow>& rows, ClusterParam p = {})
{
    Clustered c;
    clusterReads(p, rows, c.centers, c.assignment, c.distances);
    return c;
}

TEST(PhaserClustering, AssignmentTiesAreUnassignedUnlessALaterCentreIsNearer)
{
    const std::vector<FeatureRow> centers = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 0}};
    struct Case {
        FeatureRow row;
        int32_t assigned, distance;
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, 2, 1},      // tie of 0 and 1, then 2 is nearer
        {{0, 1, 0, 1}, -1, 2},     // 2 each to centres 0, 1 and 2
        {{-1, -1, -1, -1}, -1, 0}, // no known entry ties everywhere
        {{1, -1, -1, 1}, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> a, d;
        assignToCenters({c.row}, centers, a, d);
        EXPECT_EQ(a[0], c.assigned);
        EXPECT_EQ(d[0], c.distance);
    }
}

TEST(PhaserClustering, RefinementTakesTheMajorityWithTheLowestAlleleOnTies)
{
    const std::vector<FeatureRow> rows = {{0, 1, -1}, {1, 1, 2}, {1, 0, -1}, {0, 0, 3}};
    std::vector<FeatureRow> centers = {{-1, -1, -1}, {3, 3, 3}};
    refineCenters(rows, centers, {0, 0, 0, -1});
    EXPECT_EQ(centers[0], (FeatureRow{1, 1, 2}));
    EXPECT_EQ(centers[1], (FeatureRow{0, 0, 0}));  // no assigned row
}

TEST(PhaserClustering, WindowCases)
{
    const FeatureRow A = {0, 1, 1, 0}, B = {1, 0, 0, 1};
    struct Case {
        const char* what;
        std::vector<FeatureRow> rows;
        std::vector<FeatureRow> centers;
        std::vector<int32_t> assignment, distances;
    };
    std::vector<FeatureRow> between = repeat({{0, 0, 0, 0}, {1, 1, 1, 1}}, 5);
    between.push_back({0, 0, 1, 1});
    std::vector<FeatureRow> opposite = repeat({A, B}, 3);
    std::vector<FeatureRow> small = repeat({{0, 0, 0}, {1, 1, 1}}, 10);
    small.push_back({2, 2, 0});
    std::vector<int32_t> smallAssign(20), smallDist(21, 0);
    for (int i = 0; i < 20; ++i)
        smallAssign[(size_t)i] = i < 10 ? 0 : 1;
    smallAssign.push_back(0);
    smallDist[20] = 2;
    const Case cases[] = {
        {"identical rows", repeat({{0, 1, -1, 2}}, 4), {{0, 1, 0, 2}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"two opposite groups", opposite, {A, B}, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 0}},
        // The middle row becomes a third centre, too small to stay.
        {"a row between two centres",
         between,
         {{0, 0, 0, 0}, {1, 1, 1, 1}},
         {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, -1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"a centre seeded with -1 is refined at once",
         {{0, -1, 1}, {-1, 0, 1}, {0, 0, -1}},
         {{0, 0, 1}},
         {0, 0, 0},
         {0, 0, 0}},
        {"a centre below a tenth of the rows is dropped", small, {{0, 0, 0}, {1, 1, 1}}, smallAssign, smallDist},
        {"rows without a known entry", repeat({{-1, -1}}, 3), {{0, 0}}, {0, 0, 0}, {0, 0, 0}},
        {"unknown rows between two groups",
         {{0, 0}, {0, 0}, {1, 1}, {1, 1}, {-1, -1}},
         {{0, 0}, {1, 1}},
         {0, 0, 1, 1, -1},
         {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Clustered r = cluster(c.rows);
        EXPECT_EQ(r.centers, c.centers) << c.what;
        EXPECT_EQ(r.assignment, c.assignment) << c.what;
        EXPECT_EQ(r.distances, c.distances) << c.what;
    }
}

TEST(PhaserClustering, TheCentreCountIsBounded)
{
    const std::vector<FeatureRow> groups = {{0, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}};
    EXPECT_EQ(cluster(repeat(groups, 5)).centers.size(), 4u);
    EXPECT_EQ(cluster(repeat(groups, 5), {2, 10}).centers.size(), 2u);
}

TEST(PhaserEvtBlock, ReadPhaseRules)
{
    struct Case {
        double m0, m1;
        int32_t phase;
        bool poor;
    };
    const Case ruleA[] = {
        {0, 1000, 1, false}, {0, 900, 0, false},     {1000, 0, 2, false},
        {1000, 2000, 0, true}, {11000, 60000, 0, true}, {0, 0, 0, false},
    };
    for (const Case& c : ruleA) {
        const ReadCall r = phaseByRuleA(c.m0, c.m1);
        EXPECT_EQ(r.phase, c.phase) << c.m0 << "/" << c.m1;
        EXPECT_EQ(r.poor, c.poor) << c.m0 << "/" << c.m1;
        EXPECT_EQ(r.weight, std::abs(c.m0 - c.m1));
    }
    // Rule B: a margin of 100; poor when the smaller sum reaches twice the
    // read length and 3000 per covered event.
    const Case ruleB[] = {
        {0, 100, 1, false}, {0, 99, 0, false}, {6000, 100000, 0, true}, {5999, 100000, 1, false},
    };
    for (const Case& c : ruleB) {
        const ReadCall r = phaseByRuleB(c.m0, c.m1, 150, 2);
        EXPECT_EQ(r.phase, c.phase) << c.m0 << "/" << c.m1;
        EXPECT_EQ(r.poor, c.poor) << c.m0 << "/" << c.m1;
    }
    EXPECT_FALSE(phaseByRuleB(6000, 100000, 3001, 2).poor);  // below twice the length
}

TEST(PhaserEvtBlock, EventAllelesBalanceAndPurity)
{
    SNPEvent ev;
    ev.ref = 'A';
    ev.alts = {'G', 'T'};
    auto ev5 = [](std::initializer_list<std::pair<int, double>> v) {
        Evidence e{};
        for (auto [code, w] : v)
            e[(size_t)code] = w;
        return e;
    };
    struct Case {
        Evidence h0, h1;
        int32_t a0, a1;
        uint8_t flags;
    };
    const Case cases[] = {
        {ev5({{0, 1000}}), ev5({{2, 1000}}), 0, 1, 0},
        {ev5({{0, 1000}}), ev5({{3, 1000}}), 0, 2, 0},
        {ev5({{0, 1000}}), ev5({{2, 100}}), 0, 1, EVT_UNBALANCED},  // 100 < 0.2 * 1100
        {ev5({{0, 1000}}), ev5({{2, 250}}), 0, 1, 0},
        {ev5({{0, 800}, {2, 200}}), ev5({{2, 1000}}), 0, 1, EVT_IMPURE},
        {ev5({{0, 950}, {4, 50}}), ev5({{2, 1000}}), 0, 1, 0},
        {ev5({{0, 500}, {2, 500}}), ev5({{2, 1000}}), 0, 1, EVT_IMPURE},  // a tie takes the lowest code
        {ev5({{4, 1000}}), ev5({{4, 1000}}), 0, 0, 0},                    // no allele on either side
        {ev5({{4, 1000}}), ev5({{2, 1000}}), 1, 1, 0},
        {ev5({{0, 1000}, {4, 900}}), ev5({{2, 100}}), 0, 1, EVT_IMPURE | EVT_UNBALANCED},
    };
    for (const Case& c : cases) {
        double l = 0, m = 0;
        for (double x : c.h0)
            l += x;
        for (double x : c.h1)
            m += x;
        int32_t a0, a1;
        const uint8_t flags = callEventAlleles(ev, {c.h0, c.h1}, {l, m}, a0, a1, false);
        EXPECT_EQ(a0, c.a0);
        EXPECT_EQ(a1, c.a1);
        EXPECT_EQ(flags, c.flags) << c.a0 << "/" << c.a1;
    }
}

// Region events at the given positions, each with REF 'A' and ALT 'G'.
EvtDeque eventsAt(const std::vector<uint32_t>& pos)
{
    EvtDeque evs;
    for (uint32_t p : pos) {
        SNPEvent e;
        e.contig = "c1";
        e.pos = p;
        e.ref = 'A';
        e.alts = {'G'};
        evs.push_back(e);
    }
    return evs;
}

// A read over events [first, first + letters.size()) showing letters at quality 30.
ReadEvtThread readOver(const EvtDeque& evs, const char* name, uint64_t first, const std::string& letters)
{
    ReadEvtThread t;
    t.name = name;
    t.iEvt_s = first;
    t.iEvt_e = first + letters.size();
    t.start = evs[first].pos;
    t.end = evs[t.iEvt_e - 1].pos + 1;
    t.len = t.end - t.start;
    for (char c : letters)
        t.basequals.emplace_back((uint8_t)c, (uint8_t)30);
    return t;
}

void addReads(std::vector<ReadEvtThread>& out, const EvtDeque& evs, int n, uint64_t first, const std::string& letters)
{
    for (int i = 0; i < n; ++i)
        out.push_back(readOver(evs, "r", first, letters));
}

// Haplotypes 0/1, 1/0 at events [2, 4) of four, -1 elsewhere.
std::vector<std::vector<int32_t>> coreHaps()
{
    return {{-1, -1, 0, 1}, {-1, -1, 1, 0}};
}

// A block over the core [2, 4) of four events, extended over all of them.
EvtPhaseBlock extendCore(const EvtDeque& evs, const std::vector<ReadEvtThread>& reads, int debug = 0)
{
    EvtPhaseBlock b(2, 4, 0, 4);
    b.extend(evs, reads, coreHaps(), debug);
    return b;
}

TEST(PhaserEvtBlock, ExtensionStops)
{
    const EvtDeque evs = eventsAt({100, 200, 300, 400});
    struct Case {
        const char* what;
        std::string hap1, hap2;  // letters at events 1 to 3; event 0 is A/G
        int32_t hc_evts;
        std::vector<int32_t> h0;
    };
    // Event 1: clean (added), impure (passed over), or one read only (the end).
    const Case cases[] = {
        {"clean", "AAG", "GGA", 0, {0, 0, 0, 1}},
        {"impure event passed over", "xAG", "GGA", 0, {0, -1, 0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<ReadEvtThread> reads;
        std::string h1 = "A" + c.hap1, h2 = "G" + c.hap2;
        if (h1[1] == 'x') {
            h1[1] = 'A';
            addReads(reads, evs, 4, 0, h1);
            std::string odd = h1;
            odd[1] = 'G';
            addReads(reads, evs, 1, 0, odd);
        } else {
            addReads(reads, evs, 5, 0, h1);
        }
        addReads(reads, evs, 5, 0, h2);
        EvtPhaseBlock b = extendCore(evs, reads);
        EXPECT_EQ(b.hc_evts, c.hc_evts) << c.what;
        EXPECT_EQ(b.hc_evte, 4) << c.what;
        EXPECT_EQ(b.haps[0], c.h0) << c.what;
    }

    // Only one phased read reaches events 0 and 1: the extension ends there.
    {
        std::vector<ReadEvtThread> reads;
        addReads(reads, evs, 5, 2, "AG");
        addReads(reads, evs, 5, 2, "GA");
        addReads(reads, evs, 1, 0, "GGAG");
        EvtPhaseBlock b = extendCore(evs, reads);
        EXPECT_EQ(b.hc_evts, 2);
        EXPECT_EQ(b.haps[0][1], -1);
        // The final update marks such events thin and leaves them unphased.
        b.update(evs, reads, 0);
        EXPECT_EQ(b.evt_flags[0], EVT_THIN | EVT_IMPURE);
        EXPECT_EQ(b.evt_flags[1], EVT_THIN | EVT_IMPURE);
        EXPECT_EQ(b.haps[0][1], -1);
        EXPECT_EQ(b.haps[1][1], -1);
        EXPECT_EQ(b.hc_evts, 2);
    }

    // An unbalanced event (flag 16 alone) ends the extension although the
    // event beyond it would be called.
    {
        std::vector<ReadEvtThread> reads;
        addReads(reads, evs, 5, 0, "AAAG");
        addReads(reads, evs, 5, 0, "GGGA");
        addReads(reads, evs, 20, 1, "GGA");
        EvtPhaseBlock b = extendCore(evs, reads);
        EXPECT_EQ(b.hc_evts, 2);
        EXPECT_EQ(b.haps[0][0], -1);
        EXPECT_EQ(b.haps[0][1], -1);
    }
}

TEST(PhaserEvtBlock, FarEventsNeedTenReadsOnlyAfterAnAddition)
{
    // Events 0 and 1 lie more than 4000 bases before the core [2, 4).
    const EvtDeque evs = eventsAt({100, 200, 10000, 10100});
    for (int depth : {5, 10}) {
        std::vector<ReadEvtThread> reads;
        addReads(reads, evs, depth / 2 + depth % 2, 0, "AAAG");
        addReads(reads, evs, depth / 2, 0, "GGGA");
        testing::internal::CaptureStderr();
        EvtPhaseBlock b = extendCore(evs, reads, 4);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(b.hc_evts, 0) << depth;
        const size_t step1 = log.find("Step 1 ");
        ASSERT_NE(step1, std::string::npos) << log;
        const size_t head1 = log.find("ext_head to 1"), head0 = log.find("ext_head to 0");
        EXPECT_LT(head1, step1) << depth;
        // With 5 reads event 0 waits for the next step, with 10 it comes at once.
        if (depth == 5)
            EXPECT_GT(head0, step1) << log;
        else
            EXPECT_LT(head0, step1) << log;
    }
}

TEST(PhaserEvtBlock, UpdateTrimsToUsableHeterozygousEnds)
{
    const EvtDeque evs = eventsAt({100, 200, 300, 400, 500});
    std::vector<ReadEvtThread> reads;
    // Event 0 is homozygous, event 4 lies only in one read.
    addReads(reads, evs, 5, 0, "AAGA");
    addReads(reads, evs, 5, 0, "AGAG");
    reads.push_back(readOver(evs, "last", 3, "AG"));
    EvtPhaseBlock b(0, 5, 0, 5);
    b.extend(evs, reads, {{0, 0, 1, 0, 0}, {0, 1, 0, 1, 1}}, 0);
    b.update(evs, reads, 0);
    EXPECT_EQ(b.hc_evts, 1);
    EXPECT_EQ(b.hc_evte, 4);
    EXPECT_EQ(b.haps[0], (std::vector<int32_t>{0, 0, 1, 0, -1}));
    EXPECT_EQ(b.haps[1], (std::vector<int32_t>{0, 1, 0, 1, -1}));
    for (size_t r = 0; r < 10; ++r)
        EXPECT_EQ(b.read_phase[r], r < 5 ? 1 : 2);
    // A read that disagrees with both haplotypes everywhere turns poor.
    reads.push_back(readOver(evs, "odd", 1, "TTT"));
    for (auto& bq : reads.back().basequals)
        bq.second = 40;
    b.update(evs, reads, 0);
    EXPECT_EQ(b.read_flags.back() & READ_POOR, READ_POOR);
    EXPECT_EQ(b.read_phase.back(), 0);

    EvtPhaseBlock f = b;
    f.flip();
    EXPECT_EQ(f.haps[0], b.haps[1]);
    EXPECT_EQ(f.read_phase[0], 2);
    EXPECT_EQ(f.read_phase.back(), 0);
    f.hc_evts = 2;
    f.trimToHighConf();
    EXPECT_EQ(f.haps[1], (std::vector<int32_t>{-1, -1, 1, 0, -1}));
}

} // namespace
