// ContaminationModel's parts on hand-made data: persistence pairs of small
// sequences, the LAPACK wrapper's reconstruction, the kernel segmentation's
// seeding, cuts and limits, the coverage filter, the threshold walk and the
// homozygous-site estimate with its fallback, and the partial-file block
// round trip with truncated and hostile bytes.
#include <gtest/gtest.h>

#include "algo/onco/contamination/ContaminationModel.h"
#include "base/java_random.h"
#include "external/persistence1d/Persistence1D.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Record = ContaminationModel::PileupRecord;

// Builds one pileup record with total already summed. Positions count from 0; the pileup table
// writes them one higher.
Record record(const std::string& contig, uint32_t position, int ref, int alt, double af = 0.1, int other = 0)
{
    Record r;
    r.contig = contig;
    r.position = position;
    r.allele_frequency = af;
    r.ref_count = ref;
    r.alt_count = alt;
    r.other_alt_count = other;
    r.total = ref + alt + other;
    return r;
}

// Points whose alternate fraction is alt / 100.
std::vector<Record> fractions(const std::vector<int>& alts)
{
    // Every point has 100 reads, so a value of 30 is 70 reference and 30 alternate reads. All lie
    // on one contig, ten bases apart.
    std::vector<Record> out;
    for (size_t i = 0; i < alts.size(); ++i)
        out.push_back(record("c", (uint32_t)(i * 10), 100 - alts[i], alts[i]));
    return out;
}

// The generator's state right after seeding. A segmentation whose state still equals it has drawn
// no number.
uint64_t seededState(int seed) { return JavaUtil::Random(seed).seed; }

TEST(ContaminationModelPersistence, PairsMinimaWithTheMaximaWhereTheirBasinsMerge)
{
    struct Case {
        std::vector<float> values;
        int globalMinimum;
        std::vector<p1d::PairedExtrema> pairs;   // sorted
    };
    // Each pair is the minimum's index, the maximum's index and their height difference. In 3, 1,
    // 4, 0, 5 the basins of index 1 and index 3 meet at index 2; the shallower minimum ends there
    // with 4 - 1 = 3, and the deeper one stays unpaired as the global minimum. A sequence that
    // only rises or falls has a single basin and so no pair.
    const std::vector<Case> cases = {
        {{3, 1, 4, 0, 5}, 3, {{1, 2, 3}}},
        {{1, 2, 3, 4}, 0, {}},
        {{4, 3, 2, 1}, 3, {}},
        // Equal minima: the smaller index sorts first and survives.
        {{2, 0, 2, 0, 2}, 1, {{3, 2, 2}}},
        {{7}, 0, {}},
        // Equal heights in the sorted list: by the minimum's index.
        {{0, 2, 1, 2, 1, 3, -1}, 6, {{2, 1, 1}, {4, 3, 1}, {0, 5, 3}}},
    };
    for (const Case& c : cases) {
        p1d::Persistence1D p;
        p.Compute(c.values);
        EXPECT_EQ(p.GetGlobalMinimumIndex(), c.globalMinimum) << c.values.size();
        const std::vector<p1d::PairedExtrema> got = p.GetPairedExtrema();
        ASSERT_EQ(got.size(), c.pairs.size()) << c.values.size();
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Low, c.pairs[i].Low);
            EXPECT_EQ(got[i].High, c.pairs[i].High);
            EXPECT_FLOAT_EQ(got[i].Height, c.pairs[i].Height);
        }
    }
}

