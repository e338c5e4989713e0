// The read-count table, the matrix, target and value text files, the panel's
// dump and the tangent result files.
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/TextFiles.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using cnv::TargetWeightMatrix;
using testing::HasSubstr;

using Cells = TargetWeightMatrix::Cells;

// Takes ownership of the matrix that parseReadCounts hands back as a plain pointer.
std::unique_ptr<TargetWeightMatrix> parse(const std::string& text, bool oneBased = false, Cells cells = Cells::kCounts)
{
    return std::unique_ptr<TargetWeightMatrix>(TargetWeightMatrix::parseReadCounts(text, oneBased, cells));
}

// Turns the outcome into text, "parsed" when nothing was thrown, so that accepted and refused
// input can be checked alike. Only RuntimeError is caught; any other exception fails the test.
std::string parseError(const std::string& text, Cells cells = Cells::kCounts)
{
    try {
        parse(text, false, cells);
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "parsed";
}

TEST(CnvReadCounts, WrittenTableAndItsReadBack)
{
    ScratchDir dir;
    cnv::LabelStore store;
    TargetWeightMatrix m(2, 2);
    m.sampleNames = {"S1", "S2"};
    // Starts are written to this table as they are held, 99 as 99. The target list and the tangent
    // result add one instead.
    m.targets = {store.newTarget("chr1", 99, 200, "T1"), store.newTarget("chr2", 0, 5, "T2")};
    m.set(0, 0, 17);
    m.set(0, 1, 0.5);
    m.set(1, 0, 1234567);
    m.set(1, 1, NAN);
    m.writeReadCounts(dir.file("counts.tsv"));
    EXPECT_EQ(readFile(dir.file("counts.tsv")),
              "##fileFormat  = tsv\n"
              "##title= Read counts per target and sample\n"
              "contig\tstart\tstop\tname\tS1\tS2\n"
              "chr1\t99\t200\tT1\t17\t0.5\n"
              "chr2\t0\t5\tT2\t1.23457e+06\tnan\n");
    // Read back, a count that is no number is refused, naming file and line.
    try {
        delete TargetWeightMatrix::readReadCounts(dir.file("counts.tsv"), false, Cells::kCounts, "CNV");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("invalid count \"nan\" on line 5 of " + dir.file("counts.tsv")));
    }
    // The table is written again with a plain number in place of nan, as the reads below need
    // every cell to be valid.
    m.set(1, 1, 3);
    m.writeReadCounts(dir.file("counts.tsv"));

    for (bool oneBased : {false, true}) {
        std::unique_ptr<TargetWeightMatrix> back(
            TargetWeightMatrix::readReadCounts(dir.file("counts.tsv"), oneBased, Cells::kCounts, "CNV"));
        ASSERT_EQ(back->nRows, 2);
        ASSERT_EQ(back->nCols, 2);
        EXPECT_STREQ(back->sampleNames[1], "S2");
        EXPECT_STREQ(back->targets[0]->contig, "chr1");
        // With oneBased the reader takes one off the start, 99 becoming 98, to reach the
        // zero-based form held in memory.
        EXPECT_EQ(back->targets[0]->start, oneBased ? 98u : 99u);
        EXPECT_EQ(back->targets[0]->end, 200u);  // never adjusted
        EXPECT_EQ(back->targets[0]->name, "T1");
        EXPECT_EQ(back->get(0, 1), 0.5);
        // The writer printed 1234567 as 1.23457e+06, so the read gives 1234570: counts of more
        // than six digits do not survive a round trip exactly.
        EXPECT_EQ(back->get(1, 0), 1234570);  // six significant digits
        EXPECT_EQ(back->get(1, 1), 3);
    }
}

