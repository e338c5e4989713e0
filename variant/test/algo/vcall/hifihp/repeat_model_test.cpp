// Copy-count histograms, the model built from them, its text with the
// lenient reader, completion and lookup, and the model bundle.
#include "algo/vcall/hifihp/RepeatModel.h"
#include "algo/vcall/hifihp/RepeatModelBundle.h"
#include "algo/vcall/hifihp/RepeatStat.h"
#include "base/Exception.h"
#include "external/json/JsonObject.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/io/ModelFile.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace RepeatUtils;

namespace {

// The code of a context string such as cAg with a count.
Code codeOf(const std::string& context, uint32_t count)
{
    size_t f = 0;
    while (f < context.size() && std::islower((unsigned char)context[f]))
        ++f;
    return Code::encode(context.data(), context.size(), f, (int)(context.size() - 2 * f), 1, (uint32_t)f)
        .withCount(count);
}

Model loadText(const std::string& text)
{
    Model m;
    MemoryIOHandle in(text.data(), (int64_t)text.size());
    EXPECT_TRUE(m.load(&in));
    return m;
}

const std::vector<double>& valuesOf(const Model& m, const std::string& context, uint32_t count)
{
    static const std::vector<double> none;
    auto it = m.entries.find(codeOf(context, count));
    return it == m.entries.end() ? none : it->second;
}

TEST(RepeatStat, AddCountsAndAdd)
{
    Stat s;
    const Code a = codeOf("A", 2);
    s.addCounts(a, {{1, 3}, {2, 10}, {5, 1}, {6, 4}, {9, 2}});
    EXPECT_EQ(s.hists.at(a), (Stat::Histogram{0, 3, 10, 0, 0, 1}));   // 6 and 9 copies do not fit
    Stat::Histogram more = {1, 1, 1, 1, 1, 1};
    s.add(a, more);
    EXPECT_EQ(s.hists.at(a), (Stat::Histogram{1, 4, 11, 1, 1, 2}));
    Stat::Histogram taken = {7, 0, 0, 0, 0, 0};
    const uint32_t* storage = taken.data();
    s.add(codeOf("C", 2), taken);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(s.hists.at(codeOf("C", 2)).data(), storage);   // taken over, not copied
}

TEST(RepeatStatDeathTest, HistogramsOfOneCodeHaveOneLength)
{
    Stat s;
    Stat::Histogram a = {1, 2, 3}, b = {1, 2};
    s.add(codeOf("A", 1), a);
    EXPECT_DEATH(s.add(codeOf("A", 1), b), "c.size\\(\\) == hist.size\\(\\)");
}

TEST(RepeatStat, BuildModelWorkedHistogram)
{
    Stat s;
    Stat::Histogram h = {5, 12, 100, 30, 9, 0};
    s.add(codeOf("A", 2), h);
    Model m;
    s.buildModel(m, 100, 1.5);
    EXPECT_TRUE(s.empty());
    const std::vector<double>& v = valuesOf(m, "A", 2);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], -1.0);
    EXPECT_NEAR(v[1], -10 * std::log10(12.0 / 142), 1e-12);
    EXPECT_NEAR(v[2], -10 * std::log10(100.0 / 142), 1e-12);
    EXPECT_NEAR(v[3], -10 * std::log10(30.0 / 142), 1e-12);
    EXPECT_EQ(v[4], -1.0);
    EXPECT_EQ(v[5], -1.0);
    EXPECT_EQ(m.text(), "A\t2\t10\t10\t1:10.731071,2:1.522883,3:6.751671\n");
}

TEST(RepeatStat, BuildModelNeedsBothSidesAndTheGroupSize)
{
    struct Case {
        const char* name;
        Stat::Histogram hist;
        int32_t minGroup;
        bool entry;
    } cases[] = {
        {"only the reference count", {0, 0, 500, 0, 0, 0}, 0, false},
        {"one side only", {0, 20, 500, 5, 0, 0}, 0, false},
        {"below the group size", {0, 12, 60, 12, 0, 0}, 100, false},
        {"exactly the group size", {0, 12, 76, 12, 0, 0}, 100, true},
        {"neighbour too close to the top", {0, 10, 14, 10, 0, 0}, 0, false},
    };
    for (const Case& c : cases) {
        Stat s;
        Stat::Histogram h = c.hist;
        s.add(codeOf("T", 2), h);
        Model m;
        s.buildModel(m, c.minGroup, 1.5);
        EXPECT_EQ(m.entries.count(codeOf("T", 2)), c.entry ? 1u : 0u) << c.name;
    }
}

