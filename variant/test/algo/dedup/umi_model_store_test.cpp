// The trained UMI error models in the score file's header: which slots are
// stored for each mode and duplex state, the bytes they carry, the models
// loaded back, the duplex models from strand agreement, and the failures.
#include "algo/umi/UmiContext.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiModel.h"
#include "algo/umi/UmiTestRecords.h"
#include "base/Exception.h"
#include "base/TextUtils.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using UMI_MODEL::LocusAlleleCount;

// Returns the value of the first consensus_mod_n line. An absent slot and an empty one both give
// "", which the tests read as not stored.
std::string slot(const VCFHeader& header, int n)
{
    size_t cursor = 0;
    const char* v = header.nextMeta(("consensus_mod_" + std::to_string(n)).c_str(), cursor);
    return v ? v : "";
}

// The returned count decides the length, not the size the buffer was left with. A count of zero or
// below gives an empty vector, so a failed decode shows up as a size mismatch in the caller.
std::vector<uint8_t> decode(const std::string& text)
{
    std::vector<uint8_t> bytes;
    int32_t n = base64Decode(text, bytes);
    bytes.resize(n > 0 ? (size_t)n : 0);
    return bytes;
}

// Training counts of ten clean sites: 200 two-read families, a few with one
// read off the major base, and some larger families.
LocusAlleleCount* trainedCounts()
{
    // One region on contig 0, from 100 up to 110, gives the ten sites. The raw pointer passes to
    // the caller, which stores it in the context.
    auto* counts = new LocusAlleleCount({{0, 100, 110}});
    for (auto& a : counts->counts.begin()->second) {
        a.base.siteState = 0;
        a.base.hist.assign(UMI_MODEL::kHistSize, UMI_MODEL::BaseHistEntry{});
        a.indel.siteState = 2;
        a.indel.hist.assign(UMI_MODEL::kHistSize, 0);
        // Family sizes 2 to 8 are filled, and the count for size s lies at index s - 1.
        for (int s = 2; s <= 8; ++s) {
            const int families = s == 2 ? 200 : 50;
            a.base.familyCount[s - 1] = families;
            // The first entry of a size's block counts families that agree fully, the next those
            // with one read off. The second number is 60 per family: for size 2 that is 198
            // families with 11880, then 2 with 120.
            a.base.hist[(size_t)UMI_MODEL::histBlock(s)] = {families - 2, 60 * (families - 2)};
            a.base.hist[(size_t)UMI_MODEL::histBlock(s) + 1] = {2, 120};
            a.indel.familyCount[s - 1] = families;
            a.indel.hist[(size_t)UMI_MODEL::histBlock(s)] = families - 1;
            a.indel.hist[(size_t)UMI_MODEL::histBlock(s) + 1] = 1;
        }
    }
    return counts;
}

// A context ready for storeModels, or a bare one for loadModels. The members' order matters: ctx
// is declared last, so it is destroyed first, while the header whose address it was given and the
// scratch directory still exist.
struct StoreContext {
    // A loading context is left for loadModels to initialise.
    explicit StoreContext(int32_t mode, bool duplex = false, bool loading = false)
    {
        header.contigs.push_back({"chr1", 0, 100000});
        ctx = std::make_unique<UmiContext>(&header);
        ctx->algoName = "LocusCollector";
        ctx->tmpDir = dir.path();
        ctx->param.umi_tag = "RX";
        ctx->param.model.err_model_mode = mode;
        ctx->eccDist = 0;
        if (loading)
            return;
        // Runs after the parameters are set and before eccModel is used or the counts are put in
        // place. A loading context skips all of this, so whatever models it ends up with came from
        // the load.
        ctx->initConsensus();
        ctx->alleleCount = trainedCounts();
        if (duplex) {
            // The tag's suffix "-0" marks a strand. Contexts without duplex never show eccModel
            // such a read.
            TestFamily reads;
            reads.add({.aux = auxZ("RX", "ACGT-0")});
            ctx->eccModel->prepare(reads.reads, "LocusCollector");
            UMI_MODEL::DuplexCount& dc = ctx->alleleCount->duplex;
            // 40 discordances in 100000 positions and 4 + 6 one-base indels against 100000
            // agreements are enough for both duplex models to be built.
            dc.basePositions = 100000;
            dc.baseDiscordances = 40;
            dc.indelAgreements = 100000;
            dc.insertions1 = 4;
            dc.deletions1 = 6;
            dc.sizeHist[0] = 100000;
        }
    }
    ScratchDir dir;
    ReadFileHeader header{{}, nullptr};
    std::unique_ptr<UmiContext> ctx;
};

