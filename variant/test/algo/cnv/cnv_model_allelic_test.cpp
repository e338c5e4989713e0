// Allele-fraction data and point estimates (contig grouping, site loci, the
// first fractions, the cache) and the allele-fraction chain, recovering the
// parameters of site counts drawn from the model itself.
#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/AllelicFractionModeller.h"
#include "algo/cnv/CopyNumberKernels.h"
#include "algo/cnv/CopyNumberSampler.h"
#include "algo/cnv/Segments.h"
#include "base/BrentOptimizer.h"
#include "base/Exception.h"
#include "base/java_random.h"

#include <boost/math/special_functions/beta.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Sites [bounds[k], bounds[k + 1]) form segment k.
void segmentSites(AllelicFraction& data, const std::vector<int32_t>& bounds)
{
    Segments::Targets targets;
    for (const auto& locus : data.siteLoci)
        targets.push_back(locus.get());
    data.snpSegments = std::make_unique<Segments>(targets, nullptr);
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        const std::string contig = bounds[k] < (int32_t)data.sites.size() ? data.sites[bounds[k]].contig : "";
        data.snpSegments->segments.push_back(
            std::make_unique<SegmentPiece>(data.snpSegments.get(), contig, bounds[k], bounds[k + 1]));
    }
}

std::vector<SegmentRecord> recordsFor(const AllelicFraction& data)
{
    std::vector<SegmentRecord> records;
    for (const auto& piece : data.snpSegments->segments) {
        SegmentRecord r;
        r.contig = piece->contig;
        r.siteData = data.snpSegments.get();
        r.siteCount = piece->end - piece->begin;
        if (r.siteCount > 0) {
            r.siteFirst = piece->begin;
            r.siteEnd = piece->end;
        }
        records.push_back(r);
    }
    return records;
}

TEST(CnvModelAllelic, SitesAreGroupedByContigOnce)
{
    AllelicFraction data;
    data.rawSites = {{"chr2", 5, 1, 1}, {"chr2", 9, 2, 2}, {"chr10", 3, 3, 3},
                     {"chr2", 1, 4, 4}, {"chr10", 8, 5, 5}, {"chr1", 7, 6, 6}};
    data.groupSitesByContig();
    EXPECT_EQ(data.contigRuns, (std::vector<std::string>{"chr2", "chr10", "chr2", "chr10", "chr1"}));
    EXPECT_EQ(data.sortedContigs, (std::vector<std::string>{"chr1", "chr10", "chr2"}));
    std::vector<int32_t> order;
    for (const HetSiteCount& s : data.sites)
        order.push_back(s.refCount);
    // Every site once; byte-wise contig order; position order within a
    // contig, whatever the input order (chr2's site at 1 came last).
    EXPECT_EQ(order, (std::vector<int32_t>{6, 3, 5, 4, 1, 2}));

    data.prepareSites();
    ASSERT_EQ(data.siteLoci.size(), 6u);
    EXPECT_STREQ(data.siteLoci[1]->contig, "chr10");
    EXPECT_EQ(data.siteLoci[1]->start, 3u);
    EXPECT_EQ(data.siteLoci[1]->end, 4u);
    EXPECT_EQ(data.siteLoci[1]->name, "chr10_3");
    EXPECT_EQ(data.siteLoci[3]->name, "chr2_1");
    EXPECT_EQ(cnvTieBreakRandom().seed, 0x5DEECE647ULL);
    EXPECT_EQ(BrentOptimizer::instance().maxEvaluations, 1000);
}

TEST(CnvModelAllelic, FirstFractionsAndTheCache)
{
    AllelicFraction data;
    data.rawSites = {{"1", 10, 0, 10}, {"1", 20, 30, 10}, {"1", 30, 12, 18}, {"1", 40, 20, 20}};
    data.groupSitesByContig();
    data.prepareSites();
    segmentSites(data, {0, 1, 1, 4});
    data.initialMinorFractions();
    ASSERT_EQ(data.minorFractions.size(), 3u);
    // 10 alternate reads, no reference: the alternate allele is almost surely
    // the major one.
    EXPECT_NEAR(data.minorFractions[0], (10 * boost::math::ibeta(11.0, 1.0, 0.5) + 1) / 12, 1e-15);
    EXPECT_NEAR(data.minorFractions[0], 0.084, 0.001);
    EXPECT_EQ(data.minorFractions[1], 0.5);
    EXPECT_GT(data.minorFractions[2], 0.3);
    EXPECT_LT(data.minorFractions[2], 0.45);

    // The cache (bias 1) is each site's fixed-bias optimum, and served within
    // 1e-8 of its bias.
    ASSERT_EQ(data.siteFractionCache.size(), 4u);
    EXPECT_NEAR(data.siteFractionCache[1], 0.25, 0.003);
    EXPECT_NEAR(data.siteFractionCache[3], 0.5, 0.003);
    const double searched = data.siteFractionCache[2];
    EXPECT_GT(searched, 0.4);   // both phases pull toward 0.5
    data.siteFractionCache[2] = 0.123;
    EXPECT_EQ(data.siteMinorFractions(1.0 + 5e-9)[2], 0.123);
    EXPECT_NEAR(data.siteMinorFractions(1.0 + 2e-8)[2], searched, 1e-6);
    // A bias toward the reference moves the fraction of a 30:10 site.
    EXPECT_GT(data.siteMinorFractions(1.5)[1], 0.3);

    EXPECT_EQ(AllelicFraction::estimateAltFraction(30, 10), std::make_pair(0.25, 40));
    try {
        AllelicFraction::estimateAltFraction(0, 0);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to estimate Alt allele fraction.");
    }
}

