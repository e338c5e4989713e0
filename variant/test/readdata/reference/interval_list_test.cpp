/*
 * Checks the operations of IntervalList on lists built in memory, without reading a file. Targets
 * come from region strings or from fill, which puts them all on chr1; an operation then changes
 * the list in place or copies it into a map, and spansOf reads back one contig. Spans are 0-based
 * and half-open. Many cases sit at the limits: empty and reversed targets, open ends and 32-bit
 * overflow.
 */
#include "readdata/reference/IntervalList.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// The largest uint32_t stands both for an unknown contig length and for the open end of a region
// that names a whole contig.
constexpr uint32_t kOpen = 4294967295u;

using Span = std::tuple<uint32_t, uint32_t, std::string>;

// Spans keep the list's own order, which the sort and merge checks depend on. An unknown contig
// and one without targets both give an empty result.
std::vector<Span> spansOf(const IntervalList& list, const char* contig)
{
    std::vector<Span> out;
    for (size_t i = 0; i < list.contigs().size(); ++i)
        if (std::string(list.contigs()[i].name) == contig)
            for (const IntervalList::Target& t : list.targets()[i])
                out.emplace_back(t.start, t.end, t.name);
    return out;
}

// A list with the given named targets on chr1.
void fill(IntervalList& list, const std::vector<Span>& targets)
{
    uint32_t c = list.addContig("chr1");
    for (const Span& s : targets)
        list.addTarget(c, std::get<0>(s), std::get<1>(s), 0, std::get<2>(s));
}

