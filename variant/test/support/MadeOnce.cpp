/*
 * Keeps one folder per name and remakes it when its stamp differs. An exclusive lock on a file
 * beside the folder covers the check, the making and the stamping, so concurrent test processes
 * take turns. The stamp is written last, so a matching one means a finished folder.
 */
#include "support/MadeOnce.h"

#include "support/RunCommand.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Test binaries run in the build's variant/test folder under ctest and may be
// started from elsewhere by hand: the data live beside the binary either way.
std::string dataRoot()
{
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    return (exe.parent_path() / "shared-test-data").string();
}

// The kernel drops a flock when its descriptor closes, so even a process that dies while making
// the data does not block the others.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644))
    {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace

std::string madeOnce(const std::string& name, const std::string& stamp,
                     const std::function<void(const std::string& dir)>& make)
{
    const std::string root = dataRoot();
    fs::create_directories(root);
    const std::string dir = root + "/" + name;
    // The lock file lies outside the folder because remove_all below would otherwise delete it
    // while others wait on it.
    FileLock lock(dir + ".lock");
    const std::string stampFile = dir + "/.made";
    if (fs::exists(stampFile) && readFile(stampFile) == stamp) return dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    try {
        make(dir);
    } catch (...) {
        fs::remove_all(dir);
        throw;
    }
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // the rename puts it in place in one step.
    std::ofstream(stampFile + ".tmp") << stamp;
    fs::rename(stampFile + ".tmp", stampFile);
    return dir;
}

void copyFiles(const std::string& from, const std::string& to, const std::initializer_list<std::string>& names)
{
    for (const std::string& n : names) fs::copy_file(from + "/" + n, to + "/" + n, fs::copy_options::overwrite_existing);
}
