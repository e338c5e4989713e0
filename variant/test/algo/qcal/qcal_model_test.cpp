// The recalibration model: the Bayesian empirical quality, quantization,
// the context and cycle covariates, platform names, and recalibrating reads
// from small table files.
#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/QuantizationMap.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "support/RunCommand.h"

#include "algo/qcal/qcal_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace qcaltest;

namespace {

// A Phred quality Q stands for an error probability of 10^(-Q/10), so 1e6 observations at Q20 give
// 1e6 * 0.01 = 10,000 errors. The result stays fractional; nothing is rounded to a whole count.
double errorsAt(double observations, double quality) { return observations * std::pow(10.0, -quality / 10.0); }

}  // namespace

// ---- Bayesian empirical quality ----

TEST(QCalBayes, PicksTheQualityOfTheDataWithinThePriorsReach)
{
    // Each row sets the error rate in the counts against the prior. With a million observations
    // the data wins: errors at Q20 under a prior of 30 give 20. With NAN as the prior only the
    // likelihood counts: -10 * log10(2 / 1002) is 26.998, hence 27.
    struct Case {
        const char* what;
        int64_t observations;
        // Upper bound of the answer: with no errors and a prior of 45, a cap of 30 yields 30.
        int32_t cap;
        double prior;
        double errors;
        double expected;
    } cases[] = {
        {"data at its prior", 1000000, 93, 25, errorsAt(1e6, 25), 25},
        {"strong data away from its prior", 1000000, 93, 30, errorsAt(1e6, 20), 20},
        {"the cap", 1000000, 30, 45, 0, 30},
        // Every candidate is 40 or more away from a prior of 100, so every
        // posterior is the stand-in for minus infinity: the lowest wins.
        {"all tied", 1000, 93, 100, 1, 0},
        {"a flat prior: the most likely (2 errors in 1,002)", 1000, 93, NAN, 1, 27},
        // Counts past 2^31 - 2 are scaled down, keeping the error rate.
        {"huge counts at Q20", 5000000000LL, 93, 20, 5e7, 20},
        {"huge counts at Q30", 5000000000LL, 93, 30, 5e6, 30},
        {"more errors than observations", 10, 93, 30, 1000, 0},
    };
    // Exact comparison of doubles works here because the estimates are whole qualities picked from
    // a list of candidates, not interpolated values.
    for (const Case& c : cases)
        EXPECT_EQ(qcal::bayesianEmpiricalQuality(c.observations, c.cap, c.prior, c.errors), c.expected) << c.what;
}

TEST(QCalBayes, PriorTableEntries)
{
    // The peak of the prior, log10(0.9), for a candidate that equals the prior. Entries are log10
    // values indexed by the distance between the two.
    EXPECT_EQ(qcal::kTables.prior[0], -0.045757490560675115);
    EXPECT_TRUE(std::isfinite(qcal::kTables.prior[19]));
    // From a distance of 20 the table holds the lowest finite double instead of an infinity. This
    // limits how far data can pull an estimate from its prior, however many observations there
    // are.
    EXPECT_EQ(qcal::kTables.prior[20], -1.7976931348623157e308);
    EXPECT_EQ(qcal::kTables.prior[40], -1.7976931348623157e308);
    // Quality 0 means an error probability of 1, so the log10 of a correct base is log10(0), minus
    // infinity. The error table is simply -Q / 10, hence -6 at 60.
    EXPECT_TRUE(std::isinf(qcal::kTables.correct[0]));
    EXPECT_EQ(qcal::kTables.error[60], -6.0);
}

// ---- quantization ----

