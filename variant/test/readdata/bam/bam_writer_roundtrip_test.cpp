// BAM writers: standalone and part files written synchronously and on a
// pool, parts appended by the parallel writer, each read back and checked
// with samtools; and the failure paths that must leave no file behind.
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/io/IoTestUtil.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "readdata/bam/bam1.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include "base/Exception.h"
#include "base/thread_coop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

namespace {

using RecordPtr = std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)>;

// The handle stays with the records because the tests pass its header to every writer they open.
// Members are destroyed in reverse order, so the records go before the handle.
struct Input {
    std::unique_ptr<BAMImpl> handle;
    std::vector<RecordPtr> records;
};

// Zero and negative results both end the loop. That no record was lost shows later, when the
// written files are compared with samtools' view of the source.
Input readAllRecords(const std::string& path)
{
    Input in;
    in.handle = std::make_unique<BAMImpl>(path);
    in.handle->open("r");
    EXPECT_EQ(in.handle->readHeader(), 0);
    for (;;) {
        variant::bam1_t* b = variant::bam1_init();
        if (in.handle->bam_read1(b) <= 0) {
            // This record was never handed to the list, so nothing else would release it.
            variant::bam1_destroy(b);
            break;
        }
        in.records.emplace_back(b, variant::bam1_destroy);
    }
    return in;
}


// The simulated reads and their records are made once for the suite and only read by the tests;
// directories and pool are new for each test. dir holds the outputs, so its whole listing can be
// checked for leftovers, and helper files go to scratch.
class BamWriterTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new SimulatedReads(8000, 21);
        input = new Input(readAllRecords(sim->bam));
    }
    static void TearDownTestSuite()
    {
        // The handle in input was opened on a file belonging to sim, so it goes first.
        delete input;
        delete sim;
    }
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i)
            pool.addThread([] {});
    }
    // Runs after the test's own writers are gone and before the fixture's members are destroyed.
    void TearDown() override { pool.shutdown(); }

    // Compares records as SAM text, independent of compression level and block borders.
    std::string view(const std::string& bam) { return mustRun({"/usr/bin/samtools", "view", "--no-PG", bam}); }
    // Both indexes of a comparison pass through the same load and save, so only differences in
    // content remain. The output name is reused, which is why the bytes are returned and not the
    // path.
    std::string canonical(const std::string& bai)
    {
        BamIndex index(bai, "0");
        index.loadFromBytes(bai, readFile(bai));
        std::string out = scratch.file("canonical.bai");
        index.save(out);
        return readFile(out);
    }
    // Our index against samtools index of a copy of the file, bin by bin.
    void expectSamtoolsIndex(const std::string& bam, const std::string& bai)
    {
        // samtools writes its index beside the file it reads; on a copy in scratch it can't
        // replace the index under test.
        std::string copy = scratch.file("copy.bam");
        std::ofstream(copy, std::ios::binary) << readFile(bam);
        mustRun({"/usr/bin/samtools", "index", copy});
        EXPECT_TRUE(sameBytes(canonical(bai), canonical(copy + ".bai")));
    }
    // A failed ASSERT_EQ leaves only this helper, not the test that called it.
    void writeAll(ReadWriter& w)
    {
        for (auto& r : input->records)
            ASSERT_EQ(w.write(r.get()), 0);
    }

    static SimulatedReads* sim;
    static Input* input;
    ScratchDir dir, scratch;
    thread_coop pool;
};
SimulatedReads* BamWriterTest::sim = nullptr;
Input* BamWriterTest::input = nullptr;

