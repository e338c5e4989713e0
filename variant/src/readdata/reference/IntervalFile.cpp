// The interval-file readers of IntervalList: detection and the Picard, BED,
// VCF and region-list loaders. Their messages go to stderr as they are.
#include "readdata/reference/IntervalFile.h"

#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/reference/IntervalList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kUnknownLength = Interval::kOpenEnd;

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Cuts leading and trailing white space; returns the first kept byte.
char* trim(char* line)
{
    while (isSpace(*line))
        ++line;
    size_t n = std::strlen(line);
    while (n > 0 && isSpace(line[n - 1]))
        line[--n] = '\0';
    return line;
}

// A coordinate: decimal digits only, at most 4294967295. Base 10 always (a
// leading zero is not octal); signs, blanks and trailing text are refused,
// so "0x10" or "-1" cannot pass as a silent 0 or a wrapped value.
bool parseCoordinate(const char* text, uint32_t& out)
{
    if (!*text)
        return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 4294967295u)
            return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// Reads whole lines in bounded pieces. Lines are kept up to kMaxLine bytes;
// VCF lines often run past 1 kB (long REF alleles, long INFO with END at its
// end), so cutting them at one small read would give wrong targets. Beyond
// kMaxLine the rest of the line is skipped, which keeps a hostile file from
// forcing a huge allocation.
class LineReader {
public:
    static constexpr size_t kMaxLine = 16u << 20;
    static constexpr size_t kPiece = 65536;

    explicit LineReader(IOHandle* in) : in_(in) {}

    // 1 with the next line in line() (its line end removed), 0 at the end,
    // -1 on a read error.
    int next()
    {
        line_.clear();
        bool any = false;
        for (;;) {
            ssize_t got = in_->read_until(piece_.data(), piece_.size(), '\n');
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            any = true;
            size_t n = static_cast<size_t>(got);
            line_.append(piece_.data(), std::min(n, kMaxLine - std::min(kMaxLine, line_.size())));
            if (piece_[n - 1] == '\n')
                break;
        }
        if (!any)
            return 0;
        if (!line_.empty() && line_.back() == '\n')
            line_.pop_back();
        ++number_;
        return 1;
    }
    char* line() { return line_.data(); }
    // Lines returned so far: the number of the current line.
    int number() const { return number_; }
    // Reports that the line after the current one, in the part named what,
    // could not be read; false, for the loader to return.
    bool readFailed(const char* what)
    {
        fprintf(stderr, "Failed to read %s at line %d: %s\n", what, number_ + 1, in_->strerror());
        return false;
    }

private:
    IOHandle* in_;
    std::string line_;
    std::vector<char> piece_ = std::vector<char>(kPiece);
    int number_ = 0;
};

// Reads the body of a tab-separated file from the current line (got: the
// reader's last result) to the end, skipping comment lines. body(n, lineNo)
// takes each line, split into its n fields, and returns false, having
// reported why, to stop the load; false too on a read error.
template <class Body>
bool readTabBody(LineReader& reader, int got, std::vector<char*>& fields, Body body)
{
    for (; got > 0; got = reader.next()) {
        char* line = reader.line();
        if (line[0] == '#')
            continue;
        size_t n = splitTabs(line, fields);
        if (!body(n, reader.number()))
            return false;
    }
    if (got < 0)
        return reader.readFailed("file");
    return true;
}

} // namespace

size_t splitTabs(char* line, std::vector<char*>& fields)
{
    fields.clear();
    char* p = trim(line);
    if (!*p)
        return 0;
    for (;;) {
        fields.push_back(p);
        char* tab = std::strchr(p, '\t');
        if (!tab)
            break;
        *tab = '\0';
        p = tab + 1;
    }
    return fields.size();
}

size_t splitFields(char* line, std::vector<char*>& fields)
{
    fields.clear();
    char* p = trim(line);
    while (*p) {
        char* end = p + std::strcspn(p, "\t ");
        if (end == p)
            break;
        fields.push_back(p);
        if (!*end)
            break;
        char sep = *end;
        *end = '\0';
        p = end + 1;
        if (sep == ' ')
            while (*p == ' ')
                ++p;
    }
    return fields.size();
}

