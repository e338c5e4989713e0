// The fitted UMI error models on one thread: calc_mu_base and calc_mu_indel
// over 1M training sites of 250 families per size (2..8 reads) drawn from a
// geometric mu, the branch-tree model build (pair tables over 256 x 256
// qualities) alone, and the family likelihood of unanimous and mixed
// families (families per second).
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiBranchTreeModel.h"
#include "algo/umi/UmiByBigDataModel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace UMI_MODEL;

constexpr uint32_t kSites = 1000000;
constexpr int32_t kFamilies = 250;
constexpr int kQuality = 30;
// Entry u - 1 is the rate for u reads off the allele, falling tenfold with each further read.
const double kMu[7] = {2e-4, 2e-5, 2e-6, 2e-7, 2e-8, 2e-9, 2e-10};

// Families with u reads off the site's allele: Poisson counts around the
// shared-error and sequencing-error means of the model.
std::unique_ptr<LocusAlleleCount> makeCounts()
{
    // One interval gives counts a single entry, which is why the loop below can take begin()
    // alone.
    auto counts = std::make_unique<LocusAlleleCount>(std::vector<TidInterval>{{0, 0, kSites}});
    std::mt19937 rng(7);
    // The Phred error rate: quality 30 gives 0.001.
    const double e = std::pow(10.0, -kQuality / 10.0);
    for (AlleleCount& site : counts->counts.begin()->second) {
        site.base.siteState = 0;
        site.base.hist.assign(kHistSize, BaseHistEntry{});
        site.indel.siteState = 2;
        site.indel.hist.assign(kHistSize, 0);
        for (int s = 2; s <= 8; ++s) {
            const int32_t quality = 2 * kQuality * s;
            // Families not yet assigned to a count of off reads. Each draw is capped by what is
            // left, so the entries for one size add up to exactly 250 and cannot go negative.
            int32_t left = kFamilies, indelLeft = kFamilies;
            for (int u = 1; u <= s; ++u) {
                // Sequencing errors are added only for a single off read. With s = 2 and u = 1 the
                // mean is 250 * (2 * 0.0002 + 2 * 0.001) = 0.6; with u = 2 it drops to 0.005. Size
                // 8 with u = 8 reuses the last of the seven rates.
                const double base = kFamilies * ((s - u + 1) * kMu[std::min(u, 7) - 1] + (u == 1 ? s * e : 0));
                const int32_t f = std::min(left, std::poisson_distribution<int32_t>(base)(rng));
                // The indel mean has no sequencing-error term, so the same case, s = 2 and u = 1,
                // gives 250 * 2 * 0.0002 = 0.1.
                const int32_t g =
                    std::min(indelLeft, std::poisson_distribution<int32_t>(kFamilies * (s - u + 1) * kMu[std::min(u, 7) - 1])(rng));
                // The block of size s is indexed by the number of off reads, from 0 to s; entry 0
                // is filled after this loop, once the remainder is known.
                site.base.hist[(size_t)histBlock(s) + u] = {f, f * quality};
                site.indel.hist[(size_t)histBlock(s) + u] = g;
                // All off reads of the indel histogram are booked as deletions, u for each family.
                site.indel.deletions += g * u;
                left -= f;
                indelLeft -= g;
            }
            site.base.hist[(size_t)histBlock(s)] = {left, left * quality};
            site.indel.hist[(size_t)histBlock(s)] = indelLeft;
            // Family counts are indexed by size - 1. Over sizes 2 to 8, obsCount grows to 250 * 35
            // = 8,750 per site.
            site.base.familyCount[s - 1] = site.indel.familyCount[s - 1] = kFamilies;
            site.indel.obsCount += kFamilies * s;
        }
    }
    return counts;
}

LocusAlleleCount& sharedCounts()
{
    // Filling a million sites is slow, so it happens once, on the first call, and both fits use
    // the same counts. They call this before their timed loops.
    static std::unique_ptr<LocusAlleleCount> counts = makeCounts();
    return *counts;
}

void BM_CalcMuBase(benchmark::State& state)
{
    LocusAlleleCount& counts = sharedCounts();
    UmiModelParam param;
    for (auto _ : state) {
        // A new model for each iteration, so no fit starts from the result of the one before.
        UMIBaseErrorModelByBigData model(param);
        calc_mu_base(&model, &counts);
        benchmark::DoNotOptimize(model.modelledMu().data());
    }
    state.SetItemsProcessed(state.iterations() * kSites);
}
BENCHMARK(BM_CalcMuBase)->Unit(benchmark::kMillisecond);

void BM_CalcMuIndel(benchmark::State& state)
{
    LocusAlleleCount& counts = sharedCounts();
    UmiModelParam param;
    for (auto _ : state) {
        UMIIndelErrorModelByBigData model(param);
        calc_mu_indel(&model, &counts);
        benchmark::DoNotOptimize(model.modelledMu().data());
    }
    state.SetItemsProcessed(state.iterations() * kSites);
}
BENCHMARK(BM_CalcMuIndel)->Unit(benchmark::kMillisecond);

void BM_BranchTreeBuild(benchmark::State& state)
{
    for (auto _ : state) {
        PCRAsBranchTreeBaseErrorModel model;
        model.initFromMu(0, kMu, 7);
        benchmark::DoNotOptimize(model.agreement(30, 30));
    }
}
BENCHMARK(BM_BranchTreeBuild)->Unit(benchmark::kMillisecond);

// Families of 2..8 reads at quality 20..40; mixed ones carry one read of
// another base.
void BM_FamilyLikelihood(benchmark::State& state)
{
    static PCRAsBranchTreeBaseErrorModel model;
    // The library may enter this function several times, for each argument and while choosing the
    // iteration count. The static model and this test build the tables once, outside the timing.
    if (model.mu().empty())
        model.initFromMu(0, kMu, 7);
    const bool mixed = state.range(0) != 0;
    std::mt19937 rng(3);
    // The size must stay a power of two, since the loop picks a family with the mask 4095: index
    // 4096 wraps to 0.
    std::vector<std::vector<bq_t>> families(4096);
    for (auto& f : families) {
        // Sizes run from 2 to 8. In a mixed family the first read has code 1 and the others 0, so
        // one of size 2 is an even split.
        const int size = 2 + (int)(rng() % 7);
        for (int i = 0; i < size; ++i)
            f.push_back({(int8_t)(mixed && i == 0 ? 1 : 0), (uint8_t)(20 + rng() % 21)});
    }
    size_t i = 0;
    for (auto _ : state) {
        // Reset for each family, so its likelihood does not include the product of the family
        // before.
        double v[4] = {1, 1, 1, 1};
        model.applyObs(families[i++ & 4095], v);
        benchmark::DoNotOptimize(v[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FamilyLikelihood)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
