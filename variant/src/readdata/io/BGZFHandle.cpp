/*
 * Reads and writes BGZF files, gzip members of at most 64 KiB that can be addressed singly, on top
 * of an inner handle that it owns. A position packs the block's file address above the low 16
 * bits, which hold the offset in its data. Reading loads one block at a time. Writing fills block_
 * and flushes it, either at once or through AsyncState, where pool threads compress blocks and
 * write them in index order. Error flags other than kUsage are sticky, and the asynchronous state
 * must be drained by sync before it is dropped or file addresses are relied on.
 */
#include "readdata/io/BGZFHandle.h"

#include "base/Assert.h"
#include "base/thread_coop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

const uint8_t BGZFHandle::kEofBlock[28] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43,
                                           0x02, 0, 0x1b, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr uint32_t kHeaderSize = 18;
constexpr uint32_t kTrailerSize = 8;
const uint8_t kHeader[16] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 0x06, 0, 0x42, 0x43, 0x02, 0};

uint32_t le16(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The compressed block being read or written synchronously passes through one
// buffer per thread, shared by every handle the thread uses.
uint8_t* threadBuffer()
{
    // Holds one block at a time, so its content is lost at the next synchronous block operation on
    // this thread, whichever handle makes it.
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer)
        buffer.reset(new uint8_t[BGZFHandle::kBlockSize]);
    return buffer.get();
}

// A decompressor is rebuilt by every call, so one per thread serves every
// reader the thread uses: a reader holds no inflate tables of its own, which
// counts when one process reads hundreds of files through thread copies.
libdeflate_decompressor* threadDecompressor()
{
    struct Holder {
        libdeflate_decompressor* d = nullptr;
        ~Holder()
        {
            if (d)
                libdeflate_free_decompressor(d);
        }
    };
    thread_local Holder holder;
    if (!holder.d)
        holder.d = libdeflate_alloc_decompressor();
    return holder.d;
}

// libdeflate compressors are large; one per thread and level instead of one
// per queued block bounds the memory of asynchronous mode by the thread count.
libdeflate_compressor* threadCompressor(int level)
{
    struct Cache {
        libdeflate_compressor* byLevel[10] = {};
        ~Cache()
        {
            for (libdeflate_compressor* c : byLevel)
                if (c)
                    libdeflate_free_compressor(c);
        }
    };
    thread_local Cache cache;
    // Any negative level means 6. The table has ten entries, so the level must not exceed 9; the
    // constructor turns a writer's other levels into -1.
    int l = level < 0 ? 6 : level;
    if (!cache.byLevel[l])
        cache.byLevel[l] = libdeflate_alloc_compressor(l);
    return cache.byLevel[l];
}

// One BGZF member from length bytes into out (kBlockSize bytes); -1 when
// deflate fails.
int buildBlock(int level, const uint8_t* data, uint32_t length, uint8_t* out)
{
    libdeflate_compressor* c = threadCompressor(level);
    if (!c)
        return -1;
    std::memcpy(out, kHeader, sizeof kHeader);
    // Room for the deflate data alone; libdeflate returns 0 when the result would not fit, which
    // becomes -1 here.
    size_t room = BGZFHandle::kBlockSize - kHeaderSize - kTrailerSize;
    size_t packed = libdeflate_deflate_compress(c, data, length, out + kHeaderSize, room);
    if (packed == 0)
        return -1;
    uint8_t* trailer = out + kHeaderSize + packed;
    // The block codec's own CRC (carry-less multiply): the same value, a few times faster.
    putLe32(trailer, libdeflate_crc32(0, data, length));
    putLe32(trailer + 4, length);
    uint32_t total = kHeaderSize + (uint32_t)packed + kTrailerSize;
    // The header stores the whole block size minus one, low byte first: 300 bytes are stored as
    // 299, that is 0x2b 0x01.
    out[16] = (uint8_t)((total - 1) & 0xff);
    out[17] = (uint8_t)((total - 1) >> 8);
    return (int)total;
}

bool dumpStats()
{
    static const bool on = std::getenv("BGZF_DUMPSTAT") != nullptr;
    return on;
}

std::mutex& statsMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

