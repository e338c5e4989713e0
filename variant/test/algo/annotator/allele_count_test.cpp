// Genotype indexing and the allele-count models: the genotype order against
// the index formula on sorted allele tuples, the exact models against a
// brute-force sum over every combination of genotypes, the EM against a
// plain linear-space EM, and the worked cases (stop margin, uninformative
// samples, ALTs of equal evidence).
#include "algo/annotator/AlleleCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
using Counts = std::vector<int32_t>;

double binom(int n, int k)
{
    if (k < 0 || k > n)
        return 0;
    double c = 1;
    for (int i = 1; i <= k; ++i)
        c = c * (n - k + i) / i;
    return c;
}

// Every genotype of ploidy P over n alleles as copy counts, placed at the
// index the VCF formula gives its ascending allele tuple.
std::vector<Counts> genotypesByFormula(int P, int n)
{
    std::vector<Counts> out((size_t)binom(P + n - 1, n - 1));
    std::vector<int> tuple(P);
    std::function<void(int, int)> fill = [&](int k, int from) {
        if (k == P) {
            double index = 0;
            Counts c(n, 0);
            for (int i = 0; i < P; ++i) {
                index += binom(tuple[i] + i, i + 1);
                ++c[tuple[i]];
            }
            EXPECT_LT(index, out.size());
            EXPECT_TRUE(out[(size_t)index].empty()) << "two tuples with index " << index;
            out[(size_t)index] = c;
            return;
        }
        for (int a = from; a < n; ++a) {
            tuple[k] = a;
            fill(k + 1, a);
        }
    };
    fill(0, 0);
    return out;
}

