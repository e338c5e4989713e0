/*
 * Reads numeric option values and turns each failure into an error naming the stage and the
 * option.
 */
#include "algo/onco/common/RangedOption.h"

#include <climits>

#include "base/NumberFormat.h"
#include "base/OptionValue.h"

long long rangedInteger(const std::string& stage, const char* option, const char* text, int lowest, int highest)
{
    // INT_MAX stands for no upper bound: 1 to INT_MAX gives "not an integer >= 1", 1 to 10 gives
    // "out of range [1, 10]".
    return stageInteger(stage, option, text, lowest, highest,
                        highest == INT_MAX ? formatText("not an integer >= %d", lowest)
                                           : formatText("out of range [%d, %d]", lowest, highest));
}

double rangedReal(const std::string& stage, const char* option, const char* text, double lowest, double highest)
{
    double v = 0;
    switch (readWholeReal(text, lowest, highest, v)) {
    // Underflow is not an error here; what the reader left in v is returned.
    case NumberText::kInRange:
    case NumberText::kUnderflow: return v;
    case NumberText::kOutOfRange:
        throwOptionValueOutOfRange(stage, option, text, formatText("out of range [%f, %f]", lowest, highest));
    default: throwInvalidOptionValue(stage, option, text);
    }
}
