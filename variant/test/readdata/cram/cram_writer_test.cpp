// CRAM writers against samtools: standalone files written on the calling
// thread and on pools of several sizes (same bytes), read back by samtools
// and by our reader, CRAI lines equal to samtools index's, the index files
// chosen by name and environment, container cuts, parts joined by container
// copy, codec options, and the failures that must leave no file.
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncoder.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/cram/ParallelCramWriter.h"
#include "readdata/io/IoTestUtil.h"
#include "readdata/reference/FAHandle.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include "base/Exception.h"
#include "base/thread_coop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>

namespace {

const std::string kSamtools = "/usr/bin/samtools";

using RecordPtr = std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)>;

std::vector<RecordPtr> readRecords(BAMHandle* h)
{
    std::vector<RecordPtr> out;
    for (;;) {
        variant::bam1_t* b = nullptr;
        int r = h->bam_read1(b);
        if (r <= 0) {
            variant::bam1_destroy(b);
            EXPECT_EQ(r, 0) << h->strerror();
            return out;
        }
        out.emplace_back(b, variant::bam1_destroy);
    }
}

std::string exceptionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Sets or clears an environment variable for one scope.
struct ScopedEnv {
    std::string name;
    std::string old;
    bool had;
    ScopedEnv(const char* n, const char* value) : name(n)
    {
        const char* o = std::getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

class CramWriterTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new SimulatedReads(6000, 29);
        reference = new FAHandle(sim->ref.c_str());
        input = openBAMHandle(sim->bam, nullptr, false);
        ASSERT_EQ(input->readHeader(), 0);
        records = new std::vector<RecordPtr>(readRecords(input));
        // The records as samtools decodes its own CRAM of the input.
        std::string peer = sim->dir.file("peer.cram");
        mustRun({kSamtools, "view", "-C", "-T", sim->ref, "-o", peer, sim->bam});
        expected = new std::string(mustRun({kSamtools, "view", "--no-PG", "-T", sim->ref, peer}));
        mustRun({kSamtools, "index", peer});
        peerCram = new std::string(peer);
    }
    static void TearDownTestSuite()
    {
        delete peerCram;
        delete expected;
        delete records;
        delete input;
        releaseReferenceCache(reference);
        delete reference;
        delete sim;
    }

    std::string view(const std::string& cram, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {kSamtools, "view", "--no-PG", "-T", sim->ref, cram};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return mustRun(argv);
    }
    // samtools index's CRAI of a copy of the file, as text.
    std::string samtoolsCrai(const std::string& cram)
    {
        std::string copy = scratch.file("copy.cram");
        std::ofstream(copy, std::ios::binary) << readFile(cram);
        mustRun({kSamtools, "index", copy});
        return readGzipFile(copy + ".crai");
    }
    void writeRange(ReadWriter& w, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
            ASSERT_EQ(w.write((*records)[i].get()), 0) << w.errorText();
    }
    // A finished part as the stage hands it to the ordered writer.
    static ParallelReadWriter::Result* handOver(CramWriter& part, const std::string& path)
    {
        auto* result = new ParallelReadWriter::Result;
        result->path = path;
        result->data = part.writerData;
        part.writerData = nullptr;
        return result;
    }
    // A standalone file of every record.
    std::string writeWhole(const std::string& name, const WriterOptions& options, thread_coop* pool)
    {
        std::string out = dir.file(name);
        CramWriter w(out, reference, options);
        w.open(nullptr, input->getHeader(), 1, 1);
        if (pool)
            w.setThreadCoop(pool);
        writeRange(w, 0, records->size());
        EXPECT_EQ(w.doneBam(), 0) << w.errorText();
        return out;
    }

