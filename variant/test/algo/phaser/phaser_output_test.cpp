// The phased VCF, the extra VCF and the BED, and the joining of blocks
// across shards: synthetic shard results are merged in shard order, the run
// is ended, and the files are compared as text.
#include <gtest/gtest.h>

#include "algo/phaser/phaser_support.h"
#include "readdata/reference/IntervalList.h"

using namespace phasertest;
using PHASER::PhaseBlock;
using PHASER::PhaseRegion;

namespace {

struct Variant {
    uint32_t pos;  // 0-based
    char ref, alt;
    int h0, h1;
    uint8_t tag = 0;
    uint8_t source = PHASER::SOURCE_VCF;
};

PhaseBlock makeBlock(const char* chr, uint32_t s, uint32_t e, uint32_t ext_s, uint32_t ext_e,
                     const std::vector<Variant>& vs)
{
    PhaseBlock b;
    b.chr = chr;
    b.s = s;
    b.e = e;
    b.rs = ext_s;
    b.re = ext_e;
    b.ext_s = ext_s;
    b.ext_e = ext_e;
    b.haps.resize(2);
    for (const Variant& v : vs) {
        PHASER::SNPEvent ev;
        ev.contig = chr;
        ev.pos = v.pos;
        ev.ref = (uint8_t)v.ref;
        ev.alts = {(uint8_t)v.alt};
        ev.source = v.source;
        b.variants.push_back(ev);
        b.variant_tags.push_back(v.tag);
        b.haps[0].push_back(v.h0);
        b.haps[1].push_back(v.h1);
    }
    return b;
}

std::unique_ptr<VariantPhaser::Result> result() { return std::make_unique<VariantPhaser::Result>(); }

Shard shard(const char* contig, Locus begin, Locus end)
{
    Shard s;
    s.contig = contig;
    s.begin = begin;
    s.end = end;
    return s;
}

// The examples of one block with its extra lines and BED regions.
const char* kBlockRecords =
    "c1\t500\t.\tA\tG\t50\tPASS\t.\tGT\t0|1\n"
    "c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT:AD\t0/1:5,5\n"
    "c1\t10480\t.\tC\tT\t50\tPASS\t.\tGT\t1/1\n"
    "c1\t10490\t.\tG\tA\t50\tPASS\t.\tGT\t0/1\n"
    "c1\t10500\t.\tT\tC\t50\tPASS\t.\tGT:AD\t0/1:3,4\n"
    "c1\t10510\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
    "c1\t10520\t.\tA\tG,T\t50\tPASS\t.\tGT\t1/2\n"
    "c1\t10530\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
    "c1\t10545\t.\tA\tG\t50\tPASS\t.\tGT\t./.\n"
    "c1\t10550\t.\tA\tG\t50\tPASS\t.\tAD\t3,4\n"
    "c1\t10560\t.\tA\tG\t50\tLowQual\t.\tGT:AD:PS\t1/1:3\n"
    "c1\t20000\t.\tA\tG\t50\tPASS\t.\tGT:PS\t1|0:777\n";

PhaseBlock exampleBlock()
{
    return makeBlock("c1", 10467, 10561, 10000, 12000,
                     {{10467, 'A', 'G', 0, 1},
                      // Seen in the reads only: no record, no extra line.
                      {10474, 'C', 'A', 0, 1, 0, PHASER::SOURCE_PILEUP},
                      {10499, 'T', 'C', 1, 0},
                      {10509, 'A', 'G', 0, 1, PHASER::TAG_P},
                      {10519, 'A', 'G', 0, 1},
                      {10529, 'A', 'G', 1, 1}});
}

class PhaserOutput : public ::testing::Test {
protected:
    // Runs the stage over synthetic results with the given options; the
    // main, extra and BED outputs are out, ext and bed.
    void run(const std::string& body, const std::vector<std::string>& options,
             const std::function<void(VariantPhaser&)>& feed)
    {
        const std::string vcf = in.vcf(body);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--out_ext", in.dir.file("ext.vcf"), "--out_bed", in.dir.file("b.bed"),
                                 in.dir.file("out.vcf")});
        Stage s(in, vcf, args);
        s.stage->init();
        feed(*s.stage);
        s.stage->done();
        out = bodyLines(readFile(in.dir.file("out.vcf")));
        ext = bodyLines(readFile(in.dir.file("ext.vcf")));
        bed = readFile(in.dir.file("b.bed"));
    }

    Inputs in;
    std::vector<std::string> out, ext;
    std::string bed;
};

