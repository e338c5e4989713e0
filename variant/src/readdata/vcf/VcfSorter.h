// External sort of VCF record lines that arrive in any order: lines are spread
// over temporary chunk files by contig group (bucket) as they come; finishing
// sorts every bucket's chunks one at a time in memory, merges them into one
// sorted file per bucket (as pool tasks when a pool is set) and appends the
// bucket files in contig order to the output through a VCFWriter, which builds
// the output's index. Memory holds at most one chunk per running bucket task.
//
// Records are ordered as in VcfRecordStream.h; '#' lines, lines without a tab
// and lines of contigs missing from the contig list are dropped.
//
// Failures throw RuntimeError (InvalidArgument when a chunk file cannot be
// opened again while sorting), the tag first. Temporary files of a failed run
// are left in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/Contig.h"

class VCFHeader;
class VCFWriter;
class VcfContigIndex;
class thread_coop;

class VcfSorter {
public:
    // The per-bucket record of finishing.
    class Data {
    public:
        explicit Data(int32_t bucket) : bucket(bucket) {}
        virtual ~Data() = default;
        int32_t bucket;
        int64_t lines = 0;
        std::string path; // the bucket's sorted file; empty when it has no chunk
    };

    // contigs is borrowed. n contigs go to bucketCount buckets in list order:
    // the first n % bucketCount buckets take n / bucketCount + 1 consecutive
    // contigs, the others n / bucketCount. A chunk file holds at most
    // linesPerChunk lines.
    VcfSorter(const std::string& tag, const std::vector<Contig>& contigs, const std::string& output,
              int64_t linesPerChunk, int32_t bucketCount);
    // close, unless a call threw or an exception is unwinding the stack (the
    // chunk files are then removed); a failure of close is printed to
    // standard error (a destructor cannot throw).
    virtual ~VcfSorter();
    VcfSorter(const VcfSorter&) = delete;
    VcfSorter& operator=(const VcfSorter&) = delete;

    // Replaces the header written at the top of the output (copied).
    virtual void setHeader(const VCFHeader& header);
    // Spreads every record line of the stream over the chunk files; a last
    // line without its newline gets one. A record line of VCF_MAX_LEN bytes
    // or more, or whose POS is not a whole positive number, throws
    // RuntimeError naming the input and the line.
    virtual void addStream(FILE* in);
    // addStream over the file at path (block-gzipped when its extension is
    // "gz"). Throws "%s: Cannot not open file %s, %s".
    virtual void addFile(const std::string& path);
    // Sorts, merges and writes the output; afterwards no chunk remains.
    virtual void finish();
    // finish unless finished already, then drops the header.
    virtual void close();
    // The work of one bucket (sort its chunks, merge them into data->path).
    virtual void sortBucket(Data* data);

    // Where chunk and bucket files go; empty: the output's directory.
    void setTempDir(const std::string& dir) { tempDir_ = dir; }
    // The pool that sorts buckets; null sorts them on the finishing thread.
    void setPool(thread_coop* pool) { pool_ = pool; }
    // The file that failed writes of chunks name: the output unless set
    // (the output the user gave, when this one is a working file itself).
    void setShownOutput(const std::string& name) { shown_ = name; }
    const std::string& shownOutput() const { return shown_.empty() ? output_ : shown_; }
    // The bucket of the contig at position i of the contig list.
    int32_t bucketOf(int32_t i) const { return bucketOfContig_[(size_t)i]; }
    // The paths of the chunk files created so far, bucket by bucket.
    std::vector<std::string> chunkPaths() const;

private:
    struct Chunk {
        FILE* file = nullptr;
        std::string path;
        int64_t lines = 0;
    };

    // source names the input and number the line's, for messages.
    void distribute(char* line, size_t length, const std::string& source, int64_t number);
    Chunk& chunkFor(int32_t bucket);
    std::string scratchDir() const;
    void closeChunks();
    void appendBucket(VCFWriter& writer, Data& data);
    void finishOnPool(VCFWriter& writer, std::vector<std::unique_ptr<Data>>& data);

    std::string tag_;
    const std::vector<Contig>* contigs_;
    std::unique_ptr<VcfContigIndex> contigIndex_;
    std::string output_;
    std::string shown_;
    std::vector<int32_t> bucketOfContig_;
    std::vector<std::vector<Chunk>> buckets_;
    int64_t linesPerChunk_;
    std::unique_ptr<VCFHeader> header_;
    thread_coop* pool_ = nullptr;
    std::string tempDir_;
    bool finished_ = false;
    bool failed_ = false; // a call threw: the destructor writes nothing
    int uncaught_;        // exceptions in flight when built
};

// Sorts the record lines of inputs into output (block-gzipped and indexed for a
// ".gz" name) with 1,000,000 lines per chunk and 256 buckets; the header is the
// given one or that of the first input. Throws InvalidArgument without header
// and inputs.
void sortVcfFile(const std::string& tag, const std::vector<Contig>& contigs, const std::vector<std::string>& inputs,
                 const std::string& output, const std::string& tempDir, const VCFHeader* header, thread_coop* pool);
