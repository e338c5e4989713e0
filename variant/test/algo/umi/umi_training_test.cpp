// The standalone trainers of the UMI error models on reads simulated at test
// time (umi_training_sim.py: known PCR error, tag-sorted by samtools, cut
// into chunk files): the family fits recover the simulated error rate and
// fit an indel model; the allele-count pipeline ends, keeps its window and
// order, stops on a failure, and gives the same models at 1 and 8 threads.
#include "UmiTestRecords.h"

#include "algo/umi/ClusterUmiReads.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiByBigDataModel.h"
#include "algo/umi/UmiModel.h"
#include "algo/umi/UmiTask_internal.h"
#include "algo/umi/UmiTraining.h"
#include "base/Contig.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/streams/stream_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

using namespace UMI_MODEL;

namespace {

const char* kPython = "/usr/bin/python3";
const double kPcrError = 1e-3;

// The simulation, sorted by "RX" with samtools and cut into chunk files of
// two runs each.
struct TrainingData {
    ScratchDir dir;
    std::string bam;
    int32_t contigLength = 0;

    explicit TrainingData(int pcrCycles)
    {
        CommandResult r = runCommand({kPython, std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/umi/umi_training_sim.py",
                                      dir.path(), "17", "--loci", "40", "--pcr-cycles", std::to_string(pcrCycles)});
        EXPECT_EQ(r.status, 0) << r.err;
        bam = dir.file("umi.bam");
        mustRun({streamtest::kSamtools, "sort", "-t", "RX", "-o", dir.file("byumi.bam"), bam});
        std::ifstream fai(dir.file("ref.fa.fai"));
        std::string name;
        fai >> name >> contigLength;
    }

