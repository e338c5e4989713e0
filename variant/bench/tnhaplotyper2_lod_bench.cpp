// The per-site somatic statistic of TNhaplotyper2's genotyping:
// SomaticLikelihoodModel::log10OddsPerAllele over 5,000 reads (one row of
// log10 likelihoods each) with 2 and 4 alleles, most reads REF-like and 10%
// for the first ALT: sites per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "algo/onco/tnhaplotyper2/SomaticLikelihoodModel.h"

namespace {

void BM_log10OddsPerAllele(benchmark::State& state)
{
    const uint64_t reads = 5000, alleles = (uint64_t)state.range(0);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> noise(0, 0.5);
    std::vector<double> rows;
    rows.reserve(reads * alleles);
    for (uint64_t r = 0; r < reads; ++r) {
        const uint64_t carried = r % 10 == 0 ? 1 : 0;
        for (uint64_t a = 0; a < alleles; ++a)
            rows.push_back(a == carried ? -noise(rng) : -3 - noise(rng) * 4);
    }
    std::vector<double> odds;
    for (auto _ : state) {
        SomaticLikelihoodModel::log10OddsPerAllele(reads, alleles, rows, odds);
        benchmark::DoNotOptimize(odds.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_log10OddsPerAllele)->Arg(2)->Arg(4);

} // namespace

BENCHMARK_MAIN();
