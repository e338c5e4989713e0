// Copy-number segmentation: preparing the signal (log2, outlier smoothing,
// trimmed SD), the two undo steps, the best-arc searches against exhaustive
// ones, the circular binary segmentation's branches and its use of the shared
// generator.
#include "algo/cnv/cnv_seg_inputs.h"

#include "algo/cnv/CircularBinarySegmentation.h"
#include "algo/cnv/Matrix.h"
#include "algo/cnv/StoppingBoundary.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace cnvtest;

namespace {

// Ranges are half-open, so in a gapless list each end equals the next begin.
std::vector<std::pair<int32_t, int32_t>> ranges(const cnv::PieceList& list)
{
    std::vector<std::pair<int32_t, int32_t>> r;
    for (const auto& p : list)
        r.emplace_back(p->begin, p->end);
    return r;
}

// ---- prepare

TEST(CnvSegPrepare, Log2KeepsOrDropsTargets)
{
    // The first argument of prepare turns on outlier smoothing, the second takes log2 of the
    // values.
    TargetSet t({{"c1", 4}});
    const double positive[] = {1, 2, 4, 0.5};
    Segments a(t.list, positive);
    a.prepare(false, true);
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(a.signal, std::vector<double>({0, 1, 2, -1}));

    const double withZero[] = {1, 0, 4, -2};
    // Zero and negative values have no log2, so their targets are dropped from signal and targets
    // alike, which keeps the two in step. The source pointer still refers to the full array:
    // signal[1] now comes from source index 2.
    Segments b(t.list, withZero);
    b.prepare(false, true);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.signal, std::vector<double>({0, 2}));
    ASSERT_EQ(b.targets.size(), 2u);
    EXPECT_EQ(b.targets[1]->name, "c1_2");
    EXPECT_EQ(b.sourceValues, withZero);
}

TEST(CnvSegPrepare, ContigRunsFollowTargetOrder)
{
    TargetSet t({{"b", 3}, {"a", 2}});
    const std::vector<double> v(5, 1.0);
    Segments s(t.list, v.data());
    s.prepare(false, false);
    EXPECT_EQ(s.contigRuns, (std::vector<std::pair<std::string, int32_t>>{{"b", 3}, {"a", 2}}));
    // With no targets there is no value to read, so a null source is accepted, and the result is
    // one unnamed run of length 0 instead of an empty list.
    Segments empty(Segments::Targets{}, nullptr);
    empty.prepare(false, false);
    EXPECT_EQ(empty.contigRuns, (std::vector<std::pair<std::string, int32_t>>{{"", 0}}));
}

// The fraction of the normal's variance left within +-a, the trimmed SD's
// inflation factor computed in closed form.
double inflation(double a)
{
    // h is the probability that a standard normal value falls within +-a.
    const double h = std::erf(a / std::sqrt(2.0));
    const double phi = std::exp(-a * a / 2) / std::sqrt(2 * M_PI);
    // The truncated variance is 1 - 2 * a * phi / h, and this is its inverse. For a = 1.96, h is
    // 0.95 and phi about 0.058, which gives about 1.32.
    return h / (h - 2 * a * phi);
}

TEST(CnvSegPrepare, TrimmedSdUsesDifferencesAcrossContigs)
{
    // Differences of 4 everywhere but 0 at the contig boundary: 38 kept of 39.
    std::vector<double> v;
    for (int k = 0; k < 20; ++k)
        v.push_back(k % 2 ? 4 : 0);
    for (int k = 0; k < 20; ++k)
        v.push_back(k % 2 ? 0 : 4);
    TargetSet t({{"a", 20}, {"b", 20}});
    Segments s(t.list, v.data());
    // 39 * 0.95 is 37.05, so m is 37. Trimming takes the largest differences, so the 0 at the
    // contig boundary is kept together with 36 differences of size 4.
    const int m = (int)std::lround(39 * 0.95);
    // The sum of squares is therefore (m - 1) * 16. The factor 0.5 is there because a difference
    // of two independent values has twice the variance of one. The result is about 3.2.
    const double expected = std::sqrt(inflation(1.959963984540054) * (m - 1) * 16 * 0.5 / m);
    EXPECT_NEAR(s.trimmedSD(0.025), expected, 1e-6 * expected);
    // A negative trim selects the default of 0.025.
    EXPECT_EQ(s.trimmedSD(-1), s.trimmedSD(0.025));
}

