// The germline feature layer on hand-written calls: the 82 values of a SNP,
// the repairs of gVCF records, ALT selection, category codes, neighbour
// windows with their 32-bit arithmetic, mirroring and the line order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelData.h"
#include "algo/vmodel/dna_model_test_util.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

namespace {

using dnamodeltest::feature;
using dnamodeltest::makeRecord;
using Record = DNAModelData::Record;

// Columns are separated by blanks to keep the line readable. The expected values in
// GoldenSnpVector are worked out from these numbers, so a change to any of them means working out
// that table again.
const char* kSnp = "chr1 101 . A G 50.5 PASS AC=1;DP=20;MQ=60.00;MQRankSum=-0.5;FS=1.5;SOR=0.7;QD=2.5;NBQ=30;"
                   "ReadPosEndDist=12;Entropy=1.9;MLEAF=0.5;GC=0.45;UDP=25;MQ0=1 GT:AD:DP:GQ:PL "
                   "0/1:8,12:20:99:300,0,200";

// NaN is equal to nothing, itself included, so an expected NaN needs its own branch. Other values
// may differ by 1e-9 of their size, but by no less than 1e-9 in absolute terms, so that an
// expected 0 still leaves room for rounding.
void expectValue(double want, double got, const std::string& name)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << name;
    else
        EXPECT_NEAR(want, got, 1e-9 * std::max(1.0, std::fabs(want))) << name;
}

TEST(DNAModelData, StaticListsAndSelections)
{
    DNAModelData data;
    // Asserted, since index 81 is read below.
    ASSERT_EQ(data.featureNames.size(), 82u);
    EXPECT_EQ(data.featureNames[0], "QUAL");
    EXPECT_EQ(data.featureNames[81], "DB_present");
    EXPECT_EQ(DNAModelData::defaultFeatureNames.size(), 69u);
    EXPECT_EQ(DNAModelData::defaultFeatureNames.front(), "QUAL");
    EXPECT_EQ(DNAModelData::defaultFeatureNames.back(), "NB_AD_diff_DP_MEAN_1000");
    for (const char* outside : {"MQ0", "GC", "RU", "RPA_0", "DB_present"})
        EXPECT_EQ(std::count(DNAModelData::defaultFeatureNames.begin(), DNAModelData::defaultFeatureNames.end(),
                             outside),
                  0)
            << outside;

    // The arguments are the model version, its options, and the SNP and indel feature names.
    // Without a mirror option the version decides: 20220301 gives mode 2 and 20220111, further
    // down, gives mode 0.
    data.setModel(20220301, {}, {"QUAL", "AC", "REF_ALT_inter"}, {"RU", "DP"});
    EXPECT_EQ(data.mirror, 2);
    ASSERT_EQ(data.snpFeatures.size(), 3u);
    EXPECT_EQ(*data.snpFeatures[1].name, "AC");
    // The index is the place in featureNames, not in the selection: AC stands second in the list
    // given but has index 12.
    EXPECT_EQ(data.snpFeatures[1].index, 12);
    EXPECT_EQ(data.snpFeatures[1].categorical, 1);
    EXPECT_EQ(data.snpFeatures[0].categorical, 0);
    EXPECT_EQ(data.indelFeatures[0].index, 77);

    data.setModel(20220111, {}, {}, {});
    EXPECT_EQ(data.mirror, 0);
    // The leading number counts and the text behind it is ignored, so "1x" is mode 1. Text without
    // a number, as in "none" below, gives mode 0 and not the default of the version.
    data.setModel(20220111, {{"mirror", "1x"}}, {}, {});
    EXPECT_EQ(data.mirror, 1);
    data.setModel(20220301, {{"mirror", "none"}}, {}, {});
    EXPECT_EQ(data.mirror, 0);
    // Past 32 bits is no mode: 4294967298 is not mode 2.
    data.setModel(20220301, {{"mirror", "4294967298"}}, {}, {});
    EXPECT_EQ(data.mirror, 0);

    // Sets a known selection first, so that the failing call below can be seen to replace the SNP
    // part: QUAL gives way to MQ, although the unknown indel name then throws.
    data.setModel(20220301, {}, {"QUAL"}, {"DP"});
    try {
        data.setModel(20220301, {}, {"MQ"}, {"Bogus"});
        // Reached only if setModel does not throw.
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "DNAModel: model file does not match the software version. You may want to use a "
                               "newer software version.");
    }
    // The SNP selection completed before the failure stays.
    ASSERT_EQ(data.snpFeatures.size(), 1u);
    EXPECT_EQ(*data.snpFeatures[0].name, "MQ");
}

