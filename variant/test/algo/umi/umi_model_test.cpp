// UMI error models: the base and indel state spaces against hand-computed
// values, observation products, the model table lookup, contexts, fixed
// models and the prepared family.
#include "algo/umi/UmiModel.h"
#include "algo/umi/UmiTestRecords.h"
#include "base/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace UMI_MODEL;

namespace {

// Builds small models from known rates and compares their probability rows, in-place products and
// table lookups with formulas written out beside them. A row belongs to one observation and is
// indexed by the true state, so a likelihood vector starts at ones and is multiplied by one row
// per usable read. The base model has 4 states; the indel model has 2L + 2, for lengths -L to L +
// 1. Rows exist only after init, and a context gives rows only inside the window set for it. The
// family checks run prepare before they read the consensus or build a context.
std::vector<double> row(const double* p, int n) { return p ? std::vector<double>(p, p + n) : std::vector<double>{}; }

TEST(UmiBaseModel, SimplexRowsFromErrorRateAndQuality)
{
    SimpleBaseErrorModelWithLookupTable m;
    EXPECT_EQ(m.getObsProb(0, 30), nullptr);   // before init
    m.init(7, false, 0.001);
    EXPECT_EQ(m.tag(), 7);
    // Two error steps are chained: true base to template with e = 0.001, then template to observed
    // base with 0.001 at quality 30. A match gives 0.999 * 0.999 + 3 * (0.001/3)^2 = 0.99800133; a
    // mismatch gives 2 * 0.999 * 0.001/3 + 2 * (0.001/3)^2 = 0.00066622.
    for (int b = 0; b < 4; ++b)
        for (int t = 0; t < 4; ++t)
            EXPECT_NEAR(m.getObsProb(b, 30)[t], b == t ? 0.99800133 : 0.00066622, 1e-8) << b << t;
    // A quality of 0 reads the true base with probability 0 and the others with 1/3.
    const double* q0 = m.getObsProb(2, 0);
    // With true base 2, the template must have changed to one of three others before base 2 can be
    // observed, about 0.000333 in total. With true base 0, staying 0 or changing to 1 or 3 can
    // each lead to it, about 0.333222.
    EXPECT_NEAR(q0[2], 3 * (0.001 / 3) * (1.0 / 3), 1e-15);
    EXPECT_NEAR(q0[0], 0.999 / 3 + 2 * (0.001 / 3) / 3, 1e-15);
    // For every true base the observed bases share probability 1.
    for (int q : {0, 1, 10, 30, 60, 255})
        for (int t = 0; t < 4; ++t) {
            double sum = 0;
            // The sum runs over the observed base, that is across rows, at a fixed true base. A
            // single row holds likelihoods and need not sum to 1.
            for (int b = 0; b < 4; ++b)
                sum += m.getObsProb(b, q)[t];
            EXPECT_NEAR(sum, 1.0, 1e-12) << q;
        }
    // Base code 4 and quality 256 lie just outside the table, so the lookup answers null instead
    // of an address past the rows.
    EXPECT_EQ(m.getObsProb(4, 30), nullptr);
    EXPECT_EQ(m.getObsProb(0, 256), nullptr);
    EXPECT_EQ(m.getDuplexObsProb(0, 30, 0, 30), nullptr);   // no duplex rows
    std::vector<double> v = {1, 2, 3, 4};
    // Without duplex rows a pair contributes no factor, and the vector keeps its values.
    m.applyDuplexObs({{0, 30, 1, 30}}, v.data());
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4}));
    // trans_matrix: 1 - e on the diagonal, e/3 elsewhere.
    double in[4] = {1, 0, 0, 0}, out[4];
    // A unit vector picks one column of the matrix, so the results can be compared exactly: the
    // other products are zeros.
    m.applyModelOne(in, out);
    EXPECT_EQ(row(out, 4), (std::vector<double>{1 - 0.001, 0.001 / 3, 0.001 / 3, 0.001 / 3}));
}

