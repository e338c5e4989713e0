// Structural-variant detection core: the second-stage pairing tasks on the
// pool (candidate pairs per second, 10,000 and 100,000 seeded records, 1 to 8
// threads; one record in eight has a partner, the rest search every later
// record) and the grouping of duplicate records (10,000 and 50,000 records;
// offers per second; 2,000 for a quick look).
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/SVDetect.h"
#include "base/thread_coop.h"

namespace {

// Builds synthetic breakpoint records on two contigs and times two steps on them: pairing through
// a seed index on a thread pool, and grouping of duplicates. The generator is seeded with the
// record count, so runs of one size share their input. Pairing prepares records and seeds once and
// starts each iteration with an empty result map; grouping builds new records with the timer
// paused.
std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

PointMtStruct point(WordArena& arena, char orient, uint32_t pos, const std::string& clip, const std::string& anchor)
{
    PointMtStruct p;
    p.orient = orient;
    // Stops the process instead of dropping a record, so the set always has the size its loop
    // produces.
    if (!encodePoint(p, clip, anchor, arena))
        abort();
    p.pos = pos;
    p.end = pos + 1;
    p.support = 6;
    p.mapqSum = 360;
    return p;
}

// n records on two contigs: n / 16 junctions (an 'R' end on c1 and an 'L' end
// on c2), the rest random.
struct Records {
    // Declared before points, so it is destroyed after them.
    WordArena arena;
    PointMap points;
    explicit Records(size_t n)
    {
        std::mt19937 rng{uint32_t(n)};
        const std::string g1 = randomBases(rng, 200000), g2 = randomBases(rng, 200000);
        auto& c1 = points["c1"];
        auto& c2 = points["c2"];
        c1.reserve(n);
        c2.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t pos = uint32_t(100 + i * 20);
            // Each run of eight indices gives one joined pair and six random records, so 10,000
            // records hold 1,250 pairs. The extra ++i below accounts for the pair's second record.
            if (i % 8 == 0) {
                // The ranges keep both 60-base slices inside the 200,000-base contigs: x - 60 is
                // at least 40 and y + 60 at most 199,059.
                const uint32_t x = 100 + uint32_t(rng() % 199000), y = uint32_t(rng() % 199000);
                const std::string u = g1.substr(x - 60, 60), v = g2.substr(y, 60);
                // Both ends span the same junction. The last 40 bases of u and the first 35 of v
                // occur in both records, 75 shared bases against a minMatchLen of 40.
                c1.push_back(point(arena, 'R', pos, v.substr(0, 35), u.substr(10)));
                c2.push_back(point(arena, 'L', pos, u.substr(20), v.substr(0, 45)));
                ++i;
            } else {
                (i % 2 ? c1 : c2).push_back(point(arena, i % 3 ? 'L' : 'R', pos, randomBases(rng, 40), randomBases(rng, 60)));
            }
        }
    }
};

void BM_PairSeeded(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const int threads = int(state.range(1));
    Records r(n);
    const std::map<std::string, uint32_t> index{{"c1", 0}, {"c2", 1}};
    std::vector<PMUGroup> groups;
    // The seeds and s.k must use this same k.
    const int k = seedKmerSize(40);
    const SeedSet seeds = seedBreakpoints(r.points, 40, k, 3);
    ScopedPool pool(threads);
    FILE* quiet = fopen("/dev/null", "w");
    uint64_t pairs = 0;
    for (auto _ : state) {
        JunctionMap map;
        std::mutex m;
        PairingProgress progress;
        // Number of unordered pairs: a count of 10,000 gives 49,995,000.
        progress.totalPairs = seeds.count * (seeds.count - 1) / 2;
        PairingShared s;
        s.groups = &groups;
        s.threshold = 3;
        s.minMatchLen = 40;
        s.k = k;
        s.seeds = &seeds.map;
        s.minDistance = 150;
        s.breakends = &map;
        s.breakendMutex = &m;
        s.contigIndex = &index;
        s.progress = &progress;
        s.progressOut = quiet;
        // The shared state points at locals of this iteration, and the counter is read right after
        // the call, so the work must be finished on return.
        pairSeededBreakpoints(&pool.pool, seeds, s);
        pairs += progress.counter;
        benchmark::DoNotOptimize(map.size());
    }
    fclose(quiet);
    state.counters["pairs/s"] = benchmark::Counter(double(pairs), benchmark::Counter::kIsRate);
}
// Wall time is used because the work runs on pool threads, which the main thread's CPU time would
// miss.
BENCHMARK(BM_PairSeeded)
    ->ArgsProduct({{10000, 100000}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_Grouping(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Records r(n);
        std::vector<PMUGroup> groups;
        state.ResumeTiming();
        groupDuplicatePoints(r.points, groups, r.arena, false);
        benchmark::DoNotOptimize(groups.size());
    }
    // Offers are computed from n, not counted: 2,000 records give 1,999,000 per iteration.
    state.counters["offers/s"] =
        benchmark::Counter(double(n) * double(n - 1) / 2 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Grouping)->Arg(2000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
