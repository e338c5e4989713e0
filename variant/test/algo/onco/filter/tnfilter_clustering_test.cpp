// The somatic allele-fraction mixture: gathering, queries, report and fit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/filter/tnfilter_record.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// A record with INFO TLOD and the tumor's ("T") AD.
struct Rec : MemRecord {
    Rec(const std::string& contig, int pos, const std::string& ref, const std::vector<std::string>& alts,
        const std::vector<std::string>& tlod, const std::vector<std::string>& ad)
        : MemRecord(contig, pos, ref, alts)
    {
        // An empty list leaves the key out of the record altogether, so a row can stand for a call
        // without TLOD, which differs from a TLOD whose text is missing.
        if (!tlod.empty())
            vc.INFO["TLOD"] = tlod;
        if (!ad.empty())
            vc.FORMAT["T"]["AD"] = ad;
    }
};

// Data are nested by contig, then position, and one position can hold several of them, so the list
// sizes are summed instead of the positions counted.
size_t datumCount(const SomaticClustering& m)
{
    size_t n = 0;
    for (const auto& [c, byPos] : m.data)
        for (const auto& [p, list] : byPos)
            n += list.size();
    return n;
}

const std::vector<Contig> kContigs = {{"ctg1", 0, 1000000}, {"ctg2", 0, 1000000}};

TEST(SomaticClusteringModel, PosteriorErrorProbability)
{
    // At even odds a log odds of 0 leaves the error at 0.5. A log odds of 200 gives 1 / (1 +
    // e^200), about 1.4e-87, and -200 differs from 1 by the same tiny amount, which a double
    // cannot show.
    EXPECT_NEAR(posterior_error_probability(0, std::log(0.5)), 0.5, 1e-15);
    EXPECT_LT(posterior_error_probability(200, std::log(0.5)), 1e-80);
    EXPECT_NEAR(posterior_error_probability(-200, std::log(0.5)), 1.0, 1e-15);
}

