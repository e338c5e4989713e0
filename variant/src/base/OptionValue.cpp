/*
 * Turns number text into a value and a verdict, and turns verdicts into the exceptions thrown for
 * bad options. In the two pointer readers numberStart filters the beginning, the C library
 * converts, and the result is clamped and classified. The string_view forms copy their bytes into
 * a terminated buffer and go through those same readers. The option and stage functions read under
 * the default rule and differ in which verdicts they accept and how they word a refusal.
 */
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

// The C conversions skip leading blanks and read hexadecimal, which no plain
// whole number means. Null when the rule refuses the text's start.
const char* numberStart(const char* text, NumberRule rule, bool hexadecimal)
{
    if (!text)
        return nullptr;
    if (rule == NumberRule::kLibrary) {
        while (std::isspace((unsigned char)*text))
            ++text;
        return *text && (hexadecimal || !std::strpbrk(text, "xX")) ? text : nullptr;
    }
    // strtod would read "0x10" as 16, so under this rule an x anywhere refuses the text before any
    // conversion.
    return *text && !std::isspace((unsigned char)*text) && !std::strpbrk(text, "xX") ? text : nullptr;
}

// A NUL inside the view is a character no number has.
template <typename T, typename Read>
NumberText readView(std::string_view text, T& out, Read read)
{
    if (text.find('\0') != std::string_view::npos)
        return NumberText::kMalformed;
    // The conversions need a terminating zero, which a view cut from a longer line lacks. Up to 63
    // bytes fit here with theirs; longer text takes a string copy.
    char small[64];
    if (text.size() < sizeof small) {
        text.copy(small, text.size());
        small[text.size()] = '\0';
        return read(small, out);
    }
    return read(std::string(text).c_str(), out);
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
    // "1e-310" leaves a subnormal and passes under either rule; "1e-400" leaves 0 and passes only
    // under kTake.
    return read == NumberText::kInRange ||
           (read == NumberText::kUnderflow && (rule == Underflow::kTake || value != 0));
}

NumberText readWholeInteger(const char* whole, int64_t lowest, int64_t highest, int64_t& out, NumberRule rule)
{
    const char* text = numberStart(whole, rule, false);
    if (!text)
        return NumberText::kMalformed;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end)
        return NumberText::kMalformed;
    // For 0 to 255, "300" stores 255 and, as v and out then differ, gives kOutOfRange. errno is
    // tested before that comparison because strtoll saturates: with highest at INT64_MAX, a text
    // past int64 would equal out and pass as in range.
    out = v < lowest ? lowest : v > highest ? highest : v;
    if (errno == ERANGE)
        return NumberText::kOverflow;
    return v == out ? NumberText::kInRange : NumberText::kOutOfRange;
}

NumberText readWholeReal(const char* whole, double lowest, double highest, double& out, NumberRule rule)
{
    const char* text = numberStart(whole, rule, true);
    if (!text)
        return NumberText::kMalformed;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    const bool range = errno == ERANGE;
    if (end == text || *end)
        return NumberText::kMalformed;
    out = v < lowest ? lowest : v > highest ? highest : v;
    // A NaN fails both comparisons above and so reaches out unchanged. It is tested before v !=
    // out, which holds for a NaN too.
    if (std::isnan(v))
        return NumberText::kNan;
    if (std::isinf(v)) {
        // Skips one sign: "-inf" shows its 'i' at index 1, while "1e999" starts with a digit and
        // so is an overflow.
        const char first = text[*text == '+' || *text == '-'];
        return first == 'i' || first == 'I' ? NumberText::kInfinite : NumberText::kOverflow;
    }
    if (v != out)
        return NumberText::kOutOfRange;
    return range ? NumberText::kUnderflow : NumberText::kInRange;
}

NumberText readWholeInteger(std::string_view text, int64_t lowest, int64_t highest, int64_t& out, NumberRule rule)
{
    // The lambda's const char* argument selects the pointer overload, so this does not call
    // itself.
    return readView(text, out, [&](const char* t, int64_t& v) { return readWholeInteger(t, lowest, highest, v, rule); });
}

NumberText readWholeReal(std::string_view text, double lowest, double highest, double& out, NumberRule rule)
{
    return readView(text, out, [&](const char* t, double& v) { return readWholeReal(t, lowest, highest, v, rule); });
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
    // The bounds are int32, so the value fits the narrower type.
    return (int32_t)optionInt64(owner, key, text, lowest, highest);
}

double optionDouble(const std::string& owner, const std::string& key, const char* text, double lowest,
                    double highest)
{
    double v = 0;
    // Unlike in stageReal, an underflow is taken: "1e-400" from 0 to 1 gives 0.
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
    // Both throwing functions are [[noreturn]], so no case runs on into the next and every path
    // returns or throws.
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
