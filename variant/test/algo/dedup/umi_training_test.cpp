// Training data of the UMI error models on hand-made reads: the deep sites of
// a block and its base-quality cutoff, the families that become training
// data, the duplex strand counts, and the work split over the pool.
#include "algo/umi/ReadCluster.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/UmiContext_internal.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiModel.h"
#include "algo/umi/UmiTestRecords.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/reads/ReadFileHeader.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using UMI_MODEL::LocusAlleleCount;
using UMI_MODEL::TidInterval;

// The training minimum depth with a UMI tag and no environment setting.
constexpr int kDepth = 1000;

// Keeps a header with one 100,000-base contig next to the context built on its address. Members
// are destroyed in reverse order, so header has to stay declared before ctx to outlive it.
struct TrainingContext {
    TrainingContext()
    {
        header.contigs.push_back({"chr1", 0, 100000});
        ctx = std::make_unique<UmiContext>(&header);
        // The settings go in before initConsensus. A context left at its defaults has a null
        // eccModel after that call, and the duplex test below dereferences eccModel.
        ctx->param.umi_tag = "RX";
        ctx->eccDist = 0;
        ctx->initConsensus();
    }
    ReadFileHeader header{{}, nullptr};
    std::unique_ptr<UmiContext> ctx;
};

// n reads of one CIGAR at pos, all bases 'A' of quality qual.
void addReads(TestFamily& reads, int n, int32_t pos, const std::string& cigar, uint8_t qual, int32_t tid = 0)
{
    // Names are r0 to r(n-1) and start over in each call, so two calls on one family repeat names.
    for (int i = 0; i < n; ++i)
        reads.add({.name = "r" + std::to_string(i), .tid = tid, .pos = pos, .cigar = cigar, .qual = qual});
}

std::vector<TidInterval> intervalsOf(const LocusAlleleCount& counts)
{
    std::vector<TidInterval> out;
    for (const auto& entry : counts.counts)
        out.push_back(entry.first);
    return out;
}