TEST(RepeatStat, ParentsPoolFlankLevelByLevel)
{
    // Two flank-1 contexts of the same unit and count: each too rare alone,
    // together enough for an entry of the flank-0 parent.
    Stat s;
    Stat::Histogram a = {0, 0, 30, 200, 30, 0, 0, 0, 0}, b = {0, 0, 30, 200, 30, 0, 0, 0, 0};
    s.add(codeOf("cAg", 3), a);
    s.add(codeOf("tAt", 3), b);
    Model m;
    s.buildModel(m, 400, 1.5);
    EXPECT_EQ(m.entries.size(), 1u);
    const std::vector<double>& v = valuesOf(m, "A", 3);
    ASSERT_EQ(v.size(), 9u);
    EXPECT_NEAR(v[2], -10 * std::log10(60.0 / 520), 1e-12);
    EXPECT_NEAR(v[3], -10 * std::log10(400.0 / 520), 1e-12);
}

TEST(RepeatStat, DetailLines)
{
    Stat t;
    Stat::Histogram c = {0, 1, 0, 7, 0, 0}, d = {2, 0, 0};
    t.add(codeOf("gAt", 2), c);
    t.add(codeOf("AC", 1), d);
    std::string detail;
    t.writeDetail(detail);
    EXPECT_EQ(detail, "gAt\t2\t1:1,3:7\nAC\t1\t0:2\n");
}

TEST(RepeatModelText, WrittenAndLoadedBack)
{
    Stat s;
    Stat::Histogram h1 = {5, 12, 100, 30, 9, 0}, h2 = {0, 0, 14, 40, 200, 35, 11, 0, 0, 0, 0, 0};
    Stat::Histogram h3 = {0, 0, 14, 40, 200, 35, 11, 0, 0, 0, 0, 0};
    s.add(codeOf("A", 2), h1);
    s.add(codeOf("gACt", 4), h2);
    s.add(codeOf("tACt", 4), h3);
    Model built;
    s.buildModel(built, 100, 1.5);
    const std::string text = built.text();
    MallocIOHandle out;
    ASSERT_TRUE(built.write(&out));
    EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().end()), text);

    const Model back = loadText(text);
    EXPECT_EQ(back.maxFlank, 1u);
    for (const auto& [code, values] : built.entries) {
        const auto it = back.entries.find(code);
        ASSERT_NE(it, back.entries.end()) << code.context();
        ASSERT_EQ(it->second.size(), values.size());
        for (size_t j = 0; j < values.size(); ++j) {
            if (values[j] < 0)
                continue;
            char written[64];
            snprintf(written, sizeof written, "%f", values[j]);
            EXPECT_EQ(it->second[j], -0.1 * std::strtod(written, nullptr)) << code.context() << " " << j;
        }
    }
    // Completion leaves no count without a value.
    for (const auto& [code, values] : back.entries)
        for (double v : values)
            EXPECT_LE(v, 1.0) << code.context();
}

