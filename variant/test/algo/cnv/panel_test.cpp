// Panel-of-normals construction (the median filter, the sample and target
// filters with imputation, truncation and log2 normalisation, the two
// decompositions), tangent normalisation and suspicious samples.
#include "algo/cnv/PanelOfNormals.h"
#include "base/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

using cnv::PanelOfNormals;
using cnv::TargetWeightMatrix;
using testing::HasSubstr;

std::unique_ptr<TargetWeightMatrix> fromRows(const std::vector<std::vector<double>>& rows)
{
    auto m = std::make_unique<TargetWeightMatrix>((int)rows.size(), (int)rows[0].size());
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j)
            m->set(i, j, rows[i][j]);
    return m;
}

// Standard error of one call.
template <typename F>
std::string stderrOf(F&& f)
{
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

TEST(CnvPanelFilters, CountsAreRoundedBeforeTheMedianFilter)
{
    struct Case {
        double value, expected;
    };
    const Case cases[] = {{0.000123456, 0.0001235}, {2.718281, 2.718}, {0.00025, 0.00025},
                          {-0.3, -0.3},             {1e-10, 0},          {3.0005, 3.001}};
    for (const Case& c : cases) {
        // The other values hold the row median at 1, so the division keeps the rounded value.
        auto m = fromRows({{c.value, 1, 1, 1}});
        stderrOf([&] { cnv::filterTargetsByMedian(m.get(), 0, 0); });
        EXPECT_DOUBLE_EQ(m->get(0, 0), c.expected) << c.value;
    }
}

TEST(CnvPanelFilters, TargetsBelowTheMedianThresholdGoAndTheRestAreScaled)
{
    auto m = fromRows({{99.9995, 99.9995, 99.9995}, {99.99, 99.99, 99.99}, {100, 200, 50}, {0, 0, 0}});
    std::vector<double> factors;
    const std::string err = stderrOf([&] { factors = cnv::filterTargetsByMedian(m.get(), 100, 2); });
    // t = 100 (the largest row median): 99.99 is 1e-4 below, 99.9995 within 1e-5.
    EXPECT_THAT(err, HasSubstr("Removing targets with low medians (threshold = 100).\n"));
    EXPECT_THAT(err, HasSubstr("Remove target #1 with median = 99.99.\n"));
    EXPECT_THAT(err, HasSubstr("Remove target #3 with median = 0.\n"));
    EXPECT_THAT(err, HasSubstr("Removed 2 out of 4 targets with low medians below threshold 100.\n"));
    EXPECT_THAT(err, HasSubstr("Column medians: "));
    ASSERT_EQ(m->nRows, 2);
    EXPECT_EQ(factors, (std::vector<double>{100, 100}));
    EXPECT_EQ(m->get(1, 1), 2);
    EXPECT_EQ(m->get(1, 2), 0.5);
    // The always line without debug.
    auto again = fromRows({{5, 5}, {1, 1}});
    EXPECT_EQ(stderrOf([&] { cnv::filterTargetsByMedian(again.get(), 100, 0); }),
              "Removed 1 out of 2 targets with low medians below threshold 5.\n");
    // A zero median leaves its row at 0.
    auto zeros = fromRows({{0, 0, 3}, {1, 2, 3}});
    stderrOf([&] { cnv::filterTargetsByMedian(zeros.get(), 0, 0); });
    EXPECT_EQ(zeros->get(0, 2), 0);
}

// 40 targets x 4 samples of 100 with the given zeros.
std::unique_ptr<TargetWeightMatrix> withZeros(const std::vector<std::pair<int, int>>& zeros)
{
    std::vector<std::vector<double>> rows(40, std::vector<double>(4));
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 4; ++j)
            rows[i][j] = 100 + i + 7 * j;
    for (auto [i, j] : zeros)
        rows[i][j] = 0;
    return fromRows(rows);
}

