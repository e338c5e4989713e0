// Detection power tables against an independent computation (Python,
// binomials from math.comb), the on-the-fly depths past a table's end, the
// degenerate inputs, and the median / MAD of positions.
#include "algo/onco/common/DetectionPower.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compares minimum alternate counts, boundary weights and detection powers with values a Python
// script prints for the same inputs. The parameter sets go to the script as arguments, its output
// is parsed into rows indexed by case and depth, and the first test walks both sides depth by
// depth. The later tests need no script: they pin edge behaviour such as depth zero, the first
// depth past a table, the fraction floor and an undefined power. The last test covers the median
// helper alone, against literal values.
struct PowerCase {
    double e, floor, lod, f, factor;
};

// Tumor-table like, strand-table like, a floor with a low threshold, and a
// zero threshold (minimum count 0, whose weight is NaN and never used).
const PowerCase kCases[] = {
    {0.001, 0.02, 6.3, 0.3, 1.0},
    {0.001, 0.0, 2.0, 0.1, 0.0},
    {0.01, 0.05, 3.0, 0.2, 1.0},
    {0.001, 0.0, 0.0, 0.4, 1.0},
    {0.05, 0.1, 10.0, 0.5, 1.0},
};
// Inclusive: a case has depths 0 to 200, so its row vector holds kMaxDepth + 1 entries. The script
// gets the same number, and the depths it prints index those rows unchecked.
constexpr int kMaxDepth = 200;
// Smaller than kMaxDepth so that the deeper depths are computed on the fly.
constexpr int kTableSize = 120;

struct OracleRow {
    int minAltCount = 0;
    double weight = 0;
    double power = 0;
    double normalPower = 0;
};

double parseDouble(const std::string& s)
{
    if (s == "nan")
        return std::nan("");
    return std::stod(s);
}

// oracle[case][depth]
std::vector<std::vector<OracleRow>> runOracle()
{
    // The depth comes first, then five numbers per case in the order e, floor, lod, f, factor. The
    // case index the script prints must follow the order of kCases.
    std::vector<std::string> argv = {"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/onco/common/power_oracle.py",
                                     std::to_string(kMaxDepth)};
    std::ostringstream os;
    // 17 significant digits carry a double through text unchanged, so both sides compute from
    // identical inputs.
    os.precision(17);
    for (const PowerCase& c : kCases)
        for (double v : {c.e, c.floor, c.lod, c.f, c.factor}) {
            // Emptying the buffer keeps arguments apart; otherwise 0.001 followed by 0.02 would be
            // sent as "0.0010.02".
            os.str("");
            os << v;
            argv.push_back(os.str());
        }
    CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<OracleRow>> rows(std::size(kCases), std::vector<OracleRow>(kMaxDepth + 1));
    for (const std::string& line : splitLines(r.out)) {
        std::istringstream is(line);
        // Weight and power are read as text because stream extraction into a double does not
        // accept "nan".
        std::string kind, w, p;
        size_t c;
        int n;
        is >> kind >> c >> n;
        if (kind == "D") {
            is >> rows[c][n].minAltCount >> w >> p;
            rows[c][n].weight = parseDouble(w);
            rows[c][n].power = parseDouble(p);
        } else {
            is >> p;
            rows[c][n].normalPower = parseDouble(p);
        }
    }
    return rows;
}

// Weights agree to 1e-12, or are both NaN (a minimum count of 0 at LOD 0).
bool sameWeight(double got, double want)
{
    // NaN equals nothing, itself included, so it needs its own branch. A NaN met where a number is
    // wanted fails the comparison below.
    if (std::isnan(want))
        return std::isnan(got);
    return std::fabs(got - want) <= 1e-12;
}

