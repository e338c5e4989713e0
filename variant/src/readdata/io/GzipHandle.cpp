#include "readdata/io/GzipHandle.h"

#include "readdata/io/BGZFHandle.h"

#include <cerrno>
#include <zlib.h>

struct GzipHandle::Stream {
    z_stream z{};
};

GzipHandle::GzipHandle(IOHandle* inner, int level)
    : BufferIOHandle(inner && inner->isWriter(), false, kBufferSize), inner_(inner), z_(new Stream),
      compressed_(new uint8_t[kCompressedSize])
{
    int r = rw_mode ? deflateInit2(&z_->z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY)
                    : inflateInit2(&z_->z, 31);
    if (r != Z_OK) {
        errno = err = ENOMEM;
        return;
    }
    ready_ = true;
}

GzipHandle::~GzipHandle()
{
    if (!closed_)
        (void)close();
    delete inner_;
}

int GzipHandle::modeLevel(const char* mode)
{
    return BGZFHandle::modeLevel(mode);
}

IOHandle* GzipHandle::clone()
{
    err = EINVAL;
    return nullptr;
}

IOHandle* GzipHandle::open(const char* path, const char* mode)
{
    if (!inner_) {
        errno = EBADF;
        return nullptr;
    }
    IOHandle* inner = inner_->open(path, mode);
    if (!inner)
        return nullptr;
    return new GzipHandle(inner, modeLevel(mode));
}

ssize_t GzipHandle::read(void* buffer, size_t n)
{
    if (!inner_)
        return fail(EBADF);
    return BufferIOHandle::read(buffer, n);
}

ssize_t GzipHandle::read_until(void* buffer, size_t n, char delimiter)
{
    if (!inner_)
        return fail(EBADF);
    return BufferIOHandle::read_until(buffer, n, delimiter);
}

ssize_t GzipHandle::write(const void* buffer, size_t n)
{
    if (!inner_)
        return fail(EBADF);
    return BufferIOHandle::write(buffer, n);
}

int64_t GzipHandle::seek(int64_t, int)
{
    return fail(EINVAL);
}

int64_t GzipHandle::size()
{
    return inner_ ? inner_->size() : -1;
}

int64_t GzipHandle::mtime()
{
    return inner_ ? inner_->mtime() : -1;
}

int GzipHandle::fill()
{
    if (rw_mode || !inner_ || !ready_)
        return fail(EBADF);
    z_stream& z = z_->z;
    z.next_out = buffer.get();
    z.avail_out = (uInt)capacity;
    while (z.avail_out > 0) {
        bool ended = false;
        if (z.avail_in == 0) {
            ssize_t got = inner_->read(compressed_.get(), kCompressedSize);
            if (got < 0)
                return fail(inner_->error() ? inner_->error() : EIO);
            z.next_in = compressed_.get();
            z.avail_in = (uInt)got;
            ended = got == 0;
        }
        if (ended) {
            int r = inflate(&z, Z_FINISH);
            if (r == Z_STREAM_END) {
                inMember_ = false;
                break;
            }
            if (r == Z_BUF_ERROR) {
                // A gzip stream ends with a member's trailer: data that stop
                // inside a member are a read error, not a short success.
                if (inMember_) {
                    truncated_ = true;
                    return fail(EIO);
                }
                break;
            }
            if (r != Z_OK)
                return fail(EIO);
            continue;
        }
        inMember_ = true;
        int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            // The next gzip member, if any, continues the same stream.
            inMember_ = false;
            inflateReset(&z);
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            return fail(EIO);
        }
    }
    cursor = buffer.get();
    remaining = capacity - z.avail_out;
    offset += (int64_t)remaining;
    return 0;
}

const char* GzipHandle::strerror()
{
    return truncated_ ? "truncated file" : BufferIOHandle::strerror();
}

int GzipHandle::flush()
{
    if (!rw_mode || !inner_ || !ready_)
        return fail(EBADF);
    z_stream& z = z_->z;
    z.next_in = buffer.get();
    z.avail_in = (uInt)(capacity - remaining);
    while (z.avail_in > 0) {
        z.next_out = compressed_.get();
        z.avail_out = (uInt)kCompressedSize;
        if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR)
            return fail(EIO);
        size_t produced = kCompressedSize - z.avail_out;
        if (produced > 0 && inner_->write(compressed_.get(), produced) != (ssize_t)produced)
            return fail(inner_->error() ? inner_->error() : EIO);
    }
    offset += (int64_t)(capacity - remaining);
    cursor = buffer.get();
    remaining = capacity;
    return 0;
}

int GzipHandle::finish()
{
    z_stream& z = z_->z;
    if (flush() < 0)
        return -1;
    for (;;) {
        z.next_out = compressed_.get();
        z.avail_out = (uInt)kCompressedSize;
        int r = deflate(&z, Z_FINISH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
            return fail(EIO);
        size_t produced = kCompressedSize - z.avail_out;
        if (produced > 0 && inner_->write(compressed_.get(), produced) != (ssize_t)produced)
            return fail(inner_->error() ? inner_->error() : EIO);
        if (r == Z_STREAM_END)
            return 0;
    }
}

int GzipHandle::close()
{
    if (closed_)
        return err != 0 ? -1 : 0;
    closed_ = true;
    if (ready_) {
        if (rw_mode) {
            if (inner_ && err == 0)
                (void)finish();
            deflateEnd(&z_->z);
        } else {
            inflateEnd(&z_->z);
        }
        ready_ = false;
    }
    if (inner_ && inner_->close() < 0 && err == 0)
        err = inner_->error() ? inner_->error() : EIO;
    return err != 0 ? -1 : 0;
}