TEST(UmiBaseModel, DuplexRows)
{
    Timer* timer = getTimer("LookupTable::init");
    // The timer is found by name and may already have counted earlier init calls in this process,
    // so the difference is checked and not the total.
    const uint32_t before = timer->timedCalls.load();
    SimpleBaseErrorModelWithLookupTable m;
    m.init(0, true, 0.002);
    EXPECT_EQ(timer->timedCalls.load(), before + 1);
    // An uninformative first read leaves the second read's simplex row.
    for (int b1 = 0; b1 < 4; ++b1)
        for (int b2 = 0; b2 < 4; ++b2)
            for (int q2 : {1, 20, 40}) {
                // A quality of 0 in the first read acts here as a factor of 1 for any b1. That
                // differs from the simplex row, where quality 0 gives the true base probability 0.
                const double* d = m.getDuplexObsProb(b1, 0, b2, q2);
                const double* s = m.getObsProb(b2, q2);
                for (int t = 0; t < 4; ++t)
                    EXPECT_NEAR(d[t], s[t], 1e-15 + 1e-12 * s[t]) << b1 << b2 << q2;
            }
    // Two reads of one template base: sum over it of T E1 E2.
    const double e = 0.002, e1 = 0.01, e2 = 0.001;
    auto E = [](int b, int j, double eps) { return b == j ? 1 - eps : eps / 3; };
    for (int b1 : {0, 3})
        for (int b2 : {0, 1})
            for (int t = 0; t < 4; ++t) {
                // Both reads share the template base j, so the row is not the product of two
                // simplex rows. For b1 = b2 = t = 0 the sum is nearly 0.998 * 0.99 * 0.999 =
                // 0.987032, and the three changed templates add about 2e-9.
                double want = 0;
                for (int j = 0; j < 4; ++j)
                    want += (t == j ? 1 - e : e / 3) * E(b1, j, e1) * E(b2, j, e2);
                EXPECT_NEAR(m.getDuplexObsProb(b1, 20, b2, 30)[t], want, 1e-14) << b1 << b2 << t;
            }
    std::vector<double> v = {1, 1, 1, 1};
    // The second pair has base code 4 and is skipped, which leaves the row of the first pair
    // alone.
    m.applyDuplexObs({{1, 20, 1, 30}, {4, 20, 1, 30}}, v.data());
    EXPECT_EQ(v, row(m.getDuplexObsProb(1, 20, 1, 30), 4));
}

TEST(UmiBaseModel, ObservationsMultiplyRows)
{
    SimpleBaseErrorModelWithLookupTable m;
    m.init(0, false, 0.01);
    std::vector<double> v = {1, 1, 1, 1};
    // The entry with code 4 is skipped whatever its quality, while the one with quality 0 still
    // multiplies its row in. Exact equality below holds because the products are formed in the
    // same order.
    const std::vector<bq_t> obs = {{0, 30}, {1, 20}, {4, 40}, {2, 0}};
    m.applyObs(obs, v.data());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(v[t], m.getObsProb(0, 30)[t] * m.getObsProb(1, 20)[t] * m.getObsProb(2, 0)[t]);
    // The shared loop gives the same products.
    std::vector<double> w = {1, 1, 1, 1};
    m.ErrorModel::applyObs(obs, w.data());
    EXPECT_EQ(v, w);
    std::vector<double> all = {1, 1, 1, 1};
    // A null duplex list means simplex reads alone.
    m.applyAllObs(&obs, nullptr, all.data());
    EXPECT_EQ(all, v);
}

// Each pair of rates is an opening probability and an extension factor: an insertion of k bases
// has 0.001 * 0.25^(k-1), a deletion of k bases 0.002 * 0.5^(k-1). Null weights leave the simplex
// columns unscaled.
std::unique_ptr<IndelErrorModel> makeIndel(int L, const double* weights = nullptr)
{
    const double ins[2] = {0.001, 0.25}, del[2] = {0.002, 0.5};
    auto m = std::make_unique<IndelErrorModel>();
    m->init(ins, del, L, weights);
    return m;
}

