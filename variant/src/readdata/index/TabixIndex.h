// The index of block-gzipped text files: TBI (".tbi", 16 KiB bins over 6
// levels) or CSI (".csi", configurable), both BGZF streams. Contigs longer
// than the TBI range switch a new index to CSI.
#pragma once

#include "readdata/index/GenomeIndex.h"

#include <map>
#include <memory>
#include <mutex>

class BGZFHandle;

class Tabix : public GenomeIndex {
public:
    struct Header {
        char magic[4];
        int32_t min_shift;
        int32_t depth;
        int32_t n_ref;
        int32_t format;
        int32_t col_seq;
        int32_t col_beg;
        int32_t col_end;
        int32_t meta;
        int32_t skip;
        int32_t l_nm;
    };

    class Index : public GenomeIndex::ContigIndex {
    public:
        struct Bin {
            int64_t loffset = 0;
            std::vector<Chunk> chunks;
            bool merged = false; // received a child's chunks during optimize; never saved
        };

        int32_t refcnt = 0;
        int32_t firstWin = 0; // -1: unloaded by lazy loading
        int32_t min_shift;
        int32_t max_shift;
        int64_t fileOffset = -1;
        std::vector<int64_t> linear;
        std::map<uint32_t, Bin> bins;
        Bin* lastBin = nullptr;
        uint32_t lastBinId = 0;

        Index(const char* name, int32_t minShift, int32_t depth);
        ~Index() override;

        bool query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) override;
        // Throws RuntimeError "Locus %u out of range" past the coordinate range.
        void add(uint32_t s, uint32_t e, int64_t o) override;
        // A part of another geometry (a ".tbi" into a ".csi" or the reverse)
        // is re-binned: each chunk goes to the smallest bin covering its own.
        // Throws RuntimeError "Locus %u out of range" for a part beyond this
        // range, otherIndexKind for a part of another kind.
        void add(const ContigIndex& part, const BlockMap& map) override;
        void trimFront(int64_t count, int64_t offset) override;
        // Merges bins smaller than distance into their parents and joins
        // chunks; mode bit 0: BGZF data, bit 1: join only without overlaps.
        void optimize(int64_t distance, int mode);

        // First bin number of the level with shift k.
        uint32_t levelFirst(int k) const { return (uint32_t)(((1ull << (max_shift - k)) - 1) / 7); }
        uint32_t reg2bin(uint32_t s, uint32_t e) const;
        // The smallest bin covering positions [begin, end), cut to the range.
        uint32_t regionBin(uint64_t begin, uint64_t end) const;
        // The positions [begin, end) bin covers; false for a bin this
        // geometry does not have.
        bool binRegion(uint32_t bin, uint64_t& begin, uint64_t& end) const;
        uint32_t pseudoBin() const { return levelFirst(min_shift - 3) + 1; }
    };

    Header header;
    uint64_t noCoor = 0;
    int64_t mergeDistance;

    explicit Tabix(const Param& param);
    ~Tabix() override;

    [[nodiscard]] GenomeIndex* newInstance() const override;
    [[nodiscard]] ContigIndex* newContigIndex(const char* name) const override;
    [[nodiscard]] bool load(const char* path) override;
    [[nodiscard]] bool save(const char* path, const char* dataFile = nullptr) override;
    [[nodiscard]] std::string indexPath(const char* path) const override;
    // With lazyLoad: reloads an unloaded contig under the lock; throws
    // RuntimeError "Failed to reload index for %s from file %s, %s".
    ContigIndex* getContigIndex(const char* name) override;
    void releaseContigIndex(ContigIndex* ci) override;
    // Picks the coordinate range from the longest contig (CSI past TBI's);
    // throws RuntimeError "Contig %s too long" for a contig longer than 2^31 bases.
    void setContigs(const std::vector<Contig>& list) override;
    // The same choice of range without taking the list (the order of saved
    // contigs stays that of the records); only while nothing is registered.
    void fitContigs(const std::vector<Contig>& list);

    bool isCsi() const { return header.magic[0] == 'C'; }

    // Reads one contig block (kinds: TBI when csi is false). A block the
    // stream delivers whole but that cannot be an index sets why.
    static bool loadContigIndex(IOHandle* in, Index& index, bool csi, const char*& why);
    // The process-wide template (magic from "VCF_INDEX_TYPE", read once).
    static const Header& headerTemplate();

private:
    bool loadIndices(IOHandle* in, const std::string& names, const std::string& indexPath);

    std::mutex lock_;
    std::string indexPath_;
    std::unique_ptr<IOHandle> lazy_;
};