    static SimulatedReads* sim;
    static FAHandle* reference;
    static BAMHandle* input;
    static std::vector<RecordPtr>* records;
    static std::string* expected;
    static std::string* peerCram;
    ScratchDir dir, scratch;
};
SimulatedReads* CramWriterTest::sim = nullptr;
FAHandle* CramWriterTest::reference = nullptr;
BAMHandle* CramWriterTest::input = nullptr;
std::vector<RecordPtr>* CramWriterTest::records = nullptr;
std::string* CramWriterTest::expected = nullptr;
std::string* CramWriterTest::peerCram = nullptr;

// Small containers, so that a pool has many in flight.
const WriterOptions kSmall = {{"bases_per_container", "40000"}};

TEST_F(CramWriterTest, SameBytesOnAnyPoolAndRecordsAsSamtoolsReadsThem)
{
    std::string first = writeWhole("sync.cram", kSmall, nullptr);
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", first}).status, 0);
    EXPECT_EQ(view(first), *expected);
    EXPECT_EQ(readGzipFile(first + ".crai"), samtoolsCrai(first));
    for (int threads : {1, 3, 8}) {
        ScopedPool pool(threads);
        std::string out = writeWhole("pool" + std::to_string(threads) + ".cram", kSmall, &pool.pool);
        // The file definition names the file; every byte after it is the same.
        EXPECT_TRUE(sameBytes(readFile(out).substr(26), readFile(first).substr(26))) << threads;
        EXPECT_TRUE(sameBytes(readFile(out + ".crai"), readFile(first + ".crai"))) << threads;
        EXPECT_TRUE(sameBytes(readFile(out + ".bai"), readFile(first + ".bai"))) << threads;
    }
    // Our reader gives back the records written (tags compared as sets: the
    // codec regenerates MD and NM).
    std::unique_ptr<BAMHandle> back(openBAMHandle(first, reference, true));
    ASSERT_EQ(back->readHeader(), 0);
    std::vector<RecordPtr> got = readRecords(back.get());
    ASSERT_EQ(got.size(), records->size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(variant::bam1_compare(got[i].get(), (*records)[i].get(), 4, false), 0) << i;
    // Region queries through our CRAI agree with samtools' own CRAM of the
    // input (one call per file as in ContainersHeldAcrossBatchesKeepTheFileWhole).
    std::mt19937 rng(5);
    std::vector<std::string> regions;
    for (int i = 0; i < 40; ++i) {
        auto& [name, length] = sim->contigs[rng() % sim->contigs.size()];
        int a = (int)(rng() % (unsigned)length) + 1, b = std::min(length, a + (int)(rng() % 4000));
        regions.push_back(name + ":" + std::to_string(a) + "-" + std::to_string(b));
    }
    if (view(first, regions) != view(*peerCram, regions))
        for (const std::string& region : regions)
            ASSERT_EQ(view(first, {region}), view(*peerCram, {region})) << region;
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"pool1.cram", "pool1.cram.bai", "pool1.cram.crai",
                                                             "pool3.cram", "pool3.cram.bai", "pool3.cram.crai",
                                                             "pool8.cram", "pool8.cram.bai", "pool8.cram.crai",
                                                             "sync.cram", "sync.cram.bai", "sync.cram.crai"}));
}

