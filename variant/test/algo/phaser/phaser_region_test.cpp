// Region phasing steps on data built in code: the BED flags and events of
// the output block from reads with real alignments, the poor-window rule,
// combined haplotypes over a single-centre window, the link of two event
// blocks, and one small region phased through the engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "algo/phaser/RegionPhasing.h"
#include "algo/phaser/phaser_support.h"
#include "readdata/reads/Read.h"

using namespace phasertest;
using namespace PHASER;

namespace {

uint8_t flagsAt(const std::deque<PhaseRegion>& q, uint32_t p)
{
    for (const PhaseRegion& r : q)
        if (r.start <= p && p < r.end)
            return r.flags;
    ADD_FAILURE() << "no region at " << p;
    return 0;
}

// A block over the events at 1000 and 1010 whose reads come from a BAM:
// names starting with 'a' are phase 1, 'b' phase 2, 'p' poor.
struct Generated {
    PhaseBlock pb;
    std::deque<PhaseRegion> regions;
};

struct Reads {
    int a = 0, b = 0, poor = 0;
    std::string cigarA = "150M";  // the first phase-1 read's
};

Generated generate(const Reads& want, const VariantPhaser::Param& par, uint32_t trackerEnd, int32_t depth)
{
    Inputs in;
    auto add = [&](const std::string& prefix, int n, const std::string& cigar) {
        for (int i = 0; i < n; ++i) {
            const std::string seq = in.ref.substr(980, cigar == "150M" ? 150 : 100);
            in.read(prefix + std::to_string(in.records.size()), 0, 980, cigar, seq);
        }
    };
    add("a", 1, want.cigarA);
    add("a", want.a - 1, "150M");
    add("b", want.b, "150M");
    add("p", want.poor, "150M");
    Stage s(in, in.vcf(""), {in.dir.file("o.vcf")});
    s.engineOn(0, kContigLength);
    std::vector<Read*> reads;
    s.walkerReads->fetch(0, kContigLength, 0, reads);

    EvtDeque events;
    std::vector<uint32_t> loci = {1000, 1010};
    for (uint32_t p : loci) {
        SNPEvent e;
        e.pos = p;
        e.ref = (uint8_t)in.ref[p];
        e.alts = {(uint8_t)(in.ref[p] == 'A' ? 'C' : 'A')};
        e.source = 2;
        events.push_back(e);
    }
    std::vector<ReadEvtThread> threads(reads.size());
    EvtPhaseBlock b(0, 2, 0, 2);
    b.hc_evts = 0;
    b.hc_evte = 2;
    b.haps[0] = {0, 1};
    b.haps[1] = {1, 0};
    b.evt_flags = {0, 0};
    for (size_t r = 0; r < reads.size(); ++r) {
        getReadEvtThread(reads[r], loci, threads[r]);
        const char c = reads[r]->qname[0];
        b.read_phase.push_back(c == 'a' ? 1 : c == 'b' ? 2 : 0);
        b.read_flags.push_back(c == 'p' ? READ_POOR : 0);
        b.read_wt.push_back(1000);
    }
    ReadVariantTracker tr;
    tr.start = 0;
    tr.depth.assign(trackerEnd, depth);
    Generated g;
    b.generatePhaseBlock(par, "c1", events, threads, {}, tr, g.pb, g.regions);
    g.pb.unpackReads();
    return g;
}

TEST(PhaserBlockGeneration, BedFlags)
{
    struct Case {
        const char* what;
        Reads reads;
        int32_t minDepth;
        double depthRatio, poorRatio;
        int32_t ignoreDel;
        uint32_t at;
        uint8_t flags;
    };
    const Case cases[] = {
        {"2 and 7 phased reads below a minimum of 3", {2, 7, 0}, 3, 0, 1.0, 300, 1050, REGION_PHASED | REGION_LOWCOV},
        {"3 and 7 phased reads at a minimum of 3", {3, 7, 0}, 3, 0, 1.0, 300, 1050, REGION_PHASED},
        {"11 poor reads over half of depth 20", {10, 10, 11}, 0, 0.2, 0.5, 300, 1050, REGION_PHASED | REGION_POOR},
        {"10 poor reads at half of depth 20", {10, 10, 10}, 0, 0.2, 0.5, 300, 1050, REGION_PHASED},
        {"one haplotype only", {5, 0, 0}, 0, 0, 1.0, 300, 1050, REGION_PHASED | REGION_PHASEBIAS},
        {"a 400-base deletion is no coverage", {1, 0, 0, "50M400D50M"}, 0, 0, 1.0, 300, 1100, REGION_LOWCOV},
        {"a 300-base deletion is coverage",
         {1, 0, 0, "50M300D50M"}, 0, 0, 1.0, 300, 1100, REGION_PHASED | REGION_PHASEBIAS | REGION_LOWCOV},
        {"every deletion counts without a limit",
         {1, 0, 0, "50M400D50M"}, 0, 0, 1.0, -1, 1100, REGION_PHASED | REGION_PHASEBIAS | REGION_LOWCOV},
        // Beyond the tracker's depth: never LOWCOV or POOR.
        {"outside the tracker", {2, 7, 11}, 3, 0.2, 0.5, 300, 1120, REGION_PHASED | REGION_EXT_LOWCOV},
    };
    for (const Case& c : cases) {
        VariantPhaser::Param par;
        par.min_phase_depth = c.minDepth;
        par.min_phase_depth_ratio = c.depthRatio;
        par.max_poor_depth_ratio = c.poorRatio;
        par.ignore_del_len = c.ignoreDel;
        // The LOWCOV flags of the deletion cases come from the ratio on an empty base.
        if (c.at == 1100)
            par.min_phase_depth_ratio = 0.2;
        const Generated g = generate(c.reads, par, 1110, 20);
        EXPECT_EQ(flagsAt(g.regions, c.at), c.flags) << c.what;
    }
}

TEST(PhaserBlockGeneration, BlockSpanAndEvents)
{
    VariantPhaser::Param par;
    const Generated g = generate({3, 3, 1}, par, 2000, 6);
    EXPECT_EQ(g.pb.rs, 980u);
    EXPECT_EQ(g.pb.re, 1130u);
    EXPECT_EQ(g.pb.ext_s, 980u);
    EXPECT_EQ(g.pb.ext_e, 1130u);
    EXPECT_EQ(g.pb.s, 1000u);
    EXPECT_EQ(g.pb.e, 1011u);
    ASSERT_EQ(g.pb.variants.size(), 2u);
    EXPECT_EQ(g.pb.haps, (std::vector<std::vector<int32_t>>{{0, 1}, {1, 0}}));
    // Poor reads get no scores; a read showing the reference at both events
    // differs once from each haplotype.
    EXPECT_EQ(g.pb.reads.size(), 6u);
    EXPECT_EQ(g.pb.reads.at("a1").scores, (std::vector<double>{-1, -1}));
    EXPECT_EQ(g.pb.reads.count("p6"), 0u);
    EXPECT_EQ(g.regions.front().start, 980u);
    EXPECT_EQ(g.regions.back().end, 1130u);
}

// The writer phases a block variant unless its tag carries 8, so a variant
// on a base that no phased read covers (an UNPHASED stretch) is tagged as
// thinly covered.
TEST(PhaserBlockGeneration, VariantsWithoutPhasedCoverageAreTaggedThin)
{
    struct Case {
        const char* what;
        Reads reads;
        uint8_t tag;
    };
    const Case cases[] = {
        {"phased reads of both haplotypes", {1, 1, 0}, 0},
        {"a 300-base deletion over the events is coverage", {1, 0, 0, "10M300D90M"}, 0},
        {"only poor reads and a 400-base deletion", {1, 0, 2, "10M400D90M"}, EVT_THIN | EVT_IMPURE},
    };
    for (const Case& c : cases) {
        VariantPhaser::Param par;
        const Generated g = generate(c.reads, par, 2000, 6);
        ASSERT_EQ(g.pb.variants.size(), 2u) << c.what;
        EXPECT_EQ(g.pb.variant_tags, (std::vector<uint8_t>{c.tag, c.tag})) << c.what;
        EXPECT_EQ(g.pb.variants[0].source, 2 | c.tag) << c.what;
        EXPECT_EQ(flagsAt(g.regions, 1000) & REGION_PHASED, c.tag ? 0 : REGION_PHASED) << c.what;
    }
}

TEST(PhaserRegion, PoorWindows)
{
    EvtDeque events;
    for (uint32_t p : {100, 200, 300}) {
        SNPEvent e;
        e.pos = p;
        e.ref = 'A';
        e.alts = {'G'};
        events.push_back(e);
    }
    // No valid read: one centre of -1, class 3.
    {
        const std::vector<FeatureRow> rows;
        std::vector<FeatureRow> centers;
        std::vector<int32_t> assignment, distances;
        clusterWindowRows(rows, 3, centers, assignment, distances);
        const ClusterWindow w = windowBlock("c1", events, 0, 3, {}, {}, rows, centers, distances);
        EXPECT_EQ(w.cls, WINDOW_POOR | WINDOW_SINGLE);
        EXPECT_EQ(w.block->haps, (std::vector<FeatureRow>{{-1, -1, -1}}));
        EXPECT_EQ(w.block->s, 100u);
        EXPECT_EQ(w.block->e, 301u);
    }
    // Four groups make four centres: a poor region whose reads all score 0.
    {
        std::vector<ReadEvtThread> threads;
        std::vector<size_t> valid;
        const char* groups[] = {"AAA", "GGG", "AGA", "GAG"};
        std::vector<std::string> names;
        for (int i = 0; i < 20; ++i)
            names.push_back("r" + std::to_string(i));
        for (int i = 0; i < 20; ++i) {
            ReadEvtThread t;
            t.name = names[(size_t)i].c_str();
            t.iEvt_s = 0;
            t.iEvt_e = 3;
            for (char c : std::string(groups[i % 4]))
                t.basequals.emplace_back((uint8_t)c, (uint8_t)30);
            threads.push_back(t);
            valid.push_back((size_t)i);
        }
        const std::vector<FeatureRow> rows = windowRows(events, 0, 3, threads, valid);
        EXPECT_EQ(rows[2], (FeatureRow{0, 1, 0}));
        std::vector<FeatureRow> centers;
        std::vector<int32_t> assignment, distances;
        clusterWindowRows(rows, 3, centers, assignment, distances);
        ASSERT_EQ(centers.size(), 4u);
        const ClusterWindow w = windowBlock("c1", events, 0, 3, threads, valid, rows, centers, distances);
        EXPECT_EQ(w.cls, WINDOW_POOR | WINDOW_SINGLE);
        EXPECT_EQ(w.block->reads.at("r5").scores, std::vector<double>{0});
    }
    // Two clean groups: two centres, class 0, scores minus the mismatches.
    {
        std::vector<ReadEvtThread> threads(10);
        std::vector<size_t> valid;
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i)
            names.push_back("r" + std::to_string(i));
        for (int i = 0; i < 10; ++i) {
            threads[(size_t)i].name = names[(size_t)i].c_str();
            threads[(size_t)i].iEvt_s = 0;
            threads[(size_t)i].iEvt_e = 3;
            for (char c : std::string(i < 5 ? "AAG" : "GGA"))
                threads[(size_t)i].basequals.emplace_back((uint8_t)c, (uint8_t)(i == 0 ? 9 : 30));
            valid.push_back((size_t)i);
        }
        const std::vector<FeatureRow> rows = windowRows(events, 0, 3, threads, valid);
        EXPECT_EQ(rows[0], (FeatureRow{-1, -1, -1}));  // below quality 10
        std::vector<FeatureRow> centers;
        std::vector<int32_t> assignment, distances;
        clusterWindowRows(rows, 3, centers, assignment, distances);
        const ClusterWindow w = windowBlock("c1", events, 0, 3, threads, valid, rows, centers, distances);
        EXPECT_EQ(w.cls, 0);
        EXPECT_EQ(w.block->reads.at("r1").scores, (std::vector<double>{0, -3}));
    }
}

