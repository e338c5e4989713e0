// The help of every registered stage, hidden ones included, as a user gets
// it from the driver: a usage line and every option that has help text. The
// rows come from the stages themselves, so a new stage or option is covered
// as soon as it is registered.
#include "algo/Algo.h"
#include "support/RunCommand.h"
#include "support/StageOptions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The words of a text, lower case, split at everything that is not a letter
// or a digit.
std::set<std::string> words(const std::string& text)
{
    std::set<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum((unsigned char)c)) {
            word += (char)std::tolower((unsigned char)c);
        } else if (!word.empty()) {
            out.insert(word);
            word.clear();
        }
    }
    return out;
}

// The options a help text lists: "  -x, --name" or "      --name" at the
// start of a line, the help following after blanks or on the next line.
std::set<std::string> listedOptions(const std::string& help)
{
    static const std::regex row("^  (?:-.,|   ) --([^ ]+)(?: .*)?$");
    std::set<std::string> out;
    std::smatch m;
    for (const std::string& line : splitLines(help))
        if (std::regex_match(line, m, row))
            out.insert(m[1]);
    return out;
}

// What the help says beyond the option's own name.
std::set<std::string> wordsBeyondName(const RecordedOption& row)
{
    std::set<std::string> rest = words(row.help);
    for (const std::string& w : words(row.name))
        rest.erase(w);
    return rest;
}

// Test-only stages and options are not in the driver.
bool inDriver(const std::string& name) { return name[0] != '_'; }

// Texts kept word for word, though they only repeat the option's name.
const std::set<std::pair<std::string, std::string>> kKeptTexts = {{"Kaltrin", "trim_primer"}};

TEST(StageHelp, EveryStagePrintsItsUsageAndEveryOptionWithHelp)
{
    for (const auto& [stage, rows] : stageOptionRows()) {
        if (!inDriver(stage))
            continue;
        SCOPED_TRACE(stage);
        const CommandResult r = runCommand({DRIVER_PATH, "--help", "algo", stage});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("--algo " + stage + " "), std::string::npos) << "no usage line:\n" << r.err;
        const std::set<std::string> listed = listedOptions(r.err);
        for (const RecordedOption& row : rows) {
            // A name may end in a blank, which users do not type.
            const std::string name = row.name.substr(0, row.name.find_last_not_of(' ') + 1);
            if (inDriver(name))
                EXPECT_EQ(listed.count(name) == 1, !row.hidden) << "--" << name << "\n" << r.err;
        }
    }
}

// An option that names a file says what the file holds, not only the
// option's name again.
TEST(StageHelp, FileOptionsSayWhichFile)
{
    for (const auto& [stage, rows] : stageOptionRows()) {
        if (!inDriver(stage))
            continue;
        for (const RecordedOption& row : rows) {
            if (row.hidden || row.argument == 0 || kKeptTexts.count({stage, row.name}) ||
                (row.kind != OptionArg::kInputFile && row.kind != OptionArg::kOutputFile))
                continue;
            EXPECT_FALSE(wordsBeyondName(row).empty()) << stage << " --" << row.name << ": \"" << row.help << "\"";
        }
    }
}

// The algo list ends by saying how the hidden stages are listed, and that
// command lists exactly those.
TEST(StageHelp, TheAlgoListSaysWhereTheHiddenStagesAre)
{
    const CommandResult list = runCommand({DRIVER_PATH, "--help", "algo"});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> lines = splitLines(list.err);
    ASSERT_FALSE(lines.empty());
    const std::string prompt = "driver --help ";
    const size_t at = lines.back().find(prompt);
    ASSERT_NE(at, std::string::npos) << list.err;
    const std::string topic = lines.back().substr(at + prompt.size());
    const CommandResult hidden = runCommand({DRIVER_PATH, "--help", topic});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    for (const auto& [stage, rows] : stageOptionRows()) {
        if (!inDriver(stage))
            continue;
        const bool listed = algoRegistry().at(stage)->listed();
        EXPECT_EQ(list.err.find("  " + stage + "\n") != std::string::npos, listed) << stage;
        EXPECT_EQ(hidden.err.find("  " + stage + "\n") != std::string::npos, !listed) << stage;
    }
}

} // namespace