TEST(QCalQuantization, StaticLevels)
{
    // Without rounding down, a quality goes to the level nearest in error probability, not in
    // quality. Between 10 (0.1) and 20 (0.01) the midpoint is 0.055, about Q12.6, so 12 goes to 10
    // and 13 already to 20. Levels may come unsorted. With several levels, 6 acts as an extra
    // lowest one; with a single level everything from 6 up takes that level.
    struct Case {
        std::vector<int32_t> levels;
        bool roundDown;
        // A value of -1 marks a range whose qualities must stay as they are.
        std::vector<std::pair<std::pair<int, int>, int>> ranges;   // [lo, hi] -> value
    } cases[] = {
        {{10, 20, 30}, true, {{{0, 5}, -1}, {{6, 9}, 6}, {{10, 19}, 10}, {{20, 29}, 20}, {{30, 93}, 30}}},
        {{30, 10, 20}, false, {{{0, 5}, -1}, {{6, 7}, 6}, {{8, 12}, 10}, {{13, 22}, 20}, {{23, 93}, 30}}},
        {{25}, false, {{{0, 5}, -1}, {{6, 93}, 25}}},
        {{}, false, {{{0, 93}, -1}}},
    };
    for (const Case& c : cases) {
        QuantizationMap map;
        // The static levels are laid over an existing map, so the identity must be set first:
        // qualities 0 to 5, and all of them when there are no levels, keep what it put there.
        map.setIdentity(93);
        map.applyStaticLevels(c.levels, c.roundDown);
        for (const auto& [range, value] : c.ranges)
            for (int q = range.first; q <= range.second; ++q)
                EXPECT_EQ(map.quantized[(size_t)q], value < 0 ? q : value)
                    << "quality " << q << " levels " << c.levels.size() << " down " << c.roundDown;
    }
}

// H[10] = H[30] = 1000: empty qualities merge for free, then the interval of
// 10 swallows the empty ones up to 29 (penalty 3.87 each) and 30 joins the
// empty tail (300.6) rather than the interval of 10 (2000).
TEST(QCalQuantization, HistogramIntervals)
{
    // One slot for each quality from 0 to 93.
    std::vector<int64_t> histogram(94, 0);
    histogram[10] = histogram[30] = 1000;
    // A merged interval gets the quality of its pooled errors with one added to both counts. The
    // upper one has 1000 observations at Q30, so 1 error: -10 * log10(2 / 1001) is 26.99, giving
    // 27 and not 30. The lower one has 100 errors: 101 / 1001 gives 10.
    QuantizationMap two = QuantizationMap::fromHistogram(histogram, 2, 6, 93);
    for (int q = 0; q <= 93; ++q)
        EXPECT_EQ(two.quantized[(size_t)q], q < 30 ? 10 : 27) << q;
    EXPECT_EQ(two.counts[10], 1000);
    EXPECT_EQ(two.counts[11], 0);

    // With one interval the errors of both peaks are pooled, 100 + 1 = 101, over 2000
    // observations. The Q10 peak dominates, so the common quality is 13, far below the mean of 20.
    QuantizationMap one = QuantizationMap::fromHistogram(histogram, 1, 6, 93);
    EXPECT_EQ(one.quantized[0], 13);   // log10(102 / 2001)
    EXPECT_EQ(one.quantized[93], 13);

    // As many levels as qualities means nothing has to merge. An unmerged quality keeps its own
    // value, so 30 stays 30 although its smoothed estimate would be 27.
    QuantizationMap all = QuantizationMap::fromHistogram(histogram, 94, 6, 93);
    for (int q = 0; q <= 93; ++q)
        EXPECT_EQ(all.quantized[(size_t)q], q);

    std::vector<int64_t> empty(94, 0);
    QuantizationMap none = QuantizationMap::fromHistogram(empty, 1, 6, 93);
    EXPECT_EQ(none.quantized[40], 93);   // no observations: the maximum
}

// ---- covariates ----