TEST(PhaserRegion, TheLaterMateScoresAWindow)
{
    EvtDeque events;
    for (uint32_t p : {100, 200}) {
        SNPEvent e;
        e.pos = p;
        e.ref = 'A';
        e.alts = {'G'};
        events.push_back(e);
    }
    std::vector<ReadEvtThread> threads(12);
    std::vector<size_t> valid;
    for (size_t i = 0; i < threads.size(); ++i) {
        // Reads 10 and 11 are mates; the later one shows the second haplotype.
        threads[i].name = i < 10 ? (i < 5 ? "a" : "b") : "mate";
        threads[i].iEvt_s = 0;
        threads[i].iEvt_e = 2;
        const char* bases = i < 5 || i == 10 ? "AG" : "GA";
        for (int k = 0; k < 2; ++k)
            threads[i].basequals.emplace_back((uint8_t)bases[k], (uint8_t)30);
        valid.push_back(i);
    }
    const std::vector<FeatureRow> rows = windowRows(events, 0, 2, threads, valid);
    std::vector<FeatureRow> centers;
    std::vector<int32_t> assignment, distances;
    clusterWindowRows(rows, 2, centers, assignment, distances);
    ASSERT_EQ(centers, (std::vector<FeatureRow>{{0, 1}, {1, 0}}));
    const ClusterWindow w = windowBlock("c1", events, 0, 2, threads, valid, rows, centers, distances);
    EXPECT_EQ(w.block->reads.at("mate").scores, (std::vector<double>{-2, 0}));
}

