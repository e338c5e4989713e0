/*
 * Sites are packed into one append-only scratch file, each as a fixed header followed by its
 * counted bases, and the offset returned by append is what read needs to get a site back. The
 * calls run in order: create, then append as often as needed, finish, then read. Appended bytes
 * gather in a buffer that flush empties into the write descriptor; finish frees that buffer and
 * replaces the descriptor with a read-only one. Reads use pread with explicit offsets, so they
 * share no file position.
 */
#include "algo/onco/contamination/ContaminationAssessmentSpill.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A site's fixed fields as written; the contig is the run's own pointer,
// valid while the run lives, which the file does not outlive.
struct SpilledHeader {
    const char* contig;
    uint64_t basesMatching, basesMismatching, baseCount;
    double minorFreq, popFit, p;
    uint32_t position;
    char minor;
};

constexpr size_t kFlushBytes = 1 << 20;

} // namespace

SiteSpill::~SiteSpill()
{
    if (writeFd_ >= 0)
        ::close(writeFd_);
    // Both descriptors can be open here, if finish threw between opening the second and closing
    // the first.
    if (readFd_ >= 0)
        ::close(readFd_);
    if (!path_.empty()) {
        unlink(path_.c_str());
        releaseOwnTempFile(path_);
    }
}

void SiteSpill::fail(const char* what, int error) const
{
    throw RuntimeError(formatError("%s: %s file %s: %s\n", owner_.c_str(), what, redactSecrets(path_).c_str(),
                                   std::strerror(error)));
}

void SiteSpill::create(const std::string& owner, const std::string& dir, const std::string& name)
{
    owner_ = owner;
    writeFd_ = openTempFile(dir, name + ".sites", 6, path_);
    if (writeFd_ < 0) {
        // errno is saved first, because the string assignment below may allocate and change it.
        const int error = errno;
        path_ = name;
        fail("Failed to open", error);
    }
}

uint64_t SiteSpill::append(const ContaminationData& d)
{
    SpilledHeader h;
    // Clears the padding too, so no indeterminate bytes reach the file.
    std::memset(&h, 0, sizeof h);
    h.contig = d.contig;
    h.basesMatching = d.basesMatching;
    h.basesMismatching = d.basesMismatching;
    h.baseCount = d.bases.size();
    h.minorFreq = d.minorFreq;
    h.popFit = d.popFit;
    h.p = d.p;
    h.position = d.position;
    h.minor = d.minor;
    // Counts buffered bytes as well as written ones, so the offset holds before a flush. With a
    // 64-byte header and 2-byte bases, a first site of 30 bases puts the second at 124.
    const uint64_t offset = size_;
    buffer_.append((const char*)&h, sizeof h);
    buffer_.append((const char*)d.bases.data(), d.bases.size() * sizeof(CountedBase));
    size_ += sizeof h + d.bases.size() * sizeof(CountedBase);
    if (buffer_.size() >= kFlushBytes)
        flush();
    return offset;
}

void SiteSpill::flush()
{
    for (size_t done = 0; done < buffer_.size();) {
        const ssize_t n = ::write(writeFd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        if (n <= 0)
            fail("Failed to write to", n < 0 ? errno : ENOSPC);
        done += (size_t)n;
    }
    buffer_.clear();
}

void SiteSpill::finish()
{
    if (writeFd_ < 0)
        return;
    flush();
    // The swap releases the buffer's capacity, which clear would keep.
    std::string().swap(buffer_);
    // The name is reopened for reading only if it is still the file written.
    struct stat written, opened;
    readFd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (readFd_ < 0)
        fail("Failed to open", errno);
    if (fstat(writeFd_, &written) != 0 || fstat(readFd_, &opened) != 0)
        fail("Failed to open", errno);
    if (written.st_dev != opened.st_dev || written.st_ino != opened.st_ino)
        fail("Failed to open", EEXIST);
    ::close(writeFd_);
    writeFd_ = -1;
}

void SiteSpill::read(uint64_t offset, ContaminationData& d) const
{
    auto readAt = [this](void* to, size_t size, uint64_t at) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::pread(readFd_, (char*)to + done, size - done, (off_t)(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            // A return of 0 means the file ended early and sets no errno, hence EIO.
            if (n <= 0)
                fail("Failed to read", n < 0 ? errno : EIO);
            done += (size_t)n;
        }
    };
    SpilledHeader h;
    readAt(&h, sizeof h, offset);
    d.contig = h.contig;
    d.position = h.position;
    d.minor = h.minor;
    d.minorFreq = h.minorFreq;
    d.basesMatching = h.basesMatching;
    d.basesMismatching = h.basesMismatching;
    d.popFit = h.popFit;
    d.p = h.p;
    d.bases.resize(h.baseCount);
    readAt(d.bases.data(), h.baseCount * sizeof(CountedBase), offset + sizeof h);
}
