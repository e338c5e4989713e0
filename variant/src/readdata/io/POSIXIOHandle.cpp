#include "readdata/io/POSIXIOHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

POSIXIOHandle::POSIXIOHandle(int fd, bool writer)
    : BufferIOHandle(writer, false, kBufferSize), fd_(fd)
{
    takeSize();
}

int POSIXIOHandle::openMode(const char* path, const char* mode, bool readWrite)
{
    int flags = O_RDONLY;
    // Only temporary files are opened for writing by name (outputs go through
    // PendingOutput): a link planted in their place is never followed.
    if (mode[0] == 'w')
        flags = (readWrite ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW;
    else if (mode[0] == 'q')
        flags = O_RDONLY | O_NONBLOCK;
    return ::open(path, flags | O_CLOEXEC, 0666);
}

POSIXIOHandle::POSIXIOHandle(const char* path, const char* mode)
    : BufferIOHandle(mode[0] == 'w', false, kBufferSize)
{
    fd_ = openMode(path, mode);
    if (fd_ < 0) {
        err = errno;
        return;
    }
    takeSize();
}

POSIXIOHandle::POSIXIOHandle(int fd, int64_t size)
    : BufferIOHandle(false, true, kBufferSize), fd_(fd), size_(size)
{
}

void POSIXIOHandle::takeSize()
{
    if (fd_ < 0)
        return;
    off_t end = lseek(fd_, 0, SEEK_END);
    if (end >= 0 && lseek(fd_, 0, SEEK_SET) == 0)
        size_ = end;
}

POSIXIOHandle::~POSIXIOHandle()
{
    if (fd_ >= 0) {
        if (rw_mode)
            (void)writeOut();
        if (!clone_flag)
            ::close(fd_);
    }
}

int POSIXIOHandle::writeOut()
{
    size_t pending = capacity - remaining;
    const uint8_t* p = buffer.get();
    while (pending > 0) {
        ssize_t w = clone_flag ? pwrite(fd_, p, pending, offset) : ::write(fd_, p, pending);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        p += w;
        pending -= (size_t)w;
        offset += w;
    }
    cursor = buffer.get();
    remaining = capacity;
    return 0;
}

int POSIXIOHandle::flush()
{
    if (fd_ < 0 || !rw_mode)
        return fail(EBADF);
    return writeOut();
}

int POSIXIOHandle::fill()
{
    if (fd_ < 0 || rw_mode)
        return fail(EBADF);
    ssize_t got;
    do {
        got = clone_flag ? pread(fd_, buffer.get(), capacity, offset) : ::read(fd_, buffer.get(), capacity);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail(errno);
    cursor = buffer.get();
    remaining = (size_t)got;
    offset += got;
    return 0;
}

int64_t POSIXIOHandle::seek(int64_t off, int whence)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (off == 0 && whence == SEEK_CUR)
        return position();
    if (rw_mode || size_ < 0)
        return fail(EBADF);
    int64_t target;
    switch (whence) {
    case SEEK_SET:
        target = off;
        break;
    case SEEK_CUR:
        target = position() + off;
        break;
    case SEEK_END:
        target = size_ + off;
        break;
    default:
        return fail(EINVAL);
    }
    if (target < 0 || target > size_)
        return fail(EINVAL);
    // Bytes still in the buffer: move the cursor only (a peek-and-step-back
    // costs no system call).
    size_t held = (size_t)(cursor - buffer.get()) + remaining;
    if (target >= offset - (int64_t)held && target < offset) {
        cursor = buffer.get() + (held - (size_t)(offset - target));
        remaining = (size_t)(offset - target);
        return target;
    }
    int64_t old = offset;
    remaining = 0;
    cursor = buffer.get();
    offset = target;
    if (!clone_flag && target != old && lseek(fd_, target, SEEK_SET) < 0)
        return fail(errno);
    return target;
}

int POSIXIOHandle::close()
{
    if (fd_ >= 0) {
        if (rw_mode)
            (void)writeOut();
        if (!clone_flag && ::close(fd_) < 0 && err == 0)
            err = errno;
        fd_ = -1;
    }
    return err != 0 ? -1 : 0;
}

IOHandle* POSIXIOHandle::clone()
{
    if (fd_ < 0 || rw_mode) {
        err = EBADF;
        return nullptr;
    }
    return new POSIXIOHandle(fd_, size_);
}

IOHandle* POSIXIOHandle::open(const char* path, const char* mode)
{
    return IOHandle::create(path, mode);
}

int64_t POSIXIOHandle::size()
{
    return size_;
}

int64_t POSIXIOHandle::mtime()
{
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) < 0)
        return -1;
    return st.st_mtime;
}
