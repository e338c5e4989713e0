// The UMI consensus caller per thread: families of 5 reads of 150 bases
// called through the same-alignment path and through the event path (the
// reads disagree in alignment), families per second and heap allocations
// (malloc, calloc, realloc and operator new) per family, counted by a hook
// around the allocator. One family should cost its output record only.
#include "algo/umi/ConsensusStat.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiModel.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

// Both atomics are constant-initialised, so the hooks can run before any dynamic initialisation.
// The hooks see the allocations of the whole process, and this switch limits the tally to the
// timed calls.
std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};

// Nothing here may allocate: that would enter malloc again and recurse without end.
void count()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Defining these names in the program replaces the C library's own. The standard operator new gets
// its memory from malloc, so it is counted here without a hook of its own.
extern "C" void* malloc(size_t n)
{
    count();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}
// A call counts as one, whether the block grows in place or moves.
extern "C" void* realloc(void* p, size_t n)
{
    count();
    return __libc_realloc(p, n);
}
// Blocks come from the __libc_ functions above, so they must go back through the matching free.
extern "C" void free(void* p) { __libc_free(p); }

namespace {

constexpr int kReads = 5;
constexpr int kLength = 150;
constexpr int kFamilies = 256;

struct Families {
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<ReadArray> families;

    // Families of kReads reads with 1% substitutions; with disagree, the
    // second read of each family carries a 2-base deletion.
    explicit Families(bool disagree)
    {
        std::mt19937 rng(5);
        const char letters[] = "ACGT";
        for (int f = 0; f < kFamilies; ++f) {
            std::string truth;
            for (int i = 0; i < kLength + 10; ++i)
                truth += letters[rng() % 4];
            ReadArray reads;
            for (int r = 0; r < kReads; ++r) {
                std::vector<uint32_t> cigar = {(uint32_t)kLength << 4 | variant::BAM_CMATCH};
                std::string bases = truth.substr(0, kLength);
                if (disagree && r == 1) {
                    // 70M2D80M: the read still has 70 + 80 = 150 bases but spans 152 of the
                    // reference, so its bases skip truth[70] and truth[71]. The last base taken is
                    // truth[151], which the 10 spare bases of truth make room for.
                    cigar = {70u << 4 | variant::BAM_CMATCH, 2u << 4 | variant::BAM_CDEL,
                             (uint32_t)(kLength - 70) << 4 | variant::BAM_CMATCH};
                    bases = truth.substr(0, 70) + truth.substr(72, kLength - 70);
                }
                for (char& c : bases)
                    if (rng() % 100 == 0)
                        c = letters[rng() % 4];
                std::vector<uint8_t> quals(kLength, 30);
                const std::string name = "f" + std::to_string(f) + "r" + std::to_string(r);
                variant::bam1_t* b = variant::bam1_init();
                const uint32_t refLength = variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
                // Families start 400 bases apart and span at most 152, so reads of different
                // families never overlap.
                if (variant::bam1_build(b, name.c_str(), name.size(), 0, 0, 1000 + f * 400, 1000 + f * 400 + refLength,
                                        60, (uint16_t)cigar.size(), cigar.data(), -1, -1, 0, kLength, bases.c_str(),
                                        quals.data(), 0, nullptr) != 0)
                    std::abort();
                owned.emplace_back(new BAMRead(b, nullptr, 0));
                variant::bam1_destroy(b);
                // The raw pointer stays good when owned grows, since only the unique_ptrs move.
                reads.push_back(owned.back().get());
            }
            families.push_back(reads);
        }
    }
};

void callFamilies(benchmark::State& state, bool disagree)
{
    Families data(disagree);
    UMIParam param;
    param.init();
    UmiModelParam modelParam;
    UMI_MODEL::UMIBaseErrorModel base(modelParam, "base");
    const double rate = 1e-3;
    base.setFixedModel(&rate, 1);
    modelParam.indel_err_cutoff = 4;
    UMI_MODEL::UMIIndelErrorModel indel(modelParam, "indel");
    const double rates[4] = {1e-4, 0.2, 1e-4, 0.2};
    indel.setFixedModel(rates, 4);
    UMIConsensusCaller caller(param, &base, &indel);
    std::deque<variant::bam1_t*> out;
    ConsensusStat stat;
    const ConsensusRegion unbounded{INT64_MIN, INT64_MAX};
    // Warm the thread's workspace and the read decoding.
    for (const ReadArray& f : data.families)
        caller.callFamily("warm", unbounded, f, nullptr, out, stat, nullptr);
    // The records that callFamily appends are left to its caller to free, here and in the timed
    // loop.
    for (variant::bam1_t* b : out)
        variant::bam1_destroy(b);
    out.clear();
    int64_t calls = 0;
    // Both benchmarks run in one process, so the count left by an earlier run must be cleared.
    allocations = 0;
    for (auto _ : state) {
        for (const ReadArray& f : data.families) {
            // Counting covers the call alone, so the benchmark's own work between calls stays out
            // of the figure.
            counting = true;
            caller.callFamily("consensus", unbounded, f, nullptr, out, stat, nullptr);
            counting = false;
            // back() needs a record, so the loop relies on every family yielding one. Taking it
            // off at once keeps the deque from growing, which would add allocations to the count.
            variant::bam1_destroy(out.back());
            out.pop_back();
        }
        calls += kFamilies;
    }
    state.counters["families/s"] = benchmark::Counter((double)calls, benchmark::Counter::kIsRate);
    // 3907 passes over 256 families make calls 1,000,192; the test avoids a division by zero if no
    // pass ran.
    state.counters["alloc/family"] = calls ? (double)allocations.load() / (double)calls : 0;
}

void BM_SameAlignment(benchmark::State& state) { callFamilies(state, false); }
void BM_Events(benchmark::State& state) { callFamilies(state, true); }

}  // namespace

// About 1M families each (3907 passes over 256 families).
BENCHMARK(BM_SameAlignment)->Unit(benchmark::kMillisecond)->Iterations(3907);
BENCHMARK(BM_Events)->Unit(benchmark::kMillisecond)->Iterations(3907);

BENCHMARK_MAIN();