TEST(UmiIndelModel, StatesPriorsAndRows)
{
    IndelErrorModel m;
    EXPECT_EQ(m.getObsProb(0, 0), nullptr);
    EXPECT_DEATH(m.applyModel(nullptr, 0), "trans_matrix && dim");
    const double ins[2] = {0.001, 0.25}, del[2] = {0.002, 0.5};
    m.init(ins, del, 10, nullptr);
    // With L = 10 the states are -10 to +11, and length k sits at index 10 + k.
    ASSERT_EQ(m.dim, 22);
    // What remains after both geometric series: 0.001/0.75 for insertions and 0.002/0.5 for
    // deletions, so f0 is about 0.994667.
    const double f0 = 1 - 0.001 / 0.75 - 0.002 / 0.5;
    EXPECT_DOUBLE_EQ(m.getPrior(0, 0), f0);
    EXPECT_DOUBLE_EQ(m.getPrior(1, 2), 0.001 * 0.25);
    EXPECT_DOUBLE_EQ(m.getPrior(-1, 3), 0.002 * 0.25);
    EXPECT_DOUBLE_EQ(m.getLogPrior(1, 1), std::log10(0.001));
    EXPECT_DOUBLE_EQ(m.getLogPriors()[10], std::log10(f0));
    // Lengths beyond L clamp to the outer states.
    EXPECT_EQ(m.getObsProb(-1, 15), m.getObsProb(-1, 10));
    // The rows lie one after another in a single block of 22 values each. Comparing addresses
    // therefore shows which row a clamped length uses: -13 lands 10 rows before length 0, and +15
    // lands 11 rows after it.
    EXPECT_EQ(m.getObsProb(-1, 13), m.getObsProb(0, 0) - 10 * 22);
    EXPECT_EQ(m.getObsProb(1, 15), m.getObsProb(1, 11));
    EXPECT_EQ(m.getObsProb(1, 15), m.getObsProb(0, 0) + 11 * 22);
    EXPECT_EQ(m.getPrior(-1, 13), m.getPriors()[0]);
    EXPECT_EQ(m.getPrior(1, 15), m.getPriors()[21]);
    double powers[22];
    // Each prior is raised to the given count, so a count of 0 yields ones.
    m.getPriorPowers(0, powers);
    EXPECT_EQ(row(powers, 22), std::vector<double>(22, 1.0));
    m.getPriorPowers(2, powers);
    EXPECT_DOUBLE_EQ(powers[10], f0 * f0);
    // U[j][k] = f(k - j): an observed +1 seen from a true +1 is no indel.
    EXPECT_DOUBLE_EQ(m.getObsProb(1, 1)[11], f0);
    EXPECT_DOUBLE_EQ(m.getObsProb(1, 1)[10], 0.002);          // true 0 -> observed +1: deletion of 1
    // Index 13 is a true length of +3 and index 7 is -3. Seen from an observed length of 0 they
    // give f(3) and f(-3).
    EXPECT_DOUBLE_EQ(m.getObsProb(0, 0)[13], 0.001 * 0.25 * 0.25);
    EXPECT_DOUBLE_EQ(m.getObsProb(0, 0)[7], 0.002 * 0.25);
    // Weights scale the simplex columns.
    std::vector<double> w(22);
    // Every column gets a different weight, so a weight applied to the wrong true length would
    // show.
    for (int i = 0; i < 22; ++i)
        w[(size_t)i] = 1 + i;
    std::unique_ptr<IndelErrorModel> weighted = makeIndel(10, w.data());
    EXPECT_TRUE(weighted->hasWeights());
    EXPECT_FALSE(m.hasWeights());
    for (int k = 0; k < 22; ++k)
        EXPECT_DOUBLE_EQ(weighted->getObsProb(-1, 2)[k], m.getObsProb(-1, 2)[k] * (1 + k));
}

TEST(UmiIndelModel, DuplexRowsUseFixedSequencingRates)
{
    std::unique_ptr<IndelErrorModel> owner = makeIndel(3);
    const IndelErrorModel& m = *owner;
    const int n = 8;
    const double a = IndelErrorModel::kFixedOpen, b = IndelErrorModel::kFixedExtension;
    EXPECT_DOUBLE_EQ(a, std::pow(10, -4.5));
    // Sequencing indels are symmetric: insertions and deletions share one opening rate and one
    // extension, hence the factor 2 in the probability of no indel.
    auto g = [&](int k) { return k == 0 ? 1 - 2 * a / (1 - b) : a * std::pow(b, std::abs(k) - 1); };
    auto f = [&](int k) {
        return k == 0 ? 1 - 0.001 / 0.75 - 0.002 / 0.5 : k > 0 ? 0.001 * std::pow(0.25, k - 1) : 0.002 * std::pow(0.5, -k - 1);
    };
    for (int j : {0, 3, 4, 7})
        for (int mm : {3, 5})
            for (int r = 0; r < n; ++r) {
                // s runs over the template length shared by both reads: f takes the true length r
                // to s, and g takes s to each observed length. The indices carry the same offset
                // of 3, so only differences matter and the bare indices serve.
                double want = 0;
                for (int s = 0; s < n; ++s)
                    want += f(s - r) * g(s - j) * g(s - mm);
                EXPECT_NEAR(m.getDuplexObsProb(1, j - 3, 1, mm - 3)[r], want, 1e-15) << j << mm << r;
            }
    // (sign, length) pairs address the same rows whatever the sign of 0.
    EXPECT_EQ(m.getDuplexObsProb(-1, 2, 1, 0), m.getDuplexObsProb(1, -2, 0, 5));
    std::vector<double> v(8, 1.0);
    // The first and third fields are signed lengths, here -2 and +1; the second and fourth do not
    // affect the row.
    m.applyDuplexObs({{-2, 0, 1, 0}}, v.data());
    EXPECT_EQ(v, row(m.getDuplexObsProb(-1, 2, 1, 1), 8));
}

