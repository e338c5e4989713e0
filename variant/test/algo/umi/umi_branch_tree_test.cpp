// PCR branch-tree models and the fitted-model classes: family likelihoods
// against a brute-force sum over molecule copies, the pair tables against
// the two reads' posterior, the indel count table, the log-linear extension
// of mu, the fits on allele counts drawn from a known mu and their
// fallbacks, the model file of the fitted classes (round trips, bounds), and
// the context's consensus callers built on fitted models.
#include "algo/umi/UmiContext.h"
#include "algo/umi/ConsensusStat.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UmiBranchTreeModel.h"
#include "algo/umi/UmiByBigDataModel.h"
#include "algo/umi/UmiModelBytes.h"
#include "algo/umi/UmiTestRecords.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>

using namespace UMI_MODEL;

namespace {

// Entry n - 1 is the rate of an error shared by n molecule copies. Each entry is a tenth of the
// one before, a straight line in log space, so extensions and fits can be checked against a closed
// formula.
const double kGeometricMu[7] = {2e-4, 2e-5, 2e-6, 2e-7, 2e-8, 2e-9, 2e-10};

// Turns a Phred quality into an error chance: 30 gives 0.001. Qualities above 99 count as 99, so
// the result never falls below 10^-9.9.
double eps(int q) { return std::pow(10.0, -std::min(q, 99) / 10.0); }

// Looks up by copy count, not by index: n = 1 reads mu[0]. Counts past the end reuse the last
// entry, and a count of zero or less gives 0. An empty mu has no last entry, so callers must pass
// at least one rate.
double muAt(const std::vector<double>& mu, int n)
{
    return n <= 0 ? 0 : mu[(size_t)std::min<int>(n, (int)mu.size()) - 1];
}

double factorial(int n) { return n <= 1 ? 1 : n * factorial(n - 1); }

// The branch-tree term of a set of molecule copies under truth t.
double copyTerm(const std::vector<double>& mu, const int counts[4], int t)
{
    // The number of distinct bases among the copies. The factorial factor below depends on it.
    int present = 0;
    for (int l = 0; l < 4; ++l)
        present += counts[l] > 0;
    double L = 1;
    for (int l = 0; l < 4; ++l) {
        // A base without copies adds no factor. This also covers a truth that no copy shows: the
        // term is then just the product of the shared-error rates, with no factorial.
        if (!counts[l])
            continue;
        if (l == t) {
            // With counts {2, 1, 0, 0} and t = 0, others is 1 and the factor is 3!/2! = 3, so the
            // term is (1 - mu[0])^2 * 3 * mu[0] / 3.
            const int others = present - 1;
            L *= std::pow(1 - mu[0], counts[t]) * factorial(counts[t] + others) / factorial(counts[t]);
        } else {
            // One shared event explains all copies of this wrong base, so its rate enters once,
            // whatever the count. The division by 3 splits the rate evenly over the three wrong
            // bases.
            L *= muAt(mu, counts[l]) / 3;
        }
    }
    return L;
}

// Every assignment of a molecule copy to each read, weighted by the reads'
// sequencing errors.
std::vector<double> bruteForce(const std::vector<double>& mu, const std::vector<bq_t>& reads)
{
    std::vector<double> out(4, 0);
    const size_t e = reads.size();
    // There are 4^e assignments, 1024 for the five-read family, so this sum is practical only for
    // small families.
    size_t total = 1;
    for (size_t i = 0; i < e; ++i)
        total *= 4;
    for (size_t code = 0; code < total; ++code) {
        int counts[4] = {0, 0, 0, 0};
        double seq = 1;
        // The base-4 digits of code name the copy behind each read: the lowest digit belongs to
        // read 0, and dividing by 4 moves on to the next read.
        size_t rest = code;
        for (size_t i = 0; i < e; ++i, rest /= 4) {
            const int copy = (int)(rest % 4);
            ++counts[copy];
            // A read shows its copy's base with chance 1 - eps and each of the other three bases
            // with eps / 3. This weight does not depend on the truth, so it is computed once and
            // shared by the four terms below.
            seq *= copy == reads[i].code ? 1 - eps(reads[i].qual) : eps(reads[i].qual) / 3;
        }
        for (int t = 0; t < 4; ++t)
            out[(size_t)t] += seq * copyTerm(mu, counts, t);
    }
    return out;
}

// Runs a model on one family and returns its value for each state. The buffer starts at 1, the
// neutral value of a product, and takes its length from model.dim, so the helper serves the four
// base states and the longer indel vectors alike.
std::vector<double> familyValues(const ErrorModel& model, const std::vector<bq_t>& obs)
{
    std::vector<double> v((size_t)model.dim, 1.0);
    model.applyObs(obs, v.data());
    return v;
}

// Builds a base model straight from rates, with no fit or file involved. The first argument of
// initFromMu, the length limit in the indel tests, is 0 here.
std::unique_ptr<PCRAsBranchTreeBaseErrorModel> baseModel(std::vector<double> mu)
{
    auto model = std::make_unique<PCRAsBranchTreeBaseErrorModel>();
    model->initFromMu(0, mu.data(), (int)mu.size());
    return model;
}

// Tells whether a path can be stat'ed, which holds for directories too. It is used to show that a
// refused save leaves nothing behind.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(UmiBranchTreeBase, UnanimousFamiliesMatchTheSumOverMoleculeCopies)
{
    const std::vector<double> mu(kGeometricMu, kGeometricMu + 7);
    auto model = baseModel(mu);
    // Each family shows a single base. Sizes run from two to five reads with mixed qualities, and
    // each of the four bases takes a turn as the base shown.
    const std::vector<std::vector<bq_t>> families = {
        {{2, 30}, {2, 35}},
        {{0, 40}, {0, 30}, {0, 33}},
        {{3, 37}, {3, 30}, {3, 41}, {3, 30}},
        {{1, 30}, {1, 30}, {1, 30}, {1, 45}, {1, 38}},
    };
    for (const auto& family : families) {
        const std::vector<double> got = familyValues(*model, family);
        const std::vector<double> want = bruteForce(mu, family);
        // The values are compared as ratios because those of the wrong bases are tiny: for two
        // reads they are near 2e-5 / 3, where an absolute tolerance of 1e-3 would accept anything.
        for (int t = 0; t < 4; ++t)
            EXPECT_NEAR(got[(size_t)t] / want[(size_t)t], 1.0, 1e-3) << family.size() << " reads, state " << t;
        // The true base's value is the clean tree times every read right.
        double right = 1;
        for (const bq_t& o : family)
            right *= 1 - eps(o.qual);
        // The brute-force sum also counts assignments where one copy differs and its read was
        // misread back to the family's base. The model's value for the shown base leaves them out,
        // so this product matches to 1e-14 while the comparison above needs 1e-3.
        EXPECT_NEAR(got[(size_t)family[0].code] / (std::pow(1 - mu[0], family.size()) * right), 1.0, 1e-14);
    }
}

TEST(UmiBranchTreeBase, MixedFamiliesAreNormalisedAndLowQualitiesIgnored)
{
    // The four rates cover up to four copies; larger counts, such as the 25 reads below, lie
    // beyond the end of the list.
    auto model = baseModel({2e-4, 2e-5, 2e-6, 2e-7});
    const std::vector<std::vector<bq_t>> families = {
        {{0, 30}, {1, 30}},
        {{0, 30}, {0, 30}, {0, 30}, {1, 20}},
        {{0, 30}, {1, 30}, {2, 30}, {3, 30}},
        std::vector<bq_t>(25, bq_t{2, 30}),   // past the exact factorials
    };
    std::vector<std::vector<bq_t>> all = families;
    // The extra read turns the last family into 25 reads against one, so it takes the mixed path
    // with a count above 20. The original list keeps its unanimous form.
    all.back().push_back({1, 30});
    for (const auto& family : all) {
        const std::vector<double> v = familyValues(*model, family);
        bool mixed = false;
        for (const bq_t& o : family)
            mixed |= o.code != family[0].code;
        // Only mixed families are normalised to sum to one. Unanimous ones return plain
        // likelihoods, as the test above shows, so the sum check would not hold for them.
        if (!mixed)
            continue;
        EXPECT_NEAR(v[0] + v[1] + v[2] + v[3], 1.0, 1e-12) << family.size();
        for (double x : v)
            EXPECT_TRUE(std::isfinite(x) && x >= 0);
    }
    // Three clean reads outvote one poor one.
    const std::vector<double> v = familyValues(*model, families[1]);
    // Three reads at quality 30 stand against one at 20, and the first base must still take more
    // than 99% of the normalised value.
    EXPECT_GT(v[0], 0.99);
    // Qualities 0 and 1 carry nothing, in mixed and unanimous families.
    for (const auto& family : {families[1], std::vector<bq_t>{{3, 30}, {3, 25}}}) {
        std::vector<bq_t> noisy = family;
        noisy.push_back({1, 0});
        noisy.push_back({2, 1});
        noisy.push_back({4, 30});   // not a base
        // The doubles are compared exactly, so the added reads must be left out altogether. Giving
        // them a small weight, or counting them in the family size, would already change the
        // result.
        EXPECT_EQ(familyValues(*model, noisy), familyValues(*model, family));
    }
}

// With a single observation there is no error to share between reads, so the result must be the
// row of the per-read table, bit for bit.
TEST(UmiBranchTreeBase, OneReadOrPairUsesThePerReadModel)
{
    auto model = baseModel({1e-3, 1e-4});
    const std::vector<bq_t> one = {{1, 27}};
    const double* row = model->getObsProb(1, 27);
    // The row pointer is read as four doubles on the next line, so a null has to stop the test
    // here.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(familyValues(*model, one), std::vector<double>(row, row + 4));
    const std::vector<dbq_t> pair = {{1, 27, 2, 33}};
    std::vector<double> v(4, 1.0);
    // The same rule for a pair: one pair is a single observation and takes its row from the pair
    // table, not from the family likelihood.
    model->applyDuplexObs(pair, v.data());
    const double* pairRow = model->getDuplexObsProb(1, 27, 2, 33);
    ASSERT_NE(pairRow, nullptr);
    EXPECT_EQ(v, std::vector<double>(pairRow, pairRow + 4));
}

TEST(UmiBranchTreeBase, PairsMergeThroughThePosteriorOfTheTwoReads)
{
    auto model = baseModel({2e-4, 2e-5});
    struct Case {
        dbq_t pair;
        int code;
    };
    // The cases cover agreement, a better first read, a better second read, a tie in quality (25
    // against 25, where the first read's base wins) and two reads of quality 0.
    const Case cases[] = {
        {{0, 30, 0, 30}, 0}, {{2, 20, 2, 37}, 2}, {{0, 30, 1, 20}, 0},
        {{0, 20, 1, 30}, 1}, {{3, 25, 1, 25}, 3}, {{1, 0, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        // Quality 0 is taken as 0.75, the chance that a base picked at random from four is wrong;
        // eps(0) would give 1. For {1, 0, 1, 0} this makes the merged error 0.75, which rounds to
        // quality 1.
        const double e1 = c.pair.qual1 ? eps(c.pair.qual1) : 0.75, e2 = c.pair.qual2 ? eps(c.pair.qual2) : 0.75;
        double wrong;
        if (c.pair.code1 == c.pair.code2) {
            // Agreeing reads are wrong only if both were misread to the same base, which can
            // happen from three other truths. For 30 and 30, other is 1.11e-7, wrong is about
            // 3.3e-7 and the merged quality is 65.
            const double same = (1 - e1) * (1 - e2), other = e1 / 3 * e2 / 3;
            wrong = 3 * other / (same + 3 * other);
        } else {
            // Here hi is the error chance of the read with the higher quality, so it is the
            // smaller number. The >= in both choices gives ties to the first read.
            const double hi = c.pair.qual1 >= c.pair.qual2 ? e1 : e2, lo = c.pair.qual1 >= c.pair.qual2 ? e2 : e1;
            // The better read is right, the worse read is right, or neither is; the last case is
            // counted twice, once for each remaining base. For 30 against 20 the terms are
            // 3.33e-3, 3.3e-4 and 1.1e-6, so wrong is about 0.091 and the quality is 10.
            const double better = (1 - hi) * lo / 3, worse = hi / 3 * (1 - lo), neither = hi / 3 * lo / 3;
            wrong = (worse + 2 * neither) / (better + worse + 2 * neither);
        }
        const bq_t merged = model->mergePair(c.pair);
        EXPECT_EQ(merged.code, c.code) << (int)c.pair.qual1 << " " << (int)c.pair.qual2;
        EXPECT_EQ(merged.qual, (int)std::nearbyint(-10 * std::log10(wrong)))
            << (int)c.pair.qual1 << " " << (int)c.pair.qual2;
    }
    // Two reads agreeing at 93 leave less than 1e-25 of doubt.
    EXPECT_EQ(model->agreement(93, 93), 255);
    // Pairs of a family are the merged observations of one family.
    const std::vector<dbq_t> pairs = {{0, 30, 0, 30}, {0, 30, 1, 20}, {2, 35, 2, 35}};
    std::vector<bq_t> merged;
    for (const dbq_t& p : pairs)
        merged.push_back(model->mergePair(p));
    std::vector<double> v(4, 1.0);
    model->applyDuplexObs(pairs, v.data());
    // Exact equality ties the family path to mergePair, including its rounding to whole qualities:
    // the disagreeing second pair enters as base 0 at quality 10.
    EXPECT_EQ(v, familyValues(*model, merged));
}

TEST(UmiBranchTreeIndel, FamiliesShowingNoIndelUseTheCountTable)
{
    // L is the longest indel length the model covers and K the number of rates in each half. Each
    // half holds those K rates followed by its extension chance.
    const int L = 4, K = 3;
    const double del[K + 1] = {1e-4, 1e-5, 1e-6, 0.1}, ins[K + 1] = {2e-4, 2e-5, 2e-6, 0.1};
    std::vector<double> mu(del, del + K + 1);
    // The order is fixed: the deletion half comes first, then the insertion half, each ending in
    // its extension.
    mu.insert(mu.end(), ins, ins + K + 1);
    PCRAsBranchTreeIndelErrorModel model;
    model.initFromMu(L, mu.data(), (int)mu.size());
    ASSERT_EQ(model.dim, 2 * (L + 1));
    ASSERT_EQ(model.entriesPerHalf(), K + 1);
    // The chance of an indel of any length. Each extra base costs a factor of 0.1, so the lengths
    // sum to rate / (1 - 0.1): 1e-4 / 0.9 + 2e-4 / 0.9 is about 3.3e-4.
    const double open = del[0] / 0.9 + ins[0] / 0.9;
    for (int c : {2, 3, 4, 7}) {
        const int m = std::min(c, K + 1);
        // For indels the code is the length a read shows, here 0. The qualities are 0 as well and
        // the reads still count, unlike in the base model, where such reads are ignored.
        const std::vector<bq_t> family((size_t)c, bq_t{0, 0});
        const std::vector<double> v = familyValues(model, family);
        std::vector<double> powers((size_t)model.dim, 1.0);
        model.getPriorPowers(c, powers.data());
        for (int j = 0; j < model.dim; ++j) {
            // State j stands for a true length of j - L, from -4 to 5. For two reads, j = 3 has d
            // = 1 and expects ins[1] = 2e-5, while j = 6 has d = -2 and expects del[1] * 0.1 =
            // 1e-6.
            const int d = L - j;   // shown minus true
            const double want = d == 0  ? std::pow(1 - open, m)
                                : d > 0 ? ins[m - 1] * std::pow(0.1, d - 1)
                                        : del[m - 1] * std::pow(0.1, -d - 1);
            EXPECT_NEAR(v[(size_t)j] / want, 1.0, 1e-12) << c << " reads, state " << j;
            // getPriorPowers takes only the family size and must give exactly the values that
            // applyObs gives for a family showing no indel.
            EXPECT_EQ(powers[(size_t)j], v[(size_t)j]);
        }
    }
    // Pairs count only when their two values agree.
    std::vector<double> v((size_t)model.dim, 1.0);
    model.applyDuplexObs({{-1, 0, -1, 0}, {-1, 0, -1, 0}, {0, 0, 2, 0}}, v.data());
    // The third pair shows 0 and 2 and is dropped. Each agreeing pair counts as one observation,
    // so the two pairs equal a family of two single reads showing -1, not four.
    EXPECT_EQ(v, familyValues(model, {{-1, 0}, {-1, 0}}));
}

TEST(UmiBranchTree, ExactFactorialsAndIntegerPowers)
{
    EXPECT_EQ(exactFactorial(0), 1u);
    // 20! is the largest factorial that fits in 64 unsigned bits, hence the upper limit of the
    // loop below.
    EXPECT_EQ(exactFactorial(20), 2432902008176640000ull);
    for (int n = 1; n <= 20; ++n)
        EXPECT_EQ(exactFactorial(n), exactFactorial(n - 1) * (uint64_t)n);
    for (int p = 0; p <= 20; ++p)
        EXPECT_NEAR(intPow(p, 0.9), std::pow(0.9, p), 1e-15) << p;
    // A zero power of zero must be 1, so that a factor which occurs no times leaves a product
    // unchanged.
    EXPECT_EQ(intPow(0, 0.0), 1.0);
}

TEST(UmiCreateMuModel, RecoversAGeometricDecay)
{
    std::vector<double> out;
    ASSERT_TRUE(create_mu_model(kGeometricMu, out, false));
    // Extended until the model falls below 1e-20.
    ASSERT_EQ(out.size(), 17u);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i] / (2e-4 * std::pow(0.1, (double)i)), 1.0, 1e-9) << i;
}

TEST(UmiCreateMuModel, ChoosesItsPointsFromTheDecreasingRun)
{
    struct Case {
        const char* what;
        double mu[7];
        bool made;
        size_t measuredKept;   // leading entries equal to the input
    };
    // The first two inputs lack a drop from mu1 to mu2 to a positive value and are refused. The
    // other two differ in how far the decrease holds: the third rises again at mu4, the fourth
    // falls all the way but not evenly.
    const Case cases[] = {
        {"mu2 zero", {1e-4, 0, 0, 0, 0, 0, 0}, false, 0},
        {"mu2 not below mu1", {1e-4, 2e-4, 1e-5, 0, 0, 0, 0}, false, 0},
        {"mu1..mu3 decreasing", {1e-3, 1e-4, 1e-5, 2e-5, 0, 0, 0}, true, 3},
        {"noisy tail", {1e-3, 3e-4, 1e-4, 2e-5, 1e-5, 5e-6, 4e-6}, true, 4},
    };
    for (const Case& c : cases) {
        // The marker value shows whether a refused call leaves its output alone: out must still
        // hold just 42 afterwards.
        std::vector<double> out = {42};
        EXPECT_EQ(create_mu_model(c.mu, out, false), c.made) << c.what;
        if (!c.made) {
            EXPECT_EQ(out, std::vector<double>{42}) << c.what;
            continue;
        }
        ASSERT_GE(out.size(), c.measuredKept) << c.what;
        // The leading measured rates must be passed through unchanged, compared exactly; the
        // fitted line takes over only after them.
        for (size_t i = 0; i < c.measuredKept; ++i)
            EXPECT_EQ(out[i], c.mu[i]) << c.what << " " << i;
        // The output must fall strictly even where the input did not, as in the third case, where
        // the measured mu4 of 2e-5 lies above mu3.
        for (size_t i = 1; i < out.size(); ++i)
            EXPECT_LT(out[i], out[i - 1]) << c.what << " " << i;
        EXPECT_GE(out.back(), 1e-20) << c.what;
    }
    // With only mu1..mu3 decreasing the line goes through mu2 and mu3.
    std::vector<double> out;
    ASSERT_TRUE(create_mu_model(cases[2].mu, out, false));
    // mu2 = 1e-4 and mu3 = 1e-5 give a tenfold drop per step, so the fourth entry is 1e-6 and the
    // measured 2e-5 is not used.
    EXPECT_NEAR(out[3] / 1e-6, 1.0, 1e-9);
}

// GoogleTest builds a new fixture for each test, so a test may change param, as some do with debug
// or the quality limit, without affecting the others.
class UmiByBigData : public testing::Test {
protected:
    UmiModelParam param;
    ScratchDir dir;