// A row's allele in its window is its uniquely best centre, -1 when centres
// tie; the rows of one name (mates) take the last one's, as the window's
// read map by name keeps it; a single centre gives every row 0.
TEST(PhaserRegion, RowAllelesFollowTheWindowsScores)
{
    struct Row {
        const char* name;
        FeatureRow row;
        int32_t allele, single;  // against two centres, against one
    };
    const std::vector<Row> rows = {
        {"a", {0, 1, 1}, 0, 0},
        {"b", {1, 0, 0}, 1, 0},
        {"tie", {0, 0, -1}, -1, 0},
        {"unread", {-1, -1, -1}, -1, 0},
        {"mate", {0, 1, 1}, 1, 0},  // the later mate's
        {"near", {1, 0, 1}, 1, 0},
        {"mate", {1, 0, 0}, 1, 0},
        {"c", {0, 1, 0}, 0, 0},
    };
    std::vector<ReadEvtThread> threads(rows.size() + 1);
    std::vector<size_t> valid;
    std::vector<FeatureRow> featureRows;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Thread 0 is in no row: valid maps the rows to their threads.
        threads[i + 1].name = rows[i].name;
        valid.push_back(i + 1);
        featureRows.push_back(rows[i].row);
    }
    const std::vector<int32_t> two = rowAlleles(featureRows, {{0, 1, 1}, {1, 0, 0}}, threads, valid);
    const std::vector<int32_t> one = rowAlleles(featureRows, {{-1, -1, -1}}, threads, valid);
    ASSERT_EQ(two.size(), rows.size());
    ASSERT_EQ(one.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(two[i], rows[i].allele) << i << " " << rows[i].name;
        EXPECT_EQ(one[i], rows[i].single) << i << " " << rows[i].name;
    }
}

