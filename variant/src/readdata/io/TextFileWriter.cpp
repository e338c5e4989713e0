#include "readdata/io/TextFileWriter.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/PendingOutput.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

TextFileWriter::TextFileWriter() = default;

TextFileWriter::~TextFileWriter() { abandon(); }

void TextFileWriter::open(const std::string& path)
{
    if (!tryOpen(path))
        throw InvalidArgument("cannot open file " + redactSecrets(path) + ", " + std::strerror(errno));
}

bool TextFileWriter::tryOpen(const std::string& path)
{
    abandon();
    path_ = path;
    auto pending = std::make_unique<PendingOutput>();
    if (pending->open(path) == 0) {
        const int fd = pending->releaseFd();
        file_ = fdopen(fd, "w");
        if (!file_) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
    if (!file_)
        return false;
    pending_ = std::move(pending);
    writeErrno_ = 0;
    error_ = 0;
    return true;
}

void TextFileWriter::write(const char* data, size_t size)
{
    if (size && std::fwrite(data, 1, size, file_) != size && !writeErrno_)
        writeErrno_ = errno ? errno : EIO;
}

int TextFileWriter::appendFile(int fd)
{
    if (std::fflush(file_) != 0) {
        if (!writeErrno_)
            writeErrno_ = errno ? errno : EIO;
        return 0;
    }
    const int out = fileno(file_);
    for (;;) {
        const ssize_t n = copy_file_range(fd, nullptr, out, nullptr, (size_t)1 << 30, 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n == 0)
            return 0;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
            break;
        if (!writeErrno_)
            writeErrno_ = errno;
        return 0;
    }
    // Special files and file systems the kernel cannot copy between.
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        write(buffer, (size_t)n);
    }
}

int TextFileWriter::tryClose()
{
    if (!file_)
        return error_;
    errno = 0;
    if (std::fflush(file_) != 0 && !writeErrno_)
        writeErrno_ = errno ? errno : EIO;
    if (std::ferror(file_) && !writeErrno_)
        writeErrno_ = EIO;
    const bool closed = std::fclose(file_) == 0;
    const int closeErrno = errno ? errno : EIO;
    file_ = nullptr;
    if (!writeErrno_ && closed)
        return 0;
    abandon();
    error_ = writeErrno_ ? writeErrno_ : closeErrno;
    return error_;
}

int TextFileWriter::tryCommit()
{
    if (const int e = tryClose())
        return e;
    if (!pending_)
        return 0;
    if (pending_->commit() != 0) {
        const int saved = errno;
        abandon();
        error_ = saved ? saved : EIO;
        return error_;
    }
    pending_.reset();
    return 0;
}

void TextFileWriter::close(const std::string& owner)
{
    const int e = tryClose();
    if (!e)
        return;
    const std::string shown = redactSecrets(path_);
    if (failed())
        throw RuntimeError(
            formatError("%s: Failed to write to %s: %s\n", owner.c_str(), shown.c_str(), std::strerror(e)));
    throw RuntimeError(
        formatError("%s: Failed to close file %s: %s\n", owner.c_str(), shown.c_str(), std::strerror(e)));
}

void TextFileWriter::commit(const std::string& owner)
{
    close(owner);
    if (const int e = tryCommit())
        throw RuntimeError(formatError("%s: Failed to close file %s: %s\n", owner.c_str(),
                                       redactSecrets(path_).c_str(), std::strerror(e)));
}

void TextFileWriter::abandon()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (pending_) {
        pending_->abandon();
        pending_.reset();
    }
}
