/*
 * Converts setting text to numbers, booleans and pieces. parseWholeInt and parseWholeDouble map
 * the verdicts of OptionValue's readers to errno numbers; the other number parsers use the C
 * conversions or walk the digits themselves. An EINVAL leaves out untouched, while a range error
 * may store the nearest bound, so the return code has to be looked at before the value. The
 * key-value functions are built on split and splitOnce.
 */
#include "base/ParseUtils.h"

#include "base/OptionValue.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int parseIntInRange(const char* text, const int& lowest, const int& highest, int& out)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 0);
    int err = errno;
    // strtol saturates on overflow. Where long is as wide as int, LONG_MAX can equal highest, and
    // the bound tests below would take it for a good number, so errno is looked at first.
    if ((err == ERANGE && (v == LONG_MAX || v == LONG_MIN)) || (err != 0 && v == 0)) {
        if (v >= lowest && v <= highest)
            out = (int)v;
        else
            out = v < lowest ? lowest : highest;
        return ERANGE;
    }
    if (end == text)
        return EINVAL;
    if (v < lowest) {
        out = lowest;
        return ERANGE;
    }
    if (v > highest) {
        out = highest;
        return ERANGE;
    }
    out = (int)v;
    return 0;
}

int parseDoubleInRange(const char* text, const double& lowest, const double& highest, double& out)
{
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    int err = errno;
    if (end == text)
        return EINVAL;
    out = v;
    // The bound tests return first, so this decides only for a v within them: an underflow to 0
    // or, with an infinite bound, an overflow. A subnormal may set ERANGE too but counts as a
    // value.
    bool outOfRange = (err == ERANGE && std::fabs(v) > DBL_MAX) || (err != 0 && v == 0.0);
    if (v < lowest) {
        out = lowest;
        return ERANGE;
    }
    if (v > highest) {
        out = highest;
        return ERANGE;
    }
    return outOfRange ? ERANGE : 0;
}

bool readBoundedInt(const char*& p, const char* end, int32_t& out)
{
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const char* digits = p;
    int64_t v = 0;
    bool overflow = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // One past INT32_MAX is the magnitude of INT32_MIN, so "-2147483648" still passes. Pinning
        // v there keeps the next multiplication inside int64 for any run of digits, while p moves
        // on to the end of the number.
        if (v > (int64_t)INT32_MAX + 1)
            overflow = true, v = (int64_t)INT32_MAX + 1;
    }
    if (p == digits)
        return false;
    v = negative ? -v : v;
    if (overflow || v > INT32_MAX || v < INT32_MIN)
        return false;
    out = (int32_t)v;
    return true;
}

int parseWholeInt(const char* text, const int& lowest, const int& highest, int& out)
{
    int64_t v = 0;
    switch (readWholeInteger(text, lowest, highest, v, NumberRule::kLibrary)) {
    case NumberText::kInRange: out = (int)v; return 0;
    case NumberText::kMalformed: return EINVAL;
    default: out = (int)v; return ERANGE;
    }
}

int parseWholeDouble(const char* text, double& out)
{
    double v = 0;
    // With these bounds only an infinity is clamped, so "1e999" and "inf" both store DBL_MAX with
    // ERANGE. An underflow to -0 is stored as plain 0.
    switch (readWholeReal(text, -DBL_MAX, DBL_MAX, v, NumberRule::kLibrary)) {
    case NumberText::kMalformed: return EINVAL;
    case NumberText::kInRange:
    case NumberText::kNan: out = v; return 0;
    // A subnormal stands; digits read as 0 are out of range.
    case NumberText::kUnderflow: out = v == 0 ? 0.0 : v; return v == 0 ? ERANGE : 0;
    default: out = v; return ERANGE;
    }
}

int parseWholeUInt32(const std::string& text, int base, uint32_t& out)
{
    uint64_t v = 0;
    const int code = parseWholeUInt64(text, base, v);
    if (code)
        return code;
    if (v > UINT32_MAX)
        return ERANGE;
    out = (uint32_t)v;
    return 0;
}