// Every value of a single SNP, worked out by hand from its line.
TEST(DNAModelData, GoldenSnpVector)
{
    DNAModelData data;
    // The three steps below fill in different parts of the record: the database flag, the
    // neighbour windows and the category codes. featureValues then reads the result of all three.
    // With a batch of one, each window holds just the record itself, so its means are the record's
    // own values and the neighbour counts are 0.
    std::vector<Record> batch = {makeRecord(data, kSnp)};
    data.setDbPresent(batch, 1);
    data.setNeighborFeatures(batch);
    data.encodeRecord(batch[0]);
    const Record& r = batch[0];
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.ploidy, 2);
    EXPECT_EQ(r.numAlts, 1);
    EXPECT_EQ(r.alt1, 1);
    // There is no second ALT, yet alt2 is one past the last allele and not 0 or -1. numAlts tells
    // whether it may be used.
    EXPECT_EQ(r.alt2, 2);
    // Marks a missing number. It is an ordinary value in the arithmetic, so it shows up in derived
    // features: PL_23_diff_DP is (200 - -999) / 20 = 1199 / 20.
    const double none = -999;
    // The entries follow the order of featureNames. Several ratios add one to both sides so that a
    // zero cannot divide: with AD 8,12 AD_1_r is (12 + 1) / (8 + 1), and GQ_by_DP is (99 + 1) /
    // (20 + 1). Others do not: AD_diff_DP is (12 - 8) / 20 = 0.2 and UDP_r is 20 / 25 = 0.8.
    const std::vector<double> want = {
        50.5, -0.5, 1.5, 60, 1, 0.7, 20, 2.5, 30, 99, 1.9, 12,
        1,                                  // AC "1"
        0,                                  // DB false
        0,                                  // REF A
        8,                                  // ALT G
        8, 0,                               // AD_0, AD_2 (no second ALT)
        0, 200, none,                       // PL_1..PL_3
        0, none / 300,                      // PL_1_r, PL_5_r
        200.0 / 21,                         // median PL over DP + 1
        0,                                  // DPdiffratio
        13.0 / 9, 1.0 / 9, 0.2,             // AD_1_r, AD_2_r, AD_diff_DP
        -200.0 / 300,                       // PL_12_diff_r
        12, -10,                            // AD_12_diff, PL_12_diff_DP
        61.0 / 31, 0.5 / 21, 0.8, 100.0 / 21, // MQ_by_NBQ, MQRS_by_DP, UDP_r, GQ_by_DP
        0, 0,                               // PL_34_diff_r, PL_35_diff_r
        -300, -100,                         // PL_01_diff, PL_02_diff
        1199.0 / 20, 999.0 / 20,            // PL_23_diff_DP, PL_13_diff_DP
        none / 60, none / 60, none, none,   // no neighbours
        none / 50.5, none / 50.5,
        5, 0.45,                            // UDP_diff, GC
        0, 0, 0, 0,                         // NB counts
        50.5, 50.5, 50.5, 60, 60, 60, 30, 30, 30, 99, 99, 99, 12, 12, 12, 0.2, 0.2, 0.2,
        3,                                  // REF_ALT_inter "A_G"
        1,                                  // AC_MLEAF_inter "1_[0.5]"
        0, 0, 0, 0, 0,                      // repeat unit: not coded for SNPs
        0, 0, 0,                            // RPA
        1};                                 // DB_present
    const std::vector<double> got = data.featureValues(r);
    // Stops here on a different length, as the loop indexes both lists and the names with the same
    // i.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        expectValue(want[i], got[i], data.featureNames[i]);
}