TEST(CnvSegPrepare, OutliersAreSmoothedWithinTheirContig)
{
    // A gentle ramp on two contigs, a spike and a dip inside the first, a
    // near pair of high values, and a high last value of the first contig
    // beside a high start of the second.
    std::vector<double> v;
    for (int k = 0; k < 240; ++k)
        v.push_back(0.01 * (k % 7));
    v[15] = 5;         // far above its window
    v[35] = -5;        // far below
    v[45] = v[47] = 3; // each has the other within 4 sd
    v[119] = 6;        // last of contig a
    v[120] = 6;        // first of contig b: not its neighbour
    TargetSet t({{"a", 120}, {"b", 120}});
    Segments s(t.list, v.data());
    // This is taken before prepare replaces the outliers, because the expected values below are
    // built from the deviation of the unsmoothed signal.
    const double sd = s.trimmedSD(0.025);
    ASSERT_GT(sd, 0);
    // With the deviation under 0.1, four of them are less than 0.4, so the planted values of 3 and
    // more stand well clear of a ramp that tops out at 0.06.
    ASSERT_LT(sd, 0.1);
    // The window reaches ten positions to either side, is clipped to the contig's half-open range
    // r0 to r1, and includes the point itself.
    auto window = [&](int i, int r0, int r1) {
        const int lo = std::max(i - 10, r0), hi = std::min(i + 10, r1 - 1);
        return cnv::median(v.data() + lo, hi - lo + 1);
    };
    s.prepare(true, false);
    // An outlier is not set to the median of its window but to two deviations from it, on the side
    // where the outlier lay.
    EXPECT_DOUBLE_EQ(s.signal[15], window(15, 0, 120) + 2 * sd);
    EXPECT_DOUBLE_EQ(s.signal[35], window(35, 0, 120) - 2 * sd);
    EXPECT_EQ(s.signal[45], 3);
    EXPECT_EQ(s.signal[47], 3);
    // If the window crossed the contig boundary, the two values of 6 would shelter each other as
    // the pair at 45 and 47 does, and neither would be smoothed.
    EXPECT_DOUBLE_EQ(s.signal[119], window(119, 0, 120) + 2 * sd);
    EXPECT_DOUBLE_EQ(s.signal[120], window(120, 120, 240) + 2 * sd);
    EXPECT_EQ(s.signal[3], v[3]);
    // Smoothing changes signal only; the source array keeps the spike.
    EXPECT_EQ(s.sourceValues[15], 5);
}

TEST(CnvSegPrepare, LoneTargetKeepsItsValue)
{
    TargetSet t({{"a", 10}, {"b", 1}, {"c", 10}});
    std::vector<double> v = steps({{0, 21}}, 0.1);
    // Index 10 is the whole of contig b. It has no neighbour to be compared with, so it stays 7
    // even amid noise of 0.1.
    v[10] = 7;
    Segments s(t.list, v.data());
    s.prepare(true, false);
    EXPECT_EQ(s.signal[10], 7);
}

// ---- undo steps

// Three runs of 10 at the levels, each alternating +1 and -1 around its level.
struct ThreeSegments {
    // Five values above and five below make both the mean and the median of a run equal its level,
    // and give it a squared residual of 10.
    explicit ThreeSegments(const std::vector<double>& levels) : t({{"c", 30}})
    {
        for (double level : levels)
            for (int k = 0; k < 10; ++k)
                v.push_back(level + (k % 2 ? -1 : 1));
        // Segments takes a pointer into v, so v has to be complete first: a later push_back could
        // move its buffer.
        s = std::make_unique<Segments>(t.list, v.data());
        s->prepare(false, false);
        for (int k = 0; k < 3; ++k)
            run.push_back(std::make_unique<SegmentPiece>(s.get(), "c", 10 * k, 10 * k + 10));
    }
    TargetSet t;
    std::vector<double> v;
    std::unique_ptr<Segments> s;
    std::vector<std::unique_ptr<SegmentPiece>> run;
};

