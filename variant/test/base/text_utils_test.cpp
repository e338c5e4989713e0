/*
 * Checks splitting, joining, key-value parsing and Base64, first with written-out cases and then
 * with random data. The Base64 tests build on each other: known texts, then round trips through
 * the encoder, then both decoders against the slow reference decodeByCharacters on damaged input.
 * The generators have fixed seeds, so a failure comes back on the next run.
 */
#include "base/TextUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using Strings = std::vector<std::string>;

TEST(TextUtils, SplitByCharKeepsEmptyFields)
{
    // The field count is the number of separators plus one, so even an empty text gives one empty
    // field.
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
    // Joining therefore doesn't undo splitting: ",a" splits into an empty field and "a", which
    // join to "a". Empty elements after the first text do keep their separators.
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
    // Only the first '=' of a piece separates key from value, so c gets "x=y"; a piece without one
    // becomes a key with an empty value.
    parseKeyValues("a=1;b;a=2;c=x=y", m, ';', '=');
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));

    // Keys already in the map count as the first occurrence and keep their value. The ';' at the
    // end adds no empty key, unlike the doubled one in the next case.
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
    // The vector may be longer than the decoded data, here 4 bytes for 3, so callers must go by
    // the returned count.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "abc");
    EXPECT_EQ(base64Decode("YQ==", out), 1);
    EXPECT_EQ(out[0], 'a');
    // An empty input may return zero or a negative number, so callers can't use the result as a
    // size unchecked.
    EXPECT_LE(base64Decode("", out), 0);
}

TEST(TextUtils, Base64LinesOf64AndRoundTrip)
{
    std::mt19937 rng(3);
    // 48 bytes encode to exactly 64 characters, so 47, 48 and 49 sit around the line limit, while
    // 1, 2 and 3 cover each padding length.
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

// The documented rule one character at a time: line ends skipped, '=' ends
// the data, the first other byte outside the alphabet stops decoding.
std::vector<uint8_t> decodeByCharacters(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    bool padded = false;
    for (char c : text) {
        if (c == '\n' || c == '\r')
            continue;
        // After padding, only line ends and more '=' are passed over; even a letter of the
        // alphabet then ends decoding.
        if (c == '=') {
            padded = true;
            continue;
        }
        const size_t v = alphabet.find(c);
        if (v == std::string::npos || padded)
            break;
        // "YQ==" gives 24 and 16: acc is 24 * 64 + 16 = 1552 with 12 bits, and 1552 >> 4 = 97,
        // which is 'a'. The 4 bits left over are never written. The mask only keeps old bits from
        // piling up.
        acc = (acc << 6 | (uint32_t)v) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back((uint8_t)(acc >> bits));
        }
    }
    return out;
}

TEST(TextUtils, Base64BlockDecoderFollowsTheCharacterRuleInPlace)
{
    std::mt19937 rng(11);
    // Mostly the alphabet, with line ends, padding and stray bytes at any offset.
    const std::string rare("\n\r=-. \xff\0", 8);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> data(rng() % 200);
        for (uint8_t& b : data)
            b = (uint8_t)rng();
        std::string text = base64Encode(data.data(), (int32_t)data.size(), rng() % 2 == 0);
        // Every fourth round leaves the text intact, so the reference decoder itself is checked
        // against the original data.
        const int edits = round % 4 == 0 ? 0 : (int)(rng() % 4);
        // The + 1 lets a stray byte also land after the last character.
        for (int e = 0; e < edits && !text.empty(); ++e)
            text.insert(text.begin() + (long)(rng() % (text.size() + 1)), rare[rng() % rare.size()]);
        const std::vector<uint8_t> expected = decodeByCharacters(text);
        if (edits == 0) {
            ASSERT_EQ(expected, data);
        }

        std::vector<uint8_t> copied;
        const int32_t n = base64Decode(text, copied);
        ASSERT_EQ(std::vector<uint8_t>(copied.begin(), copied.begin() + std::max(n, 0)), expected) << text;
        std::vector<uint8_t> inPlace(text.begin(), text.end());
        // Source and destination are the same buffer. Four characters make at most three bytes, so
        // the output needn't overtake the input, but the decoder must read each group before
        // writing over it.
        const size_t m = base64DecodeBytes(inPlace.data(), inPlace.size(), inPlace.data());
        inPlace.resize(m);
        ASSERT_EQ(inPlace, expected) << text;
    }
}

} // namespace
