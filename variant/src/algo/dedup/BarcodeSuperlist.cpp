/*
 * Reads a barcode list, plain or gzip, into a TagStat line by line. loadBarcodeSuperlist opens the
 * file through openText, strips the line end, then checks and counts the line, and reports failure
 * by a message and false. checkUnusedSuperlist runs the same loader into a throwaway TagStat and
 * turns false into an exception.
 */
#include "algo/dedup/BarcodeSuperlist.h"

#include "algo/umi/TagStat.h"
#include "base/BinaryBytes.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineBuffer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Closes before deleting; the close result is dropped, as the handles here are opened for reading.
struct HandleCloser {
    void operator()(IOHandle* h) const
    {
        if (h)
            (void)h->close();
        delete h;
    }
};
using Handle = std::unique_ptr<IOHandle, HandleCloser>;

// The file's handle from its first byte, decompressing when it starts with
// the gzip magic; null with errno set when it cannot be opened or read.
Handle openText(const std::string& path)
{
    Handle h(IOHandle::create(path.c_str(), "r"));
    if (!h)
        return nullptr;
    uint8_t magic[2] = {0, 0};
    ssize_t got = h->read(magic, 2);
    if (got < 0) {
        errno = EIO;
        return nullptr;
    }
    // The magic bytes are already consumed. A handle that cannot seek back is replaced by a newly
    // opened one, so the first two characters are not lost.
    if (h->seek(0, SEEK_SET) != 0) {
        h.reset(IOHandle::create(path.c_str(), "r"));
        if (!h)
            return nullptr;
    }
    // A file shorter than two bytes is taken as plain text. release gives up the raw handle, so h
    // no longer closes it.
    if (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b)
        return Handle(new GzipHandle(h.release(), -1));
    return h;
}

}  // namespace

bool loadBarcodeSuperlist(const std::string& path, TagStat& stat, int32_t barcodeLength)
{
    const std::string shown = redactSecrets(path);
    Handle in = openText(path);
    if (!in) {
        fprintf(stderr, "Failed to open %s: %s\n", shown.c_str(), std::strerror(errno));
        return false;
    }
    LineBuffer buffer;
    int32_t loaded = 0;
    ssize_t n;
    while ((n = buffer.read(*in)) > 0) {
        char* line = buffer.line;
        if (line[n - 1] == '\n')
            --n;
        if (n > 0 && line[n - 1] == '\r')
            --n;
        line[n] = 0;
        if (hasBinaryBytes(line, (size_t)n)) {
            fprintf(stderr, lookupErrorFormat("Barcode superlist %s holds binary data, not barcodes\n"), shown.c_str());
            return false;
        }
        if (line[0] == '#')
            continue;
        // An empty line has length 0 and so fails here for a positive barcodeLength. A negative
        // one turns the check off, and an empty line is then counted as an empty barcode.
        if (barcodeLength >= 0 && n != barcodeLength) {
            fprintf(stderr, "barcode %s len %d not equal to %d\n", line, (int)n, (int)barcodeLength);
            return false;
        }
        stat.count(line, 1);
        ++loaded;
    }
    // getline ends a failed read like the end of the file: a damaged list
    // must not pass as a shorter one.
    if (n < 0 || in->error() != 0) {
        fprintf(stderr, "Failed to read %s: %s\n", shown.c_str(), in->strerror());
        return false;
    }
    fprintf(stderr, "%d barcodes in superlist %s\n", (int)loaded, shown.c_str());
    return true;
}

void checkUnusedSuperlist(const std::string& owner, const std::string& path)
{
    TagStat scratch;
    if (!loadBarcodeSuperlist(path, scratch, -1))
        throw RuntimeError(
            formatError("%s: Failed to load barcode superlist file %s\n", owner.c_str(), redactSecrets(path).c_str()));
}