uint64_t bitsOf(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

TEST(CnvModelAllelic, PassesAddTheSameBitsAsThePlainSiteSum)
{
    // Counts that repeat (shallow sites) and counts that do not (deep ones);
    // segmentations with empty, single-site and large segments, and a second
    // segmentation over other ranges after the first.
    std::mt19937_64 g(9);
    AllelicFraction data;
    for (int i = 0; i < 6000; ++i) {
        const int n = i % 3 == 0 ? 5 + (int)(g() % 400) : 10 + (int)(g() % 12);
        const int alt = (int)(g() % (uint64_t)(n + 1));
        data.rawSites.push_back({"chr1", (uint32_t)(100 * i), n - alt, alt});
    }
    data.groupSitesByContig();
    data.prepareSites();
    const std::vector<std::vector<int32_t>> segmentations = {
        {0, 0, 1, 2500, 2500, 5999, 6000}, {0, 3000, 6000}, {0, 6000}, {0, 17, 18, 400, 4000, 6000}};
    struct Point {
        double mu, var, pi;
    } points[] = {{1.05, 0.02, 0.02}, {1.05, 0.02, 0.08}, {1.05, 0.02, 1e-5}, {0.7, 0.3, 1e-3}, {2.5, 0.001, 0.09},
                  {1, 0.1, 0}};
    // Passes that change pi alone (the next points, and the global pass after
    // a segment's) keep the segment's earlier phases; the second round comes
    // back to segment ranges of the first.
    for (int round = 0; round < 2; ++round) {
        for (const std::vector<int32_t>& bounds : segmentations) {
            segmentSites(data, bounds);
            const size_t n = bounds.size() - 1;
            data.minorFractions.clear();
            for (size_t s = 0; s < n; ++s)
                data.minorFractions.push_back(0.02 + 0.48 * (double)s / (double)n);
            for (const Point& p : points) {
                double plain = 0;
                for (size_t s = 0; s < n; ++s) {
                    const double f = data.minorFractions[s];
                    const double one = segmentHetLogLikelihood(data.sites.data(), bounds[s], bounds[s + 1], p.mu,
                                                               p.var, p.pi, f);
                    EXPECT_EQ(bitsOf(data.segmentHetLogLikelihood((int32_t)s, p.mu, p.var, p.pi, f)), bitsOf(one))
                        << "round " << round << ", segment " << s << " of " << n << ", mu " << p.mu;
                    plain += one;
                }
                EXPECT_EQ(bitsOf(data.globalLogLikelihood(p.mu, p.var, p.pi)), bitsOf(plain))
                    << "round " << round << ", " << n << " segments, mu " << p.mu;
            }
        }
    }
}

// Sites drawn from the model: depth Poisson(60), bias Gamma(mean 1.05,
// variance 0.02), outliers (uniform fraction) with probability 0.02, each
// other site in either phase with equal chance.
struct Simulation {
    std::vector<double> fractions;
    int sitesPerSegment = 200;
    double mu = 1.05, var = 0.02, pi = 0.02;
};

void simulate(AllelicFraction& data, const Simulation& sim, uint32_t seed)
{
    std::mt19937_64 g(seed);
    std::poisson_distribution<int> depth(60);
    std::gamma_distribution<double> bias(sim.mu * sim.mu / sim.var, sim.var / sim.mu);
    std::uniform_real_distribution<double> unit(0, 1);
    data.rawSites.clear();
    std::vector<int32_t> bounds = {0};
    uint32_t position = 1000;
    for (double f : sim.fractions) {
        for (int i = 0; i < sim.sitesPerSegment; ++i) {
            const int n = depth(g);
            const double lambda = bias(g);
            double pAlt;
            if (unit(g) < sim.pi)
                pAlt = unit(g);
            else if (unit(g) < 0.5)
                pAlt = f / (f + (1 - f) * lambda);
            else
                pAlt = (1 - f) / ((1 - f) + f * lambda);
            const int alt = std::binomial_distribution<int>(n, pAlt)(g);
            data.rawSites.push_back({"chr1", position, n - alt, alt});
            position += 1000;
        }
        bounds.push_back(bounds.back() + sim.sitesPerSegment);
    }
    data.groupSitesByContig();
    data.prepareSites();
    segmentSites(data, bounds);
}

const std::vector<double> kFractions = {0.5, 0.4, 0.3, 0.2, 0.1, 0.05, 0.5, 0.25};

TEST(CnvModelAllelic, PointEstimatesRecoverTheModel)
{
    AllelicFraction data;
    Simulation sim;
    sim.fractions = kFractions;
    simulate(data, sim, 2024);
    const int32_t rounds = data.estimateParameters();
    EXPECT_GE(rounds, 2);
    EXPECT_LT(rounds, 50);
    EXPECT_NEAR(data.meanBias, 1.05, 0.03);
    EXPECT_NEAR(data.biasVariance, 0.02, 0.01);
    EXPECT_LE(data.outlierProbability, 0.1);
    ASSERT_EQ(data.minorFractions.size(), kFractions.size());
    for (size_t s = 0; s < kFractions.size(); ++s)
        EXPECT_NEAR(data.minorFractions[s], kFractions[s], 0.02) << s;
}

// Ten seeds per case (each about 15 s of one core).
class CnvModelAllelicCoverage : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CnvModelAllelicCoverage, ChainCoversTheTrueFractions)
{
    int covered = 0, total = 0;
    for (uint32_t seed = GetParam(); seed < GetParam() + 10; ++seed) {
        AllelicFraction data;
        Simulation sim;
        sim.fractions = kFractions;
        simulate(data, sim, seed);
        AllelicFractionModeller model;
        model.initialize(recordsFor(data), data);
        JavaUtil::Random state(seed);
        model.runMCMC(state, 200, 100);
        ASSERT_EQ(model.minorFractionDraws.size(), 100u);
        EXPECT_EQ(data.minorFractions, model.minorFractions);
        const std::vector<PosteriorSummary> summaries = segmentPosteriors(model.minorFractionDraws, 0.05);
        for (size_t s = 0; s < kFractions.size(); ++s) {
            const PosteriorSummary& p = summaries[s];
            // Draws stay below 0.5 - 1e-10, so a true 0.5 counts as covered
            // when the interval reaches up to the bound's neighbourhood.
            const bool inside = p.lower <= kFractions[s] && kFractions[s] <= p.upper;
            const bool atBound = kFractions[s] == 0.5 && p.upper >= 0.49;
            covered += inside || atBound;
            ++total;
            EXPECT_GE(p.lower, 0.0);
            EXPECT_LT(p.upper, 0.5);
        }
    }
    EXPECT_GE(covered, 0.9 * total) << covered << " of " << total;
}

