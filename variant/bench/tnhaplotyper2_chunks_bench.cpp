// TNhaplotyper2's read likelihoods of one region, inline against chunked on
// the pool as its engine cuts them ("phmm_chunk_size" 1000): 400 read clips
// of 150 bases against 50 or 100 haplotypes of 450 bases (copies of one
// sequence with a few edits, as assembly gives), on pools of 1, 4, 8 and 16
// threads besides the caller. PairHMM cells (read x haplotype bases) per
// second; the speed-up is the chunked rate over the inline one (target: at
// least 5x at 8 threads with 50 haplotypes or more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VariantContext.h"

namespace {

constexpr int kReads = 400, kReadLength = 150, kHapLength = 450;

struct Region {
    std::vector<std::string> hapBases;
    std::vector<Allele> haps;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    int64_t cells = 0;
};

std::string edited(std::mt19937& rng, std::string s, int edits)
{
    for (int e = 0; e < edits; ++e) {
        const size_t at = 20 + rng() % (s.size() - 40);
        if (rng() % 2)
            s[at] = "ACGT"[rng() % 4];
        else
            s.erase(at, 1 + rng() % 3);
    }
    s.resize(kHapLength, 'A');
    return s;
}

const Region& region(int hapCount)
{
    static std::map<int, std::unique_ptr<Region>> made;
    auto& slot = made[hapCount];
    if (slot)
        return *slot;
    slot = std::make_unique<Region>();
    Region& g = *slot;
    std::mt19937 rng(92 + hapCount);
    std::string base;
    for (int i = 0; i < kHapLength; ++i)
        base += "ACGT"[rng() % 4];
    for (int h = 0; h < hapCount; ++h)
        g.hapBases.push_back(h == 0 ? base : edited(rng, base, 1 + h % 4));
    for (int h = 0; h < hapCount; ++h)
        g.haps.push_back(
            Allele{(const uint8_t*)g.hapBases[h].data(), kHapLength, h == 0 ? (uint32_t)PHMM_HAP_REF : 0u});
    const uint32_t cigar = kReadLength << 4;
    std::vector<uint8_t> quals(kReadLength, 30);
    for (int r = 0; r < kReads; ++r) {
        const std::string& src = g.hapBases[rng() % g.hapBases.size()];
        const int32_t pos = (int32_t)(rng() % (kHapLength - kReadLength));
        std::string bases = src.substr((size_t)pos, kReadLength);
        variant::bam1_t* b = variant::bam1_init();
        if (variant::bam1_build(b, "r", 1, 0, 0, pos, pos + kReadLength, 60, 1, &cigar, -1, -1, 0, kReadLength,
                                bases.data(), quals.data(), 0, nullptr) != 0)
            abort();
        g.reads.emplace_back(new BAMRead(b, nullptr, 0));
        variant::bam1_destroy(b);
        ReadClip c;
        c.read = g.reads.back().get();
        c.readEnd = kReadLength;
        c.refStart = (Locus)pos;
        c.refEnd = (Locus)(pos + kReadLength);
        g.clips.push_back(c);
    }
    std::sort(g.clips.begin(), g.clips.end(), ReadClipLess());
    g.cells = (int64_t)kReads * hapCount * kReadLength * kHapLength;
    return g;
}

// range(0): haplotypes; range(1): pool threads, 0 for one inline call.
void BM_RegionLikelihoods(benchmark::State& state)
{
    const Region& g = region((int)state.range(0));
    const int threads = (int)state.range(1);
    PairHMM hmm(3);
    std::unique_ptr<thread_coop> pool;
    if (threads > 0) {
        pool = std::make_unique<thread_coop>();
        for (int t = 0; t < threads; ++t)
            pool->addThread([] {});
    }
    std::vector<double> matrix(g.clips.size() * g.haps.size());
    for (auto _ : state) {
        std::fill(matrix.begin(), matrix.end(), 0.0);
        computeReadLikelihoodsInChunks(hmm, g.clips, g.haps, matrix.data(), pool.get(), threads > 0 ? 1000 : 0, 0);
        benchmark::DoNotOptimize(matrix.data());
    }
    if (pool)
        pool->shutdown();
    state.counters["cells_per_second"] =
        benchmark::Counter(double(g.cells) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegionLikelihoods)
    ->ArgsProduct({{50, 100}, {0, 1, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