TEST(CnvPanelFilters, SampleAndTargetFiltersReportTheirLines)
{
    // zs = 2 on 40 targets: limit ceil(0.8) = 1, so 2 zeros remove a sample.
    auto m = withZeros({{0, 1}, {5, 1}, {3, 2}});
    const std::string err = stderrOf([&] { cnv::filterAndNormalize(m.get(), 2, 100, 0, 0, 2); });
    EXPECT_THAT(err, HasSubstr("Remove samples with too many zeros. Max # of zeros = 1.\n"));
    EXPECT_THAT(err, HasSubstr("Remove sample #1 with # of zeros = 2.\n"));
    EXPECT_THAT(err, HasSubstr("Removed 1 out of 4 samples with too many zeros (>1).\n"));
    EXPECT_THAT(err, HasSubstr("Removed 0 out of 40 targets with too many zeros (>3).\n"));
    EXPECT_THAT(err, HasSubstr("Imputed 1 elements with row medians.\n"));
    EXPECT_EQ(m->nCols, 3);

    // The always lines alone at debug level 0, in the order of the steps:
    // column medians 119.5 + 7j, so percentiles 2.5 and 97.5 of four are the
    // ends, as are percentiles 0.1 and 99.9 of the 160 values.
    auto quiet = withZeros({});
    const std::string lines = stderrOf([&] { cnv::filterAndNormalize(quiet.get(), 2, 5, 2.5, 0.1, 0); });
    EXPECT_EQ(lines,
              "Removed 0 out of 4 samples with too many zeros (>1).\n"
              "Removed 0 out of 40 targets with too many zeros (>1).\n"
              "Removed 0 out of 4 samples with extreme medians (>140.5 or <119.5).\n"
              "Imputed 0 elements with row medians.\n"
              "Truncated 0 elements outside the bound [160, 100].\n");

    auto targets = withZeros({{7, 0}, {7, 2}, {9, 3}});
    const std::string t = stderrOf([&] { cnv::filterAndNormalize(targets.get(), 100, 25, 0, 0, 2); });
    EXPECT_THAT(t, HasSubstr("Remove target #7 with # of zeros = 2.\n"));
    EXPECT_THAT(t, HasSubstr("Removed 1 out of 40 targets with too many zeros (>1).\n"));
    EXPECT_EQ(targets->nRows, 39);
}

TEST(CnvPanelFilters, ZerosAreImputedWithTheRowsNonZeroMedian)
{
    auto m = fromRows({{0, 5, 7}, {1, 2, 3}});
    const std::string err = stderrOf([&] { cnv::filterAndNormalize(m.get(), 100, 100, 0, 0, 2); });
    EXPECT_THAT(err, HasSubstr("Set element (0, 0) 0 -> 6.\n"));
    EXPECT_THAT(err, HasSubstr("Imputed 1 elements with row medians.\n"));
    // A row without any non-zero value has no median: it is removed.
    auto empty = fromRows({{0, 0, 0}, {1, 2, 3}, {2, 4, 6}});
    const std::string removed = stderrOf([&] { cnv::filterAndNormalize(empty.get(), 100, 100, 0, 0, 0); });
    EXPECT_THAT(removed, HasSubstr("Imputed 0 elements with row medians; removed 1 targets without a non-zero value.\n"));
    EXPECT_EQ(empty->nRows, 2);
    for (int i = 0; i < empty->nRows; ++i)
        for (int j = 0; j < empty->nCols; ++j)
            EXPECT_TRUE(std::isfinite(empty->get(i, j)));
}

TEST(CnvPanelFilters, NormalisationIsLog2OfColumnRatiosCentred)
{
    auto m = fromRows({{1, 4}, {2, 8}, {4, 16}});
    const std::string err = stderrOf([&] { cnv::filterAndNormalize(m.get(), 100, 100, 0, 0, 1); });
    EXPECT_THAT(err, HasSubstr("Normalize by column median and apply log_2.\n"));
    EXPECT_THAT(err, HasSubstr("subtract all matrix values with median of colMedians 0.\n"));
    const double expected[] = {-1, 0, 1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_DOUBLE_EQ(m->get(i, j), expected[i]);
}

TEST(CnvPanelFilters, EmptiedMatricesEndPanelCreation)
{
    auto samples = fromRows({{0, 0}, {0, 1}});
    try {
        stderrOf([&] { cnv::filterAndNormalize(samples.get(), 0, 100, 0, 0, 0); });
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("All samples are removed. Cannot perform CNV PoN creation. Exiting."));
    }
    auto targets = fromRows({{0, 0}, {0, 1}});
    try {
        stderrOf([&] { cnv::filterAndNormalize(targets.get(), 100, 0, 0, 0, 0); });
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("All target probes are removed. Cannot perform CNV PoN creation. Exiting."));
    }
}