// A deletion of one T in a repeat of T, which has the repeat-unit features that a SNP leaves at 0.
TEST(DNAModelData, IndelFeaturesAndRepeatUnit)
{
    DNAModelData data;
    Record r = makeRecord(data, "chr1 201 . AT A 30 PASS AC=2;DP=10;MQ=50;QD=3;RU=T;RPA=5,4;MLEAF=1.0 "
                                "GT:AD:GQ:PL 1/1:0,10:30:400,30,0");
    data.encodeRecord(r);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.acCode, 2);
    EXPECT_EQ(r.refCode, 12);  // "AT"
    EXPECT_EQ(r.altCode, 0);   // "A"
    EXPECT_EQ(r.ruCode, 69);   // "T"
    EXPECT_EQ(r.mleaf, "[1.0]");
    // Share of a base in the repeat unit, with 0.25 added to the count and 1 to the length: one T
    // in a unit of length 1 gives 1.25 / 2, and A, which does not occur, still gets 0.25 / 2.
    EXPECT_DOUBLE_EQ(r.RU_T_r, 1.25 / 2);
    EXPECT_DOUBLE_EQ(r.RU_A_r, 0.25 / 2);
    EXPECT_EQ(r.rpa0, 5);
    // Difference of each ALT's repeat count from the REF count of 5. The first is 4 - 5; the
    // second ALT does not exist and counts as 0, hence -5.
    EXPECT_EQ(r.RPA_1_d, -1);
    EXPECT_EQ(r.RPA_2_d, -5);
    // (10 + 1) / (0 + 1): the added ones keep a REF depth of 0 from dividing by zero.
    EXPECT_DOUBLE_EQ(r.AD_1_r, 11);
    EXPECT_EQ(r.pl1, 30);
    EXPECT_EQ(r.pl2, 0);
    EXPECT_EQ(r.pl3, -999);
    EXPECT_EQ(feature(data, r, "RPA_0"), 5);
}

TEST(DNAModelData, GvcfRepairs)
{
    DNAModelData data;
    // MQ from RAW_MQandDP, QD from QUAL over FORMAT DP, SOR from SB.
    Record a = makeRecord(data, "chr1 301 . C T,<NON_REF> 40 . DP=4;RAW_MQandDP=3600,1 "
                                "GT:AD:DP:GQ:PL:SB 0/1:2,2,0:4:40:40,0,50,46,56,102:1,1,1,1");
    EXPECT_TRUE(a.gvcf);
    // <NON_REF> is not counted as an ALT.
    EXPECT_EQ(a.numAlts, 1);
    // The line has no AC, so the count is taken from the genotype: 0/1 gives "1" here and 1/1
    // gives "2" in the next record.
    EXPECT_EQ(a.ac, "1");
    // The raw value is a sum of squares: the square root of 3600 / 1 is 60. The record below has
    // no read count of its own for it and divides by DP: the square root of 3600 / 4 is 30.
    EXPECT_DOUBLE_EQ(a.MQ, 60);
    // QUAL 40 over a depth of 4.
    EXPECT_DOUBLE_EQ(a.QD, 10);
    EXPECT_DOUBLE_EQ(a.SOR, std::log(2.0));
    EXPECT_DOUBLE_EQ(a.FS, 0); // a balanced table
    // MQ from RAW_MQ over DP; SB with a negative value repairs nothing.
    Record b = makeRecord(data, "chr1 301 . C T,<NON_REF> 40 . DP=4;RAW_MQ=3600 "
                                "GT:AD:DP:SB 1/1:0,4,0:4:-1,0,2,2");
    EXPECT_DOUBLE_EQ(b.MQ, 30);
    EXPECT_EQ(b.ac, "2");
    EXPECT_DOUBLE_EQ(b.SOR, -999);
    EXPECT_DOUBLE_EQ(b.FS, -999);
    // Values given are kept; a table of two reads leaves FS missing.
    Record c = makeRecord(data, "chr1 301 . C T,<NON_REF> 40 . MQ=20;SOR=1;FS=2 GT:SB 0/1:1,1,1,0");
    EXPECT_DOUBLE_EQ(c.MQ, 20);
    EXPECT_DOUBLE_EQ(c.SOR, 1);
    EXPECT_DOUBLE_EQ(c.FS, 2);
    // The same two-read table is enough for SOR, which is computed, but not for FS, which stays at
    // -999.
    Record d = makeRecord(data, "chr1 301 . C T,<NON_REF> 40 . . GT:SB 0/1:1,1,0,0");
    EXPECT_DOUBLE_EQ(d.FS, -999);
    EXPECT_NE(d.SOR, -999);
}

