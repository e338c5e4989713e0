// The one byte-stream abstraction: every file is opened, read, written,
// positioned and closed through an IOHandle, whatever it lives on.
//
// Failures are reported by return value (-1 or null) with an errno value kept
// as the handle's error code (BGZFHandle keeps a flag word instead). This
// layer never prints; callers format messages with strerror().
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>

class thread_coop;

class IOHandle {
public:
    // (user word, provisional end offset, real end offset) of a finished block.
    using BlockCallback = void (*)(uint64_t user, int64_t provisional, int64_t real);
    // (user word, 0) -> memory budget in bytes for asynchronous compression.
    using BudgetCallback = int64_t (*)(uint64_t user, int64_t unused);
    using OffsetMap = std::map<int64_t, int64_t>;

    // A writer writes out what it holds first; failures are only recorded.
    virtual ~IOHandle();
    IOHandle(const IOHandle&) = delete;
    IOHandle& operator=(const IOHandle&) = delete;

    // A second reader of the same data with its own position (from 0), for
    // another thread; it must be destroyed before this handle. Null, with the
    // error code set, where the kind has none (writers, gzip streams).
    [[nodiscard]] virtual IOHandle* clone() = 0;
    // Opens another file through the same family of kinds.
    [[nodiscard]] virtual IOHandle* open(const char* path, const char* mode) = 0;
    // Writes out pending data and releases the file; only destruction may
    // follow. -1 when any error was recorded (memory views: always 0).
    [[nodiscard]] virtual int close() = 0;
    // A writer flushes first. size > 0 replaces the buffer; a reader skips its
    // unread buffered bytes, so set it before the first read.
    [[nodiscard]] virtual int setbuf(size_t size);
    // Up to n bytes, across refills; 0 at the end, -1 on failure or a writer.
    [[nodiscard]] virtual ssize_t read(void* buffer, size_t n) = 0;
    // n or -1 (also on a reader).
    [[nodiscard]] virtual ssize_t write(const void* buffer, size_t n) = 0;
    // SEEK_SET, SEEK_CUR or SEEK_END; (0, SEEK_CUR) is the tell. -1 on failure.
    [[nodiscard]] virtual int64_t seek(int64_t offset, int whence) = 0;
    // Like read, but stops right after the first delimiter (counted).
    [[nodiscard]] virtual ssize_t read_until(void* buffer, size_t n, char delimiter) = 0;
    // Writes out everything buffered; -1 on a reader (memory views: 0).
    [[nodiscard]] virtual int flush() = 0;
    // Appends bytes [begin, end) of source: 0, -2 source read failed, -3 write
    // failed; BGZFHandle copies whole blocks and fills map (-1: unsuitable
    // source). The base version moves 1,024-byte chunks and ignores map.
    [[nodiscard]] virtual int copy(IOHandle* source, int64_t begin, int64_t end, OffsetMap* map);
    // Total size of the data (compressed bytes for compressed kinds); -1 unknown.
    [[nodiscard]] virtual int64_t size();
    // Modification time in seconds since the epoch; -1 unknown.
    [[nodiscard]] virtual int64_t mtime();
    // Asynchronous block compression on pool (BGZFHandle writers): 1 done,
    // 0 not supported, -1 failed to drain the previous state.
    [[nodiscard]] virtual int setAsync(thread_coop* pool, BlockCallback block, uint64_t user,
                                       BudgetCallback budget);
    // Provisional virtual offset of the next byte of a BGZFHandle writer; -1 otherwise.
    [[nodiscard]] virtual int64_t voffset();
    // The error code (0: none); BGZFHandle: its flag word.
    [[nodiscard]] virtual int error();
    // The text of the error code.
    [[nodiscard]] virtual const char* strerror();

    // Picks the kind by prefix: "http://", "https://", "s3://", "oss://"
    // (remote objects, HTTPFile.h; missing object-store credentials throw
    // RuntimeError), "mmap://", otherwise a local path. Mode "w" writes (a
    // local path is never opened through a symbolic link: outputs are created
    // through PendingOutput), "q" queries size and mtime, anything else reads.
    // Null with errno set on failure.
    [[nodiscard]] static IOHandle* create(const char* path, const char* mode);
    // As create, then a file whose extension is exactly "gz" is wrapped in a
    // BGZFHandle of the default level.
    [[nodiscard]] static IOHandle* createGz(const char* path, const char* mode);
    // Size of the file at path (opened with "q"); -1 when it cannot be opened.
    [[nodiscard]] static int64_t fileSize(const char* path);
    // Whether the path names a remote object ("http://", "https://", "s3://", "oss://").
    static bool isRemote(const char* path);
    // Whether the text after the last '.' of the file name is exactly "gz".
    static bool hasGzExtension(const char* path);

    // Formats as vappendFormat does (a NaN as "nan") and writes the text in
    // one write (never the NUL); the result of that write.
    int printf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // Reads one line into a malloc-owned buffer kept by the caller (grown by
    // doubling from 4,096). Bytes stored ('\n' included, NUL after), 0 at the
    // end, -1 on a null reference or a failed allocation. A failed read ends
    // the line like the end of data.
    [[nodiscard]] ssize_t getline(char*& line, size_t& capacity, char delimiter = '\n');
    // Reads until n bytes or the end: the count read, -1 when a read fails.
    [[nodiscard]] ssize_t readUpTo(void* buffer, size_t n);

    bool isWriter() const { return rw_mode; }
    bool isClone() const { return clone_flag; }

protected:
    IOHandle(bool writer, bool isClone) : rw_mode(writer), clone_flag(isClone) {}
    // Records a failure: sets the error code, returns -1.
    int fail(int code)
    {
        err = code;
        return -1;
    }

    bool rw_mode;
    bool clone_flag;
    int32_t err = 0;
};

// The variadic front of IOHandle::printf.
int ioprintf(IOHandle* handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