TEST(ContaminationModelSvd, ReconstructsSymmetricMatricesAndRefusesOtherJobLetters)
{
    // A fixed seed gives the same matrices on every run.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (int n : {1, 2, 7, 30, 100}) {
        std::vector<double> a((size_t)n * n);
        // Fills one triangle and mirrors it. A symmetric matrix reads the same by rows and by
        // columns, so the storage order of the input does not matter.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j)
                a[(size_t)i * n + j] = a[(size_t)j * n + i] = uniform(random);
        svd d;
        ASSERT_TRUE(d.compute(a.data(), n, n, 'S', 'S', true)) << n;
        double worst = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Element (i, j) of U * S * VT. All three are stored by columns: u steps by its
                // leading dimension d.ld from one column to the next, vt by n.
                double v = 0;
                for (int k = 0; k < n; ++k)
                    v += d.u[i + (size_t)k * d.ld] * d.s[k] * d.vt[k + (size_t)j * n];
                worst = std::max(worst, std::fabs(v - a[i + (size_t)j * n]));
            }
        EXPECT_LT(worst, 1e-10) << n;
        // Singular values come largest first.
        for (int k = 1; k < n; ++k)
            EXPECT_GE(d.s[k - 1], d.s[k]);
    }
    // Has eigenvalues 3 and 1, both positive and so also its singular values. Job letters N ask
    // for the values without the vectors.
    std::vector<double> a = {2, 1, 1, 2};
    svd d;
    EXPECT_TRUE(d.compute(a.data(), 2, 2, 'N', 'N', true));
    EXPECT_NEAR(d.s[0], 3, 1e-12);
    EXPECT_NEAR(d.s[1], 1, 1e-12);
    // A and O are job letters LAPACK itself knows, but the wrapper takes neither; a lower-case s
    // fails too. Each letter is tried in both places, so checking just one of them would be
    // noticed.
    for (char bad : {'A', 'O', 's', 'X'}) {
        EXPECT_FALSE(d.compute(a.data(), 2, 2, bad, 'S', true)) << bad;
        EXPECT_FALSE(d.compute(a.data(), 2, 2, 'S', bad, true)) << bad;
    }
}

TEST(ContaminationModelSegmentation, SeedsEveryRunAndDrawsOnlyAboveTheDimension)
{
    // The state in which every computeSegments() call has to start.
    const uint64_t seeded = seededState(1216);
    std::mt19937 random(3);
    // One below, at and one above the limit: 99 points skip the kernel work and stay one segment,
    // 100 are used in full, 101 need a random subsample.
    for (int n : {99, 100, 101}) {
        std::vector<int> alts;
        for (int i = 0; i < n; ++i)
            alts.push_back(30 + (int)(random() % 30));
        ContaminationModel::ContaminationSegmentation s;
        s.computeSegments(fractions(alts));
        if (n == 99) {
            ASSERT_EQ(s.segments.size(), 1u);
            EXPECT_EQ(s.segments[0].begin, 0);
            EXPECT_EQ(s.segments[0].end, 99);
            EXPECT_TRUE(s.features.empty());
        }
        // Only 101 points draw a subsample.
        EXPECT_EQ(s.randomState == seeded, n <= 100) << n;
        // The second run on the same object must seed again. If it went on with the advanced
        // state, 101 points would draw another subsample and could be cut elsewhere.
        const auto first = s.segments;
        s.computeSegments(fractions(alts));
        ASSERT_EQ(s.segments.size(), first.size()) << n;
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(s.segments[i].end, first[i].end);
    }
}

TEST(ContaminationModelSegmentation, KernelFoldsFractionsAboveOneHalf)
{
    ContaminationModel::ContaminationSegmentation s;
    // Alternate fractions 0.3, 0.7 and 0.5. The second folds to 0.3, so a and b count as equal and
    // the kernel is 1. Between a and c the difference is 0.2, which gives exp(-0.2 * 0.2 / 0.05) =
    // exp(-0.8).
    const Record a = record("c", 1, 70, 30), b = record("c", 2, 30, 70), c = record("c", 3, 50, 50);
    EXPECT_EQ(s.kernel(a, b), 1.0);
    EXPECT_DOUBLE_EQ(s.kernel(a, c), std::exp(-0.04 / 0.05));
}

