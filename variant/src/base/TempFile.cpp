#include "base/TempFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "base/Assert.h"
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

}  // namespace

bool isOwnTempFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(ownMutex());
    return ownFiles().count(path) != 0;
}

void releaseOwnTempFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(ownMutex());
    ownFiles().erase(path);
}

std::string makeTempFile(const std::string& dir, const std::string& name, int suffixLen)
{
    if (dir.empty())
        return name;
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t slen = suffixLen;
    ALWAYS_ASSERT(base.size() > (size_t)slen);
    std::string path = dir + "/" + base.substr(0, base.size() - slen) + "_XXXXXX" + base.substr(base.size() - slen);
    int fd = mkstemps(path.data(), suffixLen);
    // A name that cannot be made unique is never handed back: it would be
    // opened where it stands and later deleted as a part file.
    if (fd < 0)
        throw RuntimeError(formatError("Failed to create temporary file %s: %s", path.c_str(), strerror(errno)));
    close(fd);
    std::lock_guard<std::mutex> lock(ownMutex());
    ownFiles().insert(path);
    return path;
}
