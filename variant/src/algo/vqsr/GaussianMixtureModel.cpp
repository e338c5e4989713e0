/*
 * Fits a mixture of Gaussians to annotation vectors and scores data with it, in log10 throughout.
 * Fitting starts from random means refined by k-means, alternates E and M steps until the mixture
 * weights settle, then re-estimates the components without priors for scoring. Scoring goes
 * through evaluateData, first with the positive model and then, as contrastive, with the negative
 * one, which combines its score with the lod left by the first. Work is cut into chunks of fixed
 * size, whose sums and random seeds do not depend on the thread count, and into finer slices for
 * per-datum work. findCulprit compares two fitted models one annotation at a time.
 */
#include "algo/vqsr/GaussianMixtureModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "algo/vqsr/VariantDatum.h"
#include "algo/vqsr/vqsr_internal.h"
#include "base/Assert.h"
#include "base/NumberFormat.h"
#include "base/Timer.h"
#include "base/java_random.h"
#include "base/thread_coop.h"

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;
// Half of log10(e), which turns the exponent -z*z/2 of a normal density into log10 units: z = 2
// costs 4 * 0.2171 = 0.8686.
constexpr double kHalfLog10E = 0.21714724095162588;

// 10^x rounds to +0 below this (the smallest subnormal is 4.9e-324).
constexpr double kPowTenIsZero = -330;

// The largest of v[0..K) and the sum of 10^(v[k] - largest).
struct Scaled {
    double peak;
    double sum;
};

// Factoring out the peak keeps tiny densities usable. For v = {-400, -401} both powers would
// underflow to 0, but the result is peak -400 and sum 1.1, so log10SumLog10 gives about -399.96. K
// must be at least 1, since v[0] is read first.
Scaled scaledSum(const double* v, size_t K)
{
    double m = v[0];
    for (size_t k = 1; k < K; ++k)
        m = std::max(m, v[k]);
    double s = 0;
    for (size_t k = 0; k < K; ++k) {
        // Far below the peak the term is 0 exactly; pow would reach that 0
        // through its slow underflow path, millions of times on a plot grid.
        const double x = v[k] - m;
        // Written as a negated comparison so that a NaN difference is not skipped: a NaN score, or
        // scores that are all -inf (-inf minus -inf is NaN), must make the sum NaN, by which
        // scoreDatum recognises a failed evaluation.
        if (!(x < kPowTenIsZero))
            s += std::pow(10.0, x);
    }
    return {m, s};
}

// log10 of the sum of 10^v[k] over k < K, through the largest term.
double log10SumLog10(const double* v, size_t K)
{
    const Scaled s = scaledSum(v, K);
    return s.peak + std::log10(s.sum);
}

bool anyMissing(const Datum& d)
{
    for (size_t a = 0; a < d.annotations.size(); ++a)
        if (isMissing(d, a))
            return true;
    return false;
}

// Below this many data a slice costs more to queue than to run.
constexpr size_t kMinSlice = 64;

// The generator of chunk i of an evaluation that drew c. The arithmetic
// wraps in 32 bits (c >> 2 is an arithmetic shift).
int64_t chunkSeed(int32_t c, size_t i)
{
    // Unsigned arithmetic gives the 32-bit wrap without signed overflow. The last cast extends the
    // sign: c = 0 and i = 0 give 0x9E3779B9, returned as -1640531527.
    const uint32_t uc = (uint32_t)c;
    const uint32_t s = uc ^ (0x9E3779B9u + (uint32_t)i + uc * 64u + (uint32_t)(c >> 2));
    return (int64_t)(int32_t)s;
}

// Advances g past the draws that scoring d takes: the imputations of its
// missing annotations and the replacement of an infinite previous score.
void skipDraws(const Datum& d, const VarCalParam& param, bool contrastive, JavaUtil::Random& g)
{
    long missing = 0;
    for (size_t a = 0; a < d.annotations.size(); ++a)
        missing += isMissing(d, a) ? 1 : 0;
    if (missing > 0) {
        const long perMissing = std::max(0L, (long)param.iter_for_marginal);
        // With 10 iterations and 2 missing annotations, mode 0 draws 10 * 2 = 20 values. The other
        // mode makes 10 * 2 rounds that each fill both annotations, so 40.
        const long draws = perMissing * missing * (param.iter_for_marginal_mode == 0 ? 1 : missing);
        for (long t = 0; t < draws; ++t)
            (void)g.nextGaussian();
    }
    if (contrastive && std::fabs(d.lod) > DBL_MAX)
        (void)g.nextDouble();
}

