// The copy-ratio chain on log2 ratios drawn from the model (three levels,
// 3 % uniform outliers): recovery, segments without values, repeatability,
// the degenerate variances and the draw counts of its steps.
#include "algo/cnv/CopyNumberSampler.h"
#include "algo/cnv/CopyRatioModeller.h"
#include "algo/cnv/Segments.h"
#include "base/Exception.h"
#include "base/java_random.h"

#include <boost/math/special_functions/beta.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Values of consecutive segments on one target list; the records refer to it.
struct Ratios {
    // The Segments object holds pointers to these elements, so the vector gets its full size once,
    // before the first address is taken, and must not grow later.
    std::vector<IntervalList::Target> targets;
    std::vector<double> values;
    std::unique_ptr<Segments> segments;
    std::vector<SegmentRecord> records;

    // sizes[k] values for segment k (0: a record without targets).
    Ratios(const std::vector<double>& means, const std::vector<int>& sizes, double sd, double outliers,
           uint32_t seed)
    {
        std::mt19937_64 g(seed);
        std::normal_distribution<double> noise(0, sd);
        std::uniform_real_distribution<double> unit(0, 1), wide(-3, 3);
        // Each value takes one uniform draw to choose its class, then one from the chosen
        // distribution. A segment of size 0 takes nothing from the generator, so inserting one
        // leaves the values of the other segments unchanged for the same seed.
        for (size_t k = 0; k < means.size(); ++k)
            for (int i = 0; i < sizes[k]; ++i)
                values.push_back(unit(g) < outliers ? wide(g) : means[k] + noise(g));
        targets.resize(values.size());
        Segments::Targets pointers;
        for (size_t i = 0; i < targets.size(); ++i) {
            targets[i].start = (uint32_t)(1000 * i);
            targets[i].end = targets[i].start + 500;
            pointers.push_back(&targets[i]);
        }
        segments = std::make_unique<Segments>(pointers, values.data());
        // Running start of each record's half-open target range: sizes {40, 0, 60} give [0, 40),
        // no range, and [40, 100). An empty segment keeps the record's default target fields.
        int32_t first = 0;
        for (int size : sizes) {
            SegmentRecord r;
            r.contig = "chr1";
            if (size > 0) {
                r.targetData = segments.get();
                r.targetCount = size;
                r.targetFirst = first;
                r.targetEnd = first + size;
            }
            first += size;
            records.push_back(r);
        }
    }
};

// Draws are indexed by iteration, then by segment; this picks out the series of segment s across
// the iterations.
std::vector<double> column(const std::vector<std::vector<double>>& draws, size_t s)
{
    std::vector<double> out;
    for (const std::vector<double>& d : draws)
        out.push_back(d[s]);
    return out;
}

TEST(CnvModelCopyRatio, ChainRecoversLevelsAndOutliers)
{
    const std::vector<double> means = {-1, 0, 0.58};
    const std::vector<int> sizes = {200, 300, 150};
    Ratios data(means, sizes, 0.1, 0.03, 31);
    CopyRatioModeller model;
    model.initialize(data.records);
    EXPECT_EQ(model.dataCount, 650);
    // The starting value equals the mean 5 / (5 + 95) of the Beta prior implied by the posterior
    // checked in the last test.
    EXPECT_EQ(model.outlierProbability, 0.05);
    JavaUtil::Random state(42);
    model.runMCMC(state, 100, 50);
    // 100 iterations less 50 of burn-in.
    ASSERT_EQ(model.meanDraws.size(), 50u);
    ASSERT_EQ(model.indicatorDraws.size(), 50u);
    for (size_t s = 0; s < means.size(); ++s) {
        const PosteriorSummary p = posteriorSummary(column(model.meanDraws, s), 0.05);
        // Three standard errors of a segment mean: 3 * 0.1 / sqrt(200) is about 0.021 for the
        // first segment, and about 0.024 for the shortest.
        EXPECT_NEAR(p.center, means[s], 3 * 0.1 / std::sqrt((double)sizes[s])) << s;
    }
    EXPECT_NEAR(posteriorSummary(model.outlierProbabilityDraws, 0.05).center, 0.03, 0.02);
    // The noise has standard deviation 0.1, hence variance 0.01; the uniform outliers must not
    // inflate it.
    EXPECT_NEAR(posteriorSummary(model.varianceDraws, 0.05).center, 0.01, 0.002);
}

