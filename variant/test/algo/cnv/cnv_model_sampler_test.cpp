// The slice sampler on known densities (moments, bounds, the rejected-proposal
// limit) and the posterior summaries and their merging rules.
#include "algo/cnv/CopyNumberSampler.h"
#include "algo/cnv/Matrix.h"
#include "base/Exception.h"
#include "base/java_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Drives the sampler and the summary functions with inputs whose results can be worked out by
// hand. The sampler tests pass the log density as a callable and feed each draw back as the next
// start, or count and record the evaluations to pin down the path taken inside one draw. The
// summary tests go from raw draws to a center, an interval and deciles, then on to comparing and
// merging two such summaries. Generators have fixed seeds, so the statistical tolerances give the
// same outcome on each run.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(CnvModelSampler, StandardNormalMoments)
{
    JavaUtil::Random state(42);
    auto logDensity = [](double x) { return -x * x / 2; };
    double x = 0.3, sum = 0, squares = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        // Each draw starts from the last one, so the draws are correlated. Independent draws would
        // give the mean a standard error of 1 / sqrt(20000), about 0.007; the tolerance of 0.03
        // leaves room for the correlation.
        x = sliceSample(state, logDensity, -10, 10, x, 1.0);
        sum += x;
        squares += x * x;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.03);
    EXPECT_NEAR(squares / n - mean * mean, 1.0, 0.05);
}

TEST(CnvModelSampler, DrawsStayInsideTheBounds)
{
    JavaUtil::Random state(7);
    // Most of the mass lies beyond the upper bound.
    auto logDensity = [](double x) { return -(x - 4) * (x - 4) / 2; };
    double x = 1;
    for (int i = 0; i < 5000; ++i) {
        // A width of 2 in a range of 2.5 lets the bracket often reach past an end, which exercises
        // the clipping.
        x = sliceSample(state, logDensity, 0.5, 3, x, 2.0);
        ASSERT_GE(x, 0.5 + 1e-10);
        ASSERT_LE(x, 3 - 1e-10);
    }
}

TEST(CnvModelSampler, StartOutsideTheBoundsIsClamped)
{
    for (double x0 : {-5.0, 25.0}) {
        JavaUtil::Random state(3);
        std::vector<double> evaluated;
        auto logDensity = [&evaluated](double x) {
            evaluated.push_back(x);
            return -x;
        };
        const double x = sliceSample(state, logDensity, 1, 2, x0, 0.5);
        ASSERT_FALSE(evaluated.empty());
        // The first evaluation is at the start after clamping: -5 becomes 1 + 1e-10 and 25 becomes
        // 2 - 1e-10.
        EXPECT_EQ(evaluated[0], x0 < 1 ? 1 + 1e-10 : 2 - 1e-10);
        EXPECT_GE(x, 1 + 1e-10);
        EXPECT_LE(x, 2 - 1e-10);
    }
}

TEST(CnvModelSampler, HopelessDensityReturnsTheHundredAndFirstProposal)
{
    JavaUtil::Random state(11);
    int calls = 0;
    // Finite only at the start (first call; proposals that round to the
    // start late in the shrinkage are rejected too).
    auto logDensity = [&calls](double) { return ++calls == 1 ? 0.0 : -kInf; };
    // Copied before the draw, so that the check on the seed shows the caller's generator has
    // advanced.
    JavaUtil::Random before = state;
    const double x = sliceSample(state, logDensity, 0, 10, 5.0, 1.0);
    // The start, both ends (inside the bounds), 100 rejected proposals.
    EXPECT_EQ(calls, 103);
    // A bracket of width 1 placed around 5 lies within 4 to 6 wherever it falls, and ends of
    // density -inf don't step out. The returned proposal comes from it without being evaluated
    // itself, hence no 104th call.
    EXPECT_GT(x, 4.0);
    EXPECT_LT(x, 6.0);
    EXPECT_NE(state.seed, before.seed);
}