TEST(CnvReadCounts, ReaderCases)
{
    const std::string header = "contig\tstart\tstop\tname\tS1\tS2\n";
    // Four columns describe the target, so a header needs a fifth, the first sample, to be
    // complete.
    EXPECT_THAT(parseError("contig\tstart\tstop\tname\n"), HasSubstr("Incomplete header in the input file."));
    // A data line ahead of the header is an error, as the number of samples is not yet known.
    EXPECT_THAT(parseError("chr1\t1\t2\tT\t5\n" + header), HasSubstr("Ill-constructed input data file."));
    EXPECT_THAT(parseError("# only\n#comments\n"), HasSubstr("Incorrect input target weights file."));
    EXPECT_THAT(parseError(""), HasSubstr("Incorrect input target weights file."));
    // The one row has a single count for two samples and is skipped as too short, which leaves a
    // table without rows, and that is refused.
    EXPECT_THAT(parseError(header + "chr1\t1\t2\tT\t5\n"), HasSubstr("Incorrect input target weights file."));

    // A short line is skipped; extra fields are ignored; blanks around a line go.
    auto m = parse("##x\n" + header + "chr1\t1\t2\tA\t5\n  chr1\t010\t0x10\tB\t1e3\t2.5\textra  \r\n");
    // Row A has too few fields and is dropped without an error, so B becomes row 0.
    ASSERT_EQ(m->nRows, 1);
    EXPECT_EQ(m->targets[0]->name, "B");
    EXPECT_EQ(m->targets[0]->start, 8u);  // octal
    EXPECT_EQ(m->targets[0]->end, 16u);   // hexadecimal
    EXPECT_EQ(m->get(0, 0), 1000);
    EXPECT_EQ(m->get(0, 1), 2.5);

    // Numbers are whole fields: the message names the field, line and source.
    for (const auto& [line, field] : std::vector<std::pair<std::string, std::string>>{
             {"chr1\t1\t2\tA\t5abc\t6\n", "count \"5abc\" on line 2"},
             {"chr1\t1\t2\tA\t\t6\n", "count \"\" on line 2"},
             {"chr1\t1x\t2\tA\t5\t6\n", "start \"1x\" on line 2"},
             {"chr1\t-1\t2\tA\t5\t6\n", "start \"-1\" on line 2"},
             {"chr1\t1\t99999999999\tA\t5\t6\n", "stop \"99999999999\" on line 2"}}) {
        // An empty field still counts as a field, so that line is refused and not skipped as
        // short. A negative start is refused and not wrapped around to a large unsigned number.
        EXPECT_THAT(parseError(header + line), HasSubstr("CNV: invalid " + field + " of the input")) << line;
    }
    ScratchDir dir;
    const std::string path = dir.file("bad.tsv");
    std::ofstream(path) << "#c\n" << header << "chr1\t1\t2\tA\t5\t6 7\n";
    try {
        delete TargetWeightMatrix::readReadCounts(path, true, Cells::kCounts, "CNV");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("CNV: invalid count \"6 7\" on line 3 of " + path));
    }

    // A second header adds columns; earlier rows read 0 there.
    auto wide = parse(header + "chr1\t1\t2\tA\t5\t6\ncontig\ts\te\tn\tS3\nchr1\t3\t4\tB\t7\t8\t9\n");
    // The second header is recognised although its other column titles differ from the first. S3
    // joins S1 and S2, so row B has to bring three counts: 7, 8 and 9.
    ASSERT_EQ(wide->nCols, 3);
    EXPECT_STREQ(wide->sampleNames[2], "S3");
    EXPECT_EQ(wide->get(0, 2), 0);
    EXPECT_EQ(wide->get(1, 2), 9);
    EXPECT_FALSE(wide->rowMediansValid);

    // A file that cannot be read is refused, naming it: never read as empty.
    for (const std::string& bad : {std::string("/nonexistent/counts.tsv"), dir.path()}) {
        try {
            delete TargetWeightMatrix::readReadCounts(bad, false, Cells::kCounts, "CNV");
            FAIL() << bad;
        } catch (const RuntimeError& e) {
            EXPECT_THAT(e.what(), HasSubstr("CNV: Cannot read file " + bad + ": ")) << bad;
        }
    }
}

