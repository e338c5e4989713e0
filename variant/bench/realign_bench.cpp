// Consensus scoring of one large realignment target: 2,000 reads against 50
// consensuses, serially and split over a pool of 1, 4 and 8 threads (compare
// the lines), and the mismatch sum of one read at one placement.
#include "algo/realign/ConsensusRealign.h"
#include "base/thread_coop.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The entries of reads point into the strings of bases and the vectors of quals, so those two must
// not be changed once reads is filled.
struct Target {
    std::string window;
    std::vector<Consensus> consensuses;
    std::vector<std::string> bases;
    std::vector<std::vector<uint8_t>> quals;
    std::vector<ScoredRead> reads;
    std::vector<int32_t> starts;
    int32_t left = 100000;
};

// Reads of 100 bases from the consensuses (a few errors each) over a
// 700-base window, each at the window position it was taken from, as an
// aligner would have put it.
const Target& target()
{
    static const Target t = [] {
        Target t;
        std::mt19937 rng(9);
        for (int i = 0; i < 700; ++i)
            t.window += "ACGT"[rng() & 3];
        for (int k = 0; k < 50; ++k) {
            // Events lie 200 to 499 bases into the window, well away from both of its ends.
            int32_t locus = t.left + 200 + (int32_t)(rng() % 300);
            // Odd k makes an insertion: one reference base against A plus 2 or 4 Cs. Even k makes
            // a deletion: 2 to 6 reference bases against a single A, so at most 5 bases are lost.
            if (k % 2)
                t.consensuses.push_back(createConsensus(t.window, t.left, locus, 1, "A" + std::string(1 + k % 4, 'C')));
            else
                t.consensuses.push_back(createConsensus(t.window, t.left, locus, 2 + k % 5, "A"));
        }
        for (int i = 0; i < 2000; ++i) {
            const Consensus& c = t.consensuses[rng() % t.consensuses.size()];
            // Starts run from 100 to 549, so a read ends at offset 649 at most. Even a consensus 5
            // bases shorter than the window yields all 100 bases, which the fixed r.length relies
            // on.
            size_t start = 100 + rng() % 450;
            t.starts.push_back(t.left + (int32_t)start);
            std::string b = c.sequence.substr(start, 100);
            // One base in 50 is redrawn, and a quarter of the redraws hit the same base again,
            // which leaves about 1.5 changed bases per read.
            for (char& ch : b)
                if (rng() % 50 == 0)
                    ch = "ACGT"[rng() & 3];
            t.bases.push_back(b);
            t.quals.emplace_back(100, (uint8_t)30);
        }
        // Pointers are taken in a second pass, when bases and quals have stopped growing, so no
        // reallocation can invalidate them.
        for (size_t i = 0; i < t.bases.size(); ++i) {
            ScoredRead r;
            r.bases = (const uint8_t*)t.bases[i].data();
            r.quals = t.quals[i].data();
            r.length = 100;
            r.start = t.starts[i];
            r.mismatchScore = mismatchQualitySum(r, t.window, t.left, 0, INT64_MAX);
            // The unchanged placement is the starting score that a consensus has to beat.
            r.alignedScore = r.mismatchScore;
            t.reads.push_back(r);
        }
        // Returning t keeps the pointers valid: even if it is moved, a vector hands over its
        // buffer and the elements stay in place.
        return t;
    }();
    return t;
}

void BM_ConsensusScoringSerial(benchmark::State& state)
{
    const Target& t = target();
    for (auto _ : state) {
        // A fresh copy each round, so nothing left in c by one search reaches the next; the
        // copying is timed too.
        std::vector<Consensus> c = t.consensuses;
        Placements p;
        benchmark::DoNotOptimize(findBestConsensus(t.window, t.left, t.reads, c, p));
    }
    // One item is a read scored against a consensus: 2,000 x 50 = 100,000 per iteration.
    state.SetItemsProcessed(state.iterations() * (int64_t)(t.reads.size() * t.consensuses.size()));
}
BENCHMARK(BM_ConsensusScoringSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConsensusScoringPool(benchmark::State& state)
{
    const Target& t = target();
    // The threads are started before the loop and shut down after it, so neither is timed. Wall
    // time is reported because the CPU time of the calling thread would miss the work of the pool.
    thread_coop pool;
    for (int i = 0; i < state.range(0); ++i)
        pool.addThread([] {});
    for (auto _ : state) {
        std::vector<Consensus> c = t.consensuses;
        Placements p;
        benchmark::DoNotOptimize(findBestConsensusCoop(&pool, t.window, t.left, t.reads, c, p, 10000));
    }
    pool.shutdown();
    state.SetItemsProcessed(state.iterations() * (int64_t)(t.reads.size() * t.consensuses.size()));
}
BENCHMARK(BM_ConsensusScoringPool)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MismatchQualitySum(benchmark::State& state)
{
    const Target& t = target();
    size_t i = 0;
    for (auto _ : state) {
        // Walks through all reads in turn and wraps around, so the result does not hang on a
        // single read.
        const ScoredRead& r = t.reads[i++ % t.reads.size()];
        benchmark::DoNotOptimize(mismatchQualitySum(r, t.window, t.left, 3, INT64_MAX));
    }
}
BENCHMARK(BM_MismatchQualitySum);

}  // namespace

BENCHMARK_MAIN();