TEST(SomaticClusteringModel, AccumulateTable)
{
    // The artifact and nonSomatic lists hold one probability per ALT. The depth of a row without
    // data is not looked at.
    struct Case {
        std::vector<std::string> alts, tlod, ad;
        std::vector<double> artifact, nonSomatic;
        size_t data;
        int artifacts;
        int depth; // of the first datum
    };
    // In the first row the depth is 20 + 5 = 25, without the 7 reads of the symbolic allele; in
    // the second it is 20 + 5 + 3 = 28. An artifact probability of exactly 0.9 still gives a
    // datum, while 0.9000001 is counted as an artifact instead. A non-somatic probability of 0.95
    // drops the call without counting it anywhere, as does a missing TLOD or AD value.
    const Case cases[] = {
        // A symbolic ALT adds no datum and no depth.
        {{"C", "<NON_REF>"}, {"10", "0"}, {"20", "5", "7"}, {0, 0}, {0, 0}, 1, 0, 25},
        {{"C", "G"}, {"10", "8"}, {"20", "5", "3"}, {0.9, 0}, {0, 0}, 2, 0, 28},
        {{"C"}, {"10"}, {"20", "5"}, {0.9000001}, {0}, 0, 1, 0},
        {{"C"}, {"10"}, {"20", "5"}, {0}, {0.95}, 0, 0, 0},
        {{"C"}, {}, {"20", "5"}, {0}, {0}, 0, 0, 0},
        {{"C"}, {"10"}, {"20", "."}, {0}, {0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SomaticClustering m(1e6);
        Rec r("ctg1", 41, "A", c.alts, c.tlod, c.ad);
        m.accumulate(r.g, "T", c.artifact, c.nonSomatic);
        EXPECT_EQ(datumCount(m), c.data) << c.alts.size();
        EXPECT_EQ(m.artifact_count, c.artifacts);
        // Rows without data must not get here: operator[] would create an empty list, and its
        // element 0 does not exist.
        if (c.data) {
            const SomaticClustering::Datum& d = m.data["ctg1"][41][0];
            EXPECT_EQ(d.depth, c.depth);
            EXPECT_EQ(d.alt_count, 5);
            // INFO holds the log odds in base 10 and the datum in natural logs, so 10 is stored as
            // about 23.03.
            EXPECT_DOUBLE_EQ(d.tlod, 10 * std::log(10.0));
        }
    }
    SomaticClustering m(1e6);
    Rec del("ctg1", 7, "ACG", {"A"}, {"5"}, {"10", "4"});
    m.accumulate(del.g, "T", {0.5}, {0.2});
    const SomaticClustering::Datum& d = m.data["ctg1"][7][0];
    // The length difference is ALT minus REF, 1 - 3, so deletions are negative.
    EXPECT_EQ(d.length_diff, -2);
    // The two probabilities join as independent causes: the call is somatic with (1 - 0.2) * (1 -
    // 0.5) = 0.4, which leaves 0.6.
    EXPECT_DOUBLE_EQ(d.non_somatic_prob, 1 - 0.8 * 0.5);
}

TEST(SomaticClusteringModel, InconsistentFieldsMessage)
{
    SomaticClustering m(1e6);
    // AD has one value more than TLOD, but the ALT count differs.
    Rec r("ctg2", 1234, "A", {"C", "G"}, {"10"}, {"20", "5"});
    try {
        m.accumulate(r.g, "T", {0, 0}, {0, 0});
        FAIL() << "no throw";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Invalid VCF format with inconsistent number of fields at ctg2:1234");
    }
    // The field counts are checked before anything is stored, so a refused record leaves the model
    // as it was.
    EXPECT_EQ(datumCount(m), 0u);
}

TEST(SomaticClusteringModel, PriorsAndUnseenLengths)
{
    SomaticClustering m(1e6);
    // For an SNV the query takes ln 3 off the stored prior: -13.8155 - 1.0986 = -14.9141. An indel
    // length returns its stored value unchanged.
    EXPECT_DOUBLE_EQ(m.log_prior(0), std::log(1e-6) - 1.0986122886681098);
    EXPECT_DOUBLE_EQ(m.log_prior(3), std::log(1e-7));
    // -20 lies below the other stored priors, which are about -16.1 and -13.8. A length not yet
    // stored takes this lowest value.
    m.log_priors[-4] = -20;
    EXPECT_DOUBLE_EQ(m.log_prior(-15), -20);
    // The query itself wrote the entry, so asking for a prior can change the model. That is why
    // the answer stays at -20 after the next assignment.
    EXPECT_EQ(m.log_priors.count(-15), 1u);
    m.log_priors[-4] = -30; // a later smaller value does not change the stored one
    EXPECT_DOUBLE_EQ(m.log_prior(-15), -20);
    // The report stops at ten bases either way, even when longer lengths have been stored.
    EXPECT_EQ(m.reportText().find("length -15"), std::string::npos);
}

TEST(SomaticClusteringModel, ReportOfAnUnfittedModel)
{
    // Lines run by rising length with the SNV between deletions and insertions. The values are
    // ln(1e-7) = -16.118 and ln(1e-6) = -13.816, and they are the stored priors, without the ln 3
    // that a query takes off.
    std::string expected;
    for (int l = -10; l <= -1; ++l)
        expected += "#<METADATA>Ln prior of deletion of length " + std::to_string(l) + "=-16.11809565\n";
    expected += "#<METADATA>Ln prior of SNV=-13.81551056\n";
    for (int l = 1; l <= 10; ++l)
        expected += "#<METADATA>Ln prior of insertion of length " + std::to_string(l) + "=-16.11809565\n";
    expected += "#<METADATA>Background beta-binomial cluster=weight = 1.0100, alpha = 1.00, beta = 1.00\n";
    expected += "#<METADATA>High-AF beta-binomial cluster=weight = 0.0100, alpha = 10.00, beta = 1.00\n";
    // The 100 sites do not show in the priors: before a fit they have the same values as in a
    // model made with 1e6.
    SomaticClustering m(100);
    EXPECT_EQ(m.reportText(), expected);
    // The shapes give a mean of 99.01 / (99.01 + 1.000101) = 0.99, so a fraction of 0.995 is first
    // brought down to 0.99. Their standard deviation is 0.0099, a hundredth of that mean.
    SomaticClustering::Cluster c = SomaticClustering::Cluster::binomial(0.995, 0);
    EXPECT_NEAR(c.alpha, 99.01, 1e-12);
    EXPECT_NEAR(c.beta, 1.0001010101010053, 1e-12);
}

TEST(SomaticClusteringModel, MergeAppendsDataAndCopiesPriors)
{
    SomaticClustering a(1e6), b(1e6);
    Rec r1("ctg1", 5, "A", {"C"}, {"10"}, {"20", "5"});
    Rec r2("ctg1", 5, "A", {"T"}, {"12"}, {"20", "6"});
    a.accumulate(r1.g, "T", {0}, {0});
    // The same record goes in twice: first as an artifact, which raises the count and leaves no
    // datum, then as a plain call, which leaves one.
    b.accumulate(r2.g, "T", {0.95}, {0});
    b.accumulate(r2.g, "T", {0}, {0});
    b.log_priors[42] = -50;
    a.merge(b);
    // The merged data follow the model's own at a shared position, so index 1 is the datum with 6
    // ALT reads. The size is asserted because the next line reads that index.
    ASSERT_EQ(a.data["ctg1"][5].size(), 2u);
    EXPECT_EQ(a.data["ctg1"][5][1].alt_count, 6);
    EXPECT_EQ(a.artifact_count, 1);
    EXPECT_EQ(a.log_priors[42], -50);
}

// Calls at two allele fractions, depth about 100 (Poisson: at one fixed depth
// the fractions are so few distinct values that the tenth-percentile
// quantile lands above the 0.1 peak and the fit rightly adds nothing), TLOD
// from the binomial log odds against a sequencing error rate.
void addCalls(SomaticClustering& m, int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::poisson_distribution<int> depths(100);
    const double fractions[] = {0.1, 0.4};
    for (int i = 0; i < count; ++i) {
        const double f = fractions[i % 2];
        const int n = depths(rng);
        std::binomial_distribution<int> draw(n, f);
        // At least 3 ALT reads keep log10(k / n) finite and the log odds positive: with n = 100
        // and k = 3 they are about 4.43 - 1.24 = 3.19.
        const int k = std::max(3, draw(rng));
        const double lod = log10BinomialProbability(n, k, std::log10((double)k / n)) -
                           log10BinomialProbability(n, k, std::log10(0.001));
        // The contig changes with i % 3 and the fraction with i % 2, so both contigs receive calls
        // at both fractions. The step of 37 gives each call a position of its own.
        Rec r(i % 3 ? "ctg1" : "ctg2", 100 + 37 * i, "A", {"C"}, {std::to_string(lod)},
              {std::to_string(n - k), std::to_string(k)});
        m.accumulate(r.g, "T", {0}, {0});
    }
}

TEST(SomaticClusteringFit, FindsClustersAtTwoAlleleFractions)
{
    SomaticClustering m(1e7);
    addCalls(m, 4000, 7);
    m.fit(kContigs);
    EXPECT_TRUE(m.fitted);
    // A fit uses up the gathered data, so a later fit sees just what was added since.
    EXPECT_TRUE(m.data.empty());
    std::vector<double> means;
    // Clusters 0 and 1 are the background and high-AF clusters that a new model already has; those
    // found by the fit follow from index 2.
    for (size_t c = 2; c < m.clusters.size(); ++c)
        means.push_back(m.clusters[c].mean);
    auto near = [&](double f) {
        return std::any_of(means.begin(), means.end(), [f](double m) { return std::fabs(m - f) <= 0.03; });
    };
    EXPECT_TRUE(near(0.1)) << m.reportText();
    EXPECT_TRUE(near(0.4)) << m.reportText();
    // The SNV prior moved to about 4000 calls per 1e7 sites.
    EXPECT_NEAR(m.log_priors[0], std::log(4000 / 1e7), 0.2);
}

// The fit spreads its per-datum work over a pool; the model must come out
// the same to the last bit as without one.
TEST(SomaticClusteringFit, APoolLeavesTheFitUnchanged)
{
    auto fitted = [](thread_coop* pool) {
        SomaticClustering m(1e7);
        addCalls(m, 4000, 11);
        // Lengths beyond the prior table and a deep call.
        Rec del("ctg1", 7, "ACGTACGTACGTACGTA", {"A"}, {"30"}, {"40", "20"});
        Rec ins("ctg2", 9, "A", {"ACGTACGTACGTA"}, {"25"}, {"50", "12"});
        Rec deep("ctg1", 11, "A", {"T"}, {"900"}, {"70000", "30000"});
        for (const Rec* r : {&del, &ins, &deep})
            m.accumulate(r->g, "T", {0.2}, {0.1});
        m.fit(kContigs, pool);
        // The second round fits a model that already has clusters, so the pool is compared on that
        // path as well as on the first fit.
        addCalls(m, 1000, 12);
        m.fit(kContigs, pool);
        return m;
    };
    const SomaticClustering alone = fitted(nullptr);
    ScopedPool scoped(4);
    const SomaticClustering pooled = fitted(&scoped.pool);
    ASSERT_EQ(alone.clusters.size(), pooled.clusters.size());
    // Without a found cluster the loop would compare little more than the two starting ones.
    ASSERT_GT(alone.clusters.size(), 2u);
    for (size_t c = 0; c < alone.clusters.size(); ++c) {
        const SomaticClustering::Cluster &a = alone.clusters[c], &b = pooled.clusters[c];
        // Exact equality is meant here: a tolerance would hide sums that were added up in another
        // order by the pool.
        EXPECT_EQ(a.alpha, b.alpha) << c;
        EXPECT_EQ(a.beta, b.beta) << c;
        EXPECT_EQ(a.log_weight, b.log_weight) << c;
        EXPECT_EQ(a.mean, b.mean) << c;
        EXPECT_EQ(a.log_normalizer, b.log_normalizer) << c;
    }
    EXPECT_EQ(alone.log_priors, pooled.log_priors);
    EXPECT_TRUE(alone.log_priors.count(-16) && alone.log_priors.count(12));
    EXPECT_EQ(alone.log_non_artifact_prior, pooled.log_non_artifact_prior);
}

TEST(SomaticClusteringFit, ARejectedClusterRestoresTheWeights)
{
    // A cluster whose score is lower is removed again: the weights return to
    // those after the previous peak, while the refitted shapes stay.
    auto fitted = [](int peaks) {
        SomaticClustering m(1e7);
        // The fixed seed gives both models the same calls, so they differ in the number of peaks
        // tried and nothing else.
        std::mt19937 rng(11);
        std::poisson_distribution<int> depths(100);
        for (int i = 0; i < 2000; ++i) {
            const int n = depths(rng);
            std::binomial_distribution<int> draw(n, 0.3);
            const int k = std::max(3, draw(rng));
            Rec r("ctg1", 10 * i, "A", {"C"}, {std::to_string(2.5 * k)}, {std::to_string(n - k), std::to_string(k)});
            m.accumulate(r.g, "T", {0}, {0});
        }
        // initial_fit is called directly, so the contig order that fit would take from its
        // argument has to be set by hand; calls on a contig outside it carry no weight.
        m.contig_order = {"ctg1"};
        m.max_peak_iterations = peaks;
        m.initial_fit();
        return m;
    };
    // Two peaks are kept; the third only adds the penalty.
    const SomaticClustering two = fitted(2), three = fitted(3);
    // Two starting clusters and two peaks make four. The run with three peaks must also end at
    // four, its last one having been removed.
    ASSERT_EQ(two.clusters.size(), 4u);
    ASSERT_EQ(three.clusters.size(), 4u);
    for (size_t c = 0; c < 4; ++c)
        EXPECT_EQ(three.clusters[c].log_weight, two.clusters[c].log_weight) << c;
    // A changed shape shows that the third peak really was tried; otherwise the equal weights
    // above would prove nothing.
    EXPECT_NE(three.clusters[0].beta, two.clusters[0].beta);
    EXPECT_NEAR(two.clusters[2].mean, 0.3, 0.03);
}

TEST(SomaticClusteringFit, QuantilesAndPeaks)
{
    SomaticClustering m(1e6);
    for (int i = 0; i < 20; ++i) {
        // With no REF reads and 40 ALT reads the fraction is 40 / 40 = 1.
        Rec r("ctg1", i, "A", {"C"}, {"30"}, {"0", "40"});
        m.accumulate(r.g, "T", {0}, {0});
    }
    m.contig_order = {"ctg1"};
    // All fractions 1: a single quantile, moved below 1.
    EXPECT_EQ(m.compute_af_quantiles(50), std::vector<double>{0.9999999999});
    // A single point closes no segment.
    EXPECT_TRUE(SomaticClustering::identify_peaks({0.5}, {3}).empty());
    m.initial_fit();
    // One quantile gives no peak, so no cluster is added, yet the model counts as fitted.
    EXPECT_EQ(m.clusters.size(), 2u);
    EXPECT_TRUE(m.fitted);

    // One maximum without interior minimum: one segment with the whole area.
    const auto one = SomaticClustering::identify_peaks({0.1, 0.2, 0.3}, {1, 3, 2});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].first, 0.2);
    // The area is summed by trapezoids: 0.05 for the triangle from fraction 0 up to the first
    // point, then 0.1 * (1 + 3) / 2 = 0.2 and 0.1 * (3 + 2) / 2 = 0.25.
    EXPECT_DOUBLE_EQ(one[0].second, 0.05 + 0.2 + 0.25);
    // An interior minimum splits the density in two.
    const auto two = SomaticClustering::identify_peaks({0.1, 0.2, 0.3, 0.4}, {2, 1, 4, 1});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_DOUBLE_EQ(two[0].first, 0.1);
    EXPECT_DOUBLE_EQ(two[1].first, 0.3);
}

