// The index family of coordinate-sorted text files (VCF and gVCF outputs):
// one ContigIndex per contig, built record by record while a file is written,
// merged from shard parts through a BlockMap, saved beside the data file,
// loaded by readers and queried for the chunks that may hold a region.
// Kinds: LinearIndex (".idx", LinearIndex.h) and Tabix (".tbi"/".csi", TabixIndex.h).
#pragma once

#include "base/Contig.h"
#include "readdata/io/IOHandle.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A range [begin, end) of file offsets (virtual offsets for block gzip).
struct Chunk {
    int64_t begin;
    int64_t end;
    bool operator==(const Chunk&) const = default;
};

// Part offset -> output offset of the same byte, filled by IOHandle::copy.
using BlockMap = IOHandle::OffsetMap;

class GenomeIndex {
public:
    struct Param {
        std::string preset;    // "vcf", "sam", "bed", "gff" (any case); empty: from the file name
        bool exact = false;    // no bin merging on save; writers keep empty contigs
        bool coarse = false;   // 128,000-base ".idx" bins; re-optimised lazy ".tbi" contigs
        bool lazyLoad = false; // Tabix loads a contig's bins only while it is held
    };

    class ContigIndex {
    public:
        std::string name;
        int64_t startOffset = 0; // where the contig's data begins
        int64_t lastOffset = 0;  // just after the last record added
        uint32_t pos = 0;        // start of the last record added
        // 64-bit: a base-resolution whole-genome gVCF exceeds 2^31 records.
        int64_t recordCount = 0;

        explicit ContigIndex(const char* contig) : name(contig) {}
        virtual ~ContigIndex();
        ContigIndex(const ContigIndex&) = delete;
        ContigIndex& operator=(const ContigIndex&) = delete;

        // Appends, normalised, the chunks that may hold records overlapping
        // [begin, end); whether any were found.
        virtual bool query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) = 0;
        // The contig's data starts at offset (no record yet).
        virtual void setOffset(int64_t offset);
        // No more records follow in this object.
        virtual void done();
        // One record [s, e) whose data ends at o; starts never decrease.
        virtual void add(uint32_t s, uint32_t e, int64_t o) = 0;
        // Appends a part index of the same kind whose bytes were just copied
        // into the output; otherIndexKind for another kind.
        virtual void add(const ContigIndex& part, const BlockMap& map) = 0;
        // The first count records were dropped: data now begins at offset.
        virtual void trimFront(int64_t count, int64_t offset) = 0;
    };

    std::string preset;
    bool exact;
    bool coarse;
    bool lazyLoad;
    int64_t totalRecords = 0; // 64-bit for the same reason as recordCount

    explicit GenomeIndex(const Param& param);
    virtual ~GenomeIndex();
    GenomeIndex(const GenomeIndex&) = delete;
    GenomeIndex& operator=(const GenomeIndex&) = delete;

    // An empty index of the same kind, settings, header values and contig list.
    [[nodiscard]] virtual GenomeIndex* newInstance() const = 0;
    // An empty contig index of this kind; only reads settings (thread-safe).
    [[nodiscard]] virtual ContigIndex* newContigIndex(const char* name) const = 0;
    // Reads the index file of the data file; false with failure() set.
    [[nodiscard]] virtual bool load(const char* path) = 0;
    // Writes the index file beside the data file path (committed through
    // PendingOutput); false with failure() set. dataFile, when given,
    // is the file whose size and time the index records (the data's
    // temporary name before it is renamed to path).
    [[nodiscard]] virtual bool save(const char* path, const char* dataFile = nullptr) = 0;
    // Why the last load or save failed: one "Error: " line naming the index
    // file, for the caller to throw as it is; empty before any failure.
    const std::string& failure() const { return failure_; }
    // The name of the index file save writes for path.
    [[nodiscard]] virtual std::string indexPath(const char* path) const = 0;
    // The contig's index or null; give it back with releaseContigIndex.
    virtual ContigIndex* getContigIndex(const char* name);
    virtual void releaseContigIndex(ContigIndex* ci);
    // The contigs in file order (length 0 when the format records none).
    virtual const std::vector<Contig>& contigs() const;
    // Replaces the list (lengths from a header); registered indexes stay.
    virtual void setContigs(const std::vector<Contig>& list);

    // Takes ownership; a second index for one name is a broken invariant.
    void addContigIndex(ContigIndex* ci);
    // Number of contigs in the list: 0 for a fresh index or a file without records.
    uint32_t contigCount() const { return (uint32_t)contigs_.size(); }

    // A new, unloaded index: ".idx" beside the path, else ".tbi" or ".csi"
    // beside it, else Tabix for a file name ending exactly in ".gz", else linear.
    [[nodiscard]] static GenomeIndex* create(const char* path, const Param& param);
    // Deletes path + ".idx", ".tbi" and ".csi" where they exist; errors ignored.
    static void removeIndexFiles(const char* path);

protected:
    // Registers ci under its name as addContigIndex does, without counting its
    // records; false when the name already has an index (a loaded file).
    bool insertContigIndex(ContigIndex* ci);
    void report(const char* message) { failure_ = message; }

    std::vector<Contig> contigs_; // names point at the keys of map_
    std::map<std::string, ContigIndex*> map_;
    std::string failure_;
};

// Calls visit with each contig index of loaded, in contig order, releasing it
// after (also when visit throws).
void forEachContigIndex(GenomeIndex& loaded, const std::function<void(GenomeIndex::ContigIndex*)>& visit);

// The failure of merging a part index of another kind (a ".tbi" part into an
// ".idx" output, linear bins into an interval tree): RuntimeError naming the contig.
[[noreturn]] void otherIndexKind(const std::string& contig);

// Sorts chunks by (begin, end), merges those that overlap or touch after
// shifting by shift (0, or 16 to merge per BGZF block) and drops empty ones.
void sortAndMergeChunks(std::vector<Chunk>& chunks, int shift);

// Offsets of a part index in the output: through the map, or shifted so that
// the part directly follows lastOffset when the map is empty (plain data).
class OffsetTranslator {
public:
    OffsetTranslator(const BlockMap& map, int64_t receiverLast, int64_t partStart)
        : map_(map), shift_((int64_t)((uint64_t)receiverLast - (uint64_t)partStart))
    {
    }
    int64_t operator()(int64_t x) const;

private:
    const BlockMap& map_;
    int64_t shift_;
};
