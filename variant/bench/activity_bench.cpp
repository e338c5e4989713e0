// The activity track over 10 Mb walked in steps of 1000 positions, cutting
// regions after each step as a calling engine does: positions per second for
// a profile where every position carries some activity and one where only
// scattered positions do.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "algo/vcalgo/ActivityTrack.h"

namespace {

constexpr uint32_t kLength = 10'000'000, kStep = 1000;

// Arg: percentage of positions with activity (the rest 0).
std::vector<double> profile(int percent) {
    std::mt19937 rng(5);
    std::vector<double> v(kLength, 0.0);
    for (double& x : v)
        if (int(rng() % 100) < percent) x = rng() % 50 == 0 ? 0.5 + 0.5 * (rng() % 100) / 100.0 : 1e-4 * (rng() % 10);
    return v;
}

void BM_ActivityTrack(benchmark::State& state) {
    const std::vector<double> values = profile(int(state.range(0)));
    int64_t regions = 0;
    for (auto _ : state) {
        ActivityTrack t(50, 17.0, 1e-5);
        t.reset(0);
        uint32_t b, e;
        for (uint32_t p = 0; p < kLength; p += kStep) {
            t.add(p, p + kStep, values.data() + p);
            while (t.nextRegion(b, e, 50, 300)) ++regions;
        }
        t.discardFrom(kLength);
        while (t.nextRegion(b, e, 50, 300)) ++regions;
    }
    state.counters["regions"] = double(regions) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kLength);
}
BENCHMARK(BM_ActivityTrack)->Arg(100)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
