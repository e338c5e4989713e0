// Read cache throughput: reads loaded and fetched per second in 1000-base
// steps over 1, 2 and 8 inputs, and allocations (operator new) per read.
// Inputs are synthetic SAM records sorted and indexed by samtools in a
// scratch directory.
#include "BenchSupport.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

std::atomic<uint64_t> newCalls{0};

const int kLength = 2000000;
const int kReadsPerInput = 200000;

std::string makeInput(int k)
{
    const std::string& dir = benchTempDir();
    std::string bam = dir + "/in" + std::to_string(k) + ".bam";
    if (FILE* f = fopen((bam + ".bai").c_str(), "r")) {
        fclose(f);
        return bam;
    }
    std::string sam = dir + "/in" + std::to_string(k) + ".sam";
    FILE* out = fopen(sam.c_str(), "w");
    fprintf(out, "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:%d\n@RG\tID:rg%d\tSM:s\n", kLength, k);
    std::mt19937 rng((unsigned)k + 1);
    std::string seq(150, 'A'), qual(150, 'I');
    for (int i = 0; i < kReadsPerInput; ++i) {
        for (char& c : seq)
            c = "ACGT"[rng() & 3];
        fprintf(out, "r%d_%d\t0\tchr1\t%u\t60\t150M\t*\t0\t0\t%s\t%s\tRG:Z:rg%d\n", k, i,
                (unsigned)(rng() % (kLength - 200)) + 1, seq.c_str(), qual.c_str(), k);
    }
    fclose(out);
    runOrStop({"samtools", "sort", "-o", bam, sam});
    runOrStop({"samtools", "index", bam});
    return bam;
}

void loadAndFetch(benchmark::State& state)
{
    const int inputs = (int)state.range(0);
    std::vector<std::unique_ptr<BAMHandle>> owned;
    std::vector<BAMHandle*> handles;
    for (int k = 0; k < inputs; ++k) {
        owned.emplace_back(openBAMHandle(makeInput(k), nullptr, true));
        handles.push_back(owned.back().get());
    }
    ReadCache main(handles, {});
    uint64_t reads = 0, fetched = 0, news = 0;
    for (auto _ : state) {
        std::unique_ptr<ReadCache> cache(main.clone(nullptr));
        cache->setContig("chr1");
        std::vector<Read*> list;
        uint64_t before = newCalls.load();
        for (Locus w = 0; w < (Locus)kLength; w += 1000) {
            cache->advance(w, w + 1000);
            list.clear();
            fetched += (uint64_t)cache->fetch(w, w + 1000, 0, list);
        }
        news += newCalls.load() - before;
        reads += cache->loaded;
    }
    state.counters["reads/s"] = benchmark::Counter((double)reads, benchmark::Counter::kIsRate);
    state.counters["fetched/s"] = benchmark::Counter((double)fetched, benchmark::Counter::kIsRate);
    // operator new calls per loaded read (each read also mallocs its record buffer).
    state.counters["new/read"] = reads ? (double)news / (double)reads : 0;
}

}  // namespace

void* operator new(size_t n)
{
    newCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The replaced operator new allocates with malloc: free is its match, which
// the compiler cannot see once these are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

BENCHMARK(loadAndFetch)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
