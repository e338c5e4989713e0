#include "readdata/io/PendingOutput.h"

#include "base/SignalCleanup.h"
#include "base/TempFile.h"
#include "readdata/io/PendingOutputSet.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The file a chain of symbolic links leads to (it need not exist); path
// itself when it is no link. Empty after too many links (ELOOP).
std::string linkDestination(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        char buf[PATH_MAX];
        ssize_t n = readlink(at.c_str(), buf, sizeof buf - 1);
        if (n < 0)
            return at;
        std::string next(buf, (size_t)n);
        size_t slash = at.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = at.substr(0, slash + 1) + next;
        at = next;
    }
    errno = ELOOP;
    return "";
}

} // namespace

bool isSpecialFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int PendingOutput::open(const std::string& path)
{
    finalPath_ = writePath_ = target_ = path;
    if (isSpecialFile(path)) {
        // A device or FIFO is written where it stands and never replaced.
        regular_ = false;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        return fd_ < 0 ? -1 : 0;
    }
    target_ = linkDestination(path);
    if (target_.empty())
        return -1;
    // Mode 0666 rather than mkstemp's 0600, so the finished file gets the
    // permissions the umask gives any new file.
    fd_ = makeWithSignalCleanup(
        writePath_, false, [&](std::string& made) { return createUniqueFile(target_ + ".tmp", "", 0666, made); });
    pending_ = fd_ >= 0;
    return fd_ < 0 ? -1 : 0;
}

PendingOutput::~PendingOutput()
{
    if (fd_ >= 0)
        ::close(fd_);
    abandon();
}

int PendingOutput::releaseFd()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

int PendingOutput::commit()
{
    if (!pending_)
        return 0;
    if (PendingOutputSet* set = PendingOutputSet::active(); set && set->claims(finalPath_)) {
        set->hold(writePath_, target_, finalPath_);
        pending_ = false;
        return 0;
    }
    if (::rename(writePath_.c_str(), target_.c_str()) != 0)
        return -1;
    dropSignalCleanup(writePath_);
    pending_ = false;
    return 0;
}

void PendingOutput::abandon()
{
    if (pending_) {
        ::unlink(writePath_.c_str());
        dropSignalCleanup(writePath_);
    }
    pending_ = false;
}

int checkOutputPath(const std::string& path)
{
    if (isSpecialFile(path))
        return 0;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    const std::string target = linkDestination(path);
    if (target.empty())
        return errno;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    // Where the temporary file and the rename happen.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return errno;
    return 0;
}

int commitAfterIndex(std::unique_ptr<PendingOutput>& pending, const std::string& indexPath)
{
    if (pending && pending->commit() != 0) {
        int saved = errno;
        if (!indexPath.empty())
            unlink(indexPath.c_str());
        return saved;
    }
    pending.reset();
    return 0;
}