TEST_F(CramWriterTest, IndexFilesFollowTheNameOrTheEnvironment)
{
    struct Case {
        const char* env;
        const char* name;  // "output_index_file", null when absent
        std::vector<std::string> files;
    } cases[] = {
        {nullptr, nullptr, {"o.cram", "o.cram.bai", "o.cram.crai"}},
        {"BOTH", nullptr, {"o.cram", "o.cram.bai", "o.cram.crai"}},
        {"CRAI", nullptr, {"o.cram", "o.cram.crai"}},
        {"BAI", nullptr, {"o.cram", "o.cram.bai"}},
        {"NONE", nullptr, {"o.cram"}},
        {"NONE", "x.bai", {"o.cram", "x.bai"}},
        {"BAI", "x.crai", {"o.cram", "x.crai"}},
        {"BOTH", "", {"o.cram"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "unset") + " " + (c.name ? c.name : "none"));
        ScratchDir d;
        ScopedEnv env("CRAM_INDEX_OUTPUT_FORMAT", c.env);
        WriterOptions options = kSmall;
        if (c.name)
            options["output_index_file"] = *c.name ? d.file(c.name) : "";
        for (bool parallel : {false, true}) {
            const std::string out = d.file("o.cram");
            if (parallel) {
                ParallelCramWriter p(out, reference, options);
                p.open(input->getHeader());
                p.done();
            } else {
                CramWriter w(out, reference, options);
                w.open(nullptr, input->getHeader(), 1, 1);
                writeRange(w, 0, 100);
                ASSERT_EQ(w.doneBam(), 0);
            }
            EXPECT_EQ(listDir(d.path()), c.files) << parallel;
            for (const std::string& f : listDir(d.path()))
                if (f != "o.cram")
                    (void)unlink(d.file(f).c_str());
        }
    }
    ScopedEnv env("CRAM_INDEX_OUTPUT_FORMAT", "BOTHX");
    CramWriter w(dir.file("bad.cram"), reference, {});
    EXPECT_EQ(exceptionText([&] { w.open(nullptr, input->getHeader(), 1, 1); }),
              "Error: Unknown env CRAM_INDEX_OUTPUT_FORMAT val BOTHX\n");
    ParallelCramWriter p(dir.file("bad.cram"), reference, {{"output_index_file", dir.file("x.idx")}});
    EXPECT_EQ(exceptionText([&] { p.open(input->getHeader()); }),
              "Error: Invalid cram index file name " + dir.file("x.idx") + "\n");
    EXPECT_TRUE(listDir(dir.path()).empty());
}

// Contig lines of the CRAI: container offset -> contigs in it.
std::map<long, std::set<int>> contigsByContainer(const std::string& crai)
{
    std::map<long, std::set<int>> out;
    std::istringstream in(crai);
    for (std::string line; std::getline(in, line);) {
        int ref;
        long start, span, offset;
        std::istringstream(line) >> ref >> start >> span >> offset;
        out[offset].insert(ref);
    }
    return out;
}

TEST_F(CramWriterTest, ContigChangesCutContainersUnlessSeveralPerSliceAreAllowed)
{
    // Few reads per slice, so that contig changes fall inside containers.
    const WriterOptions base = {{"reads_per_slice", "2500"}};
    std::string cut = writeWhole("cut.cram", base, nullptr);
    for (auto& [offset, refs] : contigsByContainer(readGzipFile(cut + ".crai")))
        EXPECT_EQ(refs.size(), 1u) << offset;
    WriterOptions multi = base;
    multi["multi_ref_per_slice"] = "1";
    std::string mixed = writeWhole("mixed.cram", multi, nullptr);
    size_t several = 0;
    for (auto& [offset, refs] : contigsByContainer(readGzipFile(mixed + ".crai")))
        several += refs.size() > 1;
    EXPECT_GT(several, 0u);
    EXPECT_EQ(view(mixed), *expected);
    EXPECT_EQ(readGzipFile(mixed + ".crai"), samtoolsCrai(mixed));
    for (const char* region : {"chrB:1-40000", "chrC", "chrA:59000-60000"})
        EXPECT_EQ(view(mixed, {region}), view(*peerCram, {region})) << region;
}

