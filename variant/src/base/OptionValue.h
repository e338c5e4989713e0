// The one reader of numbers given as text: option values, and numeric fields
// of our own text tables and headers. A number is the whole text in base 10
// (no blank, no hexadecimal, no trailing character) within a range; what the
// text is when it is not such a number is told apart, so that each family of
// messages below keeps its own words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a whole-text read found. kInRange and kUnderflow leave the value, kNan
// a NaN; kOutOfRange, kOverflow and kInfinite the bound on the number's side.
enum class NumberText {
    kInRange,     // a number within [lowest, highest]
    kOutOfRange,  // a number outside [lowest, highest]
    kMalformed,   // empty, a leading blank, hexadecimal, no digit, trailing characters
    kNan,         // a real spelled "nan" (any case, any payload)
    kInfinite,    // a real spelled "inf" or "infinity"
    kOverflow,    // digits past the type: past int64, or past the largest double
    kUnderflow,   // a non-zero real read as 0 or a subnormal, within the range
};

// kInRange, or kUnderflow: a value within the range, however few of its digits a double keeps.
bool isNumber(NumberText read);
// How a reader that checks strtod's ERANGE on a 0 takes an underflow: a
// subnormal stands, digits read as 0 are refused.
enum class Underflow { kTake, kNonZero };
bool isNumber(NumberText read, double value, Underflow rule);

// What may come before and inside the number. kPlain is ours; kLibrary takes
// the leading blanks (and, for reals, the hexadecimal form) that the C
// library's conversions take, for fields that peers read with them.
enum class NumberRule { kPlain, kLibrary };

// Base 10, a sign allowed. text may be null (read as empty).
NumberText readWholeInteger(const char* text, int64_t lowest, int64_t highest, int64_t& out,
                            NumberRule rule = NumberRule::kPlain);
// A decimal real, a sign and an exponent allowed; out is set for kInRange and kUnderflow.
NumberText readWholeReal(const char* text, double lowest, double highest, double& out,
                         NumberRule rule = NumberRule::kPlain);
// The same over exactly the bytes of text (a field cut from a longer line).
NumberText readWholeInteger(std::string_view text, int64_t lowest, int64_t highest, int64_t& out,
                            NumberRule rule = NumberRule::kPlain);
NumberText readWholeReal(std::string_view text, double lowest, double highest, double& out,
                         NumberRule rule = NumberRule::kPlain);

// Messages naming the owner (a stage, or a file), the key and the range:
// "<owner>: invalid <key> value '<text>': an integer from <lowest> to
// <highest> is required" (reals: "a number from %g to %g"), for anything but
// a number (isNumber).
int32_t optionInt(const std::string& owner, const std::string& key, const char* text, int32_t lowest,
                  int32_t highest);
int64_t optionInt64(const std::string& owner, const std::string& key, const char* text, int64_t lowest,
                    int64_t highest);
double optionDouble(const std::string& owner, const std::string& key, const char* text, double lowest,
                    double highest);

// The wording of the metric, copy-number and somatic filtering stages.
// InvalidArgument "<algo>: Invalid <option> value <value>.\n" (no number).
[[noreturn]] void throwInvalidOptionValue(const std::string& algo, const char* option, const char* value);
// InvalidArgument "<algo>: <option> value <value> is <why>.\n" (out of range).
[[noreturn]] void throwOptionValueOutOfRange(const std::string& algo, const char* option, const char* value,
                                             const std::string& why);
// Text that is no number throws as throwInvalidOptionValue, a number out of
// range (or past the type) as throwOptionValueOutOfRange with why. Reals: a
// spelled infinity or nan is no number, an underflow is out of range.
int32_t stageInteger(const std::string& algo, const char* option, const char* value, int32_t lowest,
                     int32_t highest, const std::string& why);
double stageReal(const std::string& algo, const char* option, const char* value, double lowest, double highest,
                 const std::string& why);