// One component's M-step sums over a chunk's data [first, end) (rows of
// rows, n values each) into its accumulators of chunk c.
void accumMu(const std::vector<double>& rows, const std::vector<double>& responsibility,
             BayesianMultivariateGaussian& g, size_t first, size_t end, size_t c)
{
    static Timer* timer = getTimer("accumMu_compute");
    TimerScope scope(timer);
    double sum = 0;
    std::vector<double>& acc = g.chunkMuSum[c];
    const size_t n = acc.size();
    for (size_t j = first; j < end; ++j) {
        const double* x = rows.data() + j * n;
        const double w = responsibility[j];
        sum += w;
        for (size_t a = 0; a < acc.size(); ++a)
            acc[a] += w * x[a];
    }
    g.chunkProbSum[c] += sum;
}

// Centres the data on g.mu, so the component's new mean must be finished before this runs.
void accumSigma(const std::vector<double>& rows, const std::vector<double>& responsibility,
                BayesianMultivariateGaussian& g, size_t first, size_t end, size_t c)
{
    static Timer* timer = getTimer("accumSigma_compute");
    TimerScope scope(timer);
    const size_t n = g.mu.size();
    std::vector<double> S(n * n, 0.0), delta(n);
    double* s = S.data();
    for (size_t j = first; j < end; ++j) {
        const double* x = rows.data() + j * n;
        const double w = responsibility[j];
        for (size_t a = 0; a < n; ++a)
            delta[a] = x[a] - g.mu[a];
        for (size_t r = 0; r < n; ++r) {
            const double dw = delta[r] * w;
            // The scatter is symmetric, so only col >= r is summed and entries below the diagonal
            // stay 0. With delta = {1, 2} and w = 0.5 the row-major matrix gets 0.5, 1, 0, 2.
            for (size_t col = r; col < n; ++col)
                s[r * n + col] += dw * delta[col];
        }
    }
    g.chunkScatter[c] = std::move(S);
}

} // namespace

// Starts with equal weights, for example log10(1/4) = -0.602 for K = 4. The zero mean and the
// diagonal matrix are not measured from data here; MStep hands them on as the prior's m0 and W.
GaussianMixtureModel::GaussianMixtureModel(int K, int n, const VarCalParam& p, JavaUtil::Random* r)
    : numGaussians(K), param(p), empiricalMu((size_t)n, 0.0), empiricalSigma((size_t)n * n, 0.0),
      mixtureWeightsLog10((size_t)K, std::log10(1.0 / K)), responsibilities((size_t)K), random(r)
{
    for (int i = 0; i < n; ++i)
        empiricalSigma[(size_t)i * n + i] = 1.0 / 200;
    for (int k = 0; k < K; ++k) {
        auto* g = new BayesianMultivariateGaussian(n);
        // These are the values the first EStep works with. MStep passes the same three parameters
        // on as nu0, beta0 and alpha0 respectively.
        g->hp_a = param.prior_counts;
        g->hp_b = param.shrinkage;
        g->hp_lambda = param.dirichlet;
        gaussians.push_back(g);
    }
}

// The model owns its components. Datum::assignment points into them after k-means and must not be
// followed once the model is gone.
GaussianMixtureModel::~GaussianMixtureModel()
{
    for (BayesianMultivariateGaussian* g : gaussians)
        delete g;
}

size_t GaussianMixtureModel::chunkCount(size_t n) const
{
    // (n - 1) / partsize + 1 with division toward zero: no data still makes
    // one empty chunk unless partsize is 1.
    return (size_t)(((int64_t)n - 1) / param.partsize + 1);
}

// Chunk borders depend on n and partsize alone. Sums kept per chunk and added in chunk order
// therefore round the same way with any number of threads. With a pool, fn runs concurrently and
// may write just to state of its own chunk.
void GaussianMixtureModel::forChunks(size_t n, const std::function<void(size_t, size_t, size_t)>& fn) const
{
    const size_t chunks = chunkCount(n), part = (size_t)param.partsize;
    auto run = [&](size_t c) { fn(c, c * part, std::min(n, (c + 1) * part)); };
    if (!pool) {
        for (size_t c = 0; c < chunks; ++c)
            run(c);
        return;
    }
    runTasks(pool, chunks, run);
}

