// Numeric option rows of the somatic filtering stages, worded as their other
// option errors: the row declares its kind and range, and its value must be
// the whole text as a decimal number within that range.
#pragma once

#include <string>
#include <type_traits>

#include "base/OptionTable.h"

// The value of option for stage: text that is not a whole decimal number
// (a blank, hexadecimal, trailing text, "nan", "inf") throws InvalidArgument
// "<stage>: Invalid <option> value <text>.\n", one outside [lowest, highest]
// "<stage>: <option> value <text> is <range>.\n", the range being "not an
// integer >= <lowest>" for integers without an upper bound (highest the
// largest int), else "out of range [<lowest>, <highest>]" ("%d" for integers,
// "%f" for reals).
long long rangedInteger(const std::string& stage, const char* option, const char* text, int lowest, int highest);
double rangedReal(const std::string& stage, const char* option, const char* text, double lowest, double highest);

// Adds spec to options as a row of kind kInteger (integral target) or kReal
// with the range, storing the value read by the functions above.
template <class T>
OptionTable& addRanged(OptionTable& options, const std::string& stage, OptionSpec spec, T& target, double lowest,
                       double highest)
{
    spec.lowest = lowest;
    spec.highest = highest;
    const char* name = spec.name;
    if constexpr (std::is_integral_v<T>) {
        spec.kind = OptionArg::kInteger;
        return options.add(spec, [stage, name, &target, lowest, highest](const char* text) {
            target = (T)rangedInteger(stage, name, text, (int)lowest, (int)highest);
        });
    } else {
        spec.kind = OptionArg::kReal;
        return options.add(spec, [stage, name, &target, lowest, highest](const char* text) {
            target = (T)rangedReal(stage, name, text, lowest, highest);
        });
    }
}
