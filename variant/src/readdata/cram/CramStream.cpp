/*
 * Puts an IOHandle behind htslib's hFILE, so that the codec's reads, seeks and writes on a stream
 * become calls on that handle. A stream is an IOStream made by newStream; the stream functions
 * recover the handle from it, and closing the stream deletes the handle. The first
 * codecStreamsUsable() proves the interface on memory and then registers the scheme handlers,
 * which open paths through openByPath. If that proof fails, openCodecStream returns null and
 * stageCramFile can supply a local copy of an input instead.
 */
#include "readdata/cram/CramStream.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"

#include <htslib/hfile.h>
#include <htslib/hts.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <unistd.h>

// htslib's plugin interface (its hfile_internal.h, not installed by the
// development package), stable across libhts.so.3 since plugins build on it.
extern "C" {
struct hFILE_backend {
    ssize_t (*read)(hFILE* fp, void* buffer, size_t nbytes);
    ssize_t (*write)(hFILE* fp, const void* buffer, size_t nbytes);
    off_t (*seek)(hFILE* fp, off_t offset, int whence);
    int (*flush)(hFILE* fp);
    int (*close)(hFILE* fp);
};

struct hFILE_scheme_handler {
    hFILE* (*open)(const char* filename, const char* mode);
    int (*isremote)(const char* filename);
    const char* provider;
    // 0 to 100 (higher wins); below 2000, vopen is never read.
    int priority;
    hFILE* (*vopen)(const char* filename, const char* mode, va_list args);
};

hFILE* hfile_init(size_t struct_size, const char* mode, size_t capacity);
void hfile_destroy(hFILE* fp);
void hfile_add_scheme_handler(const char* scheme, const struct hFILE_scheme_handler* handler);
}

namespace {

// htslib allocates this (hfile_init with its size); base must come first.
struct IOStream {
    hFILE base;
    IOHandle* io;
};

// Valid only for streams made by newStream: the cast relies on base being at offset 0 of IOStream.
IOHandle* streamIO(hFILE* fp) { return reinterpret_cast<IOStream*>(fp)->io; }

// htslib reads the reason of a failure from errno.
int ioErrno(IOHandle* io) { return io->error() > 0 ? io->error() : EIO; }

ssize_t streamRead(hFILE* fp, void* buffer, size_t n)
{
    IOHandle* io = streamIO(fp);
    ssize_t r = io->read(buffer, n);
    if (r < 0)
        errno = ioErrno(io);
    return r;
}

ssize_t streamWrite(hFILE* fp, const void* buffer, size_t n)
{
    IOHandle* io = streamIO(fp);
    ssize_t r = io->write(buffer, n);
    if (r < 0)
        errno = ioErrno(io);
    return r;
}

off_t streamSeek(hFILE* fp, off_t offset, int whence)
{
    IOHandle* io = streamIO(fp);
    int64_t r = io->seek(offset, whence);
    if (r < 0)
        errno = ioErrno(io);
    return (off_t)r;
}

int streamFlush(hFILE* fp)
{
    IOHandle* io = streamIO(fp);
    // A reader has nothing to flush, so it reports success without touching the handle.
    if (!io->isWriter())
        return 0;
    int r = io->flush();
    if (r < 0)
        errno = ioErrno(io);
    return r;
}

// The handle is deleted whether or not close succeeded, so nothing may use the stream's io
// afterwards; a failure reaches hclose through the result and errno.
int streamClose(hFILE* fp)
{
    IOHandle* io = streamIO(fp);
    int r = io->close();
    if (r < 0)
        errno = ioErrno(io);
    delete io;
    return r < 0 ? -1 : 0;
}

const hFILE_backend kBackend = {streamRead, streamWrite, streamSeek, streamFlush, streamClose};

// On null the caller still owns io; otherwise the stream does. Capacity 0 leaves the buffer size
// to htslib.
hFILE* newStream(IOHandle* io, const char* mode)
{
    hFILE* fp = hfile_init(sizeof(IOStream), mode, 0);
    if (!fp)
        return nullptr;
    reinterpret_cast<IOStream*>(fp)->io = io;
    fp->backend = &kBackend;
    return fp;
}

// The scheme handler: htslib hands its C callers' paths here, so nothing may
// throw through it (missing object-store credentials become EACCES).
hFILE* openByPath(const char* path, const char* mode)
{
    IOHandle* io = nullptr;
    try {
        io = IOHandle::create(path, mode);
    } catch (const std::exception&) {
        errno = EACCES;
        return nullptr;
    }
    if (!io)
        return nullptr;
    hFILE* fp = newStream(io, mode);
    if (!fp) {
        (void)io->close();
        delete io;
        // Set last, because closing and deleting the handle may change errno.
        errno = ENOMEM;
    }
    return fp;
}

int alwaysRemote(const char*) { return 1; }
int neverRemote(const char*) { return 0; }

// Above the priority of htslib's own network plugins (50).
const hFILE_scheme_handler kRemoteHandler = {openByPath, alwaysRemote, "variant IOHandle", 100, nullptr};
const hFILE_scheme_handler kMappedHandler = {openByPath, neverRemote, "variant IOHandle", 100, nullptr};

// Reads and seeks a stream over known bytes larger than htslib's buffer and
// checks every byte, the positions and that our close ran.
bool roundTripWorks()
{
    std::vector<uint8_t> data(200000);
    // i * 131 repeats every 256 bytes, so the i >> 9 term adds one per 512 bytes; data served from
    // a neighbouring 512-byte block then fails the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 131 + (i >> 9));
    auto* io = new MemoryIOHandle(data.data(), (int64_t)data.size());
    hFILE* fp = newStream(io, "r");
    if (!fp) {
        delete io;
        return false;
    }
    std::vector<uint8_t> back(data.size());
    bool ok = hread(fp, back.data(), back.size()) == (ssize_t)back.size() && back == data && hgetc(fp) == EOF;
    ok = ok && hseek(fp, 123457, SEEK_SET) == 123457 && hgetc(fp) == data[123457] && htell(fp) == 123458;
    // After the seek to 200000 - 10 = 199990, hgetc takes that byte, so the peek below must show
    // the four bytes from 199991 on.
    ok = ok && hseek(fp, -10, SEEK_END) == (off_t)data.size() - 10 && hgetc(fp) == data[data.size() - 10];
    ok = ok && hpeek(fp, back.data(), 4) == 4 && std::memcmp(back.data(), &data[data.size() - 9], 4) == 0;
    // hclose stands first so that the stream and its handle are released even when an earlier
    // check failed.
    return hclose(fp) == 0 && ok;
}

std::atomic<bool> disabled{false};

bool checkAndRegister()
{
    const char* version = hts_version();
    if (!version || std::strncmp(version, "1.", 2) != 0 || !roundTripWorks())
        return false;
    // Loads htslib's own plugins first, so that ours outrank them whatever
    // the order in which the library fills its scheme table.
    (void)hfile_has_plugin("libcurl");
    for (const char* scheme : {"http", "https", "s3", "oss"})
        hfile_add_scheme_handler(scheme, &kRemoteHandler);
    hfile_add_scheme_handler("mmap", &kMappedHandler);
    return true;
}

std::mutex stagingMutex;
std::string stagingDirectory;

void removeStaged(const std::string* local)
{
    (void)unlink(local->c_str());
    delete local;
}

}  // namespace