TEST(CnvPanelSvd, ShapesOfTheDecomposedPanel)
{
    std::mt19937_64 rng(3);
    std::normal_distribution<double> g(0, 1);
    TargetWeightMatrix m(50, 10);
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 10; ++j)
            m.set(i, j, g(rng));
    std::unique_ptr<PanelOfNormals> pon(m.svd(3));
    std::string singular;
    for (int c = 0; c < pon->nSingular; ++c)
        singular += " " + std::to_string(pon->singularValues[c]);
    EXPECT_EQ(pon->rank, 3) << singular;
    EXPECT_EQ(pon->nSingular, 10);
    EXPECT_EQ(pon->nTargets, 50);
    EXPECT_EQ(pon->nSamples, 10);
    EXPECT_EQ(pon->logNormalsPinv->nRows, 10);
    EXPECT_EQ(pon->logNormalsPinv->nCols, 50);
    EXPECT_EQ(pon->reducedPon->nRows, 50);
    EXPECT_EQ(pon->reducedPon->nCols, 3);
    EXPECT_EQ(pon->reducedPonPinv->nRows, 3);
    EXPECT_EQ(pon->reducedPonPinv->nCols, 50);
    EXPECT_EQ(pon->version, 6.0);
    for (int c = 1; c < 10; ++c)
        EXPECT_GE(pon->singularValues[c - 1], pon->singularValues[c]);
    // reducedPonPinv is the left inverse of reducedPon.
    cnv::RowMajorMatrix identity(3, 3);
    pon->reducedPonPinv->multiply(pon->reducedPon.get(), &identity);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(identity.get(i, j), i == j, 1e-12);

    TargetWeightMatrix zero(20, 4);
    try {
        std::unique_ptr<PanelOfNormals> none(zero.svd(-1));
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("panel of normals matrix is degenerate"));
    }
}

// A panel of one given reduced basis, for exact tangent arithmetic.
std::unique_ptr<PanelOfNormals> basisPanel(int targets, const std::vector<double>& basis)
{
    TargetWeightMatrix::Targets none;
    auto pon = std::make_unique<PanelOfNormals>(targets, 1, 1, 1, nullptr, new double[1]{1}, nullptr, nullptr, none);
    double norm = 0;
    for (double b : basis)
        norm += b * b;
    for (int t = 0; t < targets; ++t) {
        pon->reducedPon->set(t, 0, basis[t]);
        pon->reducedPonPinv->set(0, t, basis[t] / norm);
    }
    return pon;
}

TEST(CnvTangent, LogRatiosFloorsAndTheProjection)
{
    // Sample 0 has a zero count; sample 1 has column mean 0.
    auto counts = fromRows({{0, 0}, {10, 0}, {20, 0}, {30, 0}});
    auto pon = basisPanel(4, {1, 1, 0, 0});
    std::unique_ptr<cnv::TangentResult> r(cnv::tangentNormalize(counts.get(), pon.get()));
    const double floor = -29.897352853986263;
    // Sample 0: mean 15, log2 of 0, 2/3, 4/3, 2, centred on their median.
    const double logs[] = {floor, std::log2(10 / 15.0), std::log2(20 / 15.0), std::log2(30 / 15.0)};
    const double med = (logs[1] + logs[2]) * 0.5;
    for (int t = 0; t < 4; ++t)
        EXPECT_DOUBLE_EQ(r->preTangent->get(t, 0), logs[t] - med);
    // Sample 1 divides by 1e-9: every value is the floor, centred to 0.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(r->preTangent->get(t, 1), 0);
    // The coefficient sees the floor as 0; the subtraction uses it unchanged.
    const double beta = (0 + (logs[1] - med)) / 2;
    EXPECT_DOUBLE_EQ(r->betaHats->get(0, 0), beta);
    EXPECT_DOUBLE_EQ(r->tangentNormalized->get(0, 0), logs[0] - med - beta);
    EXPECT_DOUBLE_EQ(r->tangentNormalized->get(1, 0), logs[1] - med - beta);
    EXPECT_DOUBLE_EQ(r->tangentNormalized->get(3, 0), logs[3] - med);
    // The counts themselves are untouched and copied into the result.
    EXPECT_EQ(counts->get(0, 0), 0);
    EXPECT_EQ(r->input->get(2, 0), 20);
    EXPECT_NE(r->input.get(), counts.get());
}

// Tangent-normalised values for suspicious-sample tests: targets on the
// given contigs, each sample's values log2 of the given ratios.
struct Suspects {
    cnv::LabelStore store;
    std::unique_ptr<cnv::TangentResult> result = std::make_unique<cnv::TangentResult>();
    std::vector<std::string> names;