TEST(PhaserRegion, ASingleCentreWindowEndsARange)
{
    auto window = [](uint32_t k, std::vector<FeatureRow> centers, uint8_t cls) {
        ClusterWindow w;
        w.block = std::make_unique<PhaseBlock>();
        w.block->evt_s = k;
        w.block->evt_e = k + (uint32_t)centers[0].size();
        w.block->haps = std::move(centers);
        w.cls = cls;
        return w;
    };
    std::vector<ClusterWindow> windows;
    windows.push_back(window(0, {{0, 1}, {1, 0}}, 0));
    windows.push_back(window(2, {{0}}, WINDOW_SINGLE | WINDOW_HOM));
    windows.push_back(window(3, {{0, 0, 1}, {1, 1, 0}, {1, 1, 1}}, 0));
    const std::vector<std::vector<Feature>> haps = {{{1, 1}, {2, 0}, {3, -1}}, {{1, 0}, {2, 0}, {3, 2}}};
    std::vector<std::vector<int32_t>> combined;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    combineWindows(windows, haps, combined, ranges);
    // Window 2's unknown allele takes the other haplotype's centre.
    EXPECT_EQ(combined[0], (std::vector<int32_t>{1, 0, -1, 1, 1, 1}));
    EXPECT_EQ(combined[1], (std::vector<int32_t>{0, 1, -1, 1, 1, 1}));
    EXPECT_EQ(ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {3, 6}}));
}