    static std::string bytesOf(const std::string& path) { return readFile(path); }
    // The exact text expected for a rejected model file. It names only the path, so it is the same
    // for every kind of damage.
    std::string failed(const std::string& path) { return "Error: Failed to load model file " + path + "\n"; }
    // The message of loading these bytes through the model file loader.
    std::string loadFailure(const std::string& bytes)
    {
        const std::string path = dir.file("broken.model");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the loader opens the file. Each call overwrites the same file, which lets callers
        // expect one fixed message.
        std::ofstream(path, std::ios::binary) << bytes;
        // The result is owned at once, so a body that loads after all is freed, and the missing
        // message then fails the comparison in the test.
        return messageOf([&] { std::unique_ptr<UMIErrorModel>(loadErrorModel(param, path.c_str())); });
    }
};

TEST_F(UmiByBigData, OneModelForEverySizeAndFlag)
{
    UMIBaseErrorModelByBigData base(param);
    EXPECT_TRUE(base.isEmpty());
    // Until a model is set, lookups return null instead of a default model.
    EXPECT_EQ(base.getErrorModel(2, 0), nullptr);
    // makeModel returns a more general pointer type, while setModel wants the concrete tree model,
    // hence the downcast. It is valid because each class builds its own kind.
    base.setModel(static_cast<PCRAsBranchTreeBaseErrorModel*>(base.makeModel(kGeometricMu, 7)),
                  std::vector<double>(kGeometricMu, kGeometricMu + 7));
    EXPECT_FALSE(base.isEmpty());
    UMIIndelErrorModelByBigData indel(param);
    // The smallest indel layout: one deletion rate and its extension, then one insertion rate and
    // its extension.
    const double mu[4] = {1e-4, 0.1, 2e-4, 0.1};
    indel.setModel(static_cast<PCRAsBranchTreeIndelErrorModel*>(indel.makeModel(mu, 4)), {1e-4});
    for (const UMIErrorModel* m : {static_cast<const UMIErrorModel*>(&base), static_cast<const UMIErrorModel*>(&indel)}) {
        const ErrorModel* held = m->getErrorModel(2, 0);
        ASSERT_NE(held, nullptr);
        for (int size : {2, 9})
            for (int flag : {0, 1, 2}) {
                // Pointers are compared, not values: each size and flag must reach the same object
                // as (2, 0), with no copy made per class.
                EXPECT_EQ(m->getErrorModel(size, flag), held);
                // getContext hands over a new object that the test has to free, while the model
                // inside it stays the shared one. Its start and end are both 0.
                std::unique_ptr<RepAwareErrorModel> context(m->getContext(size, flag));
                EXPECT_EQ(context->em, held);
                EXPECT_EQ(context->dim, held->dim);
                EXPECT_EQ(context->start, 0);
                EXPECT_EQ(context->end, 0);
            }
    }
    // The number of states follows the cutoff in the parameters, not the number of rates passed
    // in, which was four.
    EXPECT_EQ(indel.getErrorModel(2, 0)->dim, 2 * (param.indel_err_cutoff + 1));
}

TEST_F(UmiByBigData, SaveLoadSaveGivesTheSameBytes)
{
    UMIBaseErrorModelByBigData base(param);
    // The second argument is left empty, yet the bytes below contain all seven rates, so save
    // writes the rates of the model itself and not that list.
    base.setModel(static_cast<PCRAsBranchTreeBaseErrorModel*>(base.makeModel(kGeometricMu, 7)), {});
    UMIIndelErrorModelByBigData indel(param);
    const double mu[8] = {1e-4, 1e-5, 1e-6, 0.1, 3e-4, 3e-5, 3e-6, 0.1};
    indel.setModel(static_cast<PCRAsBranchTreeIndelErrorModel*>(indel.makeModel(mu, 8)), {});
    // The base layout is the name field, a 32-bit count and then the rates as 64-bit little-endian
    // doubles. The indel layout further down puts the length limit between the name and the count.
    std::string expected = nameField("UMIBaseErrorModelByBigData") + le32(7);
    for (double m : kGeometricMu)
        expected += le64(m);
    ASSERT_TRUE(base.save(dir.file("base.model").c_str()));
    EXPECT_EQ(bytesOf(dir.file("base.model")), expected);
    expected = nameField("UMIIndelErrorModelByBigData") + le32(param.indel_err_cutoff) + le32(8);
    for (double m : mu)
        expected += le64(m);
    ASSERT_TRUE(indel.save(dir.file("indel.model").c_str()));
    EXPECT_EQ(bytesOf(dir.file("indel.model")), expected);
    for (const char* name : {"base.model", "indel.model"}) {
        // loadErrorModel gets only a path, so the class to build must come from the name stored in
        // the file. Saving again and comparing bytes shows that nothing is lost on the way.
        std::unique_ptr<UMIErrorModel> loaded(loadErrorModel(param, dir.file(name).c_str()));
        ASSERT_FALSE(loaded->isEmpty()) << name;
        const std::string again = dir.file(std::string("again.") + name);
        ASSERT_TRUE(loaded->save(again.c_str()));
        EXPECT_EQ(bytesOf(again), bytesOf(dir.file(name))) << name;
    }
    std::unique_ptr<UMIErrorModel> loaded(loadErrorModel(param, dir.file("base.model").c_str()));
    // The cast checks that the loaded wrapper holds a branch-tree model, which is also what gives
    // access to mu().
    const auto* held = dynamic_cast<const PCRAsBranchTreeBaseErrorModel*>(loaded->getErrorModel(2, 0));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->mu(), std::vector<double>(kGeometricMu, kGeometricMu + 7));
}

