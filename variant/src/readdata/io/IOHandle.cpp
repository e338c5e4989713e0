/*
 * Supplies what the kinds of byte stream share: defaults a kind may override, factories that
 * choose a kind from the path's prefix, and helpers built on the virtual calls. create constructs
 * the handle and then asks error(), because a constructor leaves its failure in the stored code.
 * The helpers combine read, read_until, write and seek, so they move the handle's one position,
 * which size puts back.
 */
#include "readdata/io/IOHandle.h"

#include "base/NumberFormat.h"
#include "base/TextUtils.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/HTTPFile.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/io/POSIXIOHandle.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

IOHandle::~IOHandle() = default;

int IOHandle::setbuf(size_t)
{
    return 0;
}

int IOHandle::copy(IOHandle* source, int64_t begin, int64_t end, OffsetMap*)
{
    if (source->seek(begin, SEEK_SET) < 0)
        return -2;
    char chunk[1024];
    int64_t left = end - begin;
    while (left > 0) {
        // A range of 2,200 bytes moves as 1,024, 1,024 and 152; an empty or reversed range only
        // seeks.
        size_t want = left < (int64_t)sizeof chunk ? (size_t)left : sizeof chunk;
        ssize_t got = source->read(chunk, want);
        if (got < 0)
            return -2;
        if (got == 0)
            break;
        if (write(chunk, (size_t)got) != got)
            return -3;
        left -= got;
    }
    return 0;
}

int64_t IOHandle::size()
{
    int64_t here = seek(0, SEEK_CUR);
    if (here < 0)
        return -1;
    int64_t end = seek(0, SEEK_END);
    // The position goes back even when SEEK_END failed; end is then -1 and becomes the result.
    if (seek(here, SEEK_SET) < 0)
        return -1;
    return end;
}

int64_t IOHandle::mtime()
{
    return -1;
}

int IOHandle::setAsync(thread_coop*, BlockCallback, uint64_t, BudgetCallback)
{
    return 0;
}

int64_t IOHandle::voffset()
{
    return -1;
}

int IOHandle::error()
{
    return err;
}

const char* IOHandle::strerror()
{
    return ::strerror(err);
}

bool IOHandle::isRemote(const char* path)
{
    return startsWith(path, "http://") || startsWith(path, "https://") || startsWith(path, "s3://") ||
           startsWith(path, "oss://");
}

IOHandle* IOHandle::create(const char* path, const char* mode)
{
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::unique_ptr<IOHandle> h;
    if (startsWith(path, "http://") || startsWith(path, "https://"))
        h = std::make_unique<HTTPFile>(path, mode);
    else if (startsWith(path, "s3://"))
        h = std::make_unique<S3File>(path, mode);
    else if (startsWith(path, "oss://"))
        h = std::make_unique<OSSFile>(path, mode);
    else if (startsWith(path, "mmap://"))
        h = std::make_unique<MemmapIOHandle>(path + 7, mode);
    else
        h = std::make_unique<POSIXIOHandle>(path, mode);
    if (int code = h->error()) {
        errno = code;
        return nullptr;
    }
    return h.release();
}

bool IOHandle::hasGzExtension(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    // Looking after the last slash keeps a dot in a directory name from counting: "a.gz/b" has no
    // extension.
    const char* name = slash ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    return dot && std::strcmp(dot + 1, "gz") == 0;
}

IOHandle* IOHandle::createGz(const char* path, const char* mode)
{
    IOHandle* h = create(path, mode);
    // Testing h first also keeps a null path away from the extension check.
    if (!h || !hasGzExtension(path))
        return h;
    return new BGZFHandle(h, -1);
}

int64_t IOHandle::fileSize(const char* path)
{
    std::unique_ptr<IOHandle> h(create(path, "q"));
    if (!h)
        return -1;
    return h->size();
}

int IOHandle::printf(const char* format, va_list args)
{
    // Through the one number formatter, so a NaN is written "nan".
    std::string text;
    vappendFormat(text, format, args);
    return (int)write(text.data(), text.size());
}

int ioprintf(IOHandle* handle, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = handle->printf(format, args);
    va_end(args);
    return r;
}

ssize_t IOHandle::readUpTo(void* buffer, size_t n)
{
    size_t got = 0;
    // One read may return fewer bytes than asked, so the loop asks for the rest; a failure drops
    // the count of bytes already placed.
    while (got < n) {
        ssize_t r = read(static_cast<char*>(buffer) + got, n - got);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

ssize_t IOHandle::getline(char*& line, size_t& capacity, char delimiter)
{
    // A non-null line must come with its true malloc capacity, which bounds the reads below.
    if (!line) {
        capacity = 4096;
        line = static_cast<char*>(std::malloc(capacity));
        if (!line)
            return -1;
    }
    size_t n = capacity;
    size_t stored = 0;
    for (;;) {
        // One byte stays reserved for the NUL: a fresh 4,096-byte buffer takes 4,095 bytes, then
        // another 4,096 after doubling to 8,192.
        ssize_t got = read_until(line + stored, n - 1 - stored, delimiter);
        n *= 2;
        if (got <= 0)
            break;
        stored += (size_t)got;
        // A last line without a delimiter passes here, grows the buffer once more, and ends when
        // the next read returns 0.
        if (line[stored - 1] == delimiter)
            break;
        char* grown = static_cast<char*>(std::realloc(line, n));
        // On failure the old block is still valid and still the caller's through line.
        if (!grown)
            return -1;
        line = grown;
        capacity = n;
    }
    line[stored] = '\0';
    return (ssize_t)stored;
}
