// CRAM decoding speed: records per second over a whole file and through
// region cursors in consecutive 1,000-base windows, on one thread and on N
// threads (clones, each walking its share of the windows).
//
// The input is CRAM_BENCH_FILE (with its .crai) decoded against
// CRAM_BENCH_REF; cram_vs_samtools.sh makes both and compares the figures
// with `samtools view -c` on the same file.
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reference/FAHandle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace variant;

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

void BM_CRAMReadWhole(benchmark::State& state)
{
    FAHandle ref(env("CRAM_BENCH_REF").c_str());
    int64_t records = 0;
    for (auto _ : state) {
        std::unique_ptr<BAMHandle> h(openBAMHandle(env("CRAM_BENCH_FILE"), &ref, false));
        if (h->readHeader() < 0)
            state.SkipWithError("header");
        bam1_t* b = nullptr;
        while (h->bam_read1(b) > 0)
            ++records;
        bam1_destroy(b);
    }
    releaseReferenceCache(&ref);
    state.SetItemsProcessed(records);
}
BENCHMARK(BM_CRAMReadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// Windows are dealt to threads in contiguous blocks, as the driver's shards are.
void BM_CRAMWindows1000(benchmark::State& state)
{
    const int threads = (int)state.range(0);
    FAHandle ref(env("CRAM_BENCH_REF").c_str());
    std::atomic<int64_t> records{0};
    for (auto _ : state) {
        std::unique_ptr<BAMHandle> h(openBAMHandle(env("CRAM_BENCH_FILE"), &ref, true));
        if (h->readHeader() < 0)
            state.SkipWithError("header");
        const bam_header_t* hdr = h->getHeader();
        std::vector<std::pair<int, uint32_t>> windows;
        for (int tid = 0; tid < hdr->n_ref; ++tid)
            for (uint32_t begin = 0; begin < hdr->ref_len[tid]; begin += 1000)
                windows.push_back({tid, begin});
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                std::unique_ptr<BAMHandle> c(h->clone());
                c->setHeader(h->getHeader());
                std::unique_ptr<BAMHandle::FetchState> fs(c->newFetchState());
                const size_t from = windows.size() * (size_t)t / (size_t)threads;
                const size_t to = windows.size() * (size_t)(t + 1) / (size_t)threads;
                int64_t n = 0;
                for (size_t i = from; i < to; ++i) {
                    const int begin = (int)windows[i].second;
                    fs->fetch(windows[i].first, begin, begin + 1000, begin);
                    for (; fs->cur; fs->next())
                        ++n;
                }
                records += n;
            });
        }
        for (std::thread& th : pool)
            th.join();
    }
    releaseReferenceCache(&ref);
    state.SetItemsProcessed(records.load());
}
BENCHMARK(BM_CRAMWindows1000)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