// State of asynchronous writing. The caller's thread submits blocks, pool threads compress them
// and publish them in ring, and the thread that finds the due block there writes it, so
// compression runs in parallel while output stays in order. There are as many blocks as ring
// slots, which bounds both memory and the blocks in flight.
struct BGZFHandle::AsyncState {
    // One block on its way through the pool. Both buffers have the full block size, since in is
    // swapped with the handle's own block_.
    struct Block {
        std::future<void> done;
        std::unique_ptr<uint8_t[]> in{new uint8_t[BGZFHandle::kBlockSize]};
        std::unique_ptr<uint8_t[]> out{new uint8_t[BGZFHandle::kBlockSize]};
        uint32_t length = 0;
        // 0 pending, the block size when compressed, -1 compression failed,
        // -2 writing it failed. Set by pool threads.
        std::atomic<int32_t> result{0};
        int64_t bidx = 0;
    };

    thread_coop* pool;
    IOHandle* inner;
    uint32_t size;
    int level;
    std::vector<std::unique_ptr<Block>> blocks;
    // Blocks in the order they were submitted; the front is the oldest and the first to be waited
    // for. This queue and freeList are used by the caller's thread only.
    std::deque<Block*> active;
    std::deque<Block*> freeList;
    // Compressed blocks that wait for their turn, at slot index % size. An exchange with null
    // takes a block out and so makes the taker its sole owner.
    std::unique_ptr<std::atomic<Block*>[]> ring;
    // Index of the block that must go to the inner handle next.
    std::atomic<int64_t> nextWrite;
    std::atomic<uint64_t> writes{0};

    AsyncState(thread_coop* p, IOHandle* h, uint32_t n, int lvl, int64_t first)
        : pool(p), inner(h), size(n), level(lvl), ring(new std::atomic<Block*>[n]), nextWrite(first)
    {
        blocks.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            blocks.push_back(std::make_unique<Block>());
            freeList.push_back(blocks.back().get());
            ring[i].store(nullptr);
        }
    }

    // Writes out the block that is due and every following one already
    // compressed; whoever holds a block taken from the ring is its only writer.
    void writeDue()
    {
        for (;;) {
            int64_t due = nextWrite.load();
            uint32_t slot = (uint32_t)(due % size);
            Block* b = ring[slot].exchange(nullptr);
            if (!b)
                return;
            // due may be out of date by the time of the exchange: with 4 slots, a thread that read
            // 3 may find block 7 in the same slot. That block goes back, for its turn has not
            // come.
            if (b->bidx != due) {
                ring[slot].store(b);
                return;
            }
            if (!writeBlock(b))
                return;
        }
    }

    // On failure nextWrite stays where it is, so no later block is written behind the gap.
    bool writeBlock(Block* b)
    {
        int32_t n = b->result.load();
        if (inner->write(b->out.get(), (size_t)n) != n) {
            b->result.store(-2);
            return false;
        }
        writes.fetch_add(1);
        int64_t old = nextWrite.fetch_add(1);
        int64_t bidx = b->bidx;
        ALWAYS_ASSERT(old == bidx);
        (void)old;
        return true;
    }

    void compress(Block* b)
    {
        int n = buildBlock(level, b->in.get(), b->length, b->out.get());
        if (n < 0) {
            // A failed block does not enter the ring; nextWrite stops at it and the blocks after
            // it stay unwritten.
            b->result.store(-1);
            return;
        }
        // Stored before the block is published, because the thread that takes it from the ring
        // reads its size from result.
        b->result.store(n);
        ring[b->bidx % size].store(b);
        writeDue();
    }

    // On the caller's thread, after b's task ended: returns once b is written
    // or has failed. Returns whether the caller had to wait or write.
    bool ensureWritten(Block* b)
    {
        bool waited = false;
        // The exchange is retried on every turn: a pool thread may hold b for
        // a moment only to put it back, and then nobody else would write it.
        while (b->result.load() >= 0 && b->bidx == nextWrite.load()) {
            waited = true;
            uint32_t slot = (uint32_t)(nextWrite.load() % size);
            Block* got = ring[slot].exchange(nullptr);
            if (got == b) {
                if (writeBlock(b))
                    writeDue();
            } else if (got) {
                ALWAYS_ASSERT(got->bidx > b->bidx);
                ALWAYS_ASSERT(got->bidx % size == slot);
                ring[slot].store(got);
                pool->run(0);
            } else {
                pool->run(0);
            }
        }
        return waited;
    }
};

BGZFHandle::BGZFHandle(IOHandle* inner, int level) : BGZFHandle(inner, level, nullptr)
{
}