TEST(CnvSegUndo, PruneMergesOnlyCheapChangePoints)
{
    // Residual 30; merging two neighbours costs 5 * d^2 of their level gap d.
    const struct {
        std::vector<double> levels;
        std::vector<std::pair<int32_t, int32_t>> expected;
    } cases[] = {
        {{0, 1, 2}, {{0, 10}, {10, 20}, {20, 30}}},    // each removal 17 %
        {{0, 0.4, 2}, {{0, 20}, {20, 30}}},            // 2.7 %, both 75 %
        {{0, 0.65, 2}, {{0, 20}, {20, 30}}},           // 7 %: below 10 %
        {{2, 0.65, 0}, {{0, 10}, {10, 30}}},           // 2.8 % at the right pair
    };
    for (const auto& c : cases) {
        // Joining two runs of 10 adds 10 * 10 / 20 * d^2 to the residual. A gap of 0.4 adds 0.8 to
        // 30, or 2.7 %; a gap of 0.65 adds 2.1, or 7 %; a gap of 1 adds 5, or 17 %, and is kept.
        ThreeSegments x(c.levels);
        x.s->undoPrune = 0.05;
        x.s->pruneSegments(x.run);
        EXPECT_EQ(ranges(x.run), c.expected) << c.levels[1];
        // A merged piece must carry the values of its whole new range, not those of one half.
        for (const auto& p : x.run)
            ASSERT_EQ((int)p->values.size(), p->count);
    }
}

TEST(CnvSegUndo, SdUndoMergesNeighboursCloserThanTheLimit)
{
    const struct {
        std::vector<double> levels;
        std::vector<std::pair<int32_t, int32_t>> expected;
    } cases[] = {
        {{0, 2.5, 10}, {{0, 20}, {20, 30}}},
        {{0, 3.5, 7}, {{0, 10}, {10, 20}, {20, 30}}},
        {{0, 2, 3.5}, {{0, 30}}},   // the closer pair first, then its median 2.75 to 0
    };
    for (const auto& c : cases) {
        ThreeSegments x(c.levels);
        // The deviation is set by hand, so the limit is exactly 3 * 1 = 3. In the first case the
        // merged run has median 1.25, still 8.75 below the third level, so merging stops there.
        x.s->trimmedSd = 1;
        x.s->undoSD = 3;
        x.s->sdUndoSegments(x.run);
        EXPECT_EQ(ranges(x.run), c.expected) << c.levels[1];
    }
}

// ---- arc statistics

double rawArc(const std::vector<double>& x, int i, int j)
{
    // The arc is the values after i up to and including j. The values must be centred, so that the
    // rest of the circle sums to -s.
    const int n = (int)x.size();
    double s = 0;
    for (int k = i + 1; k <= j; ++k)
        s += x[(size_t)k];
    const double w = j - i;
    // This is s^2 / w + s^2 / (n - w), the sum of squares between arc and rest. It needs 0 < w <
    // n.
    return n * s * s / (w * (n - w));
}

// The tests compare against the values and totalSS of the centred piece, so both sides work on the
// same numbers.
std::unique_ptr<SegmentPiece> centred(Segments& owner, int n)
{
    auto p = std::make_unique<SegmentPiece>(&owner, "c", 0, n);
    cnv::centerPiece(*p);
    return p;
}

TEST(CnvSegArcs, BlockSearchFindsTheExhaustiveMaximum)
{
    for (int n : {8, 49, 50, 51, 120, 333}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            TargetSet t({{"c", n}});
            const std::vector<double> v =
                steps({{0, n / 3}, {seed == 1 ? 0.0 : 0.8, n / 5}, {0.2, n - n / 3 - n / 5}}, 1, seed + n);
            Segments s(t.list, v.data());
            // prepare is not run here, so the signal is filled in directly.
            s.signal = v;
            auto p = centred(s, n);
            double best = 0;
            // Arcs that wrap round need no loop of their own: the rest of the circle has sum -s
            // and width n - w, hence the same statistic. The width test bounds both the arc and
            // what it leaves.
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n; ++j)
                    if (j - i >= s.minWidth && j - i <= n - s.minWidth)
                        best = std::max(best, rawArc(p->values, i, j));
            auto a = cnv::maxArcStatistic(*p);
            // The piece is half-open and starts at position 0 of its owner, so taking one from
            // each bound gives the i and j that rawArc expects.
            const int i = a->begin - 1, j = a->end - 1;
            const double C = rawArc(p->values, i, j);
            EXPECT_GE(C, best * (1 - 1e-12)) << n << " " << seed;
            // The arc's sum of squares is divided by the residual mean square. When the arc
            // explains nearly everything, the residual is close to zero, so it is taken as 1,
            // which turns the quotient into C * (n - 2).
            const double T = C + 1e-4 >= p->totalSS ? C * (n - 2) : C / ((p->totalSS - C) / (n - 2));
            EXPECT_NEAR(a->statistic, T, 1e-9 * T) << n << " " << seed;
            EXPECT_EQ(a->values, std::vector<double>(p->values.begin() + i + 1, p->values.begin() + j + 1));
        }
    }
}

