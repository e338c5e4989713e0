/*
 * Checks the readers that turn option text into numbers and the messages built from their
 * verdicts. The low-level readers return a verdict and store a value, which the first three tests
 * examine for integers, reals and text cut from a longer line. The last test calls the wrappers
 * that raise an exception and compares their wording. The verdict keeps malformed text, values
 * outside the range and values too big for the type apart, since the wrappers word or treat them
 * differently.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <functional>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "base/OptionValue.h"

namespace {

// Turns verdicts into names so that a failed comparison prints words instead of enum numbers.
const char* verdictName(NumberText t)
{
    switch (t) {
    case NumberText::kInRange: return "in range";
    case NumberText::kOutOfRange: return "out of range";
    case NumberText::kMalformed: return "malformed";
    case NumberText::kNan: return "nan";
    case NumberText::kInfinite: return "infinite";
    case NumberText::kOverflow: return "overflow";
    case NumberText::kUnderflow: return "underflow";
    }
    return "?";
}

// Returns the message of the refusal, or a fixed marker if the call succeeds, so both outcomes can
// be compared as text. Other exception types pass through and fail the test.
std::string refusal(const std::function<void()>& read)
{
    try {
        read();
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "(accepted)";
}

} // namespace

TEST(OptionValue, IntegersAreTheWholeBaseTenTextWithinTheRange)
{
    struct Case {
        const char* text;
        NumberText verdict;
        int64_t value;
    };
    // The range is -7 to 100 with both ends included, so -8 and 101 are the first values refused.
    // The twenty nines exceed 64 bits and are an overflow, not merely out of range.
    const Case cases[] = {
        {"42", NumberText::kInRange, 42},
        {"-7", NumberText::kInRange, -7},
        {"+8", NumberText::kInRange, 8},
        {"010", NumberText::kInRange, 10},  // base 10, not octal
        {"100", NumberText::kInRange, 100},
        {"101", NumberText::kOutOfRange, 0},
        {"-8", NumberText::kOutOfRange, 0},
        {"99999999999999999999", NumberText::kOverflow, 0},
        {"", NumberText::kMalformed, 0},
        {nullptr, NumberText::kMalformed, 0},
        {" 5", NumberText::kMalformed, 0},
        {"5 ", NumberText::kMalformed, 0},
        {"0x10", NumberText::kMalformed, 0},
        {"1.0", NumberText::kMalformed, 0},
        {"1e3", NumberText::kMalformed, 0},
        {"-", NumberText::kMalformed, 0},
        {"12abc", NumberText::kMalformed, 0},
    };
    for (const Case& c : cases) {
        int64_t v = 0;
        const NumberText got = readWholeInteger(c.text, -7, 100, v);
        // The null case needs its own label, because streaming a null char pointer is undefined.
        EXPECT_STREQ(verdictName(got), verdictName(c.verdict)) << (c.text ? c.text : "(null)");
        if (c.verdict == NumberText::kInRange)
            EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(OptionValue, RealsTellSpelledInfinityOverflowAndUnderflowApart)
{
    struct Case {
        const char* text;
        NumberText verdict;
        double value;
    };
    // 1e999 is written as a finite number but exceeds a double, so it is an overflow, while a
    // spelled "inf" is infinite. Hexadecimal and surrounding blanks are refused here, though
    // strtod would take hexadecimal and leading blanks.
    const Case cases[] = {
        {"0.25", NumberText::kInRange, 0.25},
        {"-1e2", NumberText::kInRange, -100},
        {"+.5", NumberText::kInRange, 0.5},
        {"1E1", NumberText::kInRange, 10},
        {"1000.5", NumberText::kOutOfRange, 0},
        {"1e999", NumberText::kOverflow, 0},
        {"-1e999", NumberText::kOverflow, 0},
        {"1e-400", NumberText::kUnderflow, 0},
        {"inf", NumberText::kInfinite, 0},
        {"-Infinity", NumberText::kInfinite, 0},
        {"nan", NumberText::kNan, 0},
        {"NAN(1)", NumberText::kNan, 0},
        {"0x10", NumberText::kMalformed, 0},
        {"0x1p3", NumberText::kMalformed, 0},
        {" 1", NumberText::kMalformed, 0},
        {"1 ", NumberText::kMalformed, 0},
        {"", NumberText::kMalformed, 0},
        {nullptr, NumberText::kMalformed, 0},
        {"1.2.3", NumberText::kMalformed, 0},
        {"e5", NumberText::kMalformed, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that the 0 stored on underflow is seen as written and not left over.
        double v = -1;
        const NumberText got = readWholeReal(c.text, -1000, 1000, v);
        EXPECT_STREQ(verdictName(got), verdictName(c.verdict)) << (c.text ? c.text : "(null)");
        if (c.verdict == NumberText::kInRange || c.verdict == NumberText::kUnderflow)
            EXPECT_EQ(v, c.value) << c.text;
    }
}

// Fields that peers read with the C library keep its leading blanks and
// hexadecimal reals; a field cut from a line is read over its own bytes only.
TEST(OptionValue, LibraryRuleAndFieldsCutFromALine)
{
    // One text is read both ways with the same rule, so a case holds two verdicts and a single
    // value shared by the readers that accept it.
    struct Case {
        std::string_view text;
        NumberRule rule;
        NumberText integer;
        NumberText real;
        double value;
    };
    using R = NumberRule;
    using T = NumberText;
    // Past the reader's stack buffer.
    const char* zeros = "00000000000000000000000000000000000000000000000000000000000000000000000005";
    // The library rule admits leading blanks but still no trailing ones. 0x1p3 is 1 * 2^3 = 8 as a
    // real and malformed as an integer. The view of two characters must stop before the semicolon,
    // and the empty view must not read the 5 behind it. The literal after \0 is split so that the
    // digit 2 does not become part of the escape.
    const Case cases[] = {
        {" \t7", R::kLibrary, T::kInRange, T::kInRange, 7},
        {" \t7", R::kPlain, T::kMalformed, T::kMalformed, 0},
        {"7 ", R::kLibrary, T::kMalformed, T::kMalformed, 0},
        {"   ", R::kLibrary, T::kMalformed, T::kMalformed, 0},
        {"0x1p3", R::kLibrary, T::kMalformed, T::kInRange, 8},
        {" -inf", R::kLibrary, T::kMalformed, T::kInfinite, 0},
        {"1e999", R::kLibrary, T::kMalformed, T::kOverflow, 0},
        {std::string_view("12;34", 2), R::kPlain, T::kInRange, T::kInRange, 12},
        {std::string_view("1\0" "2", 3), R::kPlain, T::kMalformed, T::kMalformed, 0},
        {std::string_view("5", 0), R::kPlain, T::kMalformed, T::kMalformed, 0},
        {zeros, R::kPlain, T::kInRange, T::kInRange, 5},
    };
    for (const Case& c : cases) {
        int64_t i = 0;
        double d = 0;
        const std::string shown(c.text);
        EXPECT_STREQ(verdictName(readWholeInteger(c.text, -100, 100, i, c.rule)), verdictName(c.integer)) << shown;
        EXPECT_STREQ(verdictName(readWholeReal(c.text, -100, 100, d, c.rule)), verdictName(c.real)) << shown;
        // The value is compared only where that reader accepts the text, since the two verdicts
        // can differ within a case.
        if (c.integer == T::kInRange) {
            EXPECT_EQ(i, (int64_t)c.value) << shown;
        }
        if (c.real == T::kInRange) {
            EXPECT_EQ(d, c.value) << shown;
        }
    }
}

TEST(OptionValue, EachWordingNamesTheOptionAndSaysNoNumberOrOutOfRange)
{
    struct Case {
        // The call is wrapped so that it runs inside the try block of the helper, not while the
        // table is built.
        std::function<void()> read;
        const char* message;
    };
    // The option wrappers use one wording for any refusal, while the stage wrappers separate text
    // that is no usable number ("Invalid") from a number outside the limits, ending with the
    // caller's phrase. So "inf" is invalid but 1e999 is out of range. Underflow also differs:
    // 1e-400 is accepted by optionDouble and refused by stageReal. The upper limit 0.5 itself is
    // accepted.
    const Case cases[] = {
        {[] { optionInt("Stage", "depth", "0x5", 1, 9); },
         "Stage: invalid depth value '0x5': an integer from 1 to 9 is required"},
        {[] { optionDouble("Stage", "rate", "1e999", 0, 1); },
         "Stage: invalid rate value '1e999': a number from 0 to 1 is required"},
        // A number too small for a double is still a number within the range.
        {[] { optionDouble("Stage", "rate", "1e-400", 0, 1); }, "(accepted)"},
        {[] { stageInteger("Algo", "min_map_qual", "x", 0, 255, "out of range [0, 255]"); },
         "Error: Algo: Invalid min_map_qual value x.\n"},
        {[] { stageInteger("Algo", "min_map_qual", "99999999999", 0, 255, "out of range [0, 255]"); },
         "Error: Algo: min_map_qual value 99999999999 is out of range [0, 255].\n"},
        {[] { stageReal("Algo", "ratio", "inf", 0, 0.5, "out of range"); }, "Error: Algo: Invalid ratio value inf.\n"},
        {[] { stageReal("Algo", "ratio", "1e999", 0, DBL_MAX, "not a double >= 0"); },
         "Error: Algo: ratio value 1e999 is not a double >= 0.\n"},
        {[] { stageReal("Algo", "ratio", "1e-400", 0, 1, "out of range"); },
         "Error: Algo: ratio value 1e-400 is out of range.\n"},
        {[] { stageReal("Algo", "ratio", "0.5", 0, 0.5, "out of range"); }, "(accepted)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.read), c.message);
}