// FS against scipy's two-sided Fisher test, with the scaling of large tables.
TEST(DNAModelData, FisherStrandMatchesScipy)
{
    // scipy only serves as the reference, so a machine without it skips the test and does not fail
    // it.
    if (runCommand({"/usr/bin/python3", "-c", "import scipy.stats"}).status != 0)
        GTEST_SKIP() << "python3-scipy is not installed";
    std::vector<std::vector<int>> tables = {{5, 0, 0, 5},     {3, 1, 1, 3},    {10, 2, 3, 15}, {0, 7, 9, 1},
                                            {20, 20, 20, 20}, {50, 3, 2, 60},  {1, 0, 0, 2},   {100, 100, 150, 50},
                                            {0, 0, 3, 0},     {400, 300, 5, 2}, {1000, 20, 30, 900}};
    std::ostringstream script;
    script << "import scipy.stats, math\n";
    for (const auto& t : tables) {
        // A copy, because only the script gets the scaled counts. The record below gets the
        // original ones and has to do the scaling itself.
        int c[4] = {t[0], t[1], t[2], t[3]};
        const long total = (long)c[0] + c[1] + c[2] + c[3];
        // A total of exactly 400, as in 100,100,150,50, is left alone. 400,300,5,2 adds up to 707
        // and becomes 113,84,1,0, each count cut down to a whole number. The total is taken before
        // the loop, since the counts change within it.
        if (total > 400)
            for (int& x : c)
                x = (int)((long)x * 200 / total);
        // Rounding can put p slightly above 1, which would make the result negative, so p is
        // capped. If p is 0 the logarithm does not exist; the script prints inf, which std::stod
        // reads as infinity.
        script << "p = scipy.stats.fisher_exact([[" << c[0] << "," << c[1] << "],[" << c[2] << "," << c[3]
               << "]])[1]\nprint(max(0.0, -10 * math.log10(min(p, 1.0))) if p > 0 else 'inf')\n";
    }
    // One Python process works through all tables and prints one line for each, so the number of
    // lines is checked before they are matched by index.
    const CommandResult py = runCommand({"/usr/bin/python3", "-c", script.str()});
    ASSERT_EQ(py.status, 0) << py.err;
    const std::vector<std::string> want = splitLines(py.out);
    ASSERT_EQ(want.size(), tables.size());
    DNAModelData data;
    for (size_t i = 0; i < tables.size(); ++i) {
        const auto& t = tables[i];
        std::ostringstream line;
        line << "chr1 301 . C T,<NON_REF> 40 . . GT:SB 0/1:" << t[0] << "," << t[1] << "," << t[2] << "," << t[3];
        const Record r = makeRecord(data, line.str());
        EXPECT_NEAR(r.FS, std::stod(want[i]), 1e-6 * std::max(1.0, r.FS)) << line.str();
    }
}

// What a line should select. A type of -1 means the record is not modelled, and then only numAlts
// is checked besides. alt1 and alt2 are allele numbers as the record counts them, with REF as 0.
struct SelectionCase {
    const char* line;
    int type, numAlts, alt1, alt2;
    const char* alt;
    const char* ac;
};