TEST_F(UmiByBigData, UnfittedModelsSaveNothing)
{
    UMIBaseErrorModelByBigData base(param);
    UMIIndelErrorModelByBigData indel(param);
    // An empty model reports false, and it must do so before creating the file: the checks below
    // would find even an empty one.
    EXPECT_FALSE(base.save(dir.file("base.model").c_str()));
    EXPECT_FALSE(indel.save(dir.file("indel.model").c_str()));
    EXPECT_FALSE(exists(dir.file("base.model")));
    EXPECT_FALSE(exists(dir.file("indel.model")));
}

TEST_F(UmiByBigData, BadNamesAndBodiesFailToLoad)
{
    const std::string base = nameField("UMIBaseErrorModelByBigData");
    const std::string indel = nameField("UMIIndelErrorModelByBigData");
    // Builds n equal rates, so a case can break one rule while the rest of its body stays well
    // formed.
    auto rates = [](int n, double v) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += le64(v);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each row breaks one rule. Base bodies need a count in range and finite rates from 0 to 1.
    // Indel bodies need a valid length limit, an even count with at least one rate per half (132
    // would mean 65 rates and an extension in each) and an extension below 1, since dividing by 1
    // - extension would fail at 1.
    const Case cases[] = {
        {"no body", base},
        {"K 0", base + le32(0)},
        {"K 65", base + le32(65) + rates(65, 1e-4)},
        {"K -1", base + le32(-1)},
        {"short rates", base + le32(3) + rates(2, 1e-4)},
        {"rate not finite", base + le32(2) + le64(1e-4) + le64(NAN)},
        {"rate above 1", base + le32(2) + le64(1e-4) + le64(1.5)},
        {"negative rate", base + le32(2) + le64(-1e-4) + le64(1e-5)},
        {"indel L 0", indel + le32(0) + le32(4) + rates(4, 0.1)},
        {"indel L 65", indel + le32(65) + le32(4) + rates(4, 0.1)},
        {"indel count 2", indel + le32(4) + le32(2) + rates(2, 0.1)},
        {"indel count odd", indel + le32(4) + le32(5) + rates(5, 0.1)},
        {"indel count 132", indel + le32(4) + le32(132) + rates(132, 0.1)},
        {"indel extension 1", indel + le32(4) + le32(4) + le64(1e-4) + le64(1.0) + le64(1e-4) + le64(0.1)},
        {"indel rate not finite", indel + le32(4) + le32(4) + le64(INFINITY) + rates(3, 0.1)},
        {"indel short", indel + le32(4) + le32(4) + rates(3, 0.1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadFailure(c.bytes), failed(dir.file("broken.model"))) << c.what;
    // A model's own load takes name fields of 1 to 64 bytes.
    UMIBaseErrorModelByBigData model(param);
    const std::string zero = dir.file("zero.model"), long65 = dir.file("long.model");
    std::ofstream(zero, std::ios::binary) << le32(0);
    // The declared length of 65 matches the bytes that follow, so it is the limit on the name that
    // rejects this file and not a short read.
    std::ofstream(long65, std::ios::binary) << le32(65) + std::string(64, 'U') + std::string(1, '\0');
    EXPECT_EQ(messageOf([&] { model.load(zero.c_str()); }), failed(zero));
    EXPECT_EQ(messageOf([&] { model.load(long65.c_str()); }), failed(long65));
    // A failed load must leave the model as it was, here still empty.
    EXPECT_TRUE(model.isEmpty());
    const std::string missing = dir.file("none/x.model");
    // The message ends with a reason supplied by the system, so only its beginning is compared:
    // rfind with position 0 returns 0 just when the text starts with the prefix.
    EXPECT_EQ(messageOf([&] { model.load(missing.c_str()); }).rfind("Error: Cannot open file " + missing + ": ", 0),
              0u);
}

namespace {

// Every simulated read has this one quality, so the chance of a misread is 0.001 throughout.
constexpr int kSimQuality = 30;
constexpr double kDelShare = 0.6;

// mu_u (s - u + 1): the chance that a family of s reads carries an error
// shared by u of them.
double eventChance(int s, int u) { return 2e-4 * std::pow(0.1, u - 1) * (s - u + 1); }

// The hist entry of a family by its reads per base, the site's allele 0.
int histEntry(const int counts[4], int s)
{
    int empty = 0;
    for (int b = 0; b < 4; ++b)
        empty += counts[b] == 0;
    // Fewer than two unused bases means that three or more different bases were seen. Such
    // families go to entry 0 instead of the block of their size.
    if (empty < 2)
        return 0;
    // With allele 0 present, the offset in the block is the number of reads that differ from it:
    // counts {3, 1, 0, 0} give histBlock(4) + 1.
    if (counts[0] >= 1)
        return histBlock(s) + (s - counts[0]);
    // Without allele 0, only a family that agrees on one other base has a place, the last entry of
    // its block. A split such as {0, 1, 2, 0} falls through to entry 0.
    for (int b = 1; b < 4; ++b)
        if (counts[b] == s)
            return histBlock(s) + s;
    return 0;
}

// The chance of each hist entry for a family of s reads: at most one shared
// error (on reads 0..u-1, to base 1), then every read misread with the
// chance of its quality.
std::vector<double> baseEntryChances(int s)
{
    std::vector<double> chance(kHistSize, 0);
    const double e = eps(kSimQuality);
    // What remains after all shared-error events is the chance of a family without one. For eight
    // reads the events sum to about 1.8e-3, so it stays well above zero.
    double none = 1;
    for (int u = 1; u <= s; ++u)
        none -= eventChance(s, u);
    for (int u = 0; u <= s; ++u) {
        const double event = u ? eventChance(s, u) : none;
        // All 4^s read outcomes are listed for each event, 65536 for eight reads. The caller
        // therefore computes this once per size and not once per site.
        int total = 1;
        for (int i = 0; i < s; ++i)
            total *= 4;
        for (int code = 0; code < total; ++code) {
            int counts[4] = {0, 0, 0, 0};
            double p = event;
            for (int i = 0, rest = code; i < s; ++i, rest /= 4) {
                // Fixing the error on the first u reads loses nothing, because histEntry looks
                // only at counts and the choice of reads is already part of eventChance.
                const int shown = rest % 4, truth = i < u ? 1 : 0;
                ++counts[shown];
                p *= shown == truth ? 1 - e : e / 3;
            }
            chance[(size_t)histEntry(counts, s)] += p;
        }
    }
    return chance;
}

// Multinomial counts of n draws over the given chances (summing to 1).
template <class Rng>
std::vector<int32_t> drawCounts(Rng& rng, int32_t n, const std::vector<double>& chance)
{
    std::vector<int32_t> out(chance.size(), 0);
    double mass = 1;
    for (size_t i = 0; i < chance.size() && n > 0; ++i) {
        if (chance[i] <= 0)
            continue;
        // The chance is rescaled to what the earlier entries left over: for {0.5, 0.25, 0.25} the
        // binomials use 0.5, 0.5 and 1. The min keeps a rounding error in mass from pushing p
        // above 1, which the distribution does not accept.
        const double p = std::min(1.0, chance[i] / mass);
        const int32_t k = p >= 1 ? n : std::binomial_distribution<int32_t>(n, p)(rng);
        out[i] = k;
        n -= k;
        mass -= chance[i];
    }
    return out;
}

// Training sites whose families of 2..8 reads (familiesPerSize of each)
// were drawn from the geometric mu: base errors shared by u reads plus
// sequencing errors at quality 30; indel errors shared by u reads, a
// deletion with chance 0.6, else an insertion.
std::unique_ptr<LocusAlleleCount> simulatedCounts(uint32_t sites, int32_t familiesPerSize)
{
    auto counts = std::make_unique<LocusAlleleCount>(std::vector<TidInterval>{{0, 0, sites}});
    // Indexed directly by family size, so slots 0 and 1 stay empty.
    std::vector<std::vector<double>> baseChance(9), indelChance(9);
    for (int s = 2; s <= 8; ++s) {
        baseChance[(size_t)s] = baseEntryChances(s);
        indelChance[(size_t)s].assign(kHistSize, 0);
        double none = 1;
        for (int u = 1; u <= s; ++u) {
            // An indel family falls on the entry for its number of affected reads, with no
            // misreads added. Families without an indel take offset 0 of the same block.
            indelChance[(size_t)s][(size_t)histBlock(s) + u] = eventChance(s, u);
            none -= eventChance(s, u);
        }
        indelChance[(size_t)s][(size_t)histBlock(s)] = none;
    }
    // The fixed seed makes the counts repeat from run to run, so the tolerances in the tests are
    // met or missed consistently.
    std::mt19937_64 rng(20240611);
    for (AlleleCount& site : counts->counts.begin()->second) {
        BaseAlleleCount& b = site.base;
        IndelAlleleCount& d = site.indel;
        // histEntry takes allele 0 as the site's own, so the base state set here must stay 0 to
        // match it.
        b.siteState = 0;
        b.hist.assign(kHistSize, BaseHistEntry{});
        d.siteState = 2;
        d.hist.assign(kHistSize, 0);
        for (int s = 2; s <= 8; ++s) {
            const int32_t quality = 2 * kSimQuality * s;
            // Arrays by family size start at size 1, so size s sits at index s - 1.
            b.familyCount[s - 1] = d.familyCount[s - 1] = familiesPerSize;
            b.qualSumBySize[s - 1] = familiesPerSize * quality;
            b.obsCount += familiesPerSize * s;
            b.qualSum += familiesPerSize * quality;
            const std::vector<int32_t> drawn = drawCounts(rng, familiesPerSize, baseChance[(size_t)s]);
            for (size_t i = 0; i < drawn.size(); ++i) {
                b.hist[i].families += drawn[i];
                b.hist[i].qualSum += drawn[i] * quality;
            }
            const std::vector<int32_t> indels = drawCounts(rng, familiesPerSize, indelChance[(size_t)s]);
            d.obsCount += familiesPerSize * s;
            for (int u = 0; u <= s; ++u) {
                const int32_t families = indels[(size_t)histBlock(s) + u];
                d.hist[(size_t)histBlock(s) + u] += families;
                // Offset 0 holds the families without an indel, which have no reads to add to the
                // deletion and insertion totals.
                if (!u || !families)
                    continue;
                // The histogram does not tell deletions from insertions, so the split is drawn
                // here and kept only in the two totals. These count reads, not families, hence the
                // factor u.
                const int32_t deletions = std::binomial_distribution<int32_t>(families, kDelShare)(rng);
                d.deletions += deletions * u;
                d.insertions += (families - deletions) * u;
            }
        }
    }
    return counts;
}

}  // namespace

TEST_F(UmiByBigData, FitsRecoverTheSimulatedRates)
{
    // 200000 sites with 250 families each make 50 million families per size, about 10000 expected
    // for an event with the chance 2e-4, enough to hold the first rate within a factor of two.
    const std::unique_ptr<LocusAlleleCount> counts = simulatedCounts(200000, 250);
    UMIBaseErrorModelByBigData base(param);
    ASSERT_TRUE(calc_mu_base(&base, counts.get()));
    ASSERT_FALSE(base.isEmpty());
    const std::vector<double>& mu = base.modelledMu();
    ASSERT_GE(mu.size(), 4u);
    EXPECT_GT(mu[0], kGeometricMu[0] / 2);
    EXPECT_LT(mu[0], kGeometricMu[0] * 2);
    for (size_t i = 1; i < mu.size(); ++i)
        EXPECT_LT(mu[i], mu[i - 1]) << i;
    // The list kept by the wrapper and the rates inside its model must be the same numbers. In the
    // indel case below they differ, because the rates are split into halves.
    EXPECT_EQ(base.model()->mu(), mu);

    UMIIndelErrorModelByBigData indel(param);
    ASSERT_TRUE(calc_mu_indel(&indel, counts.get()));
    const std::vector<double>& modelled = indel.modelledMu();
    ASSERT_GE(modelled.size(), 4u);
    EXPECT_GT(modelled[0], kGeometricMu[0] / 2);
    EXPECT_LT(modelled[0], kGeometricMu[0] * 2);
    for (size_t i = 1; i < modelled.size(); ++i)
        EXPECT_LT(modelled[i], modelled[i - 1]) << i;
    const std::vector<double>& halves = indel.model()->mu();
    // Each half has K rates and one extension. With K = 4 there are ten values, and the extensions
    // sit at 4 and 9.
    const size_t K = modelled.size();
    ASSERT_EQ(halves.size(), 2 * (K + 1));
    EXPECT_EQ(halves[K], 0.1);
    EXPECT_EQ(halves[2 * K + 1], 0.1);
    for (size_t i = 0; i < K; ++i) {
        // The deletion half must carry the simulated share of 0.6 at every shared count, since a
        // single split is applied to all rates.
        EXPECT_NEAR(halves[i] / (halves[i] + halves[K + 1 + i]), kDelShare, 0.01) << i;
        // The halves hold rates for one-base indels, while the modelled rate covers all lengths.
        // With an extension of 0.1 the lengths sum to 1 / 0.9 = 1.111 times the one-base rate.
        EXPECT_NEAR((halves[i] + halves[K + 1 + i]) * 1.1111111111111112, modelled[i], modelled[i] * 1e-12) << i;
    }
    EXPECT_EQ(indel.model()->maxLength(), param.indel_err_cutoff);
}

TEST_F(UmiByBigData, FitsFallBackWithoutCleanSites)
{
    // Too few families of size 2 for any threshold pair.
    const std::unique_ptr<LocusAlleleCount> counts = simulatedCounts(1000, 40);
    // The checks on the search rely on trace lines that go to stderr, so debug is switched on
    // before the capture starts.
    param.debug = 1;
    UMIBaseErrorModelByBigData base(param);
    testing::internal::CaptureStderr();
    calc_mu_base(&base, counts.get());
    const std::string trace = testing::internal::GetCapturedStderr();
    // The fallback rates start with two equal values and then fall tenfold per step. They are
    // written as products so that they round like the values they are compared with.
    const std::vector<double> want = {2e-4, 2e-4, 2e-4 * 0.1, 2e-4 * 0.01, 2e-4 * 1e-3, 2e-4 * 1e-4, 2e-4 * 1e-5};
    ASSERT_EQ(base.modelledMu().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_DOUBLE_EQ(base.modelledMu()[i], want[i]) << i;
    EXPECT_NE(trace.find("calc_mu_base: Nx_thresh = 200, px_thresh = 0.990000\n"), std::string::npos);
    EXPECT_NE(trace.find("try calc_mu_base by bypassing the bq check\n"), std::string::npos);
    EXPECT_NE(trace.find("create_mu_model failed for lack of data\n"), std::string::npos);
    size_t attempts = 0;
    for (size_t at = trace.find("calc_mu_base: Nx_thresh"); at != std::string::npos;
         at = trace.find("calc_mu_base: Nx_thresh", at + 1))
        ++attempts;
    // Each threshold pair leaves one trace line, so this count shows that the whole grid was
    // tried, and tried again without the quality check, before the fallback was taken.
    EXPECT_EQ(attempts, 40u);   // 4 x 5 pairs, twice

    UMIIndelErrorModelByBigData indel(param);
    testing::internal::CaptureStderr();
    calc_mu_indel(&indel, counts.get());
    const std::string indelTrace = testing::internal::GetCapturedStderr();
    // The indel fit has no second pass without the quality check, so that line must be missing
    // from its trace.
    EXPECT_EQ(indelTrace.find("bypassing"), std::string::npos);
    EXPECT_EQ(indelTrace.rfind("total nObs ", 0), 0u);
    ASSERT_EQ(indel.modelledMu().size(), want.size());
    // The indel fallback is half the base fallback at every entry.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_DOUBLE_EQ(indel.modelledMu()[i], want[i] / 2) << i;
    // With shares from the few indels seen, the halves scale the fallback.
    const std::vector<double>& halves = indel.model()->mu();
    ASSERT_EQ(halves.size(), 2 * (want.size() + 1));
    EXPECT_EQ(halves[want.size()], 0.1);

    // No site at all: both halves are empty but for their extensions.
    LocusAlleleCount none(std::vector<TidInterval>{{0, 0, 10}});
    UMIIndelErrorModelByBigData empty(param);
    // Captured only to keep the trace out of the test output; the text is dropped.
    testing::internal::CaptureStderr();
    calc_mu_indel(&empty, &none);
    testing::internal::GetCapturedStderr();
    // With seven fallback rates the extensions sit at index 7 and at the last index, 15. Without
    // any site there are no deletion or insertion shares, so every other entry is 0.
    for (size_t i = 0; i < empty.model()->mu().size(); ++i)
        EXPECT_EQ(empty.model()->mu()[i], i == want.size() || i + 1 == empty.model()->mu().size() ? 0.1 : 0.0) << i;
}

TEST_F(UmiByBigData, FittedModelsCountAFamilysAlleles)
{
    // Three reads cover positions 100 to 109, all with the same alignment, and only the third
    // shows a C, at offset 4. That gives one site with a differing read and nine that agree.
    TestFamily f;
    for (int r = 0; r < 3; ++r)
        f.add({.name = "r" + std::to_string(r), .pos = 100, .cigar = "10M",
               .bases = r == 2 ? "AAAACAAAAA" : "AAAAAAAAAA", .qual = 30});
    struct Case {
        int minBaseQual;
        int32_t families;   // families of three reads counted at each site
    };
    // The reads have quality 30, so the two cases sit on either side of the limit: a minimum of 30
    // still accepts them, and 31 rejects them.
    for (const Case c : {Case{30, 1}, Case{31, 0}}) {
        param.err_model_train_min_base_qual = c.minBaseQual;
        UMIBaseErrorModelByBigData base(param);
        UMIIndelErrorModelByBigData indel(param);
        LocusAlleleCount counts(std::vector<TidInterval>{{0, 100, 110}});
        // The site states and histograms are filled in by hand before counting, because the
        // accumulation adds to entries that must already exist.
        for (AlleleCount& site : counts.counts.begin()->second) {
            site.base.siteState = 0;
            site.base.hist.assign(kHistSize, BaseHistEntry{});
            site.indel.siteState = 2;
            site.indel.hist.assign(kHistSize, 0);
        }
        UMIErrorModel::DatumWithReads datum(&param, f.reads);
        // The datum is prepared once, before the first accumulation, and then serves both models.
        datum.prepare();
        base.accumAlleleCount(nullptr, &datum, &counts);
        indel.accumAlleleCount(nullptr, &datum, &counts);
        const std::vector<AlleleCount>& sites = counts.counts.begin()->second;
        for (size_t i = 0; i < sites.size(); ++i) {
            const BaseAlleleCount& b = sites[i].base;
            EXPECT_EQ(b.familyCount[2], c.families) << i;
            // At index 4 one of the three reads differs from the site's allele, which is offset 1
            // in the block of size 3; elsewhere the offset is 0.
            EXPECT_EQ(b.hist[(size_t)histBlock(3) + (i == 4 ? 1 : 0)].families, c.families) << i;
            // The base quality limit does not touch indel counts: the family is counted in both
            // cases.
            EXPECT_EQ(sites[i].indel.familyCount[2], 1) << i;
            EXPECT_EQ(sites[i].indel.hist[(size_t)histBlock(3)], 1) << i;
        }
    }
}

TEST(UmiBranchTreeBase, ThreadsShareOneModel)
{
    auto model = baseModel({2e-4, 2e-5, 2e-6});
    PCRAsBranchTreeIndelErrorModel indel;
    const double mu[6] = {1e-4, 1e-5, 0.1, 2e-4, 2e-5, 0.1};
    indel.initFromMu(3, mu, 6);
    auto run = [&](std::vector<double>& out) {
        // The generator is created inside the lambda, so each run draws the same families and the
        // results can be compared value for value.
        std::mt19937 rng(11);
        for (int k = 0; k < 2000; ++k) {
            std::vector<dbq_t> pairs;
            std::vector<bq_t> singles;
            // Sizes cycle from 1 to 9, so both the single-pair path and the family path are used,
            // some with more copies than there are rates.
            for (int i = 0, n = 1 + k % 9; i < n; ++i) {
                // Qualities run from 0 to 44, which includes reads that carry nothing. The members
                // of a braced list are evaluated from left to right, so the draws keep a fixed
                // order.
                pairs.push_back({(int8_t)(rng() % 4), (uint8_t)(rng() % 45), (int8_t)(rng() % 4), (uint8_t)(rng() % 45)});
                // Indel lengths run from -2 to 2, within the limit of 3 given to the model above.
                singles.push_back({(int8_t)((int)(rng() % 5) - 2), 0});
            }
            double v[4] = {1, 1, 1, 1};
            model->applyAllObs(nullptr, &pairs, v);
            out.insert(out.end(), v, v + 4);
            std::vector<double> w((size_t)indel.dim, 1.0);
            indel.applyObs(singles, w.data());
            out.insert(out.end(), w.begin(), w.end());
        }
    };
    expectSameOnEightThreads(run);
}

// ---- the context's consensus callers over fitted models ----

namespace {

// Each rate is a hundredth of the matching one in kGeometricMu, so duplex families should come out
// with higher qualities.
const double kDuplexMu[4] = {2e-6, 2e-7, 2e-8, 2e-9};
// Deletion rates, deletion extension, insertion rates, insertion extension.
const double kIndelMu[6] = {4e-4, 4e-5, 0.1, 1e-4, 1e-5, 0.1};
const double kDuplexIndelMu[6] = {2e-5, 2e-6, 0.1, 5e-6, 5e-7, 0.1};

// The consensus quality of a family whose reads all show base code at
// quality 30, from the brute-force likelihoods under mu.
int unanimousQuality(const std::vector<double>& mu, int code, int reads, double pre)
{
    const std::vector<double> L = bruteForce(mu, std::vector<bq_t>((size_t)reads, bq_t{(int8_t)code, 30}));
    // Normalising with equal weight on the four bases gives the posterior error. Three reads at
    // quality 30 under kGeometricMu leave about 2e-6, a quality near 57; under kDuplexMu it is
    // about 2e-8, near 77.
    const double wrong = 1 - L[(size_t)code] / (L[0] + L[1] + L[2] + L[3]);
    // The error from before UMI tagging is joined to the family's own: with pre = 0 only wrong
    // remains, and a larger pre puts a floor under the error however many reads agree. The result
    // is rounded and then limited to 93.
    return std::min(93, (int)std::nearbyint(-10 * std::log10(pre + (1 - 0.75 * pre) * wrong)));
}

}  // namespace

class UmiByBigDataContext : public UmiByBigData {
protected:
    // Fitted models as a context takes them: saved, then loaded from the file.
    UMIBaseErrorModel* savedBase(const double* mu, int n, const char* name)
    {
        UMIBaseErrorModelByBigData fitted(param);
        fitted.setModel(static_cast<PCRAsBranchTreeBaseErrorModel*>(fitted.makeModel(mu, n)), {});
        return reloaded<UMIBaseErrorModel>(fitted, name);
    }
    UMIIndelErrorModel* savedIndel(const double* mu, int n, const char* name)
    {
        UMIIndelErrorModelByBigData fitted(param);
        fitted.setModel(static_cast<PCRAsBranchTreeIndelErrorModel*>(fitted.makeModel(mu, n)), {});
        return reloaded<UMIIndelErrorModel>(fitted, name);
    }
    // A context holding the chosen fitted models, consensus initialised.
    std::unique_ptr<UmiContext> context(const char* tag, bool base, bool indel, bool duplex, bool cap = true)
    {
        auto ctx = std::make_unique<UmiContext>(nullptr);
        // A null tag leaves the option unset, which is how the test gets a context without UMIs.
        if (tag)
            ctx->setOptions({{"umi_tag", tag}});
        // Parameters and models must all be in place before initConsensus at the end, because it
        // builds the callers from them and decides there which duplex parts to keep.
        ctx->param.cap_base_qual = cap;
        if (base)
            ctx->baseModel = savedBase(kGeometricMu, 7, "base.model");
        if (indel)
            ctx->indelModel = savedIndel(kIndelMu, 6, "indel.model");
        if (duplex) {
            // The duplex models come as a set: asking for duplex loads both the base and the indel
            // one, whether or not their single-strand twins are present.
            ctx->duplexBaseModel = savedBase(kDuplexMu, 4, "duplex.model");
            ctx->duplexIndelModel = savedIndel(kDuplexIndelMu, 6, "duplex_indel.model");
        }
        ctx->initConsensus();
        return ctx;
    }

private:
    template <class Model>
    Model* reloaded(const UMIErrorModel& fitted, const char* name)
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(fitted.save(path.c_str())) << name;
        std::unique_ptr<UMIErrorModel> loaded(loadErrorModel(param, path.c_str()));
        // The loader returns the general type, so the cast checks that the file produced the kind
        // of model asked for.
        auto* typed = dynamic_cast<Model*>(loaded.get());
        EXPECT_NE(typed, nullptr) << name;
        // Ownership moves to the returned pointer, which the callers store in the context. Without
        // the release the model would be freed on return.
        loaded.release();
        return typed;
    }
};

TEST_F(UmiByBigDataContext, DuplexRatesAndCapsFromFittedModels)
{
    struct Case {
        const char* what;
        const char* tag;
        bool base, cap;
        bool duplexCaller, keepsDuplexIndel;
        int32_t pre, ins, del;   // of the single-strand parameters
        int32_t callerBaseCap, duplexBaseCap;
    } cases[] = {
        // The fitted duplex model's rate is 1e-10; its one-base indel priors
        // are the insertion and deletion heads 5e-6 and 2e-5. The
        // single-strand caller was built before they lowered the rates.
        {"all models", "RX", true, true, true, true, 100, 53, 46, 93, 93},
        {"cap switch off", "RX", true, false, true, true, 100, 53, 46, 255, 255},
        {"no UMI tag", nullptr, true, true, false, false, 255, 255, 255, 93, 0},
        {"duplex base without its twin", "RX", false, true, false, true, 255, 255, 255, 93, 0},
    };
    for (const Case& c : cases) {
        // The indel and duplex models are requested in every case; only the tag, the single-strand
        // base model and the cap switch vary.
        const std::unique_ptr<UmiContext> ctx = context(c.tag, c.base, true, true, c.cap);
        ASSERT_NE(ctx->caller, nullptr) << c.what;
        // A duplex caller needs both the tag and a single-strand base model. If only the base twin
        // is missing, the duplex base model is dropped but the duplex indel model stays.
        EXPECT_EQ(ctx->duplexCaller != nullptr, c.duplexCaller) << c.what;
        EXPECT_EQ(ctx->duplexBaseModel != nullptr, c.duplexCaller) << c.what;
        EXPECT_EQ(ctx->duplexIndelModel != nullptr, c.keepsDuplexIndel) << c.what;
        EXPECT_EQ(ctx->param.duplex, c.duplexCaller ? 1 : 0) << c.what;
        EXPECT_EQ(ctx->param.pre_umi_error_rate, c.pre) << c.what;
        // Phred values are cut to whole numbers, not rounded: 5e-6 is 53.01 and gives 53, while
        // the deletion rate of 2e-5 is 46.99 and gives 46.
        EXPECT_EQ(ctx->param.duplex_ins_phred, c.ins) << c.what;
        EXPECT_EQ(ctx->param.duplex_del_phred, c.del) << c.what;
        EXPECT_EQ(ctx->caller->baseCap(), c.callerBaseCap) << c.what;
        EXPECT_EQ(ctx->caller->insertionCap(), c.callerBaseCap) << c.what;
        EXPECT_EQ(ctx->caller->deletionCap(), c.callerBaseCap) << c.what;
        // The remaining checks read duplexCaller, which is null in these cases; their
        // duplexBaseCap of 0 is never compared.
        if (!c.duplexCaller)
            continue;
        // The lowered rates belong to the single-strand parameters alone. The duplex copy keeps
        // 255 for all three, so the duplex rate is not applied to duplex calls a second time.
        EXPECT_EQ(ctx->duplexParam.pre_umi_error_rate, 255) << c.what;
        EXPECT_EQ(ctx->duplexParam.duplex_ins_phred, 255) << c.what;
        EXPECT_EQ(ctx->duplexParam.duplex_del_phred, 255) << c.what;
        EXPECT_EQ(ctx->duplexParam.duplex, 0) << c.what;
        EXPECT_EQ(ctx->duplexCaller->baseCap(), c.duplexBaseCap) << c.what;
        // Every family size and read class gets the one fitted model.
        EXPECT_EQ(ctx->caller->familyBaseModel(5, 1), ctx->baseModel->getErrorModel(2, 0)) << c.what;
        EXPECT_EQ(ctx->duplexCaller->familyBaseModel(3, 2), ctx->duplexBaseModel->getErrorModel(2, 0)) << c.what;
        EXPECT_EQ(ctx->duplexCaller->familyIndelModel(3, 0), ctx->duplexIndelModel->getErrorModel(2, 0)) << c.what;
    }
}

TEST_F(UmiByBigDataContext, UnanimousFamiliesFollowTheFittedLikelihoods)
{
    const std::unique_ptr<UmiContext> ctx = context("RX", true, true, true);
    ASSERT_NE(ctx->duplexCaller, nullptr);
    const std::string truth = "ACGTACGTAC";
    TestFamily family;
    for (int r = 0; r < 3; ++r)
        family.add({.name = "r" + std::to_string(r), .pos = 1000, .bases = truth, .qual = 30});
    // A fixed model with the fitted per-read rate treats the reads' errors
    // as independent, so it trusts the family more than the branch tree.
    UMIBaseErrorModel fixed(param, "fixed");
    fixed.setFixedModel(kGeometricMu, 1);
    // It uses the same parameters as the single-strand caller, so the two differ in the base model
    // and in having no indel model, but not in the error before tagging.
    const UMIConsensusCaller fixedCaller(ctx->param, &fixed, nullptr);
    struct Case {
        const char* what;
        const UMIConsensusCaller* caller;
        std::vector<double> mu;
        double pre;
    } cases[] = {
        {"single-strand", ctx->caller, std::vector<double>(kGeometricMu, kGeometricMu + 7),
         ctx->param.pre_umi_error_prob},
        {"duplex", ctx->duplexCaller, std::vector<double>(kDuplexMu, kDuplexMu + 4), ctx->duplexParam.pre_umi_error_prob},
    };
    // The widest possible region, so no base of the family is cut off at a region border.
    const ConsensusRegion unbounded{INT64_MIN, INT64_MAX};
    std::vector<int> fixedQuals;
    {
        std::deque<variant::bam1_t*> out;
        ConsensusStat stat;
        ASSERT_EQ(fixedCaller.callFamily("F", unbounded, family.reads, nullptr, out, stat, nullptr), 1);
        const uint8_t* q = variant::bam1_qual(out.front());
        // The qualities are copied out because the pointer leads into the record, which is
        // destroyed right after.
        fixedQuals.assign(q, q + out.front()->core.l_seq);
        variant::bam1_destroy(out.front());
    }
    std::vector<int> previous;
    for (const Case& c : cases) {
        std::deque<variant::bam1_t*> out;
        ConsensusStat stat;
        ASSERT_EQ(c.caller->callFamily("C", unbounded, family.reads, nullptr, out, stat, nullptr), 1) << c.what;
        const variant::bam1_t* b = out.front();
        std::string bases(truth.size(), ' ');
        // Unpacking writes into the string's buffer, so the string is given its full length
        // beforehand.
        variant::bam1_seq_unpack(bases.size(), variant::bam1_seq(b), bases.data(), false);
        EXPECT_EQ(bases, truth) << c.what;
        const uint8_t* q = variant::bam1_qual(b);
        std::vector<int> quals(q, q + b->core.l_seq);
        for (size_t i = 0; i < truth.size(); ++i) {
            // The position in "ACGT" is the base code used by the models, so A is 0 and T is 3.
            const int code = (int)std::string("ACGT").find(truth[i]);
            EXPECT_EQ(quals[i], unanimousQuality(c.mu, code, 3, c.pre)) << c.what << " " << i;
            // Both tree models must stay below the fixed model. This holds for the duplex one too,
            // although its rates are a hundred times lower.
            EXPECT_LT(quals[i], fixedQuals[i]) << c.what << " " << i;
        }
        // The fitted indel models give BI and BD.
        EXPECT_NE(variant::bam1_aux_find(b, "BI"), nullptr) << c.what;
        EXPECT_NE(variant::bam1_aux_find(b, "BD"), nullptr) << c.what;
        // The duplex model's rarer shared errors give higher qualities.
        if (!previous.empty()) {
            EXPECT_GT(quals[0], previous[0]);
        }
        // The comparison above relies on the order of the cases: single-strand runs first and
        // finds previous empty, then duplex is measured against it.
        previous = quals;
        // The caller of callFamily owns the records placed in out and has to destroy them.
        variant::bam1_destroy(out.front());
    }
}