// A writer gets its block buffer here, a reader at its first loadBlock. The inner handle decides
// the direction. A parent is given for clones, whose counters are added to it.
BGZFHandle::BGZFHandle(IOHandle* inner, int level, BGZFHandle* parent)
    : IOHandle(inner && inner->isWriter(), parent != nullptr), inner_(inner), level_(level),
      block_(inner && inner->isWriter() ? new uint8_t[kBlockSize] : nullptr),
      parent_(parent ? &parent->counters_ : nullptr)
{
    ALWAYS_ASSERT(compressBound(0xff00) < 0x10000);
    // Keeps the level within threadCompressor's table: a mode with "12" ends up as -1 and thus as
    // level 6.
    if (rw_mode && (level_ < 0 || level_ > 9))
        level_ = -1;
    // A reader without a decompressor starts with a sticky error, so its reads fail from the
    // start.
    if (!rw_mode && !threadDecompressor())
        flags_ |= kZlib;
    if (inner_)
        (void)inner_->setbuf(kBlockSize);
}

// "u" anywhere in the mode gives 0, otherwise the first run of digits counts: "w6" gives 6, "w"
// gives -1 for no level stated.
int BGZFHandle::modeLevel(const char* mode)
{
    if (std::strchr(mode, 'u'))
        return 0;
    const char* d = mode;
    while (*d && (*d < '0' || *d > '9'))
        ++d;
    if (!*d)
        return -1;
    int level = 0;
    // The bound stops long digit runs before the int can overflow.
    while (*d >= '0' && *d <= '9' && level < 100000)
        level = level * 10 + (*d++ - '0');
    return level;
}

BGZFHandle::~BGZFHandle()
{
    if (!closed_) {
        try {
            (void)close();
        } catch (...) {
            // A compression task's exception: destruction only records it.
            flags_ |= kZlib;
        }
    }
    if (dumpStats()) {
        // Only with statistics on: a clone adds its counters to its parent's, so the parent must
        // still exist then. The mutex serves clones destroyed on different threads.
        if (parent_) {
            std::lock_guard<std::mutex> lock(statsMutex());
            parent_->seeks += counters_.seeks;
            parent_->reads += counters_.reads;
            parent_->cacheLookups += counters_.cacheLookups;
            parent_->cacheHits += counters_.cacheHits;
            parent_->writes += counters_.writes;
            parent_->compressWaits += counters_.compressWaits;
            parent_->writeWaits += counters_.writeWaits;
        } else if (!rw_mode && counters_.seeks != 0) {
            std::fprintf(stderr, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n",
                         (unsigned long)counters_.seeks, (unsigned long)counters_.reads,
                         (unsigned long)counters_.cacheLookups, (unsigned long)counters_.cacheHits,
                         (long)(inner_ ? inner_->size() : -1));
        } else if (rw_mode && counters_.writes != 0) {
            std::fprintf(stderr, "bgzf: %lu/%lu/%lu writes/cwaits/dwaits\n", (unsigned long)counters_.writes,
                         (unsigned long)counters_.compressWaits, (unsigned long)counters_.writeWaits);
        }
    }
    delete inner_;
}

// Records an error of the inner handle and returns -1, so that callers can return its result
// directly. Without a handle the code comes from errno.
int BGZFHandle::failInner(IOHandle* from)
{
    flags_ |= kIO;
    err = from ? from->error() : errno;
    return -1;
}

IOHandle* BGZFHandle::clone()
{
    // Only readers can be cloned; a writer's half-filled block cannot belong to two handles.
    if (rw_mode || !inner_) {
        flags_ |= kUsage;
        return nullptr;
    }
    IOHandle* inner = inner_->clone();
    if (!inner) {
        failInner(inner_);
        return nullptr;
    }
    return new BGZFHandle(inner, level_, this);
}

IOHandle* BGZFHandle::open(const char* path, const char* mode)
{
    if (!inner_) {
        errno = EBADF;
        return nullptr;
    }
    IOHandle* inner = inner_->open(path, mode);
    if (!inner)
        return nullptr;
    int level = modeLevel(mode);
    return new BGZFHandle(inner, level < 0 ? level_ : level);
}

int BGZFHandle::setbuf(size_t size)
{
    // Buffered data goes out before the inner buffer changes.
    if (rw_mode && flush() < 0)
        return -1;
    return inner_ ? inner_->setbuf(size) : 0;
}

int64_t BGZFHandle::size()
{
    return inner_ ? inner_->size() : -1;
}

int64_t BGZFHandle::mtime()
{
    return inner_ ? inner_->mtime() : -1;
}

