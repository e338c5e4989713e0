/*
 * Lowers insertion and deletion gap-open qualities at tandem repeats, either by a computed curve
 * or by a table read from a text file. The curve is filled once by init and then indexed by repeat
 * count. The table's constructor parses its file line by line and keeps each unit's entries
 * sorted, which the search in capQuals relies on. An option value becomes a code through
 * pcrIndelModelCode; a code from 0 to 3 gives a curve rate through pcrErrorRate, while -1 means
 * the value is a path to load as a table.
 */
#include "algo/vcall/pairhmm/IndelQualModel.h"

#include "base/Exception.h"
#include "base/Redact.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Indexed by the code from pcrIndelModelCode, so the order must match kNames there. Entry 0 must
// not reach OriginalIndelQualModel::init, which divides by the rate.
constexpr double kPcrErrorRates[4] = {0.0, 1.0, 2.0, 3.0};
constexpr int32_t kCapTableSize = 21;
constexpr size_t kMaxLine = 1023;

// Lets a unique_ptr own the FILE, so the throws in the loader still close it. The deleter does not
// run for a null pointer, so a failed fopen needs no check here.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string where(const char* path, uint32_t line)
{
    return std::string("PCR indel model file ") + path + " line " + std::to_string(line) + ": ";
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One unsigned decimal field after optional blanks, as scanf's "%u" reads it
// (a sign allowed). False when no digit follows.
bool scanNumber(const char*& p, bool& negative, uint64_t& value)
{
    while (*p && isBlank(*p))
        ++p;
    negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    value = 0;
    // Saturates at 2^40, so a long digit string cannot wrap round to a small valid number. The
    // limit lies above both UINT32_MAX and 255, so a saturated value still fails the range checks
    // of the loader.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(*p - '0'), UINT64_C(1) << 40);
    return true;
}

// The parsed fields of one line: the key runs from the line's first
// character to the end of the first non-blank field.
struct Line {
    std::string key;
    uint64_t numbers[3];
    bool negative[3];
};

// False for a blank line or one with fewer than three numbers, in which case out may be half
// filled and must not be used. Text after the third number is ignored.
bool scanLine(const char* text, Line& out)
{
    const char* p = text;
    while (*p && isBlank(*p))
        ++p;
    if (!*p)
        return false;
    while (*p && !isBlank(*p))
        ++p;
    out.key.assign(text, p);
    for (int k = 0; k < 3; ++k)
        if (!scanNumber(p, out.negative[k], out.numbers[k]))
            return false;
    return true;
}

// The sign is tested apart from the value, so "-0" is rejected as well as "-5" and "256".
uint8_t checkedCap(const char* path, uint32_t line, const char* what, bool negative, uint64_t value)
{
    if (negative || value > 255)
        throw RuntimeError(where(path, line) + what + " quality " + (negative ? "-" : "") + std::to_string(value) +
                           " is not between 0 and 255");
    return static_cast<uint8_t>(value);
}

// Reads one line without its newline into line; false at the end of the
// file. Sets tooLong, and stops reading, past kMaxLine characters.
bool readLine(FILE* f, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') {
        if (line.size() == kMaxLine) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts, and an empty line in the middle returns true
    // with empty text. A read error also ends here as EOF, so the caller has to ask ferror
    // afterwards.
    return c != EOF || !line.empty();
}

}  // namespace

IndelQualModel::~IndelQualModel() = default;

void OriginalIndelQualModel::init(double pcrErrorRate)
{
    capTable.resize(kCapTableSize);
    for (int32_t k = 0; k < kCapTableSize; ++k) {
        // With rate 1, k = 0 gives 40, k = 10 gives 40 - 24.1 + 1, rounded to 17, and k = 11 gives
        // about 7.8, raised to 10. The floor also keeps the large negative values of higher k out
        // of the cast to uint8_t.
        double v = (40.0 - std::exp(k / (pcrErrorRate * M_PI))) + 1.0;
        capTable[k] = static_cast<uint8_t>(std::max(std::round(v), 10.0));
    }
}

