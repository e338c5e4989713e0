// The breakend solve alone (seed index, chunks, sort and assignment) on the
// breakends of SVSOLVER_BENCH_DIR/calls.vcf.gz (with ref.fa beside it, as
// svsolver_plant.py writes them; svsolver_vs_bcftools.sh sets the folder):
// without a pool and on pools of 1 and 8 threads. Loaded once; every
// iteration solves again from scratch.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/SVSolver.h"
#include "base/thread_coop.h"
#include "readdata/reference/FAHandle.h"

namespace {

struct Loaded {
    std::unique_ptr<FAHandle> reference;
    AlgoContext ctx;
    std::unique_ptr<SVSolver> stage;
};

Loaded* loaded()
{
    static Loaded* l = [] {
        const char* dir = std::getenv("SVSOLVER_BENCH_DIR");
        if (!dir)
            return (Loaded*)nullptr;
        auto* x = new Loaded;
        x->reference = std::make_unique<FAHandle>((std::string(dir) + "/ref.fa").c_str());
        x->ctx.reference = x->reference.get();
        std::vector<std::string> args = {"SVSolver", "--vcf", std::string(dir) + "/calls.vcf.gz", "/dev/null"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        x->stage = std::make_unique<SVSolver>(x->ctx, (int)args.size(), argv.data());
        x->stage->load();
        return x;
    }();
    return l;
}

void BM_Solve(benchmark::State& state)
{
    Loaded* l = loaded();
    if (!l) {
        state.SkipWithError("SVSOLVER_BENCH_DIR is not set");
        return;
    }
    const int threads = (int)state.range(0);
    std::unique_ptr<ScopedPool> pool = threads ? std::make_unique<ScopedPool>(threads) : nullptr;
    SVSolver& s = *l->stage;
    for (auto _ : state) {
        s.adjacencies.clear();
        for (auto& entry : s.breakends)
            entry.second = nullptr;
        s.solve(pool ? &pool->pool : nullptr);
        benchmark::DoNotOptimize(s.adjacencies.data());
    }
    state.counters["breakends"] = (double)s.breakends.size();
    state.counters["candidates"] = (double)s.adjacencies.size();
    state.counters["breakends/s"] =
        benchmark::Counter((double)s.breakends.size(), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Solve)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
