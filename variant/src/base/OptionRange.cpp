/*
 * Turns an option's text into a number checked against its row's kind and range, or throws with
 * the message built by refusedOptionText.
 */
#include "base/OptionRange.h"

#include <cstdint>

#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/OptionValue.h"

bool isIntegerRow(const OptionSpec& spec)
{
    return spec.kind == OptionArg::kInteger;
}

RowNumber readRowNumber(const std::string& stage, const OptionSpec& spec, const char* text, Underflow rule)
{
    const bool integer = isIntegerRow(spec);
    RowNumber n;
    const NumberText read = integer ? readWholeInteger(text, (int64_t)spec.lowest, (int64_t)spec.highest, n.whole)
                                    : readWholeReal(text, spec.lowest, spec.highest, n.real);
    // For an integer row n.real is still 0 here; only a real row has filled it.
    if (!isNumber(read, n.real, rule))
        throw InvalidArgument(refusedOptionText(stage, spec.name, text, integer, spec.lowest, spec.highest));
    // Cuts towards zero, so 2.9 gives 2 and -2.9 gives -2.
    if (!integer)
        n.whole = (int64_t)n.real;
    return n;
}

std::string refusedOptionText(const std::string& stage, const std::string& name, const char* value, bool integer,
                              double lowest, double highest)
{
    std::string text = stage + ": invalid " + name + " " + (value ? value : "");
    // A switch is recognised by its range alone; a real row from 0 to 1 gets no such hint.
    if (integer && lowest == 0 && highest == 1)
        text += ": 0 or 1 is required";
    return text;
}
