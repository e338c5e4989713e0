#include "algo/onco/common/RangedOption.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/MetricsArguments.h"
#include "base/NumberFormat.h"

namespace {

// The C conversions skip leading blanks and read hexadecimal, which no
// option value means.
bool decimalStart(const char* text)
{
    return text && *text && !std::isspace((unsigned char)*text) && !std::strpbrk(text, "xX");
}

} // namespace

long long rangedInteger(const std::string& stage, const char* option, const char* text, int lowest, int highest)
{
    char* end = nullptr;
    errno = 0;
    const long long v = decimalStart(text) ? std::strtoll(text, &end, 10) : 0;
    if (!decimalStart(text) || *end)
        throwInvalidOptionValue(stage, option, text);
    if (errno == ERANGE || v < lowest || v > highest)
        throwOptionValueOutOfRange(stage, option, text,
                                   highest == INT_MAX ? formatText("not an integer >= %d", lowest)
                                                      : formatText("out of range [%d, %d]", lowest, highest));
    return v;
}

double rangedReal(const std::string& stage, const char* option, const char* text, double lowest, double highest)
{
    char* end = nullptr;
    const double v = decimalStart(text) ? std::strtod(text, &end) : 0;
    if (!decimalStart(text) || *end || !std::isfinite(v))
        throwInvalidOptionValue(stage, option, text);
    if (v < lowest || v > highest)
        throwOptionValueOutOfRange(stage, option, text, formatText("out of range [%f, %f]", lowest, highest));
    return v;
}
