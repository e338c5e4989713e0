// Candidate feature rows: kind and length from the junction geometry, depth
// and ratios; the CSV tables written and read back with their header, short
// lines, incomplete lines and bad numbers; scoring of all rows or of the
// flag-1 then flag-7 rows, with and without a booster.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "algo/sv/longread/CandidateModel.h"
#include "algo/sv/longread/SvCandidate.h"
#include "base/Exception.h"
#include "algo/sv/longread/training_candidates.h"
#include "support/RunCommand.h"

namespace {

using Row = CandidateModel::CandidateData;

// The index maps each name to its position in the list, and the two must agree: contig 0 of a
// junction is labelled "chrA" and contig 1 "chrB" in the expected rows below.
SvContigs twoContigs()
{
    SvContigs contigs;
    contigs.list = {{"chrA", 0, 100000}, {"chrB", 0, 100000}};
    contigs.index = {{"chrA", 0}, {"chrB", 1}};
    return contigs;
}

TEST(CandidateFeatureRow, KindAndLengthFollowTheJunction)
{
    struct Case {
        const char* what;
        SVCandidate c;
        int32_t type, len;
        const char* label;
    };
    // The last argument is the inserted length. As a split read, 700 inserted bases over a span of
    // 600 would give an insertion of 100. With isSplit cleared the expected length is 0, so this
    // row shows that a segment bypasses that arithmetic.
    SVCandidate segment = junction(0, 1000, true, 0, 1600, false, 700);
    segment.isSplit = false;
    // On one contig with differing orientations the length is the span against the inserted bases:
    // 1600 - 1000 = 600 is a deletion (type 0), while 1000 - 600 = 400 is an insertion (type 1).
    // Junctions between contigs or of equal orientation take the cap of 20000 whatever their
    // positions. The spans of 20000 and 19999 sit on either side of that cap.
    const Case cases[] = {
        {"deletion", junction(0, 1000, true, 0, 1600, false, 0), 0, 600, "chrA:1000-1600"},
        {"insertion", junction(0, 1000, true, 0, 1600, false, 1000), 1, 400, "chrA:1000-1600"},
        {"between contigs", junction(0, 1000, true, 1, 1600, false, 0), 0, 20000, "chrA:1000-1600"},
        {"same orientation", junction(1, 1000, true, 1, 1600, true, 0), 0, 20000, "chrB:1000-1600"},
        {"span at max_sv_size", junction(0, 1000, true, 0, 21000, false, 0), 0, 20000, "chrA:1000-21000"},
        {"span below max_sv_size", junction(0, 1000, true, 0, 20999, false, 0), 0, 19999, "chrA:1000-20999"},
        {"segment", segment, 0, 0, "chrA:1000-1600"},
    };
    for (const Case& k : cases) {
        SVCandidate c = k.c;
        // These four values are the same for each case, so differences in the ratios below come
        // from the length alone.
        c.cnt = 4;
        c.var_pos0 = 12;
        c.var_pos1 = 30;
        c.var_svlen = 6;
        Row row;
        makeFeatureRow(twoContigs(), 20000, c, row);
        EXPECT_EQ(row.type, k.type) << k.what;
        EXPECT_EQ(row.len, k.len) << k.what;
        EXPECT_EQ(row.label, k.label) << k.what;
        EXPECT_EQ(row.cnt, 4) << k.what;
        EXPECT_EQ(row.var_pos1, 30) << k.what;
        // A zero length keeps the ratios at 0.
        const double l = k.len > 0 ? k.len : 0;
        // Ratios are taken over the row's final length, not the raw span: the deletion gives 12 /
        // 600 = 0.02 and the insertion 12 / 400 = 0.03, though both span 600 bases.
        EXPECT_DOUBLE_EQ(row.var_pos0_r, l ? 12 / l : 0) << k.what;
        EXPECT_DOUBLE_EQ(row.var_pos1_r, l ? 30 / l : 0) << k.what;
        EXPECT_DOUBLE_EQ(row.var_svlen_r, l ? 6 / l : 0) << k.what;
    }
}

TEST(CandidateFeatureRow, DepthIsTheMeanOfTheNonZeroDepths)
{
    struct Case {
        uint64_t near0, near1, far0, far1, mid;
        int32_t dp;
    };
    // Zeros are left out of the divisor: 10 and 20 give 15, and a lone 7 stays 7. The five values
    // 1, 2, 2, 2, 2 sum to 9, and 9 / 5 = 1.8 is cut to 1, not rounded to 2. With nothing but
    // zeros the result is 0 and no division by zero may happen.
    for (const Case& k : {Case{10, 0, 20, 0, 0, 15}, Case{0, 0, 0, 0, 0, 0}, Case{1, 2, 2, 2, 2, 1},
                          Case{0, 0, 0, 0, 7, 7}}) {
        SVCandidate c = junction(0, 10, true, 0, 500, false, 0);
        c.cov_near[0] = k.near0;
        c.cov_near[1] = k.near1;
        c.cov_far[0] = k.far0;
        c.cov_far[1] = k.far1;
        c.cov_mid = k.mid;
        Row row;
        makeFeatureRow(twoContigs(), 20000, c, row);
        EXPECT_EQ(row.dp, k.dp) << k.near0 << " " << k.mid;
    }
}

Row sampleRow()
{
    Row r;
    r.flag = 7;
    r.label = "chrA:1000-1600";
    r.type = 0;
    r.len = 600;
    r.cnt = 5;
    r.dp = 15;
    r.var_pos0 = 1.5;
    r.var_pos1 = 2;
    r.var_svlen = 3.25;
    r.var_pos0_r = 0.0025;
    // Neither this ratio nor the next has a finite decimal form. They are printed with six
    // decimals, 0.003333 and 0.005417, so a row read back differs slightly from the one written.
    r.var_pos1_r = 2.0 / 600;
    r.var_svlen_r = 3.25 / 600;
    r.predict = 1;
    return r;
}

TEST(CandidateRowsCsv, LineReadsBackAsWritten)
{
    std::string line;
    sampleRow().write(line);
    EXPECT_EQ(line, "7,chrA:1000-1600,0,600,5,15,1.500000,2.000000,3.250000,0.002500,0.003333,0.005417,1\n");
    // The writer ends a row with a line feed, but parse is given the bare line.
    line.pop_back();
    Row back;
    ASSERT_TRUE(back.parse(line));
    EXPECT_EQ(back.label, "chrA:1000-1600");
    // The round trip is compared as text, since the doubles lose digits in the first write. A
    // second write must then reproduce the same characters.
    std::string again;
    back.write(again);
    EXPECT_EQ(again, line + "\n");
}

struct ReadResult {
    // Stays false when the read throws, so a test has to look at the error text as well to tell a
    // refusal from an exception.
    bool ok = false;
    std::deque<Row> rows;
    std::string err;
    std::string error;   // the RuntimeError's text, empty when none
};

ReadResult readTable(const ScratchDir& dir, const std::string& text)
{
    // One fixed name is reused and overwritten by each call, which lets the expected messages be
    // built from the path beforehand.
    const std::string path = dir.file("t.csv");
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the reader opens the file.
    std::ofstream(path) << text;
    ReadResult r;
    testing::internal::CaptureStderr();
    try {
        r.ok = readCandidateRows(path, r.rows);
    } catch (const RuntimeError& e) {
        r.error = e.what();
    }
    // Fetched after the catch, so the capture also ends when the read threw.
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(CandidateRowsCsv, ReaderChecksHeaderAndLines)
{
    ScratchDir dir;
    const std::string header = std::string(CandidateModel::kCsvHeader) + "\n";
    std::string good;
    sampleRow().write(good);
    Row spreadless = sampleRow();
    spreadless.var_pos0 = spreadless.var_pos0_r = std::nan("");
    std::string noSpread;
    spreadless.write(noSpread);
    // Makes sure the row really carries "nan" in a middle column; otherwise the spread case below
    // would pass without testing anything.
    ASSERT_NE(noSpread.find(",nan,"), std::string::npos) << noSpread;
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        size_t rows;
        const char* message;   // on standard error
    };
    std::string offByOne = header;
    // Changes one character and keeps the length, so a check of the header's length or first
    // character would not notice it.
    offByOne[1] = 'L';
    const Case cases[] = {
        {"two rows", header + good + good, true, 2, ""},
        {"header off by one character", offByOne + good, false, 0, "Mismatched header\n"},
        {"header only", header, true, 0, ""},
        {"empty file", "", true, 0, ""},
        // A candidate of one read has no spread: the writer prints "nan".
        {"nan in a spread column", header + noSpread, true, 1, ""},
    };
    for (const Case& k : cases) {
        // A wrong header is reported by the return value and a line on standard error, without an
        // exception. An empty file counts as a table of no rows.
        const ReadResult r = readTable(dir, k.text);
        EXPECT_EQ(r.error, "") << k.what;
        EXPECT_EQ(r.ok, k.ok) << k.what;
        EXPECT_EQ(r.rows.size(), k.rows) << k.what;
        EXPECT_EQ(r.err, k.message) << k.what;
    }
    // A cut or damaged table would train on a part of the data: the read
    // ends naming file and line (the header is line 1).
    const struct {
        const char* what;
        std::string text;
        // The text without its "LongReadSV: " prefix, which the comparison adds. Columns count
        // from 0 in these messages, so "column 3 x" is the fourth field, while lines count from 1.
        // The value 2147483648 is one more than an int32 can hold.
        std::string error;
    } broken[] = {
        {"a row cut in half", header + good + good.substr(0, good.size() / 2),
         "Incomplete line (without EOL) in file " + dir.file("t.csv") + " at line 3"},
        {"a whole last row without its line feed", header + good + good.substr(0, good.size() - 1),
         "Incomplete line (without EOL) in file " + dir.file("t.csv") + " at line 3"},
        {"four of thirteen columns", header + "1,chrA:1-2,0,1\n" + good,
         "parse candidate data failed due to column size 4 in file " + dir.file("t.csv") + " at line 2"},
        {"twelve columns", header + good + "1,chrA:1-2,0,1,1,1,0,0,0,0,0,0\n",
         "parse candidate data failed due to column size 12 in file " + dir.file("t.csv") + " at line 3"},
        {"a word for a number", header + "1,chrA:1-2,0,x,1,1,0,0,0,0,0,0,0\n" + good,
         "parse candidate data failed due to column 3 x in file " + dir.file("t.csv") + " at line 2"},
        {"nan for a flag", header + "nan,chrA:1-2,0,1,1,1,0,0,0,0,0,0,0\n",
         "parse candidate data failed due to column 0 nan in file " + dir.file("t.csv") + " at line 2"},
        {"a count past int32", header + "1,chrA:1-2,0,1,2147483648,1,0,0,0,0,0,0,0\n",
         "parse candidate data failed due to column 4 2147483648 in file " + dir.file("t.csv") + " at line 2"},
        {"a spread with trailing text", header + "1,chrA:1-2,0,1,1,1,0.5x,0,0,0,0,0,0\n",
         "parse candidate data failed due to column 6 0.5x in file " + dir.file("t.csv") + " at line 2"},
    };
    for (const auto& k : broken) {
        const ReadResult r = readTable(dir, k.text);
        EXPECT_EQ(r.error, "LongReadSV: " + k.error) << k.what;
        // Damaged lines are reported through the exception alone, with nothing printed besides.
        EXPECT_EQ(r.err, "") << k.what;
    }
    std::deque<Row> rows;
    try {
        // A file that cannot be opened raises InvalidArgument, not the RuntimeError expected for a
        // bad line.
        readCandidateRows(dir.file("absent.csv"), rows);
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "LongReadSV: can't open signature align file " + dir.file("absent.csv"));
    }
}

