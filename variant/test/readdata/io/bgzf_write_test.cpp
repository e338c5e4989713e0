/*
 * Checks BGZF writing and block copying by producing files in memory or on disk, then reading them
 * back through the project's own reader and external tools. Most tests go through writeBgzf, whose
 * synchronous output is the reference that pooled output must match byte for byte. decode recovers
 * the text, and blockStarts walks the compressed bytes to find real block addresses. The copy
 * tests build a Source, address it by virtual offset (block address shifted left 16 bits, plus the
 * position inside the uncompressed block), and follow the returned offset map into the output.
 */
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/MemoryIOHandle.h"

#include "base/thread_coop.h"

#include "IoTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <vector>

namespace {

const std::string kBgzip = "/usr/bin/bgzip";
// The length is given explicitly because the block contains zero bytes, at which a plain C string
// constructor would stop.
const std::string kEof(reinterpret_cast<const char*>(BGZFHandle::kEofBlock), 28);

using Pool = ScopedPool;

// What the block callback reported, in order.
struct Mapping {
    std::vector<std::pair<int64_t, int64_t>> calls;
    // The writer hands back the integer given to setAsync, which here is the address of a Mapping.
    // That object must therefore outlive the writer, including the calls made while close drains
    // the queue.
    static void record(uint64_t user, int64_t provisional, int64_t real)
    {
        reinterpret_cast<Mapping*>(user)->calls.emplace_back(provisional, real);
    }
};

// Writes text in pieces of the given size through a BGZF writer on a memory
// sink, with a pool of the given size (0: synchronous). Returns the bytes.
std::string writeBgzf(const std::string& text, size_t piece, int threads, int level = -1,
                      Mapping* mapping = nullptr, std::vector<std::pair<size_t, int64_t>>* marks = nullptr)
{
    // The writer is handed this raw pointer and nothing here deletes it. The bytes are read after
    // close, when the last block and the end marker are in, but while the writer still exists.
    auto* sink = new MallocIOHandle;
    std::string out;
    {
        // Declared before the writer so that it is destroyed after it: blocks still queued need
        // live workers until the writer is gone.
        std::unique_ptr<Pool> pool(threads > 0 ? new Pool(threads) : nullptr);
        BGZFHandle w(sink, level);
        if (pool) {
            // The callback is installed with the pool, so a mapping passed together with threads 0
            // stays empty.
            EXPECT_EQ(w.setAsync(&pool->pool, mapping ? Mapping::record : nullptr,
                                 reinterpret_cast<uint64_t>(mapping), nullptr),
                      1);
        }
        // A piece of 0 would never advance, so callers pass a positive size. The last piece is
        // shortened: 2500 bytes in pieces of 1000 are written as 1000, 1000 and 500.
        for (size_t i = 0; i < text.size(); i += piece) {
            // A mark is taken before its piece is written. With a pool the real block address may
            // not be known yet, so voffset gives a provisional position counted in blocks; without
            // one, the tell gives the real virtual offset.
            if (marks)
                marks->emplace_back(i, threads > 0 ? w.voffset() : w.seek(0, SEEK_CUR));
            size_t n = std::min(piece, text.size() - i);
            EXPECT_EQ(w.write(text.data() + i, n), (ssize_t)n);
        }
        EXPECT_EQ(w.close(), 0) << w.strerror();
        out.assign(sink->bytes().begin(), sink->bytes().end());
    }
    return out;
}

std::string decode(const std::string& bytes)
{
    // The memory handle takes a mutable pointer into this copy, which therefore has to stay alive
    // as long as the reader.
    std::string copy = bytes;
    BGZFHandle r(new MemoryIOHandle(copy.data(), (int64_t)copy.size()), -1);
    ssize_t last = 0;
    std::string out = readAll(&r, 65536, &last);
    EXPECT_EQ(last, 0) << r.strerror();
    return out;
}

// Block start addresses of a BGZF byte string.
std::vector<int64_t> blockStarts(const std::string& bytes)
{
    std::vector<int64_t> out;
    size_t at = 0;
    // 18 bytes is a BGZF block header with its size field, so a shorter remainder ends the walk.
    // The end marker is a block as well, which makes the result one longer than the number of data
    // blocks.
    while (at + 18 <= bytes.size()) {
        out.push_back((int64_t)at);
        // Bytes 16 and 17 hold the total block size minus one, low byte first. For the 28-byte end
        // marker they are 27 and 0, so the step is 27 + 1 = 28.
        at += ((uint8_t)bytes[at + 16] | (uint8_t)bytes[at + 17] << 8) + 1;
    }
    return out;
}

TEST(BGZFWrite, PeerToolsAcceptOurFiles)
{
    ScratchDir dir;
    std::string text = sampleText(1500000, 41);
    // The mode string only picks the compression level here; the file itself is opened with plain
    // "w" each time.
    for (const char* mode : {"w", "wu", "w1", "w9"}) {
        std::string path = dir.file(std::string("out-") + mode + ".gz");
        {
            HandlePtr w(IOHandle::create(path.c_str(), "w"));
            ASSERT_TRUE(w);
            BGZFHandle z(w.release(), BGZFHandle::modeLevel(mode));
            for (size_t i = 0; i < text.size(); i += 10000)
                ASSERT_EQ(z.write(text.data() + i, std::min<size_t>(10000, text.size() - i)),
                          (ssize_t)std::min<size_t>(10000, text.size() - i));
            // Closing inside this scope puts the last block and the end marker on disk before the
            // external tools open the file.
            ASSERT_EQ(z.close(), 0);
        }
        EXPECT_EQ(runCommand({"/usr/bin/gzip", "-t", path}).status, 0) << mode;
        EXPECT_EQ(runCommand({kBgzip, "-t", path}).status, 0) << mode;
        EXPECT_NE(runCommand({"/usr/bin/htsfile", path}).out.find("BGZF-compressed"), std::string::npos) << mode;
        EXPECT_TRUE(sameBytes(runCommand({kBgzip, "-dc", path}).out, text)) << mode;
        std::string bytes = readFile(path);
        EXPECT_EQ(bytes.substr(bytes.size() - 28), kEof) << mode;
    }
}

TEST(BGZFWrite, FullBlocksAreEmittedAtOnce)
{
    auto* sink = new MallocIOHandle;
    BGZFHandle w(sink, -1);
    // Exactly one block of text, written as 100 bytes and then the rest, so the second write fills
    // the block to its last byte.
    std::string text = sampleText(BGZFHandle::kBlockData, 42);
    ASSERT_EQ(w.write(text.data(), 100), 100);
    EXPECT_EQ(w.voffset(), 100);
    ASSERT_EQ(w.write(text.data() + 100, text.size() - 100), (ssize_t)text.size() - 100);
    int64_t blockSize = (int64_t)sink->bytes().size();
    EXPECT_GT(blockSize, 0);
    // The two positions differ in their upper part: the tell uses the compressed size of the first
    // block as address, whereas voffset uses the block's index. With 100 more bytes pending,
    // voffset is (1 << 16) + 100.
    EXPECT_EQ(w.seek(0, SEEK_CUR), blockSize << 16);
    ASSERT_EQ(w.write(text.data(), 100), 100);
    EXPECT_EQ(w.voffset(), 65536 + 100);
    EXPECT_EQ(w.flush(), 0);
    // A second flush has nothing pending and must not add an empty block, which a reader could
    // take for the end marker. The count below is thus three: the full block, the 100-byte block
    // and the marker.
    EXPECT_EQ(w.flush(), 0);
    EXPECT_EQ(w.close(), 0);
    std::string bytes(sink->bytes().begin(), sink->bytes().end());
    EXPECT_EQ(blockStarts(bytes).size(), 3u);
    EXPECT_TRUE(sameBytes(decode(bytes), text + text.substr(0, 100)));
}

TEST(BGZFWrite, EmptyWriterWritesOnlyTheEofBlock)
{
    auto* sink = new MallocIOHandle;
    BGZFHandle w(sink, -1);
    EXPECT_EQ(w.close(), 0);
    EXPECT_EQ(std::string(sink->bytes().begin(), sink->bytes().end()), kEof);
}

TEST(BGZFWrite, WriterUsageAndFailedWrites)
{
    std::string data = "x";
    BGZFHandle reader(new MemoryIOHandle(data.data(), 1), -1);
    EXPECT_EQ(reader.write("a", 1), -1);
    EXPECT_EQ(reader.error(), BGZFHandle::kUsage);
    EXPECT_EQ(reader.flush(), -1);
    Pool pool(2);
    EXPECT_EQ(reader.setAsync(&pool.pool, nullptr, 0, nullptr), 0);

    for (int threads : {0, 1, 8}) {
        std::unique_ptr<Pool> p(threads ? new Pool(threads) : nullptr);
        // Writes to /dev/full fail with ENOSPC, which gives a predictable sink error.
        BGZFHandle w(IOHandle::create("/dev/full", "w"), -1);
        if (p) {
            ASSERT_EQ(w.setAsync(&p->pool, nullptr, 0, nullptr), 1);
        }
        std::string text = sampleText(300000, 43);
        ssize_t r = 0;
        // The loop stops at the first failing write but does not demand one, since a worker's
        // error may surface later. close has to report it in either case.
        for (size_t i = 0; i < text.size() && r >= 0; i += 70000)
            r = w.write(text.data() + i, std::min<size_t>(70000, text.size() - i));
        EXPECT_EQ(w.close(), -1) << threads;
        EXPECT_NE(w.error() & BGZFHandle::kIO, 0) << threads;
        EXPECT_EQ(w.error() & BGZFHandle::kIO ? std::string(w.strerror()) : "", std::string(strerror(ENOSPC)));
    }
}

TEST(BGZFWrite, AsyncOutputIsIdenticalToSyncWithAnyPool)
{
    std::string text = sampleText(2000000, 44);
    // Pieces below, near and above the block size: 100000 bytes cannot fit one BGZF block, so that
    // write has to be split. Block boundaries must depend on the text alone, not on the pool size.
    for (size_t piece : {1000, 65280, 100000}) {
        std::string sync = writeBgzf(text, piece, 0);
        for (int threads : {1, 4, 8})
            EXPECT_TRUE(sameBytes(writeBgzf(text, piece, threads), sync)) << threads << " threads, pieces of " << piece;
        EXPECT_TRUE(sameBytes(decode(sync), text));
    }
}

TEST(BGZFWrite, PoolWithoutWorkersWritesSynchronously)
{
    std::string text = sampleText(300000, 46);
    auto* sink = new MallocIOHandle;
    Pool none(0);
    BGZFHandle w(sink, -1);
    // A pool with no workers is accepted, yet no ring of blocks is set up; queued blocks would
    // find nobody to compress them.
    ASSERT_EQ(w.setAsync(&none.pool, nullptr, 0, nullptr), 1);
    EXPECT_EQ(w.asyncBlocks(), 0u);
    ASSERT_EQ(w.write(text.data(), text.size()), (ssize_t)text.size());
    ASSERT_EQ(w.close(), 0) << w.strerror();
    std::string out(sink->bytes().begin(), sink->bytes().end());
    EXPECT_TRUE(sameBytes(out, writeBgzf(text, text.size(), 0)));
}

TEST(BGZFWrite, CallbacksReportRealOffsetsInBlockOrder)
{
    std::string text = sampleText(1200000, 45);
    std::vector<std::pair<size_t, int64_t>> syncMarks;
    std::string sync = writeBgzf(text, 7777, 0, -1, nullptr, &syncMarks);
    std::vector<int64_t> starts = blockStarts(sync);
    for (int threads : {1, 8}) {
        Mapping m;
        std::vector<std::pair<size_t, int64_t>> marks;
        std::string out = writeBgzf(text, 7777, threads, -1, &m, &marks);
        ASSERT_TRUE(sameBytes(out, sync));
        // One call per data block (the last one at close's drain), then the
        // position after the last block; real addresses are the block starts.
        ASSERT_GE(m.calls.size(), starts.size() - 1);
        std::map<int64_t, int64_t> blockAddress; // provisional block index -> real address
        size_t block = 0;
        for (const auto& [prov, real] : m.calls) {
            // A call counts if it names the next expected block by index, carries that block's
            // real address, and has the same nonzero in-block offset on both sides. Other calls,
            // such as the final position, are passed over. The bound leaves out the end marker,
            // which is the last entry of starts.
            if ((prov >> 16) == (int64_t)block && block + 1 < starts.size() && (real >> 16) == starts[block] &&
                (prov & 0xffff) == (real & 0xffff) && (prov & 0xffff) != 0) {
                blockAddress[(int64_t)block] = starts[block];
                ++block;
            }
        }
        EXPECT_EQ(block, starts.size() - 1) << "every data block reported once, in order";
        // Provisional offsets taken while writing translate to the same real
        // offsets the synchronous tell gave.
        ASSERT_EQ(marks.size(), syncMarks.size());
        for (size_t i = 0; i < marks.size(); ++i) {
            int64_t prov = marks[i].second;
            // Only the upper part is translated. A provisional (2 << 16) + 500 becomes the third
            // block's address shifted by 16, plus 500.
            int64_t real = blockAddress[prov >> 16] << 16 | (prov & 0xffff);
            int64_t want = syncMarks[i].second;
            // The end of a block and the start of the next are one position.
            if (real != want) {
                // With no following block the value is -1, which no real address equals, so the
                // check below fails.
                int64_t next = blockAddress.count((prov >> 16) + 1) ? blockAddress[(prov >> 16) + 1] : -1;
                EXPECT_TRUE((want & 0xffff) == 0 && (want >> 16) == next) << i;
            }
        }
    }
}

TEST(BGZFWrite, RingSize)
{
    // The budget is divided by 65536, rounding down: 64 MiB gives 1024, and three blocks plus 100
    // bytes give 3. A negative budget, a result below the thread count (2 against 4), or one above
    // 4096 falls back to the thread count, and 0 threads still yield 1.
    struct Case {
        uint32_t threads;
        int64_t budget;
        uint32_t want;
    } cases[] = {
        {4, -1, 4}, {4, 64 << 20, 1024}, {4, 128 << 10, 4}, {4, 4097LL * 65536, 4}, {4, 4096LL * 65536, 4096},
        {1, 65536 * 3 + 100, 3}, {0, -1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BGZFHandle::ringSize(c.threads, c.budget), c.want) << c.threads << " " << c.budget;
}

TEST(BGZFWrite, SetAsyncWithNullPoolDrainsAndTurnsSynchronous)
{
    std::string text = sampleText(500000, 46);
    auto* sink = new MallocIOHandle;
    Pool pool(4);
    BGZFHandle w(sink, -1);
    ASSERT_EQ(w.setAsync(&pool.pool, nullptr, 0, nullptr), 1);
    EXPECT_GT(w.asyncBlocks(), 0u);
    ASSERT_EQ(w.write(text.data(), 300000), 300000);
    // Removing the pool midway must not cut the partly filled block short. That would move the
    // later block boundaries and break the comparison with the purely synchronous bytes.
    EXPECT_EQ(w.setAsync(nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(w.asyncBlocks(), 0u);
    ASSERT_EQ(w.write(text.data() + 300000, 200000), 200000);
    ASSERT_EQ(w.close(), 0);
    std::string bytes(sink->bytes().begin(), sink->bytes().end());
    EXPECT_TRUE(sameBytes(bytes, writeBgzf(text, 100000, 0)));
}

// ---- block copy ----

struct Source {
    explicit Source(const std::string& text) : bytes(writeBgzf(text, 3000, 0)), plain(text)
    {
        starts = blockStarts(bytes);
    }
    // The virtual offset of uncompressed position pos.
    int64_t voff(size_t pos) const
    {
        size_t block = pos / BGZFHandle::kBlockData;
        return starts[block] << 16 | (int64_t)(pos % BGZFHandle::kBlockData);
    }
    std::string bytes, plain;
    std::vector<int64_t> starts;
};

TEST(BGZFCopy, RangesCopyBlockwiseAndMapOffsets)
{
    Source src(sampleText(5 * BGZFHandle::kBlockData + 1234, 47));
    const size_t B = BGZFHandle::kBlockData;
    struct Case {
        size_t begin, end;
        // A range starting inside a block needs one entry for that cut block and, if it goes
        // further, a second for the blocks behind it. A partial end adds none, as its block
        // follows at an unchanged distance.
        size_t mapEntries;
    } cases[] = {
        {10, 500, 1},              // inside one block
        {0, 3 * B, 1},             // whole blocks
        {100, 3 * B + 7, 2},       // partial first and last
        {B, 2 * B + 1, 1},         // block start to just past the next
        {B - 1, 4 * B, 2},         // one byte of the first block
        {0, src.plain.size(), 1},  // everything
    };
    for (int threads : {0, 1, 8}) {
        for (const Case& c : cases) {
            std::unique_ptr<Pool> pool(threads ? new Pool(threads) : nullptr);
            std::string prefix = sampleText(30000, 48);
            std::string copy = src.bytes;
            BGZFHandle s(new MemoryIOHandle(copy.data(), (int64_t)copy.size()), -1);
            auto* sink = new MallocIOHandle;
            IOHandle::OffsetMap map;
            std::string out;
            {
                BGZFHandle d(sink, -1);
                if (pool) {
                    ASSERT_EQ(d.setAsync(&pool->pool, nullptr, 0, nullptr), 1);
                }
                ASSERT_EQ(d.write(prefix.data(), prefix.size()), (ssize_t)prefix.size());
                // The end of the whole text is given as the start of the end marker, so the last,
                // short data block is copied entire.
                int64_t e = c.end == src.plain.size() ? src.starts.back() << 16 : src.voff(c.end);
                ASSERT_EQ(d.copy(&s, src.voff(c.begin), e, &map), 0) << c.begin << ".." << c.end;
                ASSERT_EQ(d.write("tail", 4), 4);
                ASSERT_EQ(d.close(), 0);
                out.assign(sink->bytes().begin(), sink->bytes().end());
            }
            std::string want = prefix + src.plain.substr(c.begin, c.end - c.begin) + "tail";
            EXPECT_TRUE(sameBytes(decode(out), want)) << c.begin << ".." << c.end << " threads " << threads;
            EXPECT_EQ(map.size(), c.mapEntries) << c.begin << ".." << c.end;
            // Every mapped source offset reads the same bytes in the output.
            BGZFHandle r(new MemoryIOHandle(out.data(), (int64_t)out.size()), -1);
            for (size_t pos : {c.begin, (c.begin + c.end) / 2, c.end - 1}) {
                int64_t v = src.voff(pos);
                // Finds the last entry at or before the offset; landing on begin would mean that
                // nothing covers it.
                auto it = map.upper_bound(v);
                ASSERT_NE(it, map.begin());
                --it;
                // Inside the entry's own block the distance is added directly: an entry at offset
                // 100 mapped to 0 sends 150 to 50. In later blocks only the address moves: 500
                // bytes past the entry's source block becomes 500 past its target, with the
                // in-block offset kept. This works because the blocks between keep their
                // compressed sizes.
                int64_t mapped = (v >> 16) == (it->first >> 16) ? it->second + (v - it->first)
                                                                : ((it->second >> 16) + (v >> 16) - (it->first >> 16)) << 16 |
                                                                      (v & 0xffff);
                ASSERT_EQ(r.seek(mapped, SEEK_SET), mapped);
                char ch;
                ASSERT_EQ(r.read(&ch, 1), 1);
                EXPECT_EQ(ch, src.plain[pos]) << pos;
            }
        }
    }
}

TEST(BGZFCopy, UnsuitableSourceIsRefused)
{
    std::string data = "plain";
    MemoryIOHandle plain(data.data(), 5);
    BGZFHandle d(new MallocIOHandle, -1);
    EXPECT_EQ(d.copy(&plain, 0, 5, nullptr), -1);
    // The qualified call reads the errno-style value of the base class; BGZFHandle::error gives
    // the flag bits used elsewhere in these tests.
    EXPECT_EQ(d.IOHandle::error(), EINVAL);
    std::string bad = "not bgzf at all, but long enough";
    BGZFHandle s(new MemoryIOHandle(bad.data(), (int64_t)bad.size()), -1);
    // A source of the right type whose blocks cannot be read gives -2 instead of -1, and the cause
    // is left on the source handle.
    EXPECT_EQ(d.copy(&s, 0, 5 << 16, nullptr), -2);
    EXPECT_EQ(s.error(), BGZFHandle::kHeader);
}

} // namespace
