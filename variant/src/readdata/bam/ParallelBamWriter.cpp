/*
 * Builds the header in memory, then appends finished parts to one output file through a background
 * thread. open keeps the header's trailing 28 bytes as the closing block and starts bytesWritten
 * just before them. writeResult merges a part's index at the current bytesWritten and then copies
 * the part, which moves that position on. done drains the thread before it writes the closing
 * block, saves the index and puts the output under its final name. The parts must arrive in output
 * order, since position and index both build on what came before.
 */
#include "readdata/bam/ParallelBamWriter.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/bam/bam1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// At 256 KiB each, no more than 4 MiB of part data wait to be written; after that takeBuffer waits
// for a buffer to come back.
constexpr int kBuffers = 16;
// A part that yields no byte this many times in a row before its recorded
// size is reached is truncated.
constexpr int kEmptyReads = 3;

// Collects the header part in memory: the header never needs a file of its
// own, so nothing is left beside the output (or in the working directory
// when the output is standard output).
class SinkIOHandle : public IOHandle {
public:
    // The string is borrowed and must outlive the handle.
    explicit SinkIOHandle(std::string& out) : IOHandle(true, false), out_(out) {}
    IOHandle* clone() override
    {
        fail(EBADF);
        return nullptr;
    }
    IOHandle* open(const char*, const char*) override
    {
        fail(EBADF);
        return nullptr;
    }
    int close() override { return 0; }
    ssize_t read(void*, size_t) override { return fail(EBADF); }
    ssize_t write(const void* buffer, size_t n) override
    {
        out_.append((const char*)buffer, n);
        return (ssize_t)n;
    }
    int64_t seek(int64_t offset, int whence) override
    {
        // The one supported seek is the query for the current position, answered by the number of
        // bytes collected.
        if (offset == 0 && whence == SEEK_CUR)
            return (int64_t)out_.size();
        return fail(ESPIPE);
    }
    ssize_t read_until(void*, size_t, char) override { return fail(EBADF); }
    int flush() override { return 0; }

private:
    std::string& out_;
};

}  // namespace

AsyncWriteHelper::AsyncWriteHelper(FILE* out, const std::string& p) : output(out), path(p)
{
    // New buffers have length and written both 0, so takeBuffer does not mistake them for short
    // writes.
    for (int i = 0; i < kBuffers; ++i) {
        buffers_.push_back(std::make_unique<WriteBuffer>());
        freeQueue.push(buffers_.back().get());
    }
    pool_ = std::make_unique<thread_coop>();
    pool_->addThread([this] { run(); });
}

AsyncWriteHelper::~AsyncWriteHelper()
{
    if (!finished_) {
        // The null ends run, which must stop before the buffers are freed and before the owner
        // closes the FILE.
        writeQueue.push(nullptr);
        pool_->shutdown();
    }
}

void AsyncWriteHelper::run()
{
    for (;;) {
        WriteBuffer* b = writeQueue.pop();
        if (!b)
            return;
        // Cleared so that a short write is not blamed on an older errno; if fwrite sets none, EIO
        // stands in.
        errno = 0;
        size_t w = fwrite(b->data.get(), 1, (size_t)b->length, output);
        b->written = (int32_t)w;
        if (w < (size_t)b->length)
            b->error = errno ? errno : EIO;
        // A buffer goes back even after a short write and carries its error to takeBuffer or
        // finish, which throw on the calling thread.
        freeQueue.push(b);
    }
}

WriteBuffer* AsyncWriteHelper::takeBuffer()
{
    WriteBuffer* b = freeQueue.pop();
    if (!b)
        throw RuntimeError(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(EPIPE)));
    // The error belongs to an earlier write, not to the data the caller is about to add.
    if (b->written != b->length)
        throw RuntimeError(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(b->error)));
    return b;
}

void AsyncWriteHelper::queue(WriteBuffer* b) { writeQueue.push(b); }