int BGZFHandle::error()
{
    return flags_;
}

const char* BGZFHandle::strerror()
{
    if (flags_ & kIO) {
        // kIO with err 0 is how the read functions mark data that ended in the middle of a block.
        if (err == 0)
            return "truncated file";
        return inner_ ? inner_->strerror() : ::strerror(err);
    }
    if (flags_ & kHeader)
        return "corrupted or invalid header";
    if (flags_ & kZlib)
        return "zlib error";
    if (flags_ & kUsage)
        return "usage error";
    return inner_ ? inner_->strerror() : ::strerror(err);
}

int64_t BGZFHandle::voffset()
{
    if (!rw_mode)
        return -1;
    // For a writer this is a logical position, the block's number and not its file address, which
    // is unknown while earlier blocks are still being compressed. The block callback delivers
    // pairs that translate one into the other.
    return block_index << 16 | blockOffset_;
}

// ---- reading ----

// Reads the next whole compressed block into out: its size, 0 at the end of
// data, -1 with the flags set.
int BGZFHandle::readRawBlock(uint8_t* out)
{
    if (!inner_) {
        flags_ |= kIO;
        return -1;
    }
    ssize_t got = inner_->read(out, kHeaderSize);
    if (got == 0)
        return 0;
    if (got < 0)
        return failInner(inner_);
    // Demands a gzip header whose extra field is exactly the 6-byte BC subfield. One to 17 bytes
    // at the end also land here and count as a bad header, not as a truncated file.
    if (got != (ssize_t)kHeaderSize || out[0] != 0x1f || out[1] != 0x8b || out[2] != 8 || !(out[3] & 4) ||
        le16(out + 10) != 6 || out[12] != 'B' || out[13] != 'C' || le16(out + 14) != 2) {
        flags_ |= kHeader;
        return -1;
    }
    // The stored value is the size minus one, so a block can have up to 65536 bytes. In kEofBlock
    // the value 0x1b gives 28, of which 10 remain after the header.
    uint32_t total = le16(out + 16) + 1;
    // Too short for its own header and trailer: not a block.
    if (total < kHeaderSize + kTrailerSize) {
        flags_ |= kHeader;
        return -1;
    }
    size_t rest = total - kHeaderSize;
    got = inner_->read(out + kHeaderSize, rest);
    if (got != (ssize_t)rest) {
        flags_ |= kIO;
        err = got < 0 ? inner_->error() : 0;
        return -1;
    }
    return (int)total;
}

namespace {
// A block given up by a reader of this thread, for the next one it loads:
// readers released one after another share it.
thread_local std::unique_ptr<uint8_t[]> spareBlock;
} // namespace

// Gives back a reader's memory between uses while its position survives; the next read loads the
// block again.
void BGZFHandle::releaseBuffers()
{
    if (rw_mode || !inner_)
        return;
    // The position as a seek would set it, without touching the inner handle.
    if (blockLength_ > 0)
        nextAddress_ = blockAddress_;
    // With length 0, loadBlock keeps blockOffset_, so reading resumes at the same byte.
    blockLength_ = 0;
    if (!spareBlock)
        spareBlock = std::move(block_);
    block_.reset();
    (void)inner_->setbuf(0);
    // Makes loadBlock seek before it reads, as the inner position no longer counts as known.
    innerAstray_ = true;
}

// Loads the block at nextAddress_ and checks it: 1 loaded, 0 end of data, -1 failure. An empty
// block also gives 1, with length 0, and the callers' loop simply goes on to the next.
int BGZFHandle::loadBlock()
{
    // A length above 0 means the old block was read to its end, so the new one starts at 0. A
    // length of 0 follows a seek or a release, whose offset must be kept.
    if (blockLength_ > 0)
        blockOffset_ = 0;
    blockAddress_ = nextAddress_;
    if (innerAstray_) {
        if (inner_->seek(nextAddress_, SEEK_SET) < 0) {
            failInner(inner_);
            return -1;
        }
        innerAstray_ = false;
    }
    if (!block_)
        block_ = spareBlock ? std::move(spareBlock) : std::make_unique<uint8_t[]>(kBlockSize);
    uint8_t* raw = threadBuffer();
    int total = readRawBlock(raw);
    if (total <= 0) {
        blockLength_ = 0;
        return total;
    }
    nextAddress_ += total;
    ++counters_.reads;
    // The trailer holds the checksum and the length of the uncompressed data; both must agree with
    // what was inflated.
    uint32_t crc = le32(raw + total - 8);
    uint32_t isize = le32(raw + total - 4);
    size_t inflated = 0;
    libdeflate_decompressor* inflater = threadDecompressor();
    if (!inflater ||
        libdeflate_deflate_decompress(inflater, raw + kHeaderSize, (size_t)total - kHeaderSize - kTrailerSize,
                                      block_.get(), kBlockSize, &inflated) != LIBDEFLATE_SUCCESS ||
        inflated != isize || libdeflate_crc32(0, block_.get(), inflated) != crc) {
        blockLength_ = 0;
        flags_ |= kZlib;
        return -1;
    }
    blockLength_ = isize;
    return 1;
}

