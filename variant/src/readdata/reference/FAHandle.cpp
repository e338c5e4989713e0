#include "readdata/reference/FAHandle.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace {

struct Entry {
    uint32_t position;    // line of the contig in the index file, from 0
    uint32_t length;      // bases
    uint32_t lineBases;   // bases per full line
    uint32_t lineBytes;   // bytes per full line, line end included
    uint64_t offset;      // file offset of the first base
};

// Lets fetch look names up without building a std::string.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// File offset of base p; the index load guarantees it fits in 63 bits.
uint64_t filePosition(const Entry& e, uint64_t p)
{
    return e.offset + p % e.lineBases + p / e.lineBases * e.lineBytes;
}

// A decimal number of at most max, or false. Unlike sscanf("%u") this
// refuses signs and wrap-around, so a hostile index cannot produce a huge
// length or offset by overflow.
bool parseUnsigned(const char*& p, uint64_t max, uint64_t& out)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    uint64_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > max)
            return false;
    }
    out = v;
    return true;
}

} // namespace

struct FAHandle::Index {
    std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries;
    std::vector<const char*> names;   // point at the keys of entries (stable nodes)

    // Reads the ".fai" file; prints what is wrong and returns false.
    bool load(const char* path);
};

bool FAHandle::Index::load(const char* path)
{
    std::unique_ptr<IOHandle> in(IOHandle::create(path, "r"));
    if (!in) {
        int code = errno;
        fprintf(stderr, lookupErrorFormat("Failed to open FASTA index file %s: %s\n"), redactSecrets(path).c_str(), strerror(code));
        return false;
    }
    char line[4096];
    for (int lineNo = 1;; ++lineNo) {
        ssize_t n = in->read_until(line, sizeof line - 1, '\n');
        if (n == 0)
            break;
        if (n < 0) {
            // A read error must not pass for the end of the index: the
            // contigs after it would silently be missing.
            fprintf(stderr, lookupErrorFormat("Failed to read FASTA index file %s: %s\n"), redactSecrets(path).c_str(), in->strerror());
            return false;
        }
        line[n] = '\0';
        // A line longer than the buffer cannot be a sound entry; reading its
        // tail as the next line would invent one.
        if (line[n - 1] != '\n' && n == static_cast<ssize_t>(sizeof line - 1)) {
            fprintf(stderr, lookupErrorFormat("FASTA: Malformed index entry at line %d\n"), lineNo);
            return false;
        }
        char* tab = std::strchr(line, '\t');
        uint64_t length = 0, offset = 0, lineBases = 0, lineBytes = 0;
        bool ok = tab != nullptr;
        if (ok) {
            *tab = '\0';
            const char* p = tab + 1;
            ok = parseUnsigned(p, UINT32_MAX, length) && parseUnsigned(p, INT64_MAX, offset) &&
                 parseUnsigned(p, UINT32_MAX, lineBases) && parseUnsigned(p, UINT32_MAX, lineBytes);
        }
        // Zero bases per line (with bases to fetch) would divide by zero, and
        // fewer bytes than bases per line make the column test meaningless;
        // the last base's file offset must fit a signed seek offset.
        if (ok && length > 0) {
            ok = lineBases > 0 && lineBytes >= lineBases;
            if (ok) {
                unsigned __int128 last = (unsigned __int128)offset + (length - 1) % lineBases +
                                         (unsigned __int128)((length - 1) / lineBases) * lineBytes;
                ok = last < (unsigned __int128)INT64_MAX;
            }
        }
        if (!ok) {
            fprintf(stderr, lookupErrorFormat("FASTA: Malformed index entry at line %d\n"), lineNo);
            return false;
        }
        char* end = line;
        while (std::isgraph(static_cast<unsigned char>(*end)))
            ++end;
        *end = '\0';
        Entry e{static_cast<uint32_t>(names.size()), static_cast<uint32_t>(length),
                static_cast<uint32_t>(lineBases), static_cast<uint32_t>(lineBytes), offset};
        auto [it, added] = entries.try_emplace(std::string(line), e);
        if (!added) {
            fprintf(stderr, lookupErrorFormat("FASTA: Duplicate index entry at line %d\n"), lineNo);
            return false;
        }
        names.push_back(it->first.c_str());
    }
    if (in->close() < 0) {
        fprintf(stderr, lookupErrorFormat("Failed to close file %s: %s\n"), redactSecrets(path).c_str(), in->strerror());
        return false;
    }
    return true;
}

const char* guessGenomeBuild(const std::string& text)
{
    static const struct {
        const char* marker;
        const char* build;
    } kMarkers[] = {
        {"hg38", "hg38"}, {"h38", "hg38"},    {"hs38", "hg38"}, {"grch38", "hg38"},
        {"b37", "b37"},   {"v37", "b37"},     {"hs37", "b37"},  {"grch37", "b37"},
        {"b36", "b36"},   {"hg19", "hg19"},   {"hg18", "hg18"},
    };
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& m : kMarkers)
        if (lower.find(m.marker) != std::string::npos)
            return m.build;
    return "unknown";
}