// Calls deepRuns directly on filled depth tables. Runs and blocks are half-open, and the length of
// 50 is tested before the clip to the block: the run [960, 1030) has 70 deep positions and is
// kept, though only 30 of them lie inside the block.
TEST(UmiTraining, DeepRunsNeedTheMinimumLengthAndAreClippedToTheBlock)
{
    struct Case {
        const char* what;
        uint32_t runStart, runEnd;   // deep positions
        uint32_t begin, end;         // block
        std::vector<TidInterval> want;
    } cases[] = {
        {"49 deep positions", 1000, 1049, 900, 2000, {}},
        {"50 deep positions", 1000, 1050, 900, 2000, {{0, 1000, 1050}}},
        {"starts in the padding", 960, 1030, 1000, 2000, {{0, 1000, 1030}}},
        {"ends in the padding", 1950, 2040, 1000, 2000, {{0, 1950, 2000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table spans [800, 2100), wider than any block in the cases, so that positions in the
        // padding can be deep as well.
        UMI_MODEL::LocusDepthCount depth({{0, 800, 2100}}, 1);
        for (uint32_t p = c.runStart; p < c.runEnd; ++p)
            depth.lookup(0, p)->base[2] = kDepth;
        EXPECT_EQ(umi_training::deepRuns(depth, 0, c.begin, c.end, kDepth, 50), c.want);
    }
    // One shallow position splits a run.
    UMI_MODEL::LocusDepthCount split({{0, 0, 200}}, 1);
    // Position 100 gets 999, one short of the minimum. It belongs to neither run, which leaves 100
    // positions before it and 99 after it, both long enough to be reported.
    for (uint32_t p = 0; p < 200; ++p)
        split.lookup(0, p)->base[1] = p == 100 ? kDepth - 1 : kDepth;
    EXPECT_EQ(umi_training::deepRuns(split, 0, 0, 200, kDepth, 50),
              (std::vector<TidInterval>{{0, 0, 100}, {0, 101, 200}}));
}

// The share at or above the cutoff must exceed nine tenths, since exactly 90 of 100 at quality 40
// still moves the cutoff down to 2, while 91 keeps it at 40. With 5 reads at 40 and 95 at 30 the
// answer is 30, and an empty histogram gives -1.
TEST(UmiTraining, QualityCutoffLeavesNinetyPercentAtOrAbove)
{
    struct Case {
        std::vector<std::pair<int, uint64_t>> counts;
        int32_t cutoff;
    } cases[] = {
        {{{30, 100}}, 30},
        {{{20, 100}}, 20},
        {{}, -1},
        {{{40, 5}, {30, 95}}, 30},
        {{{40, 90}, {2, 10}}, 2},   // 90 of 100 leave a remainder of 0, not below it
        {{{40, 91}, {2, 9}}, 40},
    };
    for (const Case& c : cases) {
        // Zeroed anew for each case, so no count carries over. The 256 entries give every uint8_t
        // quality a slot.
        uint64_t hist[256] = {};
        for (auto [q, n] : c.counts)
            hist[q] = n;
        EXPECT_EQ(umi_training::qualityCutoff(hist), c.cutoff);
    }
}

TEST(UmiTraining, CountLocusDepthFindsTheDeepStretchAndItsMajorBase)
{
    TrainingContext t;
    TestFamily reads;
    addReads(reads, kDepth, 1000, "100M", 30);
    // The caller owns the returned object, hence the unique_ptr. The last argument is the thread
    // pool, and null means none. All 1000 reads cover all of [1000, 1100), so each position just
    // reaches kDepth.
    std::unique_ptr<LocusAlleleCount> counts(t.ctx->countLocusDepth(1000, 1100, reads.reads, nullptr));
    ASSERT_TRUE(counts);
    EXPECT_EQ(intervalsOf(*counts), (std::vector<TidInterval>{{0, 1000, 1100}}));
    for (const auto& a : counts->counts.begin()->second) {
        EXPECT_EQ(a.base.siteState, 0);   // 'A'
        EXPECT_EQ(a.base.hist.size(), 43u);
        EXPECT_EQ(a.indel.siteState, -1);   // no indel model at mode 1
    }
    // The cutoff is not part of the return value: countLocusDepth writes it into the context's
    // model parameters. With every base at quality 30 it can only be 30 here.
    EXPECT_EQ(t.ctx->param.model.err_model_train_min_base_qual, 30);
}

// Each refusal misses one condition by the smallest step where there is one: 49 positions instead
// of 50, or 999 reads instead of 1000. The contig case uses tid 3 against a header with a single
// contig.
TEST(UmiTraining, CountLocusDepthRefusesShortRunsFewReadsAndUnknownContigs)
{
    struct Case {
        const char* what;
        int reads;
        std::string cigar;
        int32_t tid;
    } cases[] = {
        {"a 49-base deep run", kDepth, "49M", 0},
        {"one read short of the depth", kDepth - 1, "100M", 0},
        {"a contig the header lacks", kDepth, "100M", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrainingContext t;
        // A marker value that the reads, all of quality 30, would not produce. Finding it
        // unchanged after the call shows that a refusal returns null before the cutoff is stored.
        t.ctx->param.model.err_model_train_min_base_qual = 7;
        TestFamily reads;
        addReads(reads, c.reads, 1000, c.cigar, 30, c.tid);
        EXPECT_EQ(t.ctx->countLocusDepth(1000, 1100, reads.reads, nullptr), nullptr);
        EXPECT_EQ(t.ctx->param.model.err_model_train_min_base_qual, 7);
    }
    // The accepted counterpart of the first case: one more base per read makes the run 50 long,
    // and it is reported up to 1050 rather than to the end of the block.
    TrainingContext t;
    TestFamily reads;
    addReads(reads, kDepth, 1000, "50M", 30);
    std::unique_ptr<LocusAlleleCount> counts(t.ctx->countLocusDepth(1000, 1100, reads.reads, nullptr));
    ASSERT_TRUE(counts);
    EXPECT_EQ(intervalsOf(*counts), (std::vector<TidInterval>{{0, 1000, 1050}}));
}

TEST(UmiTraining, TrainingMinimumBaseQuality)
{
    // With modelMinBaseQual at 0 the histogram cutoff applies but is raised to at least 25, so
    // quality 20 gives 25 and quality 30 stays 30. A nonzero setting replaces both, even when it
    // is lower: 15 wins over 20 and over 30.
    struct Case {
        uint8_t qual;
        int32_t modelMinBaseQual;
        int32_t want;
    } cases[] = {{30, 0, 30}, {20, 0, 25}, {20, 15, 15}, {30, 15, 15}};
    for (const Case& c : cases) {
        TrainingContext t;
        t.ctx->modelMinBaseQual = c.modelMinBaseQual;
        TestFamily reads;
        addReads(reads, kDepth, 1000, "100M", c.qual);
        std::unique_ptr<LocusAlleleCount> counts(t.ctx->countLocusDepth(1000, 1100, reads.reads, nullptr));
        ASSERT_TRUE(counts);
        // The cast makes the failure message show a number, as a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(t.ctx->param.model.err_model_train_min_base_qual, c.want) << (int)c.qual;
    }
}

class UmiTrainingPool : public testing::Test {
protected:
    // Must stay declared before pool, which is a reference bound to a member of this object.
    ScopedPool workers{4};
    thread_coop& pool = workers.pool;
};

TEST_F(UmiTrainingPool, DepthTasksOfTwentyThousandReadsCountAsOneThread)
{
    using Ranges = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(umi_training::depthTaskRanges(20001), (Ranges{{0, 20000}, {20000, 20001}}));
    EXPECT_EQ(umi_training::depthTaskRanges(20000), (Ranges{{0, 20000}}));
    // Ranges are half-open indices into the family sizes, and one closes as soon as its reads
    // reach 2000: 1500 + 400 + 100 ends the first, 3 + 2000 the second, and the last family is
    // left over with 7.
    EXPECT_EQ(umi_training::familyTaskRanges({1500, 400, 100, 3, 2000, 7}), (Ranges{{0, 3}, {3, 5}, {5, 6}}));

    // Starts cycle over 40 offsets, with 501 reads at offset 0 and 500 at each other one. Position
    // 1000 is therefore covered by 501 reads and position 1001 by 1001, so the deep run begins
    // inside the reads and depends on adding up both tasks.
    TestFamily reads;
    // 20,001 reads: the deep run is where the staggered reads pile up; their
    // qualities lie above the floor of 25, so the merged histogram decides
    // the cutoff.
    for (int i = 0; i < 20001; ++i)
        reads.add({.pos = 1000 + i % 40, .cigar = "60M", .qual = (uint8_t)(30 + i % 17)});
    // Two contexts are needed because each call stores its cutoff in its own context, and the two
    // cutoffs are compared at the end.
    TrainingContext one, many;
    std::unique_ptr<LocusAlleleCount> a(one.ctx->countLocusDepth(1000, 1100, reads.reads, nullptr));
    std::unique_ptr<LocusAlleleCount> b(many.ctx->countLocusDepth(1000, 1100, reads.reads, &pool));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(intervalsOf(*a), intervalsOf(*b));
    EXPECT_EQ(one.ctx->param.model.err_model_train_min_base_qual, many.ctx->param.model.err_model_train_min_base_qual);
}

TEST(UmiTraining, FamiliesBecomeOneDatumPerMateSideOrOneCombined)
{
    TestFamily reads;
    // Flags are SAM bits: 0x41 is paired and first in pair, 0x91 is paired, reverse strand and
    // second in pair, and a firstFlag of 0x4 marks the first read unmapped. The clusters take the
    // pointers that reads.add returns, so earlier records must stay in place while more are added.
    auto pair = [&](const std::string& name, uint16_t firstFlag) {
        BAMRead* a = reads.add({.name = name, .flag = (uint16_t)(0x41 | firstFlag), .pos = 100});
        BAMRead* b = reads.add({.name = name, .flag = 0x91, .pos = 150});
        return std::make_pair(a, b);
    };
    PairedReadCluster three;
    for (int i = 0; i < 3; ++i)
        three.reads.push_back(pair("p" + std::to_string(i), 0));
    PairedReadCluster unmappedFirst;
    unmappedFirst.reads.push_back(pair("u0", 0x4));
    unmappedFirst.reads.push_back(pair("u1", 0));
    SingleReadCluster singles, lone;
    for (int i = 0; i < 2; ++i)
        singles.reads.push_back(reads.add({.name = "s" + std::to_string(i), .pos = 300}));
    lone.reads.push_back(reads.add({.name = "lone", .pos = 400}));

    // Uncombined, the side that begins with an unmapped read yields nothing and the other side
    // yields its 2 reads. Combined, all 4 reads stay, the unmapped one included. The lone read
    // makes no family, so the singles give just one size.
    struct Case {
        const char* what;
        std::vector<PairedReadCluster> pairs;
        std::vector<SingleReadCluster> singles;
        bool combine;
        std::vector<size_t> sizes;
    } cases[] = {
        {"3 pairs", {three}, {}, false, {3, 3}},
        {"3 pairs combined", {three}, {}, true, {6}},
        {"unmapped first read on one side", {unmappedFirst}, {}, false, {2}},
        {"unmapped first read, combined", {unmappedFirst}, {}, true, {4}},
        {"singles", {}, {singles, lone}, false, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> sizes;
        for (const ReadArray& family : umi_training::trainingFamilies(
                 std::deque<PairedReadCluster>(c.pairs.begin(), c.pairs.end()),
                 std::deque<SingleReadCluster>(c.singles.begin(), c.singles.end()), c.combine))
            sizes.push_back(family.size());
        EXPECT_EQ(sizes, c.sizes);
    }
}

// A training site at every position of [100, 110), major base 'A'.
std::unique_ptr<LocusAlleleCount> trainingSites()
{
    auto counts = std::make_unique<LocusAlleleCount>(std::vector<TidInterval>{{0, 100, 110}});
    for (auto& a : counts->counts.begin()->second) {
        a.base.siteState = 0;
        // These sites do not come from countLocusDepth, so their histograms are sized here by hand
        // with zeroed entries.
        a.base.hist.assign(UMI_MODEL::kHistSize, UMI_MODEL::BaseHistEntry{});
    }
    return counts;
}

TEST(UmiTraining, StrandSuffixedFamiliesWithBothStrandsFillTheDuplexCounts)
{
    struct Case {
        const char* what;
        std::vector<std::string> umis;
        bool duplex;
    } cases[] = {
        {"both strands", {"ACGT-0", "ACGT-0", "ACGT-0", "ACGT-1", "ACGT-1", "ACGT-1"}, true},
        {"one strand", {"ACGT-0", "ACGT-0", "ACGT-0", "ACGT-0"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrainingContext t;
        TestFamily reads;
        SingleReadCluster cluster;
        for (size_t i = 0; i < c.umis.size(); ++i)
            cluster.reads.push_back(
                reads.add({.name = "d" + std::to_string(i), .pos = 100, .aux = auxZ("RX", c.umis[i])}));
        // prepare has to see the reads before strandSuffix is asked and before families are
        // collected. Tags that all end in -0 are enough for the suffix to be recognised, as the
        // one-strand case shows.
        t.ctx->eccModel->prepare(reads.reads, "LocusCollector");
        ASSERT_EQ(t.ctx->eccModel->strandSuffix(), 1);
        auto counts = trainingSites();
        // release gives up the unique_ptr's ownership, so from here on the sites are reached
        // through the context alone.
        t.ctx->alleleCount = counts.release();
        t.ctx->collectModelData({}, {cluster}, nullptr);
        const UMI_MODEL::DuplexCount& dc = t.ctx->alleleCount->duplex;
        if (c.duplex) {
            // Three reads of each strand cover the ten sites of [100, 110) with the same bases,
            // which makes ten duplex positions and no discordance.
            EXPECT_EQ(dc.basePositions, 10);
            EXPECT_EQ(dc.baseDiscordances, 0);
        } else {
            EXPECT_EQ(dc.basePositions, 0);
            // A one-strand family still counts as a plain family.
            EXPECT_EQ(t.ctx->alleleCount->counts.begin()->second[0].base.familyCount[3], 1);
        }
    }
}

TEST(UmiTraining, FamiliesWithoutACorrectionModelAreTheClusters)
{
    ReadFileHeader header{{}, nullptr};
    header.contigs.push_back({"chr1", 0, 100000});
    UmiContext ctx(&header);
    ctx.initConsensus();
    // No umi_tag was set, so there is no correction model, and collectModelData has to take the
    // cluster as one family.
    ASSERT_EQ(ctx.eccModel, nullptr);
    TestFamily reads;
    SingleReadCluster cluster;
    for (int i = 0; i < 3; ++i)
        cluster.reads.push_back(reads.add({.name = "s" + std::to_string(i), .pos = 100}));
    ctx.alleleCount = trainingSites().release();
    ctx.collectModelData({}, {cluster}, nullptr);
    // familyCount is indexed by family size minus one: three reads count at index 2 here, as the
    // four reads of the one-strand family count at index 3.
    for (const auto& a : ctx.alleleCount->counts.begin()->second)
        EXPECT_EQ(a.base.familyCount[2], 1);
}

TEST(UmiTraining, PrepDataFileFillsTheDepthCountsAndMarksTheTrainingSites)
{
    ReadFileHeader header{{}, nullptr};
    header.contigs.push_back({"chr1", 0, 100000});
    UmiContext ctx(&header);
    // The name becomes the prefix of the load error checked at the end.
    ctx.algoName = "LocusCollector";
    ctx.param.model.err_model_mode = 3;
    const std::vector<UMI_MODEL::TidInterval> intervals = {{0, 100, 103}};
    // Per site four base counts then five indel counts: deep A, shallow C,
    // deep G with most reads in indel class 2.
    const std::vector<std::vector<int32_t>> sites = {
        {1000, 0, 0, 0, 0, 0, 1000, 0, 0}, {0, 5, 0, 0, 0, 0, 5, 0, 0}, {0, 0, 1200, 3, 1, 0, 1202, 0, 0}};
    ScratchDir dir;
    const std::string path = dir.file("prep.bin");
    // Writes just the first `values` numbers of the flattened table, in native byte order. The
    // lambda returns void because ASSERT_NE needs that, and a failed assertion leaves only the
    // lambda, not the test.
    auto write = [&](size_t values) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        size_t written = 0;
        for (const auto& site : sites)
            for (int32_t v : site)
                if (written++ < values)
                    std::fwrite(&v, sizeof v, 1, f);
        std::fclose(f);
    };
    write(27);
    ctx.loadTrainingPrepData(intervals, path);
    ASSERT_NE(ctx.depthCount, nullptr);
    ASSERT_NE(ctx.alleleCount, nullptr);
    const auto& depth = ctx.depthCount->counts.begin()->second;
    ASSERT_EQ(depth.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::vector<int32_t>(depth[i].base, depth[i].base + 4),
                  std::vector<int32_t>(sites[i].begin(), sites[i].begin() + 4));
        EXPECT_EQ(std::vector<int32_t>(depth[i].indel, depth[i].indel + 5),
                  std::vector<int32_t>(sites[i].begin() + 4, sites[i].end()));
    }
    const auto& alleles = ctx.alleleCount->counts.begin()->second;
    ASSERT_EQ(alleles.size(), 3u);
    // Site states follow the depth and the largest count: 1000 reads of A give 0, 5 reads are too
    // few and give -1, and 1200 of 1203 at index 2 give 2. The indel state of the last site is 2
    // likewise, from 1202 of 1203.
    EXPECT_EQ(alleles[0].base.siteState, 0);
    EXPECT_EQ(alleles[1].base.siteState, -1);
    EXPECT_EQ(alleles[2].base.siteState, 2);
    EXPECT_EQ(alleles[2].indel.siteState, 2);

    // A file that ends inside the last site's indel counts.
    write(26);
    // The rewritten file holds 26 of the 27 values (3 sites of 9), so the load must throw.
    // Reaching ADD_FAILURE means that it did not.
    try {
        ctx.loadTrainingPrepData(intervals, path);
        ADD_FAILURE() << "a short file loaded";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("LocusCollector: Failed to load umi_training_prep_data file " + path),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