template <bool Delimited>
ssize_t BGZFHandle::readLoop(void* buffer, size_t n, char delimiter)
{
    ALWAYS_ASSERT(rw_mode == 0);
    // A usage error is forgotten at the next call; the other flags make it fail.
    flags_ &= ~kUsage;
    usedUpEnd_ = -1;
    if (flags_)
        return -1;
    if (n == 0)
        return 0;
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    bool found = false;
    while (done < n && !found) {
        if (blockOffset_ >= blockLength_) {
            int r = loadBlock();
            // A failure after bytes were delivered returns them; the sticky
            // flag fails the next call.
            if (r < 0)
                return done > 0 ? (ssize_t)done : -1;
            if (r == 0)
                break;
            continue;
        }
        size_t take = std::min<size_t>(n - done, blockLength_ - blockOffset_);
        const uint8_t* src = block_.get() + blockOffset_;
        if constexpr (Delimited) {
            const void* hit = std::memchr(src, (uint8_t)delimiter, take);
            if (hit) {
                // The delimiter itself is included in the bytes delivered.
                take = (size_t)(static_cast<const uint8_t*>(hit) - src) + 1;
                found = true;
            }
        }
        std::memcpy(dst + done, src, take);
        blockOffset_ += (uint32_t)take;
        done += take;
    }
    // A used-up block is retired, so the tell names the next block's start.
    if (blockLength_ > 0 && blockOffset_ == blockLength_) {
        // Keeps the other name of the same position. If a block at address 0 takes 5000 bytes in
        // the file and holds 60000, usedUpEnd_ is 60000 while the tell becomes 5000 << 16.
        usedUpEnd_ = blockAddress_ << 16 | blockLength_;
        blockLength_ = 0;
        blockOffset_ = 0;
        blockAddress_ = nextAddress_;
    }
    return (ssize_t)done;
}

ssize_t BGZFHandle::read(void* buffer, size_t n)
{
    return readLoop<false>(buffer, n, 0);
}

ssize_t BGZFHandle::read_until(void* buffer, size_t n, char delimiter)
{
    return readLoop<true>(buffer, n, delimiter);
}

// Supports the tell (offset 0 from SEEK_CUR) on both kinds of handle and absolute virtual offsets
// on readers. The offset within the block is not checked here, since the block is loaded by a
// later read.
int64_t BGZFHandle::seek(int64_t offset, int whence)
{
    if (offset == 0 && whence == SEEK_CUR) {
        // blockAddress_ counts only blocks already settled, so an asynchronous writer must drain
        // before it can tell its place.
        if (rw_mode && async_ && sync() < 0)
            return -1;
        return blockAddress_ << 16 | blockOffset_;
    }
    if (whence != SEEK_SET || rw_mode || offset < 0) {
        flags_ |= kUsage;
        return -1;
    }
    usedUpEnd_ = -1;
    int64_t address = offset >> 16;
    uint32_t within = (uint32_t)(offset & 0xffff);
    // Within the current block only the offset moves. If the block is not loaded, loadBlock keeps
    // that offset.
    if (address == blockAddress_) {
        blockOffset_ = within;
        return offset;
    }
    blockLength_ = 0;
    blockOffset_ = within;
    blockAddress_ = nextAddress_ = address;
    ++counters_.seeks;
    if (!inner_ || inner_->seek(address, SEEK_SET) < 0)
        return failInner(inner_);
    innerAstray_ = false;
    return offset;
}

// ---- writing ----

int BGZFHandle::compressBlock(const uint8_t* data, uint32_t length, uint8_t* out)
{
    int n = buildBlock(level_, data, length, out);
    if (n < 0)
        flags_ |= kZlib;
    return n;
}