    // files chunk files of consecutive records, each in two runs.
    std::vector<MultiChunkFileInfo> chunkFiles(int files) const
    {
        std::vector<streamtest::Record> all = streamtest::readRecords(dir.file("byumi.bam"));
        // the coordinate header the chunk readers' header checks ask for
        const std::string header = streamtest::headerText(bam);
        std::vector<MultiChunkFileInfo> out;
        const size_t per = (all.size() + (size_t)files - 1) / (size_t)files;
        for (int f = 0; f < files; ++f) {
            std::vector<const variant::bam1_t*> records;
            for (size_t i = (size_t)f * per; i < std::min(all.size(), (size_t)(f + 1) * per); ++i)
                records.push_back(all[i].get());
            const size_t half = records.size() / 2;
            const std::string path = dir.file("chunk" + std::to_string(files) + "_" + std::to_string(f) + ".bam");
            out.emplace_back(path, streamtest::writeBam(path, header, records, {half, records.size() - half}));
        }
        return out;
    }
};

// Independent errors per copy: the family fits' rate is the simulated one.
const TrainingData& data()
{
    static TrainingData d(0);
    return d;
}

// Errors inherited down a PCR tree, which the allele-count fits model.
const TrainingData& treeData()
{
    static TrainingData d(10);
    return d;
}

UMIParam trainingParam()
{
    UMIParam p;
    p.umi_tag = "RX";
    p.duplex = 0;
    p.model.err_model_train_data_size = 150000;
    p.model.indel_err_model_train_data_size = 150000;
    return p;
}

// The saved bytes of a model (empty when there is none).
std::string readBack(const UMIErrorModel* model, const std::string& path)
{
    if (!model || !model->save(path.c_str()))
        return "";
    return readFile(path);
}

TEST(UmiTraining, ExtensionEstimateFromTheFirstThreeLengths)
{
    struct Case {
        std::map<int32_t, int64_t> histogram;
        double want;
    } cases[] = {
        {{{1, 1000}, {2, 100}, {3, 10}, {4, 5}}, 0.1},
        {{{1, 0}, {2, 100}, {3, 10}}, 0.1},   // zero counts are no points
        {{{1, 1000}, {2, 500}}, 0.5},
        {{{3, 7}}, 0.25},                     // one length: the value given
        {{}, 0.25},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(extensionEstimate(c.histogram, 0.25), c.want, 1e-12);
}

TEST(UmiTraining, FamilyFitsRecoverTheSimulatedErrorRate)
{
    const UMIParam p = trainingParam();
    ClusterUmiReadsByCoord clusterer(&p);
    const std::vector<MultiChunkFileInfo> files = data().chunkFiles(3);
    std::vector<std::string> bytes;
    for (int threads : {1, 8}) {
        ScopedPool pool(threads);
        UMIBaseErrorModel* base = nullptr;
        UMIIndelErrorModel* indel = nullptr;
        testing::internal::CaptureStderr();
        trainErrorModels(p, &clusterer, &base, &indel, 3, files, &pool.pool);
        const std::string err = testing::internal::GetCapturedStderr();
        std::unique_ptr<UMIBaseErrorModel> baseOwner(base);
        std::unique_ptr<UMIIndelErrorModel> indelOwner(indel);
        ASSERT_TRUE(base && indel);
        EXPECT_NE(err.find("Training used "), std::string::npos) << err;
        EXPECT_NE(err.find("mu_c ins = "), std::string::npos) << err;
        // no datum outlives the reads
        EXPECT_TRUE(base->trainingFamilies.empty());
        EXPECT_TRUE(indel->trainingFamilies.empty());

        for (int flag : {1, 2})
            for (int size : {2, 3}) {
                const auto* m =
                    dynamic_cast<const SimpleBaseErrorModelWithLookupTable*>(base->getErrorModel(size, flag));
                ASSERT_NE(m, nullptr) << "size " << size << " flag " << flag;
                EXPECT_NEAR(m->errorRate(), kPcrError, 0.2 * kPcrError) << "size " << size << " flag " << flag;
            }
        EXPECT_EQ(base->getErrorModel(2, 0), nullptr);   // no unpaired families
        const auto* im = dynamic_cast<const IndelErrorModel*>(indel->getErrorModel(2, 1));
        ASSERT_NE(im, nullptr);
        EXPECT_GT(im->rates()[0], 0);
        EXPECT_LT(im->rates()[0], 0.01);
        EXPECT_DOUBLE_EQ(im->rates()[1], 0.1);   // indel_err_ext
        bytes.push_back(readBack(base, data().dir.file("fit.model")) + readBack(indel, data().dir.file("fit.model")));
        EXPECT_EQ(bytes.back(), bytes.front()) << threads << " threads";
    }
}

// A chunk file of hand-made records (one run).
MultiChunkFileInfo handChunk(const ScratchDir& dir, const std::string& name, const std::vector<RecordFields>& fields)
{
    std::vector<RecordPtr> owned;
    std::vector<const variant::bam1_t*> records;
    for (const RecordFields& f : fields) {
        owned.push_back(makeRecord(f));
        records.push_back(owned.back().get());
    }
    const std::string path = dir.file(name);
    const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:100000\n@RG\tID:rg1\tSM:s1\n";
    return {path, streamtest::writeBam(path, header, records, {records.size()})};
}

RecordFields tagged(const std::string& name, const std::string& umi, int32_t pos)
{
    RecordFields f;
    f.name = name;
    f.pos = pos;
    if (!umi.empty())
        f.aux = auxZ("RX", umi);
    return f;
}

TEST(UmiTraining, UntaggedRecordsAreCountedOnceAndReadingStopsWhenFull)
{
    ScratchDir dir;
    std::vector<MultiChunkFileInfo> files = {handChunk(dir, "a.bam", {tagged("u1", "", 100), tagged("u2", "", 100),
                                                                      tagged("a1", "AAAA", 100),
                                                                      tagged("a2", "AAAA", 100),
                                                                      tagged("u3", "", 200),
                                                                      tagged("b1", "CCCC", 100)})};
    // never opened once the model is full
    files.push_back({dir.file("missing.bam"), {0, 1}});
    UMIParam p = trainingParam();
    p.model.err_model_train_data_size = 3;
    ClusterUmiReadsByCoord clusterer(&p);
    UMIBaseErrorModel* base = nullptr;
    UMIIndelErrorModel* indel = nullptr;
    testing::internal::CaptureStderr();
    trainErrorModels(p, &clusterer, &base, &indel, 1, files, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    std::unique_ptr<UMIBaseErrorModel> owner(base);
    EXPECT_EQ(indel, nullptr);
    EXPECT_EQ(err, "trainErrorModels: skipped 3 records without the RX tag\n"
                   "Training used 3 reads, active 2 reads\n");
    // too few families to fit: an empty table
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->getErrorModel(2, 0), nullptr);
}

// Groups a model does not train from: a duplex group of strand digit 2 is
// dropped uncounted; a family of one read is counted but offered to no
// model; the indel model alone keeps a family of one layout only as a
// dummy, so its reads are not active.
TEST(UmiTraining, FamiliesNotKeptForTraining)
{
    struct Case {
        const char* what;
        int duplex;
        int modes;
        std::vector<RecordFields> records;
        const char* want;
    } cases[] = {
        {"strand digit 2", 1, 1, {tagged("a1", "AAAA-2", 100), tagged("a2", "AAAA-2", 100)},
         "Training used 0 reads, active 0 reads\n"},
        {"one read", 0, 1, {tagged("a1", "AAAA", 100), tagged("b1", "CCCC", 100)},
         "Training used 2 reads, active 0 reads\n"},
        {"dummy of the indel model", 0, 2, {tagged("a1", "AAAA", 100), tagged("a2", "AAAA", 100)},
         "Training used 2 reads, active 0 reads\n"},
        {"base model keeps it", 0, 3, {tagged("a1", "AAAA", 100), tagged("a2", "AAAA", 100)},
         "Training used 2 reads, active 2 reads\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        UMIParam p = trainingParam();
        p.duplex = c.duplex;
        ClusterUmiReadsByCoord clusterer(&p);
        UMIBaseErrorModel* base = nullptr;
        UMIIndelErrorModel* indel = nullptr;
        testing::internal::CaptureStderr();
        trainErrorModels(p, &clusterer, &base, &indel, c.modes, {handChunk(dir, "a.bam", c.records)}, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        std::unique_ptr<UMIBaseErrorModel> b(base);
        std::unique_ptr<UMIIndelErrorModel> i(indel);
        EXPECT_NE(err.find(c.want), std::string::npos) << c.what << ": " << err;
    }
}

TEST(UmiTraining, IntervalFilesBecomeMergedContigIntervals)
{
    ScratchDir dir;
    std::ofstream(dir.file("t.bed")) << "c2\t100\t200\nc2\t150\t300\nc1\t10\t20\n";
    const std::vector<Contig> contigs = {{"c1", 0, 1000}, {"c2", 0, 1000}};
    auto plain = loadTidIntervals(dir.file("t.bed").c_str(), contigs, 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (std::vector<TidInterval>{{1, 100, 300}, {0, 10, 20}}));
    auto padded = loadTidIntervals(dir.file("t.bed").c_str(), contigs, 5);
    EXPECT_EQ(*padded, (std::vector<TidInterval>{{1, 95, 305}, {0, 5, 25}}));
    testing::internal::CaptureStderr();
    EXPECT_THROW(loadTidIntervals(dir.file("none.bed").c_str(), contigs, 0), RuntimeError);
    testing::internal::GetCapturedStderr();
}

// The pipeline alone, on records made here: every chunk finishes once, in
// order, with at most window chunks in flight; a failure anywhere ends it.
class RecordStream : public ReadStream {
public:
    explicit RecordStream(int groups, int perGroup)
    {
        for (int g = 0; g < groups; ++g)
            for (int i = 0; i < perGroup; ++i) {
                RecordFields f;
                f.name = "g" + std::to_string(g) + "_" + std::to_string(i);
                char umi[16];
                std::snprintf(umi, sizeof umi, "U%06d", g);
                f.aux = auxZ("RX", umi);
                records.push_back(makeRecord(f));
            }
    }
    void close() override {}
    int readHeader() override { return 0; }
    variant::bam_header_t* header() override { return nullptr; }
    bool next(variant::bam1_t*& b) override
    {
        if (at == records.size())
            return false;
        if (!b)
            b = variant::bam1_init();
        EXPECT_TRUE(variant::bam1_assign(b, records[at++].get()));
        return true;
    }
    bool next(variant::bam1_t*& b, int32_t& source) override
    {
        source = 0;
        return next(b);
    }
    std::vector<RecordPtr> records;
    size_t at = 0;
};

class OrderTask : public UmiTask {
public:
    OrderTask(ReadStream* s, int32_t window) : UmiTask(s, "RX", 1, window), window(window) {}
    std::unique_ptr<UmiChunk> newChunk() override { return std::make_unique<UmiChunk>(); }
    void processChunk(UmiChunk& chunk) override
    {
        const int now = ++inFlight;
        maxInFlight = std::max(maxInFlight.load(), now);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
        if (chunk.seq == failAt)
            throw RuntimeError("chunk failed");
    }
    void finishChunk(std::unique_ptr<UmiChunk> chunk) override
    {
        // a slow consumer: only the window keeps the worker from running ahead
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        --inFlight;
        order.push_back(chunk->seq);
        groups += (int)chunk->groups.size();
    }
    int32_t window;
    int failAt = -1;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::vector<int32_t> order;
    int groups = 0;
    std::mt19937 rng{3};
};

TEST(UmiTraining, PipelineFinishesChunksInOrderWithinTheWindow)
{
    for (int window : {0, 1, 3}) {
        RecordStream stream(40, 3);
        OrderTask task(&stream, window);
        task.run();
        ASSERT_EQ(task.order.size(), 40u);   // chunk size 1 byte: one group per chunk
        for (size_t i = 0; i < task.order.size(); ++i)
            EXPECT_EQ(task.order[i], (int32_t)i);
        EXPECT_EQ(task.groups, 40);
        EXPECT_EQ(task.readsRead, 120);
        // a chunk leaves the window when the consumer takes it, before finishChunk
        EXPECT_LE(task.maxInFlight.load(), std::max(window, 1) + 1);
    }
    RecordStream stream(40, 3);
    OrderTask failing(&stream, 2);
    failing.failAt = 7;
    EXPECT_THROW(failing.run(), RuntimeError);
    EXPECT_LE(failing.order.size(), 7u);
}

TEST(UmiTraining, BigDataModelsSameAtOneAndEightThreads)
{
    const TrainingData& d = treeData();
    UMIParam p = trainingParam();
    p.model.locus_min_depth = 500;
    p.model.debug = 1;
    p.model.tidIntervals = std::make_shared<std::vector<TidInterval>>(
        std::vector<TidInterval>{{0, 0, (uint32_t)d.contigLength}});
    ClusterUmiReadsByCoord clusterer(&p);
    const std::vector<MultiChunkFileInfo> files = d.chunkFiles(8);

    LocusDepthCount depth(*p.model.tidIntervals, 3);
    for (const streamtest::Record& r : streamtest::readRecords(d.bam))
        depth.accum(r.get());

    std::vector<std::string> bytes;
    std::vector<std::string> traces;
    for (int threads : {0, 1, 2, 8}) {
        std::unique_ptr<ScopedPool> pool(threads ? new ScopedPool(threads) : nullptr);
        UMIBaseErrorModelByBigData* base = nullptr;
        UMIIndelErrorModelByBigData* indel = nullptr;
        testing::internal::CaptureStderr();
        trainBigDataModels(p, &clusterer, &base, &indel, 3, files, &depth, pool ? &pool->pool : nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        std::unique_ptr<UMIBaseErrorModelByBigData> b(base);
        std::unique_ptr<UMIIndelErrorModelByBigData> i(indel);
        ASSERT_TRUE(base && indel) << err;
        EXPECT_NE(err.find("Training used "), std::string::npos) << err;
        // a fitted rate vector, not the short fallback
        EXPECT_GT(base->modelledMu().size(), 7u) << err;
        ASSERT_FALSE(base->modelledMu().empty());
        EXPECT_GT(base->modelledMu()[0], 0);
        EXPECT_LT(base->modelledMu()[0], 0.1);
        // the merged counts and every fit step, traced
        traces.push_back(err);
        EXPECT_EQ(traces.back(), traces.front()) << threads << " threads";
        bytes.push_back(readBack(base, d.dir.file("base.model")) + readBack(indel, d.dir.file("indel.model")));
        EXPECT_FALSE(bytes.back().empty());
        EXPECT_EQ(bytes.back(), bytes.front()) << threads << " threads";
    }
}

TEST(UmiTraining, BigDataTrainerRethrowsReadFailures)
{
    const TrainingData& d = data();
    UMIParam p = trainingParam();
    p.model.tidIntervals = std::make_shared<std::vector<TidInterval>>(
        std::vector<TidInterval>{{0, 0, (uint32_t)d.contigLength}});
    ClusterUmiReadsByCoord clusterer(&p);
    std::vector<MultiChunkFileInfo> files = d.chunkFiles(2);
    // a cut copy of the second file: its run ends past the data
    const std::string cut = d.dir.file("cut.bam");
    {
        std::string bytes = readFile(files[1].first);
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    files[1].first = cut;
    ScopedPool pool(2);
    UMIBaseErrorModelByBigData* base = nullptr;
    UMIIndelErrorModelByBigData* indel = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_THROW(trainBigDataModels(p, &clusterer, &base, &indel, 3, files, nullptr, &pool.pool), Exception);
    testing::internal::GetCapturedStderr();
}

}  // namespace
