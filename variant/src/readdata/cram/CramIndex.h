// The index of a CRAM input (CramIndex): a CRAI file (gzip text, one line per
// slice and reference) or a BAI whose virtual offsets are CRAM virtual
// offsets, (container offset << 16) + slice number. Queries give chunk lists
// of CRAM virtual offsets for the cursors of CRAMImpl.
//
// Loaded once, then read-only: any number of threads may query it.
#pragma once

#include "readdata/bam/BamIndex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FAHandle;

// One CRAI line.
struct CraiEntry {
    int32_t refId = 0;  // -1 for unmapped reads
    int32_t start = 0;  // 1-based, 0 for unmapped reads
    int32_t span = 0;
    int64_t containerOffset = 0;
    int32_t sliceOffset = 0;  // the container's landmark of the slice
    int32_t sliceSize = 0;
};

// Appends the entries of CRAI text (decompressed). A line that does not hold
// six integers is skipped; a reference id below -1 or a negative offset or
// size fails with error set to the message.
[[nodiscard]] bool parseCraiText(const char* text, size_t size, std::vector<CraiEntry>& out, std::string& error);

// CRAI lines as indexed entries: per reference id + 1 the entries sorted by
// start, with their 1-based inclusive ends and slice virtual offsets.
class CraiSlots {
public:
    struct Entry {
        int32_t refId;
        uint32_t start;  // 1-based
        uint32_t end;    // inclusive
        uint64_t voffset;
    };

    explicit CraiSlots(const std::vector<CraiEntry>& lines);
    // The virtual offsets of the slices that meet [begin, end) (0-based) of
    // tid, as merged ranges [first, last) in file order; tid -1 gives one
    // range from the first slice of unmapped reads to the end of the file.
    void query(int tid, uint32_t begin, uint32_t end, BamChunkList& out) const;

private:
    struct Slot {
        std::vector<Entry> entries;
        std::vector<uint32_t> maxEnd;  // running maximum of end
    };
    // By reference id: ids come from the file, so only those present get a slot.
    std::map<int32_t, Slot> slots_;
};

// Writes a BAI for a CRAM file from its CRAI: each CRAI line is indexed as
// one record at its slice's virtual offset, up to the first line of
// unmapped reads. Reads beyond the BAI range leave no file (with a message).
// Throws RuntimeError "Failed to open file %s, %s\n" when the CRAI cannot be
// read, and the BAI's errors when it cannot be written.
void buildBaiFromCrai(const std::string& craiPath, const std::string& baiPath, int32_t contigCount);
// The same from CRAI lines in file order.
void buildBaiFromCraiEntries(const std::vector<CraiEntry>& lines, const std::string& baiPath, int32_t contigCount);

class CramIndex : public BamIndexBase {
public:
    // Loads the index of the CRAM file at path: path + ".crai" first (unless
    // "cram_index_crai_first" is 0), else path + ".bai". Throws
    // InvalidArgument "Failed to load index file %s.crai\n" when neither loads.
    // A mode of 2 or more first rebuilds both files from the data.
    static CramIndex* load(const std::string& path, FAHandle* reference, const char* mode);
    ~CramIndex() override;

    void commit() override;
    using BamIndexBase::query;
    int query(int tid, uint32_t begin, uint32_t end, BamChunkList& chunks) override;

    // The CRAI file in use; empty when the index came from a BAI.
    const std::string& craiPath() const { return craiPath_; }
    std::string fileName() const override;

private:
    CramIndex() = default;

    std::string path_;
    std::string craiPath_;
    std::unique_ptr<CraiSlots> crai_;
    std::unique_ptr<BamIndex> bai_;
    int64_t firstContainer_ = 0;
};