// Several containers go to one codec file: it must end each where the
// writer does, whatever it would choose itself, on any pool.
TEST_F(CramWriterTest, ContainersEncodedTogetherEndWhereTheWriterEndsThem)
{
    const WriterOptions perSlice = {{"reads_per_slice", "300"}};
    std::string first = writeWhole("sync.cram", perSlice, nullptr);
    EXPECT_EQ(view(first), *expected);
    EXPECT_EQ(readGzipFile(first + ".crai"), samtoolsCrai(first));
    {
        ScopedPool pool(3);
        std::string out = writeWhole("pool.cram", perSlice, &pool.pool);
        EXPECT_TRUE(sameBytes(readFile(out).substr(26), readFile(first).substr(26)));
    }

    // Ends at contig changes, which the codec makes too, and every 150
    // records, which it does not make by itself.
    std::shared_ptr<CramEncoder> encoder = CramEncoder::forOutput("e.cram", input->getHeader(), reference, {});
    CramBatch batch;
    std::vector<int32_t> want;
    const size_t n = std::min<size_t>(records->size(), 2000);
    for (size_t i = 0; i < n; ++i) {
        if (batch.openCount() == 150 || (i > 0 && (*records)[i]->core.tid != (*records)[i - 1]->core.tid)) {
            want.push_back((int32_t)batch.openCount());
            batch.endContainer();
        }
        batch.add((*records)[i].get());
    }
    want.push_back((int32_t)batch.openCount());
    batch.endContainer();
    EncodedContainers out;
    std::string error;
    ASSERT_TRUE(encoder->encode(batch, out, error)) << error;
    std::vector<int32_t> got;
    for (const auto& [offset, size] : out.containers) {
        CramContainer c;
        ASSERT_GT(parseCramContainerHeader((const uint8_t*)out.bytes.data() + offset, (size_t)size, 3, c), 0);
        got.push_back(c.records);
    }
    EXPECT_EQ(got, want);
    const std::string file = scratch.file("e.cram");
    std::ofstream(file, std::ios::binary) << encoder->prefix() << out.bytes << encoder->eof();
    std::string lines = *expected;
    size_t cut = 0;
    for (size_t i = 0; i < n; ++i)
        cut = lines.find('\n', cut) + 1;
    EXPECT_EQ(view(file), lines.substr(0, cut));
}

// Batches pass through codec files kept open from batch to batch: a full
// last container leaves with the lane's next batch, any other is pushed out
// at once, and the held ones are written at the end. Whichever way, the file
// is the same on any pool and reads as samtools' does.
TEST_F(CramWriterTest, ContainersHeldAcrossBatchesKeepTheFileWhole)
{
    const std::vector<WriterOptions> cases = {
        {{"reads_per_slice", "100"}},                                   // every container full
        {{"reads_per_slice", "100"}, {"bases_per_container", "8000"}},  // ended by bases
        {{"reads_per_slice", "40"}, {"bases_per_container", "5000"}},   // both, at contig ends too
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        std::string first = writeWhole("sync" + std::to_string(c) + ".cram", cases[c], nullptr);
        EXPECT_EQ(runCommand({kSamtools, "quickcheck", first}).status, 0);
        EXPECT_EQ(view(first), *expected);
        EXPECT_EQ(readGzipFile(first + ".crai"), samtoolsCrai(first));
        for (int threads : {2, 8}) {
            ScopedPool pool(threads);
            std::string out = writeWhole("pool" + std::to_string(c) + "_" + std::to_string(threads) + ".cram",
                                         cases[c], &pool.pool);
            EXPECT_TRUE(sameBytes(readFile(out).substr(26), readFile(first).substr(26))) << threads;
            EXPECT_TRUE(sameBytes(readFile(out + ".crai"), readFile(first + ".crai"))) << threads;
        }
        // samtools answers the regions of one call one after another, each
        // filtered by overlap, so only the indexes can make the answers
        // differ: one call per file, one per region only to name a differing one.
        std::mt19937 rng(7 + (unsigned)c);
        std::vector<std::string> regions;
        for (int i = 0; i < 15; ++i) {
            auto& [name, length] = sim->contigs[rng() % sim->contigs.size()];
            int a = (int)(rng() % (unsigned)length) + 1, b = std::min(length, a + (int)(rng() % 4000));
            regions.push_back(name + ":" + std::to_string(a) + "-" + std::to_string(b));
        }
        if (view(first, regions) != view(*peerCram, regions))
            for (const std::string& region : regions)
                ASSERT_EQ(view(first, {region}), view(*peerCram, {region})) << region;
    }
}

