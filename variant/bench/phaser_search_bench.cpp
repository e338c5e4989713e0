// The graph split and the diploid search of one fully linked long-read
// region against its number of windows: two haplotypes differing at every
// window of 2000 bases, 30x reads of 10 kb (five windows each) drawn from
// either haplotype, 2% of their alleles wrong and 2% undetermined. Both
// steps should grow linearly with the windows (items per second flat).
#include "algo/phaser/FeatureThreadGraph.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace PHASER;

constexpr uint32_t kWindow = 2000;
constexpr int kWindowsPerRead = 5;
constexpr int kDepth = 30;

struct Region {
    std::vector<Feature> features;
    std::vector<FeatureThread> threads;
};

Region makeRegion(int windows)
{
    Region r;
    for (int w = 0; w < windows; ++w)
        for (int a = 0; a < 2; ++a)
            r.features.push_back(Feature{(uint32_t)w * kWindow, a});
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    // kDepth reads cover each base: kDepth / kWindowsPerRead start per window.
    const int starts = kDepth / kWindowsPerRead;
    for (int w = 0; w + kWindowsPerRead <= windows; ++w)
        for (int k = 0; k < starts; ++k) {
            FeatureThread t;
            const int hap = (int)(u(rng) < 0.5);
            for (int j = w; j < w + kWindowsPerRead; ++j) {
                const double x = u(rng);
                const int allele = x < 0.02 ? -1 : x < 0.04 ? 1 - hap : hap;
                t.features.push_back(Feature{(uint32_t)j * kWindow, allele});
            }
            r.threads.push_back(std::move(t));
        }
    return r;
}

std::unique_ptr<FeatureThreadGraphSplit> splitGraph(const Region& r)
{
    auto s = std::make_unique<FeatureThreadGraphSplit>(&r.features, &r.threads, 3, 0.15, false, "bench");
    s->initFtGraph();
    s->buildFeatureIndex();
    auto pruned = std::make_unique<FeatureThreadGraph>();
    s->graph->pruneInto(s->pruneFactor, *pruned, s->pruneRatio);
    s->graph = std::move(pruned);
    s->splitByReadThread();
    return s;
}

void BM_GraphSplit(benchmark::State& state)
{
    const Region r = makeRegion((int)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(splitGraph(r));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GraphSplit)->RangeMultiplier(4)->Range(64, 16384)->Unit(benchmark::kMillisecond);

void BM_DiploidSearch(benchmark::State& state)
{
    const Region r = makeRegion((int)state.range(0));
    const auto s = splitGraph(r);
    bool ok = false;
    for (auto _ : state) {
        std::vector<std::vector<Feature>> haps;
        std::vector<uint8_t> flags;
        std::vector<std::set<int32_t>> sets;
        ok = s->callDipoldyByDP(haps, flags, sets);
        benchmark::DoNotOptimize(haps);
    }
    if (!ok)
        state.SkipWithError("no balanced pair of paths");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DiploidSearch)->RangeMultiplier(4)->Range(64, 16384)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