namespace {

// Scans the start of the FASTA file for its first header and returns the
// build it names ("" when none). Prints and returns false on a bad start.
bool scanFirstHeader(IOHandle* in, const char* path, std::string& build)
{
    char piece[1024];
    for (int lineNo = 1;; ++lineNo) {
        ssize_t n = in->read_until(piece, sizeof piece - 1, '\n');
        if (n == 0)
            return true;
        if (n < 0)
            throw InvalidArgument(formatError("Failed to open FASTA file %s: %s\n", path, in->strerror()));
        piece[n] = '\0';
        if (std::strcmp(piece, "\n") == 0 || std::strcmp(piece, "\r\n") == 0)
            continue;
        if (piece[0] == ';') {
            bool ended = piece[n - 1] == '\n';
            for (int more = 0; !ended && more < 10; ++more) {
                n = in->read_until(piece, sizeof piece - 1, '\n');
                if (n <= 0)
                    break;
                ended = piece[n - 1] == '\n';
            }
            if (!ended) {
                fprintf(stderr, lookupErrorFormat("FASTA: Comment too long at line %d in %s\n"), lineNo, redactSecrets(path).c_str());
                return false;
            }
            continue;
        }
        if (piece[0] == '>') {
            const char* b = guessGenomeBuild(std::string(piece + 1, std::min<size_t>(n - 1, 1022)));
            if (std::strcmp(b, "unknown") != 0)
                build = b;
            return true;
        }
        fprintf(stderr, lookupErrorFormat("FASTA: Invalid header at line %d in %s\n"), lineNo, redactSecrets(path).c_str());
        return false;
    }
}

bool exists(const std::string& path)
{
    // Through the stream factory, not stat(): a remote reference's index is
    // a remote object too.
    return IOHandle::fileSize(path.c_str()) >= 0;
}

// What a reference that is no FASTA file is, in words, or empty: checked
// before the index, so that reads or calls given as the reference are called
// what they are rather than a FASTA file without an index. The stream is
// left at its start.
std::string notFastaFile(IOHandle* in, const char* path)
{
    char head[16];
    const ssize_t n = in->readUpTo(head, sizeof head);
    if (n < 0)
        throw InvalidArgument(formatError("Failed to open FASTA file %s: %s\n", path, in->strerror()));
    if (in->seek(0, SEEK_SET) != 0 || n < 4)
        return {};   // the header scan says what is wrong
    if (std::memcmp(head, "CRAM", 4) == 0)
        return "is a CRAM file, not a FASTA file";
    if (n >= 16 && std::memcmp(head, "##fileformat=VCF", 16) == 0)
        return "is a VCF file, not a FASTA file";
    if ((uint8_t)head[0] != 0x1f || (uint8_t)head[1] != 0x8b)
        return {};
    std::unique_ptr<IOHandle> raw(IOHandle::create(path, "r"));
    if (!raw)
        return {};
    GzipHandle content(raw.release(), -1);
    char magic[16];
    const ssize_t m = content.readUpTo(magic, sizeof magic);
    if (m >= 4 && std::memcmp(magic, "BAM\1", 4) == 0)
        return "is a BAM file, not a FASTA file";
    if (m >= 16 && std::memcmp(magic, "##fileformat=VCF", 16) == 0)
        return "is a VCF file, not a FASTA file";
    return "is compressed; the reference is read as an uncompressed FASTA file";
}

} // namespace

FAHandle::FAHandle(const char* path, const char* option) : path_(path)
{
    stream_ = IOHandle::create(path, "r");
    if (!stream_) {
        int code = errno;
        throw InvalidArgument(formatError("Failed to open FASTA file %s: %s\n", path, strerror(code)));
    }
    // The stream is ours from here; a throw below must not leak it.
    std::unique_ptr<IOHandle> stream(stream_);
    const std::string given = option ? std::string(" (") + option + ")" : std::string();
    const std::string kind = notFastaFile(stream_, path);
    if (!kind.empty())
        throw InvalidArgument(formatError("FASTA input %s%s %s\n", path, given.c_str(), kind.c_str()));
    // The index is found before the content is read, so that an index file
    // given as the reference is named as such instead of as a bad header.
    std::string fai = path_ + ".fai";
    if (!exists(fai)) {
        // Only a dot of the file name marks an extension: "./ref" must not
        // turn into ".fai" in the working directory.
        size_t slash = path_.rfind('/');
        size_t dot = path_.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            if (path_.compare(dot, std::string::npos, ".fai") == 0)
                throw InvalidArgument(formatError("FASTA input %s%s is an index file\n", path, given.c_str()));
            fai = path_.substr(0, dot) + ".fai";
        } else {
            fai.clear();
        }
        if (fai.empty() || !exists(fai))
            throw InvalidArgument(formatError("Failed to find FASTA index file for %s%s\n", path, given.c_str()));
    }
    if (!scanFirstHeader(stream_, path, build_))
        throw InvalidArgument(formatError("Invalid input file"));
    if (build_.empty()) {
        const char* slash = std::strrchr(path, '/');
        build_ = guessGenomeBuild(slash ? slash + 1 : path);
    }
    std::unique_ptr<Index> index = std::make_unique<Index>();
    if (!index->load(fai.c_str()))
        throw InvalidArgument(formatError("Invalid input file %s", fai.c_str()));
    index_ = index.release();
    stream.release();
}