void IntervalList::checkText(const std::string& owner, const std::string& path)
{
    TextFileReader reader(owner, path);
    for (std::string line; reader.next(line);) {
    }
}

bool IntervalList::load(const char* path)
{
    // A pipe is read from the copy kept at its first open, so it can seek.
    errno = 0;
    std::unique_ptr<IOHandle> in(TextFileReader::isStream(path) ? TextFileReader::openStream(path)
                                                                 : IOHandle::createGz(path, "r"));
    if (!in) {
        int code = errno;
        fprintf(stderr, "Failed to open file %s: %s\n", redactSecrets(path).c_str(), strerror(code));
        return false;
    }
    int32_t kind = readHeader(in.get());
    if (kind < 0)
        return false;
    if (in->seek(0, SEEK_SET) < 0) {
        fprintf(stderr, "Failed to open file %s: %s\n", redactSecrets(path).c_str(), in->strerror());
        return false;
    }
    bool ok = true;
    switch (kind) {
    case KIND_PICARD:
        if (!(ok = loadPicard(in.get())))
            fprintf(stderr, "Failed to load Picard style interval list %s\n", redactSecrets(path).c_str());
        break;
    case KIND_BED:
        if (!(ok = loadBed(in.get())))
            fprintf(stderr, "Failed to load BED file %s\n", redactSecrets(path).c_str());
        break;
    case KIND_VCF:
        if (!(ok = loadVcf(in.get())))
            fprintf(stderr, "Failed to load VCF file %s as interval list\n", redactSecrets(path).c_str());
        break;
    case KIND_REGION_LIST:
        if (!(ok = loadRegionList(in.get())))
            fprintf(stderr, "Failed to load intervals from file %s\n", redactSecrets(path).c_str());
        break;
    default:
        break;
    }
    (void)in->close();   // a reader's close adds nothing the reads did not report
    if (ok)
        finishLoad(static_cast<uint32_t>(kind));
    return ok;
}

int32_t IntervalList::readHeader(IOHandle* in)
{
    LineReader reader(in);
    std::vector<char*> fields;
    for (;;) {
        int got = reader.next();
        if (got == 0)
            return 0;
        if (got < 0) {
            fprintf(stderr, "Failed to read header at line %d: %s\n", reader.number(), in->strerror());
            return -1;
        }
        char* line = reader.line();
        if (line[0] == '#') {
            if (startsWith(line, "##fileformat=VCF"))
                return KIND_VCF;
            continue;
        }
        if (line[0] == '@') {
            if (startsWith(line, "@HD\t"))
                return KIND_PICARD;
            continue;
        }
        if (startsWith(line, "browser") || startsWith(line, "track"))
            return KIND_BED;
        size_t n = splitFields(line, fields);
        if (n > 2)
            return KIND_BED;
        if (n > 0)
            return KIND_REGION_LIST;
    }
}

