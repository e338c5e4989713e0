// The numeric option rows of the calling stages and their neighbours: a row
// declares its kind and range, and its effect gets the number within them,
// read once by the one reader of OptionValue.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "base/OptionSet.h"
#include "base/OptionValue.h"

// The value of a numeric row (an OptionSpec of kind kInteger or kReal), read
// once: whole holds an integer row's value, real a real row's (and whole its
// whole part, as a cast cuts it).
struct RowNumber {
    int64_t whole = 0;
    double real = 0;
};
// text read as the row's kind within its range: other text is refused as
// InvalidArgument "<stage>: invalid <name> <value>", the wording of these
// stages; a real that underflows is taken by rule.
RowNumber readRowNumber(const std::string& stage, const OptionSpec& spec, const char* text,
                        Underflow rule = Underflow::kTake);
bool isIntegerRow(const OptionSpec& spec);

// An effect storing the row's value in target: an integral target (a bool:
// true unless 0) takes the whole number, a floating-point one the real.
template <class T>
std::function<void(const char*)> rangedStore(const std::string& stage, const OptionSpec& spec, T& target,
                                             Underflow rule = Underflow::kTake)
{
    const bool integer = isIntegerRow(spec);
    return [stage, spec, integer, &target, rule](const char* text) {
        const RowNumber n = readRowNumber(stage, spec, text, rule);
        if constexpr (std::is_floating_point_v<T>)
            target = (T)(integer ? (double)n.whole : n.real);
        else if constexpr (std::is_same_v<T, bool>)
            target = n.whole != 0;
        else
            target = (T)n.whole;
    };
}

// "<stage>: invalid <name> <value>"; a switch (a whole number from 0 to 1)
// also says which values it takes, as its help text does.
std::string refusedOptionText(const std::string& stage, const std::string& name, const char* value, bool integer,
                              double lowest, double highest);
