// Duplicate-marking kernels: the pool sort of 5M pair keys at 1, 4 and 8
// threads beside std::sort of the same keys (compare the two lines, or read
// the interleaved speedup at 8 threads beside the machine's capacity), the
// marking of a one-million-read block, and tolerance clustering of one
// million single keys.
#include "algo/Algo.h"
#include "algo/dedup/CoordTolCluster.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/ParallelSort.h"
#include "algo/umi/ReadEndInfo.h"
#include "algo/demo/LocusStat.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Keys of templates that are duplicated about one time in five.
const std::vector<PairInfo>& pairKeys()
{
    static const std::vector<PairInfo> keys = [] {
        std::mt19937 rng(3);
        std::vector<PairInfo> v(5000000);
        for (size_t i = 0; i < v.size(); ++i) {
            PairInfo& k = v[i];
            k.pos1 = (int32_t)(rng() % 50000000);
            k.pos2 = k.pos1 + 200 + (int32_t)(rng() % 400);
            k.orient = (uint8_t)(rng() % 4);
            k.score = (int32_t)(rng() % 8000);
            k.order = (int32_t)i;
            if (i && rng() % 5 == 0) {
                k.pos1 = v[i - 1].pos1;
                k.pos2 = v[i - 1].pos2;
                k.orient = v[i - 1].orient;
            }
        }
        return v;
    }();
    return keys;
}

