/*
 * Checks how the text of a region turns into numbers and back, then the two functions that work on
 * a map from contig name to intervals. The text counts from 1 with its last position included,
 * while Interval counts from 0 with its end excluded, so a start drops by one and an end stays as
 * written. An Interval holds only a pointer for its contig: after parse it points into the
 * caller's text, after parseIntervalString to the map key. The text or the map must therefore
 * outlive the intervals taken from it.
 */
#include "readdata/reference/Interval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The largest uint32_t, the end of a region that names none. An explicit 4294967295 gives the same
// end, so the two cannot be told apart after parsing.
constexpr uint32_t kOpen = 4294967295u;

struct GrammarCase {
    const char* text;
    bool accepted;
    const char* contig;   // when accepted
    uint32_t start, end;
};

TEST(RegionString, Grammar)
{
    // With + the second number is a length: 100+10 starts at 99 and ends at 99 + 10 = 109. The
    // last colon splits name from range, so HLA-A*01:01:01:01 loses its last field to position 1,
    // and an appended :5-6 keeps the name whole.
    const GrammarCase cases[] = {
        {"chr1", true, "chr1", 0, kOpen},
        {"chr1:100", true, "chr1", 99, 100},
        {"chr1:100-200", true, "chr1", 99, 200},
        {"chr1:100+10", true, "chr1", 99, 109},
        {"chr1:100-", true, "chr1", 99, kOpen},
        {"chr1:100+", true, "chr1", 99, kOpen},
        {"chr1:", true, "chr1", 0, kOpen},
        {"chr1:  ", true, "chr1", 0, kOpen},
        {"chr1:100-100", true, "chr1", 99, 100},
        {"chr1: 100- 200", true, "chr1", 99, 200},     // scanf skips blanks before numbers
        {"chr1:+100", true, "chr1", 99, 100},
        {"chr1:100-200xyz", true, "chr1", 99, 200},    // text after the second number is ignored
        {"chr1:100-abc", true, "chr1", 99, kOpen},     // no second number: to the end
        {"chr1:4294967295", true, "chr1", 4294967294u, kOpen},
        {"chr1:100+4294967295", true, "chr1", 99, kOpen},   // saturates instead of wrapping
        {"chr1:0", false, "", 0, 0},
        {"chr1:0-10", false, "", 0, 0},
        {"chr1:200-100", false, "", 0, 0},
        {"chr1:100+0", false, "", 0, 0},
        {"chr1:abc", false, "", 0, 0},
        {"chr1:100 ", false, "", 0, 0},
        {"chr1:1,000-2,000", false, "", 0, 0},
        {"chr1:100x200", false, "", 0, 0},
        {"chr1:0x10", false, "", 0, 0},                  // decimal only
        {"chr1:-5", false, "", 0, 0},                    // scanf would wrap to 4294967291
        {"chr1:100--5", false, "", 0, 0},
        {"chr1:4294967296", false, "", 0, 0},            // beyond 32 bits
        {"chr1:100-4294967296", false, "", 0, 0},
        {"NO_COOR", true, "NO_COOR", 0, kOpen},
        {"NO_COOR:5", true, "NO_COOR", 0, kOpen},
        {"NO_COOR:junk", true, "NO_COOR", 0, kOpen},
        {"NO:5", true, "NO", 4, 5},
        {":100", true, "", 99, 100},
        {"HLA-A*01:01:01:01", true, "HLA-A*01:01:01", 0, 1},
        {"HLA-A*01:01:01:01:5-6", true, "HLA-A*01:01:01:01", 4, 6},
        {"", true, "", 0, kOpen},
    };
    for (const GrammarCase& c : cases) {
        // c.text is a string literal, which must not be written to, so parse gets the buffer of a
        // copy.
        std::string text = c.text;
        Interval iv;
        bool ok = iv.parse(text.data());
        ASSERT_EQ(ok, c.accepted) << c.text;
        if (!ok) {
            // c_str() compares up to the first NUL, so a terminator left at the colon by a refused
            // parse would show as a shortened text.
            EXPECT_EQ(std::string(text.c_str()), c.text) << "a rejected text stays whole";
            continue;
        }
        EXPECT_STREQ(iv.contig, c.contig) << c.text;
        EXPECT_GE(iv.contig, text.data()) << "points into the text";
        EXPECT_EQ(iv.start, c.start) << c.text;
        EXPECT_EQ(iv.end, c.end) << c.text;
    }
}