void OriginalIndelQualModel::capQuals(const uint8_t*, int32_t, int32_t repeatCount, uint8_t& insQual,
                                      uint8_t& delQual) const
{
    // Needs init to have run, since the table is empty before it. A negative count uses entry 0.
    uint8_t cap = capTable[std::clamp(repeatCount, 0, kCapTableSize - 1)];
    insQual = std::min(insQual, cap);
    delQual = std::min(delQual, cap);
}

IndelQualCalTable::IndelQualCalTable(const char* path)
{
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path, "r"));
    if (!f)
        throw RuntimeError(std::string("PairHMM failed to load PCR indel model file ") + path + ": " +
                           std::strerror(errno));
    std::string text;
    bool tooLong = false;
    uint32_t lineNo = 0;
    Line line;
    while (readLine(f.get(), text, tooLong)) {
        ++lineNo;
        if (tooLong)
            throw RuntimeError(where(path, lineNo) + "line longer than 1023 characters");
        if (!scanLine(text.c_str(), line)) {
            std::fprintf(stderr, "Invalid data format at line %u of PCR indel model file %s\n", lineNo,
                         redactSecrets(path).c_str());
            continue;
        }
        std::vector<Caps>& caps = unitTable[line.key];
        // A negative length becomes 0, which the check below refuses because previous is at least
        // 0. Lengths must rise strictly within a unit, but lines of different units may be
        // interleaved.
        uint64_t length = line.negative[0] ? 0 : line.numbers[0];
        uint64_t previous = caps.empty() ? 0 : caps.back().repeatLength;
        if (length <= previous || length > UINT32_MAX)
            throw RuntimeError(where(path, lineNo) + "repeat length " + (line.negative[0] ? "-" : "") +
                               std::to_string(line.numbers[0]) + " of unit " + line.key +
                               " is not above its previous repeat length " + std::to_string(previous));
        Caps c;
        c.repeatLength = static_cast<uint32_t>(length);
        c.ins = checkedCap(path, lineNo, "insertion", line.negative[1], line.numbers[1]);
        c.del = checkedCap(path, lineNo, "deletion", line.negative[2], line.numbers[2]);
        caps.push_back(c);
    }
    if (std::ferror(f.get()))
        throw RuntimeError(std::string("PairHMM failed to load PCR indel model file ") + path + ": " +
                           std::strerror(errno));
}

void IndelQualCalTable::capQuals(const uint8_t* unit, int32_t unitLength, int32_t repeatCount, uint8_t& insQual,
                                 uint8_t& delQual) const
{
    if (repeatCount < 1 || unitLength < 0)
        return;
    auto it = unitTable.find(std::string(reinterpret_cast<const char*>(unit), static_cast<size_t>(unitLength)));
    if (it == unitTable.end() || it->second.empty())
        return;
    // The first line reaching the count; counts past the last line use it.
    const std::vector<Caps>& caps = it->second;
    // With lines for lengths 5 and 10, a count of 5 takes the first, 6 takes the second, and 12
    // runs off the end and takes the second too.
    auto hit = std::lower_bound(caps.begin(), caps.end(), static_cast<uint32_t>(repeatCount),
                                [](const Caps& c, uint32_t count) { return c.repeatLength < count; });
    const Caps& c = hit == caps.end() ? caps.back() : *hit;
    insQual = std::min(insQual, c.ins);
    delQual = std::min(delQual, c.del);
}

int32_t pcrIndelModelCode(const std::string& stage, const std::string& value)
{
    static const char* const kNames[4] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
    // Names are tried before the file system, so a file called "none" in the working directory
    // cannot be chosen by that bare name.
    for (int32_t code = 0; code < 4; ++code)
        if (strcasecmp(value.c_str(), kNames[code]) == 0)
            return code;
    struct stat st;
    if (!value.empty() && ::stat(value.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return -1;
    throw InvalidArgument(stage + ": invalid PCR indel model " + value);
}

double pcrErrorRate(int32_t code)
{
    if (code < 0 || code > 3)
        throw InvalidArgument("PairHMM: PCR indel model code " + std::to_string(code) + " is not 0 to 3");
    return kPcrErrorRates[code];
}