    Suspects(const std::vector<std::pair<const char*, int>>& contigs, int samples)
    {
        TargetWeightMatrix::Targets targets;
        for (auto [contig, n] : contigs)
            for (int t = 0; t < n; ++t)
                targets.push_back(store.newTarget(contig, 100 * t, 100 * t + 50, "t"));
        result->input = std::make_unique<TargetWeightMatrix>((int)targets.size(), samples);
        result->input->targets = targets;
        for (int j = 0; j < samples; ++j)
            result->input->sampleNames.push_back(store.keep("S" + std::to_string(j)));
        result->tangentNormalized = std::make_unique<cnv::RowMajorMatrix>((int)targets.size(), samples);
        for (int i = 0; i < (int)targets.size() * samples; ++i)
            result->tangentNormalized->data[i] = 0;
    }
    void ratio(int row, int sample, double r) { result->tangentNormalized->set(row, sample, std::log2(r)); }
};

TEST(CnvSuspicious, QuarterMediansOfContigBlocksAgainstTheBlockMedian)
{
    // chrA: 3 targets (never examined), chrB: 7 (quarters of one value at rows 0, 1, 3, 5), chrC: 1.
    Suspects s({{"chrA", 3}, {"chrB", 7}, {"chrC", 1}}, 4);
    for (int j = 0; j < 4; ++j)
        s.ratio(0, j, 5);  // far off, but on a block of 3
    s.ratio(3 + 1, 1, 1.2);  // quarter start row 1 of chrB
    s.ratio(3 + 2, 2, 1.2);  // row 2 of chrB: in no quarter
    s.ratio(3 + 6, 3, 1.2);  // row 6: the unused tail
    s.ratio(10, 0, 9);       // chrC: a block of one
    std::vector<const char*> found;
    const std::string err = stderrOf([&] { found = cnv::findSuspiciousSamples(*s.result); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0], "S1");
    EXPECT_EQ(found[0], s.result->input->sampleNames[1]);
    EXPECT_EQ(err, "Sample #1 S1 is suspicious at contig chrB with partial median 0.2 larger than 0.12.\n");
}

TEST(CnvSuspicious, EachSampleIsReportedOnceAtItsFirstContig)
{
    Suspects s({{"chr1", 8}, {"chr2", 8}}, 3);
    for (int row : {0, 1, 8, 9})
        s.ratio(row, 2, 0.8);
    s.ratio(15, 0, 1.1);  // a quarter of two values: median 1.05, not suspicious
    std::vector<const char*> found;
    const std::string err = stderrOf([&] { found = cnv::findSuspiciousSamples(*s.result); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0], "S2");
    EXPECT_THAT(err, HasSubstr("at contig chr1 with partial median -0.2 larger than 0.12.\n"));
    EXPECT_THAT(err, testing::Not(HasSubstr("chr2")));

    s.result->input->sampleNames.pop_back();
    EXPECT_THROW(cnv::findSuspiciousSamples(*s.result), InvalidArgument);
}

// A synthetic panel: counts = depth x a rank-3 capture pattern, with Poisson noise.
class CnvSyntheticPanel : public ::testing::Test {
protected:
    static constexpr int kTargets = 240;
    static constexpr int kSamples = 40;
    static constexpr int kContigs = 4;

    // Loadings come in opposite pairs of targets, and panel samples in
    // opposite pairs of weights: every target and sample median of the
    // pattern is then 0, so the target factors and column medians remove
    // depth and capture efficiency without adding components.
    void SetUp() override
    {
        std::normal_distribution<double> g(0, 1);
        for (int t = 0; t < kTargets; ++t) {
            base_.push_back(std::exp(0.3 * g(rng_)));
            for (int c = 0; c < 3; ++c)
                loading_[c].push_back(t % 2 ? -loading_[c].back() : g(rng_));
            targets_.push_back(store_.newTarget("chr" + std::to_string(1 + t * kContigs / kTargets), 1000 * t,
                                                1000 * t + 200, "T" + std::to_string(t)));
        }
    }

    // Expected counts of one sample with the given pattern weights; shift
    // multiplies rows [from, to).
    std::vector<double> expected(double depth, const double* w, int from = 0, int to = 0, double shift = 1)
    {
        std::vector<double> lambda(kTargets);
        for (int t = 0; t < kTargets; ++t) {
            double e = 0;
            for (int c = 0; c < 3; ++c)
                e += w[c] * loading_[c][t];
            lambda[t] = depth * base_[t] * std::exp(e) * (t >= from && t < to ? shift : 1);
        }
        return lambda;
    }

    std::vector<double> weights()
    {
        std::normal_distribution<double> g(0, 0.25);
        return {g(rng_), g(rng_), g(rng_)};
    }