TEST(DetectionPower, AgreesWithIndependentComputation)
{
    auto oracle = runOracle();
    for (size_t ci = 0; ci < std::size(kCases); ++ci) {
        const PowerCase& c = kCases[ci];
        DetectionPowerTable table;
        table.init(kTableSize, c.e, c.floor, c.lod, c.factor);
        TumorPowerTable tumor;
        tumor.init(kTableSize, c.e, c.floor, c.lod, c.f, c.factor);
        NormalPowerTable normal;
        normal.init(kTableSize, c.e, c.lod);
        ASSERT_EQ(table.size(), static_cast<size_t>(kTableSize));
        for (int n = 0; n <= kMaxDepth; ++n) {
            SCOPED_TRACE("case " + std::to_string(ci) + " depth " + std::to_string(n));
            const OracleRow& want = oracle[ci][n];
            // Starts at neither 0 nor -1, so a search that fails without writing k is noticed.
            int32_t k = 7;
            double w = 0;
            findMinAltCount(n, k, w, c.e, c.floor, c.lod);
            ASSERT_EQ(k, want.minAltCount);
            // Counts and weights are asked of the table for depths 0 to 119 only, while the powers
            // below are asked up to 200, past its end.
            if (n < kTableSize) {
                ASSERT_EQ(table.minAltCount(n), want.minAltCount);
                if (k >= 0) {
                    EXPECT_TRUE(sameWeight(table.boundaryWeight(n), want.weight));
                }
            }
            if (k >= 0) {
                EXPECT_TRUE(sameWeight(w, want.weight)) << w << " " << want.weight;
            }
            // EXPECT_NEAR fails on NaN, so no case may have an alternate probability of 0. The
            // case with factor 0 avoids that through f = 0.1.
            EXPECT_NEAR(table.power(n, c.f), want.power, 1e-12);
            EXPECT_NEAR(tumor.get(n), want.power, 1e-12);
            EXPECT_NEAR(normal.get(n), want.normalPower, 1e-12);
            EXPECT_NEAR(normalDetectionPower(n, c.e, c.lod), want.normalPower, 1e-12);
        }
    }
}

TEST(DetectionPower, FindMinAltCountWritesWeightOnlyOnSuccess)
{
    int32_t k = 5;
    double w = 42;
    EXPECT_EQ(findMinAltCount(0, k, w, 0.001, 0.0, 2.0), -1);
    EXPECT_EQ(k, -1);
    EXPECT_EQ(w, 42);
    // Depth 3 cannot reach a threshold of 100.
    EXPECT_EQ(findMinAltCount(3, k, w, 0.001, 0.0, 100.0), -1);
    EXPECT_EQ(w, 42);
    int32_t found = findMinAltCount(30, k, w, 0.001, 0.0, 2.0);
    EXPECT_GT(found, 0);
    EXPECT_EQ(k, found);
    EXPECT_GT(w, 0);
    EXPECT_LE(w, 1);
}

// Depth "size" is the first one the small table lacks and the last one the larger table stores:
// with size 50, depth 50 is computed by one and looked up by the other. Exact equality requires
// both ways to give the same bits.
TEST(DetectionPower, DepthAtTableSizeEqualsLargerTable)
{
    for (const PowerCase& c : kCases) {
        for (int size : {0, 1, 50}) {
            SCOPED_TRACE(size);
            DetectionPowerTable small, large;
            small.init(size, c.e, c.floor, c.lod, c.factor);
            large.init(size + 1, c.e, c.floor, c.lod, c.factor);
            EXPECT_EQ(small.power(size, c.f), large.power(size, c.f));
            TumorPowerTable tSmall, tLarge;
            tSmall.init(size, c.e, c.floor, c.lod, c.f, c.factor);
            tLarge.init(size + 1, c.e, c.floor, c.lod, c.f, c.factor);
            EXPECT_EQ(tSmall.get(size), tLarge.get(size));
            NormalPowerTable nSmall, nLarge;
            nSmall.init(size, c.e, c.lod);
            nLarge.init(size + 1, c.e, c.lod);
            EXPECT_EQ(nSmall.get(size), nLarge.get(size));
        }
    }
    // Re-initialising to a smaller size drops the tail.
    DetectionPowerTable t;
    t.init(100, 0.001, 0.0, 2.0, 1.0);
    t.init(10, 0.001, 0.0, 2.0, 1.0);
    EXPECT_EQ(t.size(), 10u);
}

