#include "readdata/io/TextFileReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"

TextFileReader::TextFileReader(const std::string& owner, const std::string& path)
    : owner_(owner), path_(path), shown_(redactSecrets(path))
{
    auto refuse = [&](const std::string& why) {
        throw RuntimeError(owner_ + ": Cannot read file " + shown_ + ": " + why);
    };
    if (!IOHandle::isRemote(path.c_str())) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            refuse(std::strerror(errno));
        if (S_ISDIR(st.st_mode))
            refuse(std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode))
            refuse("not a regular file");
    }
    errno = 0;
    in_.reset(IOHandle::createGz(path.c_str(), "r"));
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