void GaussianMixtureModel::forChunkComponents(size_t n,
                                              const std::function<void(size_t, size_t, size_t, size_t)>& fn) const
{
    const size_t K = gaussians.size(), part = (size_t)param.partsize;
    // Tasks are numbered chunk by chunk: with K = 4, task 11 is chunk 2, component 3.
    auto run = [&](size_t t) {
        const size_t c = t / K;
        fn(c, t % K, c * part, std::min(n, (c + 1) * part));
    };
    const size_t tasks = chunkCount(n) * K;
    if (!pool) {
        for (size_t t = 0; t < tasks; ++t)
            run(t);
        return;
    }
    runTasks(pool, tasks, run);
}

// Copies the first n annotations of each datum into one row-major block, datum i at i * n. It is a
// snapshot: annotations changed later do not show in it.
std::vector<double> GaussianMixtureModel::packed(const std::vector<Datum*>& data) const
{
    const size_t n = empiricalMu.size();
    std::vector<double> rows(data.size() * n);
    forSlices(data.size(), [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i)
            std::copy_n(data[i]->annotations.begin(), n, rows.begin() + (long)(i * n));
    });
    return rows;
}

// Slices never cross a chunk border, which evaluateData needs to find each chunk's first slice.
// With 4 workers, n = 10000 and partsize 2500, want is 20 and the size 500, so each chunk yields 5
// slices. No data yields no slice, although chunkCount may still report one chunk.
std::vector<std::pair<size_t, size_t>> GaussianMixtureModel::slices(size_t n) const
{
    const size_t part = (size_t)param.partsize;
    size_t size = part;
    // About four slices per worker (the waiting caller is one too).
    if (pool && pool->threadCount() > 1) {
        const size_t want = (pool->threadCount() + 1) * 4;
        size = std::min(part, std::max(kMinSlice, (n + want - 1) / want));
    }
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t first = 0; first < n; first += part) {
        const size_t end = std::min(n, first + part);
        for (size_t s = first; s < end; s += size)
            out.emplace_back(s, std::min(end, s + size));
    }
    return out;
}

// Slice borders move with the thread count, so fn should write results per datum; floating-point
// sums belong in forChunks or forChunkComponents.
void GaussianMixtureModel::forSlices(size_t n, const std::function<void(size_t, size_t)>& fn) const
{
    const std::vector<std::pair<size_t, size_t>> parts = slices(n);
    auto run = [&](size_t s) { fn(parts[s].first, parts[s].second); };
    if (!pool) {
        for (size_t s = 0; s < parts.size(); ++s)
            run(s);
        return;
    }
    runTasks(pool, parts.size(), run);
}

void GaussianMixtureModel::fit(std::vector<Datum*>& data)
{
    ALWAYS_ASSERT(param.max_iter >= 1);
    initRandomModel(data, param.kmeans_iter);
    if (param.debug) {
        vqsrPrint("Model after random init\n");
        dump(stderr);
    }
    for (int i = 0; i < param.max_iter; ++i) {
        EStep(data);
        MStep(data);
        const double delta = updateMixtureWeights();
        if (param.debug)
            vqsrPrint("iter %d: mixture weight delta %.5f\n", i, delta);
        // With min_iter = 5 the first test that can stop the loop comes at i = 4, after five full
        // iterations. A NaN delta compares false and lets the loop run on to max_iter.
        if (i >= param.min_iter - 1 && delta < param.prob_tol)
            break;
    }
    // No E step follows the last M step, so this works from the responsibilities that the final
    // EStep left behind.
    evaluateModelParam(data);
    if (param.debug) {
        vqsrPrint("Model after EM\n");
        dump(stderr);
    }
}