int parseWholeUInt64(std::string_view text, int base, uint64_t& out)
{
    size_t i = 0;
    // A lone "0" is too short for either prefix and stays decimal, "0x" has no digits left and is
    // refused, and "08" fails on a digit outside base 8. An explicit base 16 takes no "0x".
    if (base == 0) {
        base = 10;
        if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            i = 2;
        } else if (text.size() > 1 && text[0] == '0') {
            base = 8;
            i = 1;
        }
    }
    if (i >= text.size())
        return EINVAL;
    uint64_t v = 0;
    // Set by a test made before multiplying, since the product itself would wrap. In base 10 with
    // v at 1844674407370955161, a next digit 5 gives exactly UINT64_MAX and is taken; for 6 the
    // limit drops to 1844674407370955160 and the flag is set.
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 99;
        if (d >= base)
            return EINVAL;
        // Every byte is checked before a value too large is reported.
        if (v > (UINT64_MAX - (uint64_t)d) / (uint64_t)base)
            overflow = true;
        else
            v = v * (uint64_t)base + (uint64_t)d;
    }
    if (overflow)
        return ERANGE;
    out = v;
    return 0;
}

int parseDouble(const char* text, double& out)
{
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    int err = errno;
    if (end == text)
        return EINVAL;
    if (v > DBL_MAX) {
        out = DBL_MAX;
        return ERANGE;
    }
    if (v < -DBL_MAX) {
        out = -DBL_MAX;
        return ERANGE;
    }
    // A subnormal is not 0, so it falls through and is stored as a value even when ERANGE is set.
    if (err != 0 && v == 0.0) {
        out = 0.0;
        return ERANGE;
    }
    out = v;
    return 0;
}

int parseBool(const char* text, bool& out)
{
    if (strcasecmp(text, "true") == 0) {
        out = true;
        return 0;
    }
    if (strcasecmp(text, "false") == 0) {
        out = false;
        return 0;
    }
    return EINVAL;
}

void split(const std::string& text, const std::string& sep, std::vector<std::string>& out)
{
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(sep, pos);
        if (hit == std::string::npos)
            break;
        out.emplace_back(text, pos, hit - pos);
        pos = hit + sep.size();
    }
    // Empty text therefore yields no piece at all. Pieces are added to out, which is not cleared.
    if (pos < text.size())
        out.emplace_back(text, pos);
}

void splitInPlace(char* text, const std::string& sep, std::vector<char*>& out)
{
    char* p = text;
    for (;;) {
        char* hit = strstr(p, sep.c_str());
        if (!hit)
            break;
        *hit = '\0';
        out.push_back(p);
        p = hit + sep.size();
    }
    if (*p)
        out.push_back(p);
}

std::string splitOnce(const std::string& text, const std::string& sep, std::string& head, std::string& tail)
{
    size_t hit = text.find(sep);
    if (hit == std::string::npos) {
        head = text;
        tail.clear();
    } else {
        // text is read again after head is assigned, so head must not be the same string as text.
        // "a=b=c" cut at "=" gives "a" and "b=c".
        head = text.substr(0, hit);
        tail = text.substr(hit + sep.size());
    }
    return tail;
}

void splitKeyValuePairs(const std::string& text, const std::string& pairSep, const std::string& kvSep,
                        std::vector<std::pair<std::string, std::string>>& out)
{
    std::vector<std::string> pieces;
    split(text, pairSep, pieces);
    for (const std::string& piece : pieces) {
        std::string key, value;
        // A piece without kvSep becomes a key with an empty value, and an empty inner piece a pair
        // of empty strings: "a=1;;b=2" cut at ";" and "=" gives three pairs.
        splitOnce(piece, kvSep, key, value);
        out.emplace_back(std::move(key), std::move(value));
    }
}

void parseKeyValueMap(const std::string& text, const std::string& pairSep, const std::string& kvSep,
                      std::map<std::string, std::string>& out)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    splitKeyValuePairs(text, pairSep, kvSep, pairs);
    for (auto& kv : pairs)
        out[kv.first] = std::move(kv.second);
}

uint32_t sizeFromEnv(const char* name, uint32_t fallback)
{
    const char* text = getenv(name);
    // strtoull would take a sign and wrap a negative value around.
    if (!text || *text < '0' || *text > '9')
        return fallback;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || v == 0)
        return fallback;
    int shift = 0;
    switch (*end) {
    case 0: break;
    case 'k': case 'K': shift = 10; ++end; break;
    case 'm': case 'M': shift = 20; ++end; break;
    case 'g': case 'G': shift = 30; ++end; break;
    default: return fallback;
    }
    // Comparing before the shift keeps lost high bits from going unnoticed: for M the limit is
    // 4095, so "4095M" gives 4293918720 and "4096M" the fallback. Text after the suffix, as in
    // "1KB", also gives the fallback.
    if (*end != 0 || v > (0xffffffffull >> shift))
        return fallback;
    return (uint32_t)(v << shift);
}