TEST(ContaminationModelSegmentation, CutsWhereTheFractionChanges)
{
    // Fraction 0.5 for points 0 to 199 and 0.2 for points 200 to 399.
    std::vector<int> alts(200, 50);
    alts.insert(alts.end(), 200, 20);
    ContaminationModel::ContaminationSegmentation s;
    s.computeSegments(fractions(alts));
    // A changepoint is the last index of the left segment, while a segment's end is exclusive: 199
    // here and 200 below mean the same cut.
    ASSERT_EQ(s.changepoints, std::vector<int>{199});
    ASSERT_EQ(s.segments.size(), 2u);
    EXPECT_EQ(s.segments[0].begin, 0);
    EXPECT_EQ(s.segments[0].end, 200);
    EXPECT_EQ(s.segments[1].begin, 200);
    EXPECT_EQ(s.segments[1].end, 400);
    // A constant contig keeps one segment: no cut pays its penalty.
    s.computeSegments(fractions(std::vector<int>(300, 40)));
    EXPECT_EQ(s.segments.size(), 1u);
}

TEST(ContaminationModelSegmentation, NeverMoreThanElevenSegments)
{
    // Thirty alternating blocks would need 29 cuts.
    std::vector<int> alts;
    // 1800 points in blocks of 60 that change between 0.5 and 0.12.
    for (int block = 0; block < 30; ++block)
        alts.insert(alts.end(), 60, block % 2 ? 12 : 50);
    ContaminationModel::ContaminationSegmentation s;
    s.computeSegments(fractions(alts));
    // Eleven segments means at most ten cuts, however many the data would justify.
    EXPECT_LE(s.segments.size(), 11u);
    EXPECT_GT(s.segments.size(), 1u);
    // Each segment begins where the one before it ends, and the last ends at the final point, so
    // no point is lost or held twice.
    for (size_t i = 1; i < s.segments.size(); ++i)
        EXPECT_EQ(s.segments[i].begin, s.segments[i - 1].end);
    EXPECT_EQ(s.segments.back().end, (int)alts.size());
}

TEST(ContaminationModelSegmentation, AnEndOfTheContigIsNoCandidate)
{
    // One-dimensional features: point 0 and the last 50 points stand apart,
    // so the deepest changes sit right after point 0 and after point 149.
    ContaminationModel::ContaminationSegmentation s;
    // The fields are filled by hand to call findCandidates() without the kernel step. The number
    // of points, the dimension, the features and their squared norms have to agree with one
    // another.
    const int n = 200;
    s.numPoints = n;
    s.dimension = 1;
    for (int i = 0; i < n; ++i) {
        // 51 points have the value 1: point 0 and points 150 to 199.
        const double v = i == 0 || i >= 150 ? 1.0 : 0.0;
        s.features.push_back({v});
        s.featureNorms.push_back(v * v);
    }
    s.findCandidates();
    EXPECT_FALSE(s.changepoints.empty());
    // A cut after the last point would leave an empty segment behind it, so neither end of the
    // contig may be returned, though the change right after point 0 is as sharp as the one after
    // 149.
    for (int c : s.changepoints) {
        EXPECT_NE(c, 0);
        EXPECT_NE(c, n - 1);
    }
    EXPECT_NE(std::find(s.changepoints.begin(), s.changepoints.end(), 149), s.changepoints.end());
    // The window cost of all points, as a cyclic range from any start.
    EXPECT_NEAR(s.windowCost(0, 0), s.windowCost(37, 37), 1e-9);
    // The cost is the sum of the squared norms less the squared sum over the number of points: 51
    // - 2601 / 200 = 37.995.
    EXPECT_NEAR(s.windowCost(0, 0), 51 - 51.0 * 51 / 200, 1e-9);
}