void GaussianMixtureModel::initRandomModel(std::vector<Datum*>& data, int kmeansIterations)
{
    static Timer* timer = getTimer("VBEM::initRandomModel");
    TimerScope scope(timer);
    // The shared generator is consumed in a fixed order: means, then any empty components during
    // k-means, then covariances. Reordering these steps changes the fitted model for the same
    // seed.
    for (BayesianMultivariateGaussian* g : gaussians)
        g->initRandomMu(*random);
    const std::vector<double> rows = packed(data);
    for (int i = 0; i < kmeansIterations; ++i) {
        kmeansAssign(data, rows);
        kmeansUpdate(data, rows);
    }
    for (BayesianMultivariateGaussian* g : gaussians) {
        g->probSum = 1.0 / numGaussians;
        g->initRandomSigma(*random);
    }
}

void GaussianMixtureModel::kmeansAssign(std::vector<Datum*>& data)
{
    kmeansAssign(data, packed(data));
}

void GaussianMixtureModel::kmeansUpdate(std::vector<Datum*>& data)
{
    kmeansUpdate(data, packed(data));
}

void GaussianMixtureModel::kmeansAssign(std::vector<Datum*>& data, const std::vector<double>& rows)
{
    const size_t n = empiricalMu.size();
    forSlices(data.size(), [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            Datum& d = *data[i];
            double best = DBL_MAX;
            d.assignment = nullptr;
            for (const BayesianMultivariateGaussian* g : gaussians) {
                const double distance = g->distanceSquared(rows.data() + i * n);
                // The strict comparison gives a tie to the earlier component. A NaN distance never
                // wins, so a datum with nothing but NaN distances keeps a null assignment and
                // counts towards no mean.
                if (distance < best) {
                    best = distance;
                    d.assignment = g;
                }
            }
        }
    });
}

void GaussianMixtureModel::kmeansUpdate(std::vector<Datum*>& data, const std::vector<double>& rows)
{
    const size_t K = gaussians.size(), n = empiricalMu.size(), chunks = chunkCount(data.size());
    std::vector<std::vector<double>> sums(chunks, std::vector<double>(K * n, 0.0));
    std::vector<std::vector<int64_t>> counts(chunks, std::vector<int64_t>(K, 0));
    // The component index of each datum's assignment, K for none.
    std::vector<size_t> which(data.size());
    forSlices(data.size(), [&](size_t first, size_t end) {
        // For a null assignment find returns the end, so the index is K and matches no component
        // below.
        for (size_t i = first; i < end; ++i)
            which[i] = (size_t)(std::find(gaussians.begin(), gaussians.end(), data[i]->assignment) - gaussians.begin());
    });
    forChunkComponents(data.size(), [&](size_t c, size_t k, size_t first, size_t end) {
        double* sum = sums[c].data() + k * n;
        for (size_t i = first; i < end; ++i) {
            if (which[i] != k)
                continue;
            for (size_t a = 0; a < n; ++a)
                sum[a] += rows[i * n + a];
            ++counts[c][k];
        }
    });
    std::vector<int64_t> total(K, 0);
    for (BayesianMultivariateGaussian* g : gaussians)
        g->mu.assign(n, 0.0);
    // Merged serially in chunk order, which fixes the rounding of the means whatever order the
    // tasks finished in.
    for (size_t c = 0; c < chunks; ++c)
        for (size_t k = 0; k < K; ++k) {
            for (size_t a = 0; a < n; ++a)
                gaussians[k]->mu[a] += sums[c][k * n + a];
            total[k] += counts[c][k];
        }
    for (size_t k = 0; k < K; ++k) {
        if (total[k] > 0) {
            for (double& m : gaussians[k]->mu)
                m /= (double)total[k];
        } else {
            // A component that attracted no data has no average to take, and dividing by its count
            // would give NaN, so it restarts at a random mean. This stays in the serial loop
            // because the generator is shared.
            gaussians[k]->initRandomMu(*random);
        }
    }
}

void GaussianMixtureModel::EStep(std::vector<Datum*>& data)
{
    static Timer* timer = getTimer("VBEM::EStep");
    TimerScope scope(timer);
    double sumHpLambda = 0;
    for (const BayesianMultivariateGaussian* g : gaussians)
        sumHpLambda += g->hp_lambda;
    for (size_t k = 0; k < gaussians.size(); ++k) {
        gaussians[k]->precomputeDenominatorForVariationalBayes(sumHpLambda);
        // Sized before the parallel part: the slices then write to separate elements of vectors
        // that no longer move.
        responsibilities[k].resize(data.size(), 0.0);
    }
    // Packed after the denominators are computed and with an empty weight list, so these scores
    // carry no mixture weight, just like the one-by-one path in EStep_compute. The scoring lanes
    // in evaluateData do include the weights.
    stepLanes.pack(gaussians, {}, SimdLevel::AVX512);
    forSlices(data.size(), [&](size_t first, size_t end) { EStep_compute(data, first, end); });
}

