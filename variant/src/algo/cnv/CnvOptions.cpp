/*
 * Turns the text of a numeric option into a number within its limits, or refuses it with a message
 * built from the stage, the option and the text. The row functions register a table entry whose
 * callback runs the matching parser, so a target is assigned only after its text has been
 * accepted. The wording of a range refusal is chosen from the limits themselves.
 */
#include "algo/cnv/CnvOptions.h"

#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"

#include <cfloat>

namespace cnv {

int32_t integerOption(const std::string& algo, const char* option, const char* value, int32_t lowest, int32_t highest)
{
    const std::string bound = lowest == INT32_MIN && highest == INT32_MAX ? std::string("out of range")
                              : highest == INT32_MAX ? formatText("not an integer >= %d", lowest)
                                                     : formatText("out of range [%d, %d]", lowest, highest);
    return stageInteger(algo, option, value, lowest, highest, bound);
}

double realOption(const std::string& algo, const char* option, const char* value, double lowest, double highest)
{
    double v = 0;
    switch (readWholeReal(value, lowest, highest, v)) {
    case NumberText::kInRange:
    // A number too small for a double is not refused: whatever the reader left in v is returned.
    case NumberText::kUnderflow: return v;
    case NumberText::kMalformed:
    case NumberText::kNan: throwInvalidOptionValue(algo, option, value);
    default:
        throwOptionValueOutOfRange(algo, option, value,
                                   lowest == -DBL_MAX && highest == DBL_MAX
                                       ? std::string("out of range")
                                       : formatText("out of range [%f, %f]", lowest, highest));
    }
}

void integerRow(OptionTable& table, const std::string& algo, const char* name, const char* help, int32_t& target,
                int32_t lowest, int32_t highest)
{
    // The callback holds references to algo and target and the bare name pointer, so what they
    // refer to must outlive the table's use of the row.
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