// A one-split binary model of cols features: x[feature] > threshold scores
// about 0.95, else about 0.05.
std::string oneSplit(int cols, int feature, double threshold)
{
    // Negative children are leaves: -1 is leaf 0 with value -3, and -2 is leaf 1 with value 3. The
    // sigmoid turns these into about 0.047 and 0.953, well clear of the 0.5 cut. The highest
    // feature index is cols - 1, which fixes the width the booster expects.
    return "tree\nversion=v3\nnum_class=1\nnum_tree_per_iteration=1\nlabel_index=0\nmax_feature_idx=" +
           std::to_string(cols - 1) + "\nobjective=binary sigmoid:1\n\nTree=0\nnum_leaves=2\nnum_cat=0\nsplit_feature=" +
           std::to_string(feature) + "\nthreshold=" + std::to_string(threshold) +
           "\ndecision_type=2\nleft_child=-1\nright_child=-2\nleaf_value=-3 3\nshrinkage=1\n\n\nend of trees\n";
}

std::deque<Row> flaggedRows(const std::vector<int32_t>& flags)
{
    std::deque<Row> rows;
    for (int32_t f : flags) {
        Row r;
        r.flag = f;
        // A marker that scoring does not produce, so a row still holding 5 was skipped.
        r.predict = 5;
        rows.push_back(r);
    }
    return rows;
}