TEST(DNAModelData, AlleleSelection)
{
    // With <NON_REF> present the genotype picks the ALTs: 0/2 selects G alone, and 2/1 selects
    // both in record order, not genotype order. AC=1,1,0 selects the first two ALTs although the
    // genotype is 0/0. Where an ALT is lacking, its number is one past the last allele, as with 4
    // for the alleles 0 to 3. REF and ALT of equal length above one base, AC to GT, count as type
    // 1.
    const SelectionCase cases[] = {
        {"c 1 . A . 10 . AC=1 GT 0/1", -1, 0, 0, 0, "", ""},
        {"c 1 . A <NON_REF> 10 . . GT 0/1", -1, 0, 0, 0, "", ""},
        {"c 1 . A C,<NON_REF> 10 . . GT 0/0", -1, 0, 0, 0, "", ""},
        {"c 1 . A C,<NON_REF> 10 . . GT ./.", 0, 0, 3, 3, "", ""},
        {"c 1 . A C,G,T 10 . AC=1,1,0 GT 0/0", 0, 2, 1, 2, "C,G", "1,1,0"},
        {"c 1 . A C,G,<NON_REF> 10 . . GT 0/2", 0, 1, 2, 4, "G", "1"},
        {"c 1 . A C,G,<NON_REF> 10 . . GT 2/1", 0, 2, 1, 2, "C,G", "1,1"},
        {"c 1 . A AT 10 . . GT 0/1", 1, 1, 1, 2, "AT", ""},
        {"c 1 . AC GT 10 . . GT 0/1", 1, 1, 1, 2, "GT", ""},
        {"c 1 . A C 10 . . GT 1", 0, 1, 1, 2, "C", ""},
        // An allele number the record does not have is not counted.
        {"c 1 . A C 10 . . GT 0/5", -1, 0, 0, 0, "", ""},
    };
    DNAModelData data;
    for (const SelectionCase& c : cases) {
        const Record r = makeRecord(data, c.line);
        EXPECT_EQ(r.type, c.type) << c.line;
        EXPECT_EQ(r.numAlts, c.numAlts) << c.line;
        if (c.type < 0)
            continue;
        EXPECT_EQ(r.alt1, c.alt1) << c.line;
        EXPECT_EQ(r.alt2, c.alt2) << c.line;
        EXPECT_EQ(r.alt, c.alt) << c.line;
        EXPECT_EQ(r.ac, c.ac) << c.line;
    }
    // A haploid sample has one PL per allele, so the three values are those of REF, C and G. pl1
    // and pl2 belong to the two ALTs and pl3 stays missing.
    const Record haploid = makeRecord(data, "c 1 . A C,G 10 . . GT:PL 1:50,0,70");
    EXPECT_EQ(haploid.ploidy, 1);
    EXPECT_EQ(haploid.pl1, 0);
    EXPECT_EQ(haploid.pl2, 70);
    EXPECT_EQ(haploid.pl3, -999);
}

TEST(DNAModelData, OneAltDefaultsAndMleafLabels)
{
    DNAModelData data;
    const Record r = makeRecord(data, "c 1 . A C 10 . RPA=3,4 GT:AD:PL 0/1:5,6:10,0,20");
    EXPECT_EQ(r.pl3, -999);
    EXPECT_EQ(r.pl4, -999);
    EXPECT_EQ(r.pl5, -999);
    EXPECT_EQ(r.ad2, 0);
    EXPECT_EQ(r.rpa2, 0);
    // MLEAF is kept as a label and not as a number. Without MLEAF the label is that of two halves,
    // even for a single ALT.
    EXPECT_EQ(r.mleaf, "[0.5, 0.5]");
    EXPECT_EQ(makeRecord(data, "c 1 . A C 10 . MLEAF=0.5 GT 0/1").mleaf, "[0.5]");
    EXPECT_EQ(makeRecord(data, "c 1 . A C 10 . MLEAF=1.0 GT 1/1").mleaf, "[1.0]");
    EXPECT_EQ(makeRecord(data, "c 1 . A C,G 10 . MLEAF=0.5,0.5 GT 1/2").mleaf, "[0.5, 0.5]");
    // The label need not repeat the field: 1.0,0.5 ends up as "[0.5]".
    EXPECT_EQ(makeRecord(data, "c 1 . A C,G 10 . MLEAF=1.0,0.5 GT 1/2").mleaf, "[0.5]");
    // Missing numbers: -999, ADs and RPAs 0, QUAL "." NaN.
    const Record bare = makeRecord(data, "c 1 . A C . . . GT 0/1");
    EXPECT_TRUE(std::isnan(bare.QUAL));
    EXPECT_EQ(bare.DP, -999);
    EXPECT_EQ(bare.GQ, -999);
    EXPECT_EQ(bare.ad0, 0);
    EXPECT_EQ(bare.rpa0, 0);
}

TEST(DNAModelData, ConversionErrorsKeepLibraryTexts)
{
    DNAModelData data;
    // The expected texts are what the standard library puts in its exceptions: the name of the
    // failing conversion. They show which one is used, stod for MQ, stol for DP and AD, stoi for
    // allele numbers. range tells an overflow from text that is no number.
    const struct {
        const char* line;
        const char* what;
        bool range;
    } cases[] = {
        {"c 1 . A C 10 . MQ=abc GT 0/1", "stod", false},
        {"c 1 . A C 10 . DP=x GT 0/1", "stol", false},
        {"c 1 . A C 10 . DP=99999999999999999999999 GT 0/1", "stol", true},
        {"c 1 . A C 10 . MQ=1e999 GT 0/1", "stod", true},
        {"c 1 . A C 10 . . GT x/1", "stoi", false},
        {"c 1 . A C 10 . . GT:AD 0/1:y,3", "stol", false},
    };
    for (const auto& c : cases) {
        try {
            makeRecord(data, c.line);
            // Reached only if no exception came. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.line;
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.range) << c.line;
            EXPECT_STREQ(e.what(), c.what) << c.line;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.range) << c.line;
            EXPECT_STREQ(e.what(), c.what) << c.line;
        }
    }
}