TEST(UmiModelStore, SlotsFollowTheModeAndTheStrandSuffix)
{
    // Bit 1 of the mode asks for base models (slots 1 and 3), bit 2 for indel models (2 and 4),
    // and the strand suffix adds the duplex slots. Mode 2 stores nothing even with duplex counts,
    // so indel models are not stored without a base model.
    struct Case {
        int32_t mode;
        bool duplex;
        std::vector<int> slots;
    } cases[] = {
        {1, false, {1}},
        {1, true, {1, 3}},
        {3, false, {1, 2}},
        {3, true, {1, 2, 3, 4}},
        {2, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.duplex ? " duplex" : ""));
        StoreContext s(c.mode, c.duplex);
        VCFHeader header;
        testing::internal::CaptureStderr();
        s.ctx->storeModels(header);
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<int> slots;
        for (int n = 1; n <= 4; ++n)
            if (!slot(header, n).empty())
                slots.push_back(n);
        EXPECT_EQ(slots, c.slots);
        // The message must appear exactly when no slot was written, so both a missing and a
        // needless message fail.
        EXPECT_EQ(err.find("Not enought data. consensus mode is off!\n") != std::string::npos, c.slots.empty()) << err;
        EXPECT_EQ(err.find("duplex base cnt: nobs 100000 nsub 40 ") != std::string::npos, c.duplex && (c.mode & 1))
            << err;
        // The temporary files are gone.
        EXPECT_EQ(listDir(s.dir.path()).size(), 0u);
    }
}

TEST(UmiModelStore, NoCountedFamilyStoresNothing)
{
    StoreContext s(3);
    // The context holds a raw pointer, so the old counts are freed before being replaced. The new
    // ones cover no region and hence no family.
    delete s.ctx->alleleCount;
    s.ctx->alleleCount = new LocusAlleleCount({});
    VCFHeader header;
    testing::internal::CaptureStderr();
    s.ctx->storeModels(header);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not enought data. consensus mode is off!\n");
    EXPECT_TRUE(header.meta.empty());
    EXPECT_FALSE(UmiContext::hasConsensusModel(header));
}

TEST(UmiModelStore, SlotOneHoldsTheFittedModelFileAndLoadsBackByteForByte)
{
    StoreContext s(3, true);
    VCFHeader header;
    testing::internal::CaptureStderr();
    s.ctx->storeModels(header);
    testing::internal::GetCapturedStderr();
    const std::string text = slot(header, 1);
    // A header value has to stay on one line, so the base64 text may not be wrapped.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    std::vector<uint8_t> bytes = decode(text);
    // The layout is a 4-byte name length, the 27-byte name, a 4-byte K and then K doubles.
    // Requiring more than 35 bytes here keeps the fixed-offset reads below inside the buffer.
    ASSERT_GT(bytes.size(), 4 + 27 + 4u);
    int32_t nameLength, k;
    std::memcpy(&nameLength, bytes.data(), 4);
    EXPECT_EQ(nameLength, 27);
    // The name has 26 letters and its closing zero byte is stored too, hence 27. The explicit
    // length keeps that byte in the expected string.
    EXPECT_EQ(std::string((const char*)bytes.data() + 4, 27), std::string("UMIBaseErrorModelByBigData", 27));
    // K starts at 4 + 27 = 31, which is not aligned for an int32_t, so it is copied out instead of
    // read through a cast pointer.
    std::memcpy(&k, bytes.data() + 31, 4);
    EXPECT_GE(k, 1);
    EXPECT_EQ(bytes.size(), 35 + 8 * (size_t)k);
    EXPECT_TRUE(UmiContext::hasConsensusModel(header));

    // Mode 1 without duplex is set on purpose: all four models must still load, so the header's
    // slots decide and not the mode of the loading run.
    StoreContext d(1, false, true);
    d.ctx->loadModels(header, "score.vcf");
    UMI_MODEL::UMIErrorModel* loaded[4] = {d.ctx->baseModel, d.ctx->indelModel, d.ctx->duplexBaseModel,
                                          d.ctx->duplexIndelModel};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NE(loaded[n - 1], nullptr);
        const std::string path = d.dir.file("saved" + std::to_string(n));
        // Saving each loaded model again and comparing with the decoded slot shows that nothing is
        // lost or rounded on the way through the header.
        loaded[n - 1]->save(path.c_str());
        const std::vector<uint8_t> embedded = decode(slot(header, n));
        EXPECT_EQ(readFile(path), std::string(embedded.begin(), embedded.end()));
    }
    // This context never ran initConsensus in the fixture, so loadModels must leave both callers
    // ready by itself.
    EXPECT_NE(d.ctx->caller, nullptr);
    EXPECT_NE(d.ctx->duplexCaller, nullptr);
}

