// PairHMM engines: cell updates per second (read length x haplotype length
// per pair) for 100 reads of 150 bases against 16 or 128 haplotypes of 300,
// 600 or 1,000 bases. "unrelated": random haplotypes, so nothing is reused
// between neighbours (the kernels' raw speed); "variants": sorted copies of
// one haplotype with a few substitutions and indels each, as assembly gives.
#include <benchmark/benchmark.h>

#include "algo/vcall/pairhmm/PairHMMEngines.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string randomSeq(std::mt19937& rng, int len)
{
    std::string s;
    for (int i = 0; i < len; ++i)
        s += "ACGT"[rng() % 4];
    return s;
}

// Edits are applied one after another, so a later position refers to the string as already
// changed, and the result can be shorter or longer than the input. An erase near the end removes
// just what is left. The string must not be empty, because the position is drawn modulo its size.
std::string withEdits(std::mt19937& rng, std::string s, int edits)
{
    for (int e = 0; e < edits; ++e) {
        size_t pos = rng() % s.size();
        switch (rng() % 3) {
        case 0: s[pos] = "ACGT"[rng() % 4]; break;
        case 1: s.insert(pos, randomSeq(rng, 1 + int(rng() % 4))); break;
        default: s.erase(pos, 1 + rng() % 4); break;
        }
    }
    return s;
}

// Entry r of quals belongs to entry r of reads. The cell count is for one pass of all reads over
// all haplotypes.
struct Workload {
    std::vector<std::string> reads;
    std::vector<std::vector<uint8_t>> quals;
    std::vector<std::string> haps;
    int maxHap = 0;
    int64_t cells = 0;
};

// hapLength must exceed 150: a read's start is drawn modulo the haplotype length minus 150, so 300
// gives starts 0 to 149 and 150 would divide by zero.
Workload makeWorkload(int hapLength, int hapCount, bool related)
{
    // The seed depends on the shape alone, so each engine gets the same sequences for the same
    // arguments.
    std::mt19937 rng(uint32_t(hapLength * 131 + hapCount));
    Workload w;
    std::string base = randomSeq(rng, hapLength);
    for (int h = 0; h < hapCount; ++h) {
        std::string hap = related ? withEdits(rng, base, 1 + h % 4) : randomSeq(rng, hapLength);
        // Edits change the length, so each haplotype is cut or padded back to hapLength; both the
        // cell count and the size given to init rely on it.
        hap.resize(size_t(hapLength), 'A');
        w.haps.push_back(hap);
    }
    // Sorting places haplotypes with a common prefix side by side.
    std::sort(w.haps.begin(), w.haps.end());
    for (int r = 0; r < 100; ++r) {
        const std::string& src = w.haps[rng() % w.haps.size()];
        std::string read = withEdits(rng, src.substr(rng() % (src.size() - 150), 150), 2);
        read.resize(150, 'C');
        w.reads.push_back(read);
        std::vector<uint8_t> q(150);
        for (uint8_t& x : q)
            x = uint8_t(20 + rng() % 21);
        w.quals.push_back(q);
    }
    w.maxHap = hapLength;
    // For 16 haplotypes of 300 bases this is 100 * 16 * 300 * 150 = 72 million cells.
    w.cells = int64_t(100) * hapCount * hapLength * 150;
    return w;
}

// The kind numbers index kNames too, so a new engine needs its case and its name at the same
// place. Any number without a case gets the last engine.
std::unique_ptr<PairHMM::Engine> makeEngine(int kind)
{
    switch (kind) {
    case 0: return std::make_unique<EngineRH<float>>();
    case 1: return std::make_unique<EngineHR<float>>();
    case 2: return std::make_unique<EngineRH<double>>();
    case 3: return std::make_unique<EngineHR<double>>();
    case 4: return std::make_unique<EngineHRNEON<float>>(SimdLevel::SSE41);
    case 5: return std::make_unique<EngineHRNEON<float>>(SimdLevel::AVX2);
    case 6: return std::make_unique<EngineHRNEON<float>>(SimdLevel::AVX512);
    case 7: return std::make_unique<EngineHRNEON<double>>(SimdLevel::SSE41);
    case 8: return std::make_unique<EngineHRNEON<double>>(SimdLevel::AVX2);
    default: return std::make_unique<EngineHRNEON<double>>(SimdLevel::AVX512);
    }
}

const char* const kNames[] = {"frh", "fhr", "drh", "dhr", "fneon-sse4.1", "fneon-avx2", "fneon-avx512",
                              "dneon-sse4.1", "dneon-avx2", "dneon-avx512"};

// Args: engine kind, haplotype length, haplotype count, related (0/1).
void BM_CellUpdates(benchmark::State& state)
{
    Workload w = makeWorkload(int(state.range(1)), int(state.range(2)), state.range(3) != 0);
    auto engine = makeEngine(int(state.range(0)));
    engine->init(150, w.maxHap, 0);
    double sum = 0;
    for (auto _ : state) {
        for (size_t r = 0; r < w.reads.size(); ++r) {
            // Qualities are set once per read, ahead of its haplotypes. This is inside the timed
            // loop, so its cost lowers the reported cell rate slightly.
            for (int i = 0; i < 150; ++i)
                engine->setReadBase(150, i, w.quals[r][i], 45, 45, 10);
            for (const std::string& h : w.haps)
                sum += engine->computeLikelihood(150, reinterpret_cast<const uint8_t*>(w.reads[r].data()),
                                                 int32_t(h.size()), reinterpret_cast<const uint8_t*>(h.data()), false);
        }
    }
    // Using the sum keeps the compiler from dropping the likelihood calls.
    benchmark::DoNotOptimize(sum);
    state.SetLabel(std::string(kNames[state.range(0)]) + (state.range(3) ? " variants" : " unrelated"));
    state.SetItemsProcessed(int64_t(state.iterations()) * w.cells);
}
BENCHMARK(BM_CellUpdates)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {300, 600, 1000}, {16, 128}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
