/*
 * Checks how a set of option rows prints its help and drives command-line parsing. One shared
 * table feeds both sides: the help tests compare the printed text character by character, and the
 * parsing tests run word lists through a helper that collects what the parser returns. The parser
 * works with the global state of getopt, so the helper changes that state only for the length of
 * one run.
 */
#include "base/OptionSet.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RunCommand.h"

namespace {

// Prints into a temporary file because the printer wants a FILE; closing the file also deletes it.
std::string helpText(const OptionSet& set)
{
    FILE* f = tmpfile();
    set.printHelp(f, "\nOptions:\n");
    std::string s = readAll(f);
    fclose(f);
    return s;
}

// A row holds the long name, the argument mode (0 none, 1 required, 2 optional), the short letter
// or 0, and the help text. Null help keeps a row out of the listing but still parsed, and a null
// name ends the table.
const OptionSpec table[] = {
    {"thread_count", 1, 't', "Number of threads"},
    {"interval_padding", 1, 0, "Amount to pad all intervals"},
    {"temp_dir", 1, 0, "Directory for temporary files"},
    {"hidden", 0, 0, nullptr},
    {"two_lines", 2, 'x', "First line\nsecond line"},
    {nullptr, 0, 0, nullptr},
};

TEST(OptionSet, HelpLayoutPutsEveryHelpLineAtColumn24)
{
    OptionSet set;
    set.add(table);
    // A label shorter than 24 characters is padded to that column. "      --interval_padding" is 6
    // + 18 = 24 characters and leaves no gap, so its help moves to the next line.
    const std::string expected =
        "\nOptions:\n"
        "  -t, --thread_count    Number of threads\n"
        "      --interval_padding\n"
        "                        Amount to pad all intervals\n"
        "      --temp_dir        Directory for temporary files\n"
        "  -x, --two_lines       First line\n"
        "                        second line\n";
    EXPECT_EQ(helpText(set), expected);
}

TEST(OptionSet, EmptySetPrintsNothingNotEvenTheHeader)
{
    OptionSet set;
    EXPECT_EQ(helpText(set), "");
}

struct Parsed {
    int code;
    std::string name;
    std::string arg;
};

// Takes the words by value because argv needs writable text that lives as long as the parse.
std::vector<Parsed> parseAll(OptionSet& set, std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Keeps getopt from printing its own message for unknown options; it is set back after the
    // loop because the variable is global.
    opterr = 0;
    std::vector<Parsed> out;
    int c, idx = -1;
    while ((c = set.parse((int)words.size(), argv.data(), &idx)) != -1) {
        // Code 0 marks a long option without a letter, and only then does idx tell which row
        // matched. Otherwise the code is the letter itself, or '?'.
        std::string name = c == 0 ? set.rows()[idx].name : std::string(1, (char)c);
        out.push_back({c, name, optarg ? optarg : ""});
    }
    opterr = 1;
    return out;
}

TEST(OptionSet, ParsesShortLongHiddenAndUnknownOptions)
{
    OptionSet set;
    set.add(table);
    // An optional argument must be joined to its letter, as in -xopt; a separate word would not be
    // taken as its value.
    auto got = parseAll(set, {"prog", "-t", "4", "--temp_dir", "/tmp", "--hidden", "-xopt", "--nope"});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].code, 't');
    EXPECT_EQ(got[0].arg, "4");
    EXPECT_EQ(got[1].code, 0);
    EXPECT_EQ(got[1].name, "temp_dir");
    EXPECT_EQ(got[1].arg, "/tmp");
    EXPECT_EQ(got[2].name, "hidden");
    EXPECT_EQ(got[3].code, 'x');
    EXPECT_EQ(got[3].arg, "opt");
    EXPECT_EQ(got[4].code, '?');
}

TEST(OptionSet, RowAddedAfterParseIsKnownToTheNextParse)
{
    OptionSet set;
    set.add(table);
    auto first = parseAll(set, {"prog", "--late"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].code, '?');
    // The row has a letter, so --late reports 'l' rather than 0, just like -l.
    set.addOption({"late", 0, 'l', "Added later"});
    auto second = parseAll(set, {"prog", "-l", "--late"});
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].code, 'l');
    EXPECT_EQ(second[1].code, 'l');
}

} // namespace
