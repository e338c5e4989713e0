// The caller base in process: GQ band lists, the split-by-sample file and
// group checks, the header init builds, and the engine's reference blocks
// (what joins, what is skipped, what travels with the shard result).
#include "algo/vcalgo/VariantCallAlgo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFSplitWriter.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/RunCommand.h"

namespace {

// Start value of headBlock while no block of the shard has been closed yet; the tests compare
// against it to tell "no head so far" from a real position.
constexpr uint32_t kUndecided = 0xffffffffu;

// Half-open: range(1, 60) ends at 59. A band item "1-60" expands the same way, which is why the
// expected lists below can use this directly.
std::vector<int32_t> range(int32_t from, int32_t to, int32_t step = 1)
{
    std::vector<int32_t> v;
    for (int32_t x = from; x < to; x += step)
        v.push_back(x);
    return v;
}

// Takes a by value so it can be extended and returned; b is appended as it stands, with no sorting
// or removal of duplicates.
std::vector<int32_t> concat(std::vector<int32_t> a, const std::vector<int32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(GQBands, ParsesBandListsAndRejectsBadOnes)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<int32_t> bands;
    };
    // The high end of an item is exclusive, so the next item may start on it: "1-60,60-99/10,99"
    // gives 1 to 59, then 60, 70, 80, 90, then 99, and INT_MAX closes the list. "10-20,20" is
    // therefore fine, while "10-20,15" fails because 15 is not above 19.
    const Case cases[] = {
        {nullptr, true, {INT_MAX}},
        {"1-60,60-99/10,99", true, concat(range(1, 60), {60, 70, 80, 90, 99, INT_MAX})},
        {"10-20,20", true, concat(range(10, 21), {INT_MAX})},
        {"5-30/10", true, {5, 15, 25, INT_MAX}},
        // A list already ending in the largest value gets no second one.
        {"5,2147483647", true, {5, INT_MAX}},
        {"0-10", false, {}},   // 0 is not above the start value 0
        {"5,5", false, {}},    // the second low is not above 5
        {"1-60/0", false, {}}, // step 0
        {"1-60/-5", false, {}},
        {"20-10", false, {}},
        {"10-20,15", false, {}},
        {"", false, {}},
        {"abc", false, {}},
        {"1,,5", false, {}},
        // Every boundary is a header line: a list has at most 10,000.
        {"1-2000000000", false, {}},
        {"1-10001", true, concat(range(1, 10001), {INT_MAX})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Filled beforehand so that a parser which appended instead of replacing would be caught.
        // After a refusal only the return value is checked, not what is left in the list.
        std::vector<int32_t> bands = {7, 8};
        EXPECT_EQ(parseGQBands(bands, c.text), c.ok);
        if (c.ok) {
            EXPECT_EQ(bands, c.bands);
        }
    }
}

// A stage without reference or reads, its samples set by the test.
class Probe : public VariantCallAlgo {
public:
    class ProbeEngine : public Engine {
    public:
        using Engine::Engine;
        // Traversal does nothing here: the tests drive the engine by calling addRefSites and
        // writeSite themselves.
        void exec(Locus, Locus) override {}
    };

    explicit Probe(const AlgoContext& ctx) : VariantCallAlgo(ctx, "Probe") {}
    // Hands out an owning raw pointer; Harness::engine puts it in a unique_ptr.
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new ProbeEngine(ctx, *this); }
};

struct SplitCase {
    const char* name;
    const char* text;
    std::map<std::string, std::vector<std::string>> groups;
    // Null means the load must succeed. Otherwise this is only the start of the line, as the test
    // adds the path and a newline before comparing.
    const char* error; // stderr line when the file is refused
};