TEST(RepeatModelText, LenientReader)
{
    const std::vector<double> unset(6, 2.0);
    auto with = [&](std::map<size_t, double> set) {
        std::vector<double> v = unset;
        for (auto [j, x] : set)
            v[j] = x;
        return v;
    };
    const std::string eleven(11, 'a'), ten(10, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string context;
        uint32_t count;
        bool present;
        std::vector<double> values;
    } cases[] = {
        {"plain", {"A\t2\t10\t10\t1:10,2:20\n"}, "A", 2, true, with({{1, -1.0}, {2, -2.0}})},
        {"two numbers missing", {"A\t2\t1:10\n"}, "A", 2, false, {}},
        {"blank separators before the tab", {"A 2 7 9\t4:10\n"}, "A", 2, true, with({{4, -1.0}})},
        {"no tab after the numbers", {"A\t2\t10\t10 4:10\n"}, "A", 2, false, {}},
        {"signed count", {"A\t-2\t10\t10\t4:10\n"}, "A", 2, false, {}},
        {"count 1024", {"A\t1024\t10\t10\t0:10\n"}, "A", 1024, false, {}},
        {"eleven lower-case letters", {eleven + "A" + eleven + "\t2\t10\t10\t0:10\n"}, eleven + "A" + eleven, 2, false,
         {}},
        {"five-letter unit", {"ACGTA\t2\t10\t10\t0:10\n"}, "ACGTA", 2, false, {}},
        {"N in the context", {"nAg\t2\t10\t10\t0:10\n"}, "nAg", 2, false, {}},
        {"3:10,x stores -1 at 3 and stops", {"A\t2\t10\t10\t3:10,x,4:10\n"}, "A", 2, true, with({{3, -1.0}})},
        {"last item without a newline", {"A\t2\t10\t10\t1:10,3:10"}, "A", 2, true, with({{1, -1.0}})},
        {"index out of range", {"A\t2\t10\t10\t6:10,-1:10,0:10\n"}, "A", 2, true, with({{0, -1.0}})},
        {"hexadecimal and octal indexes", {"A\t2\t10\t10\t0x3:10,010:5,04:30\n"}, "A", 2, true,
         with({{3, -1.0}, {4, -3.0}})},
        {"an extra :integer is skipped", {"A\t2\t10\t10\t1:10:77,2:20\n"}, "A", 2, true,
         with({{1, -1.0}, {2, -2.0}})},
        {"carriage return ends the items", {"A\t2\t10\t10\t1:10\r\n"}, "A", 2, true, unset},
        {"a later line overwrites only its indexes",
         {"A\t2\t10\t10\t1:10,2:20\n", "A\t2\t10\t10\t2:30,5:1\n"},
         "A",
         2,
         true,
         with({{1, -1.0}, {2, -3.0}, {5, -0.1}})},
    };
    for (const Case& c : cases) {
        Model m;
        for (const std::string& line : c.lines)
            (void)m.readLine(line.c_str(), line.size());
        const Code code = codeOf(c.context, c.count);
        const auto it = m.entries.find(code);
        EXPECT_EQ(code && it != m.entries.end(), c.present) << c.name;
        if (c.present && it != m.entries.end()) {
            EXPECT_EQ(it->second, c.values) << c.name;
        }
    }

    Model big;
    const std::string line = "A\t1023\t10\t10\t3068:10\n";
    EXPECT_TRUE(big.readLine(line.c_str(), line.size()));
    ASSERT_EQ(valuesOf(big, "A", 1023).size(), 3069u);
    EXPECT_EQ(valuesOf(big, "A", 1023)[3068], -1.0);
    Model flanked;
    const std::string tenFlank = ten + "A" + ten + "\t2\t10\t10\t0:10\n";
    EXPECT_TRUE(flanked.readLine(tenFlank.c_str(), tenFlank.size()));
    EXPECT_EQ(flanked.maxFlank, 10u);
    EXPECT_TRUE(flanked.unitRanges.empty());
}

// The one content a load refuses: a value that is not finite would reach
// QUAL, QD and PL of the caller as an infinity.
TEST(RepeatModelText, NonFiniteValuesFailTheLoad)
{
    for (const char* value : {"inf", "-inf", "nan", "1e999"}) {
        const std::string text = std::string("A\t2\t10\t10\t1:10\nC\t2\t10\t10\t0:") + value + "\n";
        Model m;
        MemoryIOHandle in(text.data(), (int64_t)text.size());
        EXPECT_FALSE(m.load(&in)) << value;
        EXPECT_EQ(m.problem, std::string("a value that is not a finite number (") + value + ")") << value;
    }
    Model ok = loadText("A\t2\t10\t10\t1:1e300\n");
    EXPECT_TRUE(ok.problem.empty());
}

