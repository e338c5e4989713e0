#include "base/OptionRange.h"

#include <cstdint>

#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/OptionValue.h"

std::function<void(const char*)> rangeCheckedOption(const std::string& stage, const OptionSpec& spec,
                                                    std::function<void(const char*)> apply)
{
    if (spec.kind != OptionArg::kInteger && spec.kind != OptionArg::kReal)
        return apply;
    const bool integer = spec.kind == OptionArg::kInteger;
    const std::string name = spec.name;
    const double lowest = spec.lowest, highest = spec.highest;
    return [stage, integer, name, lowest, highest, apply](const char* value) {
        try {
            if (integer)
                optionInt64(stage, name, value, (int64_t)lowest, (int64_t)highest);
            else
                optionDouble(stage, name, value, lowest, highest);
        } catch (const InvalidArgument&) {
            throw InvalidArgument(refusedOptionText(stage, name, value, integer, lowest, highest));
        }
        apply(value);
    };
}

std::string refusedOptionText(const std::string& stage, const std::string& name, const char* value, bool integer,
                              double lowest, double highest)
{
    std::string text = stage + ": invalid " + name + " " + (value ? value : "");
    if (integer && lowest == 0 && highest == 1)
        text += ": 0 or 1 is required";
    return text;
}
