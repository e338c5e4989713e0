/*
 * Parses single VCF lines with VcfLine::parse and walks their INFO or sample fields with
 * VcfFieldIter. The parse works inside the buffer of the caller and the VcfEvent refers to that
 * text, so the string has to outlive the event and is modified. A line that is refused gives -1
 * and its event is not looked at.
 */
#include "readdata/vcf/VcfLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// flag records a null value pointer, which keeps a key without "=" apart from a key whose value is
// empty.
struct Entry {
    std::string key, value;
    bool flag;
    bool operator==(const Entry&) const = default;
};

// Sample -1 walks INFO, and 0 upwards walks the sample columns with the FORMAT keys. The iterator
// signals its end with a negative index, and the text is taken by length.
std::vector<Entry> walk(const VcfEvent& ev, int sample)
{
    std::vector<Entry> out;
    VcfFieldIter it;
    for (it.init(ev, sample); it.index >= 0; it.next())
        out.push_back({std::string(it.key, (size_t)it.keyLength),
                       it.value ? std::string(it.value, (size_t)it.valueLength) : "", it.value == nullptr});
    return out;
}

} // namespace

TEST(VcfLine, ColumnsEndAndRejections)
{
    std::string text = "chr1\t100\trs1\tACG\tA\t50\tPASS\tDP=3;XEND=9\tGT:DP\t0/1:7\t1/1";
    VcfEvent ev;
    ASSERT_EQ(VcfLine::parse(ev, text.data()), 0);
    EXPECT_STREQ(ev.text, "chr1");
    EXPECT_EQ(ev.pos, 99u);
    EXPECT_EQ(ev.end, 102u); // XEND is not END
    // The columns are counted from ID. The sample columns together form the eighth, so column(7)
    // still contains the tab between them.
    EXPECT_EQ(ev.count, 8u);
    EXPECT_STREQ(ev.column(1), "ACG");
    EXPECT_EQ(ev.columnLength(1), 3u);
    EXPECT_STREQ(ev.column(7), "0/1:7\t1/1");

    struct Case {
        std::string line;
        int result;
        uint32_t end, count;
    } cases[] = {
        {"c\t5\tid", 0, 4, 1},
        {"c\t5\t.\tA\tT\t.\t.\tEND=20;DP=1", 0, 20, 6},
        {"c\t5\t.\tA\tT\t.\t.\tDP=1;END=30", 0, 30, 6},
        {"c\t5\t.\tAC\tT\t.\t.\t.", 0, 6, 6},
        {"c5", -1, 0, 0},
        {"c\t5", -1, 0, 0},
        {"c\t5x\t.", -1, 0, 0},
        {"c\t0\t.\tA", -1, 0, 0},  // POS 0 has no 0-based start
        {"c\t\t.\tA", -1, 0, 0},   // no digits
        // END is a whole number not before POS: anything else would keep the
        // record alive to the contig's end in every reader.
        {"c\t5\t.\tA\t<*>\t.\t.\tEND=5", 0, 5, 6},
        {"c\t5\t.\tA\t<*>\t.\t.\tEND=-1", -1, 0, 0},
        {"c\t5\t.\tA\t<*>\t.\t.\tEND=4", -1, 0, 0},
        {"c\t5\t.\tA\t<*>\t.\t.\tEND=x;DP=1", -1, 0, 0},
        {"c\t5\t.\tA\t<*>\t.\t.\tEND=9x", -1, 0, 0},
        {"c\t5\t.\tA\t<*>\t.\t.\tEND=99999999999", -1, 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Parsing writes into the buffer, so it gets a copy and the table row stays intact.
        std::string l = c.line;
        VcfEvent e;
        ASSERT_EQ(VcfLine::parse(e, l.data()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(e.end, c.end);
            EXPECT_EQ(e.count, c.count);
            // Unused offsets lie one past the terminating null: "c\t5\tid" has 6 characters, so
            // entries 1 to 8 are 7.
            for (uint32_t i = e.count; i < 9; ++i)
                EXPECT_EQ(e.offsets[i], c.line.size() + 1);
        }
    }
}

TEST(VcfLine, FieldIteration)
{
    std::string text = "c\t5\t.\tA\tT\t.\t.\t;DP=3;DB;AF=0.5\tGT:AD:GQ\t0/1:3,4:20\t1/1\t./.:1";
    VcfEvent ev;
    ASSERT_EQ(VcfLine::parse(ev, text.data()), 0);
    // The empty item before the leading ";" is skipped.
    EXPECT_EQ(walk(ev, -1), (std::vector<Entry>{{"DP", "3", false}, {"DB", "", true}, {"AF", "0.5", false}}));
    EXPECT_EQ(walk(ev, 0), (std::vector<Entry>{{"GT", "0/1", false}, {"AD", "3,4", false}, {"GQ", "20", false}}));
    // A sample with fewer values than FORMAT has keys still yields the remaining keys, with empty
    // values that are not flags.
    EXPECT_EQ(walk(ev, 1), (std::vector<Entry>{{"GT", "1/1", false}, {"AD", "", false}, {"GQ", "", false}}));
    EXPECT_EQ(walk(ev, 2), (std::vector<Entry>{{"GT", "./.", false}, {"AD", "1", false}, {"GQ", "", false}}));
    EXPECT_TRUE(walk(ev, 3).empty());

    std::string dot = "c\t5\t.\tA\tT\t.\t.\t.";
    ASSERT_EQ(VcfLine::parse(ev, dot.data()), 0);
    // A "." for INFO is not treated as missing; it comes out as a flag with that name.
    EXPECT_EQ(walk(ev, -1), (std::vector<Entry>{{".", "", true}}));
    EXPECT_TRUE(walk(ev, 0).empty());
    std::string noInfo = "c\t5\t.\tA\tT";
    ASSERT_EQ(VcfLine::parse(ev, noInfo.data()), 0);
    EXPECT_TRUE(walk(ev, -1).empty());
}
