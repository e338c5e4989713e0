/*
 * Replays shard parts, one writeResult call each, into a single CramWriter that lives from open to
 * done. A part's in-memory buffers are fed first and its file second, because the file holds the
 * records that came after them; both go through the same record loop. Output order is simply call
 * order, so parts must arrive in shard order. A failed open or done also discards the stream,
 * whereas a failed writeResult leaves it standing.
 */
#include "readdata/cram/ParallelCramWriter.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CramWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Part files are read in pieces of this size.
constexpr size_t kReadSize = size_t(4) << 20;

}  // namespace

ParallelCramWriter::ParallelCramWriter(const std::string& p, FAHandle* reference, const WriterOptions& o)
    : ParallelReadWriter(p, o), reference_(reference)
{
}

ParallelCramWriter::~ParallelCramWriter()
{
    try {
        abandon();
    } catch (...) {
        // Destructors must not throw; what was written is removed either way.
    }
}

void ParallelCramWriter::abandon()
{
    // Destroying the writer before doneBam succeeds is what removes the unfinished output.
    // Clearing pooled_ lets the next stream be given a pool again.
    stream_.reset();
    pooled_ = false;
}

std::string ParallelCramWriter::craiPath() const { return craiPath_; }
std::string ParallelCramWriter::baiPath() const { return baiPath_; }

void ParallelCramWriter::open(variant::bam_header_t* header)
{
    abandon();
    if (!reference_)
        throw InvalidArgument(lookupErrorFormat("CramWriter: cram output requires reference"));
    stream_ = std::make_unique<CramWriter>(path, reference_, options);
    try {
        stream_->open(path.c_str(), header, 1, 1);
    } catch (...) {
        abandon();
        throw;
    }
    // Copied now because done() destroys the stream, while the paths can still be asked for
    // afterwards.
    craiPath_ = stream_->craiPath();
    baiPath_ = stream_->baiPath();
}

void ParallelCramWriter::writeResult(Result* part)
{
    // Ownership is taken before anything can throw, so the part is freed on every way out. Its
    // file is unlinked only at the very end, after all records were accepted.
    std::unique_ptr<Result> owned(part);
    if (!stream_)
        throw RuntimeError(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(EBADF)));
    const CramData* data = dynamic_cast<const CramData*>(part->data);
    auto broken = [&](int err) {
        return InvalidArgument(formatError("Failed to merge tmp file %s, %s\n", part->path.c_str(), std::strerror(err)));
    };
    // The first part that brings a pool sets it for the whole stream; repeating the call for each
    // part would wait for the containers in flight every time.
    if (data && data->pool && !pooled_) {
        stream_->setThreadCoop(data->pool);
        pooled_ = true;
    }
    int64_t records = 0;
    // The whole records of bytes, kept where they are; the length they take.
    auto feed = [&](const CramStoredRecords& bytes, size_t from) {
        size_t at = from;
        variant::bam1_t view{};
        for (;;) {
            const int64_t used = readPartRecord(bytes->data() + at, bytes->size() - at, view);
            if (used < 0)
                throw broken(EINVAL);
            if (used == 0)
                return at - from;
            if (stream_->writeStored((const uint8_t*)bytes->data() + at, view, bytes) < 0)
                throw RuntimeError(formatError("Failed to write to %s: %s\n", path.c_str(), stream_->errorText()));
            at += (size_t)used;
            ++records;
        }
    };
    // A buffer kept in memory must end exactly on a record boundary; a record is not continued in
    // the next buffer or in the file.
    if (data)
        for (const CramStoredRecords& bytes : data->stored)
            if (feed(bytes, 0) != bytes->size())
                throw broken(EIO);
    if (!data || data->inFile) {
        const int in = ::open(part->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            throw InvalidArgument(formatError("Failed to open file %s, %s\n", part->path.c_str(), std::strerror(errno)));
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{in};
        // Each piece read is kept by the records it holds; a record cut at
        // its end starts the next piece.
        std::string carried;
        for (;;) {
            // A new string for each piece, since records handed to the stream still point into the
            // earlier ones.
            auto piece = std::make_shared<std::string>();
            // Doubling leaves room to read behind a long cut record: with 6 MiB carried over, 12
            // MiB are reserved and at least 6 MiB can be read. A full buffer would make read()
            // return 0, which would pass for the end of the file.
            piece->reserve(std::max(kReadSize, carried.size() * 2));
            piece->append(carried);
            const size_t held = piece->size();
            piece->resize(piece->capacity());
            ssize_t got;
            do
                got = ::read(in, piece->data() + held, piece->size() - held);
            while (got < 0 && errno == EINTR);
            if (got < 0)
                throw broken(errno);
            piece->resize(held + (size_t)got);
            const CramStoredRecords kept = piece;
            const size_t used = feed(kept, 0);
            carried.assign(*piece, used, std::string::npos);
            if (got == 0)
                break;
        }
        if (!carried.empty())
            throw broken(EIO);
    }
    // Catches a part that lost whole records, which the check for leftover bytes cannot notice.
    if (data && records != data->records)
        throw broken(EIO);
    (void)unlink(part->path.c_str());
}

void ParallelCramWriter::done()
{
    // Without a stream there is nothing to finish, so a second call does nothing.
    if (!stream_)
        return;
    try {
        if (stream_->doneBam() < 0)
            throw RuntimeError(formatError("Failed to write to %s: %s\n", path.c_str(), stream_->errorText()));
        stream_.reset();
    } catch (...) {
        abandon();
        throw;
    }
}
