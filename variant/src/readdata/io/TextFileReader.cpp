#include "readdata/io/TextFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"

namespace {

// A pipe gives its bytes once, but set-up opens a file more than once (a text
// check, then the load): the first open keeps the whole stream, later opens of
// the same path read the copy. Entries live until the process ends.
std::mutex keptMutex;
std::map<std::string, std::string> keptStreams;

// The bytes of the stream at path (a local pipe or FIFO); false with errno set.
bool keptStream(const std::string& path, const std::string*& out)
{
    std::lock_guard<std::mutex> lock(keptMutex);
    auto it = keptStreams.find(path);
    if (it != keptStreams.end()) {
        out = &it->second;
        return true;
    }
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int code = errno;
            ::close(fd);
            errno = code;
            return false;
        }
        if (got == 0)
            break;
        bytes.append(buffer, (size_t)got);
    }
    ::close(fd);
    out = &keptStreams.emplace(path, std::move(bytes)).first->second;
    return true;
}

} // namespace

bool TextFileReader::isStream(const std::string& path)
{
    struct stat st;
    return !IOHandle::isRemote(path.c_str()) && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

IOHandle* TextFileReader::openStream(const std::string& path)
{
    const std::string* bytes = nullptr;
    if (!keptStream(path, bytes))
        return nullptr;
    IOHandle* h = new MemoryIOHandle(bytes->data(), (int64_t)bytes->size());
    if (IOHandle::hasGzExtension(path.c_str()))
        h = new BGZFHandle(h, -1);
    return h;
}

TextFileReader::TextFileReader(const std::string& owner, const std::string& path)
    : owner_(owner), path_(path), shown_(redactSecrets(path))
{
    auto refuse = [&](const std::string& why) {
        throw RuntimeError(owner_ + ": Cannot read file " + shown_ + ": " + why);
    };
    bool stream = false;
    if (!IOHandle::isRemote(path.c_str())) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            refuse(std::strerror(errno));
        if (S_ISDIR(st.st_mode))
            refuse(std::strerror(EISDIR));
        // Pipes are what process substitution passes; devices and sockets are refused.
        stream = S_ISFIFO(st.st_mode);
        if (!S_ISREG(st.st_mode) && !stream)
            refuse("not a regular file");
    }
    errno = 0;
    in_.reset(stream ? openStream(path) : IOHandle::createGz(path.c_str(), "r"));
    if (!in_)
        refuse(std::strerror(errno ? errno : EIO));
}

TextFileReader::~TextFileReader()
{
    if (in_)
        (void)in_->close();
}

bool TextFileReader::next(std::string& line)
{
    line.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = in_->read_until(buffer, sizeof buffer, '\n');
        if (got < 0) {
            const int code = in_->error();
            throw RuntimeError(owner_ + ": Failed to read file " + shown_ + " at line " +
                               std::to_string(lineNumber_ + 1) + ": " +
                               (code ? std::string(in_->strerror()) : std::string("read error")));
        }
        if (got == 0)
            break;
        line.append(buffer, (size_t)got);
        if (line.back() == '\n')
            break;
    }
    if (line.empty())
        return false;
    ++lineNumber_;
    lineEnded_ = line.back() == '\n';
    if (lineEnded_)
        line.pop_back();
    if (!keepCarriageReturns_ && !line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.find('\0') != std::string::npos)
        throw RuntimeError(owner_ + ": File " + shown_ + " is not a text file (line " +
                           std::to_string(lineNumber_) + ")");
    return true;
}

void TextFileReader::fail(const std::string& what) const
{
    throw RuntimeError(owner_ + ": " + what + " in file " + shown_ + " at line " + std::to_string(lineNumber_));
}