TEST(SomaticClusteringFit, FitsWithoutDataOrCallableSites)
{
    SomaticClustering m(1e6);
    m.artifact_count = 3;
    m.fit(kContigs);
    // With no data the fit takes over the contig order and leaves the rest, including the artifact
    // count, for a later fit.
    EXPECT_FALSE(m.fitted);
    EXPECT_EQ(m.artifact_count, 3);
    EXPECT_EQ(m.contig_order, (std::vector<std::string>{"ctg1", "ctg2"}));
    EXPECT_EQ(m.reportText(), SomaticClustering(1e6).reportText());

    SomaticClustering zero(0);
    addCalls(zero, 400, 3);
    // This has to be a copy, as a reference would compare the fitted priors with themselves.
    const std::map<int, double> priors = zero.log_priors;
    zero.fit(kContigs);
    // With zero sites there is no rate of calls per site to take, so the length priors stay, while
    // the artifact prior is still updated.
    EXPECT_EQ(zero.log_priors, priors);
    EXPECT_NE(zero.log_non_artifact_prior, std::log(0.1));
    EXPECT_EQ(zero.artifact_count, 0);

    // Data only on a contig the order lacks: no positive weight, no cluster.
    SomaticClustering other(1e6);
    Rec r("elsewhere", 5, "A", {"C"}, {"30"}, {"10", "30"});
    other.accumulate(r.g, "T", {0}, {0});
    other.fit(kContigs);
    EXPECT_TRUE(other.fitted);
    EXPECT_EQ(other.clusters.size(), 2u);
}