TEST(DNAModelData, CategoryCodes)
{
    DNAModelData data;
    // Two values outside the usual ones: REF N has code 4, and an AC of 9 has code 3 where 1 and 2
    // have their own.
    Record snp = makeRecord(data, "c 1 . N C 10 . AC=9 GT 0/1");
    data.encodeRecord(snp);
    EXPECT_EQ(snp.refCode, 4);
    EXPECT_EQ(snp.acCode, 3);
    // The genotype 1/2 leaves T out, so the code is that of the pair C,G.
    Record snp2 = makeRecord(data, "c 1 . A C,G,T 10 . . GT 1/2");
    data.encodeRecord(snp2);
    EXPECT_EQ(snp2.altCode, 6); // "C,G"
    // The long alleles share one code: ACGT as REF and the 16-base ALT both get 64. Repeat units
    // of 7 and 15 bases get codes by length, 9 and 88, an absent unit 0 and the unit NN 89.
    // ruLength is the length of the unit before it is replaced.
    const struct {
        const char* line;
        int ref, alt, ru;
        int ruLength;
    } indels[] = {
        {"c 1 . ACGT A 10 . RU=ACGTACG GT 0/1", 64, 0, 9, 7},
        {"c 1 . A ATTTTTTTTTTTTTTT 10 . RU=TTTTTTTTTTTTTTT GT 0/1", 0, 64, 88, 15},
        {"c 1 . AC A 10 . . GT 0/1", 4, 0, 0, 0},
        {"c 1 . AC A 10 . RU=NN GT 0/1", 4, 0, 89, 2},
    };
    for (const auto& c : indels) {
        Record r = makeRecord(data, c.line);
        data.encodeRecord(r);
        EXPECT_EQ(r.refCode, c.ref) << c.line;
        EXPECT_EQ(r.altCode, c.alt) << c.line;
        EXPECT_EQ(r.ruCode, c.ru) << c.line;
        EXPECT_EQ(r.ruLength, c.ruLength) << c.line;
    }
    // The category replaces the unit: a second coding works on "7".
    Record twice = makeRecord(data, "c 1 . ACGT A 10 . RU=ACGTACG GT 0/1");
    // encodeRecord must run only once on a record. The first pass counts two A in seven bases, (2
    // + 0.25) / (7 + 1), and then puts the category "7" in place of the unit. The second pass
    // takes that for a unit of length 1 without any A.
    data.encodeRecord(twice);
    EXPECT_DOUBLE_EQ(twice.RU_A_r, 2.25 / 8);
    data.encodeRecord(twice);
    EXPECT_EQ(twice.ruLength, 1);
    EXPECT_DOUBLE_EQ(twice.RU_A_r, 0.25 / 2);
    EXPECT_EQ(twice.ru, "7");
}

// Makes one SNP per position and fills in the neighbour features over the whole batch. Positions
// count from 0 and are given in ascending order by the tests here.
std::vector<Record> batchAt(const DNAModelData& data, const std::vector<int>& positions, double qual = 10)
{
    std::vector<Record> batch;
    for (int pos : positions) {
        std::ostringstream line;
        // VCF counts from 1, hence pos + 1. GQ is the position modulo 100, so that a mean over a
        // window shows which records went into it: 150 gives 50.
        line << "c " << pos + 1 << " . A C " << qual << " . MQ=40;DP=10 GT:GQ:AD 0/1:" << pos % 100 << ":5,5";
        batch.push_back(makeRecord(data, line.str()));
    }
    data.setNeighborFeatures(batch);
    return batch;
}

