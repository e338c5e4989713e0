// Kernel rates of the variant-recalibration mixture: one component's log10
// density of a datum, and E-step data per second (K = 8, six annotations)
// inline and on a pool of 8 threads.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "algo/vqsr/GaussianMixtureModel.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/java_random.h"
#include "base/thread_coop.h"

namespace {

constexpr int kDims = 6;
constexpr int kGaussians = 8;

struct Data {
    explicit Data(size_t n)
    {
        std::mt19937 rng(3);
        std::normal_distribution<double> normal(0, 1);
        sites.resize(n);
        for (Datum& d : sites) {
            for (int a = 0; a < kDims; ++a)
                d.annotations.push_back(normal(rng));
            d.isNull.assign(kDims, false);
        }
        for (Datum& d : sites)
            pointers.push_back(&d);
    }
    std::vector<Datum> sites;
    std::vector<Datum*> pointers;
};

void BM_EvaluateDatumLog10(benchmark::State& state)
{
    Data data(4096);
    JavaUtil::Random random(1);
    BayesianMultivariateGaussian g(kDims);
    g.initRandomMu(random);
    g.initRandomSigma(random);
    g.precomputeDenominatorForEvaluation();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.evaluateDatumLog10(data.sites[i]));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateDatumLog10);

void BM_EStep(benchmark::State& state)
{
    const int threads = (int)state.range(0);
    Data data(8 * 131072); // eight chunks of the default partsize
    VarCalParam param;
    JavaUtil::Random random(2);
    GaussianMixtureModel model(kGaussians, kDims, param, &random);
    for (BayesianMultivariateGaussian* g : model.gaussians) {
        g->initRandomMu(random);
        g->initRandomSigma(random);
    }
    ScopedPool pool(threads);
    if (threads > 1)
        model.pool = &pool.pool;
    // The first E-step also allocates the responsibilities: not timed.
    model.EStep(data.pointers);
    for (auto _ : state)
        model.EStep(data.pointers);
    state.SetItemsProcessed(state.iterations() * (int64_t)data.sites.size());
}
BENCHMARK(BM_EStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