bool BGZFHandle::writeReady()
{
    flags_ &= ~kUsage;
    if (flags_)
        return false;
    if (!rw_mode) {
        flags_ |= kUsage;
        return false;
    }
    return true;
}

// Fills the block and flushes it the moment it is full, so after a successful write there is room
// for at least one more byte.
ssize_t BGZFHandle::write(const void* buffer, size_t n)
{
    if (!writeReady())
        return -1;
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t take = std::min<size_t>(n - done, kBlockData - blockOffset_);
        std::memcpy(block_.get() + blockOffset_, src + done, take);
        blockOffset_ += (uint32_t)take;
        done += take;
        if (blockOffset_ == kBlockData && flush() < 0)
            return -1;
    }
    return (ssize_t)n;
}

// Starts a new block if n more bytes do not fit, so that a record of up to kBlockData bytes is not
// split over two blocks.
int BGZFHandle::reserve(size_t n)
{
    if (blockOffset_ + n > kBlockData)
        return flush();
    return 0;
}

int BGZFHandle::flush()
{
    if (!writeReady())
        return -1;
    // An empty block is not written, so flushing twice adds nothing to the file.
    if (blockOffset_ == 0)
        return 0;
    return async_ ? flushAsync() : flushSync();
}

int BGZFHandle::flushSync()
{
    uint8_t* out = threadBuffer();
    int n = compressBlock(block_.get(), blockOffset_, out);
    if (n < 0)
        return -1;
    if (!inner_ || inner_->write(out, (size_t)n) != n)
        return failInner(inner_);
    blockOffset_ = 0;
    blockAddress_ += n;
    // Here the block is handed out and settled in one step, so both counters move together; in
    // asynchronous mode block_async lags behind.
    ++block_index;
    ++block_async;
    return 0;
}

namespace {

// Waits for a block's task and records whether it had to. It helps with
// queued work only while no worker is idle: the writing thread is often the
// one the rest of the run waits for.
void waitTask(thread_coop* pool, BGZFHandle::AsyncState::Block* b, uint64_t& compressWaits)
{
    // A result still at 0 means compression has not finished, which is what the counter records.
    if (b->result.load() == 0)
        ++compressWaits;
    pool->waitSparingIdle(b->done);
}

} // namespace

// Hands the full block to the pool and takes an empty one in exchange. When none is free it first
// settles the oldest block, which limits how far the writer can run ahead; errors of that block
// surface here, later than the write that caused them.
int BGZFHandle::flushAsync()
{
    AsyncState& st = *async_;
    AsyncState::Block* b;
    if (!st.freeList.empty()) {
        b = st.freeList.front();
        st.freeList.pop_front();
    } else {
        ALWAYS_ASSERT(!st.active.empty());
        b = st.active.front();
        st.active.pop_front();
        try {
            waitTask(st.pool, b, counters_.compressWaits);
        } catch (...) {
            flags_ |= kZlib;
            ++block_async;
            st.freeList.push_back(b);
            throw;
        }
        if (st.ensureWritten(b))
            ++counters_.writeWaits;
        int32_t result = b->result.load();
        if (result < 0) {
            if (result == -1)
                flags_ |= kZlib;
            else
                failInner(inner_);
            ++block_async;
            st.freeList.push_back(b);
            return -1;
        }
        // Called before blockAddress_ moves on, so it still names this block's start. Block 3 with
        // 100 bytes at file address 5000 reports 3 << 16 | 100 and 5000 << 16 | 100.
        if (blockCallback_)
            blockCallback_(user_, b->bidx << 16 | b->length, blockAddress_ << 16 | b->length);
        blockAddress_ += result;
        ++block_async;
    }
    // The swap passes the data on without a copy. It must happen before submit, after which the
    // task reads in.
    std::swap(block_, b->in);
    b->bidx = block_index;
    b->length = blockOffset_;
    b->result.store(0);
    // The task holds a bare pointer to the state, which is why dropAsync drains with sync before
    // it resets async_.
    AsyncState* state = async_.get();
    b->done = st.pool->submit([state, b] { state->compress(b); });
    st.active.push_back(b);
    blockOffset_ = 0;
    ++block_index;
    return 0;
}