TEST(DNAModelData, NeighbourWindows)
{
    DNAModelData data;
    // 1000 bases away is near and inside the 1000 window; 1001 is neither.
    std::vector<Record> b = batchAt(data, {5000, 6000, 7001});
    // The middle record is 1000 from the one before it and 1001 from the one after. The second
    // distance is too far and enters the mean as -999.
    EXPECT_DOUBLE_EQ(b[1].pos_dist_mean, (1000 + -999) * 0.5);
    EXPECT_EQ(b[0].NB_1000, 1);
    EXPECT_EQ(b[1].NB_1000, 1);
    EXPECT_EQ(b[2].NB_1000, 0);
    // The neighbour after the first record has the same MQ of 40, so the difference is 0. The last
    // record has no neighbour near enough before it, so -999 is divided by its own MQ.
    EXPECT_DOUBLE_EQ(b[0].mq_after_diff_r, 0);
    EXPECT_DOUBLE_EQ(b[2].mq_prev_diff_r, -999.0 / 40);
    // Same position counts both ways; near the start nothing is cut.
    b = batchAt(data, {10, 10, 30, 150});
    // Counts leave the record itself out: the other one at 10 and the one at 30, which is exactly
    // 20 away. The means further down do include the record's own value.
    EXPECT_EQ(b[0].NB_20, 2);
    EXPECT_EQ(b[1].NB_20, 2);
    EXPECT_EQ(b[2].NB_20, 2);
    // 150 - 30 = 120, so nothing lies within 100 of the last record.
    EXPECT_EQ(b[3].NB_100, 0);
    EXPECT_EQ(b[2].NB_200, 3);
    EXPECT_DOUBLE_EQ(b[2].nbMean[3][1], (10 + 10 + 30 + 50) / 4.0); // GQ over the 200 window
    EXPECT_EQ(b[3].NB_200, 3);
}

TEST(DNAModelData, WindowSumsSaturateAndWrap)
{
    DNAModelData data;
    // QUAL above 2147.483647 saturates when scaled by a million.
    std::vector<Record> one = batchAt(data, {100}, 3000);
    // 3000 times a million is 3,000,000,000, more than a signed 32-bit number holds, so the value
    // stops at 2,147,483,647.
    EXPECT_DOUBLE_EQ(one[0].nbMean[0][0], 2147.483647);
    // Two scaled QUALs of 2000 sum past 32 bits and wrap.
    std::vector<Record> two = batchAt(data, {100, 101}, 2000);
    // Each scaled value fits, but their sum of 4,000,000,000 does not and drops by 2 to the power
    // of 32. The mean of two positive QUALs comes out negative, about -147.48.
    EXPECT_DOUBLE_EQ(two[0].nbMean[0][0], (4000000000.0 - 4294967296.0) / 2 / 1e6);
    // A record leaving the window restores the sum exactly.
    std::vector<Record> moving = batchAt(data, {100, 101, 5000}, 2000);
    // The first two records have left the 1000 window of the third. Wrapping loses nothing when
    // the same values are subtracted again, so no trace of the earlier overflow remains; a sum
    // that saturated could not be restored this way.
    EXPECT_DOUBLE_EQ(moving[2].nbMean[0][2], 2000);
}

