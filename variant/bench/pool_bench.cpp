/*
 * Measures what a thread_coop pool costs per task and what a TimerScope costs per call. Both pool
 * benchmarks add the requested number of workers, run their tasks in the timed loop and shut the
 * pool down after it. One submits a flat batch from the benchmark thread; the other has tasks that
 * submit and wait for further tasks. They report wall-clock time, as the work is done on other
 * threads.
 */
#include "base/Timer.h"
#include "base/thread_coop.h"

#include <benchmark/benchmark.h>

#include <future>
#include <vector>

namespace {

void startWorkers(thread_coop& pool, int n)
{
    for (int i = 0; i < n; i++)
        pool.addThread([] {});
}

// One million empty tasks submitted by a non-worker and waited for.
void BM_MillionEmptyTasks(benchmark::State& state)
{
    constexpr int kTasks = 1000000;
    thread_coop pool;
    startWorkers(pool, (int)state.range(0));
    std::vector<std::future<void>> done;
    // Reserving here, and clearing below without giving up capacity, keeps reallocation out of the
    // timed loop.
    done.reserve(kTasks);
    for (auto _ : state) {
        for (int i = 0; i < kTasks; i++)
            done.push_back(pool.submit([] {}));
        for (auto& f : done)
            f.get();
        done.clear();
    }
    pool.shutdown();
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_MillionEmptyTasks)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the number of leaves, 4^depth: 16 for depth 2, 4096 for depth 6. The children write to
// this frame's sums, so it must wait for all four before returning.
long forkJoin(thread_coop& pool, int depth)
{
    constexpr int kFanOut = 4;
    if (depth == 0)
        return 1;
    long sums[kFanOut] = {};
    std::future<void> done[kFanOut];
    for (int i = 0; i < kFanOut; i++)
        done[i] = pool.submit([&, i] { sums[i] = forkJoin(pool, depth - 1); });
    long total = 0;
    for (int i = 0; i < kFanOut; i++) {
        // Waiting goes through the pool because this runs on a worker: with one worker, a plain
        // blocking get() would hold the thread the children need.
        pool.wait(done[i]);
        total += sums[i];
    }
    return total;
}

// A tree of tasks six levels deep, every inner task waiting for its children.
void BM_NestedWaits(benchmark::State& state)
{
    constexpr int kDepth = 6;
    thread_coop pool;
    startWorkers(pool, (int)state.range(0));
    long leaves = 0;
    for (auto _ : state) {
        auto root = pool.submit([&] { leaves = forkJoin(pool, kDepth); });
        root.get();
        benchmark::DoNotOptimize(leaves);
    }
    pool.shutdown();
    // Items are leaves, not tasks: 4096 per iteration, against 5461 tasks submitted including the
    // root.
    state.SetItemsProcessed(state.iterations() * leaves);
}
BENCHMARK(BM_NestedWaits)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost a measured call pays, alone and with every thread on one Timer.
void BM_TimerScope(benchmark::State& state)
{
    static Timer* timer = getTimer("bench_timer_scope");
    bool countOnly = state.range(0) != 0;
    for (auto _ : state) {
        TimerScope scope(timer, countOnly);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimerScope)->ArgName("count_only")->Arg(0)->Arg(1)->Threads(1)->Threads(8);

} // namespace

BENCHMARK_MAIN();
