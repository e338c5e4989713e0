// The index of an alignment file (BamIndexBase) and the BAI index in memory
// and on disk (BamIndex): per contig the binning index and the 16 KiB linear
// index, plus the count of reads without coordinates.
//
// Loaded once on the main thread, then read by any number of cursors without
// locks. Failures throw RuntimeError or InvalidArgument (messages through
// formatError).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace variant {
struct bam_header_t;
}

using BamChunk = std::pair<uint64_t, uint64_t>;  // (begin, end) virtual offsets
using BamChunkList = std::vector<BamChunk>;

class BamIndexBase {
public:
    // Something holding a chunk list as its second member.
    struct ChunkHolder {
        int64_t first = 0;
        BamChunkList second;
    };

    // Finishes an index built for writing.
    virtual void commit() = 0;
    virtual ~BamIndexBase();
    // query into holder.second.
    virtual int query(int tid, uint32_t begin, uint32_t end, ChunkHolder& holder);
    // Appends the sorted, merged chunks that may hold reads of [begin, end) on
    // tid. 0, or 1 (nothing appended) when tid < 0 or end < begin.
    virtual int query(int tid, uint32_t begin, uint32_t end, BamChunkList& chunks) = 0;
    // A virtual offset before which no mapped record overlapping pos on tid
    // lies; 0 when the index cannot tell.
    virtual uint64_t mappedFloor(int tid, uint32_t pos) const;
    // The index file read from disk; empty for one built in memory.
    virtual std::string fileName() const { return {}; }
};

class BamIndex : public BamIndexBase {
public:
    static constexpr uint32_t kPseudoBin = 37450;
    static constexpr uint64_t kNone = ~0ull;

    // mode: "0" load only, "1" load or build, "2" and above always build.
    BamIndex(const std::string& path, const char* mode);
    ~BamIndex() override;

    // Loads the index of the data file (path + ".bai", else x.bai for x.bam).
    // Throws InvalidArgument for a missing file (mode 0) or a wrong magic,
    // RuntimeError for a truncated or inconsistent file. Returns 0.
    int loadOrBuild(const std::string& dataPath);
    // Scans a coordinate-sorted BAM file into the index with the BAI builder.
    // Throws RuntimeError when the file cannot be read, is unsorted or holds
    // a read beyond the BAI range. Returns 0.
    int buildFromFile(const std::string& dataPath);
    // Writes the BAI file (under a temporary name, renamed when complete;
    // a device or FIFO is written in place); throws InvalidArgument when it
    // cannot be created, RuntimeError when a write fails.
    void save(const std::string& fileName) const;
    void commit() override;
    using BamIndexBase::query;
    int query(int tid, uint32_t begin, uint32_t end, BamChunkList& chunks) override;
    // From the linear index, which leaves unmapped records out.
    uint64_t mappedFloor(int tid, uint32_t pos) const override;
    // (offset, exact) of the end of the mapped data; mode 0 for BAM (pseudo-bin
    // first), 1 for the CRAM index. (kNone, true) when no contig has data.
    std::pair<uint64_t, bool> mappedEndOffset(int mode) const;
    // n_no_coor plus the pseudo-bins' mapped and unmapped counts.
    uint64_t recordCount() const;
    // Debug dump when "bam_index_print" is set; returns n_ref, else 0.
    int print(FILE* out) const;
    // Debug comparison; true when equal up to one common offset shift.
    bool compareTo(const BamIndex& other, FILE* out) const;

    // Bytes of a BAI file already in memory; name is used in messages.
    void loadFromBytes(const std::string& name, const std::string& bytes);
    std::string fileName() const override { return loadedFrom; }

    using BinMap = std::map<int32_t, BamChunkList>;

    std::string path;
    int32_t enabled = 0;
    int32_t loadMode = 0;
    int32_t status = 0;
    int32_t n_ref = 0;
    uint64_t n_no_coor = 0;
    std::vector<BinMap> bins;
    std::vector<std::vector<uint64_t>> linear;
    std::string loadedFrom;
};

// False (after printing each offender) when a contig is longer than 2^29 - 1.
bool checkBaiContigLengths(const variant::bam_header_t* header);