TEST(PhaserRegion, LinkingBlocks)
{
    struct Case {
        double same, opposite;  // weights of the two shared reads
        bool flip, poor;
        std::vector<int32_t> h0;
    };
    const Case cases[] = {
        {10, 10, false, true, {0, 1, -1, 0}},  // no flip on a tie; POOR drops the extensions
        {100, 4, false, false, {0, 1, 0, 0}},
        {4, 100, true, false, {1, 0, -1, 0}},  // flipped, event 2 then disagrees
        {0, 0, false, true, {0, 1, -1, 0}},
    };
    for (const Case& c : cases) {
        EvtPhaseBlock cb(0, 2, 0, 3), b(3, 4, 2, 4);
        cb.hc_evts = 0;
        cb.hc_evte = 3;
        cb.haps[0] = {0, 1, 0, -1};
        cb.haps[1] = {1, 0, 1, -1};
        b.hc_evts = 2;
        b.hc_evte = 4;
        b.haps[0] = {-1, -1, 0, 0};
        b.haps[1] = {-1, -1, 1, 1};
        const bool shared = c.same > 0;
        cb.read_phase = {shared ? 1 : 0, shared ? 1 : 0, 2};
        cb.read_wt = {c.same, c.opposite, 50};
        b.read_phase = {1, 2, 0};
        b.read_wt = {c.same, c.opposite, 0};
        const BlockLink link = linkEvtBlock(cb, b);
        EXPECT_EQ(link.flip, c.flip) << c.same << "/" << c.opposite;
        EXPECT_EQ(link.poor, c.poor) << c.same << "/" << c.opposite;
        EXPECT_EQ(cb.haps[0], c.h0) << c.same << "/" << c.opposite;
        EXPECT_EQ(cb.e, 4);
        EXPECT_EQ(cb.hc_evte, 4);
        // The unshared read keeps its (possibly flipped) phase.
        EXPECT_EQ(cb.read_phase[2], c.flip ? 1 : 2);
    }
}

// Two hets 40 bases apart, each on half of 20 reads; returns the VCF.
std::string twoHets(Inputs& in, long& s1, long& s2)
{
    s1 = 1000;
    s2 = 1040;
    while (in.ref[(size_t)s1] != 'A')
        ++s1;
    while (in.ref[(size_t)s2] != 'A')
        ++s2;
    for (int i = 0; i < 20; ++i) {
        std::string seq = in.ref.substr(950, 150);
        seq[(size_t)((i % 2 == 0 ? s1 : s2) - 950)] = 'G';
        in.read("h" + std::to_string(i), 0, 950, "150M", seq);
    }
    const std::string body = rec("c1", s1 + 1, "A", "G", "PASS", "GT", "0/1") +
                             rec("c1", s2 + 1, "A", "G", "PASS", "GT", "0/1");
    return in.vcf(body);
}

std::unique_ptr<Algo::Result> runWholeContig(Stage& s)
{
    VariantPhaser::Engine& e = s.engineOn(0, kContigLength);
    e.exec(0, kContigLength);
    return std::unique_ptr<Algo::Result>(e.done());
}

std::unique_ptr<Algo::Result> phaseTwoHets(Inputs& in, long& s1, long& s2)
{
    Stage s(in, twoHets(in, s1, s2), {in.dir.file("o.vcf")});
    return runWholeContig(s);
}

TEST(PhaserRegion, TwoLinkedHetsBecomeOneBlock)
{
    Inputs in;
    long s1, s2;
    std::unique_ptr<Algo::Result> r = phaseTwoHets(in, s1, s2);
    auto* pr = dynamic_cast<VariantPhaser::Result*>(r.get());
    ASSERT_NE(pr, nullptr);
    ASSERT_TRUE(pr->tailBlock);
    PhaseBlock b = *pr->tailBlock;
    b.unpackReads();
    ASSERT_EQ(b.variants.size(), 2u);
    // The two alternatives lie on different haplotypes.
    EXPECT_EQ(b.haps[0][0] + b.haps[0][1], 1);
    EXPECT_EQ(b.haps[0][0] + b.haps[1][0], 1);
    EXPECT_EQ(b.s, (uint32_t)s1);
    EXPECT_EQ(b.e, (uint32_t)s2 + 1);
    EXPECT_EQ(b.reads.size(), 20u);
    EXPECT_FALSE(pr->regions.empty());
}

