// UMI training statistics on one thread: LocusDepthCount::accum over 10M
// reads of 150 bases (bases per second; raw records, which decode their
// bases, and reads with decoded bases) against 100 intervals of 10 kb, and
// the collection of UMI families into a LocusAlleleCount whose sites are all
// training sites (families per second; sizes 1 to 12, so some are
// down-sampled to 8).
#include "algo/umi/LocusStat.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace UMI_MODEL;

// Each simulated read and each UMI family spans this many bases or positions, and the CIGARs in
// makeReads must add up to it.
constexpr int kReadLength = 150;
constexpr uint32_t kIntervalLength = 10000;
// The step exceeds the interval length, so 2,000 positions after each interval belong to none:
// interval 0 starts at 0 and ends at 10000, interval 1 starts at 12000.
constexpr uint32_t kIntervalStep = 12000;
constexpr int kIntervals = 100;

std::vector<TidInterval> trainingIntervals()
{
    std::vector<TidInterval> v;
    for (int i = 0; i < kIntervals; ++i)
        v.push_back({0, (uint32_t)i * kIntervalStep, (uint32_t)i * kIntervalStep + kIntervalLength});
    return v;
}

// Reads sorted by position over the intervals and the gaps between them;
// one in ten carries a 1-base insertion or deletion.
std::vector<std::unique_ptr<BAMRead>> makeReads(size_t count)
{
    // A fixed seed gives the same reads on each run, so timings compare like with like.
    std::mt19937 rng(17);
    std::vector<std::unique_ptr<BAMRead>> reads;
    const uint32_t span = (uint32_t)kIntervals * kIntervalStep;
    variant::bam1_t* b = variant::bam1_init();
    std::string bases(kReadLength, 'A');
    std::vector<uint8_t> quals(kReadLength, 30);
    for (size_t i = 0; i < count; ++i) {
        for (char& c : bases)
            c = "ACGT"[rng() & 3];
        // Even spacing keeps positions in ascending order: 100,000 reads over 1,200,000 positions
        // start 12 apart. The product is taken in 64 bits because i * span passes the 32-bit limit
        // after a few thousand reads.
        const int32_t pos = (int32_t)((uint64_t)i * span / count);
        std::vector<uint32_t> cigar = {(uint32_t)kReadLength << 4};
        // A CIGAR word is the length shifted left by 4, with the operation in the low bits (0
        // match, 1 insertion, 2 deletion). Both variants still consume 150 read bases: 70 + 1 + 79
        // with the insertion, 70 + 80 around the deletion.
        if (rng() % 10 == 0)
            cigar = rng() & 1 ? std::vector<uint32_t>{70u << 4, 1u << 4 | 1, 79u << 4}
                              : std::vector<uint32_t>{70u << 4, 1u << 4 | 2, 80u << 4};
        // The end depends on the CIGAR: a plain read covers 150 reference positions, one with the
        // insertion 149, one with the deletion 151.
        const uint32_t end = (uint32_t)pos + variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
        if (variant::bam1_build(b, "r", 1, 0, 0, pos, end, 60, (uint16_t)cigar.size(), cigar.data(), -1, -1, 0,
                                kReadLength, bases.c_str(), quals.data(), 0, nullptr) < 0)
            std::abort();
        reads.push_back(std::make_unique<BAMRead>(b, nullptr, 0));
        // Called for its effect only, so that decoding is paid here and not inside the timed loop.
        reads.back()->getBases();
    }
    variant::bam1_destroy(b);
    return reads;
}

const std::vector<std::unique_ptr<BAMRead>>& benchReads()
{
    // Built on the first call and shared by both arguments, so they are measured on identical
    // reads. The caller fetches it before its loop, which keeps construction out of the timing.
    static const std::vector<std::unique_ptr<BAMRead>> reads = makeReads(100000);
    return reads;
}

// Arg 0: raw records; 1: reads.
void BM_DepthAccum(benchmark::State& state)
{
    const std::vector<std::unique_ptr<BAMRead>>& reads = benchReads();
    LocusDepthCount depth(trainingIntervals(), 3);
    size_t i = 0;
    for (auto _ : state) {
        BAMRead* read = reads[i].get();
        if (state.range(0) == 0)
            depth.accum(&read->bam);
        else
            depth.accum(static_cast<Read*>(read));
        // Wraps without a division. The fixed 10,000,000 iterations pass over the 100,000 reads
        // 100 times, and depth keeps growing because it is not reset.
        i = i + 1 == reads.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(depth.lookup(0, 5000));
    state.SetItemsProcessed((int64_t)state.iterations() * kReadLength);
    state.SetLabel("items: bases");
}
BENCHMARK(BM_DepthAccum)->Arg(0)->Arg(1)->Iterations(10000000)->Unit(benchmark::kNanosecond);

// refPos and obs run in parallel with n entries each: obs[i] lists the observations of the
// family's reads at refPos[i].
struct Family {
    int32_t n;
    std::vector<int64_t> refPos;
    std::vector<std::vector<bq_t>> obs;
};

std::vector<Family> makeFamilies(size_t count)
{
    std::mt19937 rng(23);
    std::vector<Family> families(count);
    for (Family& f : families) {
        f.n = kReadLength;
        // The offset is at most 9849, so the last of the 150 positions is at most 9998 within its
        // interval and no family reaches into a gap.
        const int64_t start = (int64_t)(rng() % kIntervals) * kIntervalStep + rng() % (kIntervalLength - kReadLength);
        const int size = 1 + (int)(rng() % 12);
        for (int i = 0; i < f.n; ++i) {
            f.refPos.push_back(start + i);
            std::vector<bq_t> list;
            // One draw in 50 picks a random code from 0 to 3, and a quarter of those are 0 again,
            // so about 1.5% of observations differ from code 0. Qualities run from 20 to 39.
            for (int j = 0; j < size; ++j)
                list.push_back({(int8_t)(rng() % 50 == 0 ? rng() % 4 : 0), (uint8_t)(20 + rng() % 20)});
            f.obs.push_back(std::move(list));
        }
    }
    return families;
}

void BM_FamilyCollection(benchmark::State& state)
{
    static const std::vector<Family> families = makeFamilies(2000);
    const std::vector<TidInterval> intervals = trainingIntervals();
    LocusDepthCount depth(intervals, 3);
    // Gives each site a depth of 100 on base 0, the code most family observations carry. This must
    // come before fillAlleleCount, which is called on these depths.
    for (auto& entry : depth.counts)
        for (DepthCount& d : entry.second)
            d.base[0] = 100;
    LocusAlleleCount counts(intervals);
    // One flag per interval position, 100 * 10,000 in all; gap positions have no flag.
    depth.fillAlleleCount(std::vector<bool>((size_t)kIntervals * kIntervalLength, true), counts);
    size_t i = 0;
    for (auto _ : state) {
        const Family& f = families[i];
        counts.collectFamily(0, f.n, f.refPos.data(), f.obs, true, 4);
        i = i + 1 == families.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(counts.lookup(0, 5000));
    state.SetItemsProcessed((int64_t)state.iterations());
    state.SetLabel("items: families of 150 positions");
}
BENCHMARK(BM_FamilyCollection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
