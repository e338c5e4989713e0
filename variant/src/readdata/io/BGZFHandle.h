// Block-gzip (BGZF) streams over another IOHandle: reading and seeking by
// virtual offset (block address << 16 | offset in the block), writing with
// synchronous or pool-asynchronous block compression, and block-wise copying.
//
// Errors are a sticky flag word (error()): kZlib, kHeader and kIO block every
// later read, write and flush; kUsage is cleared by the next call.
#pragma once

#include "readdata/io/IOHandle.h"

#include <cstdint>
#include <memory>

class BGZFHandle : public IOHandle {
public:
    enum Flag : int32_t { kZlib = 1, kHeader = 2, kIO = 4, kUsage = 8 };

    // Uncompressed bytes per block at most, and the compressed block bound.
    static constexpr uint32_t kBlockData = 0xff00;
    static constexpr uint32_t kBlockSize = 0x10000;
    // The 28-byte empty block that ends every stream.
    static const uint8_t kEofBlock[28];

    // Takes ownership of inner (null: an inert handle); a writer exactly when
    // inner is one. A writer's level outside 0..9 becomes -1 (the default).
    BGZFHandle(IOHandle* inner, int level);
    // A writer flushes and ends the stream as close() does; failures are only
    // recorded.
    ~BGZFHandle() override;

    // The first run of digits of mode; 0 when mode contains 'u'; else -1.
    static int modeLevel(const char* mode);

    [[nodiscard]] IOHandle* clone() override;
    [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
    // Writer: flush, drain, the end-of-file block, close the inner handle.
    [[nodiscard]] int close() override;
    [[nodiscard]] int setbuf(size_t size) override;
    [[nodiscard]] ssize_t read(void* buffer, size_t n) override;
    [[nodiscard]] ssize_t write(const void* buffer, size_t n) override;
    // Only SEEK_SET to a virtual offset (readers) and the tell (0, SEEK_CUR);
    // a writer's tell waits for its asynchronous blocks. Else kUsage, -1.
    [[nodiscard]] int64_t seek(int64_t offset, int whence) override;
    [[nodiscard]] ssize_t read_until(void* buffer, size_t n, char delimiter) override;
    // Compresses and emits the pending block (nothing when none is pending).
    [[nodiscard]] int flush() override;
    [[nodiscard]] int copy(IOHandle* source, int64_t begin, int64_t end, OffsetMap* map) override;
    [[nodiscard]] int64_t size() override;
    [[nodiscard]] int64_t mtime() override;
    [[nodiscard]] int setAsync(thread_coop* pool, BlockCallback block, uint64_t user,
                               BudgetCallback budget) override;
    [[nodiscard]] int64_t voffset() override;
    [[nodiscard]] int error() override;
    // "truncated file", "corrupted or invalid header", "zlib error" (also a
    // CRC-32 or ISIZE mismatch), "usage error" or the inner handle's text.
    [[nodiscard]] const char* strerror() override;

    // Flushes the pending block first when n more bytes would not fit, so a
    // record that fits in a block never straddles two.
    [[nodiscard]] int reserve(size_t n);
    // Waits for every asynchronous block, writes and accounts it; 0 or -1.
    [[nodiscard]] int sync();
    // Readers: frees the decompressed block and the inner handle's buffer; the
    // next read loads the block at the position again. A reader idle between
    // uses then holds no data, at the cost of inflating that block twice.
    void releaseBuffers();
    // Readers: when the last read used up its block, that block's end as
    // (address << 16 | length), the position the tell names as the next
    // block's start; -1 when it ended inside a block or after a seek.
    int64_t usedUpBlockEnd() const { return usedUpEnd_; }
    // Loads the block at the current next address (readers): 1 loaded, 0 at
    // the end of data, -1 on failure.
    [[nodiscard]] int loadBlock();
    // Builds one block from length (<= kBlockData) bytes into out (kBlockSize
    // bytes); the block size, or -1 with kZlib.
    [[nodiscard]] int compressBlock(const uint8_t* data, uint32_t length, uint8_t* out);

    // Ring size of asynchronous mode for a pool of threads workers and an
    // optional budget in bytes (negative: none).
    static uint32_t ringSize(uint32_t threads, int64_t budget);
    // The ring size of the current asynchronous state, 0 when synchronous.
    uint32_t asyncBlocks() const;

    struct Counters {
        uint64_t seeks = 0, reads = 0, cacheLookups = 0, cacheHits = 0; // reader
        uint64_t writes = 0, compressWaits = 0, writeWaits = 0;         // writer
    };
    struct AsyncState;

private:
    BGZFHandle(IOHandle* inner, int level, BGZFHandle* parent);
    template <bool Delimited>
    ssize_t readLoop(void* buffer, size_t n, char delimiter);
    // Whether a write or flush may go on: clears kUsage, then false on a
    // sticky error or, setting kUsage, on a reader.
    bool writeReady();
    int flushSync();
    int flushAsync();
    int dropAsync();
    int finishWriter();
    int readRawBlock(uint8_t* out);
    int failInner(IOHandle* from);

    IOHandle* inner_;
    int32_t flags_ = 0;
    int32_t level_;
    std::unique_ptr<uint8_t[]> block_;
    uint32_t blockLength_ = 0;
    uint32_t blockOffset_ = 0;
    int64_t blockAddress_ = 0;
    int64_t nextAddress_ = 0;
    bool innerAstray_ = false; // the inner handle must seek to nextAddress_ first
    int64_t usedUpEnd_ = -1;
    int64_t block_index = 0;
    int64_t block_async = 0;
    std::unique_ptr<AsyncState> async_;
    BlockCallback blockCallback_ = nullptr;
    BudgetCallback budgetCallback_ = nullptr;
    uint64_t user_ = 0;
    Counters counters_;
    Counters* parent_ = nullptr;
    bool closed_ = false;
};
