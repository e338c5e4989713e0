// The writers of BAM and CRAM outputs: ReadWriter writes one file of
// raw records, either a standalone output (header, records, end-of-file
// block, index file) or a headerless shard part whose index data stay in
// memory; ParallelReadWriter appends such parts in shard order into one
// output with one index. Both are made by factories from a path, a format
// and an option map:
//   "bam_compression"   compression level, -1 (the default) to 9
//   "output_index_file" index path instead of the output path + ".bai"
//   "async_pool_mem"    bytes of compression buffers with a pool
// The output "-" is standard output; it gets an index only when
// "output_index_file" names one.
//
// Record writes, flushes and closes report failure by a negative result and
// keep the error for errorCode/errorText; structural failures (header,
// index, sort order, part files) throw RuntimeError or InvalidArgument.
// A writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace variant {
struct bam1_t;
struct bam_header_t;
}

class FAHandle;
class thread_coop;

using WriterOptions = std::map<std::string, std::string>;

// Data a part writer hands to the parallel writer with its part.
class WriterDataImpl {
public:
    virtual ~WriterDataImpl();
};

class ReadWriter {
public:
    ReadWriter(const std::string& path, const WriterOptions& options);
    virtual ~ReadWriter();
    ReadWriter(const ReadWriter&) = delete;
    ReadWriter& operator=(const ReadWriter&) = delete;

    // Opens path (null: the factory's path). writeHeader: a standalone output
    // with this header; zero: a shard part without one. buildIndex: collect
    // index entries (a standalone output writes its index at doneBam).
    // Throws RuntimeError or InvalidArgument.
    virtual void open(const char* path, variant::bam_header_t* header, int writeHeader, int buildIndex) = 0;
    // Finishes the file (and the index or the part's writer data): 0, or -1
    // with the error kept. Throws for index failures.
    [[nodiscard]] virtual int doneBam() = 0;
    // Appends one record in coordinate order: 0, or -1 with the error kept.
    [[nodiscard]] virtual int write(variant::bam1_t* record) = 0;
    // Compresses on the pool from now on (null: on the calling thread).
    virtual void setThreadCoop(thread_coop* pool) = 0;
    virtual int errorCode() { return lastError; }
    virtual const char* errorText() { return lastErrorText.c_str(); }

    std::string path;
    std::string openPath;
    int32_t writeHeader = 0;
    int32_t buildIndex = 1;
    int32_t compressionLevel = -1;
    // A finished part's data; the caller takes it over and resets it.
    WriterDataImpl* writerData = nullptr;
    WriterOptions options;
    int32_t lastError = 0;
    std::string lastErrorText;
};

// A plain writer, not opened: format "bam" (any case) gives a BAM writer,
// "cram" a CRAM writer (which keeps its own copy of reference). Other
// formats throw InvalidArgument, as does an invalid "bam_compression" or
// CRAM option.
ReadWriter* createReadWriter(const std::string& path, FAHandle* reference, const WriterOptions& options,
                             const std::string& format);

class ParallelReadWriter {
public:
    // One shard's part: its file and the data its writer handed over.
    class Result {
    public:
        virtual ~Result();
        std::string path;
        WriterDataImpl* data = nullptr;   // owned
    };

    ParallelReadWriter(const std::string& path, const WriterOptions& options);
    virtual ~ParallelReadWriter();
    ParallelReadWriter(const ParallelReadWriter&) = delete;
    ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;

    // Starts the output with the header. Throws on failure.
    virtual void open(variant::bam_header_t* header) = 0;
    // Appends one part, in shard order; takes ownership of it and deletes its
    // file. Throws on failure.
    virtual void writeResult(Result* part) = 0;
    // Finishes the output and its index; a second call does nothing. Throws
    // on failure, leaving no output that looks complete.
    virtual void done() = 0;

    std::string path;
    int32_t compressionLevel = -1;
    WriterOptions options;
};

// The ordered writer for format "bam" or "cram" (any case), not opened; the
// CRAM writer borrows reference. As createReadWriter for other formats and
// invalid options.
ParallelReadWriter* createParallelReadWriter(const std::string& path, FAHandle* reference,
                                             const WriterOptions& options, const std::string& format);

// The CRAM layer sits above this one: its writers register their makers
// here before main runs.
using CramWriterMaker = ReadWriter* (*)(const std::string& path, FAHandle* reference, const WriterOptions& options);
using ParallelCramWriterMaker = ParallelReadWriter* (*)(const std::string& path, FAHandle* reference,
                                                       const WriterOptions& options);
void registerCramWriters(CramWriterMaker plain, ParallelCramWriterMaker parallel);

// The level of "bam_compression": -1 when absent, else its decimal value,
// which must lie in -1..9 (InvalidArgument otherwise).
int32_t compressionLevelOption(const WriterOptions& options);