TEST_F(PhaserOutput, BlockRecordsExtraLinesAndTaggedBed)
{
    run(kBlockRecords, {"--output_bed_tag", "1"}, [](VariantPhaser& st) {
        auto r = result();
        r->tailBlock = std::make_unique<PhaseBlock>(exampleBlock());
        r->regions = {{"c1", 10467, 10500, 3}, {"c1", 10500, 10561, 1}, {"c1", 15000, 16000, 0}};
        st.merge(shard("c1", 0, 30000), r.release());
    });
    const std::vector<std::string> expected = {
        "c1\t500\t.\tA\tG\t50\tPASS\t.\tGT\t0/1",
        "c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT:AD:PS\t0|1:5,5:10468",
        "c1\t10480\t.\tC\tT\t50\tPASS\t.\tGT:PS\t1|1:10468",
        "c1\t10490\t.\tG\tA\t50\tPASS\t.\tGT\t0/1",
        "c1\t10500\t.\tT\tC\t50\tPASS\t.\tGT:AD:PS\t1|0:3,4:10468",
        "c1\t10510\t.\tA\tG\t50\tPASS\t.\tGT\t0/1",
        "c1\t10520\t.\tA\tG,T\t50\tPASS\t.\tGT\t1/2",
        "c1\t10530\t.\tA\tG\t50\tPASS\t.\tGT\t0/1",
        "c1\t10545\t.\tA\tG\t50\tPASS\t.\tGT\t./.",
        "c1\t10550\t.\tA\tG\t50\tPASS\t.\tAD\t3,4",
        "c1\t10560\t.\tA\tG\t50\tLowQual\t.\tGT:AD:PS\t1|1:3:10468",
        "c1\t20000\t.\tA\tG\t50\tPASS\t.\tGT\t1/0",
    };
    EXPECT_EQ(out, expected);
    const std::vector<std::string> extra = {
        "c1\t10468\t.\tA\tG\t.\t.\t.\tGT:PS\t0|1:10468",
        "c1\t10500\t.\tT\tC\t.\t.\t.\tGT:PS\t1|0:10468",
        "c1\t10520\t.\tA\tG\t.\t.\t.\tGT:PS\t0|1:10468",
        "c1\t10530\t.\tA\tG\t.\t.\t.\tGT:PS\t1/1:10468",
    };
    EXPECT_EQ(ext, extra);
    EXPECT_EQ(bed, "c1\t10467\t10500\tPHASED,LOWCOV\nc1\t10500\t10561\tPHASED\nc1\t15000\t16000\tUNPHASED\n");
}

TEST_F(PhaserOutput, ShortSampleColumnsAreFilledBeforeThePhaseSet)
{
    run("c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT:AD\t0/1:5,5\n"
        "c1\t10480\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP\t1/1\n",
        {}, [](VariantPhaser& st) {
            auto r = result();
            r->tailBlock = std::make_unique<PhaseBlock>(
                makeBlock("c1", 10467, 10500, 10000, 12000, {{10467, 'A', 'G', 1, 0}}));
            r->regions = {{"c1", 10467, 10500, 3}, {"c1", 10500, 10561, 1}, {"c1", 20000, 21000, 0}};
            st.merge(shard("c1", 0, 30000), r.release());
        });
    EXPECT_EQ(out, (std::vector<std::string>{"c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT:AD:PS\t1|0:5,5:10468",
                                             "c1\t10480\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP:PS\t1|1:.:.:10468"}));
    // Without the tag column only regions flagged exactly PHASED, three columns.
    EXPECT_EQ(bed, "c1\t10500\t10561\n");
}

