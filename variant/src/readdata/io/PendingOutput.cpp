#include "readdata/io/PendingOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace {

std::string uniqueTag(int attempt)
{
    static std::atomic<uint64_t> counter{0};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t x = (uint64_t)getpid() * 0x9E3779B97F4A7C15ull ^
                 (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^
                 (counter.fetch_add(1) + (uint64_t)attempt) * 0xBF58476D1CE4E5B9ull;
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        x ^= x >> 29;
        x *= 0x94D049BB133111EBull;
        tag += kLetters[(x >> 32) % 62];
    }
    return tag;
}

}  // namespace

bool isSpecialFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

int PendingOutput::open(const std::string& path)
{
    finalPath_ = writePath_ = path;
    if (isSpecialFile(path)) {
        // A device or FIFO is written where it stands and never replaced.
        regular_ = false;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
        // Created with 0666 rather than by mkstemp (0600), so the finished
        // file gets the permissions the umask gives any new file.
        for (int attempt = 0; attempt < 100; ++attempt) {
            writePath_ = path + ".tmp" + uniqueTag(attempt);
            fd_ = ::open(writePath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0 || errno != EEXIST)
                break;
        }
        pending_ = fd_ >= 0;
    }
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
    if (::rename(writePath_.c_str(), finalPath_.c_str()) != 0)
        return -1;
    pending_ = false;
    return 0;
}

void PendingOutput::abandon()
{
    if (pending_)
        ::unlink(writePath_.c_str());
    pending_ = false;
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
