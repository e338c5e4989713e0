#include "base/OptionTable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Args {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string& s : words)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
};

int64_t readOrThrow(const char* name, const char* value, int64_t lowest, int64_t highest)
{
    size_t used = 0;
    long long v = std::stoll(value, &used);
    if (value[used] || v < lowest || v > highest)
        throw std::invalid_argument(std::string("bad ") + name);
    return v;
}

struct Settings {
    std::string mode = "none";
    std::vector<std::string> inputs;
    int verbose = 0;
    int32_t depth = 7;
};

void addRows(OptionTable& t, Settings& s)
{
    t.text({"mode", 1, 'm', "Mode"}, s.mode)
        .append({"input", 1, 'i', "Input, repeatable"}, s.inputs)
        .flag({"verbose", 0, 'v', nullptr}, s.verbose, 2)
        .integer({"depth", 1, 0, "Depth"}, s.depth, 1, 100, readOrThrow)
        .ignore({"legacy", 1, 0, nullptr});
}

TEST(OptionTable, EachRowAppliesItsValueInCommandLineOrder)
{
    Settings s;
    OptionTable t;
    addRows(t, s);
    Args a({"prog", "-m", "a", "--input", "x", "--legacy", "q", "-i", "y", "--mode=b", "-v", "--depth", "42", "rest"});
    int first = t.parse(a.argc(), a.argv.data(), [](int) { FAIL(); });
    EXPECT_EQ(s.mode, "b");   // the last value wins
    EXPECT_EQ(s.inputs, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s.verbose, 2);
    EXPECT_EQ(s.depth, 42);
    ASSERT_EQ(first, a.argc() - 1);
    EXPECT_STREQ(a.argv[first], "rest");
}

TEST(OptionTable, UnknownOptionsAndBadNumbersReachTheOwnersHandlers)
{
    struct Case {
        std::vector<std::string> words;
        std::string failure;
    } cases[] = {
        {{"prog", "--nope"}, "unknown ?"},
        {{"prog", "-z"}, "unknown ?"},
        {{"prog", "--mode"}, "unknown ?"},   // missing argument
        {{"prog", "--depth", "0"}, "bad depth"},
        {{"prog", "--depth", "101"}, "bad depth"},
        {{"prog", "--depth", "5x"}, "bad depth"},
    };
    for (const Case& c : cases) {
        Settings s;
        OptionTable t;
        addRows(t, s);
        Args a(c.words);
        std::string failure;
        opterr = 0;
        try {
            t.parse(a.argc(), a.argv.data(), [](int letter) {
                throw std::invalid_argument(std::string("unknown ") + (char)letter);
            });
        } catch (const std::invalid_argument& e) {
            failure = e.what();
        }
        opterr = 1;
        EXPECT_EQ(failure, c.failure) << c.words[1];
        EXPECT_EQ(s.depth, 7) << c.words[1];
    }
}

TEST(OptionTable, ASecondParseStartsAgainFromTheFirstArgument)
{
    Settings s;
    OptionTable t;
    addRows(t, s);
    Args a({"prog", "-i", "one"});
    t.parse(a.argc(), a.argv.data(), [](int) { FAIL(); });
    Args b({"prog", "-i", "two", "-i", "three"});
    t.parse(b.argc(), b.argv.data(), [](int) { FAIL(); });
    EXPECT_EQ(s.inputs, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(OptionTable, HelpListsRowsWithTextInTableOrder)
{
    Settings s;
    OptionTable t;
    addRows(t, s);
    FILE* f = tmpfile();
    t.options().printHelp(f);
    rewind(f);
    std::string text;
    for (int ch; (ch = fgetc(f)) != EOF;)
        text += (char)ch;
    fclose(f);
    EXPECT_EQ(text,
              "  -m, --mode            Mode\n"
              "  -i, --input           Input, repeatable\n"
              "      --depth           Depth\n");
}

}  // namespace
