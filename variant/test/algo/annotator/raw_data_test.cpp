// The arithmetic under the standard annotations: the raw-data accumulators
// (texts in, merged text out, the failures), Fisher's exact test of the 2x2
// strand table against scipy, the symmetric odds ratio, and the exact test
// of excess heterozygosity against a brute-force Hardy-Weinberg enumeration.
#include "algo/annotator/RawData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/annotator/ContingencyTable.h"
#include "algo/annotator/StandardAnnotators.h"
#include "base/MathUtils.h"
#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

struct Merge {
    // Entry i names the field of the text that belongs to merged allele i, and -1 says the text
    // lacks that allele. With {0, -1, 1} the text "10,5|3,2" becomes "10,5|0,0|3,2".
    std::vector<int> alleleMap;
    std::string text;
    // The return value expected from accumulate for this text.
    bool accepted;
};

// The accumulator after the texts; the formatted value, or "-" when format
// declines.
std::string merged(Annotator::RawData& raw, const std::vector<Merge>& texts)
{
    // Clears earlier contents so that one accumulator can serve several runs.
    raw.reset();
    // The check is non-fatal and the loop goes on after a refused text, because the cases also pin
    // down what such a text leaves behind.
    for (const Merge& m : texts)
        EXPECT_EQ(raw.accumulate(m.alleleMap, m.text.data(), m.text.size()), m.accepted) << m.text;
    // The marker text proves that format touches neither output when it declines.
    std::string key = "untouched", value = "untouched";
    if (!raw.format(key, value)) {
        EXPECT_EQ(key, "untouched");
        EXPECT_EQ(value, "untouched");
        return "-";
    }
    EXPECT_EQ(key, raw.key);
    return value;
}

