// The Kaltrin caller's per-region read work on a region shaped like the
// pieces of fixture KT (a 500-base window, 150-base reads at tumor and
// normal depth, haplotypes that differ by an SNV or a short indel):
// - its read likelihoods as its engine computes them (prefilter, then the
//   PairHMM in chunks of "phmm_chunk_size" 1000 cells on the pool), inline
//   against pools of 1, 4, 8 and 16 threads besides the caller, for 8 and 32
//   haplotypes: PairHMM cells (read x haplotype bases) per second;
// - its realignment of every scored read to its best haplotype
//   (Smith-Waterman, CIGAR composition, left alignment): reads per second.
// Used by kaltrin_region_vs_tnhaplotyper2.sh; prints numbers only.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VariantContext.h"

namespace {

using Base = TNhaplotyperNovoBase;

constexpr int kWindow = 500, kReadLength = 150, kReads = 400;
constexpr Locus kStart = 1000000;

struct Region {
    std::string ref;
    std::vector<std::string> hapBases;
    std::vector<std::unique_ptr<Haplotype>> haps;
    std::vector<const Haplotype*> hapList;
    std::vector<Allele> alleles;
    ReadGroup groups[2];
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> bestRows;   // the read's own haplotype ahead of the others
    int64_t cells = 0;
};

// Haplotype h > 0: the reference with an SNV, a 1-3 base deletion or a
// 1-3 base insertion at a position of its own, with its CIGAR.
void addHaplotype(Region& g, std::mt19937& rng, int h)
{
    std::string bases = g.ref;
    std::string cigar = std::to_string(kWindow) + "M";
    if (h > 0) {
        const int at = 150 + (int)(rng() % 200), n = 1 + (int)(rng() % 3);
        switch (h % 3) {
        case 0:
            bases[(size_t)at] = bases[(size_t)at] == 'A' ? 'C' : 'A';
            break;
        case 1:
            bases.erase((size_t)at, (size_t)n);
            cigar = std::to_string(at) + "M" + std::to_string(n) + "D" + std::to_string(kWindow - at - n) + "M";
            break;
        default:
            bases.insert((size_t)at, std::string((size_t)n, "ACGT"[rng() % 4]));
            cigar = std::to_string(at) + "M" + std::to_string(n) + "I" + std::to_string(kWindow - at) + "M";
            break;
        }
    }
    g.hapBases.push_back(bases);
    auto hap = std::make_unique<Haplotype>();
    hap->cigar = Cigar::parse(cigar.c_str());
    hap->loc = GenomeLoc{kStart, kStart + (Locus)kWindow, "a"};
    hap->isRef = h == 0;
    g.haps.push_back(std::move(hap));
}

const Region& region(int hapCount)
{
    static std::map<int, std::unique_ptr<Region>> made;
    auto& slot = made[hapCount];
    if (slot)
        return *slot;
    slot = std::make_unique<Region>();
    Region& g = *slot;
    std::mt19937 rng(31 + hapCount);
    for (int i = 0; i < kWindow; ++i)
        g.ref += "ACGT"[rng() % 4];
    for (int h = 0; h < hapCount; ++h)
        addHaplotype(g, rng, h);
    for (int h = 0; h < hapCount; ++h) {
        g.haps[(size_t)h]->bases = g.hapBases[(size_t)h].data();
        g.haps[(size_t)h]->len = g.hapBases[(size_t)h].size();
        g.hapList.push_back(g.haps[(size_t)h].get());
        g.alleles.push_back(Allele{(const uint8_t*)g.hapBases[(size_t)h].data(),
                                   (int32_t)g.hapBases[(size_t)h].size(), h == 0 ? (uint32_t)PHMM_HAP_REF : 0u});
    }
    g.groups[0].sampleIndex = 0;
    g.groups[1].sampleIndex = 1;
    const uint32_t cigar = kReadLength << 4;
    for (int r = 0; r < kReads; ++r) {
        // Two thirds tumor reads, a third normal; the tumor's from any
        // haplotype, the normal's from the reference.
        const bool normal = r % 3 == 2;
        const size_t h = normal ? 0 : rng() % (size_t)hapCount;
        const std::string& src = g.hapBases[h];
        const int32_t at = (int32_t)(rng() % (src.size() - kReadLength));
        std::string bases = src.substr((size_t)at, kReadLength);
        if (rng() % 4 == 0)
            bases[rng() % kReadLength] = "ACGT"[rng() % 4];
        std::vector<uint8_t> quals(kReadLength);
        for (uint8_t& q : quals)
            q = (uint8_t)(20 + rng() % 21);
        const int32_t pos = (int32_t)kStart + at;
        variant::bam1_t* b = variant::bam1_init();
        if (variant::bam1_build(b, "r", 1, 0, 0, pos, pos + kReadLength, 60, 1, &cigar, -1, -1, 0, kReadLength,
                                bases.data(), quals.data(), 0, nullptr) != 0)
            abort();
        g.reads.emplace_back(new BAMRead(b, nullptr, 0));
        variant::bam1_destroy(b);
        g.reads.back()->readGroup = &g.groups[normal ? 1 : 0];
        ReadClip c;
        c.read = g.reads.back().get();
        c.readEnd = kReadLength;
        c.refStart = (Locus)pos;
        c.refEnd = (Locus)(pos + kReadLength);
        g.clips.push_back(c);
        for (int k = 0; k < hapCount; ++k)
            g.bestRows.push_back(k == (int)h ? -1.0 : -5.0 - k);
    }
    g.cells = (int64_t)kReads * hapCount * kReadLength * kWindow;
    return g;
}

Base::Param kaltrinParam()
{
    Base::Param p;
    p.min_clip_len = 10;
    p.phmm_chunk_size = 1000;
    return p;
}

// range(0): haplotypes; range(1): pool threads, 0 for one inline call.
void BM_KaltrinLikelihoods(benchmark::State& state)
{
    const Region& g = region((int)state.range(0));
    const int threads = (int)state.range(1);
    PairHMM hmm(3, NormalSample{1});
    std::unique_ptr<thread_coop> pool;
    if (threads > 0) {
        pool = std::make_unique<thread_coop>();
        for (int t = 0; t < threads; ++t)
            pool->addThread([] {});
    }
    const Base::Param param = kaltrinParam();
    const Interval interval{"a", kStart, kStart + (Locus)kWindow};
    std::vector<int32_t> status;
    std::vector<double> matrix;
    for (auto _ : state) {
        Base::Engine::scoreClips(param, 0, 1, hmm, pool.get(), interval, g.alleles, g.clips, 0, status, matrix);
        benchmark::DoNotOptimize(matrix.data());
    }
    if (pool)
        pool->shutdown();
    state.counters["cells_per_second"] =
        benchmark::Counter(double(g.cells) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KaltrinLikelihoods)
    ->ArgsProduct({{8, 32}, {0, 1, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): haplotypes.
void BM_KaltrinRealign(benchmark::State& state)
{
    const Region& g = region((int)state.range(0));
    std::vector<std::unique_ptr<RealignedRead>> out;
    int64_t realigned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ReadClip> clips = g.clips;
        state.ResumeTiming();
        Base::Engine::realign(g.hapList, g.bestRows, clips, out, g.ref.data(), kStart, kStart + (Locus)kWindow);
        for (const auto& r : out)
            realigned += r != nullptr;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["reads_per_second"] = benchmark::Counter(double(realigned), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KaltrinRealign)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