// Waits for the submitted blocks in order and brings blockAddress_ up to date. After a first
// failure the rest are still waited for and returned to freeList, but their sizes no longer count.
// An exception from a task is rethrown only once the queue is empty.
int BGZFHandle::sync()
{
    int result = (flags_ & ~kUsage) ? -1 : 0;
    if (!async_)
        return result;
    AsyncState& st = *async_;
    bool failed = result < 0;
    std::exception_ptr thrown;
    while (!st.active.empty()) {
        AsyncState::Block* b = st.active.front();
        st.active.pop_front();
        try {
            waitTask(st.pool, b, counters_.compressWaits);
        } catch (...) {
            // Every task is still waited for, so none outlives the state.
            if (!thrown)
                thrown = std::current_exception();
            if (!failed)
                flags_ |= kZlib;
            failed = true;
        }
        // After an exception the due block may be missing from the ring, and ensureWritten would
        // wait for it without end.
        if (!thrown && st.ensureWritten(b))
            ++counters_.writeWaits;
        int32_t r = b->result.load();
        if (!failed && r < 0) {
            if (r == -1)
                flags_ |= kZlib;
            else
                failInner(inner_);
            failed = true;
        } else if (!failed) {
            if (blockCallback_)
                blockCallback_(user_, b->bidx << 16 | b->length, blockAddress_ << 16 | b->length);
            blockAddress_ += r;
        }
        ++block_async;
        st.freeList.push_back(b);
    }
    // Holds because each submitted block was settled exactly once, here or in flushAsync.
    ALWAYS_ASSERT(block_async == block_index);
    if (thrown)
        std::rethrow_exception(thrown);
    if (failed)
        return -1;
    // One last pair for the current position, so that offsets in the block still being filled can
    // be translated too.
    if (blockCallback_)
        blockCallback_(user_, block_async << 16 | blockOffset_, blockAddress_ << 16 | blockOffset_);
    return 0;
}

// Returns the handle to synchronous mode; the callbacks are cleared even if the drain reported a
// failure.
int BGZFHandle::dropAsync()
{
    int result = 0;
    if (async_) {
        result = sync();
        ALWAYS_ASSERT(async_->active.empty());
        counters_.writes += async_->writes.load();
        async_.reset();
    }
    blockCallback_ = nullptr;
    budgetCallback_ = nullptr;
    user_ = 0;
    return result;
}

// One block per thread unless the budget allows more. With 4 threads, a budget of 100 blocks gives
// 100; one of 3 or of 5000 blocks lies outside 4 to 4096 and gives 4. A negative budget means none
// was set.
uint32_t BGZFHandle::ringSize(uint32_t threads, int64_t budget)
{
    uint64_t n = std::max(1u, threads);
    if (budget >= 0) {
        uint64_t c = (uint64_t)budget / kBlockSize;
        if (n <= c && c <= 1024 * n)
            return (uint32_t)c;
    }
    return (uint32_t)n;
}

uint32_t BGZFHandle::asyncBlocks() const
{
    return async_ ? async_->size : 0;
}

int BGZFHandle::setAsync(thread_coop* pool, BlockCallback block, uint64_t user, BudgetCallback budget)
{
    if (!rw_mode)
        return 0;
    // The old state is drained first, so the new one starts at block_index with nothing
    // outstanding.
    if (dropAsync() < 0)
        return -1;
    // Without workers nobody would run the compression tasks: stay synchronous.
    if (!pool || pool->threadCount() == 0)
        return 1;
    int64_t bytes = budget ? budget(user, 0) : -1;
    uint32_t n = ringSize((uint32_t)pool->threadCount(), bytes);
    async_ = std::make_unique<AsyncState>(pool, inner_, n, level_, block_index);
    blockCallback_ = block;
    budgetCallback_ = budget;
    user_ = user;
    return 1;
}

// Ends the file: flushes, drains, appends the end marker and closes the inner handle. Later steps
// run even when earlier ones returned failure, but the first error decides what is reported.
int BGZFHandle::finishWriter()
{
    int result = 0;
    if (flush() < 0)
        result = -1;
    if (async_) {
        if (dropAsync() < 0)
            result = -1;
    }
    // The end marker is written only when all went well; a file without it can be told to be
    // incomplete.
    if (result == 0 && (flags_ & ~kUsage) == 0) {
        if (!inner_ || inner_->write(kEofBlock, sizeof kEofBlock) != (ssize_t)sizeof kEofBlock ||
            inner_->flush() < 0) {
            failInner(inner_);
            result = -1;
        } else {
            blockAddress_ += sizeof kEofBlock;
            ++block_index;
            ++block_async;
        }
    } else {
        result = -1;
    }
    if (inner_ && inner_->close() < 0) {
        if (result == 0)
            failInner(inner_);
        result = -1;
    }
    return result;
}

