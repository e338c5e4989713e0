/*
 * Checks a table that binds option rows to variables and fills them while parsing. The tests
 * register rows, run a word list through parse and then look at the bound variables, the returned
 * index of the first operand, or the exception raised. Unknown options go to a handler passed by
 * the caller, while bad numbers raise an exception with a full message. The table also keeps the
 * files given on the command line, and a recorder can collect the rows as they are registered.
 */
#include "base/OptionTable.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Owns the words and the argv that points into them, so it must outlive the parse. A copy would
// have pointers into the original's strings.
struct Args {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string& s : words)
            argv.push_back(s.data());
        // An argv ends with a null pointer, which argc does not count.
        argv.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
};

// The starting values differ from what the tests pass in, so a variable that was not written can
// be told apart.
struct Settings {
    std::string mode = "none";
    std::vector<std::string> inputs;
    int verbose = 0;
    int32_t depth = 7;
};

// The rows keep references to the fields, so the settings must live as long as the table is used
// for parsing. The 2 is the value the flag stores, and the ignored row takes an argument and drops
// it.
void addRows(OptionTable& t, Settings& s)
{
    t.text({"mode", 1, 'm', "Mode"}, s.mode)
        .append({"input", 1, 'i', "Input, repeatable"}, s.inputs)
        .flag({"verbose", 0, 'v', nullptr}, s.verbose, 2)
        .number({"depth", 1, 0, "Depth"}, s.depth, 1, 100)
        .ignore({"legacy", 1, 0, nullptr});
}

TEST(OptionTable, EachRowAppliesItsValueInCommandLineOrder)
{
    Settings s;
    OptionTable t;
    addRows(t, s);
    // Mixes short, long and joined spellings. The word q must be swallowed by --legacy; otherwise
    // it would be taken for the first operand instead of "rest".
    Args a({"prog", "-m", "a", "--input", "x", "--legacy", "q", "-i", "y", "--mode=b", "-v", "--depth", "42", "rest"});
    int first = t.parse(a.argc(), a.argv.data(), [](int) { FAIL(); });
    EXPECT_EQ(s.mode, "b");   // the last value wins
    EXPECT_EQ(s.inputs, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s.verbose, 2);
    EXPECT_EQ(s.depth, 42);
    // The returned index points at the first word that is not an option or its argument, here the
    // last one.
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
        {{"prog", "--depth", "0"}, "prog: invalid depth value '0': an integer from 1 to 100 is required"},
        {{"prog", "--depth", "101"}, "prog: invalid depth value '101': an integer from 1 to 100 is required"},
        {{"prog", "--depth", "5x"}, "prog: invalid depth value '5x': an integer from 1 to 100 is required"},
    };
    for (const Case& c : cases) {
        Settings s;
        // The name given here becomes the prefix of the messages about bad numbers.
        OptionTable t("prog");
        addRows(t, s);
        Args a(c.words);
        std::string failure;
        opterr = 0;
        try {
            // Throwing from the handler leaves parse at once. Its exception type differs from the
            // one for bad numbers, so both are caught below.
            t.parse(a.argc(), a.argv.data(), [](int letter) {
                throw std::invalid_argument(std::string("unknown ") + (char)letter);
            });
        } catch (const std::invalid_argument& e) {
            failure = e.what();
        } catch (const InvalidArgument& e) {
            failure = e.what();
        }
        opterr = 1;
        EXPECT_EQ(failure, c.failure) << c.words[1];
        // A refused value must leave the variable as it was, not clamped to 1 or 100.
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
    // The first parse ends at index 3. If scanning went on from there, "two" would be skipped and
    // only "three" read. The earlier "one" stays because the row appends to the same vector.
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
    // The position is at the end after printing, and a stream needs repositioning between writing
    // and reading.
    rewind(f);
    std::string text;
    // The variable is an int so that EOF stays distinct from every character.
    for (int ch; (ch = fgetc(f)) != EOF;)
        text += (char)ch;
    fclose(f);
    // The verbose and legacy rows have null help and so do not appear, though they are parsed.
    EXPECT_EQ(text,
              "  -m, --mode            Mode\n"
              "  -i, --input           Input, repeatable\n"
              "      --depth           Depth\n");
}

}  // namespace

