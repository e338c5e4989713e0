// The read-metrics framework's dispatch: reads per second handed by one
// engine to the four per-read accumulators (mean quality by cycle, quality
// distribution, quality yield, base distribution), over in-memory 150-base
// pairs with every fourth read reversed.
#include "algo/metrics/BaseDistributionByCycle.h"
#include "algo/metrics/MeanQualityByCycle.h"
#include "algo/metrics/QualDistribution.h"
#include "algo/metrics/QualityYield.h"
#include "readdata/reads/Read.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The accumulators of the four stages in one stage, without files.
class FourMetrics : public ReadMetricsAlgo {
public:
    explicit FourMetrics(const AlgoContext& ctx) : ReadMetricsAlgo(ctx, "bench")
    {
        addFactory(new MeanQualityByCycleMetricBuilder({false, true, false}));
        addFactory(new MeanQualityByCycleMetricBuilder({false, true, true}));
        addFactory(new QualityDistributionMetricBuilder({false, true, false, false}));
        addFactory(new QualityDistributionMetricBuilder({false, true, false, true}));
        addFactory(new QualityYieldMetricsBuilder({}));
        addFactory(new BaseDistributionByCycleMetricsBuilder({}));
    }
};

class DispatchEngine : public ReadMetricsAlgo::Engine {
public:
    using Engine::Engine;
    void hand(std::vector<Read*>& reads, Locus maxEnd) { handleReads(reads, 0, maxEnd, maxEnd); }
};

struct MemoryRead : Read {
    std::string seq;
    std::vector<uint8_t> qual;
};

std::vector<std::unique_ptr<MemoryRead>> makeReads(int n)
{
    std::mt19937 rng(5);
    std::vector<std::unique_ptr<MemoryRead>> reads;
    for (int i = 0; i < n; ++i) {
        auto r = std::make_unique<MemoryRead>();
        r->seq.resize(150);
        r->qual.resize(150);
        for (int k = 0; k < 150; ++k) {
            r->seq[(size_t)k] = "ACGTN"[rng() % 5];
            r->qual[(size_t)k] = (uint8_t)(2 + rng() % 40);
        }
        r->bases = (const uint8_t*)r->seq.data();
        r->quals = r->qual.data();
        r->len = 150;
        r->flag = (uint16_t)(1 | (i % 2 ? 0x80 : 0x40) | (i % 4 == 3 ? 0x10 : 0));
        r->pos = (Locus)(i * 10);
        r->end = r->pos + 150;
        reads.push_back(std::move(r));
    }
    return reads;
}

void dispatchFourAccumulators(benchmark::State& state)
{
    AlgoContext ctx;
    ctx.shard.contig = "NO_COOR";
    FourMetrics stage(ctx);
    DispatchEngine engine(ctx, stage);
    engine.init();
    auto owned = makeReads(100000);
    std::vector<Read*> all;
    for (auto& r : owned)
        all.push_back(r.get());
    std::vector<Read*> batch;
    for (auto _ : state) {
        batch = all;
        engine.hand(batch, owned.back()->end);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
    delete engine.done();
}

}  // namespace

BENCHMARK(dispatchFourAccumulators)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
