/*
 * Serves reads, writes and seeks directly from the bytes described by data_, size_ and pos_, with
 * pos_ kept between 0 and size_. The classes differ in where the bytes live: caller's memory, a
 * vector, or a mapped file. A write or seek past size_ calls the virtual resize, and a growable
 * kind sets the new data_ and size_ there before the caller goes on. Growth may move the bytes, so
 * a pointer taken from data() earlier must not be used afterwards.
 */
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/io/POSIXIOHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MemoryIOHandle::MemoryIOHandle(const void* data, int64_t size)
    : IOHandle(false, false), data_(static_cast<uint8_t*>(const_cast<void*>(data))), size_(size)
{
}

MemoryIOHandle::MemoryIOHandle(bool writer, bool isClone, uint8_t* data, int64_t size)
    : IOHandle(writer, isClone), data_(data), size_(size)
{
}

MemoryIOHandle::~MemoryIOHandle() = default;

IOHandle* MemoryIOHandle::clone()
{
    // The clone copies the current pointer and size, so a writer must not grow while its clone is
    // in use.
    return new MemoryIOHandle(false, true, data_, size_);
}

IOHandle* MemoryIOHandle::open(const char* path, const char* mode)
{
    return IOHandle::create(path, mode);
}

int MemoryIOHandle::close()
{
    return 0;
}

int MemoryIOHandle::setbuf(size_t)
{
    return 0;
}

int MemoryIOHandle::flush()
{
    return 0;
}

int64_t MemoryIOHandle::size()
{
    return size_;
}

int MemoryIOHandle::resize(int64_t)
{
    return -1;
}

ssize_t MemoryIOHandle::read(void* buffer, size_t n)
{
    if (rw_mode)
        return fail(EBADF);
    // Capping n at INT64_MAX first keeps the signed cast from going negative. With size_ 10 and
    // pos_ 8, a request for 5 takes 2.
    size_t take = (size_t)std::min<int64_t>((int64_t)std::min<size_t>(n, INT64_MAX), size_ - pos_);
    if (take > 0)
        std::memcpy(buffer, data_ + pos_, take);
    pos_ += (int64_t)take;
    return (ssize_t)take;
}

ssize_t MemoryIOHandle::read_until(void* buffer, size_t n, char delimiter)
{
    if (rw_mode)
        return fail(EBADF);
    size_t take = (size_t)std::min<int64_t>((int64_t)std::min<size_t>(n, INT64_MAX), size_ - pos_);
    // Leaving here keeps memchr and memcpy away from the null data_ of an empty handle.
    if (take == 0)
        return 0;
    const void* hit = std::memchr(data_ + pos_, (uint8_t)delimiter, take);
    // The + 1 counts the delimiter: in "ab\ncd" the hit is at offset 2, so 3 bytes are taken.
    if (hit)
        take = (size_t)(static_cast<const uint8_t*>(hit) - (data_ + pos_)) + 1;
    std::memcpy(buffer, data_ + pos_, take);
    pos_ += (int64_t)take;
    return (ssize_t)take;
}

ssize_t MemoryIOHandle::write(const void* buffer, size_t n)
{
    if (!rw_mode)
        return fail(EBADF);
    // Compared by subtraction, since pos_ + n could overflow in the growth test below.
    if (n > (size_t)(INT64_MAX - pos_))
        return fail(ENOMEM);
    if (pos_ + (int64_t)n > size_ && resize(pos_ + (int64_t)n) < 0) {
        // The base resize records no code, so one is supplied here; a code already set is kept.
        if (err == 0)
            err = ENOMEM;
        return -1;
    }
    if (n > 0)
        std::memcpy(data_ + pos_, buffer, n);
    pos_ += (int64_t)n;
    return (ssize_t)n;
}

int64_t MemoryIOHandle::seek(int64_t offset, int whence)
{
    if (offset == 0 && whence == SEEK_CUR)
        return pos_;
    int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = pos_;
        break;
    case SEEK_END:
        base = size_;
        break;
    default:
        return fail(EINVAL);
    }
    if (__builtin_add_overflow(base, offset, &base) || base < 0)
        return fail(EINVAL);
    // A seek to exactly size_ needs no growth; one beyond it extends a writer at once, before any
    // byte is written.
    if (base > size_ && resize(base) < 0)
        return fail(EINVAL);
    pos_ = base;
    return pos_;
}

MallocIOHandle::MallocIOHandle() : MemoryIOHandle(true, false, nullptr, 0)
{
}

MallocIOHandle::~MallocIOHandle() = default;

int MallocIOHandle::resize(int64_t newSize)
{
    if (!rw_mode)
        return fail(EBADF);
    if (newSize < 0)
        return fail(EINVAL);
    try {
        bytes_.resize((size_t)newSize);
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    } catch (const std::length_error&) {
        return fail(ENOMEM);
    }
    // The vector may have reallocated, so the base class's pointer must be refreshed before its
    // next use.
    data_ = bytes_.data();
    size_ = newSize;
    // Shrinking could leave pos_ past the end, and read would then compute a negative remainder.
    pos_ = std::min(pos_, size_);
    return 0;
}

MemmapIOHandle::MemmapIOHandle(const char* path, const char* mode)
    : MemoryIOHandle(mode[0] == 'w', false, nullptr, 0)
{
    // A writable shared mapping needs a descriptor open for reading too.
    fd_ = POSIXIOHandle::openMode(path, mode, true);
    if (fd_ < 0) {
        err = errno;
        return;
    }
    if (rw_mode)
        return; // empty: mapped on its first growth (0 bytes cannot be mapped)
    struct stat st;
    if (fstat(fd_, &st) < 0) {
        err = errno;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    void* m = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
        err = errno;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    data_ = static_cast<uint8_t*>(m);
    // The mapping stays valid after its descriptor is closed, so a reader keeps none; a writer
    // holds fd_ for later growth.
    size_ = mapped_ = st.st_size;
    ::close(fd_);
    fd_ = -1;
}

void MemmapIOHandle::unmap()
{
    if (mapped_ > 0)
        munmap(data_, (size_t)mapped_);
    mapped_ = 0;
    data_ = nullptr;
}

MemmapIOHandle::~MemmapIOHandle()
{
    unmap();
    if (fd_ >= 0)
        ::close(fd_);
}

int MemmapIOHandle::resize(int64_t newSize)
{
    if (!rw_mode || fd_ < 0)
        return fail(EBADF);
    if (newSize < size_)
        return fail(EINVAL);
    if (newSize == size_)
        return 0;
    // After a failed growth the closed descriptor makes later ones fail with EBADF, while the old
    // mapping lasts until destruction. The errno argument is evaluated before close can change it.
    auto failClosing = [&](int code) {
        ::close(fd_);
        fd_ = -1;
        return fail(code);
    };
    // The file is lengthened before it is mapped, because touching mapped pages beyond the end of
    // the file raises SIGBUS.
    if (ftruncate(fd_, newSize) < 0)
        return failClosing(errno);
    void* m = mapped_ > 0 ? mremap(data_, (size_t)mapped_, (size_t)newSize, MREMAP_MAYMOVE)
                          : mmap(nullptr, (size_t)newSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    // The result is held in m until checked, so a failed mremap leaves data_ on the old mapping.
    if (m == MAP_FAILED)
        return failClosing(errno);
    data_ = static_cast<uint8_t*>(m);
    size_ = mapped_ = newSize;
    pos_ = std::min(pos_, size_);
    return 0;
}