bool codecStreamsUsable()
{
    // The static's initialisation runs once and makes concurrent first callers wait for the
    // result. The testing switch changes only the answer: handlers already registered stay
    // registered.
    static const bool usable = checkAndRegister();
    return usable && !disabled.load();
}

hFILE* openCodecStream(IOHandle* io, const char* mode)
{
    if (!codecStreamsUsable())
        return nullptr;
    return newStream(io, mode);
}

void setCramStagingDirectory(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(stagingMutex);
    stagingDirectory = dir;
}

void setCodecStreamsDisabledForTesting(bool off) { disabled.store(off); }

std::shared_ptr<const std::string> stageCramFile(const std::string& path)
{
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(stagingMutex);
        dir = stagingDirectory;
    }
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    // Throws, so nothing after a call to it runs; the descriptor has to be closed before.
    auto fail = [&](int code) {
        throw RuntimeError(formatError("Failed to open cram file %s: %s\n", path.c_str(), std::strerror(code)));
    };
    std::unique_ptr<IOHandle> in(IOHandle::create(path.c_str(), "r"));
    if (!in)
        fail(errno ? errno : EIO);
    std::string local = dir + "/staged-XXXXXX.cram";
    // The 5 is the length of ".cram", which follows the six characters mkstemps replaces to make
    // the name unique.
    int fd = mkstemps(local.data(), 5);
    if (fd < 0)
        fail(errno);
    // From here on the file has an owner: a throw below runs removeStaged, so no partial copy is
    // left behind.
    std::shared_ptr<const std::string> staged(new std::string(local), removeStaged);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = in->read(buffer.data(), buffer.size());
        if (n < 0) {
            ::close(fd);
            fail(ioErrno(in.get()));
        }
        if (n == 0)
            break;
        // write may take less than asked: of 1000 bytes with 600 taken, the next turn sends the
        // 400 from offset 600.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buffer.data() + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // Saved before close, which may overwrite errno.
                int e = w < 0 ? errno : EIO;
                ::close(fd);
                fail(e);
            }
            done += w;
        }
    }
    // A delayed write error may show up only at close, so its result decides whether the copy is
    // complete.
    if (::close(fd) != 0)
        fail(errno);
    return staged;
}
