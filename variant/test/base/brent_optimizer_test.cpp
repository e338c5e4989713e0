// Brent's one-dimensional search, its evaluated points recorded: the points it
// tries, the bracket and evaluation limits, ties and NaN, and the extrema found.
#include "base/BrentOptimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Records every point the optimiser evaluates.
struct Recorder {
    std::function<double(double)> f;
    std::vector<double> points;
    std::function<double(double)> wrap()
    {
        return [this](double x) {
            points.push_back(x);
            return f(x);
        };
    }
};

double parabola(double x)
{
    return -(x - 0.3) * (x - 0.3);
}

TEST(BrentOptimizerSearch, DescendingBoundsSearchTheSamePoints)
{
    Recorder up{parabola, {}}, down{parabola, {}};
    const BrentOptimizer& opt = BrentOptimizer::instance();
    const auto r1 = opt.optimize(up.wrap(), false, 0, 1, 0.9);
    const auto r2 = opt.optimize(down.wrap(), false, 1, 0, 0.9);
    EXPECT_EQ(up.points, down.points);
    EXPECT_EQ(r1, r2);
    EXPECT_GT(up.points.size(), 3u);
}

TEST(BrentOptimizerSearch, NarrowBracketStopsAfterTheStart)
{
    Recorder rec{parabola, {}};
    const auto r = BrentOptimizer::instance().optimize(rec.wrap(), false, 0.499, 0.501, 0.5);
    ASSERT_EQ(rec.points.size(), 1u);
    EXPECT_EQ(r.first, 0.5);
    EXPECT_EQ(r.second, parabola(0.5));
}

TEST(BrentOptimizerSearch, OneEvaluationAfterTheStartReturnsTheBetter)
{
    BrentOptimizer opt(1, 0.001, 0.001);
    Recorder rec{parabola, {}};
    const auto r = opt.optimize(rec.wrap(), false, 0, 1, 0.9);
    ASSERT_EQ(rec.points.size(), 2u);
    // The first step is golden, with the single-precision constant widened.
    EXPECT_EQ(rec.points[1], 0.9 + 0.3819659948348999 * (0 - 0.9));
    const double better = parabola(rec.points[0]) >= parabola(rec.points[1]) ? rec.points[0] : rec.points[1];
    EXPECT_EQ(r.first, better);
    EXPECT_EQ(r.second, parabola(better));
}

TEST(BrentOptimizerSearch, EvaluationsStayInTheBracketAndWithinTheLimit)
{
    struct Case {
        std::function<double(double)> f;
        double lo, hi, start;
        bool minimize;
    };
    const std::vector<Case> cases = {
        {parabola, 0, 1, 0.9, false},
        {[](double x) { return x; }, 0, 1, 0.5, false},
        {[](double x) { return x; }, -2, 3, 2.9, true},
        {[](double x) { return std::sin(7 * x); }, -1, 1, 0, false},
        {[](double x) { return std::fabs(x - 0.1234); }, 0, 0.5, 0.25, true},
    };
    for (int32_t maxEval : {1, 3, 10, 1000}) {
        BrentOptimizer opt(maxEval, 1e-6, 1e-9);
        for (const Case& c : cases) {
            Recorder rec{c.f, {}};
            const auto r = opt.optimize(rec.wrap(), c.minimize, c.hi, c.lo, c.start);
            EXPECT_LE(rec.points.size(), (size_t)maxEval + 1);
            EXPECT_EQ(rec.points.front(), c.start);
            for (double p : rec.points) {
                EXPECT_GE(p, c.lo);
                EXPECT_LE(p, c.hi);
            }
            EXPECT_NE(std::find(rec.points.begin(), rec.points.end(), r.first), rec.points.end());
        }
    }
}

TEST(BrentOptimizerSearch, TiesKeepTheFirstPoint)
{
    // Flat over the whole bracket: every trial ties with the start.
    Recorder flat{[](double) { return 2.0; }, {}};
    auto r = BrentOptimizer::instance().optimize(flat.wrap(), false, 0, 1, 0.7);
    EXPECT_GT(flat.points.size(), 1u);
    EXPECT_EQ(r.first, 0.7);
    // A plateau around the maximum: the first point on it wins.
    Recorder plateau{[](double x) { return std::min(0.0, -(x - 0.5) * (x - 0.5) + 0.01); }, {}};
    r = BrentOptimizer::instance().optimize(plateau.wrap(), false, 0, 1, 0.05);
    const auto first = std::find_if(plateau.points.begin(), plateau.points.end(),
                                    [](double x) { return std::fabs(x - 0.5) <= 0.1; });
    ASSERT_NE(first, plateau.points.end());
    EXPECT_EQ(r.first, *first);
    EXPECT_EQ(r.second, 0.0);
}

TEST(BrentOptimizerSearch, NotANumberTakesTheBestPlaceUntilTheNextEvaluation)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN at the start, then a worse value than any finite one could be:
    // the second evaluation replaces it whatever its value.
    BrentOptimizer one(1, 0.001, 0.001);
    Recorder rec{[nan](double x) { return x == 0.9 ? nan : -1e300; }, {}};
    auto r = one.optimize(rec.wrap(), false, 0, 1, 0.9);
    ASSERT_EQ(rec.points.size(), 2u);
    EXPECT_EQ(r.first, rec.points[1]);
    EXPECT_EQ(r.second, -1e300);
    // NaN at the last evaluation is returned.
    BrentOptimizer two(2, 0.001, 0.001);
    Recorder last{parabola, {}};
    two.optimize(last.wrap(), false, 0, 1, 0.9);
    ASSERT_EQ(last.points.size(), 3u);
    const double third = last.points[2];
    Recorder nanLast{[third, nan](double x) { return x == third ? nan : parabola(x); }, {}};
    r = two.optimize(nanLast.wrap(), false, 0, 1, 0.9);
    EXPECT_EQ(r.first, third);
    EXPECT_TRUE(std::isnan(r.second));
}

TEST(BrentOptimizerSearch, EmptyFunctionThrowsBeforeEvaluating)
{
    std::function<double(double)> empty;
    EXPECT_THROW(BrentOptimizer::instance().optimize(empty, false, 0, 1, 0.5), std::bad_function_call);
}

TEST(BrentOptimizerSearch, FindsExtremaWithinTheTolerances)
{
    const BrentOptimizer& opt = BrentOptimizer::instance();
    EXPECT_EQ(opt.maxEvaluations, 1000);
    EXPECT_EQ(opt.relativeTolerance, 0.001);
    EXPECT_EQ(opt.absoluteTolerance, 0.001);
    // tol = 0.001 |x| + 0.001; the final bracket is at most 4 tol wide.
    auto r = opt.optimize(parabola, false, 0, 1, 0.9);
    EXPECT_NEAR(r.first, 0.3, 0.006);
    EXPECT_LE(r.second, 0.0);
    auto binomial = [](double p) { return 37 * std::log(p) + 63 * std::log(1 - p); };
    r = opt.optimize(binomial, false, 0.001, 0.999, 0.5);
    EXPECT_NEAR(r.first, 0.37, 0.006);
    r = opt.optimize([](double x) { return x * x; }, false, -1, 2, 0.5);
    EXPECT_NEAR(r.first, 2.0, 0.012);
    EXPECT_NEAR(r.second, 4.0, 0.05);
    // Minimising returns the value in the function's own sign.
    r = opt.optimize([](double x) { return (x - 1.5) * (x - 1.5) + 2; }, true, 0, 4, 3);
    EXPECT_NEAR(r.first, 1.5, 0.01);
    EXPECT_NEAR(r.second, 2.0, 1e-4);
}

} // namespace