TEST(RepeatModelText, GapFillAndLookupThroughParents)
{
    const std::string flank0 = "A\t5\t10\t10\t4:20,5:5,6:30\nA\t8\t10\t10\t7:20,8:5,9:30\n";
    const Model m = loadText(flank0 + "cAg\t5\t10\t10\t4:10,5:3,6:15\n");
    EXPECT_EQ(m.maxFlank, 1u);
    const std::vector<double>& five = valuesOf(m, "A", 5);
    const std::vector<double>& six = valuesOf(m, "A", 6);
    const std::vector<double>& seven = valuesOf(m, "A", 7);
    ASSERT_EQ(six.size(), 18u);
    ASSERT_EQ(seven.size(), 21u);
    // Count 6 is count 5 one place up: the set values move to 5, 6, 7.
    EXPECT_EQ(six[5], -2.0);
    EXPECT_EQ(six[6], -0.5);
    EXPECT_EQ(six[7], -3.0);
    EXPECT_EQ(seven[6], -2.0);
    EXPECT_EQ(seven[8], -3.0);
    // Both extrapolate the slope between their two values left of the count.
    EXPECT_EQ(five[0], -8.0);
    EXPECT_EQ(six[0], -9.5);
    EXPECT_EQ(m.unitRanges.at(codeOf("A", 1).unitKey()), (std::pair<int32_t, int32_t>{5, 8}));

    Model::Match match;
    ASSERT_TRUE(m.lookup(codeOf("cAg", 0), 12, match));
    EXPECT_EQ(match.values, &valuesOf(m, "A", 8));   // no cAg of count 8: its parent
    EXPECT_EQ(match.shift, -4);
    EXPECT_EQ(match.last, 23);
    EXPECT_EQ(match.at(12), valuesOf(m, "A", 8)[8]);
    EXPECT_EQ(match.at(100), valuesOf(m, "A", 8)[23]);
    ASSERT_TRUE(m.lookup(codeOf("cAg", 0), 3, match));
    EXPECT_EQ(match.values, &valuesOf(m, "cAg", 5));
    EXPECT_EQ(match.shift, 2);
    EXPECT_DOUBLE_EQ(match.at(3), -0.3);
    EXPECT_EQ(match.at(-10), valuesOf(m, "cAg", 5)[0]);
    ASSERT_TRUE(m.lookup(codeOf("tAt", 0), 7, match));
    EXPECT_EQ(match.values, &seven);
    EXPECT_EQ(match.shift, 0);
    EXPECT_FALSE(m.lookup(codeOf("cCg", 0), 5, match));   // no range for unit C

    // Without flanked entries nothing is filled and only [5, 8] is found.
    const Model plain = loadText(flank0);
    EXPECT_EQ(plain.maxFlank, 0u);
    EXPECT_TRUE(valuesOf(plain, "A", 6).empty());
    EXPECT_TRUE(valuesOf(plain, "A", 7).empty());
    for (int32_t b : {3, 4, 6, 7, 9, 12})
        EXPECT_FALSE(plain.lookup(codeOf("A", 0), b, match)) << b;
    EXPECT_TRUE(plain.lookup(codeOf("A", 0), 5, match));
    EXPECT_TRUE(plain.lookup(codeOf("A", 0), 8, match));
}

TEST(RepeatModelText, Smoothing)
{
    // Values at k - 1, k, k + 1 only (k = 4): both sides continue their slope.
    const Model slopes = loadText("A\t4\t10\t10\t3:20,4:5,5:30\n");
    EXPECT_EQ(valuesOf(slopes, "A", 4),
              (std::vector<double>{-6.5, -5.0, -3.5, -2.0, -0.5, -3.0, -5.5, -8.0, -10.5, -13.0, -15.5, -18.0}));
    // A gap is interpolated, then the slope of its last step continues.
    const Model gap = loadText("C\t4\t10\t10\t3:10,4:10,7:40\n");
    EXPECT_EQ(valuesOf(gap, "C", 4),
              (std::vector<double>{-1, -1, -1, -1, -1, -2, -3, -4, -5, -6, -7, -8}));
    // A flanked entry follows its parent's differences where the parent has values.
    const Model parented =
        loadText("G\t2\t10\t10\t0:10,1:20,2:30,3:40,4:50\naGa\t2\t10\t10\t1:0,2:5,3:10\n");
    EXPECT_EQ(valuesOf(parented, "aGa", 2), (std::vector<double>{1.0, 0.0, -0.5, -1.0, -2.0, -3.0}));
}