TEST(ContaminationModelEstimate, CoverageFilterKeepsDepthsBetweenHalfTheMedianAndThreeTimesTheMean)
{
    struct Case {
        std::vector<int> depths;
        int minDepth;
        std::vector<int> kept;
    };
    // In the first case the median is 30 and the mean 60.2, so depths between 15 and 180.6 stay,
    // and 11 and 200 go. The bounds are exclusive: a depth of 10 fails a least depth of 10 in the
    // fourth case, and a low bound of 10 (median 20) in the last.
    const std::vector<Case> cases = {
        {{11, 20, 30, 40, 200}, 10, {20, 30, 40}},
        // Median 35 of four: low bound 17.5.
        {{20, 30, 40, 50}, 10, {20, 30, 40, 50}},
        {{17, 18, 30, 40, 50, 60}, 10, {18, 30, 40, 50, 60}},
        {{5, 10, 3}, 10, {}},
        {{10, 20, 30, 40, 5}, 0, {20, 30, 40}},
    };
    for (const Case& c : cases) {
        std::vector<Record> records;
        for (size_t i = 0; i < c.depths.size(); ++i) {
            // Splits the depth into reference reads and one other alternate read, so a depth that
            // leaves out the other alternates would come out one short.
            Record r = record("c", (uint32_t)i, c.depths[i] - 1, 0, 0.1, 1);
            // The total is cleared so that the filter has to sum it from the counts itself.
            r.total = 0;
            records.push_back(r);
        }
        ContaminationModel::filterByCoverage(records, c.minDepth);
        std::vector<int> kept;
        for (const Record& r : records) {
            EXPECT_EQ(r.total, r.ref_count + r.alt_count + r.other_alt_count);
            kept.push_back(r.total);
        }
        EXPECT_EQ(kept, c.kept) << c.depths.size();
    }
}

TEST(ContaminationModelEstimate, ThresholdWalkStopsWhenMoreThanAQuarterLieAbove)
{
    // Two of four fractions already lie above the starting 0.4, so the walk stops at once.
    EXPECT_EQ(ContaminationModel::Contamination::selectionThreshold({0.45, 0.42, 0.2, 0.15}), 0.4);
    // A quarter of eight is two, and exactly two is not yet more than a quarter. The walk goes
    // down by 0.04: 0.36 and 0.32 have two fractions above them, 0.28 has three and ends it.
    const double eight = ContaminationModel::Contamination::selectionThreshold({0.45, 0.38, 0.30, 0.1, 0.1, 0.1, 0.1, 0.1});
    EXPECT_NEAR(eight, 0.28, 1e-12);
    EXPECT_LT(eight, 0.30);
    EXPECT_GT(eight, 0.1);
    // Fractions of 0 lie above no threshold but a negative one, so the walk goes one step past
    // zero.
    EXPECT_NEAR(ContaminationModel::Contamination::selectionThreshold({0.0, 0.0}), -0.04, 1e-12);
}

TEST(ContaminationModelEstimate, CertainFractionsTakeTheirLimitWhenTheErrorRateIsZero)
{
    // Without other alternate reads the error rate is 0. With no contamination either, a
    // homozygous genotype expects an alternate fraction of exactly 0 or 1, where a logarithm would
    // be infinite.
    ContaminationModel::Contamination sample({record("c", 1, 50, 0, 0.1), record("c", 2, 49, 1, 0.1)});
    EXPECT_EQ(sample.errorRate, 0);
    double v[4];
    sample.genotypeLikelihoods(sample.records[0], 0, 0.4, v);
    EXPECT_DOUBLE_EQ(v[0], 0.81);   // (1 - a)^2, all reads on the certain side
    // Fifty reference reads cannot come from a genotype that is certain to show the alternate.
    EXPECT_EQ(v[3], 0);
    sample.genotypeLikelihoods(sample.records[1], 0, 0.4, v);
    // A single alternate read rules out the homozygous reference genotype, while the next one in
    // the array stays possible.
    EXPECT_EQ(v[0], 0);
    EXPECT_GT(v[1], 0);
    // Zero reads times the logarithm of zero would be NaN; the limit has to be taken instead.
    for (double x : v)
        EXPECT_FALSE(std::isnan(x));
}

