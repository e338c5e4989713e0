// The BAM implementation of ReadWriter (BamWriter): block-gzip BAM written
// through a BAMImpl with the BAI built while writing, synchronously or with
// block compression on a pool, whose provisional offsets are rebased as the
// blocks land. A standalone output is written under a temporary name and
// renamed over its final name (index first) when doneBam succeeds; a part
// keeps its index data (BamIndexData) for the parallel writer.
#pragma once

#include "readdata/bam/ReadWriter.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class BAMImpl;
class BamIndex;
class BamIndexHelper;
class PendingOutput;

// One collected index entry: the record's contig (-1 unplaced), begin, end
// (exclusive), SAM flag and the virtual offset where it starts.
struct BamIndexEntry {
    int32_t tid;
    int32_t begin;
    int32_t end;
    uint32_t flag;
    int64_t offset;
};

// A part's index data: entries not yet handed to a builder and the part's
// own one-contig builder (null until the first entries reach it).
class BamIndexData : public WriterDataImpl {
public:
    ~BamIndexData() override;
    std::deque<BamIndexEntry> entries;
    BamIndexHelper* partIndex = nullptr;   // owned
};

class BamWriter : public ReadWriter {
public:
    BamWriter(const std::string& path, const WriterOptions& options);
    // Does not finish an open file: an unfinished standalone output is removed.
    ~BamWriter() override;

    void open(const char* path, variant::bam_header_t* header, int writeHeader, int buildIndex) override;
    [[nodiscard]] int doneBam() override;
    [[nodiscard]] int write(variant::bam1_t* record) override;
    // "async_pool_mem" must be a byte count (InvalidArgument otherwise).
    void setThreadCoop(thread_coop* pool) override;

    // The path of the index a standalone output writes; empty when none.
    const std::string& indexPath() const { return indexPath_; }

private:
    static void onBlock(uint64_t user, int64_t provisional, int64_t real);
    static int64_t onBudget(uint64_t user, int64_t unused);
    void handEntries(int64_t endOffset);
    void fail();
    void abandon();

    BAMImpl* handle = nullptr;
    variant::bam_header_t* header = nullptr;
    BamIndex* index = nullptr;
    BamIndexHelper* indexBuilder = nullptr;
    BamIndexData indexData;
    thread_coop* pool = nullptr;
    std::deque<BamIndexEntry> asyncBIData;
    std::unique_ptr<PendingOutput> pending_;
    std::string indexPath_;
    int64_t asyncPoolMem_ = 0;
};

// Merges one part's index data into builder with every offset moved by
// shift: the part's builder in one step, else its entries one by one.
// Nothing for null data. Throws RuntimeError for a read beyond the BAI
// range or unsorted parts.
void mergeIndexData(BamIndexHelper* builder, BamIndexData* data, int64_t shift);