void GaussianMixtureModel::EStep_compute(std::vector<Datum*>& data, size_t first, size_t end)
{
    static Timer* timer = getTimer("EStep_compute");
    TimerScope scope(timer);
    const size_t K = gaussians.size();
    std::vector<double> v(K);
    for (size_t i = first; i < end; ++i) {
        if (!stepLanes.empty())
            stepLanes.scores(data[i]->annotations.data(), v.data());
        else
            for (size_t k = 0; k < K; ++k)
                v[k] = gaussians[k]->evaluateDatumLog10(*data[i]);
        // Normalises relative to the best score so that small densities do not end as 0 / 0.
        // Scores {-3, -4, -400} become 1, 0.1 and 0 with sum 1.1, giving responsibilities 0.909,
        // 0.091 and 0.
        double m = v[0];
        for (size_t k = 1; k < K; ++k)
            m = std::max(m, v[k]);
        double s = 0;
        for (size_t k = 0; k < K; ++k) {
            const double x = v[k] - m;
            v[k] = x < kPowTenIsZero ? 0.0 : std::pow(10.0, x);
            s += v[k];
        }
        for (size_t k = 0; k < K; ++k)
            responsibilities[k][i] = v[k] / s;
    }
}

// Runs two passes over the data with a serial step after each: the scatter pass subtracts the
// means that finishMean has just produced, so the passes cannot be merged or swapped.
// resetAccumulators comes first because the tasks write into per-chunk slots.
void GaussianMixtureModel::mStepCore(std::vector<Datum*>& data, const std::vector<double>& m0,
                                     const std::vector<double>& W, bool plainEM, double beta0, double alpha0,
                                     double nu0)
{
    const int chunks = (int)chunkCount(data.size());
    for (BayesianMultivariateGaussian* g : gaussians)
        g->resetAccumulators(chunks, plainEM);
    const std::vector<double> rows = packed(data);
    forChunkComponents(data.size(), [&](size_t c, size_t k, size_t first, size_t end) {
        accumMu(rows, responsibilities[k], *gaussians[k], first, end, c);
    });
    for (BayesianMultivariateGaussian* g : gaussians)
        g->finishMean(chunks, m0, beta0);
    forChunkComponents(data.size(), [&](size_t c, size_t k, size_t first, size_t end) {
        accumSigma(rows, responsibilities[k], *gaussians[k], first, end, c);
    });
    for (BayesianMultivariateGaussian* g : gaussians)
        g->finishCovariance(chunks, m0, W, plainEM, beta0, alpha0, nu0);
}

void GaussianMixtureModel::MStep(std::vector<Datum*>& data)
{
    static Timer* timer = getTimer("VBEM::MStep");
    TimerScope scope(timer);
    // The last three arguments are plain doubles in the order beta0, alpha0, nu0, so the compiler
    // will not notice a swap.
    mStepCore(data, empiricalMu, empiricalSigma, false, param.shrinkage, param.dirichlet, param.prior_counts);
}

// Turns the components' probSum into log10 shares and returns the summed absolute change, the
// measure fit compares with prob_tol. From equal weights, sums of 30 and 10 give log10(0.75) and
// log10(0.25), a change of 0.176 + 0.301 = 0.477.
double GaussianMixtureModel::updateMixtureWeights()
{
    const size_t K = gaussians.size();
    double total = 0;
    for (const BayesianMultivariateGaussian* g : gaussians)
        total += g->probSum;
    std::vector<double> w(K);
    for (size_t k = 0; k < K; ++k)
        w[k] = std::log10(gaussians[k]->probSum / total);
    double m = w[0];
    for (size_t k = 1; k < K; ++k)
        m = std::max(m, w[k]);
    double u = 0;
    for (double& x : w) {
        x = std::pow(10.0, x - m);
        u += x;
    }
    double delta = 0;
    for (size_t k = 0; k < K; ++k) {
        w[k] = std::log10(w[k] / u);
        delta += std::fabs(mixtureWeightsLog10[k] - w[k]);
    }
    mixtureWeightsLog10 = w;
    return delta;
}

