// Path CIGARs of 64 assembled haplotypes of 400 to 600 bases against a
// 700-base reference haplotype, per Smith-Waterman engine and "stitch"
// setting. Each run aligns on a fresh thread so that the thread's engine is
// the one asked for; times are that thread's CPU time. A run whose CIGARs
// differ from those of the scalar engine without stitching fails.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/PathCigar.h"
#include "algo/assembler/SWEngine.h"

using namespace SMITHWATERMAN;

namespace {

std::string randomSeq(std::mt19937& rng, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) s += "ACGT"[rng() % 4];
    return s;
}

// A few substitutions and short indels, away from the ends.
std::string smallEdits(std::mt19937& rng, std::string s, int edits) {
    for (int e = 0; e < edits; ++e) {
        size_t pos = 20 + rng() % (s.size() - 40);
        switch (rng() % 3) {
        case 0: s[pos] = "ACGT"[rng() % 4]; break;
        case 1: s.insert(pos, randomSeq(rng, 1 + rng() % 5)); break;
        default: s.erase(pos, 1 + rng() % 5); break;
        }
    }
    return s;
}

struct Workload {
    std::string ref;
    std::vector<std::string> paths;
    std::vector<CigarUtils::PathBases> in;

    Workload() {
        std::mt19937 rng(9);
        ref = randomSeq(rng, 700);
        // Six founders spanning the reference, each missing 100 to 300 bases
        // somewhere; the haplotypes vary them, so neighbours share long parts.
        std::vector<std::string> founders;
        for (int k = 0; k < 6; ++k) {
            size_t cut = 100 + rng() % 201, at = 50 + rng() % (700 - cut - 100);
            founders.push_back(smallEdits(rng, ref.substr(0, at) + ref.substr(at + cut), 3));
        }
        for (int k = 0; k < 64; ++k) paths.push_back(smallEdits(rng, founders[rng() % founders.size()], 1 + rng() % 3));
        for (const std::string& p : paths) in.emplace_back(p.data(), p.size());
    }
};

const Workload& workload() {
    static const Workload w;
    return w;
}

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

std::vector<std::string> cigarTexts(const std::vector<Cigar>& cigars) {
    std::vector<std::string> out;
    for (const Cigar& c : cigars) out.push_back(c.toString());
    return out;
}

// Runs f on a new thread whose engine is the one named.
template <class F>
void onThreadWithEngine(const char* engine, F f) {
    setenv("swimpl", engine, 1);
    std::thread(f).join();
}

const std::vector<std::string>& baseline() {
    static const std::vector<std::string> b = [] {
        std::vector<std::string> out;
        onThreadWithEngine("base-ar", [&] {
            SWEngine::threadEngine()->setStitch(0);
            const Workload& w = workload();
            out = cigarTexts(CigarUtils::calculatePathCigars(w.ref.data(), w.ref.size(), w.in));
        });
        return out;
    }();
    return b;
}

// Args: engine (0 scalar "base-ar", 1 vector "neon-ar"), "stitch" setting.
void BM_PathCigars(benchmark::State& state) {
    const char* engine = state.range(0) ? "neon-ar" : "base-ar";
    const std::vector<std::string>& expected = baseline();
    const Workload& w = workload();
    bool same = true;
    onThreadWithEngine(engine, [&] {
        SWEngine::threadEngine()->setStitch(int(state.range(1)));
        for (auto _ : state) {
            const double t0 = threadCpuSeconds();
            std::vector<Cigar> cigars = CigarUtils::calculatePathCigars(w.ref.data(), w.ref.size(), w.in);
            state.SetIterationTime(threadCpuSeconds() - t0);
            same = same && cigarTexts(cigars) == expected;
        }
    });
    if (!same) state.SkipWithError("CIGARs differ from the scalar engine without stitching");
    state.SetLabel(std::string(engine) + " stitch=" + std::to_string(state.range(1)));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.paths.size()));
}
BENCHMARK(BM_PathCigars)->ArgsProduct({{0, 1}, {0, 1, 2}})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