bool IntervalList::loadPicard(IOHandle* in)
{
    LineReader reader(in);
    std::vector<char*> fields;
    bool headerError = false;
    int got;
    while ((got = reader.next()) > 0) {
        char* line = reader.line();
        if (line[0] == '#')
            continue;
        if (line[0] != '@')
            break;
        int lineNo = reader.number();
        char* tab = std::strchr(line, '\t');
        if (!tab || std::string_view(line + 1, static_cast<size_t>(tab - line - 1)) != "SQ")
            continue;
        std::map<std::string, std::string> tags;
        splitTabs(tab + 1, fields);
        for (char* item : fields) {
            char* colon = std::strchr(item, ':');
            if (colon)
                tags[std::string(item, colon)] = colon + 1;
            else
                tags[item] = std::string();
        }
        auto sn = tags.find("SN");
        auto ln = tags.find("LN");
        if (sn == tags.end()) {
            fprintf(stderr, "Missing SN in @SQ header at line %d\n", lineNo);
            headerError = true;
            continue;
        }
        if (ln == tags.end()) {
            fprintf(stderr, "Missing LN in @SQ header at line %d\n", lineNo);
            headerError = true;
            continue;
        }
        uint32_t length;
        if (!parseCoordinate(ln->second.c_str(), length)) {
            fprintf(stderr, "Invalid LN in @SQ header at line %d\n", lineNo);
            headerError = true;
            continue;
        }
        uint32_t index = addContig(sn->second.c_str(), length);
        if (contigs()[index].end != length) {
            fprintf(stderr, "Inconsistent LN in @SQ header at line %d\n", lineNo);
            headerError = true;
        }
    }
    if (got < 0)
        return reader.readFailed("header");
    if (headerError)
        return false;
    // got > 0: the line that ended the header is the first body line.
    return readTabBody(reader, got, fields, [&](size_t n, int lineNo) {
        if (n != 5) {
            fprintf(stderr, "5 tab separated columns expected, got %zu at line %d\n", n, lineNo);
            return false;
        }
        auto known = index_.find(fields[0]);
        if (known == index_.end()) {
            fprintf(stderr, "Cannot find contig %s at line %d\n", fields[0], lineNo);
            return false;
        }
        uint32_t index = known->second;
        uint32_t start = 0, end = 0;
        if (!parseCoordinate(fields[1], start) || !parseCoordinate(fields[2], end) || start - 1 >= end) {
            fprintf(stderr, "Invalid interval [%s,%s] at line %d\n", fields[1], fields[2], lineNo);
            return false;
        }
        uint8_t strand;
        if (std::strcmp(fields[3], "-") == 0) {
            strand = 1;
        } else if (std::strcmp(fields[3], "+") == 0) {
            strand = 0;
        } else {
            fprintf(stderr, "Invalid strand flag %s at line %d\n", fields[3], lineNo);
            return false;
        }
        uint32_t length = contigs()[index].end;
        if (length != kUnknownLength && length < end)
            fprintf(stderr, "Warning: target out of bound at line %d\n", lineNo);
        addTarget(index, start - 1, end, strand, fields[4]);
        return true;
    });
}

bool IntervalList::loadBed(IOHandle* in)
{
    LineReader reader(in);
    std::vector<char*> fields;
    int errors = 0;
    int got = 0;
    while (errors < 10 && (got = reader.next()) > 0) {
        char* line = reader.line();
        int lineNo = reader.number();
        if (line[0] == '#' || startsWith(line, "browser") || startsWith(line, "track"))
            continue;
        size_t n = splitFields(line, fields);
        if (n == 0)
            continue;
        if (n < 3) {
            fprintf(stderr, "Failed to parse line %d\n", lineNo);
            ++errors;
            continue;
        }
        uint32_t index = addContig(fields[0]);
        uint32_t start = 0, end = 0;
        bool valid = true;
        if (!parseCoordinate(fields[1], start)) {
            fprintf(stderr, "Invalid chromStart value %s at line %d\n", fields[1], lineNo);
            ++errors;
            valid = false;
        }
        if (!parseCoordinate(fields[2], end)) {
            fprintf(stderr, "Invalid chromEnd value %s at line %d\n", fields[2], lineNo);
            ++errors;
            valid = false;
        }
        if (valid && start > end) {
            fprintf(stderr, "chromStart > chromEnd at line %d\n", lineNo);
            ++errors;
            valid = false;
        }
        if (valid && errors == 0)
            addTarget(index, start, end, 0, n > 3 ? fields[3] : "");
    }
    if (got < 0) {
        reader.readFailed("file");
        ++errors;
    }
    return errors == 0;
}