void GaussianMixtureModel::evaluateModelParam(std::vector<Datum*>& data)
{
    static Timer* timer = getTimer("VBEM::evaluateModelParam");
    TimerScope scope(timer);
    const size_t n = empiricalMu.size();
    // With zero priors and the plainEM flag the estimates come from the data and the
    // responsibilities. The components are then regularized before evaluateData prepares them for
    // scoring.
    mStepCore(data, std::vector<double>(n, 0.0), std::vector<double>(n * n, 0.0), true, 0, 0, 0);
    for (BayesianMultivariateGaussian* g : gaussians)
        (void)g->regularize(1e-4);
    (void)updateMixtureWeights();
}

void GaussianMixtureModel::evaluateData(std::vector<Datum*>& data, bool contrastive)
{
    static Timer* timer = getTimer("VBEM::evaluateData");
    TimerScope scope(timer);
    // Done once while the flag stays set; the packed lanes do not follow later changes, so the
    // parameters need their final values before the first scoring call.
    if (!isModelReadyForEvaluation) {
        for (BayesianMultivariateGaussian* g : gaussians)
            g->precomputeDenominatorForEvaluation();
        lanes.pack(gaussians, mixtureWeightsLog10, SimdLevel::AVX512);
        isModelReadyForEvaluation = true;
    }
    if (param.debug)
        vqsrPrint("evaluating %lu variants\n", (unsigned long)data.size());
    // In this mode the data draw one after another from the shared generator, so the loop must
    // stay serial and in data order. A failed score clears isValid, which ends both loops' work.
    if (param.consistent) {
        const size_t chunks = chunkCount(data.size()), part = (size_t)param.partsize;
        for (size_t c = 0; c < chunks; ++c)
            for (size_t i = c * part; i < std::min(data.size(), (c + 1) * part) && isValid; ++i) {
                double lod = 0;
                if (!scoreDatum(*data[i], *random, contrastive, lod))
                    isValid = false;
                else
                    data[i]->lod = lod;
            }
        return;
    }
    // Drawn before the validity test, so the shared generator advances equally for a valid and an
    // invalid model.
    const int32_t c = (int32_t)(uint32_t)random->nextLong();
    if (!isValid)
        return;
    const size_t part = (size_t)param.partsize;
    const std::vector<std::pair<size_t, size_t>> parts = slices(data.size());
    // Each slice starts from its chunk's generator advanced past the draws
    // of the chunk's data before the slice.
    std::vector<JavaUtil::Random> starts(parts.size(), JavaUtil::Random(0));
    // Holds the index of each chunk's first slice plus an end mark: 4 chunks of 5 slices give {0,
    // 5, 10, 15, 20}.
    std::vector<size_t> firstSlice;
    for (size_t s = 0; s < parts.size(); ++s)
        if (parts[s].first % part == 0)
            firstSlice.push_back(s);
    firstSlice.push_back(parts.size());
    forChunks(data.size(), [&](size_t i, size_t, size_t) {
        // Without data there may be one empty chunk but no slice, leaving just the end mark in
        // firstSlice.
        if (i + 1 >= firstSlice.size())
            return;
        JavaUtil::Random g(chunkSeed(c, i));
        for (size_t s = firstSlice[i]; s < firstSlice[i + 1]; ++s) {
            starts[s] = g;
            // Nothing starts after a chunk's last slice, so its draws need not be replayed.
            if (s + 1 < firstSlice[i + 1])
                for (size_t j = parts[s].first; j < parts[s].second; ++j)
                    skipDraws(*data[j], param, contrastive, g);
        }
    });
    // A NaN score ends the evaluation: the data after it keep their lod, as
    // they do when the chunks run one after the other.
    std::vector<double> lods(data.size());
    std::vector<size_t> stops(parts.size(), SIZE_MAX);
    auto score = [&](size_t s) {
        JavaUtil::Random g = starts[s];
        for (size_t j = parts[s].first; j < parts[s].second; ++j)
            if (!scoreDatum(*data[j], g, contrastive, lods[j])) {
                stops[s] = j;
                return;
            }
    };
    // Changed only in the serial loop between the two parallel phases, as neighbouring elements of
    // a vector<bool> share storage and cannot be written concurrently.
    std::vector<bool> keep(parts.size(), true);
    auto store = [&](size_t s) {
        if (!keep[s])
            return;
        for (size_t j = parts[s].first; j < std::min(parts[s].second, stops[s]); ++j)
            data[j]->lod = lods[j];
    };
    if (pool)
        runTasks(pool, parts.size(), score);
    else
        for (size_t s = 0; s < parts.size(); ++s)
            score(s);
    // The first stop in data order decides. With slices of 500 and a NaN at datum 620, data 0 to
    // 619 get their new lod and everything from 620 on keeps the old one.
    for (size_t s = 0; s < parts.size(); ++s)
        if (stops[s] != SIZE_MAX) {
            isValid = false;
            std::fill(keep.begin() + (long)s + 1, keep.end(), false);
            break;
        }
    if (pool)
        runTasks(pool, parts.size(), store);
    else
        for (size_t s = 0; s < parts.size(); ++s)
            store(s);
}