TEST(ContaminationModelEstimate, HomAltSitesGiveTheEstimateAndItsError)
{
    // Ten homozygous alternate sites, each with 3 reference reads among 100.
    std::vector<Record> records;
    for (int i = 0; i < 10; ++i)
        records.push_back(record("c", (uint32_t)(100 * i), 3, 97, 0.1));
    ContaminationModel::Contamination sample(records);
    ASSERT_EQ(sample.errorRate, 0);
    // The segment's records and its minor allele fraction are set by hand in place of
    // segmentAndFit(); the two lists go by the same index, one fraction per segment.
    sample.segmentation.segmentRecords = {records};
    sample.minorAlleleFractions = {0.45};
    sample.contamination = 0.03;
    sample.estimateFromHomozygousSites(sample);
    // The ten sites hold 30 reference reads. A contaminating read shows the reference with chance
    // 1 - 0.1, so 100 reads at each site weigh 90, and 900 in all: 30 / 900 is about 0.033.
    EXPECT_NEAR(sample.contamination, 30.0 / 900, 1e-15);
    EXPECT_NEAR(sample.error, std::sqrt(39.0) / 900, 1e-15);
}

TEST(ContaminationModelEstimate, OnlyHomozygousSitesFallBackToTheLowFractionSites)
{
    // Twenty sites with 1% alternate reads and twenty with nothing else: no heterozygous site, so
    // segmentAndFit() has nothing to segment.
    std::vector<Record> records;
    for (int i = 0; i < 20; ++i) {
        records.push_back(record("c", (uint32_t)(100 * i), 99, 1, 0.1));
        records.push_back(record("c", (uint32_t)(100 * i + 50), 0, 100, 0.15));
    }
    ContaminationModel::Contamination sample(records);
    sample.segmentAndFit();
    EXPECT_TRUE(sample.segmentation.segmentRecords.empty());
    sample.estimateFromHomozygousSites(sample);
    // Hom-ref formulas over the twenty low sites: R 20, W 200, c 0.1.
    EXPECT_NEAR(sample.contamination, 0.1, 1e-15);
    EXPECT_NEAR(sample.error, std::sqrt(20 * 9.9) / 200, 1e-12);
    // Nothing to measure leaves the object as it was.
    ContaminationModel::Contamination empty({});
    empty.estimateFromHomozygousSites(sample);
    EXPECT_EQ(empty.contamination, 0);
    EXPECT_EQ(empty.error, 1);
}

TEST(ContaminationModelFiles, PartialBlocksRoundTripAndRefuseShortOrHostileBytes)
{
    // Picked for their limits: a record without reads, a contig name of 300 characters, whose
    // length does not fit in one byte, and a position above the largest signed 32-bit number.
    std::vector<Record> records = {record("chr1", 10, 5, 3, 0.125, 1), record("chr1", 20, 0, 0, 0.05),
                                   record(std::string(300, 'x'), 4000000000u, 7, 0, 0.0625)};
    // No counted base but two filtered reads, which is enough for the record to be stored.
    Record onlyFiltered = record("chr2", 5, 0, 0, 0.1);
    onlyFiltered.filtered = 2;
    records.push_back(onlyFiltered);
    const std::string bytes = ContaminationModel::partialRecordsBytes(records);
    std::vector<Record> back;
    size_t offset = 0;
    ASSERT_TRUE(ContaminationModel::readPartialRecords(bytes, offset, back));
    EXPECT_EQ(offset, bytes.size());
    // Records without any read are not stored; filtered and total are not kept.
    ASSERT_EQ(back.size(), 3u);
    // The second record is passed over, having neither counted nor filtered reads.
    const Record* expected[] = {&records[0], &records[2], &records[3]};
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].contig, expected[i]->contig);
        EXPECT_EQ(back[i].position, expected[i]->position);
        EXPECT_EQ(back[i].ref_count, expected[i]->ref_count);
        EXPECT_EQ(back[i].alt_count, expected[i]->alt_count);
        EXPECT_EQ(back[i].other_alt_count, expected[i]->other_alt_count);
        EXPECT_EQ(back[i].allele_frequency, expected[i]->allele_frequency);
        EXPECT_EQ(back[i].filtered, 0);
        EXPECT_EQ(back[i].total, 0);
    }
    // Every shorter beginning of the block, from no bytes to all but the last, has to be refused.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<Record> out;
        size_t at = 0;
        EXPECT_FALSE(ContaminationModel::readPartialRecords(bytes.substr(0, cut), at, out)) << cut;
    }
    // Overwrites a few bytes of a copy and reads that, so each call starts again from the intact
    // block.
    auto patched = [&](size_t at, const void* value, size_t size) {
        std::string b = bytes;
        std::memcpy(&b[at], value, size);
        std::vector<Record> out;
        size_t o = 0;
        return ContaminationModel::readPartialRecords(b, o, out);
    };
    // The block opens with a 32-bit record count, followed at offset 4 by the first name's length
    // in 64 bits. Over a billion records cannot fit in so few bytes.
    const int32_t negative = -1, many = 1 << 30;
    // Added to an offset, the largest 64-bit value wraps round to a small number, so a plain check
    // of the sum against the size would let it pass. 70000 does not wrap but is longer than the
    // whole block.
    const uint64_t longName = ~(uint64_t)0, bigName = 70000;
    EXPECT_FALSE(patched(0, &negative, sizeof negative));
    EXPECT_FALSE(patched(0, &many, sizeof many));
    EXPECT_FALSE(patched(4, &longName, sizeof longName));
    EXPECT_FALSE(patched(4, &bigName, sizeof bigName));
}