TEST(GenotypeIndex, StepsThroughTheVcfOrder)
{
    struct Case {
        int ploidy, alleles;
        std::vector<Counts> order;
    };
    const Case cases[] = {
        {2, 3, {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}}},
        {3, 2, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
        {1, 3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        // One allele: one genotype, and the first step ends the walk.
        {2, 1, {{2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ploidy " << c.ploidy << " alleles " << c.alleles);
        GenotypeIndex g((size_t)c.alleles);
        g.reset(c.ploidy);
        for (size_t i = 0; i < c.order.size(); ++i, ++g) {
            EXPECT_EQ(g.index, (int32_t)i);
            EXPECT_EQ(g.counts, c.order[i]);
        }
        EXPECT_EQ(g.index, -1);
    }
    GenotypeIndex g(4);
    g.set(1, 1);
    g.set(3, 1);
    EXPECT_EQ(g.index, -1);
    g.recalc();
    EXPECT_EQ(g.index, 7); // alleles 1 and 3: 3 * 4 / 2 + 1
    EXPECT_EQ(g.ploidy, 2);
    EXPECT_EQ(genotypeCount(2, 4), 10);
}

TEST(GenotypeIndex, SteppingEqualsRecomputationAndTheFormula)
{
    for (int P = 1; P <= 5; ++P) {
        for (int n = 1; n <= 5; ++n) {
            SCOPED_TRACE(testing::Message() << "ploidy " << P << " alleles " << n);
            std::vector<Counts> expected = genotypesByFormula(P, n);
            EXPECT_EQ(genotypeCount(P, n), (int32_t)expected.size());
            GenotypeIndex g((size_t)n);
            g.reset(P);
            size_t steps = 0;
            for (; g.index >= 0; ++g, ++steps) {
                ASSERT_LT(steps, expected.size());
                EXPECT_EQ(g.index, (int32_t)steps);
                EXPECT_EQ(g.counts, expected[steps]);
                GenotypeIndex again((size_t)n);
                again.index = 12345;
                for (int i = 0; i < n; ++i)
                    again.set((size_t)i, g.counts[i]);
                again.recalc();
                EXPECT_EQ(again.index, g.index);
                EXPECT_EQ(again.ploidy, P);
            }
            EXPECT_EQ(steps, expected.size());
        }
    }
}

// A walk resumed from a genotype written by hand, through set and recalc or
// straight into the counts and recalc, goes on in VCF order to the end, as
// the walk from reset does; so does a walk over a thousand alleles.
TEST(GenotypeIndex, WalksResumedFromAnyGenotypeKeepTheVcfOrder)
{
    for (int P = 1; P <= 4; ++P) {
        for (int n = 1; n <= 6; ++n) {
            SCOPED_TRACE(testing::Message() << "ploidy " << P << " alleles " << n);
            const std::vector<Counts> expected = genotypesByFormula(P, n);
            for (size_t from = 0; from < expected.size(); ++from) {
                for (bool direct : {false, true}) {
                    GenotypeIndex g((size_t)n);
                    g.reset(P);
                    // A walk under way, near its end, before the counts are replaced.
                    for (size_t k = 0; k + 2 < expected.size(); ++k)
                        ++g;
                    for (int i = 0; i < n; ++i) {
                        if (direct)
                            g.counts[(size_t)i] = expected[from][(size_t)i];
                        else
                            g.set((size_t)i, expected[from][(size_t)i]);
                    }
                    g.recalc();
                    ASSERT_EQ(g.index, (int32_t)from);
                    for (size_t next = from + 1; next < expected.size(); ++next) {
                        ++g;
                        ASSERT_EQ(g.index, (int32_t)next) << "from " << from;
                        ASSERT_EQ(g.counts, expected[next]) << "from " << from;
                    }
                    ++g;
                    EXPECT_EQ(g.index, -1) << "from " << from;
                }
            }
        }
    }
    // Diploid over 1001 alleles: the walk ends on the last allele's
    // homozygote at index C(1002, 2) - 1.
    GenotypeIndex g(1001);
    g.reset(2);
    int32_t last = -1;
    Counts lastCounts;
    for (; g.index >= 0; ++g) {
        last = g.index;
        if (g.index == genotypeCount(2, 1001) - 1)
            lastCounts = g.counts;
    }
    EXPECT_EQ(last, genotypeCount(2, 1001) - 1);
    ASSERT_EQ(lastCounts.size(), 1001u);
    EXPECT_EQ(lastCounts.back(), 2);
}

TEST(GenotypeIndex, ZeroCountsAndBrokenInvariants)
{
    GenotypeIndex g(3);
    g.reset(2);
    g.index = 4;
    for (size_t i = 0; i < 3; ++i)
        g.counts[i] = 0;
    g.recalc();
    EXPECT_EQ(g.ploidy, 0);
    EXPECT_EQ(g.index, 4);
    g.reset(0);
    EXPECT_EQ(g.index, -1);
    EXPECT_DEATH(g.set(0, -1), "c >= 0");
}

// ---- exact models against brute force ----

std::vector<double> flatPriors(int numChr, double h)
{
    std::vector<double> p((size_t)numChr + 1);
    double sum = 0;
    for (int i = 1; i <= numChr; ++i) {
        p[i] = std::log10(h / i);
        sum += h / i;
    }
    p[0] = std::log10(1 - sum);
    return p;
}

double log10Sum(const std::vector<double>& v, size_t from)
{
    double m = kNegInf;
    for (size_t i = from; i < v.size(); ++i)
        m = std::max(m, v[i]);
    if (m == kNegInf)
        return m;
    double s = 0;
    for (size_t i = from; i < v.size(); ++i)
        s += std::pow(10.0, v[i] - m);
    return m + std::log10(s);
}

void normalize(double& a, double& b)
{
    double t = log10Sum({a, b}, 0);
    a -= t;
    b -= t;
}

// L(k): every combination of per-sample ALT copies c_j summing to k,
// weighted by the chance prod C(P_j, c_j) / C(numChr, k) of that spread of
// k copies over the samples' chromosomes.
std::vector<double> bruteL(const std::vector<std::vector<double>>& samples)
{
    int numChr = 0;
    for (const auto& s : samples)
        numChr += (int)s.size() - 1;
    std::vector<long double> sum((size_t)numChr + 1, 0);
    std::vector<int> c(samples.size(), 0);
    std::function<void(size_t, int, long double)> walk = [&](size_t j, int k, long double w) {
        if (j == samples.size()) {
            sum[k] += w;
            return;
        }
        int P = (int)samples[j].size() - 1;
        for (int t = 0; t <= P; ++t)
            walk(j + 1, k + t, w * binom(P, t) * std::pow(10.0L, (long double)samples[j][t]));
    };
    walk(0, 0, 1);
    std::vector<double> L(sum.size());
    for (size_t k = 0; k < L.size(); ++k)
        L[k] = (double)(std::log10(sum[k]) - std::log10((long double)binom(numChr, (int)k)));
    return L;
}

// The result the exact biallelic models owe for these per-sample
// likelihoods by ALT copies; false when a decision lies too near a
// threshold for the models' table rounding.
bool expectedBiallelic(const std::vector<std::vector<double>>& samples, const std::vector<double>& priors,
                       AlleleCountResult& r)
{
    const double kNear = 1e-3;
    std::vector<double> L = bruteL(samples);
    size_t last = L.size() - 1;
    double best = L[0];
    for (size_t k = 1; k < L.size(); ++k) {
        best = std::max(best, L[k]);
        if (std::fabs(L[k] - (best - 6)) < kNear)
            return false;
        if (L[k] < best - 6) {
            last = k;
            break;
        }
    }
    int mle = 0, map = 0;
    for (size_t k = 1; k <= last; ++k) {
        if (std::fabs(L[k] - L[mle]) < kNear || std::fabs(L[k] + priors[k] - L[map] - priors[map]) < kNear)
            return false;
        if (L[k] > L[mle])
            mle = (int)k;
        if (L[k] + priors[k] > L[map] + priors[map])
            map = (int)k;
    }
    std::vector<double> head(L.begin(), L.begin() + (long)last + 1);
    r.log10LikelihoodRef = L[0];
    r.log10LikelihoodNonRef = last > 0 ? log10Sum(head, 1) : -1e6;
    r.log10PriorRef = priors[0];
    r.log10PriorNonRef = log10Sum(priors, 1);
    r.log10PosteriorRef = r.log10LikelihoodRef + r.log10PriorRef;
    r.log10PosteriorNonRef = r.log10LikelihoodNonRef + r.log10PriorNonRef;
    normalize(r.log10LikelihoodRef, r.log10LikelihoodNonRef);
    normalize(r.log10PosteriorRef, r.log10PosteriorNonRef);
    r.mleCounts = {mle};
    r.log10PosteriorRefByAlt = {map == 0 ? 0.0 : -1e6};
    return true;
}

// Near, or the same infinity (no sample with data: no prior of an ALT).
void expectNear(double got, double want, double tol)
{
    if (got != want) {
        EXPECT_NEAR(got, want, tol);
    }
}

void expectSiteFields(const AlleleCountResult& got, const AlleleCountResult& want)
{
    const double tol = 2e-3;
    expectNear(got.log10LikelihoodRef, want.log10LikelihoodRef, tol);
    expectNear(got.log10LikelihoodNonRef, want.log10LikelihoodNonRef, tol);
    expectNear(got.log10PriorRef, want.log10PriorRef, 1e-9);
    expectNear(got.log10PriorNonRef, want.log10PriorNonRef, 1e-9);
    expectNear(got.log10PosteriorRef, want.log10PosteriorRef, tol);
    expectNear(got.log10PosteriorNonRef, want.log10PosteriorNonRef, tol);
}

bool informative(const std::vector<double>& gl)
{
    double s = 0;
    for (double x : gl)
        s += x;
    return s < -0.1;
}

// Per sample, the log10 sums of its genotypes grouped by group(counts), each
// quantised to whole phred units below the largest; false near a rounding
// boundary.
bool collapse(const GenotypeLikelihoods& s, int alleles, const std::function<int(const Counts&)>& group,
              std::vector<double>& out)
{
    std::vector<Counts> genotypes = genotypesByFormula(s.ploidy, alleles);
    std::vector<std::vector<double>> groups((size_t)s.ploidy + 1);
    for (size_t g = 0; g < genotypes.size(); ++g)
        groups[group(genotypes[g])].push_back(s.gl[g]);
    out.clear();
    for (const auto& v : groups)
        out.push_back(log10Sum(v, 0));
    double m = *std::max_element(out.begin(), out.end());
    for (double& x : out) {
        double units = -10 * (x - m);
        if (std::fabs(units - std::floor(units) - 0.5) < 2e-3)
            return false;
        x = -0.1 * std::round(units);
    }
    return true;
}

struct Site {
    int nAlts;
    std::vector<GenotypeLikelihoods> gls;
    int numChr = 0;
};

// 1 to 4 samples, ploidy 1 to 3 (all diploid when asked), 1 to 3 ALTs;
// some samples without data or uninformative.
Site randomSite(std::mt19937& rng, bool diploid)
{
    Site s;
    s.nAlts = 1 + (int)(rng() % 3);
    int n = 1 + (int)(rng() % 4);
    std::uniform_real_distribution<double> u(-12, 0);
    for (int j = 0; j < n; ++j) {
        GenotypeLikelihoods g;
        g.ploidy = diploid ? 2 : 1 + (int)(rng() % 3);
        int kind = (int)(rng() % 10);
        if (kind > 0) {
            g.gl.resize((size_t)genotypeCount(g.ploidy, s.nAlts + 1));
            for (double& x : g.gl)
                x = kind == 1 ? 0.0 : u(rng);
            if (kind > 1)
                g.gl[rng() % g.gl.size()] = 0;
            s.numChr += g.ploidy;
        }
        s.gls.push_back(g);
    }
    return s;
}

// What the exact entry owes for the site, from brute force over collapsed
// samples; false when too near a threshold.
bool expectedMultiallelic(const Site& site, bool diploidEntry, const std::vector<double>& priors,
                          AlleleCountResult& want)
{
    const int alleles = site.nAlts + 1;
    want.mleCounts.clear();
    for (int a = 1; a <= site.nAlts; ++a) {
        std::vector<std::vector<double>> samples;
        for (const GenotypeLikelihoods& s : site.gls) {
            if (s.gl.empty() || !informative(s.gl))
                continue;
            std::vector<double> c;
            if (site.nAlts == 1)
                c = s.gl;
            else if (!collapse(s, alleles, [a](const Counts& n) { return n[a]; }, c))
                return false;
            // The omniploid model skips what quantising made uninformative.
            if (!diploidEntry && !informative(c))
                continue;
            samples.push_back(c);
        }
        AlleleCountResult one;
        if (!expectedBiallelic(samples, priors, one))
            return false;
        want.mleCounts.push_back(one.mleCounts[0]);
        if (site.nAlts == 1) {
            want = one;
            return true;
        }
    }
    // The site-level fields: REF against every ALT; the diploid entry keeps
    // uninformative samples as flat ones.
    std::vector<std::vector<double>> samples;
    for (const GenotypeLikelihoods& s : site.gls) {
        if (s.gl.empty())
            continue;
        if (!informative(s.gl)) {
            if (diploidEntry)
                samples.push_back({0, 0, 0});
            continue;
        }
        std::vector<double> c;
        const int P = s.ploidy;
        if (!collapse(s, alleles, [P](const Counts& n) { return P - n[0]; }, c))
            return false;
        if (!diploidEntry && !informative(c))
            continue;
        samples.push_back(c);
    }
    AlleleCountResult all;
    if (!expectedBiallelic(samples, priors, all))
        return false;
    std::vector<int32_t> mle = want.mleCounts;
    want = all;
    want.mleCounts = mle;
    return true;
}

// Values from exact big-integer binomials; the largest ploidies would
// overflow 64-bit products without saturation.
TEST(GenotypeIndex, AutomaticMaxAltAllelesKeepsGenotypesBelowAMillion)
{
    for (auto [ploidy, want] : {std::pair{1, 999999}, {2, 1412}, {3, 179}, {4, 67}, {10, 12}, {20, 7}, {64, 4},
                                {1000, 2}, {2147483647, 1}})
        EXPECT_EQ(automaticMaxAltAlleles(ploidy), want) << ploidy;
}

TEST(AlleleCountModels, ExactModelsMatchBruteForceOverEveryGenotypeCombination)
{
    std::mt19937 rng(22);
    int checked = 0, skipped = 0;
    for (int trial = 0; trial < 600; ++trial) {
        bool diploid = trial % 2 == 0;
        Site site = randomSite(rng, diploid);
        std::vector<double> priors = flatPriors(site.numChr, 0.05);
        for (bool diploidEntry : {true, false}) {
            if (diploidEntry && !diploid)
                continue;
            SCOPED_TRACE(testing::Message() << "trial " << trial << (diploidEntry ? " diploid" : " omniploid"));
            AlleleCountResult want, got;
            if (!expectedMultiallelic(site, diploidEntry, priors, want)) {
                ++skipped;
                continue;
            }
            if (diploidEntry)
                multiallelic_diploid_compute(site.nAlts, site.gls, priors, got);
            else
                multiallelic_omniploid_compute(site.nAlts, site.gls, priors, got);
            ++checked;
            EXPECT_EQ(got.mleCounts, want.mleCounts);
            ASSERT_EQ(got.log10PosteriorRefByAlt.size(), (size_t)site.nAlts);
            expectSiteFields(got, want);
            if (site.nAlts == 1) {
                EXPECT_EQ(got.log10PosteriorRefByAlt, want.log10PosteriorRefByAlt);
            }
        }
    }
    // Quantised likelihoods often tie exactly; those trials prove nothing.
    EXPECT_GT(checked, 3 * skipped);
}

GenotypeLikelihoods diploid(double g0, double g1, double g2) { return GenotypeLikelihoods{2, {g0, g1, g2}}; }

TEST(AlleleCountModels, WorkedCases)
{
    std::vector<double> priors = flatPriors(8, 0.001);
    AlleleCountResult r;

    // L(0) = -5, L(1) = 0, L(2) = -5.
    biallelic_diploid_compute({diploid(-5, 0, -5)}, priors, r, true);
    EXPECT_EQ(r.mleCounts, std::vector<int32_t>{1});
    EXPECT_NEAR(r.log10LikelihoodRef, -5 - std::log10(1 + 1e-5 + 1e-5 * 1e-5), 1e-4);

    // Nothing informative: no chromosome, no ALT.
    biallelic_diploid_compute({diploid(0, 0, 0), diploid(-0.05, 0, 0), {}}, priors, r, true);
    EXPECT_EQ(r.mleCounts, std::vector<int32_t>{0});
    EXPECT_NEAR(r.log10LikelihoodRef, 0, 1e-12);
    EXPECT_NEAR(r.log10LikelihoodNonRef, -1e6, 1e-6);
    EXPECT_EQ(r.log10PosteriorRefByAlt, std::vector<double>{0.0});

    // The stop margin: L(1) = -20 is more than 6 below L(0) = -10, so the
    // far better L(2) = 0 is never reached.
    biallelic_diploid_compute({diploid(-10, -20, 0)}, priors, r, true);
    EXPECT_EQ(r.mleCounts, std::vector<int32_t>{0});
    EXPECT_NEAR(r.log10LikelihoodNonRef, -10, 1e-4);
    biallelic_omniploid_compute({diploid(-10, -20, 0)}, priors, r, true);
    EXPECT_EQ(r.mleCounts, std::vector<int32_t>{0});
    EXPECT_NEAR(r.log10LikelihoodNonRef, -10, 1e-4);

    // Two ALTs with the same evidence (one sample surely 0/1, one surely
    // 0/2): the first in rank order gets the larger prior of presence, so
    // the other is less sure to be present.
    std::vector<GenotypeLikelihoods> two = {{2, {-20, 0, -20, -20, -20, -20}}, {2, {-20, -20, -20, 0, -20, -20}}};
    for (bool diploidEntry : {true, false}) {
        if (diploidEntry)
            multiallelic_diploid_compute(2, two, priors, r);
        else
            multiallelic_omniploid_compute(2, two, priors, r);
        EXPECT_EQ(r.mleCounts, (std::vector<int32_t>{1, 1}));
        ASSERT_EQ(r.log10PosteriorRefByAlt.size(), 2u);
        EXPECT_LT(r.log10PosteriorRefByAlt[0], r.log10PosteriorRefByAlt[1]);
    }
}

TEST(AlleleCountModels, BrokenInvariantsOfTheCaller)
{
    std::vector<double> priors = flatPriors(4, 0.001);
    AlleleCountResult r;
    EXPECT_DEATH(multiallelic_diploid_compute(0, {diploid(-1, 0, -1)}, priors, r), "alts == 1");
    EXPECT_DEATH(multiallelic_omniploid_compute(0, {diploid(-1, 0, -1)}, priors, r), "alts == 1");
    EXPECT_DEATH(biallelic_omniploid_compute({GenotypeLikelihoods{3, {-1, 0, -1}}}, priors, r, true),
                 "gl.size\\(\\) == ploidy\\+1");
    EXPECT_DEATH(biallelic_diploid_compute({diploid(-1, 0, -1), diploid(-1, 0, -1), diploid(-1, 0, -1)},
                                           flatPriors(4, 0.001), r, true),
                 "log10Priors.size\\(\\) >= numChr\\+1");
}

// ---- EM ----

struct EmExpectation {
    std::vector<double> counts;       // expected allele counts at the end
    std::vector<double> refByAlt;     // per ALT
    std::vector<double> refByAltTol;  // per ALT: what table rounding may move it
    double posteriorRef, posteriorNonRef;
    double nonRefTol;
};

// The EM in linear space with exact Hardy-Weinberg weights; false when a
// step's change or a final count lies too near a threshold, or an ALT is
// too near certain for log10(1 - q) to be stable.
bool slowEm(const Site& site, const std::vector<double>& pseudocounts, EmExpectation& out)
{
    const int A = site.nAlts + 1;
    std::vector<double> f(A, 1.0 / A), r(A, 0.0);
    auto posteriors = [&](const GenotypeLikelihoods& s, std::vector<Counts>& genotypes) {
        genotypes = genotypesByFormula(s.ploidy, A);
        std::vector<long double> p(genotypes.size());
        long double total = 0;
        for (size_t g = 0; g < genotypes.size(); ++g) {
            long double w = std::tgamma(s.ploidy + 1.0L);
            for (int i = 0; i < A; ++i)
                w *= std::pow((long double)f[i], genotypes[g][i]) / std::tgamma(genotypes[g][i] + 1.0L);
            p[g] = w * std::pow(10.0L, (long double)s.gl[g]);
            total += p[g];
        }
        for (auto& x : p)
            x /= total;
        return p;
    };
    for (int iteration = 0;; ++iteration) {
        if (iteration > 1000)
            return false;
        std::vector<double> e(A, 0.0);
        for (const GenotypeLikelihoods& s : site.gls) {
            if (s.gl.empty())
                continue;
            std::vector<Counts> genotypes;
            std::vector<long double> p = posteriors(s, genotypes);
            for (size_t g = 0; g < genotypes.size(); ++g)
                for (int i = 0; i < A; ++i)
                    e[i] += (double)(p[g] * genotypes[g][i]);
        }
        double change = 0, total = 0;
        for (int i = 0; i < A; ++i) {
            change = std::max(change, std::fabs(e[i] - r[i]));
            r[i] = e[i];
            total += r[i] + pseudocounts[i];
        }
        for (int i = 0; i < A; ++i)
            f[i] = (r[i] + pseudocounts[i]) / total;
        if (std::fabs(change - 0.1) < 1e-3)
            return false;
        if (change <= 0.1)
            break;
    }
    for (int i = 1; i < A; ++i)
        if (std::fabs(r[i] - std::floor(r[i]) - 0.5) < 1e-2)
            return false;
    out.counts = r;
    out.refByAlt.assign(A - 1, 0.0);
    out.refByAltTol.assign(A - 1, 1e-4);
    double h = 0;
    for (const GenotypeLikelihoods& s : site.gls) {
        if (s.gl.empty())
            continue;
        std::vector<Counts> genotypes;
        std::vector<long double> p = posteriors(s, genotypes);
        h += (double)std::log10(p[0]);
        for (int i = 1; i < A; ++i) {
            long double q = 0;
            for (size_t g = 0; g < genotypes.size(); ++g)
                if (genotypes[g][i] > 0)
                    q += p[g];
            if (q > 0.999)
                return false;
            out.refByAlt[i - 1] += (double)std::log10(1 - q);
            // An error e in q moves log10(1 - q) by about e / (1 - q).
            out.refByAltTol[i - 1] += 1e-4 / (double)(1 - q);
        }
    }
    if (h > -1e-4)
        return false;
    out.posteriorRef = h;
    out.posteriorNonRef = std::log10(1 - std::pow(10.0, h));
    out.nonRefTol = 1e-3 + 1e-4 / (1 - std::pow(10.0, h));
    normalize(out.posteriorRef, out.posteriorNonRef);
    return true;
}

TEST(AlleleCountModels, EmMatchesAPlainLinearSpaceEm)
{
    std::mt19937 rng(7);
    int checked = 0, skipped = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        Site site = randomSite(rng, trial % 3 == 0);
        // Gentler likelihoods keep posteriors away from certainty.
        for (GenotypeLikelihoods& s : site.gls)
            for (double& x : s.gl)
                x /= 4;
        std::vector<double> pseudocounts(site.nAlts + 1, 0.01);
        pseudocounts[0] = 10;
        EmExpectation want;
        if (!slowEm(site, pseudocounts, want)) {
            ++skipped;
            continue;
        }
        ++checked;
        AlleleCountResult got;
        multiallelic_em_compute(site.nAlts, site.gls, pseudocounts, got);
        ASSERT_EQ(got.mleCounts.size(), (size_t)site.nAlts);
        for (int i = 1; i <= site.nAlts; ++i) {
            EXPECT_EQ(got.mleCounts[i - 1], (int32_t)std::round(want.counts[i]));
            EXPECT_NEAR(got.log10PosteriorRefByAlt[i - 1], want.refByAlt[i - 1], want.refByAltTol[i - 1]);
        }
        EXPECT_NEAR(got.log10PosteriorRef, want.posteriorRef, 1e-3);
        EXPECT_NEAR(got.log10PosteriorNonRef, want.posteriorNonRef, want.nonRefTol);
        EXPECT_EQ(got.log10PriorRef, -1e-10);
    }
    EXPECT_GT(checked, 3 * skipped);
}

TEST(AlleleCountModels, GenotypePosteriorsFollowHardyWeinberg)
{
    // Flat likelihoods leave the Hardy-Weinberg proportions: f = (0.75, 0.25)
    // gives 0.5625, 0.375, 0.0625.
    std::vector<double> f = {std::log10(0.75), std::log10(0.25)};
    GenotypeIndex idx(2);
    double out[3];
    computeGenotypePosteriors(out, f.data(), {0, 0, 0}, 2, idx);
    EXPECT_NEAR(std::pow(10, out[0]), 0.5625, 1e-12);
    EXPECT_NEAR(std::pow(10, out[1]), 0.375, 1e-12);
    EXPECT_NEAR(std::pow(10, out[2]), 0.0625, 1e-12);
}

} // namespace