bool GaussianMixtureModel::scoreDatum(Datum& d, JavaUtil::Random& g, bool contrastive, double& lod) const
{
    // The negative model's -inf would make an infinite VQSLOD; the positive
    // model's -inf is replaced below.
    const double s = evaluateDatum(d, g, contrastive);
    if (std::isnan(s))
        return false;
    // The first pass stores the plain score. The contrastive pass adds the prior and subtracts its
    // own score: prior 1.5, old lod -2 and s = -6 give 5.5. An infinite old lod is replaced by a
    // random multiple of min_accept_lod, drawn after the imputations as skipDraws expects.
    if (!contrastive)
        lod = s;
    else if (std::fabs(d.lod) > DBL_MAX)
        lod = (1 + g.nextDouble()) * param.min_accept_lod;
    else
        lod = (d.prior - s) + d.lod;
    return true;
}

// Fills v with weight plus density per component in log10. Both paths must include the weight,
// which the lanes received when they were packed.
void GaussianMixtureModel::weightedScores(const Datum& d, std::vector<double>& v) const
{
    v.resize(gaussians.size());
    if (!lanes.empty()) {
        lanes.scores(d.annotations.data(), v.data());
        return;
    }
    for (size_t k = 0; k < gaussians.size(); ++k)
        v[k] = mixtureWeightsLog10[k] + gaussians[k]->evaluateDatumLog10(d);
}

double GaussianMixtureModel::evaluateDatum(Datum& d, JavaUtil::Random& random, bool finiteMean) const
{
    if (anyMissing(d))
        return evaluateDatumMarginalized(d, random, finiteMean);
    std::vector<double> v;
    weightedScores(d, v);
    return log10SumLog10(v.data(), v.size());
}