void AsyncWriteHelper::finish()
{
    if (finished_)
        return;
    // Set before anything can throw, so the destructor does not stop the thread a second time.
    finished_ = true;
    writeQueue.push(nullptr);
    pool_->shutdown();
    // The thread has ended, so no more buffers will come back; this null makes the loop below stop
    // instead of waiting. The first error found is the one reported.
    freeQueue.push(nullptr);
    int error = 0;
    while (WriteBuffer* b = freeQueue.pop())
        if (b->written != b->length && !error)
            error = b->error;
    if (error)
        throw RuntimeError(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(error)));
}

ParallelBamWriter::ParallelBamWriter(const std::string& p, const WriterOptions& o) : ParallelReadWriter(p, o) {}

ParallelBamWriter::~ParallelBamWriter()
{
    try {
        abandon();
    } catch (...) {
        // Destructors must not throw; what was written is removed either way.
    }
}

void ParallelBamWriter::abandon()
{
    // The background thread uses output, so it must be stopped before the file is closed.
    appender.reset();
    if (output) {
        fclose(output);
        output = nullptr;
    }
    pending_.reset();
    delete indexBuilder;
    indexBuilder = nullptr;
    delete index;
    index = nullptr;
}

void ParallelBamWriter::open(variant::bam_header_t* header)
{
    abandon();
    bytesWritten = 0;
    auto named = options.find("output_index_file");
    // Beside standard output or a device there is no place for an index
    // unless one is named.
    bool wantIndex = named != options.end() || (path != "-" && !isSpecialFile(path));
    indexPath_ = !wantIndex ? "" : named != options.end() ? named->second : path + ".bai";

    // The header is built and the contig lengths are checked before the output is opened, so a
    // failure here creates no output file.
    std::string head;
    {
        BAMImpl part(new SinkIOHandle(head), path);
        char mode[16] = "w";
        if (compressionLevel >= 0)
            snprintf(mode, sizeof mode, "w%d", compressionLevel);
        part.open(mode);
        part.setHeader(header);
        int r = part.writeHeader();
        part.setHeader(nullptr);
        if (r < 0)
            throw RuntimeError(formatError("Failed to write to %s: %s\n", path.c_str(), part.strerror()));
        if (wantIndex) {
            if (!checkBaiContigLengths(header))
                throw RuntimeError(formatError("Failed to create bam index, contig length out of range\n"));
            index = new BamIndex(indexPath_, "0");
            index->enabled = 1;
            index->n_ref = header ? header->n_ref : 0;
            indexBuilder = new BamIndexHelper(index, part.tell(), true);
        }
        if (part.close() < 0)
            throw RuntimeError(formatError("Failed to write to %s: %s\n", path.c_str(), part.strerror()));
    }
    if (head.size() < 28)
        throw RuntimeError(formatError("Corrupted file %s\n", path.c_str()));
    // Closing the in-memory BAM left its end-of-file block in the last 28 bytes. With 500 bytes in
    // head, 472 are written now, and the first part begins at byte 472.
    std::memcpy(eofBlock, head.data() + head.size() - 28, 28);
    bytesWritten = (int64_t)head.size() - 28;

    int fd = -1;
    if (path == "-") {
        fd = dup(1);
    } else {
        pending_ = std::make_unique<PendingOutput>();
        if (pending_->open(path) == 0)
            fd = pending_->releaseFd();
    }
    if (fd >= 0) {
        output = fdopen(fd, "w");
        if (!output)
            ::close(fd);
    }
    if (!output) {
        int saved = errno;
        pending_.reset();
        throw InvalidArgument(formatError("Failed to open file %s, %s\n", path.c_str(), std::strerror(saved)));
    }
    if (fwrite(head.data(), 1, (size_t)bytesWritten, output) != (size_t)bytesWritten)
        throw InvalidArgument(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
    // Created after the header is written, because from here until finish only the background
    // thread writes to output.
    appender = std::make_unique<AsyncWriteHelper>(output, path);
}

// Splits n bytes over buffers: 600000 become 262144, 262144 and 75712. An n of 0 takes no buffer.
void ParallelBamWriter::copyPart(int fd, const std::string& partPath, int64_t n)
{
    int64_t copied = 0;
    int empty = 0;
    while (copied < n) {
        WriteBuffer* b = appender->takeBuffer();
        int32_t want = (int32_t)std::min<int64_t>(n - copied, b->capacity);
        int32_t got = 0;
        while (got < want) {
            ssize_t r = ::read(fd, b->data.get() + got, (size_t)(want - got));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                throw RuntimeError(formatError("Failed to read %s: %s\n", partPath.c_str(), std::strerror(errno)));
            }
            if (r == 0) {
                // Three empty reads in a row are retried and the fourth throws; the count carries
                // over between buffers and restarts on any byte read.
                if (++empty > kEmptyReads)
                    throw RuntimeError(formatError("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                                                   partPath.c_str(), (long)(copied + got)));
                continue;
            }
            empty = 0;
            got += (int32_t)r;
        }
        b->length = got;
        b->written = 0;
        b->error = 0;
        // Once queued, the buffer belongs to the background thread, so the counts below use got
        // rather than its fields.
        appender->queue(b);
        // Only what was really queued counts: the next part starts there.
        bytesWritten += got;
        copied += got;
    }
}

void ParallelBamWriter::writeResult(Result* part)
{
    std::unique_ptr<Result> owned(part);
    if (!output || !appender)
        throw RuntimeError(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(EBADF)));
    // Gives null when the part has no index data of this type, and mergeIndexData then adds
    // nothing.
    BamIndexData* data = dynamic_cast<BamIndexData*>(part->data);
    // Must come before copyPart, which advances bytesWritten. A virtual offset holds the block's
    // file position above its low 16 bits, so with bytesWritten at 1000, byte 7 of the part's
    // block at 200 becomes byte 7 of the block at 1200.
    if (indexBuilder)
        mergeIndexData(indexBuilder, data, bytesWritten << 16);
    int fd = ::open(part->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw RuntimeError(formatError("Failed to open file %s: %s\n", part->path.c_str(), std::strerror(errno)));
    // Closes the descriptor on every way out, including the throws below and in copyPart.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0)
        throw RuntimeError(formatError("Failed to get stat for file %s: %s\n", part->path.c_str(), std::strerror(errno)));
    if (st.st_size < 28)
        throw RuntimeError(formatError("Corrupted file %s\n", part->path.c_str()));
    copyPart(fd, part->path, (int64_t)st.st_size - 28);
    // Reached only when the whole part has been queued; a part that failed stays on disk.
    unlink(part->path.c_str());
}

void ParallelBamWriter::done()
{
    if (!output && !appender && !index)
        return;
    try {
        if (appender) {
            // Drains the queue first, so the end-of-file block lands behind the last part.
            appender->finish();
            appender.reset();
        }
        if (output) {
            // The data end where the end-of-file block begins, as samtools
            // index records it.
            if (indexBuilder)
                indexBuilder->finish((uint64_t)bytesWritten << 16, false);
            if (fwrite(eofBlock, 1, 28, output) != 28)
                throw InvalidArgument(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
            FILE* f = output;
            // Cleared before fclose, because the stream is gone even if closing fails and abandon
            // must not close it again.
            output = nullptr;
            if (fclose(f) != 0)
                throw RuntimeError(formatError("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno)));
        }
        // Deleting the builder stores its count of records without coordinates in the index, so
        // this comes before the commit.
        delete indexBuilder;
        indexBuilder = nullptr;
        if (index) {
            index->commit();
            delete index;
            index = nullptr;
        }
        if (int err = commitAfterIndex(pending_, indexPath_))
            throw RuntimeError(formatError("Failed to close file %s: %s\n", path.c_str(), std::strerror(err)));
    } catch (...) {
        // Drops the unfinished output and index objects, so a later done returns at once.
        abandon();
        throw;
    }
}