int BGZFHandle::close()
{
    // A repeated call does no work and reports whether a lasting error is on record.
    if (closed_)
        return (flags_ & ~kUsage) ? -1 : 0;
    closed_ = true;
    if (rw_mode)
        return finishWriter();
    int result = (flags_ & ~kUsage) ? -1 : 0;
    if (inner_ && inner_->close() < 0) {
        failInner(inner_);
        result = -1;
    }
    return result;
}

// ---- block copy ----

int BGZFHandle::copy(IOHandle* source, int64_t begin, int64_t end, OffsetMap* map)
{
    BGZFHandle* s = dynamic_cast<BGZFHandle*>(source);
    if (!s || !rw_mode || s->rw_mode) {
        err = EINVAL;
        return -1;
    }
    if (end <= begin)
        return 0;
    int64_t beginBlock = begin >> 16, endBlock = end >> 16;
    uint32_t beginOff = (uint32_t)(begin & 0xffff), endOff = (uint32_t)(end & 0xffff);
    if (s->seek(begin, SEEK_SET) < 0)
        return -2;
    int64_t key = begin;
    if (beginOff > 0) {
        if (s->blockLength_ == 0 && s->loadBlock() <= 0)
            return -2;
        // The head piece ends with its block, or at endOff if the range lies within one block.
        // From offset 100 of a 1000-byte block, 900 bytes are taken.
        uint32_t stop = endBlock == beginBlock ? std::min(endOff, s->blockLength_) : s->blockLength_;
        if (beginOff > stop) {
            s->flags_ |= kUsage;
            return -2;
        }
        uint32_t k = stop - beginOff;
        // Keeps the head piece in one block, so its single map entry holds for every byte of it.
        if (blockOffset_ + k > kBlockData && flush() < 0)
            return -3;
        // Makes blockAddress_ final before it goes into the map.
        if (sync() < 0)
            return -3;
        if (map)
            (*map)[begin] = blockAddress_ << 16 | blockOffset_;
        if (write(s->block_.get() + beginOff, k) != (ssize_t)k)
            return -3;
        if (endBlock == beginBlock) {
            s->blockOffset_ += k;
            return 0;
        }
        s->blockLength_ = 0;
        s->blockOffset_ = 0;
        s->blockAddress_ = s->nextAddress_;
        key = s->blockAddress_ << 16;
    }
    // Whole blocks can be appended only at a block boundary, with the earlier ones already in the
    // file.
    if (flush() < 0 || sync() < 0)
        return -3;
    // One entry is enough for the rest: the raw copy keeps the distances between blocks, and the
    // tail starts a block of its own at offset 0.
    if (map)
        (*map)[key] = blockAddress_ << 16;
    if (!s->inner_ || s->inner_->seek(s->blockAddress_, SEEK_SET) < 0) {
        s->failInner(s->inner_);
        return -2;
    }
    // Prepares the source for the tail: loadBlock will read at endBlock and, as the length is 0,
    // keep endOff as the offset.
    s->nextAddress_ = endBlock;
    s->blockLength_ = 0;
    s->blockOffset_ = endOff;
    uint8_t* raw = threadBuffer();
    while (s->blockAddress_ < endBlock) {
        int total = s->readRawBlock(raw);
        if (total == 0) {
            // The data ended before the range did, which strerror reports as a truncated file.
            s->flags_ |= kIO;
            s->err = 0;
        }
        if (total <= 0)
            return -2;
        if (!inner_ || inner_->write(raw, (size_t)total) != total) {
            failInner(inner_);
            return -3;
        }
        s->blockAddress_ += total;
        blockAddress_ += total;
        ++block_index;
        ++block_async;
    }
    // The range must end on a block boundary of the source.
    if (s->blockAddress_ != endBlock) {
        s->flags_ |= kHeader;
        return -2;
    }
    // The copied blocks took index numbers without passing through the ring, so the next due index
    // must skip them; otherwise the following block would wait for a turn that does not come.
    if (async_)
        async_->nextWrite.store(block_index);
    if (endOff == 0)
        return 0;
    if (s->loadBlock() <= 0)
        return -2;
    if (endOff > s->blockLength_) {
        s->flags_ |= kUsage;
        return -2;
    }
    if (write(s->block_.get(), endOff) != (ssize_t)endOff)
        return -3;
    s->blockOffset_ = endOff;
    return 0;
}