TEST(IntervalList, ParseRegionStrings)
{
    IntervalList list;
    // The part ":7" names no contig and is passed over without failing the parse. Contigs are
    // numbered by first mention, so chr2 comes first, and its two regions keep the order of the
    // text and not of their positions.
    ASSERT_TRUE(list.parse("chr2:10-20,chr1,:7,chr2:1"));
    ASSERT_EQ(list.contigs().size(), 2u);
    EXPECT_STREQ(list.contigs()[0].name, "chr2");
    EXPECT_EQ(list.contigs()[0].end, kOpen) << "unknown length";
    EXPECT_STREQ(list.contigs()[1].name, "chr1");
    EXPECT_EQ(spansOf(list, "chr2"), (std::vector<Span>{{9, 20, ""}, {0, 1, ""}}));
    EXPECT_EQ(spansOf(list, "chr1"), (std::vector<Span>{{0, kOpen, ""}}));
    // This compares pointers, not text: the target must share the name stored for its contig.
    EXPECT_EQ(list.targets()[0][0].contig, list.contigs()[0].name) << "one name text per contig";
    EXPECT_EQ(list.kinds(), 0u);
    EXPECT_EQ(list.total(), 0u) << "counted by file loads only";

    testing::internal::CaptureStderr();
    // Parts are taken from left to right up to the first bad one: chr3 is added, chr1:0 fails
    // because positions are 1-based, and chr4 is never reached. With chr2 and chr1 from before,
    // that makes three contigs.
    EXPECT_FALSE(list.parse("chr3,chr1:0,chr4"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Failed to parse interval string chr1:0\n");
    EXPECT_EQ(spansOf(list, "chr3").size(), 1u) << "earlier parts stay";
    EXPECT_EQ(list.contigs().size(), 3u) << "later parts are not read";
}

// One target [start, end), the padding n and the expected result. A positive n widens the target
// at both sides, a negative one narrows it.
struct PadCase {
    int32_t n;
    uint32_t start, end;
    uint32_t padStart, padEnd;
};

TEST(IntervalList, Pad)
{
    // The start moves down by n and the end up by n, each held within 0 and kOpen: kOpen - 10 plus
    // 100 would wrap round, so it becomes kOpen. Narrowing can cross the ends over, as in 5 + 3 =
    // 8 and 10 - 3 = 7. An open end does shrink under a negative n: 4294967295 - 2147483648 =
    // 2147483647. INT32_MIN is there because its negation does not fit an int32_t. Targets that
    // are empty or reversed beforehand are not touched.
    const PadCase cases[] = {
        {10, 5, 10, 0, 20},
        {-3, 5, 10, 8, 7},                   // reversed; merge drops it
        {0, 5, 10, 5, 10},
        {100, 0, kOpen, 0, kOpen},           // an open end stays open
        {100, 50, kOpen - 10, 0, kOpen},
        {-20, 5, 10, 25, 0},
        {INT32_MIN, kOpen - 5, kOpen, kOpen, 2147483647u},
        {7, 9, 9, 9, 9},                     // empty targets are left alone
        {-7, 12, 3, 12, 3},
    };
    for (const PadCase& c : cases) {
        IntervalList list;
        fill(list, {{c.start, c.end, ""}});
        list.pad(c.n);
        EXPECT_EQ(spansOf(list, "chr1"), (std::vector<Span>{{c.padStart, c.padEnd, ""}}))
            << c.n << " on [" << c.start << ", " << c.end << ")";
    }
}

TEST(IntervalList, Merge)
{
    IntervalList list;
    // Merging sorts by start, drops empty and reversed targets, and joins those that overlap or
    // touch: [10, 20) and [20, 30) become [10, 30). Names are joined with '|' and empty ones left
    // out. A target inside another must not pull the end back, so [40, 50) stays 50 long-ended
    // after taking in [45, 46).
    fill(list, {{20, 30, "b"}, {10, 20, "a"}, {21, 30, ""}, {40, 50, ""}, {45, 46, "c"}, {60, 55, "gone"},
                {70, 70, "empty"}, {80, 90, ""}, {85, 95, "d"}, {88, 89, "e"}});
    list.merge();
    EXPECT_EQ(spansOf(list, "chr1"),
              (std::vector<Span>{{10, 30, "a|b"}, {40, 50, "c"}, {80, 95, "d|e"}}));

    IntervalList apart;
    // One free base, position 20, is enough to keep the two apart.
    fill(apart, {{21, 30, "b"}, {10, 20, "a"}});
    apart.merge();
    EXPECT_EQ(spansOf(apart, "chr1"), (std::vector<Span>{{10, 20, "a"}, {21, 30, "b"}}));

    IntervalList padded;
    fill(padded, {{5, 10, ""}});
    padded.pad(-3);
    padded.merge();
    EXPECT_TRUE(spansOf(padded, "chr1").empty());
}

TEST(IntervalList, SplitOverlaps)
{
    IntervalList list;
    // Only neighbours are compared; a cut may leave an empty target.
    fill(list, {{0, 100, ""}, {50, 150, ""}, {150, 160, ""}, {155, 158, ""}});
    // The first pair shares 50 to 100 and is cut in the middle, at 75. The second and third only
    // touch at 150, so nothing is cut there.
    list.splitOverlaps();
    EXPECT_EQ(spansOf(list, "chr1"), (std::vector<Span>{{0, 75, ""}, {75, 150, ""}, {150, 158, ""}, {158, 158, ""}}));
}

TEST(IntervalList, SplitTargets)
{
    struct Case {
        uint32_t start, end;
        uint64_t bin;
        std::string name;
        std::vector<Span> parts;
    };
    // A target is cut into length / bin parts, rounded down, so no part is shorter than the bin:
    // [1, 400) by 100 gives 399 / 100 = 3 parts of 133. Fewer than two parts leaves the target and
    // its name as they are, as with 199 by 100 or a reversed target. Parts get the suffix _0, _1
    // and so on only when the target has a name. The open-ended case would overflow if worked out
    // in signed 32 bits.
    const Case cases[] = {
        {0, 1000, 100, "",
         {{0, 100, ""}, {100, 200, ""}, {200, 300, ""}, {300, 400, ""}, {400, 500, ""}, {500, 600, ""},
          {600, 700, ""}, {700, 800, ""}, {800, 900, ""}, {900, 1000, ""}}},
        {1, 400, 100, "t", {{1, 134, "t_0"}, {134, 267, "t_1"}, {267, 400, "t_2"}}},
        {0, 200, 100, "x", {{0, 100, "x_0"}, {100, 200, "x_1"}}},
        {0, 199, 100, "x", {{0, 199, "x"}}},
        {50, 40, 1, "r", {{50, 40, "r"}}},
        {0, 5, 1, "", {{0, 1, ""}, {1, 2, ""}, {2, 3, ""}, {3, 4, ""}, {4, 5, ""}}},
        {0, kOpen, 2000000000, "", {{0, 2147483647u, ""}, {2147483647u, kOpen, ""}}},
    };
    for (const Case& c : cases) {
        IntervalList list;
        fill(list, {{c.start, c.end, c.name}});
        list.splitTargets(c.bin);
        EXPECT_EQ(spansOf(list, "chr1"), c.parts) << "[" << c.start << ", " << c.end << ") by " << c.bin;
    }
}

TEST(IntervalList, SortOnlyForPicardAndBed)
{
    IntervalList list;
    uint32_t c2 = list.addContig("chr2", 500);
    uint32_t c1 = list.addContig("chr1");
    list.addContig("chr3");
    list.addTarget(c2, 30, 40, 0, "x");
    list.addTarget(c2, 10, 20, 1, "y");
    list.addTarget(c1, 5, 6, 0, "");
    std::map<std::string, std::vector<IntervalList::Target>> out;
    // finishLoad stands in for a file load here: it records the kinds and counts the targets. With
    // neither Picard nor BED among the kinds, sort refuses and leaves the map alone.
    list.finishLoad(IntervalList::KIND_REGION_LIST | IntervalList::KIND_VCF);
    EXPECT_FALSE(list.sort(out));
    EXPECT_TRUE(out.empty());

    list.finishLoad(IntervalList::KIND_BED);
    EXPECT_EQ(list.total(), 3u);
    // The map already has chr1, out of order. sort must put these two in order but not add the
    // list's own chr1 target [5, 6).
    out["chr1"] = {IntervalList::Target{"chr1", 9, 10, 0, "mine"}, IntervalList::Target{"chr1", 1, 2, 0, "first"}};
    EXPECT_TRUE(list.sort(out));
    ASSERT_EQ(out.size(), 2u) << "chr3 has no targets";
    ASSERT_EQ(out["chr2"].size(), 2u);
    EXPECT_EQ(out["chr2"][0].name, "y");
    EXPECT_EQ(out["chr2"][0].strand, 1);
    EXPECT_EQ(out["chr2"][1].name, "x");
    ASSERT_EQ(out["chr1"].size(), 2u) << "an existing entry keeps its targets";
    EXPECT_EQ(out["chr1"][0].name, "first");
    EXPECT_EQ(spansOf(list, "chr2").front(), Span(30, 40, "x")) << "the list is not reordered";
}

TEST(IntervalList, ToContigMap)
{
    IntervalList list;
    ASSERT_TRUE(list.parse("chr2:5-9,chr1:1-2,chr2:1-2"));
    std::map<std::string, std::vector<Interval>> map;
    // Unlike sort, toContigMap appends to an existing entry and does not reorder: the new [0, 2)
    // lands behind [100, 200), and chr2 keeps the order of the string.
    map["chr1"] = {{"chr1", 100, 200}};
    list.toContigMap(map);
    ASSERT_EQ(map["chr1"].size(), 2u);
    EXPECT_EQ(map["chr1"][1].start, 0u);
    ASSERT_EQ(map["chr2"].size(), 2u);
    EXPECT_EQ(map["chr2"][0].start, 4u);
    EXPECT_EQ(map["chr2"][1].end, 2u);
}

TEST(IntervalList, AddContigLengths)
{
    IntervalList list;
    EXPECT_EQ(list.addContig("chr1"), 0u);
    EXPECT_EQ(list.addContig("chr2", 50), 1u);
    // Adding a known name returns its old index and creates no second contig, so indexes held by a
    // caller stay valid.
    EXPECT_EQ(list.addContig("chr1", 100), 0u);
    EXPECT_EQ(list.contigs()[0].end, 100u) << "an unknown length is learned";
    EXPECT_EQ(list.addContig("chr2", 60), 1u);
    EXPECT_EQ(list.contigs()[1].end, 50u) << "a known length is kept";
}

TEST(IntervalList, CheckContigs)
{
    // The result is 1 when all contigs fit the table, 0 when a name is not in it and -1 when a
    // known length differs. A wrong length outweighs a missing name, and the search goes on after
    // it: chr1, chrZ, chr2 gives -1 with messages for both chr1 and chr2. A missing name prints
    // nothing. An open length fits any size, and an empty list gives 1.
    std::vector<Contig> table = {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"NO_COOR", 0, 0}};
    struct Case {
        std::vector<std::pair<const char*, uint32_t>> contigs;
        int32_t expected;
        std::string messages;
    };
    const Case cases[] = {
        {{{"chr1", kOpen}, {"chr2", 500}}, 1, ""},
        {{{"chr2", kOpen}}, 1, ""},
        {{{"chr1", kOpen}, {"chrZ", kOpen}}, 0, ""},
        {{{"chr1", 999}, {"chrZ", kOpen}, {"chr2", 400}}, -1,
         "Error: Contig chr1 from the interval list has an unexpected size 999 != 1000\n"
         "Error: Contig chr2 from the interval list has an unexpected size 400 != 500\n"},
        {{}, 1, ""},
    };
    for (const Case& c : cases) {
        IntervalList list;
        for (const auto& [name, length] : c.contigs)
            list.addContig(name, length);
        testing::internal::CaptureStderr();
        EXPECT_EQ(list.checkContigs(table), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    }
}

} // namespace