INSTANTIATE_TEST_SUITE_P(Seeds, CnvModelAllelicCoverage, ::testing::Values(1u, 11u));

TEST(CnvModelAllelic, ChainWithoutSitesAndRepeatability)
{
    Simulation sim;
    sim.fractions = {0.3, 0.1};
    sim.sitesPerSegment = 100;
    // The same sites, once with an empty segment between the two.
    AllelicFraction plain, gapped;
    simulate(plain, sim, 77);
    simulate(gapped, sim, 77);
    segmentSites(gapped, {0, 100, 100, 200});

    AllelicFractionModeller a, b;
    a.initialize(recordsFor(plain), plain);
    b.initialize(recordsFor(gapped), gapped);
    JavaUtil::Random sa(5), sb(5);
    a.runMCMC(sa, 30, 10);
    b.runMCMC(sb, 30, 10);
    ASSERT_EQ(b.minorFractionDraws.size(), 20u);
    // The empty segment draws nothing: the rest of the chain is unchanged.
    EXPECT_EQ(sa.seed, sb.seed);
    EXPECT_EQ(a.meanBiasDraws, b.meanBiasDraws);
    for (size_t i = 0; i < b.minorFractionDraws.size(); ++i) {
        EXPECT_TRUE(std::isnan(b.minorFractionDraws[i][1]));
        EXPECT_EQ(b.minorFractionDraws[i][0], a.minorFractionDraws[i][0]);
        EXPECT_EQ(b.minorFractionDraws[i][2], a.minorFractionDraws[i][1]);
    }

    // A second fit from the same state repeats the draws.
    AllelicFractionModeller again;
    again.initialize(recordsFor(plain), plain);
    JavaUtil::Random s2(5);
    again.runMCMC(s2, 30, 10);
    EXPECT_EQ(again.meanBiasDraws, a.meanBiasDraws);
    EXPECT_EQ(again.biasVarianceDraws, a.biasVarianceDraws);
    EXPECT_EQ(again.outlierProbabilityDraws, a.outlierProbabilityDraws);
    EXPECT_EQ(again.minorFractionDraws, a.minorFractionDraws);

    // Fewer than two samples, or burn-in past the end: nothing is kept.
    const double mu = again.meanBias;
    again.meanBiasDraws.clear();
    again.runMCMC(s2, 1, 0);
    EXPECT_EQ(again.meanBias, mu);
    again.runMCMC(s2, 5, 5);
    EXPECT_TRUE(again.meanBiasDraws.empty());
    EXPECT_NE(again.meanBias, mu);
}

} // namespace