// One lane by hand: a batch whose last container is not full pushes it out
// at once; a full one is held and leaves with the next batch, or at finish.
TEST_F(CramWriterTest, LaneHoldsOnlyAFullLastContainer)
{
    std::shared_ptr<CramEncoder> encoder =
        CramEncoder::forOutput("lane.cram", input->getHeader(), reference, {{"reads_per_slice", "100"}});
    CramLanePtr lane = encoder->newLane();
    ASSERT_GT(records->size(), 400u);
    ASSERT_EQ((*records)[369]->core.tid, (*records)[0]->core.tid);
    auto batchOf = [&](size_t from, std::vector<size_t> ends) {
        auto batch = std::make_unique<CramBatch>();
        for (size_t i = from; i < ends.back(); ++i) {
            batch->add((*records)[i].get());
            if (std::find(ends.begin(), ends.end(), i + 1) != ends.end())
                batch->endContainer();
        }
        return batch;
    };
    auto counts = [](const EncodedContainers& out, size_t from, size_t to) {
        std::vector<int32_t> got;
        for (size_t k = from; k < to; ++k) {
            CramContainer c;
            const auto& [offset, size] = out.containers[k];
            EXPECT_GT(parseCramContainerHeader((const uint8_t*)out.bytes.data() + offset, (size_t)size, 3, c), 0);
            got.push_back(c.records);
        }
        return got;
    };
    std::string error;
    EncodedContainers a, b, end;
    ASSERT_TRUE(encoder->encode(*batchOf(0, {100, 170}), a, error, *lane)) << error;
    EXPECT_FALSE(a.deferred);
    EXPECT_EQ(a.headContainers, 0u);
    EXPECT_EQ(counts(a, 0, a.containers.size()), (std::vector<int32_t>{100, 70}));
    ASSERT_TRUE(encoder->encode(*batchOf(170, {270, 370}), b, error, *lane)) << error;
    EXPECT_TRUE(b.deferred);
    EXPECT_EQ(b.headContainers, 0u);
    EXPECT_EQ(counts(b, 0, b.containers.size()), (std::vector<int32_t>{100}));
    ASSERT_TRUE(encoder->finish(*lane, end, error)) << error;
    EXPECT_EQ(end.headBytes, end.bytes.size());
    EXPECT_EQ(counts(end, 0, end.containers.size()), (std::vector<int32_t>{100}));
    EncodedContainers none;
    ASSERT_TRUE(encoder->finish(*lane, none, error)) << error;
    EXPECT_TRUE(none.bytes.empty());

    const std::string file = scratch.file("lane.cram");
    std::ofstream(file, std::ios::binary) << encoder->prefix() << a.bytes << b.bytes << end.bytes << encoder->eof();
    std::string lines = *expected;
    size_t cut = 0;
    for (size_t i = 0; i < 370; ++i)
        cut = lines.find('\n', cut) + 1;
    EXPECT_EQ(view(file), lines.substr(0, cut));
}