TEST(CnvModelSampler, Widths)
{
    auto gaussian = [](double x) { return -(x - 1) * (x - 1) / (2 * 0.25); };
    // The second derivative is -1 / 0.25 = -4 everywhere, so the width is 1 / sqrt(4) = 0.5 even
    // away from the peak.
    EXPECT_NEAR(sliceWidth(gaussian, 1.5), 0.5, 1e-3);
    // No negative curvature: a tenth of |x|.
    EXPECT_EQ(sliceWidth([](double x) { return x * x; }, -3.0), 0.3);
    EXPECT_EQ(sliceWidth([](double x) { return 2 * x; }, 4.0), 0.4);
    // At 0 the width is 0, and a draw from 0 stays at the clamped start.
    EXPECT_EQ(sliceWidth(gaussian, 0.0), 0.0);
    JavaUtil::Random state(5);
    EXPECT_EQ(sliceSample(state, gaussian, 0, 1, 0.0, 0.0), 1e-10);
}

TEST(CnvModelSummary, SingleValueAndWholeRangeWindows)
{
    PosteriorSummary s = posteriorSummary({3.5}, 0.05);
    EXPECT_EQ(s.center, 3.5);
    EXPECT_EQ(s.lower, 3.5);
    EXPECT_EQ(s.upper, 3.5);
    for (double d : s.deciles)
        EXPECT_EQ(d, 3.5);

    // 20 draws at 0.05: k = 19 steps, the whole range.
    std::vector<double> twenty;
    std::mt19937 g(1);
    std::normal_distribution<double> normal(0, 1);
    for (int i = 0; i < 20; ++i)
        twenty.push_back(normal(g));
    s = posteriorSummary(twenty, 0.05);
    EXPECT_EQ(s.lower, *std::min_element(twenty.begin(), twenty.end()));
    EXPECT_EQ(s.upper, *std::max_element(twenty.begin(), twenty.end()));
    EXPECT_GE(s.center, s.lower);
    EXPECT_LE(s.center, s.upper);
    for (int d = 0; d < 9; ++d)
        EXPECT_EQ(s.deciles[d], cnv::percentile(twenty, 20, 10.0 * (d + 1)));

    // Equal values: the mode is their mean.
    s = posteriorSummary({2, 2, 2, 2}, 0.05);
    EXPECT_EQ(s.center, 2);
}

TEST(CnvModelSummary, NarrowestWindowFirstWins)
{
    // k = floor(5 * 0.6) = 3 steps.
    PosteriorSummary s = posteriorSummary({10, 0, 2, 1, 3}, 0.4);
    EXPECT_EQ(s.lower, 0);
    EXPECT_EQ(s.upper, 3);
    // Sorted, 0 to 3 and 1 to 4 are both 3 wide; the tie goes to the lower window.
    s = posteriorSummary({4, 3, 2, 1, 0}, 0.4);
    EXPECT_EQ(s.lower, 0);
    EXPECT_EQ(s.upper, 3);
    // The windows are 0 to 9 and 7 to 10, so the narrower one is the last.
    s = posteriorSummary({0, 7, 8, 9, 10}, 0.4);
    EXPECT_EQ(s.lower, 7);
    EXPECT_EQ(s.upper, 10);
}

TEST(CnvModelSummary, BimodalModeIsTheHigherPeak)
{
    std::mt19937 g(9);
    std::normal_distribution<double> low(0, 0.2), high(3, 0.2);
    std::vector<double> x;
    for (int i = 0; i < 300; ++i)
        x.push_back(low(g));
    for (int i = 0; i < 700; ++i)
        x.push_back(high(g));
    const PosteriorSummary s = posteriorSummary(x, 0.05);
    // The mean would be near 0.7 * 3 = 2.1, so only an estimate of the peak passes.
    EXPECT_NEAR(s.center, 3.0, 0.1);
}

