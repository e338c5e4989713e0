/*
 * Identifies a file by device and inode when it exists, and by resolved path otherwise, so a file
 * yet to be created can still be compared.
 */
#include "readdata/io/FileIdentity.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

} // namespace

bool FileIdentity::sameFile(const FileIdentity& other) const
{
    // Hard links to one file match here although their paths differ.
    if (exists && other.exists)
        return device == other.device && inode == other.inode;
    return path == other.path;
}

FileIdentity fileIdentity(const std::string& path)
{
    FileIdentity id;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = (uint64_t)st.st_dev;
        id.inode = (uint64_t)st.st_ino;
    }
    id.path = realPath(path);
    if (!id.path.empty())
        return id;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string real = realPath(folder);
    // For "out/a" with "out" resolving to "/data", this gives "/data/a"; a root folder is blanked
    // so "/a" does not become "//a".
    id.path = real.empty() ? path : (real == "/" ? "" : real) + "/" + name;
    return id;
}
