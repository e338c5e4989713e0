// Numeric options of the copy-number stages: the whole text as a plain
// decimal number (no blank, no hexadecimal, finite), within the row's range,
// refused with the stages' own wording ("<algo>: Invalid <option> value
// <text>." for text that is no number, "<algo>: <option> value <text> is
// <bound>." for a number outside the range).
#pragma once

#include <cstdint>
#include <string>

class OptionTable;

namespace cnv {

// Bound texts: "out of range" for any 32-bit value (lowest INT32_MIN,
// highest INT32_MAX), "not an integer >= <lowest>" with highest INT32_MAX
// alone, "out of range [<lowest>, <highest>]" otherwise.
int32_t integerOption(const std::string& algo, const char* option, const char* value, int32_t lowest, int32_t highest);
// Bound texts: "out of range" for any finite value (-DBL_MAX to DBL_MAX),
// "out of range [<lowest>, <highest>]" (both "%f") otherwise.
double realOption(const std::string& algo, const char* option, const char* value, double lowest, double highest);

// A row of table read by integerOption or realOption into target; the row
// records its kind and range.
void integerRow(OptionTable& table, const std::string& algo, const char* name, const char* help, int32_t& target,
                int32_t lowest, int32_t highest);
void realRow(OptionTable& table, const std::string& algo, const char* name, const char* help, double& target,
             double lowest, double highest);

} // namespace cnv