TEST(DetectionPower, DepthZeroGivesZero)
{
    DetectionPowerTable table;
    table.init(10, 0.001, 0.0, 2.0, 1.0);
    TumorPowerTable tumor;
    tumor.init(10, 0.001, 0.02, 6.3, 0.3, 1.0);
    NormalPowerTable normal;
    normal.init(10, 0.001, 2.2);
    EXPECT_EQ(table.power(0, 0.5), 0.0);
    EXPECT_EQ(tumor.get(0), 0.0);
    EXPECT_EQ(normal.get(0), 0.0);
    DetectionPowerTable empty;
    empty.init(0, 0.001, 0.0, 2.0, 1.0);
    EXPECT_EQ(empty.power(0, 0.5), 0.0);
}

// The floor is strict, and 0.25 is exact in binary, so depths divisible by 4 test the boundary
// itself: at depth 8 a count of 2 gives exactly 0.25 and must not qualify.
TEST(DetectionPower, FractionsAtOrBelowFloorNeverQualify)
{
    const double floor = 0.25;
    DetectionPowerTable table;
    table.init(1024, 0.01, floor, 1.0, 1.0);
    for (int n = 1; n < 1024; ++n) {
        int32_t k = table.minAltCount(n);
        if (k >= 0) {
            EXPECT_GT(static_cast<double>(k) / n, floor) << n;
        }
    }
    // Keeps the loop from passing merely because no depth has a qualifying count.
    EXPECT_GE(table.minAltCount(1023), 0);
}

TEST(DetectionPower, ZeroAlternateProbabilityIsNaN)
{
    // altErrorFactor 0 and f = 0: p = 0, so the power is undefined.
    DetectionPowerTable table;
    table.init(64, 0.001, 0.0, 2.0, 0.0);
    // Depth 63 is the last one stored; 64 and 100 lie past the end, so both ways must give NaN.
    for (int n : {1, 2, 10, 63, 64, 100})
        EXPECT_TRUE(std::isnan(table.power(n, 0.0))) << n;
    // Depth 0 has no qualifying count and stays 0.
    EXPECT_EQ(table.power(0, 0.0), 0.0);
    // Either part alone leaves p above 0.
    EXPECT_FALSE(std::isnan(table.power(10, 0.1)));
    DetectionPowerTable withError;
    withError.init(64, 0.001, 0.0, 2.0, 1.0);
    EXPECT_FALSE(std::isnan(withError.power(10, 0.0)));
}

TEST(PositionStatistics, MedianAndMad)
{
    struct Case {
        std::vector<uint64_t> values;
        double median, mad;
        std::vector<uint64_t> after;
    };
    const uint64_t two24 = 1u << 24;
    // For {10, 1, 7, 3} the sorted middle values 3 and 7 give median 5; the deviations 4, 2, 2, 5
    // have middle values 2 and 4, hence 3.
    const Case cases[] = {
        {{5}, 5, 0, {5}},
        {{1, 2}, 1.5, 0.5, {1, 2}},
        {{3, 1, 2}, 2, 1, {1, 2, 3}},
        {{10, 1, 7, 3}, 5, 3, {1, 3, 7, 10}},
        {{}, -1, -1, {}},
        // 2^25 + 3 rounds to 2^25 + 4 in single precision: 16777218, not
        // 16777217.5; the deviations are then 2 and 1.
        {{two24 + 3, two24}, 16777218.0, 1.5, {two24, two24 + 3}},
        // Sorted as unsigned: the largest value stays last.
        {{UINT64_MAX, 0, 7}, 7, 7, {0, 7, UINT64_MAX}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> v = c.values;
        // Starting values that no case expects show that the empty input really writes -1 to both.
        double median = 123, mad = 456;
        medianAndMad(v, median, mad);
        EXPECT_EQ(median, c.median) << ::testing::PrintToString(c.values);
        EXPECT_EQ(mad, c.mad) << ::testing::PrintToString(c.values);
        EXPECT_EQ(v, c.after);
    }
}

} // namespace