TEST(SplitConfig, GroupsComeFromTabSeparatedLines)
{
    const SplitCase cases[] = {
        {"continuation", "g1\tA\tB\n\tC\ng2\tD\n", {{"g1", {"A", "B", "C"}}, {"g2", {"D"}}}, nullptr},
        {"comments and blanks", "# groups\n\ng1\tA\n\n#\tB\n", {{"g1", {"A"}}}, nullptr},
        {"empty fields and trailing tabs", "g1\tA\t\tB\t\t\n", {{"g1", {"A", "B"}}}, nullptr},
        {"a CR stays in the last field", "g1\tA\r\n", {{"g1", {"A\r"}}}, nullptr},
        {"group named again", "g1\tA\ng2\tB\ng1\tC\n", {{"g1", {"A", "C"}}, {"g2", {"B"}}}, nullptr},
        {"a name alone", "g1\n", {{"g1", {}}}, nullptr},
        {"no final newline", "g1\tA", {{"g1", {"A"}}}, nullptr},
        {"first line without group", "\tA\n", {}, "Probe: Missing split group name at line 1 in file "},
        // Skipped lines still count.
        {"counted comment and blank", "# c\n\n\tA\n", {}, "Probe: Missing split group name at line 3 in file "},
    };
    ScratchDir dir;
    AlgoContext ctx;
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("groups.txt");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the load. Each case truncates and reuses the same path.
        std::ofstream(path) << c.text;
        // A new stage for each case, because splitGroups is compared as a whole and groups left by
        // an earlier case would show up in it.
        Probe stage(ctx);
        testing::internal::CaptureStderr();
        try {
            stage.loadSplitConfig(path);
            // Both the normal and the catch path must collect the capture: gtest allows one stderr
            // capturer at a time, and the next case starts another.
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(c.error, nullptr) << err;
            EXPECT_EQ(stage.splitGroups, c.groups);
        } catch (const InvalidArgument& e) {
            std::string err = testing::internal::GetCapturedStderr();
            // Has to be the ASSERT form: going on with a null error would build a std::string from
            // a null pointer below.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(err, std::string(c.error) + path + "\n");
            EXPECT_EQ(std::string(e.what()), "Probe: failed to load split config file " + path);
        }
    }
    Probe stage(ctx);
    try {
        stage.loadSplitConfig(dir.file("missing.txt"));
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Probe: failed to open split config file " + dir.file("missing.txt") + ", No such file or directory");
    }
    // A sample name longer than any line buffer stays whole.
    const std::string longName(100000, 'S'), longPath = dir.file("long.txt");
    std::ofstream(longPath) << "g1\tA\t" << longName << "\n";
    Probe whole(ctx);
    whole.loadSplitConfig(longPath);
    EXPECT_EQ(whole.splitGroups, (std::map<std::string, std::vector<std::string>>{{"g1", {"A", longName}}}));
    // Binary bytes: the line is named before the failure.
    const std::string binary = dir.file("binary.txt");
    // The explicit length 4 keeps the bytes after the NUL, where a plain literal would end at "B".
    // The NUL sits in the second line, which is the line number expected on stderr.
    std::ofstream(binary) << "g1\tA\n" << std::string("B\0C\n", 4);
    Probe refused(ctx);
    testing::internal::CaptureStderr();
    try {
        refused.loadSplitConfig(binary);
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Probe: failed to load split config file " + binary);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Probe: File " + binary + " is not a text file (line 2)\n");
}