// Cells are refused unless they are what the table holds: counts from 0 to
// 2^32 (the panel's 64-bit column totals), or finite log2 ratios.
TEST(CnvReadCounts, CellsOutsideWhatTheTableHoldsAreRefused)
{
    const std::string header = "contig\tstart\tstop\tname\tS1\n";
    // The count limit is inclusive: 4294967296 is 2^32 and passes, one more does not. Ratios may
    // be negative; 1e6 passes and -1e7 does not. 1e308 is finite and still refused in both kinds
    // of table.
    const struct {
        const char* cell;
        Cells cells;
        bool accepted;
    } cases[] = {
        {"0", Cells::kCounts, true},           {"2.5", Cells::kCounts, true},
        {"4294967296", Cells::kCounts, true},  {"4294967297", Cells::kCounts, false},
        {"-1", Cells::kCounts, false},         {"1e308", Cells::kCounts, false},
        {"nan", Cells::kCounts, false},        {"inf", Cells::kCounts, false},
        {"-3.25", Cells::kRatios, true},       {"1e6", Cells::kRatios, true},
        {"-1e7", Cells::kRatios, false},       {"nan", Cells::kRatios, false},
        {"-inf", Cells::kRatios, false},       {"1e308", Cells::kRatios, false},
    };
    for (const auto& c : cases) {
        const std::string error = parseError(header + "chr1\t1\t2\tT\t" + c.cell + "\n", c.cells);
        if (c.accepted)
            EXPECT_EQ(error, "parsed") << c.cell;
        else
            EXPECT_THAT(error, HasSubstr(std::string(c.cells == Cells::kRatios ? "invalid log2 ratio \"" : "invalid count \"") +
                                         c.cell + "\" on line 2 of the input"))
                << c.cell;
    }
}

TEST(CnvTextFiles, MatrixTargetAndValueLists)
{
    ScratchDir dir;
    cnv::RowMajorMatrix m(2, 3);
    const double values[] = {1, -2.5, 1e-7, 3, NAN, -INFINITY};
    // The cells lie row by row in data, so the first three values become row 0 and the last three
    // row 1.
    std::copy(values, values + 6, m.data);
    m.writeText(dir.file("plain.txt"));
    EXPECT_EQ(readFile(dir.file("plain.txt")), "1\t-2.5\t1e-07\n3\tnan\t-inf\n");
    // A row with an empty name is written without the name and without a leading tab, so its line
    // has one field fewer than that of the named row.
    const std::vector<std::string> names{"first", ""};
    m.writeText(dir.file("named.txt"), "head", &names);
    EXPECT_EQ(readFile(dir.file("named.txt")), "head\nfirst\t1\t-2.5\t1e-07\n3\tnan\t-inf\n");

    cnv::LabelStore store;
    // The start is written one-based, 9 as 10, and the end stays 20.
    cnv::writeTargetList(dir.file("targets.txt"), {store.newTarget("chr3", 9, 20, "X")});
    EXPECT_EQ(readFile(dir.file("targets.txt")), "chr3\t10\t20\tX\n");
    // The count is passed separately and limits the output to the first three of the six values.
    cnv::writeValueList(dir.file("values.txt"), values, 3);
    EXPECT_EQ(readFile(dir.file("values.txt")), "1\n-2.5\n1e-07\n");

    try {
        m.writeText(dir.file("no/such/file.txt"));
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("CNV: Failed to open file " + dir.file("no/such/file.txt")));
    }
    // A path of any length: nothing is cut at 255 bytes.
    const std::string deep = dir.file(std::string(200, 'p'));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    // The whole path exceeds 300 characters, while each of the two long names stays below the
    // usual limit of 255 for a single name. The directory is made first because the writer does
    // not create it.
    const std::string longName = deep + "/" + std::string(100, 'q');
    cnv::writeValueList(longName, values, 1);
    EXPECT_EQ(readFile(longName), "1\n");
}

