#include "readdata/cram/ParallelCramWriter.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CramEncoder.h"
#include "readdata/cram/CramIndexHelper.h"
#include "readdata/cram/CramOutput_internal.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/io/PendingOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ParallelCramWriter::ParallelCramWriter(const std::string& p, FAHandle* reference, const WriterOptions& o)
    : ParallelReadWriter(p, o), reference_(reference), codecOptions_(cramCodecOptions(o))
{
    auto named = o.find("output_index_file");
    haveIndexFile_ = named != o.end();
    if (haveIndexFile_)
        indexFile_ = named->second;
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
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    pending_.reset();
    indexHelper_.reset();
    encoder_.reset();
}

std::string ParallelCramWriter::craiPath() const { return craiPath_; }
std::string ParallelCramWriter::baiPath() const { return baiPath_; }

void ParallelCramWriter::open(variant::bam_header_t* header)
{
    abandon();
    if (!reference_)
        throw InvalidArgument(lookupErrorFormat("CramWriter: cram output requires reference"));
    const size_t slash = path.rfind('/');
    encoder_ = CramEncoder::forOutput(slash == std::string::npos ? path : path.substr(slash + 1), header, reference_,
                                      codecOptions_);
    if (path == "-") {
        fd_ = dup(1);
    } else {
        pending_ = std::make_unique<PendingOutput>();
        if (pending_->open(path) == 0)
            fd_ = pending_->releaseFd();
    }
    if (fd_ < 0) {
        const int saved = errno;
        pending_.reset();
        throw InvalidArgument(formatError("Failed to open file %s, %s\n", path.c_str(), std::strerror(saved)));
    }
    const std::string& prefix = encoder_->prefix();
    if (int err = writeFully(fd_, prefix.data(), prefix.size())) {
        abandon();
        throw RuntimeError(formatError("Failed to write to %s: %s\n", path.c_str(), std::strerror(err)));
    }
    offset_ = (int64_t)prefix.size();
    static const std::string kNone;
    // Beside standard output or a device there is no place for an index
    // unless one is named.
    const bool noPlace = path == "-" || (pending_ && !pending_->regular());
    const std::string* name = haveIndexFile_ ? &indexFile_ : noPlace ? &kNone : nullptr;
    try {
        indexHelper_ = std::make_unique<CramIndexHelper>(path, header ? header->n_ref : 0, name);
    } catch (...) {
        abandon();
        throw;
    }
    craiPath_ = indexHelper_->craiPath();
    baiPath_ = indexHelper_->baiPath();
}

void ParallelCramWriter::writeResult(Result* part)
{
    std::unique_ptr<Result> owned(part);
    if (fd_ < 0)
        throw RuntimeError(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(EBADF)));
    CramData* data = dynamic_cast<CramData*>(part->data);
    const int in = ::open(part->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw InvalidArgument(formatError("Failed to open file %s, %s\n", part->path.c_str(), std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    if (data) {
        std::string bytes;
        size_t k = 0;
        for (const auto& [at, size] : data->containers) {
            bytes.resize((size_t)size);
            int err = size < 0 ? EINVAL : readFullyAt(in, bytes.data(), bytes.size(), at);
            if (!err)
                err = writeFully(fd_, bytes.data(), bytes.size());
            if (err)
                throw InvalidArgument(
                    formatError("Failed to merge tmp file %s, %s\n", part->path.c_str(), std::strerror(err)));
            for (; k < data->entries.size() && data->entries[k].containerOffset == at; ++k) {
                CraiEntry e = data->entries[k];
                e.containerOffset = offset_;
                indexHelper_->add(e);
            }
            offset_ += size;
        }
        if (k != data->entries.size())
            throw InvalidArgument(formatError("Failed to merge tmp file %s, %s\n", part->path.c_str(),
                                              "index lines do not follow its containers"));
    }
    (void)unlink(part->path.c_str());
}

void ParallelCramWriter::done()
{
    if (fd_ < 0 && !indexHelper_)
        return;
    try {
        if (fd_ >= 0) {
            const std::string& eof = encoder_->eof();
            if (int err = writeFully(fd_, eof.data(), eof.size()))
                throw RuntimeError(formatError("Failed to write to file %s, %s\n", path.c_str(), std::strerror(err)));
            const int fd = fd_;
            fd_ = -1;
            errno = 0;
            if (::close(fd) != 0)
                throw RuntimeError(formatError("Failed to close file %s: %s\n", path.c_str(),
                                               std::strerror(errno ? errno : EIO)));
        }
        if (indexHelper_)
            indexHelper_->write();
        const std::string first = !craiPath_.empty() ? craiPath_ : baiPath_;
        if (int err = commitAfterIndex(pending_, first)) {
            if (indexHelper_)
                indexHelper_->remove();
            throw RuntimeError(formatError("Failed to close file %s: %s\n", path.c_str(), std::strerror(err)));
        }
        indexHelper_.reset();
        encoder_.reset();
    } catch (...) {
        abandon();
        throw;
    }
}
