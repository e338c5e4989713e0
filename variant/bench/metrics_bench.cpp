// The read-metrics framework's dispatch: reads per second handed by one
// engine to the four per-read accumulators (mean quality by cycle, quality
// distribution, quality yield, base distribution), over in-memory 150-base
// pairs with every fourth read reversed; reads per second of the alignment
// summary split by category (AlignmentStat's accumulator) over BAM records
// with aux tags and about 1% mismatches; the finalize time of an
// insert-size histogram with 2% of its pairs at |TLEN| near 10^8; and the
// time of the coverage stage's het-SNP sensitivity sampling (10^4 samples)
// at coverage caps 250 and 1000.
#include "algo/metrics/AlignmentStat.h"
#include "algo/metrics/BaseDistributionByCycle.h"
#include "algo/metrics/InsertSizeMetricAlgo.h"
#include "algo/metrics/MeanQualityByCycle.h"
#include "algo/metrics/MultiLevelMetrics.h"
#include "algo/metrics/QualDistribution.h"
#include "algo/metrics/QualityYield.h"
#include "algo/metrics/TheoreticalSensitivity.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <benchmark/benchmark.h>

#include <cmath>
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

// 150-base pairs read from a random reference with about 1% substitutions
// and 0.5% N, as BAM records with the tags an aligner and fixmate leave.
struct SummaryReads {
    std::string ref;
    std::vector<std::unique_ptr<BAMRead>> reads;
};

SummaryReads makeSummaryReads(int n)
{
    std::mt19937 rng(7);
    SummaryReads s;
    for (int i = 0; i < n * 10 + 1000; ++i)
        s.ref += "ACGT"[rng() & 3];
    const uint32_t cigar = 150u << 4;
    // MQ:i:60, NM:i:1, AS:i:140, XS:i:0, RG:Z:rg1 as little-endian aux bytes.
    const uint8_t aux[] = {'M', 'Q', 'i', 60, 0, 0, 0, 'N', 'M', 'i', 1, 0, 0, 0, 'A', 'S', 'i', 140, 0, 0, 0,
                           'X', 'S', 'i', 0, 0, 0, 0, 'R', 'G', 'Z', 'r', 'g', '1', 0};
    std::vector<uint8_t> quals(150);
    variant::bam1_t* b = variant::bam1_init();
    for (int i = 0; i < n; ++i) {
        const int32_t pos = i * 10;
        std::string seq = s.ref.substr((size_t)pos, 150);
        for (size_t k = 0; k < seq.size(); ++k) {
            const unsigned r = rng() % 1000;
            if (r < 10)
                seq[k] = "ACGT"[(seq[k] - 'A' + 1 + rng() % 3) & 3];
            else if (r < 15)
                seq[k] = 'N';
            quals[k] = (uint8_t)(2 + rng() % 40);
        }
        const bool first = i % 2 == 0;
        const uint16_t flag = (uint16_t)(1 | 2 | (first ? 0x40 | 0x20 : 0x80 | 0x10));
        const int32_t mpos = first ? pos + 250 : pos - 250;
        if (variant::bam1_build(b, "r", 1, flag, 0, pos, (uint32_t)pos + 150, 60, 1, &cigar, 0, mpos,
                                first ? 400 : -400, 150, seq.data(), quals.data(), (int32_t)sizeof aux, aux) != 0)
            abort();
        s.reads.push_back(std::make_unique<BAMRead>(b, nullptr, 0));
    }
    variant::bam1_destroy(b);
    return s;
}

void alignmentSummaryByCategory(benchmark::State& state)
{
    MultiCategroyAlignmentSummaryMetricBuilder factory(
        AlignmentSummaryMetricBuilder(AlignmentStat::defaultAdapters(), 100000, false));
    std::unique_ptr<ReadMetrics> m(factory.create());
    SummaryReads s = makeSummaryReads(100000);
    for (auto _ : state)
        for (auto& r : s.reads)
            m->handleRead(r.get(), s.ref, 0);
    state.SetItemsProcessed(state.iterations() * (int64_t)s.reads.size());
}

// Pair i of 1,000,000: about N(400, 50), every 50th at |TLEN| 10^8 - (i % 1000),
// every 100th RF.
void insertSizeFinalizeWithFarOutliers(benchmark::State& state)
{
    InsertSizeSettings settings;
    InsertSizeMetric source(&settings), m(&settings);
    std::mt19937 rng(9);
    std::normal_distribution<double> normal(400, 50);
    MemoryRead r;
    r.flag = 1 | 0x20 | 0x80;
    for (int i = 0; i < 1000000; ++i) {
        r.isize = i % 50 == 0 ? 100000000 - i % 1000 : (int32_t)normal(rng);
        if (i % 100 == 0)
            r.isize = -r.isize;
        source.handleRead(&r, "", 0);
    }
    for (auto _ : state) {
        state.PauseTiming();
        m.reset();
        m.merge(source);
        state.ResumeTiming();
        m.finalize();
    }
}

// Qualities about N(30, 5) over the 127 entries of the base-quality
// histogram; depths Poisson(30) over coverage_cap + 1 entries.
void hetSensitivitySampling(benchmark::State& state)
{
    const size_t cap = (size_t)state.range(0);
    std::vector<double> quality(127, 0.0), depth(cap + 1, 0.0);
    for (int q = 2; q <= 41; ++q)
        quality[(size_t)q] = std::exp(-(q - 30.0) * (q - 30.0) / 50.0);
    double p = std::exp(-30.0);
    for (size_t d = 0; d <= cap; ++d) {
        depth[d] = p;
        p *= 30.0 / (double)(d + 1);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(theoreticalHetSensitivity(3.0, quality, depth, 10000));
}

}  // namespace

BENCHMARK(dispatchFourAccumulators)->Unit(benchmark::kMillisecond);
BENCHMARK(alignmentSummaryByCategory)->Unit(benchmark::kMillisecond);
BENCHMARK(insertSizeFinalizeWithFarOutliers)->Unit(benchmark::kMillisecond);
BENCHMARK(hetSensitivitySampling)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
