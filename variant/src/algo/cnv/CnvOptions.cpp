#include "algo/cnv/CnvOptions.h"

#include "algo/MetricsArguments.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace cnv {

namespace {

// The C conversions skip leading blanks and read hexadecimal, which no
// option value means.
bool plainDecimal(const char* text)
{
    return text && *text && !std::isspace((unsigned char)*text) && !std::strpbrk(text, "xX");
}

} // namespace

int32_t integerOption(const std::string& algo, const char* option, const char* value, int32_t lowest, int32_t highest)
{
    char* end = nullptr;
    errno = 0;
    const long long v = plainDecimal(value) ? std::strtoll(value, &end, 10) : 0;
    if (!plainDecimal(value) || *end != '\0')
        throwInvalidOptionValue(algo, option, value);
    if (errno == 0 && v >= lowest && v <= highest)
        return (int32_t)v;
    if (lowest == INT32_MIN && highest == INT32_MAX)
        throwOptionValueOutOfRange(algo, option, value, "out of range");
    if (highest == INT32_MAX)
        throwOptionValueOutOfRange(algo, option, value, formatText("not an integer >= %d", lowest));
    throwOptionValueOutOfRange(algo, option, value, formatText("out of range [%d, %d]", lowest, highest));
}

double realOption(const std::string& algo, const char* option, const char* value, double lowest, double highest)
{
    char* end = nullptr;
    const double v = plainDecimal(value) ? std::strtod(value, &end) : 0;
    if (!plainDecimal(value) || *end != '\0' || std::isnan(v))
        throwInvalidOptionValue(algo, option, value);
    if (std::isfinite(v) && v >= lowest && v <= highest)
        return v;
    if (lowest == -DBL_MAX && highest == DBL_MAX)
        throwOptionValueOutOfRange(algo, option, value, "out of range");
    throwOptionValueOutOfRange(algo, option, value, formatText("out of range [%f, %f]", lowest, highest));
}

void integerRow(OptionTable& table, const std::string& algo, const char* name, const char* help, int32_t& target,
                int32_t lowest, int32_t highest)
{
    table.add({name, 1, 0, help, OptionArg::kInteger, (double)lowest, (double)highest},
              [&algo, name, &target, lowest, highest](const char* v) {
                  target = integerOption(algo, name, v, lowest, highest);
              });
}

void realRow(OptionTable& table, const std::string& algo, const char* name, const char* help, double& target,
             double lowest, double highest)
{
    table.add({name, 1, 0, help, OptionArg::kReal, lowest, highest},
              [&algo, name, &target, lowest, highest](const char* v) {
                  target = realOption(algo, name, v, lowest, highest);
              });
}

} // namespace cnv
