// The last station of the Realigner's reads (RealignMateFixer): a buffer in
// coordinate order that takes reads slightly out of order (realignment moves
// a read by up to 200 bases), rewrites the mate fields of pairs whose reads
// moved (mate start, MC, MQ, insert size; an unmapped read follows its mate),
// and writes a read once no later read can still pass it. Only reads that
// start inside the engine's shard are written, so each read is written by
// exactly one shard.
//
// One fixer per engine, used by its walker thread only.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace variant {
struct bam1_t;
}
struct AlgoContext;

// One read held by the fixer. It owns its record (a copy: the read cache's
// records are never changed).
struct MateFixEntry {
    enum : uint8_t { MATE_UNMAPPED = 1, MATE_INFO_CHANGED = 2 };

    // Takes over record; pos, matePos, insertSize and bin come from it.
    // modified: the read was realigned.
    MateFixEntry(variant::bam1_t* record, bool modified);
    ~MateFixEntry();
    MateFixEntry(const MateFixEntry&) = delete;
    MateFixEntry& operator=(const MateFixEntry&) = delete;

    variant::bam1_t* record;
    int32_t pos;
    int32_t matePos;
    int32_t insertSize;
    uint16_t bin;
    uint8_t mateMapq = 0;
    uint8_t mateFlags = 0;
    bool modified;
    bool inBuffer = false;   // in the coordinate buffer (else written or not yet added)
    std::string mateCigar;
};

// Three-way order of entries: contig (unsigned, so unplaced last), pos,
// forward before reverse, name, flag, mapping quality, mate contig
// (unsigned), matePos, insertSize, bin, then the length and bytes of
// cigar, bases and qualities.
int compareMateFixEntries(const MateFixEntry& a, const MateFixEntry& b);

struct MateFixEntryOrder {
    bool operator()(const MateFixEntry* a, const MateFixEntry* b) const { return compareMateFixEntries(*a, *b) < 0; }
};

class RealignMateFixer {
public:
    // Receives every record to write, in order; throws when writing fails.
    using RecordSink = std::function<void(variant::bam1_t*)>;

    // ctx: its shard bounds decide which reads are written. maxInsertSize 0
    // turns mate fixing off (reads are written as they come).
    RealignMateFixer(const AlgoContext& ctx, RecordSink sink, int32_t maxInsertSize, int32_t maxPositionalMove = 200,
                     int32_t maxRecordsInMemory = 150000);
    virtual ~RealignMateFixer();
    RealignMateFixer(const RealignMateFixer&) = delete;
    RealignMateFixer& operator=(const RealignMateFixer&) = delete;

    // Forgets every entry (unwritten ones are dropped) and starts a shard
    // whose first position to keep is start.
    void reset(Locus start);
    // Takes over the entry. canFlush: a read the engine emits directly (the
    // reads of a realigned target come with false). Throws RuntimeError for
    // a read of the shard that starts before what was already written, and
    // for a write failure.
    void addRead(MateFixEntry* entry, bool canFlush);
    // Writes every buffered entry; the end of a shard.
    void flushAtShardEnd();
    // Trace stream (null: none).
    void setDebug(FILE* stream) { debug_ = stream; }

    // Position of the last entry emitted; the engine keeps reads from here on.
    int32_t lastMateFixLoc() const { return lastMateFixLoc_; }
    // Position of the last entry written by an overflow flush; -1 when none in this shard.
    int32_t lastLocFlushed() const { return lastLocFlushed_; }
    size_t buffered() const { return buffer_.size(); }

private:
    using Buffer = std::multiset<MateFixEntry*, MateFixEntryOrder>;

    bool movable(const variant::bam1_t* b) const;
    void matchMate(MateFixEntry* n);
    void setMateInfo(MateFixEntry* m, MateFixEntry* n);
    // Writes the buffered entries before upTo; the last one's pos, or -1.
    int32_t flushBefore(int64_t upTo);
    void overflowFlush(int32_t upTo);
    void emitPassed(int32_t p);
    void eraseFromBuffer(MateFixEntry* e);
    void eraseMateEntry(const std::string& name);
    void writeOut(MateFixEntry* e);
    void trace(const char* what, const MateFixEntry* e);

    const AlgoContext& ctx_;
    RecordSink sink_;
    int32_t lastLocFlushed_ = -1;
    int32_t maxInsertSize_;
    int32_t maxPositionalMove_;
    int32_t maxRecordsInMemory_;
    FILE* debug_ = nullptr;
    Buffer buffer_;
    std::unordered_map<std::string, MateFixEntry*> forMateMatching_;
    std::unordered_set<MateFixEntry*> writtenMates_;
    int32_t lastMateFixLoc_ = 0;
    int64_t lastWritten_ = -1;
    uint64_t counter_ = 0;
};