TEST(QCalCovariates, ContextKeys)
{
    // A key packs the k bases ending at the current one, two bits each with A, C, G, T as 0 to 3
    // and the oldest base lowest. CG is 1 + 2 * 4 = 9, and ACG with size 3 is 0 + 1 * 4 + 2 * 16 =
    // 36. Expected keys are listed in stored base order, also for reverse reads: there the machine
    // read TACGT, so stored base 3 has context TA, key 3, and base 4 has none.
    struct Case {
        const char* what;
        std::string bases;
        std::vector<uint8_t> quals;
        bool reverse;
        int32_t k;
        std::vector<int32_t> keys;
    } cases[] = {
        {"forward", "ACGTA", {30, 30, 30, 30, 30}, false, 2, {16, 4, 9, 14, 3}},
        {"lower case", "acgta", {30, 30, 30, 30, 30}, false, 2, {16, 4, 9, 14, 3}},
        {"an N breaks two k-mers", "ACNTA", {30, 30, 30, 30, 30}, false, 2, {16, 4, 16, 16, 3}},
        {"low-quality tails", "ACGTA", {2, 30, 30, 30, 2}, false, 2, {16, 16, 9, 14, 16}},
        {"no base above the tail", "ACGTA", {2, 1, 0, 2, 2}, false, 2, {16, 16, 16, 16, 16}},
        {"reverse: complemented, right to left", "ACGTA", {30, 30, 30, 30, 30}, true, 2, {14, 9, 4, 3, 16}},
        {"reverse with a low tail on the right", "ACGTA", {30, 30, 30, 2, 2}, true, 2, {14, 9, 16, 16, 16}},
        {"size 3", "ACGTA", {30, 30, 30, 30, 30}, false, 3, {64, 64, 36, 57, 14}},
    };
    for (const Case& c : cases) {
        const int32_t n = (int32_t)c.bases.size();
        int32_t start = 0, span = 0;
        // Bases of quality 2 or less at either end are left out of the contexts. A base just
        // inside such a tail also loses its key, since its context would reach into the tail: base
        // 1 in the low-quality tails case.
        qcal::highQualitySpan(c.quals.data(), n, 2, start, span);
        // -7 is neither a key nor the invalid marker, so an entry the function fails to write
        // shows up in the comparison.
        std::vector<int32_t> keys((size_t)n, -7);
        // The invalid marker is 4^k, one past the largest key: 16 for pairs, 64 for triples.
        qcal::computeContextKeys(n, c.k, 1 << (2 * c.k), (const uint8_t*)c.bases.data(), start, span, c.reverse,
                                 keys.data());
        EXPECT_EQ(keys, c.keys) << c.what;
        // Two sizes in one walk give each size's keys.
        std::vector<int32_t> three((size_t)n, -7), pair0((size_t)n, -7), pair1((size_t)n, -7);
        qcal::computeContextKeys(n, 3, 64, (const uint8_t*)c.bases.data(), start, span, c.reverse, three.data());
        // The walk over two sizes must keep each size's window and invalid marker apart. An N or
        // the read start can spoil the triple while the pair is already valid again.
        const int32_t sizes[2] = {c.k, 3}, invalid[2] = {1 << (2 * c.k), 64};
        int32_t* const out[2] = {pair0.data(), pair1.data()};
        qcal::computeContextKeys(n, sizes, invalid, (const uint8_t*)c.bases.data(), start, span, c.reverse, out);
        EXPECT_EQ(pair0, c.keys) << c.what;
        EXPECT_EQ(pair1, three) << c.what;
    }
}

TEST(QCalCovariates, DiscreteCycleKeys)
{
    // Keys are cycles shifted by the lowest one, so -500 becomes key 0 and 500 becomes key 1000.
    // The limits are set before build is called.
    qcal::CycleRange range;
    range.lowest = -500;
    range.highest = 500;
    range.maxCycle = 500;
    range.build();
    // One past the last key, since -500 to 500 spans 1001 values.
    const int32_t invalid = 1001;
    struct Case {
        const char* what;
        int32_t length;
        bool second, reverse;
        std::vector<int32_t> cycles;   // expected cycle per base (0: invalid)
        // Indel cycles leave out four bases at each end: only bases 4 to length - 5 get a key.
        // That leaves bases 4 and 5 of ten, base 4 of nine and none of eight.
        std::vector<int32_t> indelCycles;
    } cases[] = {
        {"forward first", 10, false, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 0, 5, 6, 0, 0, 0, 0}},
        {"reverse first", 10, false, true, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {0, 0, 0, 0, 6, 5, 0, 0, 0, 0}},
        {"forward second", 10, true, false, {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10},
         {0, 0, 0, 0, -5, -6, 0, 0, 0, 0}},
        {"reverse second", 10, true, true, {-10, -9, -8, -7, -6, -5, -4, -3, -2, -1},
         {0, 0, 0, 0, -6, -5, 0, 0, 0, 0}},
        {"8 bases: no indel cycles", 8, false, false, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"9 bases: one", 9, false, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 5, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // All bases are equal, yet the cycle advances at each one. Under flow cycles such a run
        // would share a single cycle.
        std::string bases((size_t)c.length, 'A');
        std::vector<int32_t> sub((size_t)c.length), indel((size_t)c.length);
        qcal::computeCycleKeys((const uint8_t*)bases.data(), c.length, 0, c.second, c.reverse, range, sub.data(),
                               indel.data());
        for (int32_t i = 0; i < c.length; ++i) {
            EXPECT_EQ(sub[(size_t)i], c.cycles[(size_t)i] + 500) << c.what << " base " << i;
            // 0 can serve as the marker in the case table because the expected cycles start at 1
            // or -1.
            const int32_t want = c.indelCycles[(size_t)i] ? c.indelCycles[(size_t)i] + 500 : invalid;
            EXPECT_EQ(indel[(size_t)i], want) << c.what << " indel base " << i;
        }
    }
}