    std::vector<double> draw(const std::vector<double>& lambda)
    {
        std::vector<double> counts;
        for (double l : lambda)
            counts.push_back((double)std::poisson_distribution<long>(l)(rng_));
        return counts;
    }

    std::mt19937_64 rng_{20240531};
    std::vector<double> base_;
    std::vector<double> loading_[3];
    cnv::LabelStore store_;
    TargetWeightMatrix::Targets targets_;
};

TEST_F(CnvSyntheticPanel, PanelKeepsThePatternAndNormalisesHeldOutSamples)
{
    TargetWeightMatrix counts(kTargets, kSamples);
    counts.targets = targets_;
    std::vector<double> w;
    for (int j = 0; j < kSamples; ++j) {
        counts.sampleNames.push_back(store_.keep("N" + std::to_string(j)));
        if (j % 2 == 0)
            w = weights();
        else
            for (double& x : w)
                x = -x;
        const std::vector<double> c = draw(expected(20000, w.data()));
        for (int t = 0; t < kTargets; ++t)
            counts.set(t, j, c[t]);
    }
    std::unique_ptr<TargetWeightMatrix> normalized(counts.clone());
    std::vector<double> factors;
    const std::string median = stderrOf([&] { factors = cnv::filterTargetsByMedian(normalized.get(), 25, 0); });
    EXPECT_THAT(median, HasSubstr("Removed "));
    std::unique_ptr<TargetWeightMatrix> logs(normalized->clone());
    const std::string filters = stderrOf([&] { cnv::filterAndNormalize(logs.get(), 2, 5, 2.5, 0.1, 0); });
    EXPECT_THAT(filters, HasSubstr("samples with too many zeros"));
    EXPECT_THAT(filters, HasSubstr("Truncated "));
    std::unique_ptr<PanelOfNormals> pon(logs->svd(-1));
    std::string singular;
    for (int c = 0; c < pon->nSingular; ++c)
        singular += " " + std::to_string(pon->singularValues[c]);
    EXPECT_EQ(pon->rank, 3) << singular;

    // Held-out samples, divided by the target factors and conformed to the panel.
    auto normalise = [&](const std::vector<double>& c) {
        TargetWeightMatrix sample(kTargets, 1);
        sample.targets = targets_;
        sample.sampleNames.push_back("case");
        for (int t = 0; t < kTargets; ++t)
            sample.set(t, 0, c[t]);
        std::unique_ptr<TargetWeightMatrix> kept(sample.clone());
        kept->conformTargets(normalized->targets);
        for (int i = 0; i < kept->nRows; ++i)
            kept->set(i, 0, kept->get(i, 0) / factors[i]);
        kept->conformTargets(logs->targets);
        return std::unique_ptr<cnv::TangentResult>(cnv::tangentNormalize(kept.get(), pon.get()));
    };

    const std::vector<double> lambda = expected(2500, weights().data());
    const std::vector<double> drawn = draw(lambda);
    std::unique_ptr<cnv::TangentResult> r = normalise(drawn);
    // Noise: log2 of the drawn over the expected counts, on the panel's targets.
    std::vector<double> noise, residual;
    for (int i = 0; i < r->tangentNormalized->nRows; ++i) {
        const int t = std::stoi(logs->targets[i]->name.substr(1));
        noise.push_back(std::log2(drawn[t] / lambda[t]));
        residual.push_back(r->tangentNormalized->get(i, 0));
    }
    const double noiseSd = cnv::standardDeviation(noise.data(), (int)noise.size());
    const double residualSd = cnv::standardDeviation(residual.data(), (int)residual.size());
    EXPECT_NEAR(residualSd / noiseSd, 1, 0.2) << residualSd << " vs " << noiseSd;
    EXPECT_TRUE(stderrOf([&] { EXPECT_TRUE(cnv::findSuspiciousSamples(*r).empty()); }).empty());

    // A quarter of chr2 shifted by 0.2 is suspicious; by 0.05 it is not.
    const int block = kTargets / kContigs;
    for (auto [shift, suspicious] : {std::pair{1.2, true}, {1.05, false}}) {
        std::unique_ptr<cnv::TangentResult> s = normalise(draw(expected(2500, weights().data(), block, block + block / 4, shift)));
        std::vector<const char*> found;
        const std::string err = stderrOf([&] { found = cnv::findSuspiciousSamples(*s); });
        EXPECT_EQ(found.size(), suspicious ? 1u : 0u) << shift;
        if (suspicious) {
            EXPECT_THAT(err, HasSubstr("is suspicious at contig chr2"));
        }
    }
}

} // namespace