TEST(UmiIndelModel, ObservationCodesAreSignedLengths)
{
    std::unique_ptr<IndelErrorModel> owner = makeIndel(4);
    const IndelErrorModel& m = *owner;
    std::vector<double> v(10, 1.0);
    // The second field of each pair has no effect on the indel model. The length -100 clamps to
    // the outermost state, -4 for this L.
    m.applyObs({{2, 99}, {-1, 0}, {0, 0}, {-100, 0}}, v.data());
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(v[(size_t)k], m.getObsProb(1, 2)[k] * m.getObsProb(-1, 1)[k] * m.getObsProb(0, 0)[k] *
                                    m.getObsProb(-1, 100)[k]);
}

TEST(UmiIndelModel, ApplyModelReusesTheResultOfAnEqualVector)
{
    std::unique_ptr<IndelErrorModel> owner = makeIndel(2);
    const IndelErrorModel& m = *owner;
    std::vector<double> values;
    // Two equal neighbours followed by a different vector cover both the reuse and the return to a
    // fresh computation. The inputs are kept apart because applyModel overwrites its buffer.
    const std::vector<std::vector<double>> vectors = {{1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5}};
    for (const auto& v : vectors)
        values.insert(values.end(), v.begin(), v.end());
    values.push_back(42);   // a partial vector stays as it is
    m.applyModel(values.data(), (int)values.size());
    for (size_t i = 0; i < vectors.size(); ++i) {
        double out[6];
        m.applyModelOne(vectors[i].data(), out);
        EXPECT_EQ(std::vector<double>(values.begin() + 6 * (long)i, values.begin() + 6 * (long)i + 6), row(out, 6)) << i;
    }
    EXPECT_EQ(values.back(), 42);
    // The base model has no shortcut but the same result.
    SimpleBaseErrorModelWithLookupTable base;
    base.init(0, false, 0.3);
    std::vector<double> pair = {1, 0, 0, 0, 0, 0, 0, 1};
    base.applyModel(pair.data(), 8);
    const double* T = base.trans_matrix;
    // The two unit vectors pick columns 0 and 3 of the row-major matrix, with indices 4 apart.
    EXPECT_EQ(pair, (std::vector<double>{T[0], T[4], T[8], T[12], T[3], T[7], T[11], T[15]}));
    EXPECT_EQ(T[0], 1 - 0.3);
    EXPECT_EQ(T[1], 0.3 / 3);
    // The exponent comes first: intPow(3, 0.5) is 0.5^3 = 0.125.
    EXPECT_EQ(intPow(0, 0.5), 1.0);
    EXPECT_EQ(intPow(3, 0.5), 0.125);
    EXPECT_EQ(intPow(20, 2.0), 1048576.0);
}

// ---- the model layer ----

struct Table {
    // Owns the models, whose addresses stay valid when the vector grows because each is allocated
    // on its own.
    std::vector<std::unique_ptr<SimpleBaseErrorModelWithLookupTable>> models;
    const ErrorModel* make(double rate)
    {
        models.push_back(std::make_unique<SimpleBaseErrorModelWithLookupTable>());
        models.back()->init(0, false, rate);
        return models.back().get();
    }
};