TEST(CnvSegArcs, HybridStatisticIsTheBestShortCircularArc)
{
    for (int n : {30, 77, 250}) {
        TargetSet t({{"c", n}});
        const std::vector<double> v = steps({{0, n}}, 1, (unsigned)n);
        Segments s(t.list, v.data());
        auto p = centred(s, n);
        for (int kmax : {2, 5, 25}) {
            double best = 0;
            // Wrapping arcs must be tried here, unlike in the exhaustive search above: the
            // complement of a short arc across the end is a long one, which kmax rules out.
            for (int i = 0; i < n; ++i)
                for (int w = p->minWidth; w <= kmax; ++w) {
                    double sum = 0;
                    for (int k = 0; k < w; ++k)
                        sum += p->values[(size_t)((i + k) % n)];
                    best = std::max(best, n * sum * sum / ((double)w * (n - w)));
                }
            const double tss = p->totalSS;
            const double T = best + 1e-4 >= tss ? best * (n - 2) : best / ((tss - best) / (n - 2));
            EXPECT_NEAR(cnv::hybridArcStatistic(*p, kmax), T, 1e-9 * T) << n << " " << kmax;
        }
    }
}

TEST(CnvSegArcs, TailProbabilityMatchesAnIndependentSum)
{
    // From a separate Python evaluation of the same series.
    const struct {
        double b;
        int n;
        double p;
    } cases[] = {{3.0, 500, 0.8809487261967572},
                 {4.0, 1000, 0.10486695853077459},
                 {2.5, 201, 0.8731786858636661},
                 {6.0, 5000, 5.802266050227829e-05}};
    // The probabilities are below 1, so the tolerance is an absolute 1e-12; for the smallest case
    // that still means about eight matching digits.
    for (const auto& c : cases)
        EXPECT_NEAR(cnv::tailProbability(c.b, c.n, 26.0 / c.n, 100, 1e-6), c.p, 1e-12 * std::max(c.p, 1.0))
            << c.b;
}

TEST(CnvSegArcs, EdgePValues)
{
    SegmentSettings settings;
    const std::vector<double> v = steps({{0, 12}, {3, 12}});
    GeneratorState before;
    // An edge with a single value on either side cannot be judged and gets p = 1, without a draw.
    EXPECT_EQ(cnv::edgePValue(settings, 1, 5, v.data()), 1);
    EXPECT_EQ(cnv::edgePValue(settings, 5, 1, v.data()), 1);
    // A clear gap with ten or more on the smaller side needs no permutation.
    EXPECT_EQ(cnv::edgePValue(settings, 12, 12, v.data()), 0);
    EXPECT_TRUE(before.unchanged());
    // No difference at all: every round reaches it.
    const std::vector<double> flat = steps({{1, 8}}, 0.5, 9);
    // Sides of eight fall short of the ten that the shortcut needs, so this case permutes; 200
    // rounds keep it quick.
    settings.nperm = 200;
    std::vector<double> same = flat;
    same.insert(same.end(), flat.begin(), flat.end());
    const double p = cnv::edgePValue(settings, 8, 8, same.data());
    EXPECT_GT(p, 0.5);
    EXPECT_FALSE(before.unchanged());
}

// ---- circular binary segmentation of one piece

class CnvSegCbs : public testing::Test {
protected:
    // The targets and the owner are members so that they outlive the returned pieces, which are
    // built with a pointer to the owner. The next run replaces both, so check one list before
    // making another.
    cnv::PieceList run(const std::vector<double>& v, const std::string& method = "hybrid", int32_t nmin = 200,
                       double alpha = 0.01, int32_t nperm = 10000, int32_t debug = 0)
    {
        t_ = std::make_unique<TargetSet>(std::vector<std::pair<std::string, int>>{{"c", (int)v.size()}});
        owner_ = std::make_unique<Segments>(t_->list, v.data());
        owner_->method = method;
        owner_->nmin = nmin;
        owner_->alpha = alpha;
        owner_->nperm = nperm;
        owner_->debug = debug;
        // The settings go in before prepare and the boundary is taken after it, because a stopping
        // table belongs to one permutation count and alpha.
        owner_->prepare(false, false);
        return cnv::segmentPiece(std::make_unique<SegmentPiece>(owner_.get(), "c", 0, (int32_t)v.size()),
                                 *owner_->boundary);
    }
    std::unique_ptr<TargetSet> t_;
    std::unique_ptr<Segments> owner_;
};

