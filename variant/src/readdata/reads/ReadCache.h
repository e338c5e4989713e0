// The per-thread sliding window of decoded reads (ReadCache) from which every
// stage fetches. The driver builds one cache over all inputs, which merges
// their headers; every walker works on its own clone, sharing the merged
// header and the inputs' indexes but reading through its own handles. While
// loading, the cache merges the inputs in record order (ties to the lower
// input), applies the raw-record transforms and the read filters, maps every
// read to the merged contig numbering and marks it from its record.
//
// A cache and its reads are used by one thread.
#pragma once

#include "base/Contig.h"
#include "readdata/bam/BAMHandle.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace variant {
struct bam1_t;
}

class FAHandle;
class RawReadFilter;
class Read;
class ReadFileHeader;
class ReadFilter;
class ReadHeaderModifier;

// Per input, merged contig and position, a virtual offset before which no
// read a cache's user fetches lies (0 when not known): a walk over the same
// inputs, noting the offsets of the reads it took, knows it.
class ReadFloorHint {
public:
    virtual ~ReadFloorHint() = default;
    virtual uint64_t floor(int32_t input, int32_t tid, Locus pos) const = 0;
};

class ReadCache {
public:
    // Merges the inputs' headers (errors propagate as RuntimeError), takes
    // over the modifiers and installs their transforms, opens one cursor per
    // input. The handles are borrowed and must outlive the cache.
    ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*> modifiers);
    virtual ~ReadCache();
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    // A cache for another thread: shared header, cloned filters and
    // transforms, its own handles and cursors. Throws when an input cannot
    // be reopened.
    virtual ReadCache* clone(FAHandle* reference);

    // Deletes the installed filters and takes over the given ones (the
    // vector is left empty).
    void setReadFilters(std::vector<ReadFilter*>& filters);
    // Moves to a contig of the merged header; null (and an empty cache) for
    // null, an unknown name or "NO_COOR".
    const Contig* setContig(const char* name);
    // Slides the window to start at start and loads records up to at least end.
    // Reads that end at or before start and were never handed to a stage are
    // deleted here; handed-out ones stay until the next fetch.
    void advance(Locus start, Locus end);
    // Appends the cached reads overlapping [begin, end) whose read flag word
    // has no bit of mask, in cache order; the size of the list afterwards, or
    // 0 (list untouched) when the request lies outside the loaded window.
    int fetch(Locus begin, Locus end, uint32_t mask, std::vector<Read*>& out);
    // Appends every cached read without mask bits; the size of the list.
    int fetchAll(uint32_t mask, std::vector<Read*>& out);
    // Replaces the cached reads with the next batch of at most batchSize
    // unmapped reads; the number of records taken, 0 when none is left.
    int fetchUnmapped(int batchSize);
    // Every fetch of the cache's user masks unmapped records (0x4): loading
    // may then skip those the inputs' indexes leave out.
    void takeMappedOnly();
    // With takeMappedOnly, loading also starts at the hint's floors (borrowed).
    void setFloorHint(const ReadFloorHint* hint) { floorHint = hint; }
    // Sum of the inputs' indexed record counts.
    uint64_t totalReads() const;
    // Reads held now, expired ones not yet deleted included.
    size_t cachedReads() const { return reads.size(); }

    const ReadFileHeader* getHeader() const { return header; }
    ReadFileHeader* getHeader() { return header; }
    const std::vector<RawReadFilter*>& rawReadFilters() const { return rawFilters; }
    // Takes over filter and runs it after the raw filters installed before.
    void addRawReadFilter(RawReadFilter* filter);

    // Records loaded into reads so far (the driver's per-shard read count).
    uint64_t loaded = 0;

protected:
    ReadCache() = default;
    void openFetchStates();
    void fill(Locus from, Locus to, Locus previousEnd);
    void addRecord(variant::bam1_t* b, int32_t input);
    void deleteAll(bool countDropped);
    void dropUnlentBehindStart();
    BAMHandle* input(size_t i) const;

    int32_t tid = -1;
    Locus start = 0;
    Locus filled = 0;
    std::vector<Read*> reads;
    // No read starting at or after it has been handed to a stage since the
    // cache was last emptied.
    Locus lentEnd = 0;
    std::vector<std::unique_ptr<BAMHandle::FetchState>> fetchStates;
    std::vector<BAMHandle*> ownHandles;
    ReadFileHeader* header = nullptr;
    bool isClone = false;
    bool mappedOnly = false;
    const ReadFloorHint* floorHint = nullptr;
    std::vector<ReadFilter*> filters;
    std::vector<RawReadFilter*> rawFilters;
    std::vector<ReadHeaderModifier*> modifiers;
};
