// Smith-Waterman engines: cell updates per second on single pairs (per SIMD
// level for the vector engines), and alignments per second of a sorted
// haplotype set against one reference. sw_vs_gkl.sh sets the first beside a
// peer kernel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/SWEngine.h"

using namespace SMITHWATERMAN;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string randomSeq(std::mt19937& rng, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += "ACGT"[rng() % 4];
    return s;
}

// A copy with a few substitutions and short indels, as assembled haplotypes have.
std::string variant(std::mt19937& rng, const std::string& src, int edits) {
    std::string s = src;
    for (int e = 0; e < edits; ++e) {
        size_t pos = rng() % s.size();
        switch (rng() % 3) {
        case 0: s[pos] = "ACGT"[rng() % 4]; break;
        case 1: s.insert(pos, randomSeq(rng, 1 + rng() % 5)); break;
        default: s.erase(pos, 1 + rng() % 5); break;
        }
    }
    return s;
}

// Vector engines at the level given, capped at the processor's.
std::unique_ptr<SWEngine> makeEngine(int kind, SimdLevel level = SimdLevel::AVX512) {
    switch (kind) {
    case 0: return std::make_unique<SWEngineOrig>();
    case 1: return std::make_unique<SWEngineRA>();
    case 2: return std::make_unique<SWEngineAR>();
    case 3: return std::make_unique<SWEngineRANEON>(level);
    default: return std::make_unique<SWEngineARNEON>(level);
    }
}
const char* kNames[] = {"orig", "base-ra", "base-ar", "neon-ra", "neon-ar"};

// Cell updates with traceback, the haplotype scoring and soft clips, in GCUPS.
// Args: engine kind, SIMD level (vector engines), alternate length, reference length.
void BM_CellUpdates(benchmark::State& state) {
    const int kind = int(state.range(0));
    const auto level = SimdLevel(state.range(1));
    if (kind >= 3 && level > cpuSimdLevel()) {
        state.SkipWithError("the processor lacks this level");
        return;
    }
    std::mt19937 rng(7);
    const int m = int(state.range(2)), n = int(state.range(3));
    std::string ref = randomSeq(rng, n);
    std::string alt = variant(rng, ref.substr(0, std::min(n, m)), 8);
    alt.resize(m, 'A');
    Parameters p(200, -150, -260, -11);
    auto eng = makeEngine(kind, level);
    for (auto _ : state) {
        Cigar c;
        SWPairwiseAlignmentResult r(&c);
        eng->align(r, bytes(ref), n, bytes(alt), m, p, OVERHANG_CLIP);
        benchmark::DoNotOptimize(r.score);
    }
    state.SetLabel(std::string(kNames[kind]) + (kind >= 3 ? std::string(" ") + simdLevelName(level) : ""));
    state.counters["GCUPS"] =
        benchmark::Counter(double(state.iterations()) * n * m / 1e9, benchmark::Counter::kIsRate);
}
// Scalar engines once, vector engines per level (1 sse4.1, 2 avx2, 3 avx512).
BENCHMARK(BM_CellUpdates)
    ->ArgsProduct({{0, 1, 2}, {0}, {300}, {300}})
    ->ArgsProduct({{3, 4}, {1, 2, 3}, {300}, {300}})
    ->ArgsProduct({{0, 1, 2}, {0}, {600}, {700}})
    ->ArgsProduct({{3, 4}, {1, 2, 3}, {600}, {700}});

// 64 haplotypes of 400 to 600 bases, sorted, against a 700-base reference.
// Args: engine kind, "stitch" setting (0: single pass per haplotype).
void BM_Haplotypes(benchmark::State& state) {
    std::mt19937 rng(8);
    std::string ref = randomSeq(rng, 700);
    std::vector<std::string> hs;
    std::vector<std::string> founders;
    for (int k = 0; k < 6; ++k) {
        int len = 400 + int(rng() % 201), from = int(rng() % (700 - len + 1));
        founders.push_back(variant(rng, ref.substr(from, len), 3));
    }
    for (int k = 0; k < 64; ++k) hs.push_back(variant(rng, founders[rng() % founders.size()], 1 + rng() % 3));
    std::sort(hs.begin(), hs.end());
    std::vector<int32_t> splits(hs.size(), -1);
    for (size_t k = 0; k + 1 < hs.size(); ++k) {
        size_t u = 0;
        const std::string &a = hs[k], &b = hs[k + 1];
        while (u < a.size() && u < b.size() && a[a.size() - 1 - u] == b[b.size() - 1 - u]) ++u;
        splits[k] = int32_t(a.size() - u);
    }
    int32_t maxLen = 0;
    for (auto& h : hs) maxLen = std::max<int32_t>(maxLen, int32_t(h.size()));
    Parameters p(200, -150, -260, -11);
    auto eng = makeEngine(int(state.range(0)));
    eng->setStitch(int(state.range(1)));
    for (auto _ : state) {
        eng->setReference(bytes(ref), 700, maxLen, p, OVERHANG_CLIP);
        for (size_t k = 0; k < hs.size(); ++k) {
            Cigar c;
            SWPairwiseAlignmentResult r(&c);
            eng->align(bytes(hs[k]), int32_t(hs[k].size()), r, splits[k]);
            benchmark::DoNotOptimize(r.score);
        }
    }
    state.SetLabel(std::string(kNames[state.range(0)]) + " stitch=" + std::to_string(state.range(1)));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(hs.size()));
}
BENCHMARK(BM_Haplotypes)->ArgsProduct({{1, 2, 3, 4}, {0}})->ArgsProduct({{2, 4}, {1, 2}});

}  // namespace

BENCHMARK_MAIN();