TEST_F(CnvSegCbs, ShortAndConstantPiecesStayWhole)
{
    GeneratorState before;
    const std::vector<double> three = {1, 5, 2};
    cnv::PieceList a = run(three);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->values, three);   // not even centred
    cnv::PieceList b = run(std::vector<double>(30, 0.7));
    EXPECT_EQ(ranges(b), (std::vector<std::pair<int32_t, int32_t>>{{0, 30}}));
    EXPECT_TRUE(before.unchanged());
}

TEST_F(CnvSegCbs, ClearArcsSplitWithoutDraws)
{
    // Exact levels: every part is constant afterwards, so nothing draws.
    const struct {
        std::vector<std::pair<double, int>> runs;
        std::vector<std::pair<int32_t, int32_t>> expected;
    } cases[] = {
        {{{0, 20}, {5, 20}}, {{0, 20}, {20, 40}}},
        {{{0, 15}, {3, 25}}, {{0, 15}, {15, 40}}},
        {{{3, 25}, {0, 15}}, {{0, 25}, {25, 40}}},
        {{{0, 15}, {3, 10}, {0, 15}}, {{0, 15}, {15, 25}, {25, 40}}},
        {{{0, 12}, {-2, 12}, {2, 12}, {0, 12}}, {{0, 12}, {12, 24}, {24, 36}, {36, 48}}},
    };
    for (const auto& c : cases) {
        GeneratorState before;
        cnv::PieceList parts = run(steps(c.runs));
        EXPECT_EQ(ranges(parts), c.expected);
        EXPECT_TRUE(before.unchanged());
    }
}

TEST_F(CnvSegCbs, InnerArcEdgesDecideThePieces)
{
    // One value beside the arc has an edge p-value of 1: that edge is not cut.
    EXPECT_EQ(ranges(run(steps({{0, 1}, {3, 15}, {0, 15}}))),
              (std::vector<std::pair<int32_t, int32_t>>{{0, 16}, {16, 31}}));
    // The arc covers 15 to 30 and leaves one value to its right. The left edge is cut, and the
    // lone value stays with the arc.
    EXPECT_EQ(ranges(run(steps({{0, 15}, {3, 15}, {0, 1}}))),
              (std::vector<std::pair<int32_t, int32_t>>{{0, 15}, {15, 31}}));
}

TEST_F(CnvSegCbs, InnerArcWithNeitherEdgeSignificantStaysWhole)
{
    // A single value either side of the arc: both edge p-values are 1. The
    // arc itself passes its permutation test (p about 2/16, alpha 0.2), so
    // the piece is kept whole by the edges, not by the arc test.
    testing::internal::CaptureStderr();
    GeneratorState before;
    // The arc is as strong as it can be whenever the two zeros are neighbours on the circle of 17.
    // That holds for 17 of the 136 placements, or 0.125, which is below alpha.
    const cnv::PieceList parts = run(steps({{0, 1}, {3, 15}, {0, 1}}), "hybrid", 200, 0.2, 1000, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ranges(parts), (std::vector<std::pair<int32_t, int32_t>>{{0, 17}}));
    EXPECT_FALSE(before.unchanged());
    // No early stop was reported, so the arc test ran through.
    EXPECT_EQ(err.find("nrej reached"), std::string::npos) << err;
    EXPECT_EQ(err.find("Identified new segment"), std::string::npos) << err;
}

TEST_F(CnvSegCbs, HybridTailAboveAlphaMakesNoPermutation)
{
    // The tail estimate for plain noise already exceeds alpha, so no number of permutations could
    // make the arc significant.
    const std::vector<double> noise = steps({{0, 300}}, 1, 5);
    GeneratorState before;
    EXPECT_EQ(run(noise, "hybrid").size(), 1u);
    EXPECT_TRUE(before.unchanged());
    // The brute-force test of the same values permutes.
    EXPECT_EQ(run(noise, "exhaustive").size(), 1u);
    EXPECT_FALSE(before.unchanged());
}

