#include "algo/onco/common/CallerOptions.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "base/Exception.h"

namespace {

std::vector<char*> argvOf(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

std::string refusal(const NameOrderedOptions::Effect& effect, const char* name, const char* text)
{
    try {
        effect(name, text);
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "";
}

// Parses args into table and runs the rows' effects; the refusal, or "".
std::string parseAndApply(OptionTable& table, const NameOrderedOptions& rows, const std::vector<std::string>& args)
{
    std::vector<std::string> words{"prog"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(words);
    optind = 0;
    (void)table.parse((int)words.size(), argv.data(), [](int) { FAIL(); });
    try {
        rows.applyAll();
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "";
}

TEST(NameOrderedOptions, EffectsWaitAndRunInNameOrderOnceWithTheLastValue)
{
    OptionTable table;
    NameOrderedOptions rows(table);
    std::vector<std::string> applied, earlier;
    auto record = [&applied](const char* name, const char* value) { applied.push_back(std::string(name) + "=" + value); };
    rows.add({"zeta", 1, 0, nullptr}, record)
        .add({"alpha", 1, 'a', nullptr}, record)
        .add({"mid", 1, 0, nullptr}, record,
             [&rows, &earlier](const char*) {
                 if (const std::string* given = rows.given("mid"))
                     earlier.push_back(*given);
             })
        .add({"flag", 0, 0, nullptr}, record);
    std::vector<std::string> words{"prog", "--zeta", "1", "--mid", "a", "-a", "x", "--flag", "--mid", "b", "out"};
    std::vector<char*> argv = argvOf(words);
    const int first = table.parse((int)words.size(), argv.data(), [](int) { FAIL(); });
    EXPECT_STREQ(argv[first], "out");
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(earlier, std::vector<std::string>{"a"});
    rows.applyAll();
    EXPECT_EQ(applied, (std::vector<std::string>{"alpha=x", "flag=", "mid=b", "zeta=1"}));
}

// A numeric row refuses what is not whole decimal text within its range,
// when its turn comes in name order and before its effect sees the value.
TEST(NameOrderedOptions, NumericRowsRefuseValuesOutsideTheirRange)
{
    struct Case {
        std::vector<std::string> args;
        std::string refusal;   // "" when every effect ran
    };
    const Case cases[] = {
        {{"--count", "10", "--frac", "0.5"}, ""},
        {{"--count", "11"}, "Stage: invalid count 11"},
        {{"--count", "-1"}, "Stage: invalid count -1"},
        {{"--count", " 5"}, "Stage: invalid count  5"},
        {{"--count", "0x5"}, "Stage: invalid count 0x5"},
        {{"--frac", "nan"}, "Stage: invalid frac nan"},
        {{"--frac", "1e308"}, "Stage: invalid frac 1e308"},
        {{"--frac", "0x0p0"}, "Stage: invalid frac 0x0p0"},
        // Name order: "count" comes before "frac" whatever the command line says.
        {{"--frac", "2", "--count", "99"}, "Stage: invalid count 99"},
        // A text row's effect sees any text.
        {{"--label", "nan"}, ""},
    };
    for (const Case& c : cases) {
        OptionTable table;
        NameOrderedOptions rows(table, "Stage");
        std::vector<std::string> applied;
        auto record = [&applied](const char* name, const char*) { applied.push_back(name); };
        rows.add({"frac", 1, 0, nullptr, OptionArg::kReal, 0, 1}, record)
            .add({"count", 1, 0, nullptr, OptionArg::kInteger, 0, 10}, record)
            .add({"label", 1, 0, nullptr}, record);
        EXPECT_EQ(parseAndApply(table, rows, c.args), c.refusal) << c.args[0] << " " << c.args[1];
        if (!c.refusal.empty())
            EXPECT_TRUE(applied.empty()) << c.args[0] << " " << c.args[1];
    }
}

// A numeric row reads its value once and hands the number to its effect. A
// value the row takes but the effect's narrower range does not is refused in
// the words of a read with the effect's range.
TEST(NameOrderedOptions, NumberEffectsGetTheValueTheRowRead)
{
    struct Case {
        std::vector<std::string> args;
        std::string refusal;   // "" when every effect ran
    };
    const Case cases[] = {
        {{"--count", "7", "--flag", "1", "--frac", "0.5"}, ""},
        {{"--count", "1"}, "Stage: invalid count 1"},
        {{"--count", "11"}, "Stage: invalid count 11"},
        // Within the row's range, outside the effect's [0, 1].
        {{"--flag", "2"}, "Stage: invalid flag 2: 0 or 1 is required"},
        {{"--flag", "-5"}, "Stage: invalid flag -5: 0 or 1 is required"},
        // Outside the row's range: the row's words.
        {{"--flag", "6"}, "Stage: invalid flag 6"},
        {{"--flag", "1.0"}, "Stage: invalid flag 1.0"},
        {{"--frac", "0.9"}, "Stage: invalid frac 0.9"},
        {{"--frac", "1e-400"}, "Stage: invalid frac 1e-400"},
        {{"--frac", "nan"}, "Stage: invalid frac nan"},
    };
    for (const Case& c : cases) {
        OptionTable table;
        NameOrderedOptions rows(table, "Stage");
        const CallerOptionEffects read("Stage");
        int32_t count = 0, flag = -1;
        float frac = 0;
        rows.add({"count", 1, 0, nullptr, OptionArg::kInteger, 0, 10}, read.whole(count, 2))
            .add({"flag", 1, 0, nullptr, OptionArg::kInteger, -5, 5}, read.integer([&flag](int32_t v) { flag = v; }, 0, 1))
            .add({"frac", 1, 0, nullptr, OptionArg::kReal, 0, 1}, read.real(frac, 0.25, 0.75));
        EXPECT_EQ(parseAndApply(table, rows, c.args), c.refusal) << c.args[0] << " " << c.args[1];
        if (c.refusal.empty()) {
            EXPECT_EQ(count, 7);
            EXPECT_EQ(flag, 1);
            EXPECT_EQ(frac, 0.5f);
        }
    }
}

TEST(ListOrderedOptions, EffectsRunInTheListedOrderWithStepsBetweenAndTheLastValue)
{
    OptionTable table;
    ListOrderedOptions later;
    std::vector<std::string> applied;
    auto record = [&applied](const char* name, const char* value) { applied.push_back(std::string(name) + "=" + value); };
    int fallback = 0;
    later.then("zeta", record)
        .then([&applied, &fallback] { applied.push_back("step" + std::to_string(++fallback)); })
        .then("alpha", record)
        .then("switch", record)
        .then("unused", record);
    table.add({"alpha", 1, 0, nullptr}, later.keep("alpha"))
        .add({"switch", 2, 0, nullptr}, later.keep("switch", "on"))
        .add({"zeta", 1, 0, nullptr}, later.keep("zeta"))
        .add({"unused", 1, 0, nullptr}, later.keep("unused"));
    std::vector<std::string> words{"prog", "--alpha", "1", "--switch", "--zeta", "z", "--alpha", "2", "out"};
    std::vector<char*> argv = argvOf(words);
    const int first = table.parse((int)words.size(), argv.data(), [](int) { FAIL(); });
    EXPECT_STREQ(argv[first], "out");
    EXPECT_TRUE(applied.empty());
    later.applyAll();
    EXPECT_EQ(applied, (std::vector<std::string>{"zeta=z", "step1", "alpha=2", "switch=on"}));

    // A ranged effect gives its row the kind and range it enforces.
    later.then("ranged", ListOrderedOptions::Ranged{record, OptionArg::kReal, 0, 1});
    const OptionSpec row = later.row({"ranged", 1, 0, nullptr});
    EXPECT_EQ(row.kind, OptionArg::kReal);
    EXPECT_EQ(row.highest, 1);
    EXPECT_EQ(later.row({"alpha", 1, 0, nullptr}).kind, OptionArg::kText);

    // A row whose name has no effect in the order would be dropped silently.
    EXPECT_DEATH(later.keep("missing"), "");
}

TEST(CallerOptionEffects, NumbersAreReadWholeAndRefusedInTheStageWords)
{
    int32_t whole = 0;
    double real = 0;
    float single = 0;
    bool on = false;
    FeatureGraphSettings fg;
    std::vector<NameOrderedOptions::Effect> effects;
    OptionTable table;
    const NameOrderedOptions rows(table, "Stage");
    // Rows as wide as their kind, so that each effect's own range decides.
    const OptionSpec anyInt{"", 1, 0, nullptr, OptionArg::kInteger, INT_MIN, INT_MAX};
    const OptionSpec anyReal{"", 1, 0, nullptr, OptionArg::kReal, -HUGE_VAL, HUGE_VAL};
    {
        // The effects outlive the object that made them.
        auto read = std::make_unique<CallerOptionEffects>("Stage");
        effects = {rows.reading(anyInt, read->whole(whole, 1)), rows.reading(anyReal, read->real(real)),
                   rows.reading(anyReal, read->real(single, 0, 1)), rows.reading(anyInt, read->on(on)),
                   [&rows, anyInt, anyReal, graph = read->featureGraph(fg)](const char* name, const char* text) {
                       const bool integer = featureGraphRow(name).kind == OptionArg::kInteger;
                       rows.reading(integer ? anyInt : anyReal, graph)(name, text);
                   }};
    }
    struct Case {
        size_t effect;
        const char* name;
        const char* text;
        const char* refusal;
    };
    const Case cases[] = {
        {0, "w", "12", ""},
        {0, "w", "0", "Stage: invalid w 0"},
        {0, "w", "12x", "Stage: invalid w 12x"},
        {0, "w", "", "Stage: invalid w "},
        {1, "r", "-2.5", ""},
        {1, "r", "inf", "Stage: invalid r inf"},
        {1, "r", "1e999", "Stage: invalid r 1e999"},
        {2, "f", "0.25", ""},
        {2, "f", "1.5", "Stage: invalid f 1.5"},
        {3, "o", "7", ""},
        {3, "o", "yes", "Stage: invalid o yes"},
        {4, "fg_min_base_qual", "30", ""},
        {4, "fg_min_base_qual", "256", "Stage: invalid fg_min_base_qual 256"},
        {4, "fg_min_snp_ratio", "nan", "Stage: invalid fg_min_snp_ratio nan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(effects[c.effect], c.name, c.text), c.refusal) << c.name << " " << c.text;
    EXPECT_EQ(whole, 12);
    EXPECT_EQ(real, -2.5);
    EXPECT_EQ(single, 0.25f);
    EXPECT_TRUE(on);
    EXPECT_EQ(fg.minBaseQual, 30);
}

TEST(CallerOptionEffects, PcrIndelModelIsANameOrAFileDeclaredAsInput)
{
    int32_t model = 1;
    std::string file;
    std::vector<std::string> declared;
    const CallerOptionEffects read("Stage");
    auto effect = read.pcrIndelModel(model, file, [&declared](const std::string& p) { declared.push_back(p); });
    effect("pcr_indel_model", "aggressive");
    EXPECT_EQ(model, 2);
    EXPECT_EQ(refusal(effect, "pcr_indel_model", "/no/such/model"), "Stage: invalid PCR indel model /no/such/model");
    EXPECT_TRUE(file.empty());
    effect("pcr_indel_model", "/");
    EXPECT_EQ(file, "/");
    EXPECT_EQ(declared, std::vector<std::string>{"/"});
}

} // namespace