TEST(CnvModelCopyRatio, SegmentWithoutValuesAndRepeatability)
{
    Ratios plain({-1, 0.5}, {40, 60}, 0.1, 0.03, 5);
    // Same seed and no draws for the empty middle segment, so both objects hold the same 100
    // values and the middle mean of 0 is never used.
    Ratios gapped({-1, 0, 0.5}, {40, 0, 60}, 0.1, 0.03, 5);
    CopyRatioModeller a, b;
    a.initialize(plain.records);
    b.initialize(gapped.records);
    EXPECT_TRUE(std::isnan(b.segmentMeans[1]));
    EXPECT_EQ(a.averageVariance, b.averageVariance);
    // The width counts segments; the same width isolates the draws.
    b.meanWidth = a.meanWidth;
    JavaUtil::Random sa(9), sb(9);
    a.runMCMC(sa, 20, 0);
    b.runMCMC(sb, 20, 0);
    // Equal generator states after the run mean the empty segment consumed no random numbers in
    // any step; a single extra draw would shift everything after it.
    EXPECT_EQ(sa.seed, sb.seed);
    EXPECT_EQ(a.varianceDraws, b.varianceDraws);
    // The first of the 20 samples is not kept even with a burn-in of 0.
    ASSERT_EQ(b.meanDraws.size(), 19u);
    for (size_t i = 0; i < b.meanDraws.size(); ++i) {
        EXPECT_TRUE(std::isnan(b.meanDraws[i][1]));
        EXPECT_EQ(b.meanDraws[i][0], a.meanDraws[i][0]);
        // Segment 2 of the gapped data is segment 1 of the plain data.
        EXPECT_EQ(b.meanDraws[i][2], a.meanDraws[i][1]);
        EXPECT_TRUE(b.indicatorDraws[i][1].empty());
    }

    // A second fit from the same state gives the same draws.
    CopyRatioModeller again;
    again.initialize(plain.records);
    JavaUtil::Random s2(9);
    again.runMCMC(s2, 20, 0);
    EXPECT_EQ(again.varianceDraws, a.varianceDraws);
    EXPECT_EQ(again.outlierProbabilityDraws, a.outlierProbabilityDraws);
    EXPECT_EQ(again.meanDraws, a.meanDraws);
    EXPECT_EQ(again.indicatorDraws, a.indicatorDraws);
}

// The number kept is samples - max(burnIn, 1), and never below 0: {5, 0} and {5, 1} both keep 4,
// {5, 3} keeps 2, {5, 9} keeps none.
TEST(CnvModelCopyRatio, IterationsKept)
{
    Ratios data({0, 1}, {30, 30}, 0.1, 0, 3);
    struct Case {
        int32_t samples, burnIn;
        size_t kept;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 0}, {1, 0, 0}, {5, 5, 0}, {5, 9, 0}, {5, 0, 4}, {5, 1, 4},
                                           {5, 3, 2}}) {
        CopyRatioModeller model;
        model.initialize(data.records);
        const double start = model.variance;
        JavaUtil::Random state(1);
        model.runMCMC(state, c.samples, c.burnIn);
        EXPECT_EQ(model.varianceDraws.size(), c.kept) << c.samples << " " << c.burnIn;
        EXPECT_EQ(model.meanDraws.size(), c.kept);
        // With fewer than two samples no step runs at all: the variance stays at its starting
        // value and the generator is not advanced.
        if (c.samples <= 1) {
            EXPECT_EQ(model.variance, start);
            EXPECT_EQ(state.seed, JavaUtil::Random(1).seed);
        }
    }
}