TEST(CandidateScoring, ByFlagScoresFlagOneThenFlagSevenRows)
{
    // Three scores serve four rows, because the row of flag 0 takes none and keeps its marker.
    std::deque<Row> rows = flaggedRows({7, 1, 0, 1});
    // Scoring order: row 2, row 4, row 1.
    assignPredictions(rows, {0.9, 0.2, 0.7}, true);
    EXPECT_EQ(rows[1].predict, 1);
    EXPECT_EQ(rows[3].predict, 0);
    EXPECT_EQ(rows[0].predict, 1);
    EXPECT_EQ(rows[2].predict, 5);
    // Exactly 0.5 is not above it.
    assignPredictions(rows, {0.5, 0.5, 0.5, 0.5}, false);
    for (const Row& r : rows)
        EXPECT_EQ(r.predict, 0);
}

TEST(CandidateScoring, NoBoosterPredictsOneForEveryScoredRow)
{
    CandidateModel model;
    // Flags 0 and 3 are both outside the scored set when selecting by flag; the second call scores
    // them too.
    std::deque<Row> rows = flaggedRows({7, 1, 0, 3});
    model.predict(rows, true);
    EXPECT_EQ(rows[0].predict, 1);
    EXPECT_EQ(rows[1].predict, 1);
    EXPECT_EQ(rows[2].predict, 5);
    EXPECT_EQ(rows[3].predict, 5);
    model.predict(rows, false);
    for (const Row& r : rows)
        EXPECT_EQ(r.predict, 1);
}

