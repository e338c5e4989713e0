/*
 * Compiles expression texts against a small VCF header and checks the values they give on one
 * record. Each text is evaluated through two routes, the raw event of a line and a VariantContext
 * that readModelRecord fills from it, and both must agree. Other tests pin the exact error
 * messages, the limit on nesting depth, and the order of instructions, slots and constants in the
 * compiled program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vmodel/VariantExpression.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"
#include "readdata/vcf/vcf_test_line.h"

namespace {

using vcftest::Line;

// X, PAIR, NAME and NOTYPE are declared here but do not occur in kRecord, so a text can compile
// and still find no value. MQ is left undeclared for the unknown-field errors, and with two
// samples the first invalid index is 2.
VCFHeader testHeader()
{
    VCFHeader h;
    h.addInfo("DP", "1", "Integer", "\"depth\"");
    h.addInfo("AF", "A", "Float", "\"frequency\"");
    h.addInfo("X", "1", "Float", "\"x\"");
    h.addInfo("PAIR", "2", "Float", "\"two\"");
    h.addInfo("NAME", "1", "String", "\"text\"");
    h.addInfo("NOTYPE", "1", "", "\"none\"");
    h.addFormat("DP", "1", "Integer", "\"depth\"");
    h.addFormat("AD", "R", "Integer", "\"depths\"");
    h.addFormat("GT", "1", "String", "\"genotype\"");
    h.addSample("TUMOR");
    h.addSample("NORMAL");
    return h;
}


// The gaps matter: NORMAL has AD 25,. and a missing DP, which the value table expects to read as
// 0, while the INFO field X is absent altogether and is expected to read as NaN.
const char* kRecord = "1\t101\t.\tA\tC\t50.5\tPASS\tDP=30;AF=0.1,0.3;DB\tGT:AD:DP\t0/1:20,10:30\t0/0:25,.:.";

std::vector<double> rawValues(const VCFHeader& h, const std::vector<std::string>& exprs, const std::string& line)
{
    VariantExpression x(h, exprs);
    Line l(line);
    std::vector<double> v;
    EXPECT_TRUE(x.evaluator->evaluate(l.event, v));
    return v;
}

// Takes the same inputs as rawValues, but the event first passes through readModelRecord with the
// header, so the evaluator is bound to a VariantContext instead of the line.
std::vector<double> parsedValues(const VCFHeader& h, const std::vector<std::string>& exprs, const std::string& line)
{
    VariantExpression x(h, exprs);
    Line l(line);
    VariantContext vc;
    readModelRecord(l.event, vc, h);
    std::vector<double> v;
    EXPECT_TRUE(x.evaluator->evaluate(vc, v));
    return v;
}

// Equal as bit patterns' meaning: NaN matches NaN.
void expectSame(double want, double got, const std::string& what)
{
    // NaN is unequal to itself, so EXPECT_EQ would fail even when both sides are NaN.
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    else
        EXPECT_EQ(want, got) << what;
}

// A zero divisor gives 0.5 whatever the dividend, even a NaN one as in X / 0, while 7 % 0 is NaN.
// An array field without a subscript is the sum of its elements, so AD<0> is 20 + 10 = 30. The
// remainder takes the dividend's sign: -7 % 3 is -1.
TEST(VariantExpression, ValuesInBothBindings)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double want;
    } cases[] = {
        {"1 - 2 - 3", -4},
        {"2 * -3", -6},
        {"- - 4", 4},
        {"--4", 4},
        {"+4", 4},
        {"1 / 0", 0.5},
        {"0 / 0", 0.5},
        {"1 / -0.0", 0.5},
        {"8 / 2 * 2", 8},
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"7 % 3", 1},
        {"-7 % 3", -1},
        {"7.5 % 2", 1.5},
        {"7 % 0", nan},
        {"INF", inf},
        {"-inf", -inf},
        {".5 + 5.", 5.5},
        {"1e2", 100},
        {"QUAL", 50.5},
        {"QUAL[3]", 50.5},
        {"DP", 30},
        {"AF", 0.1 + 0.3},
        {"AF[0]", 0.1},
        {"AF[1]", 0.3},
        {"AF[2]", nan},
        {"QUAL / X", nan},
        {"1 / X", nan},
        {"X / 0", 0.5},
        {"DP<0>", 30},
        {"DP < 0 >", 30},
        {"AD<0>[0]", 20},
        {"AD < 1 > [ 0 ]", 25},
        {"AD<0>", 30},
        {"AD<0>[1] / (DP<0> + 1)", 10.0 / 31},
        {"AD<1>", 25},
        {"AD<1>[1]", 0},
        {"DP<1>", 0},
        {"\tDP\n+\r1 ", 31},
    };
    VCFHeader h = testHeader();
    for (const Case& c : cases) {
        expectSame(c.want, rawValues(h, {c.text}, kRecord)[0], std::string("raw ") + c.text);
        expectSame(c.want, parsedValues(h, {c.text}, kRecord)[0], std::string("parsed ") + c.text);
    }
}

// PAIR[2] is refused while compiling because the header fixes two elements. AF[2] compiles, since
// the length of AF depends on the record, and gives NaN in the value test.
TEST(VariantExpression, ErrorTexts)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"3 DP", "Failed to parse expression 3 DP"},
        {"", "Failed to parse expression "},
        {"   ", "Failed to parse expression    "},
        {"INFO_DP", "Failed to parse expression INFO_DP"},
        {"nanX", "Failed to parse expression nanX"},
        {"DP DP", "Failed to parse expression DP DP"},
        {"DP<0> x", "Failed to parse expression DP<0> x"},
        {"MQ<0>", "Unknown genotype field MQ"},
        {"DP<2>", "Invalid sample index 2"},
        {"MQ", "Unknown info field MQ"},
        {"NAME", "Non-numeric field NAME"},
        {"GT<0>", "Non-numeric field GT"},
        {"NOTYPE", "Non-numeric field NOTYPE"},
        {"DP[0]", "Subscript for scalar field DP"},
        {"DP<0>[0]", "Subscript for scalar field DP"},
        {"PAIR[2]", "Subscript out of bound for array field PAIR"},
    };
    VCFHeader h = testHeader();
    for (const Case& c : cases) {
        try {
            // A valid DP goes first, so the message has to quote the text that failed and not the
            // whole list.
            VariantExpression x(h, {"DP", c.text});
            ADD_FAILURE() << c.text << " compiled";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(VariantExpression, MissingTokenIsTheParserError)
{
    VCFHeader h = testHeader();
    for (const char* text : {"DP<>", "DP[", "DP<0", "(1 + 2", "1 +", "2 * ", "-", "DP[x]"}) {
        try {
            VariantExpression x(h, {text});
            ADD_FAILURE() << text << " compiled";
        } catch (const RuntimeError& e) {
            // This handler stands before the std::runtime_error one so that a RuntimeError is
            // reported as the wrong kind of error, not judged by its text.
            ADD_FAILURE() << text << ": " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "boost::spirit::qi::expectation_failure") << text;
        }
    }
}

TEST(VariantExpression, DeepNestingIsRefused)
{
    VCFHeader h = testHeader();
    // Builds n openings, a 1 and n closings: two rounds of "-(" and ")" give -(-(1)).
    auto nested = [](int n, const std::string& open, const std::string& close) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += open;
        s += "1";
        for (int i = 0; i < n; ++i)
            s += close;
        return s;
    };
    // Parentheses and minus signs count towards one limit: 200 rounds of "-(" make 400 levels,
    // though neither kind alone reaches 256.
    for (const std::string& text : {nested(300, "(", ")"), nested(300, "-", ""), nested(200, "-(", ")"),
                                    nested(100000, "(", ")")}) {
        try {
            VariantExpression x(h, {text});
            ADD_FAILURE() << "compiled";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to parse expression " + text);
        }
    }
    // Long flat sums and 256 levels stay usable.
    std::string sum = "1";
    // Adds 5000 ones to the first, giving 5001 without any nesting.
    for (int i = 0; i < 5000; ++i)
        sum += " + 1";
    EXPECT_EQ(rawValues(h, {sum, nested(256, "(", ")"), nested(250, "-", "")}, kRecord),
              (std::vector<double>{5001, 1, 1}));
}

TEST(VariantExpression, ProgramLayout)
{
    VCFHeader h = testHeader();
    VariantExpression x(h, {"DP + DP", "AF + AF[0] * 2", "-(AD<0>) + 1 + 1"});
    const auto& e = dynamic_cast<const BoostSpiritEvaluator&>(*x.evaluator);
    using E = BoostSpiritEvaluator;
    // One slot per distinct variable, numbered in order of first use.
    EXPECT_EQ(e.variables.size(), 4u);
    // The code is postfix, with operands before their operator and a RET closing each expression.
    // AF and AF[0] are different variables and take slots 1 and 2, while the repeated DP reuses
    // slot 0.
    EXPECT_EQ(e.code, (std::vector<int32_t>{E::LOAD, 0, E::LOAD, 0, E::ADD, E::RET,
                                            E::LOAD, 1, E::LOAD, 2, E::CONST, 0, E::MUL, E::ADD, E::RET,
                                            E::LOAD, 3, E::NEG, E::CONST, 1, E::ADD, E::CONST, 2, E::ADD, E::RET}));
    // Offsets count operands as well as opcodes: the first expression fills 6 entries and the
    // second 9, so the third starts at 15.
    EXPECT_EQ(e.starts, (std::vector<int32_t>{0, 6, 15}));
    // Constants are not merged as variables are; each literal 1 gets its own index.
    EXPECT_EQ(e.constants, (std::vector<double>{2, 1, 1}));
    EXPECT_EQ(e.names.size(), 4u);
    EXPECT_EQ(rawValues(h, {"DP + DP", "AF + AF[0] * 2", "-(AD<0>) + 1 + 1"}, kRecord),
              (std::vector<double>{60, 0.1 + 0.3 + 0.2, -28}));
}

} // namespace