TEST(SplitConfig, EveryGroupProblemIsListedBeforeOneFailure)
{
    ScratchDir dir;
    AlgoContext ctx;
    Probe stage(ctx);
    VCFHeader header;
    for (const char* s : {"A", "B", "C", "D"})
        header.addSample(s);
    // The map is walked in key order, which fixes the order of the messages: X is unknown in g1, A
    // is already taken by g1 when g2 is reached, and g3 is empty. The samples no group claimed, C
    // and D, follow in header order.
    std::map<std::string, std::vector<std::string>> groups = {
        {dir.file("g1.vcf"), {"A", "X"}}, {dir.file("g2.vcf"), {"A", "B"}}, {dir.file("g3.vcf"), {}}};
    testing::internal::CaptureStderr();
    try {
        // The delete only matters if the call wrongly succeeds: the returned writer is then freed
        // before FAIL reports it.
        delete stage.createVcfWriter("Probe", dir.file("out.vcf"), groups, header, {"vcf", false, false, false});
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Probe: split group configuration error");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Probe: unknown sample name 'X' in split group '" + dir.file("g1.vcf") + "'\n" +
                  "Probe: sample name 'A' in both split group '" + dir.file("g2.vcf") + "' and '" +
                  dir.file("g1.vcf") + "'\n" + "Probe: empty split group '" + dir.file("g3.vcf") + "'\n" +
                  "Probe: sample name 'C' not in any split group\n" + "Probe: sample name 'D' not in any split group\n");
    // The groups are checked before any output is opened, so a refused configuration leaves no
    // file behind.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});

    // A good configuration gives the split writer and the RECID definition;
    // a partial run writes one file all the same.
    groups = {{dir.file("g1.vcf"), {"A", "C"}}, {dir.file("g2.vcf"), {"B", "D"}}};
    std::unique_ptr<VCFWriter> split(
        stage.createVcfWriter("Probe", dir.file("out.vcf"), groups, header, {"vcf", false, false, false}));
    EXPECT_NE(dynamic_cast<VCFSplitWriter*>(split.get()), nullptr);
    const char *number, *type, *description;
    // createVcfWriter adds the definition to the header passed in. The three pointers are only
    // there to receive results and are not compared.
    EXPECT_TRUE(header.getInfoDef("RECID", number, type, description));
    // A fresh header is needed since the first one already holds RECID. It has no samples although
    // the groups name four, and the partial run is still expected to accept it.
    VCFHeader plain;
    std::unique_ptr<VCFWriter> partial(
        stage.createVcfWriter("Probe", dir.file("part.vcf"), groups, plain, {"vcf", true, false, false}));
    EXPECT_EQ(dynamic_cast<VCFSplitWriter*>(partial.get()), nullptr);
    EXPECT_FALSE(plain.getInfoDef("RECID", number, type, description));
}

// A stage with an open plain output in dir, ready for engines.
struct Harness {
    // Declared first and so destroyed last, after the stage whose output lies in it.
    ScratchDir dir;
    AlgoContext ctx;
    std::unique_ptr<Probe> stage;
    // Each shard points at this member, so the harness must outlive its engines. The end, 100000,
    // is what the shard-end cases below rely on.
    Interval interval{"chr1", 0, 100000};

    // Leaves init to the test, so that bands, confidences, run mode or path can still be changed
    // before the header is built.
    explicit Harness(int32_t emitMode = VariantCallAlgo::EMIT_GVCF, std::vector<std::string> samples = {"S1"})
    {
        stage = std::make_unique<Probe>(ctx);
        stage->samples = samples;
        stage->emitMode = emitMode;
        stage->outputPath = dir.file("out.g.vcf");
    }
    std::unique_ptr<VariantCallAlgo::Engine> engine(AlgoContext& ectx, Locus begin, Locus end)
    {
        // The shard must be set before the engine is created and initialised. The context is the
        // caller's because merge later needs the same shard. Its fifth field is begin / 1000, for
        // example 99 for a shard starting at 99000.
        ectx.shard = Shard{"chr1", begin, end, 0, (int32_t)(begin / 1000), &interval};
        auto e = std::unique_ptr<VariantCallAlgo::Engine>(
            static_cast<VariantCallAlgo::Engine*>(stage->createEngine(ectx)));
        e->init();
        return e;
    }
    // Finishes the stage before reading, so it belongs after the last merge and is called once per
    // harness.
    std::string output()
    {
        stage->done();
        return readFile(stage->outputPath);
    }
};

// n sites from begin with the given GQs (likelihoods 0, -(gq + 0.25) / 10,
// -(2 gq + 5.25) / 10) and depths 10, 11, 12, ...
struct Sites {
    std::string bases;
    std::vector<int32_t> depths;
    std::vector<double> L;
    explicit Sites(const std::vector<int32_t>& gqs, int32_t firstDepth = 10)
    {
        for (size_t i = 0; i < gqs.size(); ++i) {
            // The bases cycle from the first site fed, not from the genome position: the sixth
            // site is C wherever the range begins.
            bases += "ACGT"[i % 4];
            depths.push_back(firstDepth + (int32_t)i);
            // The extra quarter keeps the scaled values off rounding borders. GQ 30 gives 0,
            // -3.025, -6.525, and times -10 that is 0, 30.25, 65.25, expected as PL 0,30,65.
            L.insert(L.end(), {0.0, -(gqs[i] + 0.25) / 10, -(2 * gqs[i] + 5.25) / 10});
        }
    }
    void feed(VariantCallAlgo::Engine& e, uint32_t begin) const
    {
        e.addRefSites(begin, begin + (uint32_t)depths.size(), bases.data(), depths.data(), L.data(), 2);
    }
};

