// The BAI builder (BamIndexHelper): fills the bin maps and linear indexes of
// a BamIndex from records in file order, each given with its contig, aligned
// span, flag and start virtual offset. Writers feed one while they write; a
// shard part has its own one-contig builder, which the output's builder
// absorbs in genome order with its offsets shifted to where the part lands.
//
// A builder belongs to one thread. Unsorted input throws RuntimeError; a
// record beyond the BAI range is refused (-2) and changes nothing.
#pragma once

#include "readdata/bam/BamIndex.h"

#include <cstdint>
#include <vector>

namespace variant {
struct bam1_t;
}

class BamIndexBaseHelper {
public:
    virtual ~BamIndexBaseHelper();
    // Adds a one-contig part builder's index for contig tid, every offset
    // shifted by shift. rawLinear: the part's linear index is unfinished
    // (unset windows hold all bits) rather than filled.
    virtual void merge_one(BamIndexBaseHelper* part, int32_t tid, uint64_t shift, bool rawLinear) = 0;
    // Adds every contig of a finished builder through merge_one.
    virtual void merge(BamIndexBaseHelper* other, uint64_t shift) = 0;
    // Writes the index where the builder does that itself; the BAI is written
    // by its BamIndex instead.
    virtual void writeIndex() = 0;
};

class BamIndexHelper : public BamIndexBaseHelper {
public:
    static constexpr int32_t kNoBin = -1;
    static constexpr uint64_t kNone = ~0ull;

    // Over the arrays of index (sized to its n_ref), starting at the virtual
    // offset just after the header. countBack: the destructor stores the
    // number of records without coordinates into index->n_no_coor.
    BamIndexHelper(BamIndex* index, uint64_t startOffset, bool countBack);
    // A shard part's builder for the one contig tid, owning its arrays, whose
    // linear index starts at linearBase (a multiple of 16384).
    BamIndexHelper(int32_t tid, int32_t linearBase);
    ~BamIndexHelper() override;
    BamIndexHelper(const BamIndexHelper&) = delete;
    BamIndexHelper& operator=(const BamIndexHelper&) = delete;

    void merge_one(BamIndexBaseHelper* part, int32_t tid, uint64_t shift, bool rawLinear) override;
    void merge(BamIndexBaseHelper* other, uint64_t shift) override;
    void writeIndex() override {}

    // Closes the open chunk and pseudo-bin at endOffset; unless partial, also
    // compacts the bins and fills the linear indexes into the form
    // BamIndex::save writes.
    virtual void finish(uint64_t endOffset, bool partial);
    // One record: 0 added; -1 for the first record without coordinates (tid
    // < 0), which closes the last contig; -2 (after a message on standard
    // error) when the span is beyond the BAI range. end is exclusive; name
    // may be null. Throws RuntimeError for unsorted input.
    virtual int add(int32_t tid, int32_t begin, int32_t end, uint32_t flag, uint64_t offset, const char* name);

    int32_t baseTid() const { return baseTid_; }
    uint64_t noCoorCount() const { return noCoor_; }

private:
    BamIndex::BinMap& binsOf(int32_t tid);
    std::vector<uint64_t>& linearOf(int32_t tid);
    void appendPseudo(int32_t tid, uint64_t end);
    void compact(BamIndex::BinMap& map);
    void fillLinear(int32_t i);

    int32_t baseTid_ = 0;
    int32_t contigCount_ = 0;
    int32_t lastBin_ = kNoBin;
    int32_t saveBin_ = kNoBin;
    int32_t firstBin_ = kNoBin;
    int32_t lastBegin_ = -1;
    int32_t lastTid_ = -1;
    int32_t saveTid_ = -1;
    uint64_t saveOffset_ = 0;
    uint64_t lastOffset_ = 0;
    uint64_t mapped_ = 0;
    uint64_t unmapped_ = 0;
    uint64_t contigBegin_ = 0;
    uint64_t contigEnd_ = 0;
    uint64_t noCoor_ = 0;
    uint64_t firstNoCoor_ = kNone;
    int32_t linearBase_ = 0;
    uint64_t* countTarget_ = nullptr;
    bool inNoCoor_ = false;
    BamIndex::BinMap* bins_ = nullptr;
    std::vector<uint64_t>* linear_ = nullptr;
    std::vector<BamIndex::BinMap> ownBins_;
    std::vector<std::vector<uint64_t>> ownLinear_;
};

// The exclusive end every BAI builder is given for a record, as samtools
// index computes it: pos + 1 for an unmapped record or one whose CIGAR
// covers no reference base, else pos plus the reference length.
int32_t baiRecordEnd(const variant::bam1_t* b);