class RepeatModelBundle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        keys_ = new ScratchDir();
        writeModelKeyPair(keys_->file("keys.pem"));
        useModelKeyPair(keys_->file("keys.pem"));
    }
    static void TearDownTestSuite()
    {
        delete keys_;
        keys_ = nullptr;
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_.file(name), std::ios::binary) << text;
    }
    std::string failure(const std::string& param, const std::string& text)
    {
        try {
            createModelFile("RepeatModel", param, dir_.file("bundle.model"), text);
        } catch (const RuntimeError& e) {
            return e.what();
        }
        return "no error";
    }

    static ScratchDir* keys_;
    ScratchDir dir_;
};
ScratchDir* RepeatModelBundle::keys_ = nullptr;

TEST_F(RepeatModelBundle, CarriesTheModelText)
{
    const std::string text = "A\t2\t10\t10\t1:10.000000,2:1.500000,3:6.000000\ncAg\t3\t10\t10\t3:1.000000\n";
    write("param.json", "{\"algo_param\":\"--min_map_qual 30\",\"zeta\":1,\"AlgoName\":\"QuenlithHP\"}\nnot json\n");
    createModelFile("RepeatModel", dir_.file("param.json"), dir_.file("bundle.model"), text);
    std::string header, json;
    ASSERT_TRUE(loadModelFile(dir_.file("bundle.model"), header, json));
    EXPECT_THAT(header, ::testing::MatchesRegex("##Created on [0-9]{4}-[0-9]{2}-[0-9]{2} by Mirovane Inc\n"));
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_LT(json.find("\"AlgoName\""), json.find("\"algo_param\""));   // keys in byte order
    EXPECT_LT(json.find("\"repeat_model\""), json.find("\"zeta\""));
    std::string back = "previous";
    EXPECT_TRUE(applyModel(json, back));
    EXPECT_EQ(back, text);

    createModelFile("RepeatModel", dir_.file("param.json"), dir_.file("plain.model"), "");
    ASSERT_TRUE(loadModelFile(dir_.file("plain.model"), header, json));
    EXPECT_FALSE(JsonObject::parse(json).has("repeat_model"));
    back = "previous";
    EXPECT_TRUE(applyModel(json, back));
    EXPECT_EQ(back, "previous");
}

TEST_F(RepeatModelBundle, Failures)
{
    write("text.txt", "repeat_model=1\n{}\n");
    write("array.json", "[1,2]\n");
    write("null.json", "null\n");
    const std::string missing = dir_.file("missing.json");
    EXPECT_EQ(failure(missing, "x"),
              "RepeatModel: failed to open param file " + missing + ": No such file or directory");
    EXPECT_THAT(failure(dir_.file("text.txt"), "x"),
                ::testing::StartsWith("RepeatModel: failed to parse param file " + dir_.file("text.txt") + ": "));
    EXPECT_EQ(failure(dir_.file("array.json"), "x"), "RepeatModel: cannot use operator[] with array");
    EXPECT_EQ(failure(dir_.file("null.json"), "x"), "no error");
    EXPECT_EQ(failure(dir_.file("null.json"), ""), "no error");
    EXPECT_EQ(failure(dir_.file("array.json"), ""), "no error");
    const std::string unwritable = dir_.file("no/such/dir/bundle.model");
    try {
        createModelFile("RepeatModel", dir_.file("null.json"), unwritable, "x");
        ADD_FAILURE() << "written";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "RepeatModel: failed to save to model file " + unwritable);
    }

    std::string text;
    try {
        applyModel("{\"repeat_model\":7}", text);
        ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "type must be string, but is number");
    }
    EXPECT_THROW(applyModel("{", text), InvalidArgument);
}

TEST_F(RepeatModelBundle, ParamFileIsReadAsText)
{
    const std::string value(10000, 'v');
    write("long.json", "{\"algo_param\":\"" + value + "\"}\n");
    ASSERT_EQ(failure(dir_.file("long.json"), ""), "no error");
    std::string header, json;
    ASSERT_TRUE(loadModelFile(dir_.file("bundle.model"), header, json));
    EXPECT_EQ(JsonObject::parse(json).getString("algo_param"), value);

    // Each of these once parsed as a short or empty line.
    write("nul.json", std::string("{\"a\":1}\0tail\n", 13));
    ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
    const struct {
        std::string path, error;
    } cases[] = {
        {dir_.file("nul.json"), "RepeatModel: File " + dir_.file("nul.json") + " is not a text file (line 1)"},
        {dir_.file("folder"), "RepeatModel: Cannot read file " + dir_.file("folder") + ": Is a directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.path, "x"), c.error);
}

}  // namespace
