// The haplotype callers' read output (HapBamWriter): raw records (haplotypes
// and reads realigned to them) kept in a min-heap under the record order and
// written once no later record can precede them. Each engine writes its
// shard into a complete part BAM through its own copy; the stage's writer
// merges the parts in shard order into one position-sorted BAM with its
// index, dropping the leading records of a region the previous part already
// produced (regions are read from each record's "ZH" tag, "A<start>_<end>_...").
//
// Each copy is used by one thread; the stage's writer by init and done on
// the main thread and by merge on the output thread. Write and read
// failures throw RuntimeError.
#pragma once

#include "readdata/bam/ReadWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace variant {
struct bam1_t;
struct bam_header_t;
}

class BamHeaderEdit;
class BamWriter;
class ReadFileHeader;
class thread_coop;

// The record order: contig, start, forward before reverse, name (bytes),
// flag, mapping quality, mate contig, mate position, insert size, then the
// record's remaining bytes.
bool hapRecordLess(const variant::bam1_t* a, const variant::bam1_t* b);

class HapBamWriter {
public:
    // The stage's writer: its header is built from the edit (which already
    // holds the caller's @PG record) with the merged header's read groups.
    HapBamWriter(const ReadFileHeader* merged, BamHeaderEdit& edit, const WriterOptions& options);
    // An engine's part writer sharing the stage writer's header.
    HapBamWriter(const HapBamWriter& stage);
    // Frees the buffered records and, for the stage's writer, the header; an
    // open file is removed, not finished.
    ~HapBamWriter();
    HapBamWriter& operator=(const HapBamWriter&) = delete;

    // Opens a complete BAM at path; the stage's writer also builds its index.
    void open(const std::string& path);
    // Takes a malloc'd record (from bam1_init or bam1_clone) into the buffer.
    void add(variant::bam1_t* record);
    // Writes every buffered record that starts before position, least first.
    void flushBefore(int32_t position);
    // Writes every buffered record and finishes the file.
    void close();
    // Appends one part (stage's writer only) and deletes its file; records
    // at or beyond limit wait for the next part.
    void merge(const std::string& partPath, int32_t limit);
    // After open: the file's blocks are compressed on pool, in file order
    // (the same bytes as without).
    void compressOn(thread_coop* pool);

    std::vector<variant::bam1_t*> buffer;   // a min-heap under hapRecordLess
    variant::bam_header_t* header = nullptr;
    WriterOptions options;
    BamWriter* writer = nullptr;
    bool isPart = false;
    int32_t currentContig = -2;
    int32_t maxBufferedPos = 0;
    int32_t lastRegionEnd = 0;

private:
    void writeOne(variant::bam1_t* record);
};
