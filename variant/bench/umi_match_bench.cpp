// UMI correction by matching on one large cluster: groups per second for
// each strategy, with 1 and 8 pool threads. Clusters: distinct random
// 12-mers with Zipf copy numbers (plus one-substitution copies), and 30-mers
// with substitution and indel copies. The figure to watch is the time of
// 400,000 groups against 200,000: the segment and minimizer strategies
// must stay sub-quadratic (at most 2.5x). The whole-cluster strategy
// (modes 0 and 1) is quadratic and runs on a smaller cluster.
#include "algo/umi/BarcodeECCModelByMatch.h"
#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct BenchCluster {
    std::vector<std::unique_ptr<BAMRead>> reads;
    SingleReadCluster cluster;
    size_t groups = 0;
};

std::unique_ptr<BAMRead> readWithUmi(const std::string& umi, size_t serial)
{
    std::string name = "r" + std::to_string(serial);
    std::string aux = {'R', 'X', 'Z'};
    aux += umi;
    aux.push_back('\0');
    variant::bam1_t b{};
    const uint32_t cigar = 1u << 4;   // 1M
    const char base = 'A';
    const uint8_t qual = 30;
    if (variant::bam1_build(&b, name.c_str(), name.size(), 0, 0, 100, 101, 60, 1, &cigar, -1, -1, 0, 1, &base,
                            &qual, (int32_t)aux.size(), reinterpret_cast<const uint8_t*>(aux.data())) < 0)
        std::abort();
    auto read = std::make_unique<BAMRead>(&b, nullptr, 0);
    std::free(b.data);
    return read;
}

char otherBase(std::mt19937& rng, char b)
{
    char c;
    do
        c = "ACGT"[rng() % 4];
    while (c == b);
    return c;
}

// Distinct true UMIs of the given length, copy numbers Zipf-like; each
// copy carries a substitution (and with indels, sometimes an indel) with
// probability 1/4.
BenchCluster makeCluster(size_t molecules, int length, bool indels)
{
    std::mt19937 rng(42);
    BenchCluster c;
    std::set<std::string> truths, seen;
    while (truths.size() < molecules) {
        std::string u;
        for (int i = 0; i < length; ++i)
            u.push_back("ACGT"[rng() % 4]);
        truths.insert(u);
    }
    size_t rank = 0;
    for (const std::string& truth : truths) {
        int copies = std::max(1, (int)(200.0 / std::pow((double)(++rank % 5000) + 1, 1.1)));
        for (int k = 0; k < copies; ++k) {
            std::string u = truth;
            if (k > 0 && rng() % 4 == 0) {
                size_t at = rng() % u.size();
                if (indels && rng() % 3 == 0)
                    u.erase(at, 1);
                else
                    u[at] = otherBase(rng, u[at]);
            }
            seen.insert(u);
            c.reads.push_back(readWithUmi(u, c.reads.size()));
            c.cluster.reads.push_back(c.reads.back().get());
        }
    }
    c.groups = seen.size();
    return c;
}

const BenchCluster& cluster(size_t molecules, int length, bool indels)
{
    static std::map<std::tuple<size_t, int, bool>, BenchCluster> made;
    auto key = std::make_tuple(molecules, length, indels);
    auto it = made.find(key);
    if (it == made.end())
        it = made.emplace(key, makeCluster(molecules, length, indels)).first;
    return it->second;
}

// Args: mode, molecules, UMI length, indel allowance, pool threads (0: none).
void BM_UmiMatch(benchmark::State& state)
{
    const int32_t mode = (int32_t)state.range(0);
    const int32_t lev = (int32_t)state.range(3);
    const BenchCluster& c = cluster((size_t)state.range(1), (int)state.range(2), lev > 0);
    std::unique_ptr<ScopedPool> pool = state.range(4) ? std::make_unique<ScopedPool>((int)state.range(4)) : nullptr;
    BarcodeECCModelByMatch model("RX", 1, lev, mode);
    size_t families = 0;
    for (auto _ : state) {
        SingleReadClusterArray out;
        model.groupSingle(c.cluster, out, nullptr, pool ? &pool->pool : nullptr);
        families = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["groups"] = (double)c.groups;
    state.counters["families"] = (double)families;
    state.counters["groups_per_s"] = benchmark::Counter((double)c.groups, benchmark::Counter::kIsIterationInvariantRate);
}

void Strategies(benchmark::internal::Benchmark* b)
{
    for (int threads : {0, 1, 8}) {
        for (int mode : {10, 11, -10, 90, 91})
            for (int molecules : {200000, 400000})
                b->Args({mode, molecules, 12, 0, threads});
        for (int mode : {90, 91})
            for (int molecules : {50000, 100000})
                b->Args({mode, molecules, 30, 1, threads});
        for (int mode : {0, 1})
            b->Args({mode, 20000, 12, 0, threads});
    }
}

}  // namespace

BENCHMARK(BM_UmiMatch)->Apply(Strategies)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