TEST(QCalCovariates, FlowCycleKeys)
{
    qcal::CycleRange range;
    range.lowest = -500;
    range.highest = 500;
    range.build();
    // A cycle is one pass through the flow order T, A, C, G, and a run of one base fits in a
    // single flow. In TTACGGAT the first six bases fit in pass 1; the next A comes before G in the
    // order and needs pass 2, and the final T needs pass 3.
    struct Case {
        const char* what;
        std::string bases;
        bool second, reverse;
        std::vector<int32_t> cycles;
    } cases[] = {
        {"runs of T, A, C, G per cycle", "TTACGGAT", false, false, {1, 1, 1, 1, 1, 1, 2, 3}},
        {"an N takes the next cycle", "TANGT", false, false, {1, 1, 2, 2, 3}},
        {"reverse: right to left, not complemented", "TTACGGAT", false, true, {4, 4, 3, 2, 1, 1, 1, 1}},
        {"second of pair counts down", "TTACGGAT", true, false, {-1, -1, -1, -1, -1, -1, -2, -3}},
    };
    for (const Case& c : cases) {
        const int32_t n = (int32_t)c.bases.size();
        std::vector<int32_t> sub((size_t)n), indel((size_t)n);
        // Platform index 6 selects flow cycles, where the test above passes 0 for one cycle per
        // base.
        qcal::computeCycleKeys((const uint8_t*)c.bases.data(), n, 6, c.second, c.reverse, range, sub.data(),
                               indel.data());
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(sub[(size_t)i], c.cycles[(size_t)i] + 500) << c.what << " base " << i;
        // Flow cycles have no end margins: insertions and deletions get the same keys as
        // substitutions.
        EXPECT_EQ(sub, indel) << c.what;
    }
}

TEST(QCalCovariates, CycleKeyErrors)
{
    qcal::CycleRange range;
    range.lowest = -5;
    range.highest = 5;
    range.maxCycle = 5;
    range.build();
    // One base more than the maximum cycle of 5, the smallest read that must be refused.
    std::string bases(6, 'A');
    std::vector<int32_t> a(6), b(6);
    try {
        qcal::computeCycleKeys((const uint8_t*)bases.data(), 6, 0, false, false, range, a.data(), b.data());
        ADD_FAILURE() << "a read longer than the maximum cycle was keyed";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: cycle 6 exceeding the maximum allowed: 5, please use the --cycle_val_max "
                               "argument to increase the maximum allowed value, which will increase the memory "
                               "consumption");
    }
    // Three bases fit the maximum cycle, so the exception can only come from the platform index.
    // -1 is also what platformIndex returns for a name it doesn't know.
    for (int32_t p : {4, -1, 10}) {
        try {
            qcal::computeCycleKeys((const uint8_t*)bases.data(), 3, p, false, false, range, a.data(), b.data());
            ADD_FAILURE() << "platform " << p << " was keyed";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "Error: the specified platform index " + std::to_string(p) +
                                                 " is not supported");
        }
    }
}

