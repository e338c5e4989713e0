/*
 * Loads a file into memory under a byte limit and reports failures through the result, errno and
 * why together. Local paths are checked by kind before opening, then the handle's size is held
 * against the limit, then the bytes as they arrive. The two message functions read errno, so call
 * them before anything that may change it.
 */
#include "readdata/io/WholeFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/TextUtils.h"
#include "readdata/io/IOHandle.h"

namespace {

// A local path must name a regular file: looked at before opening, so a FIFO
// or a device is refused instead of blocking or read without end.
WholeFileRead checkKind(const std::string& path, std::string& why)
{
    if (IOHandle::isRemote(path.c_str()))
        return WholeFileRead::kRead;
    const std::string local = startsWith(path, "mmap://") ? path.substr(7) : path;
    struct stat st;
    if (::stat(local.c_str(), &st) != 0)
        return WholeFileRead::kNotOpened;
    if (S_ISREG(st.st_mode))
        return WholeFileRead::kRead;
    why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    errno = S_ISDIR(st.st_mode) ? EISDIR : 0;
    return WholeFileRead::kFailed;
}

std::string tooLarge(int64_t limit)
{
    return "larger than " + std::to_string(limit) + " bytes";
}

} // namespace

WholeFileRead readWholeFile(const std::string& path, std::string& out, int64_t limit, std::string& why)
{
    out.clear();
    why.clear();
    errno = 0;
    const WholeFileRead kind = checkKind(path, why);
    if (kind != WholeFileRead::kRead)
        return kind;
    std::unique_ptr<IOHandle> in(IOHandle::create(path.c_str(), "r"));
    if (!in)
        return WholeFileRead::kNotOpened;
    const int64_t size = in->size();
    if (size > limit) {
        why = tooLarge(limit);
        errno = 0;
        return WholeFileRead::kFailed;
    }
    // A size of 0 or less only skips the reservation; the loop still reads to the end and applies
    // the limit.
    if (size > 0)
        out.reserve((size_t)size);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = in->read(buffer, sizeof buffer);
        if (n < 0) {
            errno = in->error() ? in->error() : EIO;
            return WholeFileRead::kFailed;
        }
        if (n == 0)
            break;
        // A file that grows while it is read is held to the same cap.
        if ((int64_t)(out.size() + (size_t)n) > limit) {
            why = tooLarge(limit);
            errno = 0;
            return WholeFileRead::kFailed;
        }
        out.append(buffer, (size_t)n);
    }
    // A failed close fails the read, although out is already filled.
    if (in->close() != 0) {
        errno = in->error() ? in->error() : EIO;
        return WholeFileRead::kFailed;
    }
    return WholeFileRead::kRead;
}

std::string wholeFileFailure(const std::string& why)
{
    return why.empty() ? std::strerror(errno ? errno : EIO) : why;
}

std::string wholeFileSystemFailure(const std::string& why)
{
    // A directory gives the system's text because errno is EISDIR; a FIFO leaves errno 0, so why
    // is used.
    return errno || why.empty() ? std::strerror(errno ? errno : EIO) : why;
}
