// The UMI context: option keys, the correction model initConsensus builds,
// engine copies sharing it, the statistics printed at its end, and the
// reference window against samtools faidx.
#include "algo/Algo.h"
#include "algo/dedup/DedupTestReads.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/BarcodeECCModelByMatch.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "support/RunCommand.h"
#include "support/TestReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <climits>
#include <map>
#include <string>
#include <typeinfo>

namespace {

using Options = std::map<std::string, std::string>;

TEST(UmiContext, ConstructorOverridesParameterDefaults)
{
    // Building the context is enough to set these values; no option is read here. umi_tag comes
    // out empty in param but "XR" in duplexParam, so the two blocks must not be taken for copies
    // of each other.
    UmiContext ctx(nullptr);
    EXPECT_EQ(ctx.param.umi_tag, "");
    EXPECT_EQ(ctx.param.min_base_qual, 10);
    EXPECT_EQ(ctx.param.local_realign_nonoverlap, 0);
    EXPECT_EQ(ctx.param.model.err_model_mode, 1);
    EXPECT_EQ(ctx.param.model.err_model_train_min_base_qual, 25);
    // The duplex block keeps the plain defaults.
    EXPECT_EQ(ctx.duplexParam.umi_tag, "XR");
    EXPECT_EQ(ctx.duplexParam.model.err_model_mode, 3);
    UMIParam copy = ctx.param;
    EXPECT_EQ(copy.softclip_consensus_sw_param, ctx.param.softclip_consensus_sw_param);
    // The rates are phred values that init() turns into probabilities as 10^(-q/10): 20 gives
    // 0.01, 30 gives 0.001 and 10 gives 0.1. The match probability 0.9925 is 1 - 0.01 * 3/4.
    // Setting a rate after init() would leave the old probability in place.
    copy.pre_umi_error_rate = 20;
    copy.post_umi_error_rate = 30;
    copy.duplex_del_phred = 10;
    copy.init();
    EXPECT_DOUBLE_EQ(copy.pre_umi_error_prob, 0.01);
    EXPECT_DOUBLE_EQ(copy.pre_umi_match_prob, 0.9925);
    EXPECT_DOUBLE_EQ(copy.post_umi_error_prob, 0.001);
    EXPECT_DOUBLE_EQ(copy.duplex_del_prob, 0.1);
    // copy sets no insertion rate, so this checks the value the block already carried: 10^-25.5 is
    // what phred 255 gives.
    EXPECT_DOUBLE_EQ(copy.duplex_ins_prob, std::pow(10.0, -25.5));
}

TEST(UmiContext, SetOptionsKeys)
{
    // One row holds the options and the state expected right after setOptions, before
    // initConsensus derives anything from it.
    struct Case {
        Options options;
        int32_t eccDist, eccLevDist, eccMode, minReads, minBaseQual, polish;
        std::string tag, sizeTag;
    };
    // A nonzero umi_ecc_lev_dist decides eccDist by its absolute value and beats umi_ecc_dist: -2
    // gives eccDist 2 while eccLevDist keeps its sign, and 1 together with 3 gives 1. A value of 0
    // leaves umi_ecc_dist in charge, so 0 together with 3 gives 3.
    const Case cases[] = {
        {{{"umi_tag", "RX"}}, 1, 0, 0, 1, 10, 1, "RX", "XZ"},
        {{{"umi_ecc_lev_dist", "-2"}}, 2, -2, 0, 1, 10, 1, "", "XZ"},
        {{{"umi_ecc_lev_dist", "0"}, {"umi_ecc_dist", "3"}}, 3, 0, 0, 1, 10, 1, "", "XZ"},
        {{{"umi_ecc_lev_dist", "1"}, {"umi_ecc_dist", "3"}}, 1, 1, 0, 1, 10, 1, "", "XZ"},
        // Leading digits count; none give 0; unknown keys are ignored.
        {{{"umi_min_reads", "7abc"}, {"umi_ecc_dist", "x"}, {"umi_unknown", "5"}}, 0, 0, 0, 7, 10, 1, "", "XZ"},
        // Blanks and a sign pass as strtol takes them; digits past 32 bits stand at the bound.
        {{{"umi_min_reads", " +4"}, {"umi_ecc_dist", "99999999999"}, {"umi_ecc_mode", "-99999999999"}}, INT_MAX, 0,
         INT_MIN, 4, 10, 1, "", "XZ"},
        {{{"umi_ecc_mode", "91"}, {"umi_min_base_qual", "20"}, {"umi_polish_sc", "0"}, {"umi_group_size_tag", "GS"}},
         1, 0, 91, 1, 20, 0, "", "GS"},
    };
    for (const Case& c : cases) {
        // A fresh context per row keeps one row's options from leaking into the next row's
        // defaults.
        UmiContext ctx(nullptr);
        ctx.setOptions(c.options);
        // The label shows the smallest key, since the map is sorted; the "7abc" row is therefore
        // reported as umi_ecc_dist=x. begin() needs at least one option, which each row here has.
        SCOPED_TRACE(c.options.begin()->first + "=" + c.options.begin()->second);
        EXPECT_EQ(ctx.eccDist, c.eccDist);
        EXPECT_EQ(ctx.eccLevDist, c.eccLevDist);
        EXPECT_EQ(ctx.eccMode, c.eccMode);
        EXPECT_EQ(ctx.param.min_reads, c.minReads);
        EXPECT_EQ(ctx.param.min_base_qual, c.minBaseQual);
        EXPECT_EQ(ctx.polishSoftClip, c.polish);
        EXPECT_EQ(ctx.param.umi_tag, c.tag);
        EXPECT_EQ(ctx.param.group_size_tag, c.sizeTag);
    }
}

TEST(UmiContext, InitConsensusBuildsTheCorrectionModel)
{
    struct Case {
        Options options;
        // none expects no model at all, exact expects the plain base model, and otherwise the last
        // three numbers are compared with the matching model. Those numbers are ignored in rows
        // with none or exact set.
        int32_t rnaMode;
        bool none, exact;
        int32_t maxDist, levDist, mode;
    };
    // With rnaMode set and no mode given, distance 1 without Levenshtein selects mode 10, while
    // distance 2 or a Levenshtein distance selects 90. The model gets the Levenshtein distance
    // without its sign, so -2 arrives as 2 for both distances.
    const Case cases[] = {
        {{}, 0, true, false, 0, 0, 0},                                        // no tag: no grouping
        {{{"umi_tag", "RX"}, {"umi_ecc_dist", "0"}}, 0, false, true, 0, 0, 0},
        {{{"umi_tag", "RX"}}, 0, false, false, 1, 0, 0},
        {{{"umi_tag", "RX"}, {"umi_ecc_lev_dist", "-2"}}, 0, false, false, 2, 2, 0},
        {{{"umi_tag", "RX"}}, 1, false, false, 1, 0, 10},                     // RNA defaults
        {{{"umi_tag", "RX"}, {"umi_ecc_dist", "2"}}, 1, false, false, 2, 0, 90},
        {{{"umi_tag", "RX"}, {"umi_ecc_lev_dist", "1"}}, 1, false, false, 1, 1, 90},
        {{{"umi_tag", "RX"}, {"umi_ecc_mode", "11"}}, 1, false, false, 1, 0, 11},   // explicit mode kept
    };
    for (const Case& c : cases) {
        UmiContext ctx(nullptr);
        ctx.setOptions(c.options);
        // rnaMode is a plain field, not an option key here, and has to be set before
        // initConsensus, which picks the default mode from it.
        ctx.rnaMode = c.rnaMode;
        ctx.initConsensus();
        // Rows are labelled by index because the first one has an empty option map, where begin()
        // could not be dereferenced.
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(ctx.param.duplex, 0);
        EXPECT_EQ(ctx.caller, nullptr);
        if (c.none) {
            EXPECT_EQ(ctx.eccModel, nullptr);
            continue;
        }
        // This has to be an ASSERT, since the next line dereferences the pointer; a failure also
        // ends the remaining rows.
        ASSERT_NE(ctx.eccModel, nullptr);
        EXPECT_EQ(ctx.eccModel->umiTag(), "RX");
        if (c.exact) {
            const BarcodeECCModelBase& exact = *ctx.eccModel;
            // typeid through a reference gives the dynamic type, so a model of a derived class
            // fails here, whereas a dynamic_cast to the base would accept it.
            EXPECT_EQ(typeid(exact), typeid(BarcodeECCModelBase));
            continue;
        }
        auto* match = dynamic_cast<BarcodeECCModelByMatch*>(ctx.eccModel);
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(match->maxDist(), c.maxDist);
        EXPECT_EQ(match->levDist(), c.levDist);
        EXPECT_EQ(match->mode(), c.mode);
    }
}

TEST(UmiContext, EngineCopySharesAndLeavesTheModelUsable)
{
    TestReads reads;
    SingleReadCluster cluster;
    cluster.molId = "k";
    // AACC occurs twice and AACG once, one substitution apart, so the default distance of 1 must
    // join all three reads in one family.
    for (const char* umi : {"AACC", "AACC", "AACG"})
        cluster.reads.push_back(reads.add({.name = std::string("r") + umi, .aux = auxText("RX", umi)}));
    auto stage = std::make_unique<UmiContext>(nullptr);
    stage->setOptions({{"umi_tag", "RX"}});
    // Turns on the statistics that the destructor prints; the quiet context below shows that debug
    // 0 prints nothing.
    stage->debug = 1;
    stage->initConsensus();
    {
        std::unique_ptr<UmiContext> copy = stage->engineCopy();
        EXPECT_EQ(copy->engineCopyFlag(), 1);
        // The pointers are equal, so both contexts use one model. Destroying the copy must not
        // delete it, which the groupSingle call after this block relies on.
        EXPECT_EQ(copy->eccModel, stage->eccModel);
        EXPECT_EQ(copy->param.umi_tag, "RX");
        copy->stat.nobs = 10;
        // An engine copy never prints.
        testing::internal::CaptureStderr();
        // The destructor has to run between the start and the end of the capture for its output to
        // be seen.
        copy.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    SingleReadClusterArray out;
    stage->eccModel->groupSingle(cluster, out, nullptr, nullptr);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].reads.size(), 3u);
    // Index 0 is printed as necc[1], one higher than the array index. The text is compared whole,
    // so a further statistics line would fail the test as well.
    stage->stat.necc[0] = 1;
    testing::internal::CaptureStderr();
    stage.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "necc[1] = 1\n");

    testing::internal::CaptureStderr();
    {
        UmiContext quiet(nullptr);   // debug 0
        quiet.stat.nobs = 1;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

std::string upper(std::string text)
{
    // toupper is undefined for negative values, hence the lambda takes unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char)std::toupper(c); });
    return text;
}

// samtools faidx's bases of a 1-based region, on one line.
std::string faidx(const std::string& path, const std::string& region)
{
    CommandResult r = runCommand({"/usr/bin/samtools", "faidx", path, region});
    // The function returns a string, and ASSERT macros work only in functions returning void.
    // After a failure the helper goes on and returns whatever bases were printed.
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bases;
    // Header lines are dropped and wrapped sequence lines joined, so the result compares directly
    // with refBases.
    for (const std::string& line : splitLines(r.out))
        if (!line.empty() && line[0] != '>')
            bases += line;
    return bases;
}

TEST(UmiContext, FetchRefMatchesSamtoolsFaidx)
{
    TestReference ref(17);
    // actx keeps a plain pointer to this handle, so the handle has to outlive the fetchRef calls.
    FAHandle fasta(ref.path.c_str());
    AlgoContext actx;
    actx.reference = &fasta;
    actx.shard.contig = "chr1";
    UmiContext ctx(nullptr);
    ctx.algoName = "Dedup";
    // The window adds 20 bases on each side and stops at the contig start: 5 - 20 becomes 0 and
    // 100 + 20 is 120. refStart and refEnd are 0-based and half-open, so [0, 120) is faidx's
    // 1-120.
    ctx.fetchRef(actx, 5, 100);
    EXPECT_EQ(ctx.refStart, 0u);
    EXPECT_EQ(ctx.refEnd, 120u);
    // The reference layer hands out upper-case bases.
    EXPECT_EQ(std::string(ctx.refBases.begin(), ctx.refBases.end()), upper(faidx(ref.path, "chr1:1-120")));

    // Away from the contig ends both margins are full: 1000 - 20 = 980 and 1001 + 20 = 1021, which
    // is 41 bases.
    ctx.fetchRef(actx, 1000, 1001);
    EXPECT_EQ(ctx.refStart, 980u);
    EXPECT_EQ(ctx.refEnd, 1021u);
    EXPECT_EQ(std::string(ctx.refBases.begin(), ctx.refBases.end()), upper(faidx(ref.path, "chr1:981-1021")));

    // chrM has 700 bases: the window ends where the contig does.
    actx.shard.contig = "chrM";
    ctx.fetchRef(actx, 650, 690);
    EXPECT_EQ(ctx.refStart, 630u);
    EXPECT_EQ(ctx.refEnd, 700u);
    // The region is asked for up to 710, the end before clipping; faidx cuts it at 700 too, and
    // the size check confirms the 70 bases.
    std::string expected = upper(faidx(ref.path, "chrM:631-710"));
    EXPECT_EQ(expected.size(), 70u);
    EXPECT_EQ(std::string(ctx.refBases.begin(), ctx.refBases.begin() + (ctx.refEnd - ctx.refStart)), expected);

    // An empty range must clear the bases and both bounds left by the chrM call, rather than give
    // a window of margins alone.
    ctx.fetchRef(actx, 100, 100);
    EXPECT_TRUE(ctx.refBases.empty());
    EXPECT_EQ(ctx.refStart, 0u);
    EXPECT_EQ(ctx.refEnd, 0u);

    actx.shard.contig = "chrUnknown";
    try {
        ctx.fetchRef(actx, 10, 20);
        FAIL() << "no error for an unknown contig";
    } catch (const RuntimeError& e) {
        // The message starts with algoName and gives the padded window in 1-based form: 10 - 20 is
        // clipped to 0 and shown as 1, and 20 + 20 is 40. Only this part is searched for, so more
        // text may follow.
        EXPECT_NE(std::string(e.what()).find("Dedup: Failed to fetch the reference window chrUnknown:1-40"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