TEST(ReferenceBlocks, HeaderCarriesTheBandsAndGvcfLines)
{
    Harness h;
    h.stage->init();
    // No engine has run, so the file holds nothing but the header.
    std::string text = h.output();
    for (const char* line : {"##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)\n",
                             "##GVCFBlock59-60=minGQ=59(inclusive),maxGQ=60(exclusive)\n",
                             "##GVCFBlock60-70=minGQ=60(inclusive),maxGQ=70(exclusive)\n",
                             "##GVCFBlock90-99=minGQ=90(inclusive),maxGQ=99(exclusive)\n",
                             "##GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)\n",
                             "##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this "
                             "location\">\n",
                             "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n",
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Equal confidences in variant mode need no LowQual filter.
    EXPECT_EQ(text.find("LowQual"), std::string::npos);

    Harness custom;
    // 40 is exclusive, so the boundaries are 20, 30 and INT_MAX. The header still starts from 0,
    // which makes three lines: 0-20, 20-30 and 30-2147483647.
    ASSERT_TRUE(parseGQBands(custom.stage->gqBands, "20-40/10"));
    // Makes the emit confidence differ from the calling one, which is what brings in the LowQual
    // filter.
    custom.stage->emitConf = 10;
    custom.stage->init();
    text = custom.output();
    EXPECT_NE(text.find("##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n##GVCFBlock20-30="),
              std::string::npos);
    EXPECT_NE(text.find("##GVCFBlock30-2147483647="), std::string::npos);
    EXPECT_NE(text.find("##FILTER=<ID=LowQual,Description=\"Low quality\">"), std::string::npos);
}

TEST(ReferenceBlocks, InitRefusesWhatItCannotWrite)
{
    Harness two(VariantCallAlgo::EMIT_GVCF, {"S1", "S2"});
    try {
        two.stage->init();
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Probe: Only a single sample is allowed in GVCF emit mode");
    }
    Harness none;
    // No nonTraversalAction is set here, and init refuses the mode. The partial merge test at the
    // end sets one and gets through init in the same mode.
    none.ctx.runMode = RUN_NON_TRAVERSAL;
    EXPECT_THROW(none.stage->init(), InvalidArgument);
}

TEST(ReferenceBlocks, SitesJoinWithinABandAndSkipWhatIsCovered)
{
    Harness h;
    h.stage->init();
    // A copy, so that setting the shard does not touch the context the stage was built with.
    AlgoContext ectx = h.ctx;
    auto e = h.engine(ectx, 0, 1000);
    // The first block of the shard only becomes the head.
    Sites(std::vector<int32_t>(10, 30)).feed(*e, 100);
    EXPECT_EQ(e->block.start, 100u);
    EXPECT_EQ(e->block.end, 110u);
    EXPECT_EQ(e->block.bandLow, 30);
    EXPECT_EQ(e->block.bandHigh, 31);
    // An overlapping range adds only its new positions, with their values.
    Sites(std::vector<int32_t>(10, 30), 50).feed(*e, 105);
    EXPECT_EQ(e->block.end, 115u);
    // The second range starts at 105 with depths from 50. Positions 105 to 109 are already
    // covered, so 50 to 54 are dropped and 55 to 59 land on 110 to 114.
    EXPECT_EQ(e->block.DPs, (std::vector<int32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 55, 56, 57, 58, 59}));
    EXPECT_EQ(e->block.minPL, (std::vector<int32_t>{0, 30, 65}));
    EXPECT_EQ(e->headBlock.start, kUndecided);
    // A gap closes the block though the band is the same.
    Sites(std::vector<int32_t>(5, 30)).feed(*e, 120);
    // The first closed block is kept in headBlock instead of being written to the part file; it
    // reaches the output only through the result, as the END=115 line at the bottom shows.
    EXPECT_EQ(e->headBlock.start, 100u);
    EXPECT_EQ(e->headBlock.end, 115u);
    EXPECT_EQ(e->block.start, 120u);
    // A band change closes it too: [120, 125) is written, [125, 128) open.
    Sites({99, 150, 99}).feed(*e, 125);
    EXPECT_EQ(e->block.start, 125u);
    EXPECT_EQ(e->block.GQs, (std::vector<int32_t>{99, 99, 99})); // capped
    EXPECT_EQ(e->block.bandLow, 99);
    EXPECT_EQ(e->block.bandHigh, INT_MAX);
    // A record [130, 133): the open block is written before it, and the
    // sites under it are skipped afterwards.
    VariantContext vc;
    vc.CHROM = "chr1";
    // Zero-based start and exclusive end, so end is POS plus the three bases of REF; the written
    // line shows 131.
    vc.POS = 130;
    vc.end = 133;
    vc.REF = Allele{(const uint8_t*)"ACG", 3, 0};
    vc.ALT.push_back(Allele{(const uint8_t*)"A", 1, 0});
    vc.ALT.push_back(kNonRefAllele);
    vc.setFormatF("S1", "GT", "%s", "0/1");
    e->writeSite(vc, 'T');
    Sites(std::vector<int32_t>(6, 40)).feed(*e, 128);
    // Everything below the record's end is dropped, including 128 and 129, which lie before its
    // start. Only 133 is left, the sixth site, with depth 10 + 5 = 15.
    EXPECT_EQ(e->block.start, 133u);
    EXPECT_EQ(e->block.end, 134u);
    EXPECT_EQ(e->block.DPs, (std::vector<int32_t>{15}));
    // A range wholly under the record changes nothing.
    Sites({40}).feed(*e, 131);
    EXPECT_EQ(e->block.end, 134u);

    // Copied now because the path is needed after merge has consumed the result, to see that the
    // part file is gone.
    std::string part = e->tempPath;
    std::unique_ptr<VariantCallAlgo::Result> r(static_cast<VariantCallAlgo::Result*>(e->done()));
    // The shard ends inside its interval: its open block travels too.
    EXPECT_EQ(r->head.start, 100u);
    EXPECT_EQ(r->head.end, 115u);
    EXPECT_EQ(r->tail.start, 133u);
    EXPECT_EQ(r->tail.end, 134u);
    // A fixed 1024 plus 16 for each site held: 15 in the head and 1 in the tail, 1280 in total.
    EXPECT_EQ(r->size(), 1024u + 16 * 15 + 16 * 1);
    std::vector<std::string> lines = splitLines(readFile(part));
    ASSERT_EQ(lines.size(), 3u);
    // The zero-based start 120 is printed as 121, while the exclusive end 125 is already the
    // one-based last position. Depths 10 to 14 give DP 12 and MIN_DP 10.
    EXPECT_EQ(lines[0], "chr1\t121\t.\tA\t<NON_REF>\t.\t.\tEND=125\tGT:DP:GQ:MIN_DP:PL\t0/0:12:30:10:0,30,65");
    // PL takes the smallest value per genotype: the outer sites give 0,99,203, below the 0,150,305
    // of the middle one.
    EXPECT_EQ(lines[1], "chr1\t126\t.\tA\t<NON_REF>\t.\t.\tEND=128\tGT:DP:GQ:MIN_DP:PL\t0/0:11:99:10:0,99,203");
    EXPECT_EQ(lines[2], "chr1\t131\t.\tACG\tA,<NON_REF>\t.\t.\t.\tGT\t0/1");

    // merge takes over the result and removes the part file, hence release instead of get.
    h.stage->merge(ectx.shard, r.release());
    EXPECT_NE(access(part.c_str(), F_OK), 0);
    std::string text = h.output();
    EXPECT_NE(text.find("chr1\t101\t.\tA\t<NON_REF>\t.\t.\tEND=115\t"), std::string::npos) << text;
    EXPECT_NE(text.find("chr1\t134\t.\tC\t<NON_REF>\t.\t.\tEND=134\t"), std::string::npos) << text;
}

TEST(ReferenceBlocks, ShardEndsDecideWhereTheOpenBlockGoes)
{
    struct Case {
        const char* name;
        Locus begin, end;      // the shard
        Locus sitesAt;         // 10 sites of GQ 30 from here, none when past the shard
        uint32_t head0, head1; // the result's first block
        uint32_t tail0, tail1; // its last block
        size_t partLines;
    };
    // Inside the interval the only block is head and tail at once. At the interval end the tail is
    // empty, start and end both 100000. Without sites both are empty at the shard end. The part
    // file has no lines in any of the three, since a first block is not written there.
    const Case cases[] = {
        {"inside the interval", 1000, 2000, 1990, 1990, 1990, 1990, 2000, 0},
        // At the interval end the block is flushed: it becomes the head.
        {"at the interval end", 99000, 100000, 99990, 99990, 100000, 100000, 100000, 0},
        {"no sites", 2000, 3000, 5000, 3000, 3000, 3000, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.stage->init();
        AlgoContext ectx = h.ctx;
        auto e = h.engine(ectx, c.begin, c.end);
        if (c.sitesAt < c.end)
            Sites(std::vector<int32_t>(10, 30)).feed(*e, c.sitesAt);
        std::unique_ptr<VariantCallAlgo::Result> r(static_cast<VariantCallAlgo::Result*>(e->done()));
        EXPECT_EQ(r->head.start, c.head0);
        EXPECT_EQ(r->head.end, c.head1);
        EXPECT_EQ(r->tail.start, c.tail0);
        EXPECT_EQ(r->tail.end, c.tail1);
        EXPECT_EQ(splitLines(readFile(r->tempPath)).size(), c.partLines);
        // No merge runs here to remove the part file, so the test does it.
        unlink(r->tempPath.c_str());
    }
}

TEST(ReferenceBlocks, AStageWithoutWriterGivesNoResult)
{
    // init is left out on purpose for this case: the stage has no writer, yet the engine must
    // still take sites, return null and create no file.
    Harness h;
    AlgoContext ectx = h.ctx;
    auto e = h.engine(ectx, 0, 1000);
    Sites(std::vector<int32_t>(10, 30)).feed(*e, 100);
    EXPECT_EQ(e->done(), nullptr);
    EXPECT_EQ(listDir(h.dir.path()), std::vector<std::string>{});
}

// A first partial file whose header does not read (a sites-only file has no
// FORMAT column) turns splitting off: one output, no group file.
TEST(PartialMerge, AnUnreadableFirstHeaderTurnsSplittingOff)
{
    Harness part(VariantCallAlgo::EMIT_VARIANT, {});
    part.stage->outputPath = part.dir.file("p.vcf");
    part.stage->init();
    AlgoContext ectx = part.ctx;
    auto e = part.engine(ectx, 0, 1000);
    VariantContext vc;
    vc.CHROM = "chr1";
    vc.POS = 99;
    vc.end = 100;
    vc.REF = Allele{(const uint8_t*)"A", 1, 0};
    vc.ALT.push_back(Allele{(const uint8_t*)"C", 1, 0});
    e->writeSite(vc, 'G');
    part.stage->merge(ectx.shard, e->done());
    // Also closes the partial file, which must be complete before the second stage reads it.
    std::string partial = part.output();

    Harness merged(VariantCallAlgo::EMIT_VARIANT, {});
    merged.ctx.runMode = RUN_NON_TRAVERSAL;
    merged.stage->outputPath = merged.dir.file("m.vcf");
    merged.stage->splitGroups = {{merged.dir.file("g1.vcf"), {"X"}}};
    std::string file = part.stage->outputPath;
    // The paths are passed as mutable char pointers, like argv. They point into file, which must
    // stay alive and unchanged until init returns.
    char* files[] = {file.data()};
    merged.stage->nonTraversalAction = [&] { merged.stage->mergePartialFiles(1, files); };
    // Runs the action and so the whole merge; the output and its index are complete on return,
    // with no separate call to done.
    merged.stage->init();
    EXPECT_EQ(listDir(merged.dir.path()), (std::vector<std::string>{"m.vcf", "m.vcf.idx"}));
    // The merged text equals the single input byte for byte, header included, so the refused split
    // leaves no trace in it.
    EXPECT_EQ(readFile(merged.stage->outputPath), partial);
    EXPECT_EQ(merged.stage->mergedFiles, std::vector<std::string>{file});
}

} // namespace
