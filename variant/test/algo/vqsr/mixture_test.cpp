// The Gaussian components and the mixture of variant recalibration: one
// variational round against an independent numpy/scipy computation, hand
// cases of the matrix steps and their fallbacks, and the mixture's
// behaviour (clusters recovered, iteration counts, thread-count
// independence, the end of an evaluation at a NaN, imputation draws).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vqsr/GaussianMixtureModel.h"
#include "algo/vqsr/MultivariateGaussian.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/java_random.h"
#include "base/thread_coop.h"
#include "support/RunCommand.h"

namespace {

using Values = std::map<std::string, std::vector<double>>;

// Runs the model on small synthetic data whose right answer comes from a script, from hand
// arithmetic or from a second run. Data owns the datums and hands the model pointers into its own
// vector, so finish has to run after the last site is added and before a model call. The scoring
// helpers build data, generator and model afresh from fixed seeds and flatten the result into one
// list of doubles, so that runs with and without a thread pool can be compared value by value.
struct Data {
    std::vector<Datum> sites;
    std::vector<Datum*> pointers;
    void finish()
    {
        pointers.clear();
        for (Datum& d : sites)
            pointers.push_back(&d);
    }
};

// count points around each center, coordinates N(center, spread^2).
Data clusters(const std::vector<std::vector<double>>& centers, int count, double spread, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Data data;
    // Sites are interleaved: site i belongs to center i % centers.size(). Three centers with count
    // 30 give 90 sites, and the first three hold one of each cluster.
    for (int i = 0; i < count; ++i)
        for (const std::vector<double>& c : centers) {
            Datum d;
            for (double x : c)
                d.annotations.push_back(x + spread * normal(rng));
            d.isNull.assign(c.size(), false);
            data.sites.push_back(d);
        }
    data.finish();
    // Returning by move keeps the vector's buffer, so the pointers stay valid for the caller. A
    // copied Data would still point into the sites of the first one until finish is called on it.
    return data;
}

void append(std::ostream& out, const std::vector<double>& v)
{
    for (double x : v)
        out << ' ' << x;
    out << '\n';
}

// The oracle's values for the model's current components and the data.
Values oracle(const GaussianMixtureModel& model, const Data& data)
{
    ScratchDir dir;
    const std::string input = dir.file("input.txt");
    {
        // The stream lives in a block of its own: leaving it flushes and closes the file before
        // the script opens it.
        std::ofstream out(input);
        out.precision(17);
        const size_t n = model.empiricalMu.size();
        // The layout is positional: one line of sizes and parameters, three lines per component,
        // the empirical mean and covariance, then one line per site. The script has to read in the
        // same order.
        out << model.numGaussians << ' ' << n << ' ' << data.sites.size() << ' ' << model.param.shrinkage << ' '
            << model.param.dirichlet << ' ' << model.param.prior_counts << '\n';
        for (const BayesianMultivariateGaussian* g : model.gaussians) {
            out << g->hp_a << ' ' << g->hp_b << ' ' << g->hp_lambda << '\n';
            append(out, g->mu);
            append(out, g->sigma);
        }
        append(out, model.empiricalMu);
        append(out, model.empiricalSigma);
        for (const Datum& d : data.sites)
            append(out, d.annotations);
    }
    CommandResult r = runCommand({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/vqsr/mixture_oracle.py", input});
    EXPECT_EQ(r.status, 0) << r.err;
    Values values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string name, token;
        in >> name;
        while (in >> token)
            values[name].push_back(std::strtod(token.c_str(), nullptr));
    }
    return values;
}

// The bound is relative to the larger magnitude: for 200 it is 2e-8. Two zeros agree since 0 <= 0,
// zero against another value fails however small that is, and a NaN fails because the comparison
// is false. The size check returns from this function only, so the calling test carries on.
void expectClose(const std::vector<double>& ours, const std::vector<double>& theirs, const std::string& what)
{
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_LE(std::fabs(ours[i] - theirs[i]), 1e-10 * std::max(std::fabs(ours[i]), std::fabs(theirs[i])))
            << what << "[" << i << "] " << ours[i] << " vs " << theirs[i];
}

template <typename Field>
std::vector<double> gather(const GaussianMixtureModel& model, Field field)
{
    std::vector<double> out;
    for (const BayesianMultivariateGaussian* g : model.gaussians) {
        const auto& v = field(*g);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

// Three components with hand-set parameters over three clusters in 3-D.
std::unique_ptr<GaussianMixtureModel> handModel(VarCalParam param, JavaUtil::Random& random)
{
    auto model = std::make_unique<GaussianMixtureModel>(3, 3, param, &random);
    const double sigmas[3][9] = {{1.2, 0.3, 0.1, 0.3, 0.9, -0.2, 0.1, -0.2, 1.5},
                                 {0.5, 0.1, 0.0, 0.1, 0.7, 0.2, 0.0, 0.2, 0.6},
                                 {2.0, -0.4, 0.3, -0.4, 1.1, 0.0, 0.3, 0.0, 0.8}};
    const double mus[3][3] = {{-1.5, 0.5, 0.2}, {1.8, -1.0, 0.4}, {0.1, 2.2, -1.7}};
    for (int k = 0; k < 3; ++k) {
        BayesianMultivariateGaussian& g = *model->gaussians[(size_t)k];
        g.mu.assign(mus[k], mus[k] + 3);
        g.sigma.assign(sigmas[k], sigmas[k] + 9);
        // The hyperparameters differ by component, hp_a being 23.5, 27.5 and 31.5, so a mix-up of
        // components would show in the comparison.
        g.hp_a = 23.5 + 4 * k;
        g.hp_b = 2.25 + k;
        g.hp_lambda = 7.5 + 3.5 * k;
    }
    return model;
}

TEST(MixtureOracle, OneVariationalRoundAndThePlainFinishAgree)
{
    Data data = clusters({{-1.4, 0.6, 0.0}, {2.0, -0.8, 0.5}, {0.0, 2.0, -1.5}}, 30, 0.6, 3);
    // A part size of 1000 exceeds the 90 sites and runs without a pool; 7 is far below and gets
    // four threads. Both must meet the script's values.
    for (int partsize : {1000, 7}) {
        SCOPED_TRACE("partsize " + std::to_string(partsize));
        VarCalParam param;
        param.partsize = partsize;
        JavaUtil::Random random(1);
        auto model = handModel(param, random);
        ScopedPool pool(4);
        if (partsize < 100)
            model->pool = &pool.pool;
        // Asked before any step, because the script computes the whole round from the parameters
        // the model holds now, and the steps below overwrite them.
        const Values want = oracle(*model, data);

        std::vector<double> evalDenom;
        for (BayesianMultivariateGaussian* g : model->gaussians) {
            // Works on a copy: the evaluation denominator and the variational one are stored in
            // the same field, and the component itself must reach EStep unchanged.
            BayesianMultivariateGaussian copy = *g;
            copy.precomputeDenominatorForEvaluation();
            evalDenom.push_back(copy.cachedDenomLog10);
        }
        expectClose(evalDenom, want.at("evalDenom"), "evalDenom");

        model->EStep(data.pointers);
        expectClose(gather(*model, [](const BayesianMultivariateGaussian& g) { return std::vector<double>{g.cachedDenomLog10}; }),
                    want.at("vbDenom"), "vbDenom");
        std::vector<double> resp;
        for (const auto& r : model->responsibilities)
            resp.insert(resp.end(), r.begin(), r.end());
        expectClose(resp, want.at("resp"), "resp");

        // MStep works from the responsibilities that EStep left, so the order is fixed. Each
        // result is compared before a later call can replace it, as evaluateModelParam does with
        // the means and covariances.
        model->MStep(data.pointers);
        expectClose(gather(*model, [](const BayesianMultivariateGaussian& g) { return g.mu; }), want.at("mu"), "mu");
        expectClose(gather(*model, [](const BayesianMultivariateGaussian& g) { return g.sigma; }), want.at("sigma"),
                    "sigma");
        expectClose(gather(*model, [](const BayesianMultivariateGaussian& g) { return g.scatterSum; }),
                    want.at("scatter"), "scatter");
        expectClose(gather(*model, [](const BayesianMultivariateGaussian& g) { return g.shrinkageTerm; }),
                    want.at("shrinkage"), "shrinkage");
        expectClose(gather(*model,
                           [](const BayesianMultivariateGaussian& g) {
                               return std::vector<double>{g.hp_a, g.hp_b, g.hp_lambda};
                           }),
                    want.at("hp"), "hp");
        expectClose(gather(*model, [](const BayesianMultivariateGaussian& g) { return std::vector<double>{g.probSum}; }),
                    want.at("probSum"), "probSum");
        const double delta = model->updateMixtureWeights();
        expectClose(model->mixtureWeightsLog10, want.at("weights"), "weights");
        expectClose({delta}, want.at("delta"), "delta");

        model->evaluateModelParam(data.pointers);
        expectClose(gather(*model, [](const BayesianMultivariateGaussian& g) { return g.mu; }), want.at("finalMu"),
                    "finalMu");
        expectClose(gather(*model, [](const BayesianMultivariateGaussian& g) { return g.sigma; }),
                    want.at("finalSigma"), "finalSigma");
        expectClose(model->mixtureWeightsLog10, want.at("finalWeights"), "finalWeights");
    }
}

// ---- components by hand ----

BayesianMultivariateGaussian component(const std::vector<double>& sigma, const std::vector<double>& mu)
{
    BayesianMultivariateGaussian g((int)mu.size());
    g.sigma = sigma;
    g.mu = mu;
    return g;
}

TEST(GaussianComponent, InverseAndLogDeterminant)
{
    // det 8, inverse [[3, -2], [-2, 4]] / 8.
    BayesianMultivariateGaussian two = component({4, 2, 2, 3}, {0, 0});
    two.precomputeInverse();
    const std::vector<double> inverse = {3.0 / 8, -2.0 / 8, -2.0 / 8, 4.0 / 8};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(two.sigmaInverse[i], inverse[i], 1e-15);
    EXPECT_NEAR(two.logDeterminant(true), std::log(8.0), 1e-14);
    EXPECT_NEAR(two.logDeterminant(false), std::log10(8.0), 1e-14);

    // det 83; sigma times the inverse is the identity, both triangles filled.
    BayesianMultivariateGaussian three = component({6, 2, 1, 2, 5, 2, 1, 2, 4}, {0, 0, 0});
    three.precomputeInverse();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            // Entry (0,0) is (6 * 16 + 2 * -6 + 1 * -1) / 83 = 1. The products read each entry of
            // the inverse, so a triangle left unfilled would show.
            for (int k = 0; k < 3; ++k)
                s += three.sigma[(size_t)r * 3 + k] * three.sigmaInverse[(size_t)k * 3 + c];
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-14) << r << "," << c;
        }
    EXPECT_NEAR(three.logDeterminant(true), std::log(83.0), 1e-13);
}

TEST(GaussianComponent, SingularMatrixLeavesTheInverse)
{
    BayesianMultivariateGaussian g = component({0, 0, 0, 0}, {0, 0});
    // Distinct marks, so that even a partial write before the exception would be seen below.
    g.sigmaInverse = {1, 2, 3, 4};
    try {
        g.precomputeInverse();
        FAIL() << "no exception";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Singular matrix");
    }
    EXPECT_EQ(g.sigmaInverse, (std::vector<double>{1, 2, 3, 4}));
}

TEST(GaussianComponent, LogDeterminantFallsBackWithoutAFactor)
{
    // Symmetric but not positive definite: the determinant is 1 - 4 = -3, so the factorization
    // breaks down at the second order, which is the info = 2 of the messages.
    BayesianMultivariateGaussian g = component({1, 2, 2, 1}, {0, 0});
    testing::internal::CaptureStderr();
    // Instead of throwing, the function returns a fixed low value, the same in both bases:
    // -708.396 / ln 10 = -307.653. Each call writes its own line to stderr.
    EXPECT_EQ(g.logDeterminant(true), -708.3964185322641);
    EXPECT_EQ(g.logDeterminant(false), -307.6526555685888);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cholesky factorization failed (info = 2)\nCholesky factorization failed (info = 2)\n");
}

TEST(GaussianComponent, DatumAtTheMeanScoresTheDenominator)
{
    BayesianMultivariateGaussian g = component({2, 0.5, 0.5, 1}, {0.25, -3});
    g.hp_a = 21;
    g.hp_b = 3;
    g.hp_lambda = 4;
    Datum d;
    d.annotations = {0.25, -3};
    // The score uses the cached denominator, so a precompute call has to come first. At the mean
    // the squared distance is exactly zero and contributes nothing, hence the exact comparison,
    // which holds for both kinds of denominator.
    g.precomputeDenominatorForEvaluation();
    EXPECT_EQ(g.evaluateDatumLog10(d), g.cachedDenomLog10);
    g.precomputeDenominatorForVariationalBayes(9);
    EXPECT_EQ(g.evaluateDatumLog10(d), g.cachedDenomLog10);
}

TEST(GaussianComponent, ZeroCovarianceIsRegularisedToEpsilonTimesIdentity)
{
    BayesianMultivariateGaussian two = component({0, 0, 0, 0}, {0, 0});
    // One increment of 1e-4 on the diagonal is enough here, so the result is true. The inverse
    // left behind belongs to the changed matrix: 1 / 1e-4 = 1e4.
    EXPECT_TRUE(two.regularize(1e-4));
    EXPECT_EQ(two.sigma, (std::vector<double>{1e-4, 0, 0, 1e-4}));
    EXPECT_NEAR(two.sigmaInverse[0], 1e4, 1e-8);

    // One dimension has one attempt: the increment is made but not tested.
    BayesianMultivariateGaussian one = component({0}, {0});
    EXPECT_FALSE(one.regularize(1e-4));
    EXPECT_EQ(one.sigma, (std::vector<double>{1e-4}));
}

TEST(GaussianComponent, OneDimensionalDumpAndRandomVariance)
{
    BayesianMultivariateGaussian g = component({2}, {1.5});
    g.hp_a = 20;
    ScratchDir dir;
    FILE* f = std::fopen(dir.file("dump").c_str(), "w+");
    g.dump(f, "    ");
    const std::string text = readAll(f);
    std::fclose(f);
    EXPECT_EQ(text, "    hp_a = 20, hp_b = 0, hp_lambda = 0, probSum = 0, cachedDenomLog10 = 0, det = 2\n"
                    "    mu = [ 1.500000 ]\n"
                    "    sigma = 2.000000\n");

    for (int64_t seed = 0; seed < 500; ++seed) {
        JavaUtil::Random random(seed);
        g.initRandomSigma(random);
        ASSERT_GE(g.sigma[0], 0.3025);
        ASSERT_LT(g.sigma[0], 3.24);
    }
}

TEST(GaussianComponent, VariationalMStepOverNoData)
{
    VarCalParam param;
    param.shrinkage = 2.5;
    JavaUtil::Random random(3);
    GaussianMixtureModel model(2, 2, param, &random);
    model.empiricalMu = {1.0, -2.0};
    std::vector<Datum*> none;
    model.MStep(none);
    // Without data probSum is 1e-10 rather than 0. The prior then has almost all the weight, so
    // each mean falls short of the empirical one by only 1e-10 / 2.5 = 4e-11 of its size.
    const double priorWeight = 2.5 / (2.5 + 1e-10);
    for (const BayesianMultivariateGaussian* g : model.gaussians) {
        EXPECT_EQ(g->probSum, 1e-10);
        EXPECT_DOUBLE_EQ(g->priorWeight, priorWeight);
        EXPECT_DOUBLE_EQ(g->mu[0], priorWeight * 1.0);
        EXPECT_DOUBLE_EQ(g->mu[1], priorWeight * -2.0);
        EXPECT_DOUBLE_EQ(g->hp_a, 1e-10 + param.prior_counts);
    }
}

// ---- mixture behaviour ----

VarCalParam quiet()
{
    VarCalParam p;
    p.kmeans_iter = 10;
    return p;
}

TEST(Mixture, WellSeparatedClustersAreRecovered)
{
    struct Case {
        std::vector<std::vector<double>> centers;
    };
    const Case cases[] = {
        {{{-2, -2}, {2, 2}}},
        {{{-3, 0, 1}, {3, 0, -1}, {0, 3, 0}}},
        {{{2, 2, -2, 0}, {-2, -2, 2, 0}}},
        {{{0, 0, 0, 3}, {0, 3, 0, -3}, {3, -3, 0, 0}}},
    };
    const double spread = 0.3;
    unsigned seed = 11;
    for (const Case& c : cases) {
        Data data = clusters(c.centers, 2000, spread, seed++);
        JavaUtil::Random random(seed);
        GaussianMixtureModel model((int)c.centers.size(), (int)c.centers[0].size(), quiet(), &random);
        model.fit(data.pointers);
        for (const std::vector<double>& center : c.centers) {
            double best = INFINITY;
            // Only components with more than a tenth of the weight count, a log10 above -1. With
            // three equal clusters each true component has about -0.477, so a nearly empty one
            // that happens to lie on a center cannot pass for a match. If none qualifies, best
            // stays infinite and the test fails.
            for (size_t k = 0; k < model.gaussians.size(); ++k)
                if (model.mixtureWeightsLog10[k] > std::log10(0.1))
                    best = std::min(best, std::sqrt(model.gaussians[k]->distanceSquared(center)));
            // The allowance is 0.03, while the mean of 2000 points with spread 0.3 strays by about
            // 0.3 / sqrt(2000) = 0.0067 per coordinate.
            EXPECT_LT(best, 0.1 * spread) << "center " << center[0] << " of " << c.centers.size() << " in "
                                          << center.size() << " dimensions";
        }
    }
}

// The iterations fit runs, counted from its debug lines.
int iterations(VarCalParam param, int K, Data& data)
{
    param.debug = 1;
    JavaUtil::Random random(5);
    GaussianMixtureModel model(K, (int)data.sites[0].annotations.size(), param, &random);
    testing::internal::CaptureStderr();
    model.fit(data.pointers);
    std::istringstream lines(testing::internal::GetCapturedStderr());
    int count = 0;
    // rfind with position 0 can match only at the beginning of the line, so "iter " further in is
    // not counted.
    for (std::string line; std::getline(lines, line);)
        count += line.rfind("iter ", 0) == 0 ? 1 : 0;
    return count;
}

TEST(Mixture, IterationCounts)
{
    Data data = clusters({{-1, 1}, {1, -1}}, 50, 0.5, 2);
    // A single component takes all the responsibility for each site, so its weight has nothing to
    // change and the fit ends as soon as min_iter allows. At least one iteration runs: -3, 0 and 1
    // all give 1, while 5 gives 5.
    for (int minIter : {-3, 0, 1, 2, 5}) {
        VarCalParam p = quiet();
        p.min_iter = minIter;
        EXPECT_EQ(iterations(p, 1, data), std::max(1, minIter)) << "min_iter " << minIter;
    }
    VarCalParam p = quiet();
    // With a tolerance of zero the fit does not stop early, not even for a single component, so
    // both counts reach max_iter.
    p.prob_tol = 0;
    p.max_iter = 7;
    EXPECT_EQ(iterations(p, 3, data), 7);
    EXPECT_EQ(iterations(p, 1, data), 7);
}

// Data with a missing value in every fifth datum, so evaluation draws.
Data withGaps(unsigned seed)
{
    Data data = clusters({{-1, 1, 0}, {1, -1, 2}}, 500, 0.7, seed);
    // Of the 1000 sites 200 get a gap, and the missing column rotates: site 0 misses column 0,
    // site 5 column 2, site 10 column 1.
    for (size_t i = 0; i < data.sites.size(); i += 5) {
        data.sites[i].isNull[i % 3] = true;
        data.sites[i].annotations[i % 3] = 0;
    }
    data.finish();
    return data;
}

std::vector<double> scores(thread_coop* pool, int consistent)
{
    // Built anew for each call, because evaluation writes lods and imputed values into the data; a
    // second run on the same data would start from other inputs.
    Data data = withGaps(4);
    VarCalParam p = quiet();
    p.partsize = 64;
    p.consistent = consistent;
    JavaUtil::Random random(8);
    GaussianMixtureModel model(3, 3, p, &random);
    model.pool = pool;
    model.fit(data.pointers);
    model.evaluateData(data.pointers, false);
    std::vector<double> out;
    for (const Datum& d : data.sites)
        out.push_back(d.lod);
    return out;
}

TEST(Mixture, ScoresDoNotDependOnThePool)
{
    const std::vector<double> inline_ = scores(nullptr, 0);
    for (int threads : {1, 2, 8}) {
        ScopedPool pool(threads);
        EXPECT_EQ(scores(&pool.pool, 0), inline_) << threads << " threads";
    }
    ScopedPool pool(8);
    // The consistent mode is compared with itself only; nothing here asks it to agree with the
    // other mode.
    EXPECT_EQ(scores(&pool.pool, 1), scores(nullptr, 1));
}

// Everything a good and a bad model leave: both models' parameters, the
// scores, the culprits and the imputed values, in one list.
std::vector<double> trainAndScore(thread_coop* pool, int partsize, int marginalMode)
{
    Data data = clusters({{-1, 1, 0}, {1, -1, 2}, {0, 2, -2}}, 700, 0.8, 21);
    // Two overlapping patterns over 2100 sites: site 0 misses two columns, 0 by the first rule and
    // 1 by the second, while at site 21 both rules hit column 1.
    for (size_t i = 0; i < data.sites.size(); i += 3)
        data.sites[i].isNull[(i / 3) % 3] = true;
    for (size_t i = 0; i < data.sites.size(); i += 7)
        data.sites[i].isNull[(i + 1) % 3] = true;
    VarCalParam p = quiet();
    p.partsize = partsize;
    p.iter_for_marginal = 3;
    p.iter_for_marginal_mode = marginalMode;
    p.max_iter = 8;
    JavaUtil::Random random(13);
    // Both models draw from one generator, good first. A different number of draws in the good
    // model would therefore shift the bad one and show in the list.
    GaussianMixtureModel good(3, 3, p, &random), bad(2, 3, p, &random);
    good.pool = pool;
    bad.pool = pool;
    good.fit(data.pointers);
    good.evaluateData(data.pointers, false);
    // Infinite previous scores take a draw of their own when scored against.
    for (size_t i = 0; i < data.sites.size(); i += 11)
        data.sites[i].lod = -INFINITY;
    // Sites 100 to 1499, so the bad model trains on 1400 sites and then scores all 2100. The
    // infinities are set after the good model's evaluation, which would have overwritten them, and
    // before the bad model's, which reads them.
    std::vector<Datum*> negative(data.pointers.begin() + 100, data.pointers.begin() + 1500);
    bad.fit(negative);
    bad.evaluateData(data.pointers, true);
    findCulprit(data.pointers, &good, &bad);
    std::vector<double> out;
    for (const GaussianMixtureModel* model : {&good, &bad}) {
        out.insert(out.end(), model->mixtureWeightsLog10.begin(), model->mixtureWeightsLog10.end());
        for (const BayesianMultivariateGaussian* g : model->gaussians) {
            out.insert(out.end(), g->mu.begin(), g->mu.end());
            out.insert(out.end(), g->sigma.begin(), g->sigma.end());
        }
    }
    for (const Datum& d : data.sites) {
        out.push_back(d.lod);
        out.push_back(d.culprit);
        out.insert(out.end(), d.annotations.begin(), d.annotations.end());
    }
    return out;
}

// Chunks of many slices, of one slice, and more chunks than threads.
TEST(Mixture, TrainingAndScoresDoNotDependOnThePool)
{
    // Of the 2100 sites, 100000 exceeds them all, 900 goes in twice with 300 left over, and 7 goes
    // in exactly 300 times.
    for (int partsize : {100000, 900, 7})
        for (int mode : {0, 1}) {
            SCOPED_TRACE("partsize " + std::to_string(partsize) + " marginal mode " + std::to_string(mode));
            const std::vector<double> inline_ = trainAndScore(nullptr, partsize, mode);
            for (int threads : {2, 8}) {
                ScopedPool pool(threads);
                const std::vector<double> pooled = trainAndScore(&pool.pool, partsize, mode);
                // Checked first, because the loop indexes both lists by the size of one. A NaN
                // would fail in the loop too, as it does not equal itself.
                ASSERT_EQ(pooled.size(), inline_.size());
                for (size_t i = 0; i < pooled.size(); ++i)
                    ASSERT_EQ(pooled[i], inline_[i]) << threads << " threads, value " << i;
            }
        }
}

// The lods left by scoring data whose only missing values are at missing,
// with no imputation draw: the first of them is NaN.
std::vector<double> lodsAfterAnInvalidScore(thread_coop* pool, const std::vector<size_t>& missing, bool& valid)
{
    Data data = clusters({{-1, 1, 0}, {1, -1, 2}}, 1500, 0.8, 5);
    VarCalParam p = quiet();
    p.partsize = 1000;
    p.iter_for_marginal = 0;
    JavaUtil::Random random(3);
    GaussianMixtureModel model(2, 3, p, &random);
    model.pool = pool;
    model.fit(data.pointers);
    // A mark for sites that the evaluation leaves alone. The gaps are set after fit, so training
    // sees complete data in each case.
    for (Datum& d : data.sites)
        d.lod = 7;
    for (size_t i : missing)
        data.sites[i].isNull[1] = true;
    model.evaluateData(data.pointers, false);
    valid = model.isValid;
    std::vector<double> out;
    for (const Datum& d : data.sites)
        out.push_back(d.lod);
    return out;
}

TEST(Mixture, AnInvalidScoreEndsTheEvaluationThere)
{
    // There are 3000 sites and the part size is 1000: the first gap falls inside the second
    // thousand, early in the first, and on the last site of the first with another right after it.
    for (const std::vector<size_t>& missing : std::vector<std::vector<size_t>>{{1500, 2990}, {40}, {999, 1000}}) {
        SCOPED_TRACE("first missing " + std::to_string(missing[0]));
        bool valid = true;
        const std::vector<double> inline_ = lodsAfterAnInvalidScore(nullptr, missing, valid);
        EXPECT_FALSE(valid);
        // Sites before the first gap are scored; the gap itself and what follows keep the mark.
        // With the gap at 40, sites 0 to 39 change and 40 to 2999 stay 7.
        for (size_t i = 0; i < inline_.size(); ++i)
            ASSERT_EQ(inline_[i] == 7, i >= missing[0]) << i;
        ScopedPool pool(8);
        EXPECT_EQ(lodsAfterAnInvalidScore(&pool.pool, missing, valid), inline_);
        EXPECT_FALSE(valid);
    }
}

TEST(Mixture, ConsistentEvaluationRepeatsWithTheSameGeneratorState)
{
    Data data = withGaps(6);
    VarCalParam p = quiet();
    p.consistent = 1;
    JavaUtil::Random random(9);
    GaussianMixtureModel model(2, 3, p, &random);
    model.fit(data.pointers);
    // Taken after fit, which has used up draws. Assigning it back to random works because the
    // model was given that object's address and so sees the old state again.
    const JavaUtil::Random state = random;
    model.evaluateData(data.pointers, false);
    std::vector<double> first;
    for (const Datum& d : data.sites)
        first.push_back(d.lod);
    random = state;
    model.evaluateData(data.pointers, false);
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(data.sites[i].lod, first[i]) << i;
}

TEST(Mixture, MissingAnnotationsTakeTheirDraws)
{
    Data data = clusters({{0, 0, 0}}, 40, 1.0, 1);
    JavaUtil::Random random(2);
    GaussianMixtureModel model(1, 3, quiet(), &random);
    model.fit(data.pointers);
    model.evaluateData(data.pointers, false);

    Datum d;
    d.annotations = {0.5, 0, 0};
    d.isNull = {false, true, true};
    for (int mode : {0, 1}) {
        model.param.iter_for_marginal = 5;
        model.param.iter_for_marginal_mode = mode;
        JavaUtil::Random g(77), expected(77);
        const double s = model.evaluateDatum(d, g);
        EXPECT_TRUE(std::isfinite(s));
        // Mode 0: five draws per missing annotation in turn; otherwise five
        // per missing annotation of rounds drawing both. The last draws stay.
        const int draws = mode == 0 ? 10 : 20;
        // Mode 0 gives draws 0 to 4 to annotation 1 and 5 to 9 to annotation 2, so draws 4 and 9
        // stay. Mode 1 alternates over ten rounds, so draws 18 and 19 stay.
        double last1 = 0, last2 = 0;
        for (int i = 0; i < draws; ++i) {
            const double v = expected.nextGaussian();
            if (mode == 0 ? i < 5 : i % 2 == 0)
                last1 = v;
            else
                last2 = v;
        }
        EXPECT_EQ(g.seed, expected.seed) << "mode " << mode;
        EXPECT_EQ(d.annotations[1], last1);
        EXPECT_EQ(d.annotations[2], last2);
    }
    // A datum without missing values draws nothing; no draw at all is NaN.
    Datum full;
    full.annotations = {0.5, 0.5, 0.5};
    full.isNull = {false, false, false};
    JavaUtil::Random g(5);
    (void)model.evaluateDatum(full, g);
    EXPECT_EQ(g.seed, JavaUtil::Random(5).seed);
    // d still has its two missing annotations; lodsAfterAnInvalidScore relies on this NaN.
    model.param.iter_for_marginal = 0;
    EXPECT_TRUE(std::isnan(model.evaluateDatum(d, g)));
}

TEST(Mixture, CulpritIsTheWorstPresentAnnotation)
{
    Data good = clusters({{0, 0}}, 200, 1.0, 3);
    Data bad = clusters({{0, 4}}, 200, 1.0, 4);
    JavaUtil::Random random(1);
    GaussianMixtureModel goodModel(1, 2, quiet(), &random), badModel(1, 2, quiet(), &random);
    goodModel.fit(good.pointers);
    badModel.fit(bad.pointers);
    Data probe;
    // The third site gets neither annotations nor flags, so there is nothing to blame and its
    // culprit is -1. The resize comes before finish because growing the vector later would leave
    // the pointers stale.
    probe.sites.resize(3);
    probe.sites[0].annotations = {0, 4};
    probe.sites[0].isNull = {false, false};
    probe.sites[1].annotations = {0, 4};
    probe.sites[1].isNull = {false, true};
    probe.finish();
    // In column 1 the value 4 lies at the bad model's center and four spreads from the good one's,
    // while column 0 fits both alike, so column 1 is blamed. When it is missing, only column 0 is
    // left.
    findCulprit(probe.pointers, &goodModel, &badModel);
    EXPECT_EQ(probe.sites[0].culprit, 1);
    EXPECT_EQ(probe.sites[1].culprit, 0);
    EXPECT_EQ(probe.sites[2].culprit, -1);
}

} // namespace