TEST(RawData, AccumulatorsMergeTheirTexts)
{
    struct Case {
        const char* name;
        // Returns a new object that the caller must delete; the loop below hands it to a
        // unique_ptr.
        std::function<Annotator::RawData*()> make;
        std::vector<Merge> texts;
        std::string expected;
    };
    auto sum = [] { return new SumRawData("DP"); };
    auto median = [] { return newMedianRawData("X"); };
    auto rms = [] { return new RMSRawData<long>("RAW_MQandDP"); };
    // The last argument is the count of numbers per allele: two here, one for the doubles below.
    auto pairs = [] { return new ASSumRawData<int32_t>("AS_SB_TABLE", 2); };
    auto singles = [] { return new ASSumRawData<double>("AS_RAW_MQ", 1); };
    // Each field is a flat list of key,count pairs, so "20,1,60,5" means key 20 once and key 60
    // five times.
    auto histograms = [] { return new ASKVRawData<int32_t, int32_t>("AS_RAW_MQRankSum"); };
    // For accumulators that hold one value per site and need no allele map.
    const std::vector<int> none;
    // A refusal is not a rollback: numbers read before the fault can stay, as in "3600,x", whose
    // 3600 later gives sqrt(3600 / 1) = 60.00. A map of the wrong size or an overflowing number,
    // however, leaves the earlier sums as they were. The plain RMS row is sqrt((3600 + 2500) / 2)
    // = 55.23, and the median of 1, 3, 7, 9 is the upper middle, 7.
    const Case cases[] = {
        {"digits sum as an integer", sum, {{none, "10", true}, {none, "5", true}}, "15"},
        {"a decimal point anywhere makes a decimal", sum, {{none, "10", true}, {none, "5.0", true}}, "15.000"},
        {"a sign too", sum, {{none, "-3", true}}, "-3.000"},
        {"sums beyond 32 bits stay whole", sum, {{none, "2147483647", true}, {none, "2147483647", true}},
         "4294967294"},
        {"an empty text adds nothing", sum, {{none, "", true}}, "-"},
        {"trailing text is refused", sum, {{none, "12x", false}, {none, "3", true}}, "3"},
        {"the upper median", median, {{none, "1", true}, {none, "9", true}, {none, "3", true}, {none, "7", true}}, "7"},
        {"a decimal median", median, {{none, "2.5", true}}, "2.500"},
        {"RMS of the raw sums", rms, {{none, "3600,1", true}, {none, "2500,1", true}}, "55.23"},
        {"no count, no value", rms, {{none, "3600,0", true}}, "-"},
        {"a failed count keeps its sum", rms, {{none, "3600,x", false}, {none, "0,1", true}}, "60.00"},
        {"without a comma nothing is added", rms, {{none, "3600", false}}, "-"},
        {"pairs by the allele map", pairs, {{{0, -1, 1}, "10,5|3,2", true}}, "10,5|0,0|3,2"},
        {"pairs summed allele by allele", pairs, {{{0, 1}, "10,5|3,2", true}, {{1, 0}, "1,1|2,2", true}}, "12,7|4,3"},
        {"a field of three numbers", pairs, {{{0}, "1,2,3", false}}, "1,2"},
        {"a trailing comma is an empty 0", pairs, {{{0}, "1,", true}}, "1,0"},
        {"automatic base", pairs, {{{0}, "0x10,010", true}}, "16,8"},
        {"a field of one number", pairs, {{{0, 1}, "1,2|3", false}}, "1,2|3,0"},
        {"a map entry beyond the fields", pairs, {{{0, 2}, "1,2|3,4", false}}, "1,2|0,0"},
        {"a map of another size", pairs, {{{0}, "1,2", true}, {{0, 1}, "1,2|3,4", false}}, "1,2"},
        {"only absent alleles", pairs, {{{-1, -1}, "1,2|3,4", true}}, "-"},
        {"a 32-bit overflow", pairs, {{{0}, "2147483647,1", true}, {{0}, "1,1", false}}, "2147483647,1"},
        {"doubles per allele", singles, {{{0, 1}, "3600.5|1e3", true}}, "3600.500|1000.000"},
        {"histograms follow the allele map", histograms, {{{1, 0}, "20,1|60,5", true}}, "60,5|20,1"},
        {"histogram counts add up", histograms, {{{0, 1}, "20,1,60,5|30,2", true}, {{0, 1}, "20,2|", true}},
         "20,3,60,5|30,2"},
        {"an allele without entries", histograms, {{{0, 1}, "|30,2", true}}, "|30,2"},
        {"a key without its count", histograms, {{{0, 1}, "20,1,60|30,2", false}}, "20,1|"},
        {"zero counts are not written", histograms, {{{0}, "20,0,30,1", true}}, "30,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Annotator::RawData> raw(c.make());
        EXPECT_EQ(merged(*raw, c.texts), c.expected);
        // After a reset each kind must count as empty again, or values would leak from one site
        // into the next.
        raw->reset();
        std::string key, value;
        EXPECT_FALSE(raw->format(key, value));
    }
}

// Values are passed as a pointer and a length with no terminator, so a parser that stops only at a
// non-digit would read 1234 and 67 here.
TEST(RawData, TextsAreReadOnlyUpToTheirLength)
{
    // The bytes after a value belong to the rest of the record.
    const std::string record = "1234;5,67";
    SumRawData sum("DP");
    // Length 2 cuts inside the number, so just "12" may be read.
    ASSERT_TRUE(sum.accumulate({}, record.data(), 2));
    ASKVRawData<int32_t, int32_t> histograms("AS_RAW_MQRankSum");
    // Offset 5 is the character after the semicolon; three characters give "5,6" and leave out the
    // 7.
    ASSERT_TRUE(histograms.accumulate({0}, record.data() + 5, 3));
    std::string key, value;
    ASSERT_TRUE(sum.format(key, value));
    EXPECT_EQ(value, "12");
    ASSERT_TRUE(histograms.format(key, value));
    EXPECT_EQ(value, "5,6");
}

TEST(RawData, BuildersGiveTheAccumulatorOfEachKey)
{
    struct Case {
        std::function<Annotator::RawData*(const char*)> builder;
        const char* key;
        const char* text;
        std::vector<int> alleleMap;
        // A single text per key shows the parser and the output format, such as sqrt(400 / 4) =
        // 10.00, but not how several texts combine.
        std::string expected; // "null": no accumulator
    };
    const Case cases[] = {
        {CoverageAnnotator::newRawData, "DP", "7", {}, "7"},
        {CoverageAnnotator::newRawData, "RAW_MQandDP", "400,4", {}, "10.00"},
        {CoverageAnnotator::newRawData, "AS_RAW_MQ", "3|4", {0, 1}, "3.000|4.000"},
        {CoverageAnnotator::newRawData, "QD", "1", {}, "null"},
        {CoverageAnnotator::newRawData, "MQ", "1", {}, "null"},
        {StrandBiasAnnotator::newRawData, "AS_SB_TABLE", "1,2|3,4", {1, 0}, "3,4|1,2"},
        {StrandBiasAnnotator::newRawData, "FS", "1.5", {}, "1.500"},
        {RankSumAnnotator::newRawData, "AS_RAW_BaseQRankSum", "30,2|", {0, 1}, "30,2|"},
        {RankSumAnnotator::newRawData, "MQRankSum", "-1.5", {}, "-1.500"},
        {MQZeroAnnotator::newRawData, "MQ0", "3", {}, "3"},
        {MedianMetricsAnnotator::newRawData, "MBQ", "30", {}, "30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The builder returns an owning raw pointer, or null for a key it does not merge.
        std::unique_ptr<Annotator::RawData> raw(c.builder(c.key));
        if (c.expected == "null") {
            EXPECT_EQ(raw, nullptr);
            continue;
        }
        // Fatal, since the next line dereferences the pointer.
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(merged(*raw, {{c.alleleMap, c.text, true}}), c.expected);
    }
}

// ---- the 2x2 table ----

double fisher(ContingencyTable t)
{
    // Tables above twice this target, that is over 400 reads, are scaled down to it. The scaling
    // changes the table in place, so this helper takes its argument by value and callers keep
    // their counts.
    const int32_t target = 200;
    return fisherExactTest(&target, t, false);
}

TEST(StrandTable, FisherTestAgreesWithScipy)
{
    // Random tables up to 400 reads, a few lopsided, and larger ones that
    // are scaled down first.
    std::mt19937 rng(17);
    // The fixed tables cover an empty one, perfect separation, perfect balance, a single filled
    // cell, and totals of 1000 that need scaling.
    std::vector<ContingencyTable> tables = {{0, 0, 0, 0}, {3, 0, 0, 3}, {10, 10, 10, 10}, {200, 0, 0, 200},
                                            {100, 100, 100, 100}, {1000, 0, 0, 0}, {500, 300, 120, 80}};
    for (int i = 0; i < 150; ++i) {
        // The first 120 tables hold 0 to 400 reads and stay unscaled; the last 30 hold 401 to 3400
        // and are scaled.
        const int32_t total = i < 120 ? (int32_t)(rng() % 401) : 401 + (int32_t)(rng() % 3000);
        int32_t cells[4] = {0, 0, 0, 0};
        // One read in seven goes to an alternate cell. The others spread over all four cells in
        // every third table and over the reference cells alone in the rest, which keeps those
        // alternate counts low.
        for (int32_t k = 0; k < total; ++k)
            ++cells[(rng() % 7 == 0) ? 2 + rng() % 2 : rng() % (i % 3 == 0 ? 4 : 2)];
        tables.push_back({cells[0], cells[1], cells[2], cells[3]});
    }
    ScratchDir dir;
    std::ofstream in(dir.file("tables.txt"));
    for (const ContingencyTable& t : tables) {
        // scipy sees the table our test works on: larger ones scaled to 200.
        const int64_t n = t.total();
        // Must mirror the scaling in fisherExactTest, including the truncation by the int casts,
        // or the two sides would test different tables. For a total of 1000 the factor is 0.2, so
        // 500, 300, 120, 80 become 100, 60, 24, 16.
        const double scale = n > 400 ? 200.0 / (double)n : 1.0;
        in << (int)(t.refForward * scale) << ' ' << (int)(t.refReverse * scale) << ' ' << (int)(t.altForward * scale)
           << ' ' << (int)(t.altReverse * scale) << '\n';
    }
    // Flushes the file before the Python process opens it.
    in.close();
    std::istringstream expected(
        mustRun({"/usr/bin/python3", "-c",
                 "import sys\nfrom scipy.stats import fisher_exact\n"
                 "for line in open(sys.argv[1]):\n"
                 "    a, b, c, d = map(int, line.split())\n"
                 "    print(repr(fisher_exact([[a, b], [c, d]])[1]))\n",
                 dir.file("tables.txt")}));
    // Output lines come in the order the tables were written, so both sequences are walked
    // together.
    for (const ContingencyTable& t : tables) {
        double p = 0;
        // Fatal, because a missing or unreadable value would shift or void all later comparisons.
        ASSERT_TRUE(expected >> p);
        SCOPED_TRACE(testing::Message() << t.refForward << ' ' << t.refReverse << ' ' << t.altForward << ' '
                                        << t.altReverse);
        const double ours = fisher(t);
        // The absolute term dominates for very small p, where even 0 would pass; the next check
        // therefore demands a positive result.
        EXPECT_NEAR(ours, p, 1e-9 + 1e-6 * p);
        EXPECT_GT(ours, 0);
        EXPECT_LE(ours, 1);
    }
}

TEST(StrandTable, LargeTablesAreScaledAndEmptyOnesAreNeutral)
{
    // 1000 reads are scaled by 0.2 with truncation; 400 are not scaled.
    EXPECT_EQ(fisher({501, 299, 120, 80}), fisher({100, 59, 24, 16}));
    // At exactly 400 reads no scaling happens. The second table is what halving with truncation
    // would give (201 to 100, 99 to 49), so equal results would betray a scaled table.
    EXPECT_NE(fisher({201, 99, 60, 40}), fisher({100, 49, 30, 20}));
    ContingencyTable big{501, 299, 120, 80};
    const int32_t target = 200;
    // Called directly and not through the helper, so that the change to the caller's table can be
    // seen: 501 * 0.2 = 100.2 gives 100, and 299 * 0.2 = 59.8 gives 59.
    fisherExactTest(&target, big, false);
    EXPECT_EQ(big.refForward, 100);
    EXPECT_EQ(big.refReverse, 59);
    // Nothing to test: p = 1, FS 0 (never -0), SOR ln 2.
    EXPECT_EQ(fisher({0, 0, 0, 0}), 1.0);
    EXPECT_EQ(phredScaledPValue(1.0), 0.0);
    // -10 * log10(1) is negative zero in floating point and compares equal to 0, so only the sign
    // bit shows it.
    EXPECT_FALSE(std::signbit(phredScaledPValue(1.0)));
    EXPECT_NEAR(phredScaledPValue(0.001), 30.0, 1e-12);
    // With one added to each cell the odds ratio R is 1, so R + 1/R = 2 and the remaining factors
    // are 1.
    EXPECT_NEAR(ContingencyTable{}.symmetricOddsRatio(), std::log(2.0), 1e-15);
    // a, b, c, d plus one each: ln((30 / 1 + 1 / 30) * (1 / 3) / (1 / 10)).
    EXPECT_NEAR((ContingencyTable{2, 0, 0, 9}.symmetricOddsRatio()), std::log((30.0 + 1.0 / 30) * 10.0 / 3), 1e-12);
    // The table's probability is the hypergeometric one of the shared helper.
    for (ContingencyTable t : {ContingencyTable{3, 5, 7, 2}, ContingencyTable{40, 1, 0, 13}}) {
        Table2x2 same{t.refForward, t.refReverse, t.altForward, t.altReverse};
        EXPECT_NEAR(t.probability(), same.hypergeometricProbability(false), 1e-12);
    }
}

TEST(StrandTable, OneSidedTestKeepsTheObservedSide)
{
    // The alternate reads all on the forward strand: one tail.
    const int32_t target = 200;
    // The observed table is the extreme of its side, with probability 43758 / 3108105, about
    // 0.014. The two-sided test adds the equally rare or rarer tables at the other end, about
    // 0.011 more.
    ContingencyTable t{10, 10, 8, 0};
    // Each call gets a fresh copy because the test may modify its table.
    ContingencyTable copy = t;
    const double one = fisherExactTest(&target, copy, true);
    copy = t;
    const double two = fisherExactTest(&target, copy, false);
    EXPECT_LT(one, two);
    EXPECT_GT(one, 0);
}

// ---- excess heterozygosity ----

// P(het | N samples, rare allele copies) over every possible het count.
double bruteForceExcessHet(int32_t hom1, int32_t het, int32_t hom2)
{
    // The smaller homozygous count belongs to the rare allele, so the order of the arguments does
    // not matter.
    const int64_t hr = std::min(hom1, hom2), hc = std::max(hom1, hom2), n = hr + het + hc;
    // A heterozygote carries one copy of each allele and a homozygote two of its own, so rare +
    // common = 2n.
    const int64_t rare = het + 2 * hr, common = het + 2 * hc;
    // Log factorials, ln x! = lgamma(x + 1), since plain factorials overflow a double beyond 170
    // and one case has 1001 samples. lgamma_r returns the sign through its argument and not
    // through a global.
    auto lf = [](int64_t x) {
        int sign = 0;
        return lgamma_r((double)x + 1, &sign);
    };
    double tail = 0, total = 0;
    // Rare copies outside heterozygotes come in pairs, so the heterozygote count has the parity of
    // rare and moves in steps of two. For counts 1, 1, 1 rare is 3 and h takes 1 and 3, with
    // probabilities 0.6 and 0.4.
    for (int64_t h = rare % 2; h <= rare; h += 2) {
        const int64_t homRare = (rare - h) / 2, homCommon = n - h - homRare;
        if (homCommon < 0)
            continue;
        const double p = std::exp((double)h * std::log(2.0) + lf(n) + lf(rare) + lf(common) - lf(2 * n) - lf(h) -
                                  lf(homRare) - lf(homCommon));
        total += p;
        // The observed count enters with half its weight, a mid-p value: for 1, 1, 1 the tail is
        // 0.3 + 0.4 = 0.7.
        if (h == het)
            tail += p / 2;
        else if (h > het)
            tail += p;
    }
    // The probabilities sum to 1 in theory; dividing by their sum removes accumulated rounding
    // error.
    return tail / total;
}

TEST(ExcessHet, ExactTestMatchesTheEnumeration)
{
    std::vector<std::array<int32_t, 3>> cases;
    // Runs through 999 small count triples; the one without samples is left out.
    for (int32_t a = 0; a <= 9; ++a)
        for (int32_t h = 0; h <= 9; ++h)
            for (int32_t b = 0; b <= 9; ++b)
                if (a + h + b > 0)
                    cases.push_back({a, h, b});
    // Larger counts, among them a mirrored pair that must give the same value, a site with
    // heterozygotes only, and one with a single rare copy.
    cases.insert(cases.end(), {{{100, 50, 3}}, {{3, 50, 100}}, {{0, 300, 0}}, {{250, 10, 240}}, {{1000, 1, 0}}});
    for (std::array<int32_t, 3> c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << ' ' << c[1] << ' ' << c[2]);
        const double expected = bruteForceExcessHet(c[0], c[1], c[2]);
        // excessHetPValue reorders its array, so it gets a copy and the originals remain for the
        // comparison.
        int32_t counts[3] = {c[0], c[1], c[2]};
        EXPECT_NEAR(excessHetPValue(counts), expected, 1e-10 + 1e-9 * expected);
        // The homozygous counts come back in ascending order.
        EXPECT_EQ(counts[0], std::min(c[0], c[2]));
        EXPECT_EQ(counts[2], std::max(c[0], c[2]));
    }
    // Without a rare allele 0 is the only possible heterozygote count, so its probability of 1 is
    // halved to exactly 0.5.
    int32_t allRef[3] = {20, 0, 0};
    EXPECT_EQ(excessHetPValue(allRef), 0.5);
}

} // namespace
