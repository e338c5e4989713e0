// Sites per second of site genotyping (computeQual: the allele-count models
// with the coalescent priors) and of the emission of a site without writing
// it (GT, PL, GQ of every sample), at 1, 100 and 10,000 diploid samples,
// biallelic and with 3 ALTs. Most samples are confident reference; the
// carriers (one per site, or 1 percent of the samples) are heterozygous for
// the first ALT. Compare the time per site across sample counts: with few
// carriers the stop margin keeps the models near-linear in the samples.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/MathUtils.h"

namespace {

class BenchStage : public VariantCallAlgo {
public:
    class BenchEngine : public Engine {
    public:
        using Engine::Engine;
        void exec(Locus, Locus) override {}
    };
    explicit BenchStage(const AlgoContext& ctx) : VariantCallAlgo(ctx, "Bench") {}
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new BenchEngine(ctx, *this); }
};

// carriersPerMille 0: exactly one carrier.
std::vector<GenotypeLikelihoods> makeSite(size_t samples, int alts, int carriersPerMille, std::mt19937& rng)
{
    std::uniform_real_distribution<double> depth(2, 4);
    const size_t genotypes = (size_t)genotypeCount(2, alts + 1);
    std::vector<GenotypeLikelihoods> gls(samples, GenotypeLikelihoods{2, std::vector<double>(genotypes)});
    for (size_t s = 0; s < samples; ++s) {
        bool carrier = carriersPerMille ? rng() % 1000 < (unsigned)carriersPerMille : s == samples / 2;
        double d = depth(rng);
        GenotypeIndex g((size_t)alts + 1);
        g.reset(2);
        for (size_t k = 0; k < genotypes; ++k, ++g) {
            int refCopies = g.counts[0], alt1 = g.counts[1];
            // A het of ALT 1 for carriers, else REF; each mismatching copy
            // costs d orders of magnitude.
            int mismatches = carrier ? std::abs(refCopies - 1) + std::abs(alt1 - 1) : 2 - refCopies;
            gls[s].gl[k] = -d * mismatches;
        }
    }
    return gls;
}

struct Bench {
    AlgoContext ctx;
    std::unique_ptr<BenchStage> stage;
    std::unique_ptr<VariantCallAlgo::Engine> engine;
    std::vector<std::vector<GenotypeLikelihoods>> sites;
    std::vector<Allele> altsTemplate;

    Bench(size_t samples, int alts, int carriersPerMille)
    {
        stage = std::make_unique<BenchStage>(ctx);
        for (size_t i = 0; i < samples; ++i) {
            stage->samples.push_back("S" + std::to_string(i));
            stage->sampleReadIndex.push_back((int32_t)i);
            stage->readSampleColumn.push_back((int32_t)i);
        }
        initLog10Caches((int32_t)(2 * samples + 1));
        ctx.shard.contig = "chr1";
        engine.reset(static_cast<VariantCallAlgo::Engine*>(stage->createEngine(ctx)));
        std::mt19937 rng(26);
        for (int i = 0; i < 8; ++i)
            sites.push_back(makeSite(samples, alts, carriersPerMille, rng));
        static const char* const kAlts[] = {"C", "G", "T"};
        for (int i = 0; i < alts; ++i)
            altsTemplate.push_back(Allele{(const uint8_t*)kAlts[i], 1, 0});
    }
};

const Allele kRef{(const uint8_t*)"A", 1, 0};

void BM_ComputeQual(benchmark::State& state)
{
    Bench b((size_t)state.range(0), (int)state.range(1), (int)state.range(2));
    size_t i = 0;
    for (auto _ : state) {
        std::vector<Allele> alts = b.altsTemplate;
        double qual;
        benchmark::DoNotOptimize(b.engine->computeQual(kRef, alts, b.sites[i], qual, 0, false, true, 30, 30));
        i = (i + 1) % b.sites.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GenotypeAndFormat(benchmark::State& state)
{
    Bench b((size_t)state.range(0), (int)state.range(1), (int)state.range(2));
    size_t i = 0;
    for (auto _ : state) {
        std::vector<Allele> alts = b.altsTemplate;
        double qual;
        b.engine->computeQual(kRef, alts, b.sites[i], qual, 0, false, true, 30, 30);
        b.engine->emitVariant(100, kRef, alts, b.sites[i], nullptr, nullptr, nullptr, qual);
        i = (i + 1) % b.sites.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void Arguments(benchmark::internal::Benchmark* bench)
{
    for (int carriers : {0, 10})
        for (int alts : {1, 3})
            for (int samples : {1, 100, 10000})
                bench->Args({samples, alts, carriers});
    bench->ArgNames({"samples", "alts", "carriers_per_mille"});
}

BENCHMARK(BM_ComputeQual)->Apply(Arguments);
BENCHMARK(BM_GenotypeAndFormat)->Apply(Arguments);

} // namespace

BENCHMARK_MAIN();
