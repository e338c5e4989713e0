/*
 * Holds sets of names in two forms: a hash set in memory and a set kept in an LMDB file. load
 * reads a text list piece by piece and hands each name to insert. The memory set stores pointers
 * into chunks it fills itself, so the chunks must live as long as the set. The LMDB set forwards
 * its work to file_.
 */
#include "readdata/filters/StringSet.h"

#include "base/BinaryBytes.h"
#include "readdata/io/IOHandle.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kLineBuffer = 65536;

// The name in one line (or one 65,535-byte stretch of a longer line) of a
// list file, without leading and trailing white space; null for a comment.
const char* trimLine(char* line, size_t length)
{
    // Only a '#' in the first byte makes a comment; after leading blanks it is part of the name.
    if (length > 0 && line[0] == '#')
        return nullptr;
    line[length] = 0;
    char* begin = line;
    while (*begin && isspace((unsigned char)*begin))
        ++begin;
    char* end = line + length;
    // Also strips a newline or carriage return, so lists with CRLF line ends work.
    while (end > begin && isspace((unsigned char)end[-1]))
        --end;
    *end = 0;
    return begin;
}

}  // namespace

StringSetBase::~StringSetBase() = default;

// Names inserted before a failure remain, so false can leave a partly filled set.
bool StringSetBase::load(const char* path)
{
    loadError.clear();
    std::unique_ptr<IOHandle> in(IOHandle::create(path, "r"));
    if (!in) {
        loadError = std::strerror(errno);
        return false;
    }
    std::unique_ptr<char[]> line(new char[kLineBuffer]);
    for (;;) {
        // One byte is held back for the terminator that trimLine writes at line[length].
        ssize_t n = in->read_until(line.get(), kLineBuffer - 1, '\n');
        if (n < 0) {
            // A failed read is not the end of the list.
            errno = in->error() ? in->error() : EIO;
            loadError = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        // A BAM or another binary file named by mistake is no list of names.
        if (hasBinaryBytes(line.get(), (size_t)n)) {
            errno = EINVAL;
            loadError = "binary data, not a list of names";
            return false;
        }
        if (const char* name = trimLine(line.get(), (size_t)n))
            insert(name);
    }
    // An error may show only at close, so success is reported after it.
    if (in->close() != 0) {
        loadError = in->strerror();
        return false;
    }
    return true;
}

// ---- StringHashSet ----

size_t StringHashSet::Hash::operator()(const char* s) const
{
    // Hashes the text and not the pointer, to agree with Equal. The value wraps modulo 2^64; "AB"
    // gives 65 * 131 + 66 = 8581.
    uint64_t h = 0;
    for (const uint8_t* p = (const uint8_t*)s; *p; ++p)
        h = h * 131 + *p;
    return (size_t)h;
}

bool StringHashSet::Equal::operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }

StringHashSet::~StringHashSet() = default;

// The copy stays in place: growing chunks_ moves the owning pointers, not the blocks. The byte at
// name[length] must be the terminator, because it is copied too.
const char* StringHashSet::store(const char* name, size_t length)
{
    const size_t need = length + 1;
    char* out;
    if (need > kChunkSize) {
        // A name longer than a chunk gets a block of its own.
        chunks_.emplace_back(new char[need]);
        // chunk_ and used_ are left alone, so the current chunk goes on filling with later names.
        out = chunks_.back().get();
    } else {
        if (!chunk_ || kChunkSize - used_ < need) {
            chunks_.emplace_back(new char[kChunkSize]);
            chunk_ = chunks_.back().get();
            used_ = 0;
        }
        out = chunk_ + used_;
        used_ += (uint32_t)need;
    }
    std::memcpy(out, name, need);
    return out;
}

bool StringHashSet::insert(const char* name)
{
    if (names_.empty())
        names_.max_load_factor(1.0f);
    // Copied first because the set keeps the pointer and load reuses its buffer. A repeated name
    // takes chunk space again although the set ignores it.
    names_.insert(store(name, std::strlen(name)));
    return true;
}

bool StringHashSet::contains(const char* name) { return names_.count(name) != 0; }

// ---- StringMdbSet ----

StringMdbSet::StringMdbSet(const std::string& filename, const std::string& mode, uint64_t mapSize)
    : filename_(filename), mode_(mode), mapSize_(mapSize)
{
    open();
}

StringMdbSet::~StringMdbSet() { close(); }

void StringMdbSet::open() { file_.open(filename_, mode_, mapSize_); }

void StringMdbSet::close() { file_.close(); }

void StringMdbSet::reopen(const std::string& filename, const std::string& mode, uint64_t mapSize)
{
    filename_ = filename;
    mode_ = mode;
    mapSize_ = mapSize;
    open();
}

// A non-zero result of whatever kind counts as absent.
bool StringMdbSet::contains(const char* name) { return get(name) == 0; }

uint64_t StringMdbSet::size() { return file_.count(); }

bool StringMdbSet::insert(const char* name)
{
    // The key leaves out the terminating zero; get and erase measure it the same way and must
    // continue to, or they would miss stored names.
    file_.put(name, std::strlen(name));
    return true;
}

int StringMdbSet::putAll(const std::vector<std::string>& names)
{
    file_.putAll(names);
    return 0;
}

// putAll has no result other than 0, so this is true whenever putAll returns.
bool StringMdbSet::insertAll(const std::vector<std::string>& names) { return putAll(names) == 0; }

int StringMdbSet::get(const char* name) { return file_.get(name, std::strlen(name)); }

int StringMdbSet::erase(const char* name) { return file_.erase(name, std::strlen(name)); }

uint64_t StringMdbSet::mapSize() { return file_.mapSize(); }