TEST(UmiModelStore, OnlySlotOneMeansConsensusAndBadValuesFailToLoad)
{
    StoreContext s(1, true);
    VCFHeader stored;
    testing::internal::CaptureStderr();
    s.ctx->storeModels(stored);
    testing::internal::GetCapturedStderr();

    // A header with slot 3 alone does not count as having a consensus model. Loading it is no
    // error either: the call returns normally, unlike for the bad values below.
    VCFHeader onlyDuplex;
    onlyDuplex.setMeta("consensus_mod_3", slot(stored, 3).c_str());
    EXPECT_FALSE(UmiContext::hasConsensusModel(onlyDuplex));
    StoreContext lone(1, false, true);
    lone.ctx->loadModels(onlyDuplex, "score.vcf");
    // A duplex model without its single-strand twin is dropped.
    EXPECT_EQ(lone.ctx->duplexBaseModel, nullptr);

    std::string body = slot(stored, 1);
    std::vector<uint8_t> bytes = decode(body);
    // Five bytes are less than one double, so the cut falls inside the last rate while K still
    // promises all of them.
    bytes.resize(bytes.size() - 5);
    // The three values fail at different stages: decoding, reading the body and recognising the
    // class. The last is a length of 5 and five letters, 9 bytes in all, passed with its size
    // because the zero bytes would end a C string early.
    struct Case {
        const char* what;
        std::string value;
    } cases[] = {
        {"not base64", "!!!!"},
        {"truncated model body", base64Encode(bytes.data(), (int32_t)bytes.size(), true)},
        {"another class name", base64Encode("\x05\0\0\0Bogus", 9, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VCFHeader header;
        header.setMeta("consensus_mod_1", c.value.c_str());
        StoreContext d(1, false, true);
        try {
            d.ctx->loadModels(header, "score.vcf");
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            // Each kind of failure gives the same message, naming the header line and the score
            // file.
            EXPECT_STREQ(e.what(), "Error: LocusCollector: Failed to load the UMI error model of line consensus_mod_1 "
                                   "in score file score.vcf\n");
        }
        // The temporary file must be removed on the failing path as well.
        EXPECT_EQ(listDir(d.dir.path()).size(), 0u);
    }
}

TEST(UmiModelStore, TemporaryFilesThatCannotBeMadeAreErrors)
{
    // Checks the type as well as the text: a RuntimeError about writing, which differs from the
    // message for a model that cannot be loaded. Any other exception type passes through and fails
    // the test.
    auto expectWriteError = [](const char* what, const std::function<void()>& run) {
        try {
            run();
            ADD_FAILURE() << what;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find("LocusCollector: Failed to write to file "), std::string::npos)
                << e.what();
        }
    };
    StoreContext s(1);
    // The parent directory does not exist, so no file can be created there. The loading context
    // below is given the same path.
    s.ctx->tmpDir = s.dir.file("missing/dir");
    VCFHeader header;
    expectWriteError("stored", [&] { s.ctx->storeModels(header); });
    StoreContext d(1, false, true);
    d.ctx->tmpDir = s.ctx->tmpDir;
    VCFHeader withModel;
    withModel.setMeta("consensus_mod_1", "AAAA");
    // The temporary file fails before the value is looked at.
    expectWriteError("loaded", [&] { d.ctx->loadModels(withModel, "score.vcf"); });
}

TEST(UmiModelStore, DuplexRatesTakeOffTheSingleStrandShareAndStayAboveTheFloor)
{
    // Half the discordance is 0.5 * 40 / 100000 = 2e-4. The second case takes off 2 * 0.5 * 1e-6,
    // using the last rate, and leaves 1.99e-4. The third would take off 1e-3, more than there is,
    // so the rate stops at 1e-9.
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<double> mu;   // empty: none
        double rate;
        bool indel;
    } cases[] = {
        {"no single-strand rates", 1, {}, 0.5 * 40 / 100000.0, false},
        {"a small correction", 3, {1e-3, 1e-4, 1e-6}, 0.5 * 40 / 100000.0 - 2 * 0.5 * 1e-6, true},
        {"a correction above the discordance", 1, {1e-3, 1e-3, 1e-3}, 1e-9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UMIParam p;
        p.model.err_model_mode = c.mode;
        p.debug = 1;
        UMI_MODEL::DuplexCount dc;
        dc.basePositions = 100000;
        dc.baseDiscordances = 40;
        dc.indelAgreements = 1000;
        dc.insertions1 = 2;
        // 50000 of the 100000 base positions fall in this group, which gives the weight 0.5 seen
        // in the expected rate and in the debug line.
        dc.sizeHist[0] = 50000;
        dc.sizeHist[15] = 0;
        UMI_MODEL::UMIBaseErrorModel* base = nullptr;
        UMI_MODEL::UMIIndelErrorModel* indel = nullptr;
        testing::internal::CaptureStderr();
        // The same rates serve for base and indel. Null, not an empty vector, says that there are
        // no single-strand rates.
        UmiContext::buildDuplexModels(p, dc, base, indel, c.mu.empty() ? nullptr : &c.mu,
                                      c.mu.empty() ? nullptr : &c.mu);
        const std::string err = testing::internal::GetCapturedStderr();
        // The models come back through the reference arguments and belong to the caller. Wrapping
        // them before the first ASSERT frees them even if the test stops early; a null is
        // harmless.
        std::unique_ptr<UMI_MODEL::UMIBaseErrorModel> ownBase(base);
        std::unique_ptr<UMI_MODEL::UMIIndelErrorModel> ownIndel(indel);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->name, "UMIBaseErrorModel");
        // The rate is not reachable through the base class, so the per-size model is cast to the
        // concrete type; a null result means another kind of model was built.
        auto* simple = dynamic_cast<const UMI_MODEL::SimpleBaseErrorModelWithLookupTable*>(base->getErrorModel(5, 1));
        ASSERT_NE(simple, nullptr);
        EXPECT_NEAR(simple->errorRate(), c.rate, 1e-15);
        EXPECT_EQ(indel != nullptr, c.indel);
        // The group line is printed only when single-strand rates were given, since the weights
        // are used for that correction alone.
        EXPECT_EQ(err.find("grpCnt[0] = 50000 w 0.5 err ") != std::string::npos, !c.mu.empty()) << err;
        // 2 insertions in 1000 agreements give 0.002. Only mode 3 builds the indel model and
        // prints this line.
        EXPECT_EQ(err.find("duplex indel cnt: nobs 1000 nins 2 0.002000 ndel 0 0.000000") != std::string::npos,
                  c.indel)
            << err;
    }
    UMIParam p;
    // Counts without a single base position must leave the pointer null instead of building a
    // model from a division by zero.
    UMI_MODEL::DuplexCount none;
    UMI_MODEL::UMIBaseErrorModel* base = nullptr;
    UMI_MODEL::UMIIndelErrorModel* indel = nullptr;
    UmiContext::buildDuplexModels(p, none, base, indel, nullptr, nullptr);
    EXPECT_EQ(base, nullptr);
}

