// The hybrid-selection accumulator on one shard of 1,000,000 bases with an
// exon-sized target (200 bases, bait 300) every 3,150 bases, as 20,000 such
// targets lie on chromosome 20: reads per second of the accounting over
// 150-base pairs at 30x (quality 2 to 41, every 50th a duplicate); the output
// thread's merge of that shard's accumulator (its per-target depth arrays)
// into the stage's; and the finalize over 20,000 covered targets.
#include "algo/metrics/HsMetric.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr Locus kShard = 1000000;
constexpr Locus kSpacing = 3150;

// Targets start at 1000 and sit one spacing apart, each with a bait reaching 50 bases past both
// ends. The last of 20,000 baits ends at 62,998,100, inside the 63,025,520 bases given as genome
// size.
std::unique_ptr<HsMetricBuilder> builderOf(int targetCount)
{
    TargetsByContig targets, baits;
    BaitSetInfo info;
    for (int i = 0; i < targetCount; ++i) {
        IntervalList::Target t, b;
        t.start = 1000 + (Locus)i * kSpacing;
        t.end = t.start + 200;
        b.start = t.start - 50;
        b.end = t.end + 50;
        targets["chr20"].push_back(t);
        baits["chr20"].push_back(b);
        // GC values are pushed in the same order as the targets, so index i means the same target
        // in both lists; they cycle from 0.30 to 0.66 in steps of 0.04.
        info.targetGc["chr20"].push_back(0.3 + 0.4 * (i % 10) / 10);
        info.targetTerritory += 200;
        info.baitTerritory += 300;
    }
    info.genomeSize = 63025520;
    return std::make_unique<HsMetricBuilder>(HsMetricOptions{}, info, targets, targetCount, baits, targetCount);
}

struct ShardReads {
    // The read group points at this object's own header, so a moved ShardReads would keep a
    // pointer to the old one.
    ShardReads() : header({}, nullptr)
    {
        header.contigs.push_back(Contig{"chr20", 0, 63025520});
        group.header = &header;
        std::mt19937 rng(3);
        // 1,000,000 / 300 is 3333 in whole numbers, times 30 gives 99,990 pairs, or 199,980 reads
        // of 150 bases: 30x over the shard.
        const int pairs = (int)(kShard / 300 * 30);
        for (int i = 0; i < pairs * 2; ++i) {
            auto r = std::make_unique<MemoryRead>();
            r->q.resize(150);
            for (uint8_t& q : r->q)
                q = (uint8_t)(2 + rng() % 40);
            r->word = 150u << 4;
            r->readGroup = &group;
            r->tid = r->mtid = 0;
            // Starts rise by about five bases a read, so the reads are in position order, and the
            // last ends at 999,745. The product reaches about 2 * 10^11, hence the 64-bit step.
            r->pos = (Locus)((int64_t)i * (kShard - 400) / (pairs * 2));
            r->end = r->pos + 150;
            r->len = 150;
            // quals and cigar point into the read's own members, so q must not be resized after
            // this.
            r->quals = r->q.data();
            r->qual = 60;
            r->cigar = (const uint8_t*)&r->word;
            r->n_cigar_op = 1;
            const bool first = i % 2 == 0;
            // First mates get 99 (mate reverse) and second mates 147 (itself reverse). Reads 0 and
            // 1 of every hundred add 0x400, so both mates of a pair are duplicates together.
            r->flag = (uint16_t)(1 | 2 | (first ? 0x40 | 0x20 : 0x80 | 0x10) | (i % 100 < 2 ? 0x400 : 0));
            r->mpos = first ? (int32_t)r->pos + 100 : (int32_t)r->pos - 100;
            reads.push_back(std::move(r));
        }
    }

    struct MemoryRead : Read {
        std::vector<uint8_t> q;
        uint32_t word = 0;
    };

    ReadFileHeader header;
    ReadGroup group;
    std::vector<std::unique_ptr<MemoryRead>> reads;
};

const ShardReads& shardReads()
{
    static const ShardReads s;
    return s;
}

void hsAccountingReadsPerSecond(benchmark::State& state)
{
    auto builder = builderOf(20000);
    const ShardReads& s = shardReads();
    for (auto _ : state) {
        std::unique_ptr<ReadMetrics> m(builder->create());
        for (const auto& r : s.reads)
            m->handleRead(r.get(), "", 0);
        benchmark::DoNotOptimize(m->count());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)s.reads.size());
}

// The stage is kept across iterations, so every merge after the first goes into an accumulator
// that has already taken this shard.
void hsMergeOneShard(benchmark::State& state)
{
    auto builder = builderOf(20000);
    const ShardReads& s = shardReads();
    std::unique_ptr<ReadMetrics> shard(builder->create());
    for (const auto& r : s.reads)
        shard->handleRead(r.get(), "", 0);
    std::unique_ptr<ReadMetrics> stage(builder->create());
    for (auto _ : state)
        stage->merge(*shard);
    state.counters["targets"] = (double)dynamic_cast<HsMetric&>(*shard).highQualityDepth.size();
}

void hsFinalizeTwentyThousandTargets(benchmark::State& state)
{
    auto builder = builderOf(20000);
    std::unique_ptr<ReadMetrics> covered(builder->create());
    auto& h = dynamic_cast<HsMetric&>(*covered);
    std::mt19937 rng(5);
    for (const IntervalList::Target& t : builder->targets().at("chr20")) {
        // Depths are keyed by the target's address in the builder's own list; a copied target
        // would make a different key. Each gets 200 values from 0 to 59.
        std::vector<int16_t>& d = h.highQualityDepth[&t];
        for (Locus i = t.start; i < t.end; ++i)
            d.push_back((int16_t)(rng() % 60));
    }
    h.TOTAL_READS = h.selectedPairs = 1000000;
    h.selectedUniquePairs = 900000;
    h.ON_TARGET_BASES = h.onTargetFromPairBases = h.PF_UQ_BASES_ALIGNED = 100000000;
    for (auto _ : state) {
        // Each round finalizes a fresh accumulator, filled from covered while the clock is
        // stopped, so that only finalize is timed.
        state.PauseTiming();
        std::unique_ptr<ReadMetrics> m(builder->create());
        m->merge(*covered);
        state.ResumeTiming();
        m->finalize();
    }
}

}  // namespace

BENCHMARK(hsAccountingReadsPerSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(hsMergeOneShard)->Unit(benchmark::kMicrosecond);
BENCHMARK(hsFinalizeTwentyThousandTargets)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