TEST_F(CramWriterTest, CodecOptionsReachTheFile)
{
    // Version 2.1, and four slices to a container.
    std::string v21 = writeWhole("v21.cram", {{"version", "2.1"}}, nullptr);
    EXPECT_EQ(readFile(v21).substr(0, 6), std::string("CRAM\x02\x01", 6));
    EXPECT_EQ(view(v21), *expected);
    EXPECT_EQ(readGzipFile(v21 + ".crai"), samtoolsCrai(v21));
    std::string four = writeWhole("four.cram", {{"slices_per_container", "4"}, {"reads_per_slice", "300"}}, nullptr);
    EXPECT_EQ(view(four), *expected);
    const std::string crai = readGzipFile(four + ".crai");
    EXPECT_EQ(crai, samtoolsCrai(four));
    std::map<long, int> slices;
    std::istringstream in(crai);
    for (std::string line; std::getline(in, line);) {
        int ref;
        long start, span, offset;
        std::istringstream(line) >> ref >> start >> span >> offset;
        ++slices[offset];
    }
    EXPECT_EQ(slices.begin()->second, 4);
    std::string bz = writeWhole("bz.cram", {{"compressor", "bzip2+rans"}}, nullptr);
    EXPECT_EQ(view(bz), *expected);

    struct Bad {
        WriterOptions options;
        std::string message;
    } bad[] = {
        {{{"compressor", "zstd"}}, "Error: cram_write_options: Invalid compressor value zstd\n"},
        {{{"foo", "1"}, {"bar", "2"}}, "Error: cram_write_options: Unknown option keys: bar, foo\n"},
        {{{"version", "9.0"}}, "Error: cram_write_options: Invalid version value 9.0\n"},
        {{{"bases_per_container", "1k"}}, "Error: cram_write_options: Invalid bases_per_container value 1k\n"},
        // Counts are positive whole numbers within their range: 0 would crash
        // the codec or cut a container per read, a huge one wrap.
        {{{"reads_per_slice", "0"}}, "Error: cram_write_options: Invalid reads_per_slice value 0\n"},
        {{{"reads_per_slice", "abc"}}, "Error: cram_write_options: Invalid reads_per_slice value abc\n"},
        {{{"reads_per_slice", "99999999999"}}, "Error: cram_write_options: Invalid reads_per_slice value 99999999999\n"},
        {{{"bases_per_container", "0"}}, "Error: cram_write_options: Invalid bases_per_container value 0\n"},
        {{{"bases_per_container", "-5"}}, "Error: cram_write_options: Invalid bases_per_container value -5\n"},
        {{{"slices_per_container", " 2"}}, "Error: cram_write_options: Invalid slices_per_container value  2\n"},
        {{{"compression_level", "10"}}, "Error: cram_write_options: Invalid compression_level value 10\n"},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(exceptionText([&] {
                      CramWriter w(dir.file("x.cram"), reference, b.options);
                      w.open(nullptr, input->getHeader(), 1, 1);
                  }),
                  b.message);
    EXPECT_EQ(exceptionText([&] { ParallelCramWriter(dir.file("x.cram"), nullptr, {}).open(input->getHeader()); }),
              "Error: CramWriter: cram output requires reference");
    EXPECT_EQ(exceptionText([&] { CramWriter(dir.file("x.cram"), nullptr, {}).open(nullptr, input->getHeader(), 1, 1); }),
              "Error: CramWriter: cram output requires reference");
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"bz.cram", "bz.cram.bai", "bz.cram.crai", "four.cram",
                                                             "four.cram.bai", "four.cram.crai", "v21.cram",
                                                             "v21.cram.bai", "v21.cram.crai"}));
}

