#include "readdata/cram/ParallelCramWriter.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CramWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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
    craiPath_ = stream_->craiPath();
    baiPath_ = stream_->baiPath();
}

void ParallelCramWriter::writeResult(Result* part)
{
    std::unique_ptr<Result> owned(part);
    if (!stream_)
        throw RuntimeError(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(EBADF)));
    const CramData* data = dynamic_cast<const CramData*>(part->data);
    const int in = ::open(part->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw InvalidArgument(formatError("Failed to open file %s, %s\n", part->path.c_str(), std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    auto broken = [&](int err) {
        return InvalidArgument(formatError("Failed to merge tmp file %s, %s\n", part->path.c_str(), std::strerror(err)));
    };
    if (data && data->pool && !pooled_) {
        stream_->setThreadCoop(data->pool);
        pooled_ = true;
    }
    std::vector<char> buffer(kReadSize);
    size_t held = 0;
    int64_t records = 0;
    for (;;) {
        if (buffer.size() - held < kReadSize / 2)
            buffer.resize(held + kReadSize);
        const ssize_t got = ::read(in, buffer.data() + held, buffer.size() - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw broken(errno);
        held += (size_t)got;
        size_t at = 0;
        variant::bam1_t view{};
        for (;;) {
            const int64_t used = readPartRecord(buffer.data() + at, held - at, view);
            if (used < 0)
                throw broken(EINVAL);
            if (used == 0)
                break;
            if (stream_->write(&view) < 0)
                throw RuntimeError(formatError("Failed to write to %s: %s\n", path.c_str(), stream_->errorText()));
            at += (size_t)used;
            ++records;
        }
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
        if (got == 0)
            break;
    }
    if (held != 0 || (data && records != data->records))
        throw broken(EIO);
    (void)unlink(part->path.c_str());
}

void ParallelCramWriter::done()
{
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