TEST(SomaticClusteringThreads, UnseenLengthsFromSixteenThreads)
{
    SomaticClustering m(1e6);
    // -25 is below the starting priors, so each unseen length must resolve to it whichever thread
    // asks first. New entries repeat the lowest value and so never shift it.
    m.log_priors[3] = -25;
    std::vector<std::thread> threads;
    // Each thread writes its own 40 slots, from t * 40 on, so the vector needs no lock.
    std::vector<double> seen(16 * 40);
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Each thread goes through the lengths 11 to 50 from a different start, so threads
                // both insert and read the same entries at the same time.
                const int length = 11 + (i + t) % 40;
                SomaticClustering::Datum d{20, 10, 50, 0, -length, 0};
                // The datum has the negative length, so this call stores the prior of the
                // deletion. Multiplying by 0 keeps its result out of the sum, though a NaN or an
                // infinity would still show.
                seen[t * 40 + i] = m.log_prior(length) + m.error_probability(d) * 0;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (double v : seen)
        EXPECT_EQ(v, -25);
    for (int l = 11; l < 51; ++l) {
        // at() throws on a missing key, so this also proves that the queries stored both signs.
        EXPECT_EQ(m.log_priors.at(l), -25);
        EXPECT_EQ(m.log_priors.at(-l), -25);
    }
}

} // namespace
