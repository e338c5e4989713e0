// BAM writing: synchronous against pool-compressed writing of the same
// records at 1, 4 and 8 threads, index built while writing. Not a test.
#include "BenchSupport.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/bam1.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds 200,000 records built in memory in advance, so that the timed loop measures writing and
// not record construction. The object owns the records and the header and frees both in its
// destructor.
struct Records {
    Records()
    {
        header.n_ref = 1;
        header.ref_name = (char**)std::calloc(1, sizeof(char*));
        header.ref_name[0] = strdup("chr1");
        header.ref_len = (uint32_t*)std::calloc(1, sizeof(uint32_t));
        header.ref_len[0] = 100000000;
        std::mt19937 rng(1);
        std::string bases(150, 'A');
        std::vector<uint8_t> quals(150);
        int32_t pos = 0;
        for (int i = 0; i < 200000; ++i) {
            for (auto& c : bases)
                c = "ACGT"[rng() & 3];
            for (auto& q : quals)
                q = (uint8_t)(20 + rng() % 20);
            // Steps of 0 to 39 keep the positions in non-decreasing order, as a coordinate index
            // needs, and the sum stays below 7,800,000, well inside the contig.
            pos += (int32_t)(rng() % 40);
            // The length sits above four operation bits, and operation 0 is a match: 150 << 4 =
            // 2400.
            uint32_t cigar = 150u << 4;
            variant::bam1_t* b = variant::bam1_init();
            std::string name = "read" + std::to_string(i);
            if (variant::bam1_build(b, name.c_str(), name.size(), 0, 0, pos, (uint32_t)pos + 150, 60, 1, &cigar, -1,
                                    -1, 0, 150, bases.data(), quals.data(), 0, nullptr) == 0)
                records.push_back(b);
        }
    }
    ~Records()
    {
        for (auto* b : records)
            variant::bam1_destroy(b);
        variant::bam_header_release(&header);
    }
    variant::bam_header_t header{};
    std::vector<variant::bam1_t*> records;
};

Records& data()
{
    // Built on the first call, which writeFile makes before its loop, then shared by all runs so
    // each variant writes identical records.
    static Records r;
    return r;
}

void writeFile(benchmark::State& state, bool async)
{
    Records& r = data();
    int threads = (int)state.range(0);
    thread_coop pool;
    // The pool is filled in the synchronous case too, but there the writer is never given it.
    for (int i = 0; i < threads; ++i)
        pool.addThread([] {});
    std::string path = benchTempDir() + "/write.bam";
    for (auto _ : state) {
        // A new writer on the same path in each iteration; opening and finishing the file both
        // count in the time.
        BamWriter w(path, {});
        w.open(nullptr, &r.header, 1, 1);
        if (async)
            w.setThreadCoop(&pool);
        for (auto* b : r.records)
            if (w.write(b) < 0)
                state.SkipWithError("write failed");
        if (w.doneBam() < 0)
            state.SkipWithError("done failed");
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)r.records.size());
    // Reached only after the last iteration's writer has been destroyed, so no writer still refers
    // to the pool.
    pool.shutdown();
    unlink(path.c_str());
    unlink((path + ".bai").c_str());
}

void BM_BamWriteSync(benchmark::State& state) { writeFile(state, false); }
void BM_BamWriteAsync(benchmark::State& state) { writeFile(state, true); }

}  // namespace

BENCHMARK(BM_BamWriteSync)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time is used because the CPU time of the calling thread would leave out work done on
// the pool.
BENCHMARK(BM_BamWriteAsync)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