TEST_F(BamWriterTest, StandaloneSyncAndPoolWriteTheSameFileAndIndex)
{
    std::string expected = view(sim->bam);
    std::string files[2];
    for (int async = 0; async < 2; ++async) {
        files[async] = dir.file(async ? "async.bam" : "sync.bam");
        BamWriter w(files[async], {{"bam_compression", "5"}});
        // A null path selects the one given to the constructor. The third argument is 1 for a
        // standalone file and 0 for a part, and the last one asks for an index.
        w.open(nullptr, input->handle->getHeader(), 1, 1);
        if (async)
            w.setThreadCoop(&pool);
        writeAll(w);
        ASSERT_EQ(w.doneBam(), 0);
        EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", files[async]}).status, 0);
        EXPECT_EQ(view(files[async]), expected);
        expectSamtoolsIndex(files[async], files[async] + ".bai");
    }
    // Byte equality, stronger than equal records: block borders must not depend on how the pool's
    // threads are scheduled.
    EXPECT_TRUE(sameBytes(readFile(files[0]), readFile(files[1])));
    EXPECT_TRUE(sameBytes(readFile(files[0] + ".bai"), readFile(files[1] + ".bai")));
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"async.bam", "async.bam.bai", "sync.bam", "sync.bam.bai"}));
}

// Parts cut at contig changes and at random records, written on the pool
// and appended in order, give the records and the index of a whole file.
TEST_F(BamWriterTest, PartsAppendedInOrderMakeOneFileWithOneIndex)
{
    // A fixed seed cuts the parts at the same records in every run.
    std::mt19937 rng(9);
    std::string out = dir.file("merged.bam");
    ParallelBamWriter parallel(out, {});
    parallel.open(input->handle->getHeader());
    // One writer serves all the parts and is reopened for each, so this also covers its reuse
    // after doneBam.
    BamWriter part(out, {});
    int parts = 0, empty = 0;
    size_t k = 0;
    while (k <= input->records.size()) {
        std::string partPath = scratch.file("part" + std::to_string(parts++));
        part.open(partPath.c_str(), input->handle->getHeader(), 0, 1);
        part.setThreadCoop(parts % 2 ? &pool : nullptr);
        size_t n = 0;
        // Every fifth part is empty, as a shard without reads.
        if (parts % 5 != 0) {
            int32_t tid = k < input->records.size() ? input->records[k]->core.tid : -1;
            // A part ends at a change of contig or, with a chance of 1 in 900, before any later
            // record. The n == 0 test lets the first record through, so every part that isn't
            // deliberately empty moves k forward.
            while (k < input->records.size() && input->records[k]->core.tid == tid && (n == 0 || rng() % 900)) {
                ASSERT_EQ(part.write(input->records[k++].get()), 0);
                ++n;
            }
        } else {
            ++empty;
        }
        ASSERT_EQ(part.doneBam(), 0);
        auto* result = new ParallelReadWriter::Result;
        result->path = partPath;
        result->data = part.writerData;
        // The index data now belongs to the result; clearing the pointer keeps the writer from
        // holding it too when it is reopened.
        part.writerData = nullptr;
        if (n == 0) {
            auto* data = dynamic_cast<BamIndexData*>(result->data);
            ASSERT_TRUE(data);
            EXPECT_TRUE(data->entries.empty());
            EXPECT_EQ(data->partIndex, nullptr);
        }
        // The result is handed over here, so the test doesn't delete it.
        parallel.writeResult(result);
        if (k == input->records.size())
            break;
    }
    EXPECT_GT(empty, 0);
    parallel.done();
    // A second call must change nothing, as the checks below look at the file after it.
    parallel.done();
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", out}).status, 0);
    EXPECT_EQ(view(out), view(sim->bam));
    expectSamtoolsIndex(out, out + ".bai");
    // Parts were deleted once appended; no header part anywhere.
    EXPECT_EQ(listDir(scratch.path()), (std::vector<std::string>{"canonical.bai", "copy.bam", "copy.bam.bai"}));
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"merged.bam", "merged.bam.bai"}));
}