TEST(PhaserRegion, DebugGraphFilesAreWrittenInTheWorkingDirectory)
{
    Inputs in;
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(in.dir.file(""));
    // The stage takes its debug level from the environment.
    setenv("dbgloc", "#4", 1);
    testing::internal::CaptureStderr();
    long s1, s2;
    std::unique_ptr<Algo::Result> r = phaseTwoHets(in, s1, s2);
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("dbgloc");
    std::filesystem::current_path(cwd);
    const std::string tag = "split_A" + std::to_string(s1) + "_" + std::to_string(s2 + 1);
    for (const char* step : {"_init", "_prune", "_done"}) {
        const std::string dot = readFile(in.dir.file(tag + step + ".dot"));
        EXPECT_EQ(dot.rfind("digraph FeatureThread{", 0), 0u) << step;
        EXPECT_EQ(dot.back(), '}') << step;
    }
    EXPECT_NE(log.find("ReadThreds : 20"), std::string::npos);
}

// A stage keeps the level it was built with: a later stage built without
// "dbgloc" neither silences it nor prints with it.
TEST(PhaserRegion, EachStageKeepsItsOwnDebugLevel)
{
    Inputs in;
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(in.dir.file(""));
    long s1, s2;
    const std::string vcf = twoHets(in, s1, s2);
    setenv("dbgloc", "#4", 1);
    Stage loud(in, vcf, {in.dir.file("loud.vcf")});
    unsetenv("dbgloc");
    Stage quiet(in, vcf, {in.dir.file("quiet.vcf")});
    testing::internal::CaptureStderr();
    runWholeContig(quiet);
    const std::string quietLog = testing::internal::GetCapturedStderr();
    const bool quietDot = std::filesystem::exists(in.dir.file("split_A" + std::to_string(s1) + "_" +
                                                              std::to_string(s2 + 1) + "_init.dot"));
    testing::internal::CaptureStderr();
    runWholeContig(loud);
    const std::string loudLog = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(quietLog.find("ReadThreds"), std::string::npos) << quietLog;
    EXPECT_FALSE(quietDot);
    EXPECT_NE(loudLog.find("ReadThreds : 20"), std::string::npos) << loudLog;
}

// Two windows of two hets, 4000 bases apart and linked by long reads, with
// short reads between them that overlap neither window: they take no thread
// and no features, yet keep their place among the region's reads, and each
// is a block read of scores (0, 0); so is the pair whose later mate lies
// between the windows. Returns the VCF; sites are the hets.
std::string quietReads(Inputs& in, std::vector<long>& sites)
{
    sites.clear();
    for (long p : {1000, 1050, 5000, 5050}) {
        while (in.ref[(size_t)p] != 'A')
            ++p;
        sites.push_back(p);
    }
    // The bases of [pos, pos + len) of one haplotype: G at every site on
    // the first.
    auto seqOf = [&](long pos, int len, bool first) {
        std::string seq = in.ref.substr((size_t)pos, (size_t)len);
        for (long p : sites)
            if (first && p >= pos && p < pos + len)
                seq[(size_t)(p - pos)] = 'G';
        return seq;
    };
    for (int i = 0; i < 12; ++i) {
        const bool first = i % 2 == 0;
        in.read("w" + std::to_string(i), 0, 950, "150M", seqOf(950, 150, first));
        in.read("x" + std::to_string(i), 0, 4950, "150M", seqOf(4950, 150, first));
    }
    for (int i = 0; i < 6; ++i)
        in.read("long" + std::to_string(i), 0, 900, "4300M", seqOf(900, 4300, i % 2 == 0));
    in.read("mate", 65, 960, "150M", seqOf(960, 150, true));
    for (long p : {2000, 2500, 3000, 3500})
        in.read("q" + std::to_string(p), 0, p, "150M", seqOf(p, 150, true));
    in.read("mate", 129, 3200, "150M", seqOf(3200, 150, true));
    std::string body;
    for (long p : sites)
        body += rec("c1", p + 1, "A", "G", "PASS", "GT", "0/1");
    return in.vcf(body);
}

