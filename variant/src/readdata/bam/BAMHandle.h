// An open alignment file (BAMHandle): its raw header, index, error state and
// fetch statistics, with region cursors (FetchState) that fetch the records
// of a region through the index and read on across consecutive windows.
//
// Record and header operations return -1 and keep an error code and text:
// 32 "Invalid BAM header", 64 "corrupted or truncated", 128 "out of bound
// tid", 256 "empty query name" / "output empty query name", or the stream's
// own. Cursors turn failures into RuntimeError. A handle and its cursors
// belong to one thread; clones share the index read-only.
#pragma once

#include "readdata/io/IOHandle.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace variant {
struct bam1_t;
struct bam1_core_t;
struct bam_header_t;
}

class BamIndexBase;
class FAHandle;
class thread_coop;

class BAMHandle {
public:
    struct Stats {
        int64_t fills = 0, seeks = 0, fseeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0;
    };

    // A region cursor. cur is the current record of the region (null when
    // exhausted); it belongs to the cursor and is overwritten by the next step.
    class FetchState {
    public:
        explicit FetchState(BAMHandle* handle);
        // Positions on the first record of [begin, end) on tid whose start is
        // at least minStart; tid < 0 positions on the reads without
        // coordinates. Continues without an index query when the region
        // starts where the previous one ended (minStart == begin).
        virtual void fetch(int tid, int begin, int end, int minStart);
        // Moves the file to a virtual offset; throws on failure. 0.
        virtual int seek(uint64_t offset);
        // Frees the look-ahead record (cur belongs to the caller's last use).
        virtual ~FetchState();
        // The next record of the region into cur, or null.
        void next();
        // Ends the region: cur moves to last.
        void clear();

        BAMHandle* handle;
        variant::bam1_t* cur = nullptr;
        variant::bam1_t* last = nullptr;
        int32_t tid = 0, begin = -1, end = -1, minStart = -1;
        int32_t chunkIndex = -1;
        int32_t sequential = 0;
        // The reader takes no unmapped records: a region's reading may start
        // past those the index's linear part leaves out, and past floorHint,
        // a virtual offset its owner knows no record it takes lies before.
        bool mappedOnly = false;
        uint64_t floorHint = 0;
        // The virtual offset of cur's record (0 when unknown).
        uint64_t curOffset = 0;
        std::vector<std::pair<uint64_t, uint64_t>> chunks;

    protected:
        uint64_t lastOffset = 0;
        void swapLast()
        {
            std::swap(cur, last);
            std::swap(curOffset, lastOffset);
        }
        enum class Region { Accept, Skip, Stop };
        // Where b stands against the region; test also counts it.
        Region classify(const variant::bam1_t* b) const;
        Region test(const variant::bam1_t* b);
        bool readInRegion();
        bool nextChunk();
        [[noreturn]] void failRead(const char* why);
        // Throws when the index is older than the file: a failure while
        // reading where it leads is then the index's.
        void failStaleIndex();
        // Whether the look-ahead record opens the region (fetch step 6).
        bool takeLookAhead();
        // Throws when cur (read at the offset at, ending at after) sorts
        // before the record read just before it, else notes it as that one:
        // a scan stops at the first record past its region, so an unsorted
        // file would lose every record it holds behind one out of order.
        void checkOrder(uint64_t at, uint64_t after);
        // The next read does not follow the last one in the file.
        void forgetPrevious() { prevEnd = ~0ull; }
        [[noreturn]] void failOrder();

        // The record read just before: the offset past it (~0 when the file
        // has moved since), its contig, start and name.
        uint64_t prevEnd = ~0ull;
        int32_t prevTid = -1, prevPos = -1;
        char prevName[256] = {};
    };

    BAMHandle(const std::string& path, const char* format, IOHandle* io);
    virtual ~BAMHandle();
    BAMHandle(const BAMHandle&) = delete;
    BAMHandle& operator=(const BAMHandle&) = delete;

    // Opens the stream (mode "r", "w", "wb5", ...); throws RuntimeError.
    virtual void open(const char* mode) = 0;
    [[nodiscard]] virtual int close() = 0;
    virtual void setReference(FAHandle* reference);
    virtual bool applyOptions(const std::map<std::string, std::string>& options);
    // A reading handle on the same file for another thread, sharing the index;
    // null without a stream. Throws when the file cannot be reopened.
    [[nodiscard]] virtual BAMHandle* clone() = 0;
    virtual int error();
    virtual const char* strerror();
    virtual void setAsync(thread_coop* pool, IOHandle::BlockCallback block, uint64_t user,
                          IOHandle::BudgetCallback budget) = 0;
    [[nodiscard]] virtual FetchState* newFetchState() = 0;
    [[nodiscard]] virtual int readHeader() = 0;
    [[nodiscard]] virtual int writeHeader() = 0;
    [[nodiscard]] virtual int skipHeader() = 0;
    // Positions the stream at the first record without coordinates.
    [[nodiscard]] virtual int seekNoCoor() = 0;
    // Next record into b (allocated when null), its backward steps ('B')
    // folded away (bam1_remove_back_ops): bytes consumed, 0 at the end, -1
    // with the error set.
    [[nodiscard]] virtual int bam_read1(variant::bam1_t*& b) = 0;
    [[nodiscard]] virtual int writeRecord(variant::bam1_t* b) = 0;
    virtual uint64_t tell() = 0;
    // Whether tell() names one record (else a group of them, as a CRAM slice).
    virtual bool offsetsNameRecords() const { return false; }
    [[nodiscard]] virtual int seek(uint64_t offset) = 0;
    [[nodiscard]] virtual int flush() = 0;
    // Takes ownership of the index.
    virtual void setIndex(BamIndexBase* index);
    virtual void setHeader(variant::bam_header_t* header);
    virtual int eofSize() = 0;
    virtual std::string indexSuffix() = 0;
    virtual uint64_t recordCount();
    virtual bool hasRecordCount();

    const std::string& getPath() const { return path; }
    const std::string& formatName() const { return format; }
    variant::bam_header_t* getHeader() const { return header; }
    BamIndexBase* getIndex() const { return index; }
    FAHandle* getReference() const { return reference; }
    Stats& stats() { return counters; }
    // Sets the error code and text; returns -1.
    int setError(int code, const char* text);
    // Throws when the index was read from a local file older than the data:
    // a failure to read where such an index leads is the index's.
    void failIfIndexStale() const;

    // Process-wide statistics level ("BAMCACHE_DUMPSTAT"), set by the first handle.
    static int statLevel();

protected:
    std::string path;
    std::string format;
    variant::bam_header_t* header = nullptr;
    BamIndexBase* index = nullptr;
    int32_t ownsIndex = 0;
    FAHandle* reference = nullptr;
    IOHandle* io = nullptr;
    int32_t errorCode = 0;
    std::string errorText;
    Stats counters;
    Stats* parentCounters = nullptr;
};
