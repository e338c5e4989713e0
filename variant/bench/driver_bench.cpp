// Per-shard overhead of the walk: cutting, scheduling, engine calls, hand-in
// and ordered merging, with a stage that does nothing, over a synthetic
// 3 Gb contig list (24 contigs of 125 Mb, 1 Mb shards, 1000-base steps).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/Algo.h"
#include "base/thread_coop.h"
#include "driver/Driver.h"
#include "driver/Sharder.h"
#include "driver/Walker.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Times complete walks over a contig list with a stage whose engine does no work, so what remains
// is the cost of the machinery around it. Every iteration builds a new Sharder, which the walkers
// on the pool and the Merger on its own thread share until both sides have finished. The contig
// list, the stage and the pool are set up once, outside the timed loop.
class NoOpStage : public Algo {
public:
    class NoOpEngine : public Algo::Engine {
    public:
        using Algo::Engine::Engine;
        void exec(Locus, Locus) override {}
        // merge deletes the Result it is handed, so each call has to return a heap object of its
        // own.
        Result* done() override { return new Result; }
    };
    explicit NoOpStage(const AlgoContext& ctx) : Algo(ctx, "noop") {}
    void merge(const Shard&, Result* r) override { delete r; }
    Engine* createEngine(const AlgoContext& ctx) override { return new NoOpEngine(ctx, *this); }
};

// A reference whose index claims 3 Gb; the no-op stage never fetches.
std::string syntheticReference()
{
    // Kept between calls, because the benchmark function runs several times and needs only one
    // scratch directory.
    static std::string path;
    if (!path.empty())
        return path;
    char dir[] = "/tmp/driver-bench-XXXXXX";
    if (!mkdtemp(dir))
        abort();
    path = std::string(dir) + "/ref.fa";
    FILE* fa = fopen(path.c_str(), "w");
    fputs(">chr1\nACGT\n", fa);
    fclose(fa);
    FILE* fai = fopen((path + ".fai").c_str(), "w");
    // Columns are name, length, offset, bases per line and bytes per line. The offset 6 skips the
    // header ">chr1\n", and every contig points at the same four bases. 24 times 125000000 makes
    // the 3 Gb.
    for (int i = 1; i <= 24; ++i)
        fprintf(fai, "chr%d\t125000000\t6\t4\t5\n", i);
    fclose(fai);
    return path;
}

void BM_WalkNoOpStage(benchmark::State& state)
{
    FAHandle reference(syntheticReference().c_str());
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> index;
    reference.getContigs(contigs, index);
    std::vector<Interval> regions;
    for (const Contig& c : contigs)
        regions.push_back(Interval{c.name, c.start, c.end});
    std::vector<Shard> stretches = regionStretches(regions);

    DriverOptions opts;
    opts.threadCount = (int32_t)state.range(0);
    opts.referenceHandle = &reference;
    opts.runMode = RUN_TRAVERSAL;
    opts.progressLevel = 0;
    AlgoContext ctx;
    NoOpStage stage(ctx);
    std::vector<Algo*> stages = {&stage};
    thread_coop pool;
    for (int i = 0; i < opts.threadCount; ++i)
        pool.addThread([] {});

    int64_t shards = 0;
    for (auto _ : state) {
        Sharder sharder(stretches, opts);
        std::thread output([&] { Merger(sharder, stages).run(); });
        std::vector<std::unique_ptr<Walker>> walkers;
        std::vector<std::future<void>> futures;
        for (int32_t i = 0; i < opts.threadCount; ++i) {
            walkers.push_back(std::make_unique<Walker>(sharder, contigs, index, opts, stages, pool, i));
            // The task captures the Walker's own address, which stays put when a later push_back
            // moves the unique_ptrs in the vector.
            Walker* w = walkers.back().get();
            futures.push_back(pool.submit([w] { w->walk(); }));
        }
        for (auto& f : futures)
            f.get();
        // The Merger thread uses sharder by reference, so it must be joined before the loop body
        // ends and destroys it.
        output.join();
        // A fixed figure, not a count: 3 Gb in 1 Mb shards. It has to follow any change to the
        // contig list or the shard size.
        shards += 3000;
    }
    pool.shutdown();
    opts.referenceHandle = nullptr;
    state.SetItemsProcessed(shards);
    // Rate and invert together give seconds per shard: 3000 shards in 0.015 s come out as
    // 0.000005, or 5 microseconds.
    state.counters["us_per_shard"] =
        benchmark::Counter((double)shards, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Real time is needed since the work runs on other threads while the benchmark's own thread mostly
// waits.
BENCHMARK(BM_WalkNoOpStage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