TEST(CnvModelCopyRatio, VarianceOfShortSegments)
{
    // One value and five values: only the latter's variance counts.
    Ratios mixed({0, 1}, {1, 5}, 0.1, 0, 8);
    CopyRatioModeller model;
    model.initialize(mixed.records);
    // Index 0 is the lone value of the first segment; 1 to 5 are the second segment, whose sample
    // variance divides by 5 - 1.
    double sum = 0, squares = 0;
    for (int i = 1; i < 6; ++i)
        sum += mixed.values[i];
    for (int i = 1; i < 6; ++i)
        squares += (mixed.values[i] - sum / 5) * (mixed.values[i] - sum / 5);
    EXPECT_NEAR(model.averageVariance, squares / 4, 1e-15);
    // A one-value segment has no sample variance (0 / 0), and that must not spread into the
    // proposal widths.
    EXPECT_TRUE(std::isfinite(model.varianceWidth));
    EXPECT_TRUE(std::isfinite(model.meanWidth));

    // Single values only: the pooled sample variance.
    Ratios singles({0, 1, 3}, {1, 1, 1}, 0.1, 0, 8);
    // The same model is initialized again, so initialize has to replace the estimates of the
    // previous data.
    model.initialize(singles.records);
    const double m = (singles.values[0] + singles.values[1] + singles.values[2]) / 3;
    double pooled = 0;
    for (double v : singles.values)
        pooled += (v - m) * (v - m);
    EXPECT_NEAR(model.averageVariance, pooled / 2, 1e-12);
    JavaUtil::Random state(4);
    model.runMCMC(state, 10, 0);
    for (double v : model.varianceDraws)
        EXPECT_TRUE(std::isfinite(v));

    // At most one value in total, with or without empty segments around it, so not even the pooled
    // variance exists and initialize must throw.
    for (const std::vector<int>& sizes : {std::vector<int>{1}, std::vector<int>{0, 1, 0}, std::vector<int>{0}}) {
        Ratios few(std::vector<double>(sizes.size(), 0.0), sizes, 0.1, 0, 2);
        try {
            model.initialize(few.records);
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find("Too few targets"), std::string::npos);
        }
    }
}

TEST(CnvModelCopyRatio, DrawCountsOfTheDiscreteSteps)
{
    Ratios data({0, 1}, {25, 35}, 0.1, 0, 6);
    CopyRatioModeller model;
    model.initialize(data.records);

    // No outliers yet: pi ~ Beta(5, dataCount + 95) from one double draw.
    JavaUtil::Random state(12), copy(12);
    const double pi = model.sampleOutlierProbability(state);
    // Inverse-CDF sampling: the uniform draw is mapped through the quantile function of Beta(5,
    // 155). The equality is exact, so the arguments and the draw must match to the bit.
    EXPECT_EQ(pi, boost::math::ibeta_inv(5.0, 60.0 + 95, copy.nextDouble()));
    EXPECT_EQ(state.seed, copy.seed);

    // One draw per value, also where the probability is 0: pi = 0 gives the
    // outlier class no weight, pi = 1 makes the normal weight -inf, p = 0.
    for (double p : {0.0, 0.3, 1.0}) {
        model.outlierProbability = p;
        JavaUtil::Random s(77), expected(77);
        const auto bits = model.sampleOutlierIndicators(s);
        for (int i = 0; i < model.dataCount; ++i)
            expected.nextDouble();
        EXPECT_EQ(s.seed, expected.seed) << p;
        ASSERT_EQ(bits.size(), 2u);
        EXPECT_EQ(bits[0].size(), 25u);
        EXPECT_EQ(bits[1].size(), 35u);
        if (p == 1.0) {
            for (const auto& segment : bits)
                for (bool b : segment)
                    EXPECT_FALSE(b);
        }
    }
    // Far from its segment's mean, a value is an outlier.
    Ratios shifted({0, 1}, {25, 35}, 0.1, 0, 6);
    // Index 3 lies in the first segment, whose mean is 0, so 0.9 is nine noise standard deviations
    // away. It is written to both arrays so that they agree.
    shifted.values[3] = 0.9;
    shifted.segments->signal[3] = 0.9;
    // Runs after the change, since the starting estimates are computed from the values.
    model.initialize(shifted.records);
    // The loop above ended with a probability of 1, at which no value is flagged.
    model.outlierProbability = 0.05;
    JavaUtil::Random s(3);
    EXPECT_TRUE(model.sampleOutlierIndicators(s)[0][3]);
}

} // namespace
