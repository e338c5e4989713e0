// Read-filter chain cost: nanoseconds per read through mapping quality,
// drop/pass flag and read-group tag filters (each alone and the three in a
// row), with the operator new calls per read (expected 0: apply allocates
// nothing).
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/bam/bam1.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

// Raised by the operator new defined further down. It is constant-initialized, so allocations made
// before main, such as those of the benchmark registration, find it ready.
std::atomic<uint64_t> newCalls{0};

// Reads with varied mapping quality, flags and read groups.
std::vector<std::unique_ptr<BAMRead>> makeReads(size_t n)
{
    // A fixed seed, so each benchmark filters the same reads.
    std::mt19937 rng(5);
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::string bases(150, 'A');
    std::vector<uint8_t> quals(150, 30);
    const uint32_t cigar = 150u << 4;
    // grp1 is a prefix of grp10, so a tag filter has to compare the whole value to tell these two
    // groups apart.
    const char* groups[] = {"grp1", "grp10", "grp2"};
    for (size_t i = 0; i < n; ++i) {
        variant::bam1_t* b = variant::bam1_init();
        // About one read in 10 is marked as a duplicate (0x400) and, independently, one in 20 as
        // secondary (0x100); all are flagged as paired (0x1).
        uint16_t flag = (uint16_t)((rng() % 10 == 0 ? 0x400 : 0) | (rng() % 20 == 0 ? 0x100 : 0) | 0x1);
        if (variant::bam1_build(b, "read", 4, flag, 0, (int32_t)(i * 10), (uint32_t)(i * 10 + 150),
                                (uint8_t)(rng() % 61), 1, &cigar, 0, 0, 0, 150, bases.data(), quals.data(), 0,
                                nullptr) != 0)
            abort();
        const char* g = groups[rng() % 3];
        // NM is added ahead of RG, so RG is not the first tag. A Z value is stored with its
        // terminating zero, hence the + 1: grp10 takes 6 bytes.
        if (!variant::bam1_aux_add(b, "NM", 'C', 1, "\0") ||
            !variant::bam1_aux_add(b, "RG", 'Z', (int32_t)strlen(g) + 1, g))
            abort();
        reads.emplace_back(new BAMRead(b, nullptr, 0));
        variant::bam1_destroy(b);
    }
    return reads;
}

void runChain(benchmark::State& state, const std::vector<const char*>& texts)
{
    auto reads = makeReads(4096);
    std::vector<std::unique_ptr<ReadFilter>> chain;
    for (const char* t : texts)
        chain.emplace_back(createReadFilter(t));
    // The count is read after the reads and filters are built, so their allocations are left out
    // of allocs_per_read.
    uint64_t kept = 0, before = newCalls.load();
    for (auto _ : state) {
        for (auto& r : reads) {
            Read* cur = r.get();
            // Each filter gets what the previous one returned. A null result means the read was
            // dropped, and the filters after it are not called, so their order affects the cost.
            for (auto& f : chain)
                if (!(cur = f->apply(cur)))
                    break;
            kept += cur != nullptr;
        }
    }
    benchmark::DoNotOptimize(kept);
    const double n = (double)state.iterations() * (double)reads.size();
    state.SetItemsProcessed((int64_t)n);
    // Rate and invert together give seconds per read, printed with a unit prefix, so 20n stands
    // for 20 nanoseconds.
    state.counters["ns_per_read"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_read"] = (double)(newCalls.load() - before) / n;
}

void BM_MapQual(benchmark::State& s) { runChain(s, {"MapQualFilter,min_map_qual=20"}); }
void BM_FlagDropPass(benchmark::State& s) { runChain(s, {"AlgoFlagFilterModifier,drop=DUP+SECONDARY"}); }
void BM_ReadGroupTag(benchmark::State& s) { runChain(s, {"ReadTagFilter,RG:Z:grp1"}); }
void BM_ChainOfThree(benchmark::State& s)
{
    runChain(s, {"AlgoFlagFilterModifier,drop=DUP+SECONDARY", "MapQualFilter,min_map_qual=20",
                 "ReadTagFilter,-RG:Z:grp10"});
}

}  // namespace

// Counting replacements of the global operators; GCC cannot see that the
// replaced new and delete match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
    // Relaxed order is enough: only the total matters, and no other data is published through the
    // counter.
    newCalls.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhausted memory here, so an empty
    // request asks for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Both the plain and the sized form must be replaced, since memory from the operator new above
// comes from malloc and has to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

BENCHMARK(BM_MapQual);
BENCHMARK(BM_FlagDropPass);
BENCHMARK(BM_ReadGroupTag);
BENCHMARK(BM_ChainOfThree);
BENCHMARK_MAIN();
