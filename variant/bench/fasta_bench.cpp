// FASTA fetch throughput: 1 kb windows, walked in order (no seeks) and at
// random places. FASTA_BENCH_FILE names an indexed reference (its ".fai"
// beside it) and FASTA_BENCH_CONTIG one of its contigs; by default a 64 Mb
// single-contig reference with 60-base lines is generated in a scratch directory.
#include "BenchSupport.h"
#include "readdata/reference/FAHandle.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures how fast 1000-base windows are fetched from an indexed FASTA. The benchmarks share one
// Reference, built on first use and destroyed at exit, when generated files are deleted. Each
// works through a FAHandle of its own, gets the contig and its length from contigOf, and reuses
// one output buffer, so opening, lookup and allocation stay outside the timed loop.
struct Reference {
    std::string path;
    std::string contig;
    uint32_t length = 0;
    bool generated = false;

    Reference()
    {
        if (const char* p = std::getenv("FASTA_BENCH_FILE")) {
            path = p;
            const char* c = std::getenv("FASTA_BENCH_CONTIG");
            // An empty name makes contigOf take the first contig in the index.
            contig = c ? c : "";
        } else {
            generate();
        }
    }
    ~Reference()
    {
        if (generated) {
            std::remove(path.c_str());
            std::remove((path + ".fai").c_str());
        }
    }

    void generate()
    {
        path = benchTempDir() + "/reference.fa";
        contig = "chrB";
        const uint32_t kLength = 64u << 20, kLine = 60;
        std::ofstream out(path, std::ios::binary);
        std::string header = ">" + contig + "\n";
        out << header;
        std::mt19937 rng(1);
        const char bases[] = "ACGTacgt";
        std::string line(kLine + 1, '\n');
        for (uint32_t at = 0; at < kLength; at += kLine) {
            // 64u << 20 is 67108864 bases, which 60 does not divide: the last line holds 4 bases,
            // and min keeps the total exact.
            uint32_t n = std::min(kLine, kLength - at);
            for (uint32_t i = 0; i < n; ++i)
                line[i] = bases[rng() & 7];
            // A full line leaves the newline at index 60, but a short last line needs its own,
            // here at index 4.
            line[n] = '\n';
            out.write(line.data(), n + 1);
        }
        std::ofstream fai(path + ".fai");
        // The sequence starts right after the header, 6 bytes for ">chrB\n", and each full line
        // takes 61 bytes for 60 bases. These numbers must match what was written above, or fetches
        // would read the wrong bytes.
        fai << contig << '\t' << kLength << '\t' << header.size() << '\t' << kLine << '\t' << kLine + 1 << '\n';
        // Set only for files made here, so the destructor leaves a reference named by the
        // environment alone.
        generated = true;
    }
};

Reference& reference()
{
    static Reference ref;
    return ref;
}

// The contig to fetch from and its length.
uint32_t contigOf(FAHandle& fa, std::string& name)
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    fa.getContigs(contigs, positions);
    for (const Contig& c : contigs)
        if (name.empty() || name == c.name) {
            // Writes the chosen name back, so a caller that passed an empty one can fetch with it.
            name = c.name;
            return c.end;
        }
    return 0;
}

void BM_FetchSequential1kb(benchmark::State& state)
{
    Reference& ref = reference();
    FAHandle fa(ref.path.c_str());
    std::string contig = ref.contig;
    uint32_t length = contigOf(fa, contig);
    std::vector<char> out(1000);
    uint32_t at = 0;
    for (auto _ : state) {
        // Starts over when a whole window no longer fits. The generated contig gives 67108 windows
        // per pass, so the jump back hardly counts.
        if (at + 1000 > length)
            at = 0;
        benchmark::DoNotOptimize(fa.fetch(contig.c_str(), at, at + 1000, out.data()));
        at += 1000;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FetchSequential1kb);

void BM_FetchRandom1kb(benchmark::State& state)
{
    Reference& ref = reference();
    FAHandle fa(ref.path.c_str());
    std::string contig = ref.contig;
    uint32_t length = contigOf(fa, contig);
    std::vector<char> out(1000);
    std::mt19937 rng(7);
    for (auto _ : state) {
        // Starts run from 0 to length - 1001, so a window ends inside the contig. The contig must
        // be longer than 1000 bases.
        uint32_t at = rng() % (length - 1000);
        benchmark::DoNotOptimize(fa.fetch(contig.c_str(), at, at + 1000, out.data()));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FetchRandom1kb);

// Copies of one primary handle on several threads, as walkers use them.
void BM_FetchRandom1kbThreads(benchmark::State& state)
{
    // A function-local static is initialised once, safely across threads.
    static FAHandle primary(reference().path.c_str());
    FAHandle fa(primary);
    std::string contig = reference().contig;
    uint32_t length = contigOf(fa, contig);
    std::vector<char> out(1000);
    // Each thread gets its own seed, so the threads read different places yet repeat them on every
    // run.
    std::mt19937 rng(7 + state.thread_index());
    for (auto _ : state) {
        uint32_t at = rng() % (length - 1000);
        benchmark::DoNotOptimize(fa.fetch(contig.c_str(), at, at + 1000, out.data()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchRandom1kbThreads)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
