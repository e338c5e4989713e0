#include "base/OptionValue.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"

namespace {

// The C conversions skip leading blanks and read hexadecimal, which no whole
// number means.
bool plainStart(const char* text)
{
    return *text && !std::isspace((unsigned char)*text) && !std::strpbrk(text, "xX");
}

[[noreturn]] void refuse(const std::string& owner, const std::string& key, const char* text, const std::string& range)
{
    throw InvalidArgument(owner + ": invalid " + key + " value '" + (text ? text : "") + "': " + range +
                          " is required");
}

} // namespace

bool isNumber(NumberText read)
{
    return read == NumberText::kInRange || read == NumberText::kUnderflow;
}

bool isNumber(NumberText read, double value, Underflow rule)
{
    return read == NumberText::kInRange ||
           (read == NumberText::kUnderflow && (rule == Underflow::kTake || value != 0));
}

NumberText readWholeInteger(const char* text, int64_t lowest, int64_t highest, int64_t& out)
{
    if (!text || !plainStart(text))
        return NumberText::kMalformed;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end)
        return NumberText::kMalformed;
    out = v < lowest ? lowest : v > highest ? highest : v;
    if (errno == ERANGE)
        return NumberText::kOverflow;
    return v == out ? NumberText::kInRange : NumberText::kOutOfRange;
}

NumberText readWholeReal(const char* text, double lowest, double highest, double& out)
{
    if (!text || !plainStart(text))
        return NumberText::kMalformed;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    const bool range = errno == ERANGE;
    if (end == text || *end)
        return NumberText::kMalformed;
    out = v < lowest ? lowest : v > highest ? highest : v;
    if (std::isnan(v))
        return NumberText::kNan;
    // Digits give only 0-9 + - . e E; anything else read whole is a spelled infinity.
    if (text[std::strspn(text, "0123456789+-.eE")])
        return NumberText::kInfinite;
    if (std::isinf(v))
        return NumberText::kOverflow;
    if (v != out)
        return NumberText::kOutOfRange;
    return range ? NumberText::kUnderflow : NumberText::kInRange;
}

int64_t optionInt64(const std::string& owner, const std::string& key, const char* text, int64_t lowest,
                    int64_t highest)
{
    int64_t v = 0;
    if (readWholeInteger(text, lowest, highest, v) != NumberText::kInRange)
        refuse(owner, key, text, "an integer from " + std::to_string(lowest) + " to " + std::to_string(highest));
    return v;
}

int32_t optionInt(const std::string& owner, const std::string& key, const char* text, int32_t lowest,
                  int32_t highest)
{
    return (int32_t)optionInt64(owner, key, text, lowest, highest);
}

double optionDouble(const std::string& owner, const std::string& key, const char* text, double lowest,
                    double highest)
{
    double v = 0;
    if (!isNumber(readWholeReal(text, lowest, highest, v)))
        refuse(owner, key, text, formatText("a number from %g to %g", lowest, highest));
    return v;
}

void throwInvalidOptionValue(const std::string& algo, const char* option, const char* value)
{
    throw InvalidArgument(formatError("%s: Invalid %s value %s.\n", algo.c_str(), option, value ? value : ""));
}

void throwOptionValueOutOfRange(const std::string& algo, const char* option, const char* value, const std::string& why)
{
    throw InvalidArgument(
        formatError("%s: %s value %s is %s.\n", algo.c_str(), option, value ? value : "", why.c_str()));
}

int32_t stageInteger(const std::string& algo, const char* option, const char* value, int32_t lowest,
                     int32_t highest, const std::string& why)
{
    int64_t v = 0;
    switch (readWholeInteger(value, lowest, highest, v)) {
    case NumberText::kInRange: return (int32_t)v;
    case NumberText::kMalformed: throwInvalidOptionValue(algo, option, value);
    default: throwOptionValueOutOfRange(algo, option, value, why);
    }
}

double stageReal(const std::string& algo, const char* option, const char* value, double lowest, double highest,
                 const std::string& why)
{
    double v = 0;
    switch (readWholeReal(value, lowest, highest, v)) {
    case NumberText::kInRange: return v;
    case NumberText::kMalformed:
    case NumberText::kNan:
    case NumberText::kInfinite: throwInvalidOptionValue(algo, option, value);
    default: throwOptionValueOutOfRange(algo, option, value, why);
    }
}