TEST(QCalCovariates, PlatformNames)
{
    // Matching ignores case and accepts further text after the platform's name. Several names may
    // share an index, and names that aren't recognized give -1.
    struct Case {
        const char* text;
        int32_t index;
    } cases[] = {
        {"ILLUMINA HiSeq", 0}, {"illumina", 0}, {"SLX", 0},     {"Solexa", 0},      {"ELEMENT", 0},
        {"Solid", 1},          {"PACBIO", 2},   {"COMPLETE", 3}, {"BGI DNBSEQ", 3}, {"LS454", 5},
        {"IonTorrent", 6},     {"CAPILLARY", 8}, {"helicos", 9}, {"ONT", -1},       {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadQualCal::platformIndex(c.text), c.index) << c.text;
}

// ---- recalibration ----

namespace {

// rg1: M at Q25, quality 30 at Q20, context CG at Q15 and cycles 4 and 5
// at Q22 (quality 30); I at Q40 with quality 45 (byte 78) at Q35; no D.
TableFixture modelTable()
{
    TableFixture t;
    auto e = [](double obs, double q) { return std::to_string(errorsAt(obs, q)); };
    // Columns: read group, event, empirical quality, reported quality, observations, errors. The
    // counts here and below are large enough for each row's data to outweigh its prior, so the
    // estimates land on the qualities passed to e.
    t.recal0 = {"rg1\tM\t25.0000\t25.0000\t1000000\t" + e(1e6, 25), "rg1\tI\t40.0000\t40.0000\t1000000\t" + e(1e6, 40)};
    t.recal1 = {"rg1\t30\tM\t20.00\t1000000\t" + e(1e6, 20), "rg1\t45\tI\t35.00\t100000000\t" + e(1e8, 35)};
    // Tests below edit these rows by position: row 0 is the context, rows 1 and 2 are cycles 4 and
    // 5.
    t.recal2 = {"rg1\t30\tCG\tContext\tM\t15.00\t1000000\t" + e(1e6, 15),
                "rg1\t30\t4\tCycle\tM\t22.00\t1000000\t" + e(1e6, 22),
                "rg1\t30\t5\tCycle\tM\t22.00\t1000000\t" + e(1e6, 22)};
    return t;
}

// Writes a fixture to a scratch directory, loads it and resolves rg1, so that a test only has to
// supply qualities. It owns the read group whose bare pointer is handed to its reads, so reads
// shouldn't outlive it.
struct Model {
    ScratchDir dir;
    std::unique_ptr<ReadQualCal> model;
    std::unique_ptr<ReadGroup> group = makeGroup("rg1", "ILLUMINA", nullptr, 0);
    int32_t index = -1;

    // The prior and levels are set before init, which builds the tables. A prior of -1 means none:
    // the reported qualities in the table then serve as priors.
    explicit Model(const TableFixture& table, double prior = -1, std::vector<int32_t>* levels = nullptr)
    {
        writeText(dir.file("t.table"), table.text());
        model = std::make_unique<ReadQualCal>(dir.file("t.table"));
        model->arguments().prior = prior;
        if (levels)
            model->setQuantizationLevels(*levels);
        model->init(false);
        index = model->mapReadGroup("rg1", "ILLUMINA");
    }

    // The read "ATCGATTACG" of rg1 with the given base qualities.
    auto read(const std::vector<uint8_t>& quals)
    {
        // In ATCGATTACG the context CG ends at bases 3 and 9. On this forward, unpaired layout
        // base i has cycle i + 1, so the rows for cycles 4 and 5 meet bases 3 and 4.
        ReadSpec layout;
        layout.cigar = "10M";
        layout.bases = "ATCGATTACG";
        layout.quals = quals;
        return makeRead(layout, group.get());
    }

    // The recalibrated base qualities of that read.
    std::vector<uint8_t> run(std::vector<uint8_t> quals, int* answer = nullptr)
    {
        // The read is built from the qualities before recalibrate overwrites them in place. quals
        // is a by-value copy, so the caller's vector keeps its input. The null arrays leave
        // insertions and deletions out.
        auto r = read(quals);
        int a = model->recalibrate(r.get(), quals.data(), nullptr, nullptr, index);
        if (answer)
            *answer = a;
        return quals;
    }
};

// 10 has no quality row but is not below min_qual, 5 is below it, and 30 has a row.
const std::vector<uint8_t> kQuals = {10, 5, 30, 30, 30, 30, 30, 30, 30, 30};

}  // namespace

// Base by base: 0 below the range (read-group value 25), 1 below min_qual,
// 3 context CG and cycle 4 (20 - 5 + 2), 4 cycle 5 (22), 9 context CG with
// no cycle row (15), the rest the quality value 20.
TEST(QCalRecalibrate, HierarchicalEstimate)
{
    Model m(modelTable());
    ASSERT_EQ(m.index, 0);
    int answer = 0;
    EXPECT_EQ(m.run(kQuals, &answer), (std::vector<uint8_t>{25, 5, 20, 17, 22, 20, 20, 20, 20, 15}));
    // 1 reports that the read was recalibrated; reads left alone return 0.
    EXPECT_EQ(answer, 1);
}

TEST(QCalRecalibrate, WithoutCycleRows)
{
    TableFixture t = modelTable();
    // Keeps only the context row. Base 3 then loses the +2 of cycle 4 and drops from 17 to 15, and
    // base 4 falls back to 20.
    t.recal2.resize(1);
    Model m(t);
    EXPECT_EQ(m.run(kQuals), (std::vector<uint8_t>{25, 5, 20, 15, 20, 20, 20, 20, 20, 15}));
}

TEST(QCalRecalibrate, StaticLevelsApplyToTheEstimates)
{
    // The levels act on the estimates 25, 20, 17, 22 and 15, not on the input qualities. Nearest
    // in error probability, 25 goes to 30 and 15 goes to 20. Base 1 is below min_qual and stays 5,
    // outside the levels.
    std::vector<int32_t> levels = {10, 20, 30};
    Model m(modelTable(), -1, &levels);
    EXPECT_EQ(m.run(kQuals), (std::vector<uint8_t>{30, 5, 20, 20, 20, 20, 20, 20, 20, 20}));
}

TEST(QCalRecalibrate, EstimatesBelowOneClampToOne)
{
    TableFixture t = modelTable();
    // Moves the quality estimate to 19, the starting point for the two corrections below.
    t.recal1[0] = "rg1\t30\tM\t19.00\t1000000\t" + std::to_string(errorsAt(1e6, 19));
    // Every base an error: the lowest candidate the prior allows.
    t.recal2[0] = "rg1\t30\tCG\tContext\tM\t1.00\t1000000\t1000000";
    t.recal2[1] = "rg1\t30\t4\tCycle\tM\t1.00\t1000000\t1000000";
    Model m(t);
    // Base 3 has both the CG context and cycle 4, so both corrections add up. Even with each row's
    // estimate at 1 the sum is 19 - 18 - 18 = -17, which must not be stored in an unsigned byte.
    EXPECT_EQ(m.run(kQuals)[3], 1);
}

TEST(QCalRecalibrate, LeavesReadsItCannotPlace)
{
    Model m(modelTable());
    ReadSpec layout;
    layout.cigar = "10M";
    std::vector<uint8_t> q = kQuals;

    auto stranger = makeGroup("nope", "ILLUMINA", nullptr, 1);
    EXPECT_EQ(m.model->mapReadGroup("nope", "ILLUMINA"), -1);
    auto r1 = makeRead(layout, stranger.get());
    // The -1 from a failed lookup may be passed straight on: the read is left as it is.
    EXPECT_EQ(m.model->recalibrate(r1.get(), q.data(), nullptr, nullptr, -1), 0);

    // A valid index isn't enough; a read without a read group is left alone too.
    auto r2 = makeRead(layout, nullptr);
    EXPECT_EQ(m.model->recalibrate(r2.get(), q.data(), nullptr, nullptr, m.index), 0);

    // 0xff in each byte is how BAM marks absent base qualities. They must stay that way and not be
    // taken for quality 255.
    layout.quals.assign(10, 0xff);
    auto r3 = makeRead(layout, m.group.get());
    std::vector<uint8_t> missing(10, 0xff);
    EXPECT_EQ(m.model->recalibrate(r3.get(), missing.data(), nullptr, nullptr, m.index), 0);
    EXPECT_EQ(missing, std::vector<uint8_t>(10, 0xff));
    EXPECT_EQ(q, kQuals);

    // An unknown platform records nothing: the index stays without platform.
    ReadQualCal unresolved(m.dir.file("t.table"));
    unresolved.init(false);
    EXPECT_EQ(unresolved.mapReadGroup("rg1", "ONT"), -1);
    // With a null platform the group is still found by its name.
    EXPECT_EQ(unresolved.mapReadGroup("rg1", nullptr), 0);
    auto r4 = makeRead(layout, m.group.get());
    EXPECT_EQ(unresolved.recalibrate(r4.get(), q.data(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(q, kQuals);
}

// Insertion qualities are keyed by their stored byte: 'N' (78) is quality
// 45, recalibrated to 35 (byte 68); there is no D row, so deletions stay.
TEST(QCalRecalibrate, IndelQualitiesAndMissingEvents)
{
    Model m(modelTable());
    auto read = m.read(kQuals);
    std::vector<uint8_t> q = kQuals, ins(10, 78), del(10, 78);
    ins[0] = 60;   // byte 60, below the range [78, 78]: the read-group value 40 + 33
    EXPECT_EQ(m.model->recalibrate(read.get(), q.data(), ins.data(), del.data(), m.index), 1);
    EXPECT_EQ(ins[0], 73);
    // The context and cycle rows in this table are for M only, so insertions stop at the quality
    // estimate: 35 + 33 = 68.
    for (size_t i = 1; i < 10; ++i)
        EXPECT_EQ(ins[i], 68) << i;
    EXPECT_EQ(del, std::vector<uint8_t>(10, 78));
    EXPECT_EQ(q[3], 17);
}

// All three events in one call, each through its own rows: D at 30 (byte
// 63) with context TTA at 25 (base 7) and, at base 4 (cycle 5, the only
// indel cycle inside the margins with a row), context CGA at 26 plus cycle
// 5 at 33: 30 - 4 + 3 = 29. Insertions and substitutions stay as they are
// when recalibrated alone.
TEST(QCalRecalibrate, EveryEventThroughItsOwnRowsInOneCall)
{
    TableFixture t = modelTable();
    auto e = [](double obs, double q) { return std::to_string(errorsAt(obs, q)); };
    t.recal0.push_back("rg1\tD\t40.0000\t40.0000\t1000000\t" + e(1e6, 40));
    // As with the insertions, 1e8 observations let the data pull the estimate ten steps from its
    // prior of 40.
    t.recal1.push_back("rg1\t45\tD\t30.00\t100000000\t" + e(1e8, 30));
    // Indel contexts are three bases long, where the substitution row CG has two. TTA ends at base
    // 7 and CGA at base 4.
    t.recal2.push_back("rg1\t45\tTTA\tContext\tD\t25.00\t100000000\t" + e(1e8, 25));
    t.recal2.push_back("rg1\t45\tCGA\tContext\tD\t26.00\t100000000\t" + e(1e8, 26));
    t.recal2.push_back("rg1\t45\t5\tCycle\tD\t33.00\t100000000\t" + e(1e8, 33));
    Model m(t);
    auto read = m.read(kQuals);
    std::vector<uint8_t> q = kQuals, ins(10, 78), del(10, 78);
    ASSERT_EQ(m.model->recalibrate(read.get(), q.data(), ins.data(), del.data(), m.index), 1);
    // Stored bytes are quality + 33: 58 at base 7 is 25, 62 at base 4 is 29, and 63 elsewhere is
    // 30.
    EXPECT_EQ(del, (std::vector<uint8_t>{63, 63, 63, 63, 62, 63, 63, 58, 63, 63}));
    EXPECT_EQ(ins, std::vector<uint8_t>(10, 68));
    EXPECT_EQ(q, (std::vector<uint8_t>{25, 5, 20, 17, 22, 20, 20, 20, 20, 15}));

    // Null arrays skip their events, and deletions must come out the same without the other two.
    std::vector<uint8_t> alone(10, 78);
    m.model->recalibrate(read.get(), nullptr, nullptr, alone.data(), m.index);
    EXPECT_EQ(alone, del);
}

// prior applies to substitutions only: the weak read-group rows follow it
// for M, while I keeps its EstimatedQReported.
TEST(QCalRecalibrate, GlobalPriorOnSubstitutionsOnly)
{
    TableFixture t;
    // Three observations without errors say almost nothing, so the estimate shows which prior was
    // used. Without quality rows, each base falls back to this read-group estimate.
    t.recal0 = {"rg1\tM\t25.0000\t25.0000\t3\t0.00", "rg1\tI\t45.0000\t45.0000\t3\t0.00"};
    Model withPrior(t, 30), without(t);
    std::vector<uint8_t> a = withPrior.run(kQuals), b = without.run(kQuals);
    EXPECT_EQ(a[2], (uint8_t)qcal::bayesianEmpiricalQuality(3, 93, 30, 0));
    EXPECT_EQ(b[2], (uint8_t)qcal::bayesianEmpiricalQuality(3, 93, 25, 0));
    // Guards the two checks above: if both priors gave the same estimate, they could not show that
    // the global prior was applied.
    EXPECT_NE(a[2], b[2]);

    for (Model* m : {&withPrior, &without}) {
        ReadSpec layout;
        layout.cigar = "10M";
        layout.quals = kQuals;
        auto read = makeRead(layout, m->group.get());
        std::vector<uint8_t> ins(10, 78);
        m->model->recalibrate(read.get(), nullptr, ins.data(), nullptr, m->index);
        // Both models must give the estimate from the reported 45, so the global prior of 30 has
        // no effect on insertions.
        EXPECT_EQ(ins[5], (uint8_t)qcal::bayesianEmpiricalQuality(3, 93, 45, 0) + 33);
    }
}

TEST(QCalRecalibrate, ReadLongerThanTheTablesMaximumCycle)
{
    TableFixture t = modelTable();
    // The rows for cycles 4 and 5 still fit, so loading succeeds and it is the ten-base read that
    // is refused.
    t.arguments["maximum_cycle_value"] = "9";
    Model m(t);
    EXPECT_THROW(m.run(kQuals), InvalidArgument);
}

// Tables built by pool tasks equal the tables built on the calling thread.
TEST(QCalRecalibrate, DeferredBuildOnThePool)
{
    TableFixture t = modelTable();
    for (const char* id : {"rg2", "rg3", "rg4", "rg5"}) {
        for (auto rows : {&t.recal0, &t.recal1, &t.recal2}) {
            // Appending to the vector while walking it could invalidate the iterators, so the loop
            // reads from a copy. substr(3) drops the three-character group name and keeps the tab
            // after it.
            std::vector<std::string> copy = *rows;
            for (std::string& r : copy)
                rows->push_back(std::string(id) + r.substr(3));
        }
    }
    ScratchDir dir;
    writeText(dir.file("t.table"), t.text());
    ReadQualCal direct(dir.file("t.table")), deferred(dir.file("t.table"));
    direct.init(false);
    // true postpones the table building to delayed_init, which needs a pool.
    deferred.init(true);
    thread_coop pool;
    for (int i = 0; i < 3; ++i)
        pool.addThread([] {});
    deferred.delayed_init(&pool);
    // The pool is shut down before anything reads the deferred tables, so the comparisons don't
    // race with the tasks that build them.
    pool.shutdown();
    EXPECT_EQ(direct.tableBytes(), deferred.tableBytes());
    for (const char* id : {"rg1", "rg3", "rg5"}) {
        const int32_t a = direct.mapReadGroup(id, "ILLUMINA"), b = deferred.mapReadGroup(id, "ILLUMINA");
        ASSERT_EQ(a, b);
        auto g = makeGroup(id, "ILLUMINA", nullptr, 0);
        ReadSpec layout;
        layout.cigar = "10M";
        layout.bases = "ATCGATTACG";
        layout.quals = kQuals;
        auto read = makeRead(layout, g.get());
        std::vector<uint8_t> qa = kQuals, qb = kQuals;
        direct.recalibrate(read.get(), qa.data(), nullptr, nullptr, a);
        deferred.recalibrate(read.get(), qb.data(), nullptr, nullptr, b);
        EXPECT_EQ(qa, qb) << id;
        // Equality alone would also hold if both models left the read untouched, so the known
        // result is checked as well.
        EXPECT_EQ(qa, (std::vector<uint8_t>{25, 5, 20, 17, 22, 20, 20, 20, 20, 15})) << id;
    }
}

TEST(QCalRecalibrate, EmptyStaticLevelsWarn)
{
    // The file is not needed, because the warning comes from the setter before any init.
    ReadQualCal m("unused");
    testing::internal::CaptureStderr();
    m.setQuantizationLevels({});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: the static quantization level is 0!\n");
}
