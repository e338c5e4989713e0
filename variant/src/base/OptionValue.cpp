#include "base/OptionValue.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/NumberFormat.h"

namespace {

[[noreturn]] void refuse(const std::string& owner, const std::string& key, const char* text, const std::string& range)
{
    throw InvalidArgument(owner + ": invalid " + key + " value '" + (text ? text : "") + "': " + range +
                          " is required");
}

// The C conversions skip leading blanks, which a whole value must not have.
bool startsLikeNumber(const char* text)
{
    return text && *text && !std::isspace((unsigned char)*text);
}

} // namespace

int64_t optionInt64(const std::string& owner, const std::string& key, const char* text, int64_t lowest,
                    int64_t highest)
{
    char* end = nullptr;
    errno = 0;
    long long v = startsLikeNumber(text) ? std::strtoll(text, &end, 10) : 0;
    if (!startsLikeNumber(text) || *end || errno || v < lowest || v > highest)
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
    char* end = nullptr;
    errno = 0;
    double v = startsLikeNumber(text) ? std::strtod(text, &end) : 0;
    // strtod also reads hexadecimal ("0x10"), which no option means.
    if (!startsLikeNumber(text) || *end || !std::isfinite(v) || v < lowest || v > highest || std::strpbrk(text, "xX"))
        refuse(owner, key, text, formatText("a number from %g to %g", lowest, highest));
    return v;
}
