/*
 * Walks a Unix ar archive from front to back on a stdio stream. ar_open checks or writes the
 * magic, ar_next moves to the next real member, taking in the long-name table on the way, and
 * ar_read hands out its bytes. The calls share the count left, which says how much of the current
 * member still lies ahead of the stream position, so the stream must not be moved by others. A
 * failure sets left to -1, and ar_next and ar_read then keep failing.
 */
#include "readdata/io/ArFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kMagic[8] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};

// Decimal digits from the field's start, ended by a blank or the field's end;
// a blank first byte is 0. False for anything else or overflow of limit.
bool fieldNumber(const char* field, int width, int64_t limit, int64_t& out)
{
    out = 0;
    int i = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) {
        out = out * 10 + (field[i] - '0');
        // Checked after each digit, so a long field is refused as soon as it passes limit. "1234
        // " gives 1234 and "12a4" is refused.
        if (out > limit)
            return false;
    }
    return i == width || field[i] == ' ';
}

int failState(ar_file* ar, int code)
{
    // Later calls see -1 and return at once without setting errno again.
    ar->left = -1;
    errno = code;
    return -1;
}

} // namespace

ar_file* ar_open(const char* path, const char* mode)
{
    if (!mode || std::strlen(mode) != 1) {
        errno = EINVAL;
        return nullptr;
    }
    bool writing = mode[0] != 'r';
    FILE* f = std::fopen(path, writing ? "w" : "r");
    if (!f)
        return nullptr;
    if (!writing) {
        char magic[8];
        size_t got = std::fread(magic, 1, sizeof magic, f);
        if (got != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0) {
            // errno is saved before fclose, which may change it. A short or wrong magic without a
            // stream error is reported as EINVAL.
            int code = std::ferror(f) ? errno : EINVAL;
            std::fclose(f);
            errno = code ? code : EINVAL;
            return nullptr;
        }
    } else if (std::fwrite(kMagic, 1, sizeof kMagic, f) != sizeof kMagic) {
        int code = errno ? errno : EIO;
        std::fclose(f);
        errno = code;
        return nullptr;
    }
    // Zeroed memory means left is 0, so the first ar_next skips nothing, and there is no name
    // table yet.
    ar_file* ar = static_cast<ar_file*>(std::calloc(1, sizeof(ar_file)));
    if (!ar) {
        std::fclose(f);
        errno = ENOMEM;
        return nullptr;
    }
    ar->stream = f;
    ar->writing = writing;
    return ar;
}

// Loops over headers until one describes a real member; name tables and symbol tables are consumed
// silently. The name it returns points into ar and holds only until the next call, which may
// overwrite shortName or free longNames.
int ar_next(ar_file* ar, ar_member* member)
{
    if (!ar || ar->writing)
        return (errno = EINVAL), -1;
    if (!member)
        return (errno = EFAULT), -1;
    for (;;) {
        if (ar->left < 0)
            return -1;
        if (ar->left > 0 && std::fseek(ar->stream, (long)ar->left, SEEK_CUR) != 0)
            return failState(ar, errno ? errno : EIO);
        ar->left = 0;
        char h[60];
        size_t got = std::fread(h, 1, sizeof h, ar->stream);
        // Nothing at all where a header would start is the regular end; a partial header is an
        // error.
        if (got == 0 && !std::ferror(ar->stream)) {
            member->name = nullptr;
            member->nameLength = 0;
            member->size = 0;
            member->mtime = 0;
            return 0;
        }
        if (got != sizeof h)
            return failState(ar, std::ferror(ar->stream) ? EIO : EINVAL);
        // Each header ends in a backquote and a newline; anything else means the position is not
        // at a header.
        if (h[58] != 0x60 || h[59] != 0x0a)
            return failState(ar, EINVAL);
        int64_t size;
        if (!fieldNumber(h + 48, 10, INT32_MAX, size))
            return failState(ar, EINVAL);
        // Member data is padded to an even length: size 5 gives 6, size 6 stays 6.
        ar->left = (size + 1) & ~(int64_t)1;
        if (h[0] == '/') {
            if (h[1] == '/') {
                // Bounded by the 32-bit size field; freed by ar_close.
                char* table = static_cast<char*>(std::malloc((size_t)size + 1));
                if (!table)
                    return failState(ar, ENOMEM);
                if (std::fread(table, 1, (size_t)size, ar->stream) != (size_t)size) {
                    std::free(table);
                    return failState(ar, std::ferror(ar->stream) ? EIO : EINVAL);
                }
                table[size] = '\0';
                std::free(ar->longNames);
                ar->longNames = table;
                ar->longNamesLength = (int32_t)size;
                // Leaves just the pad byte, 0 or 1, for the next turn to skip.
                ar->left -= size;
                continue;
            }
            if (h[1] >= '0' && h[1] <= '9') {
                int64_t at;
                if (!fieldNumber(h + 1, 15, 999999999999999LL, at))
                    continue; // not a name reference: skipped like a symbol table
                // A reference such as "/0" needs a table read earlier and an offset inside it.
                if (!ar->longNames || at >= ar->longNamesLength)
                    return failState(ar, EINVAL);
                const char* start = ar->longNames + at;
                const char* nl = static_cast<const char*>(
                    std::memchr(start, '\n', (size_t)(ar->longNamesLength - at)));
                // Table entries end in "/" and a newline. With "long_file_name.txt/" and a newline
                // at offset 0, nl is at 19 and the name has 18 bytes. The nl == start test comes
                // first so that nl[-1] stays inside the table.
                if (!nl || nl == start || nl[-1] != '/')
                    return failState(ar, EINVAL);
                member->name = start;
                member->nameLength = (int32_t)(nl - 1 - start);
            } else {
                continue; // symbol tables
            }
        } else {
            int n = 0;
            // A short name ends at '/' or fills all 16 bytes, which is why it carries a length and
            // no terminator.
            while (n < 16 && h[n] != '/')
                ++n;
            std::memcpy(ar->shortName, h, (size_t)n);
            member->name = ar->shortName;
            member->nameLength = n;
        }
        // A bad time is reported as -1 and does not fail the member, unlike a bad size.
        int64_t mtime;
        if (h[16] == ' ')
            member->mtime = 0;
        else if (fieldNumber(h + 16, 12, INT64_MAX / 10, mtime))
            member->mtime = mtime;
        else
            member->mtime = -1;
        // The size without the pad byte, which left does include.
        member->size = (int32_t)size;
        return 0;
    }
}

// Returns 0 once the member is used up. The pad byte counts as readable: a member of size 5 asked
// for 100 bytes yields 6, so callers that want the data alone must limit themselves to
// member->size.
int64_t ar_read(ar_file* ar, ar_member* member, void* buffer, size_t n)
{
    if (!ar || ar->writing)
        return (errno = EINVAL), -1;
    if (!member)
        return (errno = EFAULT), -1;
    if (ar->left < 0)
        return -1;
    size_t want = n < (uint64_t)ar->left ? n : (size_t)ar->left;
    size_t got = std::fread(buffer, 1, want, ar->stream);
    // want never exceeds what the header promised, so a short read means a truncated file or a
    // stream error.
    if (got != want)
        return failState(ar, std::ferror(ar->stream) ? EIO : EINVAL);
    ar->left -= (int64_t)got;
    return (int64_t)got;
}

int ar_close(ar_file* ar)
{
    if (!ar)
        return 0;
    std::free(ar->longNames);
    // When writing, buffered bytes may reach the file only here, so the result matters.
    int r = ar->stream ? std::fclose(ar->stream) : 0;
    std::free(ar);
    return r;
}