TEST(RegionString, ToString)
{
    EXPECT_EQ((Interval{"chr1", 99, 200}).toString(), "chr1:100-200");
    EXPECT_EQ((Interval{"chr1", 0, kOpen}).toString(), "chr1:1-4294967295");
    EXPECT_EQ((Interval{"NO_COOR", 0, kOpen}).toString(), "NO_COOR");
    std::string longName(300, 'c');
    // The name alone exceeds 255 characters, so the text cannot hold it in full; only the size is
    // checked.
    EXPECT_EQ((Interval{longName.c_str(), 0, 1}).toString().size(), 255u);
    // Round trip through the grammar.
    std::string text = (Interval{"chrX", 1234, 5678}).toString();
    Interval back;
    ASSERT_TRUE(back.parse(text.data()));
    EXPECT_STREQ(back.contig, "chrX");
    EXPECT_EQ(back.start, 1234u);
    EXPECT_EQ(back.end, 5678u);
}

using IntervalMap = std::map<std::string, std::vector<Interval>>;

// Reduces intervals to start and end in stored order, so lists compare without their contig
// pointers.
std::vector<std::pair<uint32_t, uint32_t>> spans(const std::vector<Interval>& v)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Interval& iv : v)
        out.emplace_back(iv.start, iv.end);
    return out;
}

TEST(RegionString, ParseIntervalStringIntoMap)
{
    IntervalMap map;
    // Empty items add nothing, and neither does :5 with its empty contig, which leaves two keys.
    // The chr2 intervals keep the order of the text, unsorted.
    std::string text = "chr2:10-20,chr1,,:5,chr2:1-3,";
    ASSERT_TRUE(parseIntervalString(text.data(), map));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(spans(map["chr2"]), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 20}, {0, 3}}));
    EXPECT_EQ(spans(map["chr1"]), (std::vector<std::pair<uint32_t, uint32_t>>{{0, kOpen}}));
    // Compares addresses, not text.
    EXPECT_EQ(map["chr2"][0].contig, map.find("chr2")->first.c_str()) << "contig points to the map key";

    EXPECT_TRUE(parseIntervalString(nullptr, map));

    std::string bad = "chr3:5,chr4:0,chr5";
    testing::internal::CaptureStderr();
    // Parsing stops at chr4:0, because positions start at 1, so chr5 is not reached.
    EXPECT_FALSE(parseIntervalString(bad.data(), map));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Failed to parse interval string chr4:0\n");
    EXPECT_EQ(map.count("chr3"), 1u) << "items before the bad one stay";
    EXPECT_EQ(map.count("chr5"), 0u);
}

TEST(RegionString, MergeIntervalMap)
{
    IntervalMap map;
    // 5-5 is empty and goes, 10-20 and 20-25 touch and become 10-25, 30-40 and 35-50 overlap and
    // become 30-50. The gap from 1 to 2 keeps the chr4 intervals apart, so 2 + 2 = 4 intervals
    // remain.
    map["chr1"] = {{"chr1", 30, 40}, {"chr1", 10, 20}, {"chr1", 20, 25}, {"chr1", 5, 5}, {"chr1", 35, 50}};
    map["chr2"] = {{"chr2", 7, 3}};
    map["chr3"] = {};
    map["chr4"] = {{"chr4", 0, 1}, {"chr4", 2, 3}};
    EXPECT_EQ(mergeIntervalMap(map), 4u);
    EXPECT_EQ(spans(map["chr1"]), (std::vector<std::pair<uint32_t, uint32_t>>{{10, 25}, {30, 50}}));
    // at throws on a missing key, where operator[] would insert an empty list and hide that the
    // key was gone.
    EXPECT_TRUE(map.at("chr2").empty()) << "emptied by merging, kept";
    EXPECT_EQ(map.count("chr3"), 0u) << "empty on entry, erased";
    EXPECT_EQ(spans(map["chr4"]), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {2, 3}}));
}

} // namespace