namespace {

// Numbers are read as whole text within the row's range; files of the file
// rows are listed in command-line order; every row records its kind.
TEST(OptionTable, NumbersInRangeAndTheFilesGiven)
{
    struct Targets {
        int32_t count = 0;
        double rate = 0;
        std::string in, out;
        std::vector<std::string> more;
    } v;
    // Declared before the rows are added, because it collects them as they are registered; nothing
    // passes it to the table.
    OptionRecorder recorder;
    OptionTable t("Stage");
    t.number({"count", 1, 'c', "Count"}, v.count, 1, 100)
        .number({"rate", 1, 0, "Rate"}, v.rate, 0, 1)
        .inputFile({"in", 1, 0, "Input"}, v.in)
        .inputFiles({"more", 1, 0, nullptr}, v.more)
        .outputFile({"out", 1, 0, "Output"}, v.out);
    // The files are deliberately not in registration order, and --more comes twice with other
    // options between, so the list must follow the command line. The operand "rest" is not listed
    // as a file.
    Args good({"prog", "-c", "7", "--rate", "0.25", "--more", "m1", "--out", "o.txt", "--in", "i.vcf", "--more",
               "m2", "rest"});
    t.parse(good.argc(), good.argv.data(), [](int) { FAIL(); });
    EXPECT_EQ(v.count, 7);
    EXPECT_EQ(v.rate, 0.25);
    std::vector<std::string> given;
    for (const OptionTable::GivenFile& f : t.givenFiles())
        given.push_back(f.option + "=" + f.path + (f.kind == OptionArg::kOutputFile ? " out" : " in"));
    EXPECT_EQ(given, (std::vector<std::string>{"more=m1 in", "out=o.txt out", "in=i.vcf in", "more=m2 in"}));

    std::vector<std::string> kinds;
    for (const RecordedOption& r : recorder.rows)
        kinds.push_back(r.name + " " + std::to_string((int)r.kind) + " " + std::to_string(r.lowest) + " " +
                        std::to_string(r.highest));
    // The numbers are the kind followed by the range: 3 for an integer, 4 for a real, 1 for input
    // files, single or repeatable, and 2 for an output file. Rows without a range record 0 to 0,
    // and std::to_string writes six decimals.
    EXPECT_EQ(kinds, (std::vector<std::string>{"count 3 1.000000 100.000000", "rate 4 0.000000 1.000000",
                                               "in 1 0.000000 0.000000", "more 1 0.000000 0.000000",
                                               "out 2 0.000000 0.000000"}));

    // The message is matched as a prefix, so a case may leave out the part about the required
    // range. 2147483648 is one more than an int32_t can hold, and -1 is taken as the argument
    // although it begins with a dash.
    struct Bad {
        const char* option;
        const char* value;
        const char* message;
    } cases[] = {
        {"--count", "nan", "Stage: invalid count value 'nan': an integer from 1 to 100 is required"},
        {"--count", "0", "Stage: invalid count value '0': an integer from 1 to 100 is required"},
        {"--count", "2147483648", "Stage: invalid count value '2147483648'"},
        {"--count", "5x", "Stage: invalid count value '5x'"},
        {"--count", " 5", "Stage: invalid count value ' 5'"},
        {"--rate", "nan", "Stage: invalid rate value 'nan': a number from 0 to 1 is required"},
        {"--rate", "inf", "Stage: invalid rate value 'inf'"},
        {"--rate", "-1", "Stage: invalid rate value '-1'"},
        {"--rate", "1e308", "Stage: invalid rate value '1e308'"},
        {"--rate", "0.05xyz", "Stage: invalid rate value '0.05xyz'"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(std::string(b.option) + " " + b.value);
        Args a({"prog", b.option, b.value});
        try {
            t.parse(a.argc(), a.argv.data(), [](int) { FAIL(); });
            // Reached only if the bad value was accepted. It does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE();
        } catch (const std::exception& e) {
            // Searching backwards from position 0 can only match at the very start, so a result of
            // 0 means the message begins with the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
        }
    }
}

} // namespace