TEST(ContaminationModelFiles, PileupTableSkipsRecordsWithoutReadsUnlessAsked)
{
    Record filteredOnly = record("c", 7, 0, 0, 0.1);
    filteredOnly.filtered = 1;
    // Covers the first position, a frequency with more digits than are written, a record without
    // reads and one with filtered reads alone.
    const std::vector<Record> records = {record("c", 0, 3, 4, 0.123456, 1), record("c", 5, 0, 0, 0.05),
                                         filteredOnly};
    const std::string head = "#<METADATA>SAMPLE=T\ncontig\tposition\tref_count\talt_count\tother_alt_count\t"
                             "allele_frequency\n";
    // Position 0 is written as 1, and 0.123456 as 0.123. The record at position 5 is left out; the
    // one at 7 stays, with zero counts, for its filtered read.
    EXPECT_EQ(ContaminationModel::pileupTableText("T", records, true), head + "c\t1\t3\t4\t1\t0.123\nc\t8\t0\t0\t0\t0.1\n");
    EXPECT_EQ(ContaminationModel::pileupTableText("T", records, false),
              head + "c\t1\t3\t4\t1\t0.123\nc\t6\t0\t0\t0\t0.05\nc\t8\t0\t0\t0\t0.1\n");
}

TEST(ContaminationModelSites, AlleleFrequencyIsTheFirstListItemReadWhole)
{
    struct Case {
        std::string text;
        bool read;
        double af;
    };
    // The first item has to be a number to its last character: trailing letters or a space refuse
    // it, and a good second item does not make up for a bad first. Numbers too small or too large
    // for a double, 1e-400 and 1e999, are refused as well.
    const Case cases[] = {
        {"0.1", true, 0.1},          {"0.05,0.3", true, 0.05},  {"1e-2", true, 0.01},  {"0.1abc", false, 0},
        {"0.1abc,0.2", false, 0},    {"abc", false, 0},         {"", false, 0},        {".", false, 0},
        {".,0.1", false, 0},         {",0.1", false, 0},        {"0.1 ", false, 0},    {"1e-400", false, 0},
        {"1e999", false, 0},
    };
    for (const Case& c : cases) {
        // The value is not terminated where the INFO text goes on.
        const std::string info = c.text + ";DP=5";
        // No valid frequency, so the last check also shows that a refused text leaves the caller's
        // value untouched.
        double af = -1;
        EXPECT_EQ(ContaminationModel::parseAlleleFrequency(info.data(), c.text.size(), af), c.read) << c.text;
        EXPECT_EQ(af, c.read ? c.af : -1) << c.text;
    }
}

} // namespace