TEST_F(PhaserOutput, ABlockTrimmedToNoVariantWritesItsRecordsUnphased)
{
    run("c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT\t1/1\n", {}, [](VariantPhaser& st) {
        auto r = result();
        r->tailBlock = std::make_unique<PhaseBlock>(makeBlock("c1", 10467, 10500, 10000, 12000, {}));
        st.merge(shard("c1", 0, 30000), r.release());
    });
    EXPECT_EQ(out, (std::vector<std::string>{"c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT\t1/1"}));
    EXPECT_TRUE(ext.empty());
}

// Two shards of c1, the first ending in a block that the second's head may continue.
struct JoinCase {
    const char* name;
    std::vector<double> a, b;  // scores of the shared read in the tail and the head
    uint32_t tailReadEnd;
    std::vector<std::string> gts;  // sample columns of the four records
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class PhaserJoin : public PhaserOutput, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(PhaserJoin, JoinsByReadEvidence)
{
    const JoinCase& c = GetParam();
    const char* body = "c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t10500\t.\tT\tC\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t15100\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t15200\t.\tT\tC\t50\tPASS\t.\tGT\t0/1\n";
    run(body, {}, [&](VariantPhaser& st) {
        PhaseBlock tail = makeBlock("c1", 10467, 10500, 10000, 15000, {{10467, 'A', 'G', 0, 1}, {10499, 'T', 'C', 1, 0}});
        tail.re = c.tailReadEnd;
        tail.reads["r1"] = {10400, 15400, c.a};
        tail.reads["r0"] = {10300, 15300, {-1, -1}};  // only in the tail: adds nothing
        PhaseBlock head = makeBlock("c1", 15099, 15200, 15000, 16000, {{15099, 'A', 'G', 0, 1}, {15199, 'T', 'C', 1, 0}});
        head.rs = 14900;
        head.reads["r1"] = {10400, 15400, c.b};
        auto r1 = result();
        r1->tailBlock = std::make_unique<PhaseBlock>(tail);
        st.merge(shard("c1", 0, 15000), r1.release());
        auto r2 = result();
        r2->headBlock = std::make_unique<PhaseBlock>(head);
        st.merge(shard("c1", 15000, 30000), r2.release());
    });
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(splitTabs(out[i]).back(), c.gts[i]) << c.name << " record " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaserJoin,
    ::testing::Values(
        // 10 * |keep - flip| exactly 30: joined, head kept as it is.
        JoinCase{"AtTheThreshold", {0, -30}, {0, -3}, 15500, {"0|1:10468", "1|0:10468", "0|1:10468", "1|0:10468"}},
        // 2.99 log10 units: two blocks.
        JoinCase{"BelowTheThreshold", {0, -30}, {0, -2.99}, 15500,
                 {"0|1:10468", "1|0:10468", "0|1:15100", "1|0:15100"}},
        // flip exceeds keep: the head's haplotypes continue crossed.
        JoinCase{"Crossed", {0, -30}, {-3, 0}, 15500, {"0|1:10468", "1|0:10468", "1|0:10468", "0|1:10468"}},
        // The tail's reads end before the head starts: never joined.
        JoinCase{"ReadsDoNotMeet", {0, -30}, {0, -3}, 15050, {"0|1:10468", "1|0:10468", "0|1:15100", "1|0:15100"}}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// Every phased record of a block lies in a PHASED stretch of that block,
// whether the head joins the tail or not.
TEST_F(PhaserOutput, JoinedOrNotEachBlockKeepsTheStretchesOfItsRecords)
{
    const char* body = "c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t14950\t.\tT\tC\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t15100\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t15200\t.\tT\tC\t50\tPASS\t.\tGT\t0/1\n";
    struct Case {
        const char* what;
        std::vector<double> headScores;  // of the read shared with the tail
        const char* bed;
    };
    const Case cases[] = {
        // The tail's stretches end at its output end (the head's start,
        // 15099), the head's take over there; without the cut the tail's
        // unphased last 150 bases would hold the head's record at 15200.
        {"joined", {0, -3}, "c1\t10000\t16000\tPHASED\n"},
        // Apart, the overlap of the two read spans [14900, 15300) is cut
        // at the same output border, not dropped: both blocks' records keep
        // their stretches.
        {"apart", {0, -2.9}, "c1\t10000\t16000\tPHASED\n"},
    };
    for (const Case& c : cases) {
        run(body, {"--output_bed_tag", "1"}, [&](VariantPhaser& st) {
            PhaseBlock tail =
                makeBlock("c1", 10467, 14950, 10000, 15300, {{10467, 'A', 'G', 0, 1}, {14949, 'T', 'C', 1, 0}});
            tail.re = 15300;
            tail.reads["r1"] = {10400, 15300, {0, -30}};
            PhaseBlock head =
                makeBlock("c1", 15099, 15200, 14900, 16000, {{15099, 'A', 'G', 0, 1}, {15199, 'T', 'C', 1, 0}});
            head.reads["r1"] = {10400, 15300, c.headScores};
            auto r1 = result();
            r1->tailBlock = std::make_unique<PhaseBlock>(tail);
            // The tail's reads keep no phase over its last 150 bases.
            r1->regions = {{"c1", 10000, 15150, 1}, {"c1", 15150, 15300, 0}};
            st.merge(shard("c1", 0, 15000), r1.release());
            auto r2 = result();
            r2->headBlock = std::make_unique<PhaseBlock>(head);
            r2->regions = {{"c1", 14900, 16000, 1}};
            st.merge(shard("c1", 15000, 30000), r2.release());
        });
        EXPECT_EQ(bed, c.bed) << c.what;
        ASSERT_EQ(out.size(), 4u) << c.what;
        for (const std::string& l : out)
            EXPECT_NE(splitTabs(l).back().find('|'), std::string::npos) << c.what << ": " << l;
    }
}

// b with its read map moved into packed reads, as the engine hands blocks over.
PhaseBlock packReads(PhaseBlock b)
{
    for (const auto& [name, r] : b.reads) {
        PHASER::PackedReads::Entry e;
        e.at = (uint32_t)b.packed.names.size();
        e.len = (uint32_t)name.size();
        e.start = r.start;
        e.end = r.end;
        e.scores[0] = (int32_t)r.scores[0];
        e.scores[1] = (int32_t)r.scores[1];
        b.packed.names += name;
        b.packed.entries.push_back(e);
    }
    b.reads.clear();
    return b;
}

// Whether either block comes with its reads packed or as a map, the join is the same.
TEST(PhaserJoinBlocks, CrossedJoinSwapsTheHeadsReadScores)
{
    Inputs in;
    Stage s(in, in.vcf(""), {in.dir.file("o.vcf")});
    PhaseBlock tailMap = makeBlock("c1", 100, 200, 50, 250, {{100, 'A', 'G', 0, 1}});
    tailMap.re = 400;
    tailMap.reads["r1"] = {60, 400, {0, -30}};
    tailMap.reads["short"] = {60, 240, {0, -10}};
    PhaseBlock headMap = makeBlock("c1", 300, 350, 250, 450, {{300, 'A', 'G', 0, 1}});
    headMap.reads["r1"] = {60, 400, {-3, 0}};
    headMap.reads["r2"] = {320, 500, {-1, -2}};
    for (int packing = 0; packing < 4; ++packing) {
        PhaseBlock tail = packing & 1 ? packReads(tailMap) : tailMap;
        PhaseBlock head = packing & 2 ? packReads(headMap) : headMap;
        ASSERT_TRUE(s.stage->mergePhaseBlocks(tail, head, true, false)) << packing;
        EXPECT_EQ(tail.s, 100u);
        EXPECT_EQ(tail.e, 350u);
        EXPECT_EQ(tail.ext_e, 450u);
        EXPECT_EQ(tail.haps[0], (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(tail.haps[1], (std::vector<int32_t>{1, 0}));
        // Only reads reaching past the joined end survive, the head's scores crossed.
        ASSERT_EQ(tail.reads.size(), 2u) << packing;
        EXPECT_EQ(tail.packed.size(), 0u) << packing;
        EXPECT_EQ(tail.reads["r1"].scores, (std::vector<double>{0, -33})) << packing;
        EXPECT_EQ(tail.reads["r2"].scores, (std::vector<double>{-2, -1})) << packing;
        EXPECT_EQ(tail.reads["r2"].start, 320u) << packing;
    }
}

TEST_F(PhaserOutput, BedRegionsNearTheShardEndWait)
{
    const std::string vcf = in.vcf("");
    Stage s(in, vcf, {"--out_bed", in.dir.file("w.bed"), in.dir.file("w.vcf")});
    VariantPhaser& st = *s.stage;
    st.init();
    auto r = result();
    r->regions = {{"c1", 1000, 2000, 1}, {"c1", 4000, 6000, 1}};
    st.merge(shard("c1", 0, 15000), r.release());
    // 6000 ends within 10,000 of the shard end 15000.
    ASSERT_EQ(st.phaseRegions.size(), 1u);
    EXPECT_EQ(st.phaseRegions.front().start, 4000u);
    r = result();
    st.merge(shard("c1", 15000, 30000), r.release());
    EXPECT_TRUE(st.phaseRegions.empty());
    st.done();
    EXPECT_EQ(readFile(in.dir.file("w.bed")), "c1\t1000\t2000\nc1\t4000\t6000\n");

    // A shard ending within the lag of the contig start holds everything.
    Stage t(in, vcf, {"--out_bed", in.dir.file("x.bed"), in.dir.file("x.vcf")});
    t.stage->init();
    r = result();
    r->regions = {{"c1", 100, 200, 1}};
    t.stage->merge(shard("c1", 0, 8000), r.release());
    EXPECT_EQ(t.stage->phaseRegions.size(), 1u);
    t.stage->done();
    EXPECT_EQ(readFile(in.dir.file("x.bed")), "c1\t100\t200\n");
}

// With intervals, a stretch is written only where it lies inside them, cut at
// their ends; overlapping and touching intervals count as one.
TEST_F(PhaserOutput, BedRegionsAreCutToTheIntervals)
{
    const std::string vcf = in.vcf("");
    Stage s(in, vcf, {"--out_bed", in.dir.file("i.bed"), "--output_bed_tag", "1", in.dir.file("i.vcf")});
    IntervalList intervals;
    // Unsorted, one pair touching, one overlapping: [1000, 2500) and [3000, 3500) on c1.
    ASSERT_TRUE(intervals.parse("c1:3001-3500,c1:1501-2000,c1:1001-1500,c1:1801-2500"));
    s.ctx.intervals = &intervals;
    VariantPhaser& st = *s.stage;
    st.init();
    auto r = result();
    r->regions = {{"c1", 100, 900, 1},     // before every interval
                  {"c1", 900, 1200, 3},    // across a begin
                  {"c1", 1200, 2200, 1},   // across the touching and overlapping ends
                  {"c1", 2200, 2600, 0},   // into the gap
                  {"c1", 2600, 2900, 1},   // inside the gap
                  {"c1", 2900, 3200, 0},   // out of the gap
                  {"c1", 3200, 3300, 1},   // inside
                  {"c1", 3300, 9000, 3}};  // across an end
    st.merge(shard("c1", 0, kContigLength), r.release());
    r = result();
    r->regions = {{"c2", 0, 5000, 1}};  // a contig without intervals
    st.merge(shard("c2", 0, kContigLength), r.release());
    st.done();
    EXPECT_EQ(readFile(in.dir.file("i.bed")),
              "c1\t1000\t1200\tPHASED,LOWCOV\n"
              "c1\t1200\t2200\tPHASED\n"
              "c1\t2200\t2500\tUNPHASED\n"
              "c1\t3000\t3200\tUNPHASED\n"
              "c1\t3200\t3300\tPHASED\n"
              "c1\t3300\t3500\tPHASED,LOWCOV\n");
}

TEST_F(PhaserOutput, ContigChangeWritesTheOpenBlockAndTheRestOfTheContig)
{
    const char* body = "c1\t500\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t25000\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c2\t100\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n";
    run(body, {}, [](VariantPhaser& st) {
        auto r = result();
        r->tailBlock =
            std::make_unique<PhaseBlock>(makeBlock("c1", 10467, 10500, 10000, 12000, {{10467, 'A', 'G', 1, 0}}));
        st.merge(shard("c1", 0, 30000), r.release());
        ASSERT_TRUE(st.currTailBlock != nullptr);
        st.merge(shard("c2", 0, 30000), result().release());
        // Written at the change, before c2's first shard is recorded.
        EXPECT_TRUE(st.currTailBlock == nullptr);
        ASSERT_EQ(st.unphasedRegions.size(), 1u);
        EXPECT_STREQ(st.unphasedRegions.front().contig, "c2");
    });
    EXPECT_EQ(out, (std::vector<std::string>{
                       "c1\t500\t.\tA\tG\t50\tPASS\t.\tGT\t0/1",
                       "c1\t10468\t.\tA\tG\t50\tPASS\t.\tGT:PS\t1|0:10468",
                       "c1\t25000\t.\tA\tG\t50\tPASS\t.\tGT\t0/1",
                       "c2\t100\t.\tA\tG\t50\tPASS\t.\tGT\t0/1",
                   }));
    EXPECT_EQ(ext, (std::vector<std::string>{"c1\t10468\t.\tA\tG\t.\t.\t.\tGT:PS\t1|0:10468"}));
}

TEST_F(PhaserOutput, MiddleBlocksAndALastShardEndingInsideABlock)
{
    const char* body = "c1\t5001\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t16001\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t17001\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t18001\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n"
                       "c1\t29999\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n";
    run(body, {}, [](VariantPhaser& st) {
        auto r = result();
        r->tailBlock = std::make_unique<PhaseBlock>(makeBlock("c1", 5000, 5001, 4000, 6000, {{5000, 'A', 'G', 1, 0}}));
        st.merge(shard("c1", 0, 15000), r.release());
        r = result();
        // The head does not join (no reads): the open block is written first.
        r->headBlock =
            std::make_unique<PhaseBlock>(makeBlock("c1", 16000, 16001, 15500, 16500, {{16000, 'A', 'G', 0, 1}}));
        r->blocks.push_back(makeBlock("c1", 17000, 17001, 16500, 17500, {{17000, 'A', 'G', 1, 0}}));
        r->tailBlock =
            std::make_unique<PhaseBlock>(makeBlock("c1", 18000, 30000, 17500, 30000, {{18000, 'A', 'G', 0, 1}}));
        st.merge(shard("c1", 15000, 30000), r.release());
    });
    EXPECT_EQ(out, (std::vector<std::string>{
                       "c1\t5001\t.\tA\tG\t50\tPASS\t.\tGT:PS\t1|0:5001",
                       "c1\t16001\t.\tA\tG\t50\tPASS\t.\tGT:PS\t0|1:16001",
                       "c1\t17001\t.\tA\tG\t50\tPASS\t.\tGT:PS\t1|0:17001",
                       "c1\t18001\t.\tA\tG\t50\tPASS\t.\tGT:PS\t0|1:18001",
                       "c1\t29999\t.\tA\tG\t50\tPASS\t.\tGT\t0/1",
                   }));
}

} // namespace