// Parts cut at contig changes and at random records, some empty, some
// written with a pool, joined in order: the records and CRAI of one file,
// whose containers are those of one unsharded write.
TEST_F(CramWriterTest, PartsJoinedInOrderMakeOneIndexedFile)
{
    ScopedPool pool(4);
    std::mt19937 rng(17);
    std::string out = dir.file("joined.cram");
    ParallelCramWriter parallel(out, reference, kSmall);
    parallel.open(input->getHeader());
    CramWriter part(out, reference, kSmall);
    int parts = 0, empty = 0;
    size_t k = 0;
    while (k <= records->size()) {
        std::string partPath = scratch.file("part" + std::to_string(parts++));
        part.open(partPath.c_str(), input->getHeader(), 0, 1);
        part.setThreadCoop(parts % 2 ? &pool.pool : nullptr);
        size_t n = 0;
        if (parts % 5 != 0) {
            int32_t tid = k < records->size() ? (*records)[k]->core.tid : -1;
            while (k < records->size() && (*records)[k]->core.tid == tid && (n == 0 || rng() % 1500)) {
                ASSERT_EQ(part.write((*records)[k++].get()), 0);
                ++n;
            }
        } else {
            ++empty;
        }
        ASSERT_EQ(part.doneBam(), 0);
        auto* result = handOver(part, partPath);
        auto* data = dynamic_cast<CramData*>(result->data);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->records, (int64_t)n);
        EXPECT_EQ(data->pool, parts % 2 ? &pool.pool : nullptr);
        parallel.writeResult(result);
        EXPECT_FALSE(std::filesystem::exists(partPath));
        if (k == records->size())
            break;
    }
    EXPECT_GT(empty, 0);
    parallel.done();
    parallel.done();
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
    EXPECT_EQ(view(out), *expected);
    EXPECT_EQ(readGzipFile(out + ".crai"), samtoolsCrai(out));
    EXPECT_EQ(view(out, {"chrA:20000-30000"}), view(*peerCram, {"chrA:20000-30000"}));
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"joined.cram", "joined.cram.bai", "joined.cram.crai"}));
    EXPECT_EQ(listDir(scratch.path()), (std::vector<std::string>{"copy.cram", "copy.cram.crai"}));

    std::string whole = scratch.file("whole.cram");
    {
        CramWriter w(whole, reference, kSmall);
        w.open(nullptr, input->getHeader(), 1, 1);
        writeRange(w, 0, records->size());
        ASSERT_EQ(w.doneBam(), 0) << w.errorText();
    }
    EXPECT_TRUE(sameBytes(readFile(out).substr(26), readFile(whole).substr(26)));
}

// A part keeps its records in memory while the parts of the process hold
// less than the bound, and writes the rest to its file past it: all in
// memory, half and half, or all in the file, the output is the same.
TEST_F(CramWriterTest, PartsInMemoryOrInTheirFileJoinAlike)
{
    ScopedPool pool(3);
    struct Case {
        int64_t bound;
        bool memory;  // records handed over in memory
        bool file;    // and records in the part's file
    };
    // Every record twice: a part of several pieces of a megabyte.
    const Case cases[] = {{int64_t(1) << 40, true, false}, {int64_t(3) << 19, true, true}, {0, false, true}};
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        const int64_t before = CramWriter::setPartMemoryBound(c.bound);
        std::string out = dir.file("joined" + std::to_string(c.bound) + ".cram");
        ParallelCramWriter parallel(out, reference, kSmall);
        parallel.open(input->getHeader());
        std::string partPath = scratch.file("part");
        CramWriter part(out, reference, kSmall);
        part.open(partPath.c_str(), input->getHeader(), 0, 1);
        part.setThreadCoop(&pool.pool);
        writeRange(part, 0, records->size());
        writeRange(part, 0, records->size());
        ASSERT_EQ(part.doneBam(), 0);
        CramWriter::setPartMemoryBound(before);
        auto* result = handOver(part, partPath);
        auto* data = dynamic_cast<CramData*>(result->data);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->records, 2 * (int64_t)records->size());
        EXPECT_EQ(!data->stored.empty(), c.memory);
        EXPECT_EQ(data->inFile, c.file);
        EXPECT_EQ(std::filesystem::exists(partPath), c.file);
        parallel.writeResult(result);
        EXPECT_FALSE(std::filesystem::exists(partPath));
        parallel.done();
        std::string lines = view(out);
        ASSERT_EQ(lines, *expected + *expected);
        if (first.empty())
            first = readFile(out).substr(26);
        else
            EXPECT_TRUE(sameBytes(readFile(out).substr(26), first));
    }
}