FAHandle::FAHandle(const FAHandle& other)
    : path_(other.path_), index_(other.index_), isCopy_(true), build_(other.build_)
{
    stream_ = other.stream_->clone();
    if (!stream_)
        throw InvalidArgument(formatError("Failed to open FASTA file %s: %s\n", path_.c_str(),
                                          other.stream_->strerror()));
}

FAHandle::~FAHandle()
{
    delete stream_;
    if (!isCopy_)
        delete index_;
}

int64_t FAHandle::fetch(const char* contig, uint32_t start, uint32_t end, char* out, std::string* why)
{
    auto it = index_->entries.find(std::string_view(contig));
    if (it == index_->entries.end()) {
        if (why)
            *why = "the index has no such contig";
        return -1;
    }
    const Entry& e = it->second;
    if (start >= end || start >= e.length)
        return 0;
    if (end > e.length)
        end = e.length;
    const uint64_t from = filePosition(e, start);
    const uint64_t to = filePosition(e, end);
    if (stream_->seek(0, SEEK_CUR) != static_cast<int64_t>(from) &&
        stream_->seek(static_cast<int64_t>(from), SEEK_SET) < 0) {
        if (why) {
            const int64_t size = stream_->size();
            *why = size >= 0 && static_cast<uint64_t>(size) < to ? "the file is shorter than its index says"
                                                                  : std::string("cannot seek: ") + stream_->strerror();
            return -1;
        }
        fprintf(stderr, lookupErrorFormat("Failed to seek to contig %s:%u in FASTA file %s: %s\n"), contig, start,
                redactSecrets(path_).c_str(), stream_->strerror());
        return -1;
    }
    const uint64_t want = end - start;
    uint64_t copied = 0;
    uint64_t at = from;
    // Column of the next byte in its line: bases below lineBases, line end above.
    uint64_t column = (from - e.offset) % e.lineBytes;
    char buffer[4096];
    while (copied < want && at < to) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, to - at));
        ssize_t got = stream_->read(buffer, chunk);
        if (got < 0) {
            if (why) {
                *why = std::string("cannot read: ") + stream_->strerror();
                return -1;
            }
            fprintf(stderr, lookupErrorFormat("Failed to read FASTA file %s: %s\n"), redactSecrets(path_).c_str(),
                    stream_->strerror());
            return -1;
        }
        if (got == 0)
            break;
        at += static_cast<uint64_t>(got);
        // Runs of bases are upper-cased whole.
        for (size_t i = 0; i < static_cast<size_t>(got);) {
            if (column < e.lineBases) {
                size_t run = static_cast<size_t>(std::min<uint64_t>(
                    {e.lineBases - column, static_cast<uint64_t>(got) - i, want - copied}));
                const uint8_t* src = reinterpret_cast<const uint8_t*>(buffer + i);
                uint8_t* dst = reinterpret_cast<uint8_t*>(out + copied);
                // Eight bytes a step: -O2 leaves the byte loop scalar.
                size_t k = 0;
                for (; k + 8 <= run; k += 8) {
                    uint64_t word;
                    std::memcpy(&word, src + k, 8);
                    word &= 0xDFDFDFDFDFDFDFDFull;
                    std::memcpy(dst + k, &word, 8);
                }
                for (; k < run; ++k)
                    dst[k] = src[k] & 0xDF;
                copied += run;
                i += run;
                column += run;
            } else {
                size_t run = static_cast<size_t>(
                    std::min<uint64_t>(e.lineBytes - column, static_cast<uint64_t>(got) - i));
                i += run;
                column += run;
            }
            if (column == e.lineBytes)
                column = 0;
            if (copied == want)
                break;
        }
    }
    if (copied < want) {
        if (why) {
            *why = "the file is shorter than its index says";
            return -1;
        }
        fprintf(stderr, lookupErrorFormat("Truncated contig %s in FASTA file %s\n"), contig, redactSecrets(path_).c_str());
        return -1;
    }
    return static_cast<int64_t>(copied);
}

void FAHandle::getContigs(std::vector<Contig>& list, std::map<std::string, uint32_t>& positions) const
{
    for (const char* name : index_->names) {
        auto [it, added] = positions.try_emplace(name, static_cast<uint32_t>(list.size()));
        if (!added)
            continue;
        list.push_back(Contig{name, 0, index_->entries.find(std::string_view(name))->second.length});
    }
}
