// Seconds of SomaticClustering's fit (the initial fit and five refinements)
// for 10^5 and 10^6 somatic calls at allele fractions 0.1 and 0.4, without a
// pool and on a pool of 8 threads. With TNFILTER_FIT_DUMP set, the fitted
// values are printed exactly (hex) to standard error, to compare builds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "algo/onco/filter/SomaticClustering.h"
#include "base/thread_coop.h"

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
    std::unique_ptr<ScopedPool> pool;
    if (state.range(1) > 0)
        pool = std::make_unique<ScopedPool>((int)state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        SomaticClustering m(1e9);
        fill(m, state.range(0));
        state.ResumeTiming();
        m.fit(contigs, pool ? &pool->pool : nullptr);
        benchmark::DoNotOptimize(m.clusters.size());
        if (getenv("TNFILTER_FIT_DUMP")) {
            for (const SomaticClustering::Cluster& c : m.clusters)
                fprintf(stderr, "cluster %a %a %a %a\n", c.alpha, c.beta, c.log_weight, c.mean);
            for (const auto& [l, v] : m.log_priors)
                fprintf(stderr, "prior %d %a\n", l, v);
            fprintf(stderr, "non-artifact %a\n", m.log_non_artifact_prior);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fit)
    ->Args({100000, 0})
    ->Args({100000, 8})
    ->Args({1000000, 0})
    ->Args({1000000, 8})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
