// Memory and speed of the Smith-Waterman trace on the long-read consensus
// window sizes: a noisy clip of Arg 0 bases aligned to Arg 1 bases of reference
// (haplotype-BAM scoring, overhangs as gaps) on the vector and scalar engines,
// with the trace kept whole in a byte a cell (compact 0), whole in 4 bits a
// cell (1), or as the engines choose by size (2: blocks of rows filled again
// above kDefaultBlockCells). The counter "peak_rss_mb" is the process's peak so far:
// run one case per process, e.g.
//   /usr/bin/time -v bench_sw_packed_trace_bench --benchmark_filter='engine:1/clip:5000/window:100000/compact:2$'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "algo/assembler/SWEngine.h"
#include "base/SystemInfo.h"

using namespace SMITHWATERMAN;

namespace {

std::string randomSeq(std::mt19937& rng, size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

// About one error in a hundred bases, as CLR-like reads have.
std::string noisy(std::mt19937& rng, const std::string& src) {
    std::string s;
    for (char c : src) {
        const unsigned r = rng() % 300;
        if (r == 0) continue;
        s += r == 1 ? "ACGT"[rng() % 4] : c;
        if (r == 2) s += "ACGT"[rng() % 4];
    }
    return s;
}

// Args: engine (0 scalar, 1 vector), clip length, window length, compact (0 bytes, 1 nibbles, 2 by size).
void BM_Window(benchmark::State& state) {
    std::mt19937 rng(121);
    const std::string ref = randomSeq(rng, size_t(state.range(2)));
    const std::string clip = noisy(rng, ref.substr(0, size_t(state.range(1))));
    Parameters bam(200, -150, -260, -11);
    if (state.range(3) < 2) bam.blockCells = INT64_MAX;
    if (state.range(3) == 0) bam.packCells = INT64_MAX;
    std::unique_ptr<SWEngine> engine;
    if (state.range(0)) engine = std::make_unique<SWEngineARNEON>();
    else engine = std::make_unique<SWEngineAR>();
    auto align = [&] {
        Cigar c;
        SWPairwiseAlignmentResult r(&c);
        engine->align(r, reinterpret_cast<const uint8_t*>(ref.data()), int32_t(ref.size()),
                      reinterpret_cast<const uint8_t*>(clip.data()), int32_t(clip.size()), bam, OVERHANG_GAP);
        benchmark::DoNotOptimize(r.score);
    };
    // A stage's engine keeps its buffers: time alignments after the first has
    // touched them.
    align();
    for (auto _ : state) align();
    state.counters["cells_per_s"] =
        benchmark::Counter(double(ref.size()) * double(clip.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_mb"] = double(peakRssBytes() >> 20);
    static const char* const keep[] = {" bytes", " nibbles", " by size"};
    state.SetLabel(std::string(state.range(0) ? "vector" : "scalar") + keep[state.range(3)]);
}
BENCHMARK(BM_Window)
    ->ArgNames({"engine", "clip", "window", "compact"})
    ->ArgsProduct({{1, 0}, {5000}, {100000}, {0, 1, 2}})
    ->ArgsProduct({{1, 0}, {30000}, {120000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
