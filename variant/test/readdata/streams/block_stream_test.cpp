// The block stream: every record of a stream reaches the writer in stream
// order, the same bytes on the calling thread and on pools of any size with
// chunks of any size, filters applied (in parallel, out of order) before the
// ordered writer, and errors of the reader, a filter or the writer reaching
// the caller of finish without a hang.
#include "readdata/cram/OpenAlignment.h"
#include "readdata/streams/BlockStream.h"

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"
#include "stream_test_util.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace streamtest;
using variant::bam1_t;

namespace {

// Drops supplementary records before decoding.
class DropSupplementary : public RawReadFilter {
public:
    DropSupplementary() : RawReadFilter("DropSupplementary") {}
    // 0x800 is the SAM flag for supplementary alignments. Null drops the record, which still
    // counts in recordCount.
    bam1_t* apply(bam1_t* record, int32_t) override { return (record->core.flag & 0x800) ? nullptr : record; }
    RawReadFilter* clone() override { return new DropSupplementary; }
};

// Drops reads of mapping quality below 20, marks those at odd positions as
// duplicates, and fails on a read named failName.
class MarkOddDropLow : public ReadFilter {
public:
    // An empty name turns the failure off, so the default filter only drops and marks.
    explicit MarkOddDropLow(std::string fail = "") : ReadFilter("MarkOddDropLow"), failName(std::move(fail)) {}
    Read* apply(Read* read) override
    {
        // Comes before the quality test, so the named read fails even when it would have been
        // dropped.
        if (!failName.empty() && failName == read->qname)
            throw RuntimeError("filter failed\n");
        if (read->qual < 20)
            return nullptr;
        // pos counts from 0. A position of -1 is marked too, because -1 % 2 is -1 in C++ and not
        // zero.
        if (read->pos % 2)
            read->flag |= 0x400;
        return read;
    }
    ReadFilter* clone(FAHandle*) override
    {
        ++clones;
        // The clone takes failName along; without it, reads filtered by a clone would pass and the
        // expected error would be lost.
        return new MarkOddDropLow(failName);
    }
    std::string failName;
    static std::atomic<int> clones;
};
std::atomic<int> MarkOddDropLow::clones{0};

// Fails every write from the given record on.
class FailingWriter : public ReadWriter {
public:
    explicit FailingWriter(int failAt) : ReadWriter("failing.bam", {}), failAt_(failAt) {}
    void open(const char*, variant::bam_header_t*, int, int) override {}
    int doneBam() override { return 0; }
    int write(bam1_t*) override
    {
        // The count goes up after the comparison, so failAt_ writes succeed and each later one
        // fails. With 0 the very first write fails.
        if (written_++ < failAt_)
            return 0;
        // This text, with the file name given to the constructor, makes up the message that finish
        // must throw.
        lastErrorText = "No space left on device";
        return -1;
    }
    void setThreadCoop(thread_coop*) override {}

private:
    int failAt_;
    int written_ = 0;
};

// pointers refers to the records owned by the first vector, so that vector must stay unchanged.
// header is built from the raw handle pointer and is declared after handle, so it is destroyed
// first.
struct BlockInputs {
    BlockInputs() : records(readRecords(simulated().bam)), handle(openBAMHandle(simulated().bam, nullptr, false))
    {
        header = std::make_unique<ReadFileHeader>(std::vector<BAMHandle*>{handle.get()}, nullptr);
        for (const Record& r : records)
            pointers.push_back(r.get());
    }
    std::vector<Record> records;
    std::vector<const bam1_t*> pointers;
    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<ReadFileHeader> header;
};

const BlockInputs& setup()
{
    // Reads the simulated records once, on first use, and shares them between the tests as const.
    static BlockInputs s;
    return s;
}

// threads 0 means no pool, with all work on the calling thread. memoryLimit sets the chunk size in
// bytes: a small value cuts the same records into more chunks.
struct BlockRun {
    int threads = 0;
    int64_t memoryLimit = 16777216;
    bool filters = false;
    int32_t inFlight = 2;
};

// Runs a block stream over the simulated records into a BAM file; returns
// its bytes and the record count.
std::string runBlocks(const BlockRun& run, const std::string& out, int64_t& count,
                      const std::vector<const bam1_t*>* records = nullptr)
{
    const BlockInputs& s = setup();
    VectorStream stream(records ? *records : s.pointers, 0);
    // Declared before the writer and the block stream, so both are destroyed while the pool still
    // exists.
    ScopedPool pool(run.threads);
    std::unique_ptr<ReadWriter> writer(createReadWriter(out, nullptr, {}, "bam"));
    writer->open(nullptr, s.handle->getHeader(), 1, 1);
    writer->setThreadCoop(run.threads ? &pool.pool : nullptr);
    DropSupplementary raw;
    MarkOddDropLow decoded;
    BlockStream blocks(s.header.get(), &stream, writer.get(), run.inFlight, run.memoryLimit,
                       run.threads ? &pool.pool : nullptr);
    if (run.filters) {
        blocks.rawFilters.push_back(&raw);
        blocks.readFilters.push_back(&decoded);
    }
    blocks.finish();
    count = blocks.recordCount;
    // The writer object is still alive, so this counts on finish having completed the file.
    return readFile(out);
}

TEST(BlockStream, SameBytesOnEveryPathAndChunkSize)
{
    ScratchDir dir;
    const size_t total = setup().records.size();
    for (bool filters : {false, true}) {
        // Starts empty for each filter setting, because the filtered and unfiltered files differ.
        std::string expected;
        // The first run has no pool and supplies the reference bytes. The others vary pool size
        // and chunk size, and the last two also inFlight, with 1 and 4 instead of 2.
        for (BlockRun run : {BlockRun{0, 16777216}, BlockRun{1, 20000}, BlockRun{2, 16777216}, BlockRun{4, 20000}, BlockRun{8, 5000, false, 1},
                        BlockRun{8, 300000, false, 4}}) {
            run.filters = filters;
            int64_t count = -1;
            std::string bytes = runBlocks(run, dir.file("out.bam"), count);
            EXPECT_EQ(count, (int64_t)total) << "records read, filtered ones included";
            if (expected.empty())
                expected = bytes;
            else
                EXPECT_TRUE(bytes == expected) << run.threads << " threads, chunks of " << run.memoryLimit
                                               << " bytes, filters " << filters;
        }
        // All runs write to the same path, so this file is the last run's.
        EXPECT_EQ(mustRun({kSamtools, "quickcheck", "-v", dir.file("out.bam")}), "");
        // The filters' effect, read back.
        std::vector<std::string> lines = samLines(dir.file("out.bam"));
        if (!filters) {
            EXPECT_EQ(lines.size(), total);
            continue;
        }
        size_t kept = 0;
        // Repeats the conditions of both filters on the raw records: no supplementary flag, and a
        // quality of at least 20.
        for (const Record& r : setup().records)
            kept += !(r->core.flag & 0x800) && r->core.qual >= 20;
        EXPECT_EQ(lines.size(), kept);
        for (const std::string& line : lines) {
            std::vector<std::string> f = splitTabs(line);
            int pos = std::stoi(f[3]) - 1, flag = std::stoi(f[1]);
            // Unplaced reads are left out. SAM prints their position as 0, so pos is -1 and pos %
            // 2 is -1: odd to the filter, but not equal to 1 here.
            if (f[2] != "*") {
                EXPECT_EQ((flag & 0x400) != 0, pos % 2 == 1) << line;
            }
        }
    }
}

TEST(BlockStream, EmptyStreamsAndChunksDroppedWhole)
{
    ScratchDir dir;
    for (int threads : {0, 4}) {
        int64_t count = -1;
        // An empty vector is not a null pointer, so runBlocks streams no records instead of
        // falling back to the simulated ones. The output must still be a BAM file that samtools
        // can open.
        std::vector<const bam1_t*> none;
        runBlocks(BlockRun{threads}, dir.file("empty.bam"), count, &none);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(mustRun({kSamtools, "view", "-c", dir.file("empty.bam")}), "0\n");

        // Chunks of low-quality records only: nothing is written for them.
        std::vector<Record> low;
        std::vector<const bam1_t*> mixed;
        for (int i = 0; i < 4000; ++i) {
            char name[16];
            snprintf(name, sizeof name, "q%05d", i);
            low.push_back(makeRecord(name, 0, 0, i, "RG", "rg1"));
            // Records 0 to 2999 get quality 5 and are dropped, 3000 to 3999 get 40 and stay, so
            // 1000 of the 4000 counted are written. With a limit of 2000 bytes, many chunks in a
            // row come out empty, and the ordered writer must pass over them without waiting.
            low.back()->core.qual = i < 3000 ? 5 : 40;
            // Stores the address of the record itself, not of the vector element, so it stays
            // valid when low grows.
            mixed.push_back(low.back().get());
        }
        BlockRun run{threads, 2000, true};
        runBlocks(run, dir.file("low.bam"), count, &mixed);
        EXPECT_EQ(count, 4000);
        EXPECT_EQ(mustRun({kSamtools, "view", "-c", dir.file("low.bam")}), "1000\n");
    }
}

TEST(BlockStream, ErrorsReachTheCallerWithoutAHang)
{
    const BlockInputs& s = setup();
    for (int threads : {0, 2, 6}) {
        // 0 fails at the first record and 1500 in the middle of the work. 100000 lies past the end
        // for a shorter stream, where the writer never fails and finish must return normally.
        for (int at : {0, 1500, 100000}) {
            // A writer that fails.
            {
                VectorStream stream(s.pointers, 0);
                ScopedPool pool(threads);
                FailingWriter writer(at);
                // Declared last, so after a failed finish it is destroyed first, while the stream,
                // pool and writer it points to still exist.
                BlockStream blocks(s.header.get(), &stream, &writer, 2, 4000, threads ? &pool.pool : nullptr);
                if (at < (int)s.pointers.size()) {
                    try {
                        blocks.finish();
                        ADD_FAILURE() << "no write error";
                    } catch (const RuntimeError& e) {
                        EXPECT_STREQ(e.what(), "Error: Failed to write to failing.bam: No space left on device\n");
                    }
                } else {
                    blocks.finish();
                }
            }
            // A stream that fails.
            if (at < (int)s.pointers.size()) {
                VectorStream stream(s.pointers, 0);
                stream.throwAt = at;
                ScopedPool pool(threads);
                // The limit of 1 << 30 writes is far above the record count, so the error has to
                // come from the stream.
                FailingWriter writer(1 << 30);
                BlockStream blocks(s.header.get(), &stream, &writer, 2, 4000, threads ? &pool.pool : nullptr);
                EXPECT_THROW(blocks.finish(), RuntimeError);
            }
            // A filter that fails.
            {
                VectorStream stream(s.pointers, 0);
                ScopedPool pool(threads);
                FailingWriter writer(1 << 30);
                // The position is clamped to the last record, so 100000 picks the final read and
                // tests a failure at the very end. Reads sharing that name fail as well, so the
                // error can come earlier.
                MarkOddDropLow failing(variant::bam1_qname(s.pointers[std::min<size_t>(at, s.pointers.size() - 1)]));
                BlockStream blocks(s.header.get(), &stream, &writer, 2, 4000, threads ? &pool.pool : nullptr);
                blocks.readFilters.push_back(&failing);
                EXPECT_THROW(blocks.finish(), RuntimeError);
            }
        }
    }
}

}  // namespace