TEST(CnvTextFiles, DumpAndTangentResult)
{
    ScratchDir dir;
    cnv::LabelStore store;
    TargetWeightMatrix logs(6, 3);
    for (int t = 0; t < 6; ++t) {
        logs.targets.push_back(store.newTarget("chr1", 10 * t, 10 * t + 5, "T" + std::to_string(t)));
        for (int j = 0; j < 3; ++j)
            logs.set(t, j, std::sin(t * 3 + j));
    }
    logs.sampleNames = {"A", "B", "C"};
    std::unique_ptr<cnv::PanelOfNormals> pon(logs.svd(2));
    // Both tables may be the same matrix here. logs is declared before pon and so is destroyed
    // after it.
    pon->logNormals = &logs;
    pon->normalizedCounts = &logs;
    // Seven factors for six targets: the dump follows the number of targets, and its factor file
    // must have six lines.
    pon->targetFactors = {1, 2, 3, 4, 5, 6, 7};
    pon->targetVariances.reset(new double[6]{1, 2, 3, 4, 5, 6});
    pon->dump(dir.file("pon"));
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"pon_inverse.txt", "pon_logNormTargetList.txt", "pon_rawTargetList.txt",
                                        "pon_reduced_counts.txt", "pon_reduced_counts_inverse.txt", "pon_singular.txt",
                                        "pon_targetFactor.txt", "pon_targetList.txt", "pon_targetVar.txt"}));
    EXPECT_EQ(readFile(dir.file("pon_targetFactor.txt")), "1\n2\n3\n4\n5\n6\n");
    // The inverse has a line for each of the three samples, while the reduced counts have a line
    // for each of the six targets and a column for each of the two ranks kept.
    EXPECT_EQ(splitLines(readFile(dir.file("pon_inverse.txt"))).size(), 3u);
    EXPECT_EQ(splitLines(readFile(dir.file("pon_reduced_counts.txt"))).size(), 6u);
    EXPECT_EQ(splitTabs(splitLines(readFile(dir.file("pon_reduced_counts.txt")))[0]).size(), 2u);
    EXPECT_EQ(splitLines(readFile(dir.file("pon_targetList.txt")))[1], "chr1\t11\t15\tT1");

    TargetWeightMatrix counts(6, 2);
    // The tables share the same target objects, which store keeps alive for both.
    counts.targets = logs.targets;
    counts.sampleNames = {"case", "other"};
    for (int t = 0; t < 6; ++t)
        for (int j = 0; j < 2; ++j)
            counts.set(t, j, 100 + 10 * t + j);
    std::unique_ptr<cnv::TangentResult> r(cnv::tangentNormalize(&counts, pon.get()));
    r->writeTangentResult(dir.file("tn"), false);
    const std::vector<std::string> lines = splitLines(readFile(dir.file("tn.tn.tsv")));
    // The header and one line for each of the six targets.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "contig\tstart\tstop\tname\tcase");
    // T0 starts at 0 in memory and is written as 1, so this file is one-based, unlike the table
    // from writeReadCounts.
    EXPECT_THAT(lines[1], testing::StartsWith("chr1\t1\t5\tT0\t"));
    EXPECT_EQ(splitTabs(lines[1]).size(), 6u);
    // The beta hats are written only when the second argument is true; access gives -1 for a file
    // that does not exist.
    EXPECT_EQ(access(dir.file("tn.betaHats.txt").c_str(), F_OK), -1);
    r->writeTangentResult(dir.file("dbg"), true);
    EXPECT_EQ(splitLines(readFile(dir.file("dbg.betaHats.txt"))).size(), 2u);
    EXPECT_EQ(splitLines(readFile(dir.file("dbg.preTangent.txt")))[0], "contig\tstart\tstop\tname\tcase");
}

} // namespace
