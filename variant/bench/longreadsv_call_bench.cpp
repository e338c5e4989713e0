// Long-read consensus calling: Smith-Waterman cells per second of the vector
// and scalar engines on 5 kb clips (clip scoring, and the haplotype-BAM
// scoring that needs the wide path), the clustering of one region of 500
// reads with 5 kb clips (group modes 0 and 2), and the peak memory of the
// alignments of a 15 kb and a 100 kb long-deletion window (counter
// "peak_rss_mb", the process's peak so far).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/SWEngine.h"
#include "algo/sv/longread/SvCaller.h"
#include "base/SystemInfo.h"
#include "readdata/reads/Read.h"

using namespace SMITHWATERMAN;

namespace {

std::string randomSeq(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// A read of src with about one error in a hundred bases, as CLR-like reads have.
std::string noisy(std::mt19937& rng, const std::string& src)
{
    std::string s;
    for (char c : src) {
        const unsigned r = rng() % 300;
        if (r == 0)
            continue;
        s += r == 1 ? "ACGT"[rng() % 4] : c;
        if (r == 2)
            s += "ACGT"[rng() % 4];
    }
    return s;
}

std::unique_ptr<SWEngine> makeEngine(int kind)
{
    if (kind == 0)
        return std::make_unique<SWEngineAR>();
    return std::make_unique<SWEngineARNEON>();
}

// Args: engine (0 scalar, 1 vector), scoring (0 clip, 1 haplotype BAM).
void BM_ClipCells(benchmark::State& state)
{
    std::mt19937 rng(3);
    const std::string cons = randomSeq(rng, 5000);
    const std::string clip = noisy(rng, cons);
    const Parameters clipScoring(1, -4, -6, -1), bamScoring(200, -150, -260, -11);
    const Parameters& p = state.range(1) == 0 ? clipScoring : bamScoring;
    auto engine = makeEngine((int)state.range(0));
    for (auto _ : state) {
        Cigar c;
        SWPairwiseAlignmentResult r(&c);
        engine->align(r, (const uint8_t*)cons.data(), (int32_t)cons.size(), (const uint8_t*)clip.data(),
                      (int32_t)clip.size(), p, OVERHANG_GAP);
        benchmark::DoNotOptimize(r.score);
    }
    state.counters["cells_per_s"] =
        benchmark::Counter((double)cons.size() * (double)clip.size(), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(state.range(0) ? "vector" : "scalar") + (state.range(1) ? " bam" : " clip"));
}
BENCHMARK(BM_ClipCells)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

// One region of 500 reads whose 5 kb clips carry one of two alleles; Arg:
// group mode (0 by alignment with refinement, 2 by length with one pass).
void BM_RegionClusters(benchmark::State& state)
{
    std::mt19937 rng(5);
    const std::string a = randomSeq(rng, 5000);
    const std::string b = a.substr(0, 2500) + randomSeq(rng, 300) + a.substr(2500);
    std::vector<std::string> bases;
    std::vector<std::unique_ptr<Read>> reads;
    for (int i = 0; i < 500; ++i)
        bases.push_back(noisy(rng, i % 2 ? b : a));
    std::vector<AlignedClip> clips;
    for (std::string& s : bases) {
        auto r = std::make_unique<Read>();
        r->bases = (const uint8_t*)s.data();
        r->len = (int32_t)s.size();
        r->qname = "r";
        AlignedClip c;
        c.read = r.get();
        c.eoff = r->len;
        c.bothEnds = true;
        clips.push_back(c);
        reads.push_back(std::move(r));
    }
    LongReadSV::Param param;
    param.group_mode = (int32_t)state.range(0);
    SvContigs contigs;
    SvCaller caller(param, nullptr, contigs);
    SvCaller::Engine engine(caller);
    for (auto _ : state) {
        std::vector<ClipCluster> clusters;
        if (param.group_mode == 0) {
            engine.clusterConsensus(clips, clusters);
        } else {
            clusterByLength(clips, 5000, param.min_clip_identity, false, clusters);
            for (ClipCluster& c : clusters)
                refineConsensusOnce(caller, c);
        }
        benchmark::DoNotOptimize(clusters.size());
    }
    state.SetLabel(param.group_mode == 0 ? "by alignment" : "by length");
}
BENCHMARK(BM_RegionClusters)->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

// A long-deletion window of Arg bases around a deletion of Arg - 600 bases:
// the window called from the supporting consensus, with the haplotype BAM,
// where 5 kb clips of the other reads are aligned to the reference window.
void BM_LongDeletionWindow(benchmark::State& state)
{
    std::mt19937 rng(7);
    const int64_t n = state.range(0);
    const std::string ref = randomSeq(rng, (size_t)n);
    const std::string hap = ref.substr(0, 300) + ref.substr((size_t)n - 300);
    const std::string clip = noisy(rng, ref.substr(0, 5000));
    const Parameters hapScoring(4, -3, -50, -1), bamScoring(200, -150, -260, -11);
    auto engine = makeEngine(1);
    for (auto _ : state) {
        Cigar c1, c2;
        SWPairwiseAlignmentResult r1(&c1), r2(&c2);
        engine->align(r1, (const uint8_t*)ref.data(), (int32_t)ref.size(), (const uint8_t*)hap.data(),
                      (int32_t)hap.size(), hapScoring, OVERHANG_GAP);
        engine->align(r2, (const uint8_t*)ref.data(), (int32_t)ref.size(), (const uint8_t*)clip.data(),
                      (int32_t)clip.size(), bamScoring, OVERHANG_GAP);
        benchmark::DoNotOptimize(r1.score + r2.score);
    }
    state.counters["peak_rss_mb"] = (double)(peakRssBytes() >> 20);
}
BENCHMARK(BM_LongDeletionWindow)->Arg(15600)->Arg(100600)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