TEST_F(CnvSegCbs, ExceedancesBeyondTheRowStopTheTest)
{
    testing::internal::CaptureStderr();
    const cnv::PieceList parts = run(steps({{0, 40}}, 1, 11), "exhaustive", 200, 0.01, 10000, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(parts.size(), 1u);
    // At alpha 0.01, 10000 permutations allow 100 exceedances. One more settles that the arc is
    // not significant, and the rest need not be run.
    EXPECT_NE(err.find("nrej reached 100 with np = "), std::string::npos) << err;
    EXPECT_NE(err.find(" in Brute-force mode.\n"), std::string::npos) << err;
}

TEST_F(CnvSegCbs, ListsComeInPositionOrder)
{
    const std::vector<double> v = steps({{0, 30}, {1.5, 25}, {-1, 20}, {0, 30}, {2, 15}, {0, 30}}, 0.2, 4);
    const cnv::PieceList parts = run(v);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.front()->begin, 0);
    EXPECT_EQ(parts.back()->end, (int32_t)v.size());
    // Pieces must join without gap or overlap, whatever order the recursion finished them in.
    for (size_t k = 1; k < parts.size(); ++k)
        EXPECT_EQ(parts[k]->begin, parts[k - 1]->end);
    std::vector<int32_t> cuts;
    for (size_t k = 1; k < parts.size(); ++k)
        cuts.push_back(parts[k]->begin);
    EXPECT_EQ(cuts, std::vector<int32_t>({30, 55, 75, 105, 120}));
}

// ---- the driver over contigs

TEST(CnvSegSegment, ContigsReportedInTargetOrderWithMeans)
{
    TargetSet t({{"chrB", 40}, {"chrA", 40}});
    // The level changes at index 40 as well, but a cut there is due in any case, because contigs
    // are segmented separately.
    std::vector<double> v = steps({{0, 20}, {1, 20}, {-1, 10}, {0, 30}});
    Segments s(t.list, v.data());
    s.prepare(true, false);
    s.segment();
    ASSERT_EQ(s.segments.size(), 4u);
    EXPECT_EQ(ranges(s.segments), (std::vector<std::pair<int32_t, int32_t>>{{0, 20}, {20, 40}, {40, 50}, {50, 80}}));
    EXPECT_EQ(s.segments[0]->contig, "chrB");
    EXPECT_EQ(s.segments[2]->contig, "chrA");
    // Means are reported as ratios, not log2: a level of 1 gives 2^1 and a level of -1 gives 2^-1.
    EXPECT_DOUBLE_EQ(s.segments[1]->mean, 2.0);
    EXPECT_DOUBLE_EQ(s.segments[2]->mean, 0.5);
    // valueAt takes an index into the whole target list, not an offset in the piece, and accepts
    // 20 to 39 here.
    EXPECT_NO_THROW(s.segments[1]->valueAt(39));
    EXPECT_THROW(s.segments[1]->valueAt(40), InvalidArgument);
    EXPECT_THROW(s.segments[1]->valueAt(19), InvalidArgument);
}

// The permutation counts of a borderline signal, as the debug lines tell.
std::string drawTrace(int32_t position)
{
    TargetSet t({{"c", 60}});
    const std::vector<double> v = steps({{0, 30}, {0.45, 30}}, 1, 21);
    Segments s(t.list, v.data());
    s.method = "exhaustive";
    s.prepare(false, false);
    // Only the draw position of the shared generator is set, not its words, and this comes after
    // prepare so that it holds when segment starts.
    MTRandom::instance().mti = position;
    s.debug = 2;
    testing::internal::CaptureStderr();
    s.segment();
    std::string err = testing::internal::GetCapturedStderr();
    std::string lines;
    // Each match is taken up to its line end, so the trace holds the permutation counts and
    // whatever follows them on the line.
    for (size_t at = err.find("np = "); at != std::string::npos; at = err.find("np = ", at + 1))
        lines += err.substr(at, err.find('\n', at) - at) + ";";
    return lines;
}

TEST(CnvSegSegment, DrawsDependOnThePositionBeforeIt)
{
    const std::string a = drawTrace(624), b = drawTrace(624), c = drawTrace(100);
    // Without this check, two empty traces would compare equal and prove nothing.
    EXPECT_FALSE(a.empty());
    // The first run leaves the generator's words changed, so equal traces require segment to
    // refill them while keeping the position it finds.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

} // namespace