TEST(CnvModelSummary, NotANumberAndErrors)
{
    PosteriorSummary s = posteriorSummary({kNaN, kNaN, kNaN}, 0.05);
    EXPECT_TRUE(std::isnan(s.center));
    EXPECT_TRUE(std::isnan(s.lower));
    EXPECT_TRUE(std::isnan(s.upper));

    // Rows are draws and columns are segments: the first segment has 1, 2, 4 and the second only
    // NaN, which must not spoil its neighbour.
    const std::vector<std::vector<double>> draws = {{1, kNaN}, {2, kNaN}, {4, kNaN}};
    const std::vector<PosteriorSummary> per = segmentPosteriors(draws, 0.05);
    ASSERT_EQ(per.size(), 2u);
    EXPECT_EQ(per[0].lower, 1);
    EXPECT_EQ(per[0].upper, 4);
    EXPECT_EQ(per[0].deciles[4], 2);
    EXPECT_TRUE(std::isnan(per[1].center));

    struct Case {
        std::vector<double> samples;
        double alpha;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{{}, 0.05, "Cannot get posterior for zero-length dataset."},
                                           {{1, 2}, 0.0, "Alpha should be within 0 and 1."},
                                           {{1, 2}, 1.0, "Alpha should be within 0 and 1."},
                                           {{1, 2}, -0.5, "Alpha should be within 0 and 1."}}) {
        try {
            posteriorSummary(c.samples, c.alpha);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << c.message;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Leaves the deciles value-initialised; the checks below read only the center and the bounds.
PosteriorSummary summary(double center, double lower, double upper)
{
    PosteriorSummary s{center, lower, upper, {}};
    return s;
}

TEST(CnvModelSummary, SimilarAndCombined)
{
    struct Case {
        PosteriorSummary a, b;
        double k;
        bool similar;
    };
    for (const Case& c : std::vector<Case>{
             {summary(kNaN, kNaN, kNaN), summary(1, 0, 2), 1, true},
             {summary(1, 0, 2), summary(kNaN, 0, 0), 0.001, true},
             {summary(0, -0.1, 0.1), summary(1, 0.9, 1.1), 2, false},     // 1 vs 0.4 and 0.4
             {summary(0, -0.1, 0.1), summary(1, -1, 3), 2, true},         // 1 < 2 * 4 (b's width)
             {summary(0, -1, 1), summary(1, 0.9, 1.1), 0.5, false},       // 1 is not < 0.5 * 2
             {summary(0, -1, 1), summary(0.99, 0.9, 1.1), 0.5, true}}) {
        // Similar means that the centers differ by strictly less than k times the width of at
        // least one interval, or that a center is NaN.
        EXPECT_EQ(similarSummaries(c.a, c.b, c.k), c.similar);
    }

    // Half the interval acts as the sd and 1 / sd^2 as the weight: two sds of 1 give the plain
    // mean and an sd of 1 / sqrt(1 + 1).
    PosteriorSummary m = combineSummaries(summary(1, 0, 2), summary(3, 2, 4));
    EXPECT_DOUBLE_EQ(m.center, 2);
    EXPECT_DOUBLE_EQ(m.upper - m.center, 1 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(m.center - m.lower, 1 / std::sqrt(2.0));
    // A wider interval weighs less: sd 1 and 2 give weights 4 : 1.
    m = combineSummaries(summary(0, -1, 1), summary(5, 3, 7));
    EXPECT_DOUBLE_EQ(m.center, 1.0);
    // The weights 1 and 1/4 add up to 1.25, and 1 / sqrt(1.25) = sqrt(0.8).
    EXPECT_DOUBLE_EQ(m.upper - m.center, std::sqrt(0.8));
    // A NaN side gives the other.
    m = combineSummaries(summary(kNaN, 0, 0), summary(3, 2, 4));
    EXPECT_EQ(m.center, 3);
    m = combineSummaries(summary(3, 2, 4), summary(kNaN, 0, 0));
    EXPECT_EQ(m.center, 3);
    m = combineSummaries(summary(kNaN, 0, 0), summary(kNaN, 1, 1));
    EXPECT_TRUE(std::isnan(m.center));
    // With both centers NaN the first summary's lower bound is kept, 0 and not 1.
    EXPECT_EQ(m.lower, 0);
}

} // namespace