TEST(UmiModelTable, LookupByGroupSizeAndReadFlag)
{
    Table t;
    const ErrorModel *m2 = t.make(0.1), *m4 = t.make(0.2), *only = t.make(0.3);
    // Rows are read flags 0 to 2; columns are group sizes from 2 upwards. Sizes below 2 use the
    // first column and sizes past the end the last. Size 3 meets a null entry and falls back to
    // m2, but a row with no model at all gives null without trying another row.
    const std::vector<std::vector<const ErrorModel*>> table = {{m2, nullptr, m4}, {nullptr, nullptr}, {}};
    struct Case {
        int size, flag;
        const ErrorModel* want;
    };
    const Case cases[] = {{1, 0, m2},      {-5, 0, m2},  {2, 0, m2},       {3, 0, m2}, {4, 0, m4},
                          {100, 0, m4},    {2, 1, nullptr}, {9, 1, nullptr}, {2, 2, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(ErrorModelGroup::getErrorModel(table, c.size, c.flag), c.want) << c.size << " " << c.flag;
    // A table of one cell answers every size and flag tried here, even flag 7, which the three-row
    // table would refuse.
    const std::vector<std::vector<const ErrorModel*>> one = {{only}};
    for (int size : {0, 2, 50})
        for (int flag : {0, 2, 7})
            EXPECT_EQ(ErrorModelGroup::getErrorModel(one, size, flag), only);
    EXPECT_EQ(ErrorModelGroup::getErrorModel({}, 2, 0), nullptr);
    const std::vector<std::vector<const ErrorModel*>> twoRows = {{m2}, {m4}}, wideRow = {{m2, m4}};
    EXPECT_DEATH(ErrorModelGroup::getErrorModel(twoRows, 2, 0), "modelTable.size\\(\\) == 3");
    EXPECT_DEATH(ErrorModelGroup::getErrorModel(table, 2, 3), "readflag >= 0 && readflag <= 2");
    EXPECT_DEATH(ErrorModelGroup::getErrorModel(wideRow, 2, 0), "modelTable\\[0\\].size\\(\\) == 1u");
}

TEST(UmiModelTable, FixedModelsAndContexts)
{
    UmiModelParam param;
    // The cutoff becomes L, so the indel model has 2 * 5 + 2 = 12 states.
    param.indel_err_cutoff = 5;
    UMIBaseErrorModel base(param, "UMIBaseErrorModel");
    UMIIndelErrorModel indel(param, "UMIIndelErrorModel");
    EXPECT_TRUE(base.isEmpty());
    EXPECT_EQ(base.numStates(), 4);
    EXPECT_EQ(indel.numStates(), 12);
    EXPECT_EQ(base.getParam()->indel_err_cutoff, 5);
    base.minGroupSize = 3;
    const double rate = 0.004;
    base.setFixedModel(&rate, 1);
    auto* m = dynamic_cast<const SimpleBaseErrorModelWithLookupTable*>(base.getErrorModel(7, 2));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorRate(), 0.004);
    EXPECT_FALSE(m->duplex());
    // The base model takes exactly one rate. With a count of 2 the given value is ignored and
    // 1e-10 is used. The group then owns a single model again, so the pointer has to be fetched
    // anew.
    base.setFixedModel(&rate, 2);
    m = dynamic_cast<const SimpleBaseErrorModelWithLookupTable*>(base.getErrorModel(2, 0));
    EXPECT_EQ(m->errorRate(), 1e-10);
    EXPECT_EQ(base.group.owned.size(), 1u);
    EXPECT_EQ(base.minGroupSize, 3);   // left as it was
    const double rates[4] = {0.01, 0.2, 0.03, 0.4};
    indel.setFixedModel(rates, 4);
    auto* im = dynamic_cast<const IndelErrorModel*>(indel.getErrorModel(2, 0));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(row(im->rates(), 4), (std::vector<double>{0.01, 0.2, 0.03, 0.4}));
    EXPECT_EQ(im->maxLength(), 5);
    // The indel model needs four rates; with three it falls back to 1e-10 for opening and 0.25 for
    // extension on both sides.
    indel.setFixedModel(rates, 3);
    im = dynamic_cast<const IndelErrorModel*>(indel.getErrorModel(2, 0));
    EXPECT_EQ(row(im->rates(), 4), (std::vector<double>{1e-10, 0.25, 1e-10, 0.25}));

    std::unique_ptr<RepAwareErrorModel> ctx(base.getContext(2, 0));
    EXPECT_EQ(ctx->em, base.getErrorModel(2, 0));
    EXPECT_EQ(ctx->dim, 4);
    EXPECT_EQ(ctx->getObsProb(0, 30, 0), nullptr);   // empty window until set
    // The window is half-open: 10 is inside and 20 is not.
    ctx->initContext(10, 20);
    EXPECT_EQ(ctx->getObsProb(0, 30, 10), ctx->em->getObsProb(0, 30));
    EXPECT_EQ(ctx->getObsProb(0, 30, 20), nullptr);
    EXPECT_EQ(ctx->getObsProb(0, 30, 9), nullptr);
    std::vector<double> v = {1, 1, 1, 1};
    const std::vector<bq_t> obs = {{0, 30}};
    // Position 25 is outside the window and the next call has no observations, so neither changes
    // the vector.
    ctx->applyObs(obs, 25, v.data());
    ctx->applyAllObs(nullptr, nullptr, 15, v.data());
    EXPECT_EQ(v, (std::vector<double>{1, 1, 1, 1}));
    ctx->applyAllObs(&obs, nullptr, 15, v.data());
    EXPECT_EQ(v, row(ctx->em->getObsProb(0, 30), 4));
    RepAwareErrorModel none;
    none.initContext(0, 100);
    EXPECT_EQ(none.getObsProb(0, 30, 5), nullptr);
    EXPECT_EQ(none.getDuplexObsProb(0, 30, 0, 30, 5), nullptr);
    none.applyObs(obs, 5, v.data());

    TestFamily f;
    f.add({.flag = 0x81, .cigar = "5M2I5M"});
    f.add({.cigar = "5M2I5M"});
    UMIErrorModel::DatumWithReads datum(base.getParam(), f.reads);
    datum.prepare();
    std::unique_ptr<RepAwareErrorModel> made(indel.makeContext(nullptr, &datum));
    EXPECT_EQ(made->em, nullptr);
    EXPECT_EQ(made->start, 0);
    // The window covers the 12 consensus bases of 5M2I5M, inserted ones included. The 12 states
    // below come from the cutoff and equal it by chance.
    EXPECT_EQ(made->end, 12);
    EXPECT_EQ(made->dim, 12);
    // no training families: no fit, no new model
    const size_t owned = base.group.owned.size();
    base.trainAll(nullptr);
    EXPECT_EQ(base.group.owned.size(), owned);
}

TEST(UmiModelTable, PreparedFamilies)
{
    struct Case {
        std::vector<std::string> cigars;   // at 100
        uint16_t firstFlag;
        const char* cigar;
        // start and end count reference positions, clips included, while length counts consensus
        // bases. So 5M2I5M spans 10 and has length 12, and 4M2D4M spans 10 and has length 8.
        int64_t start, end;
        int32_t length, readflag;
    };
    const Case cases[] = {
        {{"2S8M", "10M", "10M2S"}, 0x41, "10M", 100, 110, 10, 1},
        {{"3S10M", "3S10M", "1H3S10M"}, 0x81, "3S10M", 97, 110, 13, 2},
        {{"5M2I5M", "5M2I5M", "10M"}, 0, "5M2I5M", 100, 110, 12, 0},
        {{"4M2D4M", "4M2D4M", "10M"}, 0x1, "4M2D4M", 100, 110, 8, 0},
    };
    UmiModelParam param;
    for (const Case& c : cases) {
        TestFamily f;
        // Only the first read gets the case's flag, and that is enough to set the family's read
        // flag.
        for (size_t i = 0; i < c.cigars.size(); ++i)
            f.add({.name = "r" + std::to_string(i), .flag = (uint16_t)(i ? 0 : c.firstFlag), .cigar = c.cigars[i]});
        UMIErrorModel::DatumWithReads datum(&param, f.reads);
        EXPECT_EQ(datum.groupSize(), (int)c.cigars.size());
        EXPECT_EQ(datum.readFlag(), c.readflag);
        EXPECT_EQ(datum.start, 4294967295LL);
        EXPECT_EQ(datum.prepare(), &datum);
        EXPECT_EQ(cigarToString((const uint8_t*)datum.cigar.data(), (uint32_t)datum.cigar.size()), c.cigar);
        EXPECT_EQ(datum.start, c.start);
        EXPECT_EQ(datum.end, c.end);
        EXPECT_EQ(datum.consensusLength, c.length);
        // One event per reference position; an insertion has none of its own.
        EXPECT_EQ(datum.events.size(), (size_t)(c.end - c.start));
        // A prepared datum stays as it is.
        datum.cigar.clear();
        datum.prepare();
        EXPECT_TRUE(datum.cigar.empty());
    }
}

}  // namespace
