#include "base/TextUtils.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Strings = std::vector<std::string>;

TEST(TextUtils, SplitByCharKeepsEmptyFields)
{
    struct Case {
        std::string text;
        Strings want;
    } cases[] = {
        {"a,,b,", {"a", "", "b", ""}},
        {"", {""}},
        {",a", {"", "a"}},
        {"abc", {"abc"}},
        {",", {"", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitByChar(c.text, ','), c.want) << c.text;
}

TEST(TextUtils, JoinWithCharSkipsLeadingEmptyElements)
{
    struct Case {
        Strings parts;
        std::string want;
    } cases[] = {
        {{}, ""},
        {{"", "a"}, "a"},
        {{"a", "", "b"}, "a,,b"},
        {{"a", "b", ""}, "a,b,"},
        {{"", "", ""}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joinWithChar(c.parts, ','), c.want);
}

TEST(TextUtils, ParseKeyValuesFirstOccurrenceWins)
{
    std::map<std::string, std::string> m;
    parseKeyValues("a=1;b;a=2;c=x=y", m, ';', '=');
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));

    std::map<std::string, std::string> kept{{"a", "old"}};
    parseKeyValues("a=new;z=1;", kept, ';', '=');
    EXPECT_EQ(kept, (std::map<std::string, std::string>{{"a", "old"}, {"z", "1"}}));

    std::map<std::string, std::string> empties;
    parseKeyValues("x;;y", empties, ';', '=');
    EXPECT_EQ(empties, (std::map<std::string, std::string>{{"", ""}, {"x", ""}, {"y", ""}}));

    std::map<std::string, std::string> none;
    parseKeyValues("", none, ';', '=');
    EXPECT_TRUE(none.empty());
}

TEST(TextUtils, Base64KnownTexts)
{
    EXPECT_EQ(base64Encode("abc", 3, true), "YWJj");
    EXPECT_EQ(base64Encode("abc", 3, false), "YWJj\n");
    EXPECT_EQ(base64Encode("ab", 2, true), "YWI=");
    EXPECT_EQ(base64Encode("a", 1, true), "YQ==");
    EXPECT_EQ(base64Encode("", 0, false), "");

    std::vector<uint8_t> out;
    EXPECT_EQ(base64Decode("YWJj", out), 3);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "abc");
    EXPECT_EQ(base64Decode("YQ==", out), 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_LE(base64Decode("", out), 0);
}

TEST(TextUtils, Base64LinesOf64AndRoundTrip)
{
    std::mt19937 rng(3);
    for (int len : {1, 2, 3, 47, 48, 49, 96, 1000}) {
        std::vector<uint8_t> data((size_t)len);
        for (uint8_t& b : data)
            b = (uint8_t)rng();
        std::string wrapped = base64Encode(data.data(), len, false);
        std::string flat = base64Encode(data.data(), len, true);
        EXPECT_EQ(flat.find('\n'), std::string::npos);
        EXPECT_EQ(wrapped.back(), '\n');
        size_t start = 0;
        for (size_t nl; (nl = wrapped.find('\n', start)) != std::string::npos; start = nl + 1)
            EXPECT_LE(nl - start, 64u);
        for (const std::string& text : {wrapped, flat}) {
            std::vector<uint8_t> back;
            int32_t n = base64Decode(text, back);
            ASSERT_EQ(n, len);
            back.resize((size_t)n);
            EXPECT_EQ(back, data);
        }
    }
}

} // namespace
