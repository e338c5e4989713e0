/*
 * Creates files and hard links under names that did not exist before. A generated tag only makes a
 * clash unlikely; the exclusive create or link call decides, and a taken name leads to another
 * try. Temporary files opened here are also entered in a process-wide set under a mutex, which
 * later tells them from files the user named.
 */
#include "base/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "base/ErrorFormat.h"
#include "base/Exception.h"

namespace {

std::mutex& ownMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::string>& ownFiles()
{
    static std::set<std::string> files;
    return files;
}

std::string uniqueTag(int attempt)
{
    static std::atomic<uint64_t> counter{0};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The process id separates processes, while the clock and the counter separate calls within
    // one. The loop below then mixes the bits and takes each letter from the upper half of x.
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

} // namespace

bool isOwnTempFile(const std::string& path)
{
    // Paths are compared as strings, so another spelling of the same file, such as one with "./"
    // in front, is not found.
    std::lock_guard<std::mutex> lock(ownMutex());
    return ownFiles().count(path) != 0;
}

void releaseOwnTempFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(ownMutex());
    ownFiles().erase(path);
}

int createUniqueFile(const std::string& prefix, const std::string& suffix, int mode, std::string& path)
{
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + uniqueTag(attempt) + suffix;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a taken name is worth another tag; a missing directory or a refused permission
        // would fail again. After 100 taken names the result is -1 with errno still EEXIST.
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    return fd;
}

int openTempFile(const std::string& dir, const std::string& name, int suffixLen, std::string& path)
{
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (suffixLen < 0 || base.size() <= (size_t)suffixLen)
        throw InvalidArgument(formatError("Invalid temporary file name %s with a suffix of %d characters",
                                          base.c_str(), suffixLen));
    size_t slen = suffixLen;
    // Without a directory the file goes beside name, never onto it: a user's
    // file of that name is neither overwritten nor later deleted.
    std::string where = !dir.empty() ? dir : slash == std::string::npos ? "." : name.substr(0, slash);
    // With an empty dir, name "out/x.bam" and suffixLen 4, the prefix is "out/x_" and the suffix
    // ".bam", giving a path like "out/x_k3Rt9Z.bam".
    int fd = createUniqueFile(where + "/" + base.substr(0, base.size() - slen) + "_", base.substr(base.size() - slen),
                              0600, path);
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(ownMutex());
        ownFiles().insert(path);
    }
    return fd;
}

int createUniqueLink(const std::string& existing, const std::string& prefix, std::string& path)
{
    int rc = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + uniqueTag(attempt);
        // link never replaces an existing name, so it serves as the exclusive test here, as O_EXCL
        // does for files.
        rc = ::link(existing.c_str(), path.c_str());
        if (rc == 0 || errno != EEXIST)
            break;
    }
    return rc;
}

std::string makeTempFile(const std::string& dir, const std::string& name, int suffixLen)
{
    std::string path;
    int fd = openTempFile(dir, name, suffixLen, path);
    if (fd < 0)
        throw RuntimeError(formatError("Failed to create temporary file %s: %s", path.c_str(), strerror(errno)));
    // The empty file stays on disk and keeps the name taken until the caller uses it.
    close(fd);
    return path;
}
