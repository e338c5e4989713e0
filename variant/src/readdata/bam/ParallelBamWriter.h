// The ordered BAM output of a sharded run (ParallelBamWriter): the header is
// written once, each shard's headerless part is appended in shard order as
// compressed bytes (its trailing end-of-file block dropped), each part's
// index data are shifted to where the part lands and merged into the
// output's one index, and one end-of-file block closes the file. The bytes
// are written by one background thread (AsyncWriteHelper) through 16
// buffers of 256 KiB, so the output thread only reads parts.
//
// The output is written under a temporary name and renamed when done()
// succeeds (a device or FIFO is written in place); the index file is written
// first. A writer destroyed without a successful done() removes what it
// wrote. open and done run on the main thread, writeResult on the output
// thread; all failures throw RuntimeError or InvalidArgument.
#pragma once

#include "base/BlockingQueue.h"
#include "readdata/bam/ReadWriter.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class BamIndex;
class BamIndexHelper;
class PendingOutput;
class thread_coop;

// One unit of background writing.
struct WriteBuffer {
    static constexpr int32_t kCapacity = 262144;
    std::unique_ptr<uint8_t[]> data{new uint8_t[kCapacity]};
    int32_t capacity = kCapacity;
    int32_t length = 0;    // bytes to write
    int32_t written = 0;   // bytes the last write wrote
    int32_t error = 0;     // errno of the last short write
};

class AsyncWriteHelper {
public:
    // Starts the background thread writing to output (borrowed); path names
    // the output in messages.
    AsyncWriteHelper(FILE* output, const std::string& path);
    // Stops the thread without reporting errors when finish was not called.
    ~AsyncWriteHelper();
    AsyncWriteHelper(const AsyncWriteHelper&) = delete;
    AsyncWriteHelper& operator=(const AsyncWriteHelper&) = delete;

    // A free buffer; throws RuntimeError "Failed to write to file %s, %s\n"
    // when its last write was short.
    WriteBuffer* takeBuffer();
    // Queues a filled buffer for writing.
    void queue(WriteBuffer* buffer);
    // Drains the queue, joins the thread and throws as takeBuffer for any
    // short write left unreported.
    void finish();

private:
    void run();

    FILE* output;
    std::string path;
    BlockingQueue<WriteBuffer> freeQueue;
    BlockingQueue<WriteBuffer> writeQueue;
    std::vector<std::unique_ptr<WriteBuffer>> buffers_;
    std::unique_ptr<thread_coop> pool_;
    bool finished_ = false;
};

class ParallelBamWriter : public ParallelReadWriter {
public:
    ParallelBamWriter(const std::string& path, const WriterOptions& options);
    ~ParallelBamWriter() override;

    void open(variant::bam_header_t* header) override;
    void writeResult(Result* part) override;
    void done() override;

    // Bytes of the output so far: where the next part begins.
    int64_t bytes() const { return bytesWritten; }
    // The index file written by done(); empty when none.
    const std::string& indexPath() const { return indexPath_; }

private:
    void abandon();
    void copyPart(int fd, const std::string& partPath, int64_t n);

    std::unique_ptr<AsyncWriteHelper> appender;
    FILE* output = nullptr;
    int64_t bytesWritten = 0;
    uint8_t eofBlock[28] = {};
    BamIndex* index = nullptr;
    BamIndexHelper* indexBuilder = nullptr;
    std::unique_ptr<PendingOutput> pending_;
    std::string indexPath_;
};
