/*
 * Checks the text parsers for integers, reals, sizes and booleans, and the helpers that split text
 * into pieces and key-value pairs. The parsers return 0 on success, 22 when the text is not
 * acceptable and 34 when the value does not fit, and write the result through a reference. What
 * remains in that output after a failure differs between them, so the tests preset it with a
 * recognizable value and check it along with the code. One test sets and clears an environment
 * variable, which is process-wide state.
 */
#include "base/ParseUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// One row of input, limits, expected return code and expected output.
struct IntCase {
    const char* text;
    int lo, hi;
    int code;
    int stored;   // value in the output afterwards (starts at -777)
};

TEST(ParseUtils, IntInRange)
{
    // These parsers stop at the first character that does not fit, so "12abc" gives 12. Out of
    // range, the nearer limit is stored along with code 34: 200 becomes 100 and -5 becomes 0.
    // 4294967296 is 2^32, which would turn into 0 if it were narrowed to 32 bits before the check.
    const IntCase cases[] = {
        {"0x10", 0, 100, 0, 16},
        {"010", 0, 100, 0, 8},           // option values keep the automatic base
        {"12abc", 0, 100, 0, 12},
        {"abc", 0, 100, 22, -777},
        {"", 0, 100, 22, -777},
        {"200", 0, 100, 34, 100},
        {"-5", 0, 100, 34, 0},
        {"99999999999999999999", 0, 100, 34, 100},
        {"-99999999999999999999", 0, 100, 34, 0},
        {"4294967296", INT32_MIN, INT32_MAX, 34, INT32_MAX},
        {"100", 0, 100, 0, 100},
    };
    for (const IntCase& c : cases) {
        // Set anew for each case, so that an untouched output shows as -777.
        int out = -777;
        EXPECT_EQ(parseIntInRange(c.text, c.lo, c.hi, out), c.code) << c.text;
        EXPECT_EQ(out, c.stored) << c.text;
    }
}