TEST(DNAModelData, Mirroring)
{
    DNAModelData data;
    // The ADs, PLs and RPAs of the two ALTs all differ, so each exchange can be seen.
    const char* twoAlt = "c 1 . A C,G 10 . RPA=1,2,3 GT:AD:PL 1/2:1,5,7:90,50,60,40,0,30";
    const char* repeatIndel = "c 1 . AT A,ATT 10 . RU=T;RPA=3,2,4 GT:AD:PL 1/2:1,5,7:90,50,60,40,0,30";
    // Mode 0 never mirrors.
    Record r = makeRecord(data, twoAlt);
    EXPECT_FALSE(data.mirrorRecord(r));
    // Mode 1: indels with a repeat unit only.
    data.setModel(20220301, {{"mirror", "1"}}, {}, {});
    // mirrorRecord changes the record in place when it mirrors, so each check starts from a new
    // one.
    r = makeRecord(data, twoAlt);
    EXPECT_FALSE(data.mirrorRecord(r));
    Record indel = makeRecord(data, repeatIndel);
    ASSERT_TRUE(data.mirrorRecord(indel));
    EXPECT_EQ(indel.alt, "ATT,A");
    EXPECT_EQ(indel.rpa1, 4);
    // The repeat differences follow the exchange: the ALT now in front has count 4 against 3 for
    // REF.
    EXPECT_EQ(indel.RPA_1_d, 1);
    // Mode 2, diploid: (pl1, pl2, pl3, pl5) take the old (pl3, pl5, pl1, pl2).
    data.setModel(20220301, {}, {}, {});
    r = makeRecord(data, twoAlt);
    // Kept to compare with, as the record itself is about to change.
    const Record before = r;
    ASSERT_TRUE(data.mirrorRecord(r));
    EXPECT_EQ(r.alt1, 2);
    EXPECT_EQ(r.alt2, 1);
    EXPECT_EQ(r.alt, "G,C");
    EXPECT_EQ(r.ad1, 7);
    EXPECT_EQ(r.ad2, 5);
    // PLs come in the order 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. Exchanging the ALTs swaps 0/1 with 0/2
    // and 1/1 with 2/2, and leaves 0/0 and 1/2 where they are: from 90,50,60,40,0,30 pl1 becomes
    // 40 and pl2 becomes 30.
    EXPECT_EQ(r.pl1, before.pl3);
    EXPECT_EQ(r.pl2, before.pl5);
    EXPECT_EQ(r.pl3, before.pl1);
    EXPECT_EQ(r.pl5, before.pl2);
    EXPECT_EQ(r.pl4, before.pl4);
    // Derived values have to be worked out again from the exchanged ones: 7 - 5 here, and 40 - 90
    // for the PL difference below.
    EXPECT_EQ(r.AD_12_diff, 2);
    EXPECT_EQ(r.PL_01_diff, before.pl3 - before.pl0);
    EXPECT_DOUBLE_EQ(r.plMedian, 40); // of 90, 40, 30
    // Haploid: pl1 and pl2 exchange; ploidy 3 never mirrors.
    Record hap = makeRecord(data, "c 1 . A C,G 10 . . GT:PL 1:50,0,70");
    ASSERT_TRUE(data.mirrorRecord(hap));
    EXPECT_EQ(hap.pl1, 70);
    EXPECT_EQ(hap.pl2, 0);
    // Has two ALTs in its genotype, so it is the ploidy alone that prevents mirroring.
    Record triploid = makeRecord(data, "c 1 . A C,G 10 . . GT 0/1/2");
    EXPECT_FALSE(data.mirrorRecord(triploid));
    // With one ALT there is nothing to exchange, whatever the mode.
    Record oneAlt = makeRecord(data, "c 1 . A C 10 . . GT 0/1");
    EXPECT_FALSE(data.mirrorRecord(oneAlt));
    // An empty first ALT of a malformed line keeps its separator.
    Record emptyFirst = makeRecord(data, "c 1 . A ,G 10 . . GT 1/2");
    EXPECT_EQ(emptyFirst.alt, ",G");
    ASSERT_TRUE(data.mirrorRecord(emptyFirst));
    EXPECT_EQ(emptyFirst.alt, "G,");
}

TEST(DNAModelData, LineOrder)
{
    vcftest::Line a(dnamodeltest::tabs("c 100 . A C 1 . . GT 0/1"));
    vcftest::Line b(dnamodeltest::tabs("c 100 . A G 1 . . GT 0/1"));
    vcftest::Line longer(dnamodeltest::tabs("c 100 . AT A 1 . . GT 0/1"));
    vcftest::Line later(dnamodeltest::tabs("c 101 . A C 1 . . GT 0/1"));
    // The numbers passed along with the events are set against the expected order in this check
    // and in the one for the longer REF, which shows that position and REF come before the number.
    EXPECT_TRUE(vcfLineLess(1, a.event, 0, later.event));
    EXPECT_FALSE(vcfLineLess(0, later.event, 1, a.event));
    EXPECT_TRUE(vcfLineLess(1, a.event, 0, longer.event));
    // Position and REF are equal, so the lower number goes first, although G would come after C.
    EXPECT_TRUE(vcfLineLess(0, b.event, 1, a.event));
    EXPECT_FALSE(vcfLineLess(1, a.event, 0, b.event));
    // With equal numbers the ALT decides, C before G.
    EXPECT_TRUE(vcfLineLess(0, a.event, 0, b.event));
    EXPECT_FALSE(vcfLineLess(0, b.event, 0, a.event));
    // A line must not sort before itself; std::sort needs this of a comparison.
    EXPECT_FALSE(vcfLineLess(0, a.event, 0, a.event));
}

} // namespace
