#include "base/MathUtils.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Pairs with differences spread over the table and beyond it, so that the
// table reads are not all one cache line.
std::vector<double> randomLogs(size_t n)
{
    std::mt19937_64 rng(114);
    std::uniform_real_distribution<double> dist(-12, 0);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(rng);
    return v;
}

void BM_ApproximateLog10SumLog10(benchmark::State& state)
{
    std::vector<double> v = randomLogs(4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(approximateLog10SumLog10(v[i], v[i + 1]));
        i = (i + 2) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApproximateLog10SumLog10);

void BM_ApproximateLog10SumLog10F(benchmark::State& state)
{
    std::vector<double> d = randomLogs(4096);
    std::vector<float> v(d.begin(), d.end());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(approximateLog10SumLog10F(v[i], v[i + 1]));
        i = (i + 2) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApproximateLog10SumLog10F);

// The exact sum of a pair, for comparison.
void BM_Log10SumLog10Pair(benchmark::State& state)
{
    std::vector<double> v = randomLogs(4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(log10SumLog10(v.data() + i, v.data() + i + 2));
        i = (i + 2) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log10SumLog10Pair);

} // namespace

BENCHMARK_MAIN();