TEST(ParseUtils, WholeTextNumbersRejectTrailingText)
{
    // Here the number must fill the text, so even one trailing blank gives 22 and leaves the
    // output alone. Values outside the limits are still clamped, as 256 to 255.
    const IntCase ints[] = {
        {"17", 0, 255, 0, 17},       {"010", 0, 255, 0, 10},   // base 10 always
        {"2x", 0, 255, 22, -777},    {"0x10", 0, 255, 22, -777}, {"", 0, 255, 22, -777},
        {"17 ", 0, 255, 22, -777},   {"256", 0, 255, 34, 255},   {"-1", 0, 255, 34, 0},
        {"99999999999999999999", 1, 20, 34, 20},
    };
    for (const IntCase& c : ints) {
        int out = -777;
        EXPECT_EQ(parseWholeInt(c.text, c.lo, c.hi, out), c.code) << c.text;
        EXPECT_EQ(out, c.stored) << c.text;
    }
    // No limits are passed, so only the range of a double counts: 1e999 stores DBL_MAX with code
    // 34.
    const struct {
        const char* text;
        int code;
        double value;
    } doubles[] = {{"30", 0, 30}, {"-2.5e1", 0, -25}, {"abc", 22, -777}, {"30x", 22, -777}, {"", 22, -777},
                   {"1e999", 34, DBL_MAX}};
    for (const auto& c : doubles) {
        double out = -777;
        EXPECT_EQ(parseWholeDouble(c.text, out), c.code) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

TEST(ParseUtils, WholeUnsignedInEitherBase)
{
    // Base 0 takes the base from the prefix, so "010" is 8 there and 10 in base 10, and "08" fails
    // because 8 is no octal digit. Signs are refused, since a wrapped -5 would look like a huge
    // valid number. Unlike the signed parsers, an overflow leaves the output at 7 instead of
    // clamping.
    const struct {
        const char* text;
        int base;
        int code;
        uint32_t value;
    } cases[] = {
        // accepted
        {"17", 10, 0, 17}, {"010", 10, 0, 10}, {"010", 0, 0, 8}, {"0x1F", 0, 0, 31}, {"4294967295", 10, 0, UINT32_MAX},
        // past 32 bits
        {"4294967296", 10, 34, 7}, {"0x100000000", 0, 34, 7}, {"99999999999999999999", 0, 34, 7},
        // not digits filling the text
        {"", 10, 22, 7}, {"+5", 10, 22, 7}, {"-5", 0, 22, 7}, {" 5", 10, 22, 7}, {"5 ", 0, 22, 7},
        {"0x1F", 10, 22, 7}, {"08", 0, 22, 7}, {"0x", 0, 22, 7},
    };
    for (const auto& c : cases) {
        uint32_t out = 7;
        EXPECT_EQ(parseWholeUInt32(c.text, c.base, out), c.code) << c.text << " base " << c.base;
        EXPECT_EQ(out, c.value) << c.text << " base " << c.base;
    }
    // 64 bits, and a NUL inside the text ends nothing early.
    const struct {
        std::string text;
        int code;
        uint64_t value;
    } wide[] = {
        {"18446744073709551615", 0, UINT64_MAX}, {"0xFFFFFFFFFFFFFFFF", 0, UINT64_MAX}, {"4294967296", 0, 4294967296u},
        {"18446744073709551616", 34, 7}, {"0x10000000000000000", 34, 7}, {std::string("12\0" "3", 4), 22, 7},
        {"99999999999999999999x", 22, 7},
    };
    for (const auto& c : wide) {
        uint64_t out = 7;
        EXPECT_EQ(parseWholeUInt64(c.text, 0, out), c.code) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    uint32_t narrow = 7;
    EXPECT_EQ(parseWholeUInt32(std::string("12\0" "3", 4), 10, narrow), 22);
    EXPECT_EQ(narrow, 7u);
}

TEST(ParseUtils, SizeFromEnvTakesASuffixOrFallsBack)
{
    // Suffixes multiply by powers of 1024, so 64K is 65536. 4G is 2^32, one more than 32 bits
    // hold, and 5000000K is 5120000000, so both fall back to the default of 777, as do zero, signs
    // and unknown suffixes.
    const struct {
        const char* text; // null: unset
        uint32_t size;
    } cases[] = {
        {nullptr, 777},  {"", 777},          {"64K", 65536},     {"64k", 65536},   {"3m", 3145728},
        {"2G", 1u << 31}, {"4096", 4096},    {"0", 777},         {"-5", 777},      {"-5K", 777},
        {"64X", 777},    {"64KB", 777},      {"4G", 777},        {"5000000K", 777}, {"99999999999999999999", 777},
        {" 64", 777},
    };
    for (const auto& c : cases) {
        if (c.text)
            setenv("PARSE_UTILS_TEST_SIZE", c.text, 1);
        else
            unsetenv("PARSE_UTILS_TEST_SIZE");
        EXPECT_EQ(sizeFromEnv("PARSE_UTILS_TEST_SIZE", 777), c.size) << (c.text ? c.text : "unset");
    }
    // Leaves the environment without the variable for whatever runs later in the process.
    unsetenv("PARSE_UTILS_TEST_SIZE");
}

TEST(ParseUtils, DoubleInRangeAndDouble)
{
    double out = -1;
    // An overflowing value still counts as a number above the range and is clamped to the upper
    // limit.
    EXPECT_EQ(parseDoubleInRange("1e999", 0.0, 1.0, out), 34);
    EXPECT_EQ(out, 1.0);
    EXPECT_EQ(parseDoubleInRange("-0.5", 0.0, 1.0, out), 34);
    EXPECT_EQ(out, 0.0);
    // Trailing text is tolerated here, unlike in parseWholeDouble.
    EXPECT_EQ(parseDoubleInRange("0.25x", 0.0, 1.0, out), 0);
    EXPECT_EQ(out, 0.25);
    // A fresh value, so that the next check can show the output was not written.
    out = 7;
    EXPECT_EQ(parseDoubleInRange("x", 0.0, 1.0, out), 22);
    EXPECT_EQ(out, 7);

    EXPECT_EQ(parseDouble("1e999", out), 34);
    EXPECT_EQ(out, DBL_MAX);
    EXPECT_EQ(parseDouble("-1e999", out), 34);
    EXPECT_EQ(out, -DBL_MAX);
    // A spelled infinity is treated like an overflow, so the caller gets a finite value with code
    // 34.
    EXPECT_EQ(parseDouble("inf", out), 34);
    EXPECT_EQ(out, DBL_MAX);
    // Too small even for a subnormal, so it becomes 0 with code 34, whereas 1e-310 is still
    // representable and accepted.
    EXPECT_EQ(parseDouble("1e-999", out), 34);
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(parseDouble("1e-310", out), 0);   // denormal accepted
    EXPECT_GT(out, 0.0);
    EXPECT_EQ(parseDouble("", out), 22);
    EXPECT_EQ(parseDouble("-2.5", out), 0);
    EXPECT_EQ(out, -2.5);
}

TEST(ParseUtils, Bool)
{
    bool b = false;
    EXPECT_EQ(parseBool("TRUE", b), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(parseBool("False", b), 0);
    EXPECT_FALSE(b);
    // Set to true first, because an unrecognized word must leave the old value rather than write
    // false.
    b = true;
    EXPECT_EQ(parseBool("yes", b), 22);
    EXPECT_TRUE(b);
}

TEST(ParseUtils, SplitKeepsInnerAndLeadingEmptyPiecesButNoTrailingOne)
{
    struct Case {
        const char* text;
        const char* sep;
        std::vector<std::string> pieces;
    };
    // Only one empty piece at the end is dropped, so "a," gives one piece while ",a" gives two,
    // and empty text gives none. The separator may be longer than one character.
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,", ",", {"a"}},
        {",a", ",", {"", "a"}},
        {"", ",", {}},
        {"a::b::", "::", {"a", "b"}},
        {"abc", ",", {"abc"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        split(c.text, c.sep, got);
        EXPECT_EQ(got, c.pieces) << c.text;

        // The in-place form needs a writable copy, and the pieces point into it, so the buffer
        // must outlive them. Building strings from the pointers also shows that the pieces are
        // terminated.
        std::string buf = c.text;
        std::vector<char*> ptrs;
        splitInPlace(buf.data(), c.sep, ptrs);
        std::vector<std::string> inPlace(ptrs.begin(), ptrs.end());
        EXPECT_EQ(inPlace, c.pieces) << c.text;
    }
}

TEST(ParseUtils, SplitOnce)
{
    std::string head, tail;
    // Only the first separator cuts, so later ones stay in the returned rest.
    EXPECT_EQ(splitOnce("k=v=w", "=", head, tail), "v=w");
    EXPECT_EQ(head, "k");
    // Without a separator the whole text is the head, and the tail from the call before must be
    // cleared.
    EXPECT_EQ(splitOnce("plain", "=", head, tail), "");
    EXPECT_EQ(head, "plain");
    EXPECT_EQ(tail, "");
}

TEST(ParseUtils, KeyValuePairsKeepDuplicatesAndMapTakesTheLast)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // A piece without the inner separator becomes a key with an empty value.
    splitKeyValuePairs("a=1;b;a=3", ";", "=", pairs);
    std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"b", ""}, {"a", "3"}};
    EXPECT_EQ(pairs, expected);

    std::map<std::string, std::string> m;
    // The two closing separators leave one empty piece after the last is dropped, and that piece
    // becomes the entry with an empty key. The later a=3 replaces a=1.
    parseKeyValueMap("a=1;b;a=3;;", ";", "=", m);
    std::map<std::string, std::string> expectedMap = {{"", ""}, {"a", "3"}, {"b", ""}};
    EXPECT_EQ(m, expectedMap);
}

} // namespace
