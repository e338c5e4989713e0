// The fixed-width histogram of optical-duplicate group sizes.
#include "algo/demo/LocusStat.h"

#include <gtest/gtest.h>

namespace {

// With the default shape the bin is ceil(value - 1), so 2.5 lands in bin 2 along with 3, and
// values below the minimum go to bin 0. counts grows only as far as the bin in use.
TEST(Histogram, AddCountsInCeilingBinsBetweenMinAndLimit)
{
    struct Case {
        double value;
        size_t bin;
    } cases[] = {
        {1, 0}, {2.5, 2}, {0.5, 0}, {-7, 0}, {3, 2}, {5, 4},
    };
    for (const Case& c : cases) {
        Histogram h;
        h.add(c.value);
        ASSERT_EQ(h.counts.size(), c.bin + 1) << c.value;
        EXPECT_EQ(h.counts[c.bin], 1) << c.value;
    }
    Histogram capped;
    capped.limit = 4;
    capped.binsize = 2;
    capped.add(100);   // counted as 4: bin ceil(3 / 2)
    EXPECT_EQ(capped.counts, (std::vector<int32_t>{0, 0, 1}));
    // maxSeen keeps the value as given, not the capped one.
    EXPECT_EQ(capped.maxSeen, 100);
    capped.add(-3);
    EXPECT_EQ(capped.counts, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(capped.maxSeen, 100);
}

TEST(Histogram, AddingHistogramsOfOneShape)
{
    Histogram a, b;
    a.add(1);
    a.add(1);
    b.add(3);
    b.add(1);
    // The shorter histogram grows: {2} plus {1, 0, 1} gives {3, 0, 1}.
    a += b;
    EXPECT_EQ(a.counts, (std::vector<int32_t>{3, 0, 1}));
    EXPECT_EQ(a.maxSeen, 3);
    Histogram other;
    other.min = 0;
    EXPECT_DEATH(a += other, "a.min == min && a.binsize == binsize");
}

}  // namespace