// Averages the densities, not their logarithms, over random fillings of the missing annotations.
// The draws are written into d itself, which keeps the last ones afterwards, so one datum must not
// be scored by two threads at once.
double GaussianMixtureModel::evaluateDatumMarginalized(Datum& d, JavaUtil::Random& random, bool finiteMean) const
{
    const size_t n = d.annotations.size();
    std::vector<double> v;
    double sum = 0;
    long draws = 0;
    // The same sum as 10^logPeak * logSum, which does not underflow.
    double logPeak = -INFINITY, logSum = 0;
    auto addDraw = [&] {
        weightedScores(d, v);
        const Scaled s = scaledSum(v.data(), v.size());
        sum += std::pow(10.0, s.peak) * s.sum;
        ++draws;
        // Only finiteMean reads the sum in log space.
        if (!finiteMean)
            return;
        const double l = s.peak + std::log10(s.sum);
        if (std::isnan(l)) {
            logSum = NAN;
        } else if (l > logPeak) {
            // Rescales the running sum to the new peak. Draws of -400 and -399 give logSum 1, then
            // 1 * 0.1 + 1 = 1.1 at peak -399, so the mean is -399 + log10(0.55) = -399.26, where
            // the plain sum would be 0.
            logSum = logSum * std::pow(10.0, logPeak - l) + 1;
            logPeak = l;
        } else if (l > -INFINITY) {
            logSum += std::pow(10.0, l - logPeak);
        }
    };
    std::vector<size_t> missing;
    for (size_t a = 0; a < n; ++a)
        if (isMissing(d, a))
            missing.push_back(a);
    const int M = param.iter_for_marginal;
    if (param.iter_for_marginal_mode == 0) {
        // Here a draw replaces one annotation while the others keep the value they hold at that
        // moment; in the other mode all missing ones are redrawn together before each score.
        for (size_t a : missing)
            for (int t = 0; t < M; ++t) {
                d.annotations[a] = random.nextGaussian();
                addDraw();
            }
    } else {
        const long times = (long)M * (long)missing.size();
        for (long t = 0; t < times; ++t) {
            for (size_t a : missing)
                d.annotations[a] = random.nextGaussian();
            addDraw();
        }
    }
    // An iteration count of 0 or less makes no draw, and the NaN then marks the evaluation as
    // failed.
    if (draws == 0)
        return NAN;
    // The plain sum is used whenever it is positive and finite, so the log-space form decides only
    // after underflow, overflow or NaN. Without finiteMean an underflowed sum yields -inf, which
    // the contrastive pass later replaces.
    if (!finiteMean || (sum > 0 && std::isfinite(sum)))
        return std::log10(sum / (double)draws);
    return logPeak + std::log10(logSum / (double)draws);
}

// Scores annotation a alone, with the mixture weights but without the covariances to other
// annotations. A missing value gives NaN, which findCulprit skips.
double GaussianMixtureModel::evaluateDatumInOneDimension(const Datum& d, int annotation) const
{
    const size_t a = (size_t)annotation;
    if (isMissing(d, a))
        return NAN;
    const size_t K = gaussians.size(), n = empiricalMu.size();
    const double x = d.annotations[a];
    std::vector<double> v(K);
    for (size_t k = 0; k < K; ++k) {
        const double m = gaussians[k]->mu[a];
        // The diagonal element itself is taken as the standard deviation (not
        // its square root), as the scores this must reproduce were made.
        const double sd = gaussians[k]->sigma[a * n + a];
        const double z = (x - m) / sd;
        v[k] = mixtureWeightsLog10[k] - std::log10(sd * kSqrtTwoPi) - kHalfLog10E * (z * z);
    }
    return log10SumLog10(v.data(), K);
}

void GaussianMixtureModel::dump(FILE* out) const
{
    std::vector<size_t> order(gaussians.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // A NaN weight sorts as the smallest, so the order stays a strict one.
    auto weight = [&](size_t k) { return std::isnan(mixtureWeightsLog10[k]) ? -INFINITY : mixtureWeightsLog10[k]; };
    // Heaviest component first, the higher index first on equal weights. The printed number is
    // still the component's own index.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (weight(a) != weight(b))
            return weight(a) > weight(b);
        return a > b;
    });
    std::fputs("GaussianMixtureModel: \n", out);
    for (size_t k : order) {
        std::fputs(formatText("Gaussians[%d]:\n    mixtureWeightLog10 = %f\n", (int)k, mixtureWeightsLog10[k]).c_str(),
                   out);
        gaussians[k]->dump(out, "    ");
    }
}

// Picks the annotation with the smallest good-minus-bad score, the one that speaks most against
// the good model: differences 1.2, -0.4 and 0.3 give index 1. Ties keep the lower index, and -1
// remains if no annotation can be compared. The slices and the pool come from the good model.
void findCulprit(std::vector<Datum*>& data, GaussianMixtureModel* good, GaussianMixtureModel* bad)
{
    static Timer* timer = getTimer("findCulprit");
    TimerScope scope(timer);
    good->forSlices(data.size(), [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            Datum& d = *data[i];
            d.culprit = -1;
            double best = DBL_MAX;
            for (size_t a = 0; a < d.annotations.size(); ++a) {
                const double g = good->evaluateDatumInOneDimension(d, (int)a);
                const double b = bad->evaluateDatumInOneDimension(d, (int)a);
                if (!std::isnan(g) && !std::isnan(b) && g - b < best) {
                    best = g - b;
                    d.culprit = (int)a;
                }
            }
        }
    });
}
