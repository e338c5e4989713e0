// Every numeric option of every registered stage reads its value as whole
// decimal text within the range its row declares: a stage built with any
// other value refuses it, naming the option. The rows come from the stages
// themselves, so a new option is covered as soon as it declares its kind.
#include "support/RunCommand.h"
#include "support/StageOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string decimal(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Values no numeric option may take, and those just outside the row's range.
std::vector<std::string> badValues(const RecordedOption& row)
{
    std::vector<std::string> bad = {"nan", "inf", "-inf", "5x", "", " 5", "0x10"};
    if (row.kind == OptionArg::kInteger)
        bad.push_back("1.5");
    if (row.lowest > -1)
        bad.push_back("-1");
    if (row.highest < 2147483648.0)
        bad.push_back("2147483648");
    if (row.highest < 1e308)
        bad.push_back("1e308");
    if (row.lowest > -9e15)
        bad.push_back(decimal(row.lowest - 1));
    if (row.highest < 9e15)
        bad.push_back(decimal(row.highest + 1));
    return bad;
}

TEST(NumericOptions, EveryStageRefusesValuesOutsideTheRangeItDeclares)
{
    for (const auto& [stage, rows] : stageOptionRows())
        for (const RecordedOption& row : rows) {
            if (row.argument == 0 || (row.kind != OptionArg::kInteger && row.kind != OptionArg::kReal))
                continue;
            ASSERT_LE(row.lowest, row.highest) << stage << " --" << row.name;
            for (const std::string& value : badValues(row)) {
                SCOPED_TRACE(stage + " --" + row.name + " '" + value + "'");
                const std::string error = stageBuildError(stage, {"--" + row.name, value, "out.vcf.gz"});
                EXPECT_NE(error.find(row.name), std::string::npos) << error;
            }
        }
}

// "phasing" is a switch in every caller that has it: a run given any other
// number stops on one line naming the stage, the option, the value and the
// two values it takes (it used to call with -1 or 2 as if phasing were on).
TEST(NumericOptions, PhasingTakesOnlyZeroOrOneInEveryStageThatHasIt)
{
    int stages = 0;
    for (const auto& [stage, rows] : stageOptionRows()) {
        bool has = false;
        for (const RecordedOption& row : rows)
            has = has || row.name == "phasing";
        if (!has || stage[0] == '_')
            continue;
        ++stages;
        for (const char* value : {"-1", "2"}) {
            SCOPED_TRACE(stage + " --phasing " + value);
            ScratchDir out;
            const CommandResult r =
                runCommand({DRIVER_PATH, "--algo", stage, "--phasing", value, out.file("out.vcf.gz")});
            EXPECT_EQ(r.status, 1) << r.err;
            const std::regex line("(^|\\n)Error: " + stage + ": [^\\n]*phasing[^\\n]* " + value +
                                  "[^\\n]*(0 or 1|\\[0, 1\\])[^\\n]*\\n");
            EXPECT_TRUE(std::regex_search(r.err, line)) << r.err;
            EXPECT_TRUE(listDir(out.path()).empty());
        }
    }
    EXPECT_GE(stages, 5);
}

} // namespace
