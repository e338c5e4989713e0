// Seconds of SomaticClustering's fit (the initial fit and five refinements)
// for 10^5 and 10^6 somatic calls at allele fractions 0.1 and 0.4.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "algo/onco/SomaticClustering.h"

namespace {

void fill(SomaticClustering& m, int64_t n)
{
    std::mt19937 rng(3);
    std::poisson_distribution<int> depths(100);
    for (int64_t i = 0; i < n; ++i) {
        const int depth = std::max(10, depths(rng));
        std::binomial_distribution<int> draw(depth, i % 2 ? 0.4 : 0.1);
        SomaticClustering::Datum d;
        d.alt_count = std::max(3, draw(rng));
        d.depth = depth;
        d.tlod = 2.5 * d.alt_count * std::log(10.0);
        m.data["ctg1"][(uint64_t)(10 * i)].push_back(d);
    }
}

void BM_Fit(benchmark::State& state)
{
    const std::vector<Contig> contigs = {{"ctg1", 0, 0xffffffffu}};
    for (auto _ : state) {
        state.PauseTiming();
        SomaticClustering m(1e9);
        fill(m, state.range(0));
        state.ResumeTiming();
        m.fit(contigs);
        benchmark::DoNotOptimize(m.clusters.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fit)->Arg(100000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