// Both writers go out of scope without doneBam or done, and their destructors must remove what was
// written so far.
TEST_F(BamWriterTest, UnfinishedOutputsLeaveNoFile)
{
    {
        BamWriter w(dir.file("a.bam"), {});
        w.open(nullptr, input->handle->getHeader(), 1, 1);
        writeAll(w);
    }
    {
        ParallelBamWriter p(dir.file("b.bam"), {});
        p.open(input->handle->getHeader());
    }
    EXPECT_TRUE(listDir(dir.path()).empty());

    // A part file too short to hold the end-of-file block.
    ParallelBamWriter p(dir.file("c.bam"), {});
    p.open(input->handle->getHeader());
    std::ofstream(scratch.file("short")) << "0123456789";
    auto* result = new ParallelReadWriter::Result;
    result->path = scratch.file("short");
    try {
        p.writeResult(result);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Error: Corrupted file " + scratch.file("short") + "\n");
    }
    auto* missing = new ParallelReadWriter::Result;
    missing->path = scratch.file("none");
    EXPECT_THROW(p.writeResult(missing), RuntimeError);
}

TEST_F(BamWriterTest, BadPathsAndOptionsFailClearly)
{
    // A regular file in the place of a directory makes the open fail for every user, which missing
    // permissions would not do for root.
    std::ofstream(dir.file("plain")) << "x";
    BamWriter w(dir.file("plain/x.bam"), {});
    try {
        w.open(nullptr, input->handle->getHeader(), 1, 1);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Error: Failed to open file " + dir.file("plain/x.bam") + ", Not a directory\n");
    }
    ParallelBamWriter p(dir.file("plain/y.bam"), {});
    EXPECT_THROW(p.open(input->handle->getHeader()), InvalidArgument);
    // The level is checked in the constructor, before any file is touched: "10" is above the
    // highest level, and "5x" shows that trailing characters are refused.
    for (const char* bad : {"10", "-2", "x", "5x", ""})
        EXPECT_THROW(BamWriter(dir.file("z.bam"), {{"bam_compression", bad}}), InvalidArgument) << bad;
    // Should the factory return instead of throwing, the delete frees its object.
    EXPECT_THROW(delete createReadWriter(dir.file("z.sam"), nullptr, {}, "sam"), InvalidArgument);
    EXPECT_THROW(delete createParallelReadWriter(dir.file("z.sam"), nullptr, {}, "SAM"), InvalidArgument);
    // Level 0 stores blocks uncompressed: a valid, larger file.
    BamWriter stored(dir.file("stored.bam"), {{"bam_compression", "0"}});
    // The last argument is 0, so no index is written and the listing below has no stored.bam.bai.
    stored.open(nullptr, input->handle->getHeader(), 1, 0);
    writeAll(stored);
    ASSERT_EQ(stored.doneBam(), 0);
    EXPECT_EQ(view(dir.file("stored.bam")), view(sim->bam));
    EXPECT_GT(readFile(dir.file("stored.bam")).size(), 2 * readFile(sim->bam).size());
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"plain", "stored.bam"}));
}

// A FIFO is written in place, never renamed over, and gets no index.
TEST_F(BamWriterTest, NonRegularOutputIsWrittenInPlaceWithoutIndex)
{
    std::string fifo = dir.file("pipe.bam");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing waits for a reader, so the reader has to run before the writer
    // opens.
    std::thread reader([&] { received = readFile(fifo); });
    {
        ParallelBamWriter p(fifo, {});
        p.open(input->handle->getHeader());
        p.done();
        EXPECT_TRUE(p.indexPath().empty());
    }
    // The writer's scope has ended by now. The reader only sees the end of the data once the
    // writing side is closed, so a join before that could wait forever.
    reader.join();
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"pipe.bam"});
    // No part was appended, so these bytes are a header and an end-of-file block alone, which must
    // already pass as a complete BAM.
    std::string copy = scratch.file("from_fifo.bam");
    std::ofstream(copy, std::ios::binary) << received;
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", copy}).status, 0);
}

}  // namespace
