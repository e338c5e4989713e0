// The per-base work of activity and reference confidence: one row added per
// base to a position accumulator (bases per second, diploid rows), and the
// indel-informativeness test of 150-base aligned stretches.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "algo/vcall/PositionLikelihoods.h"

namespace {

constexpr int32_t kPositions = 1000, kDepth = 30;

void BM_AccumulateRows(benchmark::State& state) {
    const PositionQualTable table(2);
    std::mt19937 rng(3);
    std::vector<uint8_t> quals((size_t)kPositions * kDepth), alt((size_t)kPositions * kDepth);
    for (size_t i = 0; i < quals.size(); ++i) {
        quals[i] = (uint8_t)(10 + rng() % 31);
        alt[i] = rng() % 100 == 0;
    }
    std::vector<double> acc((size_t)kPositions * 3);
    for (auto _ : state) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int32_t p = 0; p < kPositions; ++p)
            for (int32_t d = 0; d < kDepth; ++d) {
                const size_t i = (size_t)p * kDepth + d;
                const double* row = table.row(PositionQualTable::kWideBase + quals[i]);
                if (alt[i])
                    addReversedRow(&acc[(size_t)p * 3], row, 2);
                else
                    addRow(&acc[(size_t)p * 3], row, 2);
            }
        benchmark::DoNotOptimize(acc.data());
    }
    state.SetItemsProcessed(state.iterations() * kPositions * kDepth);
}
BENCHMARK(BM_AccumulateRows);

void BM_IndelInformative(benchmark::State& state) {
    constexpr int32_t kLen = 150;
    std::mt19937 rng(4);
    const uint8_t bases[4] = {'A', 'C', 'G', 'T'};
    std::vector<uint8_t> ref(kLen + 10), read(kLen), qual(kLen, 30);
    for (auto& b : ref)
        b = bases[rng() % 4];
    for (int32_t i = 0; i < kLen; ++i)
        read[i] = rng() % 100 ? ref[i] : bases[rng() % 4];
    std::vector<uint8_t> marks(kLen);
    for (auto _ : state) {
        markIndelInformative(read.data(), qual.data(), kLen, ref.data(), (int32_t)ref.size(), kLen, 10,
                             reinterpret_cast<bool*>(marks.data()));
        benchmark::DoNotOptimize(marks.data());
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}
BENCHMARK(BM_IndelInformative);

}  // namespace

BENCHMARK_MAIN();