TEST(PhaserRegion, ReadsOverNoWindowKeepTheirPlaceAndAZeroScore)
{
    Inputs in;
    std::vector<long> sites;
    const std::string vcf = quietReads(in, sites);
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(in.dir.file(""));
    setenv("dbgloc", "#4", 1);
    Stage s(in, vcf, {in.dir.file("o.vcf")});
    unsetenv("dbgloc");
    testing::internal::CaptureStderr();
    std::unique_ptr<Algo::Result> r = runWholeContig(s);
    const std::string log = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(cwd);
    auto* pr = dynamic_cast<VariantPhaser::Result*>(r.get());
    ASSERT_NE(pr, nullptr);
    ASSERT_TRUE(pr->tailBlock);
    PhaseBlock b = *pr->tailBlock;
    b.unpackReads();
    ASSERT_EQ(b.variants.size(), 4u);
    for (size_t j = 0; j < 4; ++j)
        EXPECT_EQ(b.haps[0][j], b.haps[0][0]) << j;
    EXPECT_NE(b.haps[0][0], b.haps[1][0]);
    // Every read of the region, the later mate for the pair.
    EXPECT_EQ(b.reads.size(), 35u);
    for (const auto& [name, start] : std::vector<std::pair<std::string, uint32_t>>{
             {"q2000", 2000}, {"q2500", 2500}, {"q3000", 3000}, {"q3500", 3500}, {"mate", 3200}}) {
        const auto it = b.reads.find(name);
        ASSERT_NE(it, b.reads.end()) << name;
        EXPECT_EQ(it->second.start, start) << name;
        EXPECT_EQ(it->second.end, start + 150) << name;
        EXPECT_EQ(it->second.scores, (std::vector<double>{0, 0})) << name;
    }
    // The debug lines number the reads in cache order, the quiet ones with
    // no features.
    ASSERT_NE(log.find("ReadThreds : 36\n"), std::string::npos) << log;
    const std::string threads = log.substr(log.find("ReadThreds : 36\n"));
    std::vector<std::string> lines = splitLines(threads);
    ASSERT_GE(lines.size(), 37u);
    int quietLines = 0;
    for (int i = 0; i < 36; ++i) {
        const std::string& l = lines[(size_t)i + 1];
        EXPECT_EQ(l.rfind("R" + std::to_string(i) + " ", 0), 0u) << l;
        const bool quiet = l.find(" q") != std::string::npos || l == "R" + std::to_string(i) + " mate :";
        if (quiet) {
            ++quietLines;
            EXPECT_EQ(l.back(), ':') << l;
        } else {
            EXPECT_NE(l.back(), ':') << l;
        }
    }
    EXPECT_EQ(quietLines, 5);
}

// The same reads through the driver: one phase set over the four hets,
// the alternatives on one haplotype, at 1 and 4 threads and with shard
// borders among the reads between the windows, where the blocks are joined
// by their reads; in one shard the phased stretch is the long reads' span.
TEST(PhaserRegion, ReadsOverNoWindowJoinAcrossShards)
{
    Inputs in;
    std::vector<long> sites;
    const std::string vcf = quietReads(in, sites);
    const std::string bam = in.bam();
    std::vector<std::string> want;
    for (long p : sites)
        want.push_back("c1\t" + std::to_string(p + 1) + "\t.\tA\tG\t50\tPASS\t.\tGT:PS\t1|0:" +
                       std::to_string(sites[0] + 1));
    for (const char* shards : {"30000/1000", "2700/100", "1100/100"}) {
        std::string bed1;
        for (const char* threads : {"1", "4"}) {
            const std::string what = std::string(shards) + " -t " + threads;
            const std::string out = in.dir.file("out.vcf"), bed = in.dir.file("out.bed");
            const CommandResult r = runCommand({DRIVER_PATH, "-t", threads, "--traverse_param", shards, "-r",
                                                in.dir.file("ref.fa"), "-i", bam, "--algo", "VariantPhaser", "-v",
                                                vcf, "--out_bed", bed, out});
            ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
            EXPECT_EQ(bodyLines(readFile(out)), want) << what;
            if (bed1.empty())
                bed1 = readFile(bed);
            else
                EXPECT_EQ(readFile(bed), bed1) << what;
        }
        if (std::string(shards) == "30000/1000") {
            EXPECT_EQ(bed1, "c1\t900\t5200\n");
        }
    }
}

} // namespace