TEST(UmiModelStore, DebugDumpLeavesTheModelFilesAndTheyLoadBack)
{
    StoreContext s(3, true);
    s.ctx->debug = 1;
    VCFHeader header;
    testing::internal::CaptureStderr();
    s.ctx->storeModels(header);
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t at = err.find("dump base model to ");
    ASSERT_NE(at, std::string::npos) << err;
    // The path runs from behind the 19 characters of "dump base model to " to the end of that
    // line.
    std::string path = err.substr(at + 19, err.find('\n', at) - at - 19);
    ASSERT_GT(path.size(), 5u);
    // Dropping the five characters of ".base" leaves the prefix shared by the dumped files; the
    // empty suffix below checks the file named by the prefix alone.
    const std::string prefix = path.substr(0, path.size() - 5);
    for (const char* suffix : {"", ".base", ".indel", ".duplex.base", ".duplex.indel"})
        EXPECT_EQ(access((prefix + suffix).c_str(), F_OK), 0) << suffix;
    StoreContext d(3, false, true);
    // loadModelFiles takes the prefix and finds the four files itself. The context s must still be
    // alive here, because its scratch directory is where the dump was made.
    d.ctx->loadModelFiles(prefix);
    EXPECT_NE(d.ctx->baseModel, nullptr);
    EXPECT_NE(d.ctx->indelModel, nullptr);
    EXPECT_NE(d.ctx->duplexBaseModel, nullptr);
    EXPECT_NE(d.ctx->duplexIndelModel, nullptr);
}

}  // namespace