void BM_StdSortPairKeys(benchmark::State& state)
{
    std::vector<PairInfo> keys;
    for (auto _ : state) {
        state.PauseTiming();
        keys = pairKeys();
        state.ResumeTiming();
        std::sort(keys.begin(), keys.end(), PairInfoCmp{});
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)pairKeys().size());
}
BENCHMARK(BM_StdSortPairKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

// After a first, untimed sort that maps the pool's merge buffer.
void BM_ParallelSortPairKeys(benchmark::State& state)
{
    thread_coop pool;
    for (int i = 0; i < state.range(0); ++i)
        pool.addThread([] {});
    std::vector<PairInfo> keys = pairKeys();
    parallelSort(&pool, keys.begin(), keys.end(), PairInfoCmp{});
    for (auto _ : state) {
        state.PauseTiming();
        keys = pairKeys();
        state.ResumeTiming();
        parallelSort(&pool, keys.begin(), keys.end(), PairInfoCmp{});
    }
    pool.shutdown();
    state.SetItemsProcessed(state.iterations() * (int64_t)pairKeys().size());
}
BENCHMARK(BM_ParallelSortPairKeys)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Process CPU time (user and system) in seconds: the pool's threads and the
// kernel's page work included.
double processCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto seconds = [](const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// A fixed amount of arithmetic with no memory traffic.
void spin()
{
    uint32_t x = 1;
    for (int i = 0; i < 20000000; ++i)
        x = x * 1664525u + 1013904223u;
    benchmark::DoNotOptimize(x);
}

// How many of the pool's threads the machine grants right now: one spin on
// the calling thread against one per worker at once. On a shared machine this
// bounds the speedup any pool algorithm can show.
double poolCapacity(thread_coop& pool)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point t0 = Clock::now();
    spin();
    Clock::time_point t1 = Clock::now();
    std::vector<std::future<void>> done;
    for (size_t i = 0; i < pool.threadCount(); ++i)
        done.push_back(pool.submit(spin));
    waitFutures(&pool, done);
    Clock::time_point t2 = Clock::now();
    return (double)pool.threadCount() * std::chrono::duration<double>(t1 - t0).count() /
           std::chrono::duration<double>(t2 - t1).count();
}

// std::sort and the pool sort of the same keys, one after the other in every
// iteration, so that a shared machine's load weighs on both alike. The time
// is the pool sort's; "speedup" is std::sort's time over it, "cpu_ratio" the
// pool sort's process CPU time over std::sort's (its overhead, whatever the
// load), "capacity" the threads the machine granted the pool meanwhile.
// Second argument 1: one pool for every iteration, its merge buffer mapped by
// a first, untimed sort, as for every block of a run after the first; 0: a
// new pool per iteration, so every sort maps its merge buffer afresh.
void BM_ParallelSortSpeedup(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const bool reusePool = state.range(1) != 0;
    auto makePool = [&state] {
        auto pool = std::make_unique<thread_coop>();
        for (int i = 0; i < state.range(0); ++i)
            pool->addThread([] {});
        return pool;
    };
    std::unique_ptr<thread_coop> pool = makePool();
    std::vector<PairInfo> keys = pairKeys();
    if (reusePool)
        parallelSort(pool.get(), keys.begin(), keys.end(), PairInfoCmp{});
    double speedups = 0, cpuRatios = 0, capacities = 0;
    bool first = true;
    for (auto _ : state) {
        if (!reusePool && !first) {
            pool->shutdown();
            pool = makePool();
        }
        first = false;
        keys = pairKeys();
        double c0 = processCpuSeconds();
        Clock::time_point t0 = Clock::now();
        std::sort(keys.begin(), keys.end(), PairInfoCmp{});
        Clock::time_point t1 = Clock::now();
        double c1 = processCpuSeconds();
        keys = pairKeys();
        double c2 = processCpuSeconds();
        Clock::time_point t2 = Clock::now();
        parallelSort(pool.get(), keys.begin(), keys.end(), PairInfoCmp{});
        Clock::time_point t3 = Clock::now();
        double c3 = processCpuSeconds();
        double pooled = std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(pooled);
        speedups += std::chrono::duration<double>(t1 - t0).count() / pooled;
        cpuRatios += (c3 - c2) / (c1 - c0);
        capacities += poolCapacity(*pool);
    }
    pool->shutdown();
    state.counters["speedup"] = benchmark::Counter(speedups, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ratio"] = benchmark::Counter(cpuRatios, benchmark::Counter::kAvgIterations);
    state.counters["capacity"] = benchmark::Counter(capacities, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParallelSortSpeedup)->Args({8, 1})->Args({8, 0})->Unit(benchmark::kMillisecond)->UseManualTime();

// A coordinate-sorted block of mate pairs of 50-base reads, 20% duplicated,
// with a few unpaired fragments.
class ReadBlock {
public:
    explicit ReadBlock(size_t reads)
    {
        group_.library = "lib1";
        std::mt19937 rng(9);
        struct Planned {
            uint32_t pos, mpos;
            uint16_t flag;
            uint32_t id;
        };
        std::vector<Planned> planned;
        uint32_t start = 0;
        for (uint32_t id = 0; planned.size() + 2 <= reads; ++id) {
            if (rng() % 5)
                start += 1 + rng() % 60;
            uint32_t mate = start + 150 + rng() % 300;
            if (rng() % 50 == 0) {
                planned.push_back({start, 0, 0, id});
                continue;
            }
            planned.push_back({start, mate, 0x1 | 0x40 | 0x20, id});
            planned.push_back({mate, start, 0x1 | 0x80 | 0x10, id});
        }
        std::sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) { return a.pos < b.pos; });
        uint32_t cigar = 50u << 4;
        std::string bases(50, 'A');
        std::vector<uint8_t> quals(50);
        variant::bam1_t b{};
        for (const Planned& s : planned) {
            for (uint8_t& q : quals)
                q = (uint8_t)(2 + rng() % 39);
            std::string name = "t" + std::to_string(s.id);
            if (variant::bam1_build(&b, name.c_str(), name.size(), s.flag, 0, (int32_t)s.pos, s.pos + 50, 60, 1,
                                    &cigar, s.flag ? 0 : -1, s.flag ? (int32_t)s.mpos : -1, 0, 50, bases.c_str(),
                                    quals.data(), 0, nullptr) < 0)
                std::abort();
            owned_.push_back(std::make_unique<BAMRead>(&b, &group_, 0));
            list.push_back(owned_.back().get());
        }
        std::free(b.data);
    }
    std::vector<Read*> list;

private:
    ReadGroup group_;
    std::vector<std::unique_ptr<BAMRead>> owned_;
};

void BM_MarkDupBlock(benchmark::State& state)
{
    static ReadBlock block(1000000);
    DedupImpl impl;
    AlgoContext ctx;
    std::vector<int32_t> rgToLib{0};
    std::vector<DedupCounter> counters;
    std::vector<Histogram> histograms;
    for (auto _ : state) {
        DupSet dups;
        impl.markDup(ctx, nullptr, 0, 0, UINT32_MAX, block.list, 0x900, dups, rgToLib, counters, 0, histograms,
                     nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(dups.size());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)block.list.size());
}
BENCHMARK(BM_MarkDupBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClusterByCoordTol(benchmark::State& state)
{
    std::mt19937 rng(4);
    std::vector<SingleInfo> source(1000000);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i].pos = (int32_t)(rng() % 20000000);
        source[i].strand = (uint8_t)(rng() & 1);
        source[i].score = (int32_t)(rng() % 4000);
        source[i].order = (int32_t)i;
    }
    std::vector<SingleInfo> keys;
    for (auto _ : state) {
        state.PauseTiming();
        keys = source;
        state.ResumeTiming();
        clusterByCoordTol(keys, SingleInfoCmp{}, 5, 0, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)source.size());
}
BENCHMARK(BM_ClusterByCoordTol)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