bool IntervalList::loadVcf(IOHandle* in)
{
    LineReader reader(in);
    std::vector<char*> fields;
    bool headerError = false;
    int got;
    while ((got = reader.next()) > 0) {
        char* line = reader.line();
        if (line[0] != '#')
            break;
        int lineNo = reader.number();
        char* close = std::strrchr(line, '>');
        if (!startsWith(line, "##contig=<") || !close)
            continue;
        std::map<std::string, std::string> items;
        parseKeyValues(std::string(line + 10, close), items, ',', '=');
        auto id = items.find("ID");
        if (id == items.end()) {
            fprintf(stderr, "Missing ID in contig header at line %d\n", lineNo);
            return false;
        }
        uint32_t length = kUnknownLength;
        auto len = items.find("length");
        if (len != items.end() && !parseCoordinate(len->second.c_str(), length)) {
            fprintf(stderr, "Invalid length in contig header at line %d\n", lineNo);
            headerError = true;
            continue;
        }
        uint32_t index = addContig(id->second.c_str(), length);
        if (length != kUnknownLength && contigs()[index].end != length) {
            fprintf(stderr, "Inconsistent length in contig header at line %d\n", lineNo);
            headerError = true;
        }
    }
    if (got < 0)
        return reader.readFailed("header");
    if (headerError)
        return false;
    return readTabBody(reader, got, fields, [&](size_t n, int lineNo) {
        if (n < 4) {
            fprintf(stderr, "Too few columns at line %d\n", lineNo);
            return false;
        }
        uint32_t pos;
        uint64_t end = 0;
        // POS 0 would wrap the start; a REF running past 32 bits would wrap the end.
        bool valid = parseCoordinate(fields[1], pos) && pos >= 1;
        if (valid) {
            end = uint64_t(pos) - 1 + std::strlen(fields[3]);
            valid = end <= kUnknownLength;
        }
        if (!valid) {
            fprintf(stderr, "Invalid POS value %s at line %d\n", fields[1], lineNo);
            return false;
        }
        if (n >= 8) {
            const char* info = fields[7];
            const char* at = nullptr;
            for (const char* p = info;;) {
                if (startsWith(p, "END=")) {
                    at = p + 4;
                    break;
                }
                p = std::strchr(p, ';');
                if (!p)
                    break;
                ++p;
            }
            if (at) {
                std::string value(at, std::strcspn(at, ";"));
                uint32_t infoEnd;
                if (!parseCoordinate(value.c_str(), infoEnd)) {
                    fprintf(stderr, "Invalid END value %s at line %d\n", value.c_str(), lineNo);
                    return false;
                }
                if (infoEnd < pos) {
                    fprintf(stderr, "Invalid END value %u < %u at line %d\n", infoEnd, pos, lineNo);
                    return false;
                }
                end = infoEnd;
            }
        }
        addTarget(addContig(fields[0]), pos - 1, static_cast<uint32_t>(end), 0, std::string());
        return true;
    });
}

bool IntervalList::loadRegionList(IOHandle* in)
{
    LineReader reader(in);
    std::vector<char*> fields;
    uint32_t chromStart;
    int got;
    while ((got = reader.next()) > 0) {
        char* line = reader.line();
        if (line[0] == '#' || splitFields(line, fields) == 0)
            continue;
        // A contig and one number is a BED line that lost its end, not the
        // whole contig with a remark after it.
        if (fields.size() == 2 && !std::strchr(fields[0], ':') && parseCoordinate(fields[1], chromStart)) {
            fprintf(stderr, "Missing chromEnd after %s %s at line %d\n", fields[0], fields[1], reader.number());
            return false;
        }
        const std::string whole(fields[0]);
        Interval iv;
        if (!iv.parse(fields[0])) {
            fprintf(stderr, "Failed to parse interval string %s at line %d\n", fields[0], reader.number());
            return false;
        }
        if (*iv.contig) {
            addTarget(addContig(iv.contig), iv.start, iv.end, 0, std::string());
            if (whole != iv.contig)
                noteWholeName(whole.c_str(), iv);
        }
    }
    if (got < 0)
        return reader.readFailed("file");
    return true;
}