TEST(CandidateScoring, BoosterSeesTheSelectedColumnsInOrder)
{
    std::deque<Row> rows = flaggedRows({1, 7, 1, 7});
    const int32_t lens[] = {100, 900, 800, 50}, dps[] = {30, 2, 3, 40};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].len = lens[i];
        rows[i].dp = dps[i];
        rows[i].type = 1;
    }
    CandidateModel all;
    all.setBooster(oneSplit(10, 1, 500));   // len > 500
    all.predict(rows, false);
    EXPECT_EQ((std::vector<int32_t>{rows[0].predict, rows[1].predict, rows[2].predict, rows[3].predict}),
              (std::vector<int32_t>{0, 1, 1, 0}));
    CandidateModel two;
    // The names are given in reverse on purpose. Selected columns keep the order of the feature
    // table, len before dp, so column 1 is dp and the rows give 1, 0, 0, 1. Were the given order
    // used, column 1 would be len and each row would score 1.
    two.setFeatures({"dp", "len"});
    two.setBooster(oneSplit(2, 1, 10));   // the second selected column, dp > 10
    two.predict(rows, true);
    EXPECT_EQ((std::vector<int32_t>{rows[0].predict, rows[1].predict, rows[2].predict, rows[3].predict}),
              (std::vector<int32_t>{1, 0, 0, 1}));
    // A booster of another width is refused rather than read past its rows.
    CandidateModel wrong;
    wrong.setFeatures({"dp", "len"});
    wrong.setBooster(oneSplit(10, 1, 500));
    EXPECT_THROW(wrong.predict(rows, false), InvalidArgument);
}

} // namespace