// The containers of one output encode against one load of a contig: bases
// changed on disk after the first container no longer reach the encodes of
// that contig (a codec file of its own per container would read them).
TEST_F(CramWriterTest, ContainersOfOneOutputShareOneLoadOfTheContig)
{
    const std::string fasta = scratch.file("ref.fa");
    std::ofstream(fasta, std::ios::binary) << readFile(sim->ref);
    std::ofstream(fasta + ".fai", std::ios::binary) << readFile(sim->ref + ".fai");
    size_t chrA = 0;
    while (chrA < records->size() && (*records)[chrA]->core.tid == 0)
        ++chrA;
    ASSERT_GT(chrA, 1000u);
    auto write = [&](const std::string& name, const std::function<void()>& midway) {
        FAHandle ref(fasta.c_str());
        std::string out = dir.file(name);
        {
            CramWriter w(out, &ref, kSmall);
            w.open(nullptr, input->getHeader(), 1, 1);
            writeRange(w, 0, chrA / 2);
            midway();
            writeRange(w, chrA / 2, chrA);
            EXPECT_EQ(w.doneBam(), 0) << w.errorText();
        }
        releaseReferenceCache(&ref);
        return readFile(out);
    };
    const std::string plain = write("plain.cram", [] {});
    const std::string changed = write("changed.cram", [&] {
        std::string text = readFile(fasta);
        for (size_t i = text.find('\n'); i < text.size(); ++i)
            if (text[i] != '\n' && text[i] != '>')
                text[i] = 'N';
            else if (text[i] == '>')
                i = text.find('\n', i);
        std::fstream(fasta, std::ios::in | std::ios::out | std::ios::binary) << text;
    });
    ASSERT_GT(readGzipFile(dir.file("plain.cram.crai")).size(), 200u);
    EXPECT_TRUE(sameBytes(changed.substr(26), plain.substr(26)));
}

TEST_F(CramWriterTest, FailuresLeaveNoOutput)
{
    {
        CramWriter w(dir.file("a.cram"), reference, kSmall);
        w.open(nullptr, input->getHeader(), 1, 1);
        writeRange(w, 0, 2000);
    }
    {
        ScopedPool pool(3);
        CramWriter w(dir.file("b.cram"), reference, kSmall);
        w.open(nullptr, input->getHeader(), 1, 1);
        w.setThreadCoop(&pool.pool);
        writeRange(w, 0, 2000);
    }
    {
        ParallelCramWriter p(dir.file("c.cram"), reference, {});
        p.open(input->getHeader());
    }
    EXPECT_TRUE(listDir(dir.path()).empty());

    // A record without a name is refused and writes nothing.
    CramWriter w(dir.file("d.cram"), reference, {});
    w.open(nullptr, input->getHeader(), 1, 1);
    variant::bam1_t* b = (*records)[0].get();
    variant::bam1_t nameless = *b;
    nameless.core.l_read_name = 1;
    EXPECT_EQ(w.write(&nameless), -1);
    EXPECT_EQ(w.errorCode(), 64);
    EXPECT_STREQ(w.errorText(), "output empty query name");
    // A record of a contig the header lacks (the codec would crash on it).
    for (int32_t tid : {99, -2}) {
        variant::bam1_t stray = *b;
        stray.core.mtid = tid;
        EXPECT_EQ(w.write(&stray), -1);
        EXPECT_EQ(w.errorCode(), EINVAL);
        EXPECT_STREQ(w.errorText(), "record contig out of range");
    }
    ASSERT_EQ(w.doneBam(), 0);
    EXPECT_EQ(view(dir.file("d.cram")), "");

    // A part that is gone, and a part shorter than its records.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"d.cram", "d.cram.bai", "d.cram.crai"}));
    ParallelCramWriter p(dir.file("e.cram"), reference, {});
    p.open(input->getHeader());
    auto* missing = new ParallelReadWriter::Result;
    missing->path = scratch.file("none");
    EXPECT_EQ(exceptionText([&] { p.writeResult(missing); }),
              "Error: Failed to open file " + scratch.file("none") + ", No such file or directory\n");
    std::ofstream(scratch.file("short")) << "CRAM";
    auto* shortPart = new ParallelReadWriter::Result;
    shortPart->path = scratch.file("short");
    auto* data = new CramData;
    data->records = 5;
    shortPart->data = data;
    EXPECT_EQ(exceptionText([&] { p.writeResult(shortPart); }),
              "Error: Failed to merge tmp file " + scratch.file("short") + ", Input/output error\n");
}

}  // namespace
