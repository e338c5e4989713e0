// The per-read stages on small BAMs written here: cycles from the sequencer's
// first base, second-read numbering, the reads each stage leaves out, no-call
// and missing qualities, the yield arithmetic and the boolean options.
#include "algo/metrics/metrics_test_util.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

// A mapped record on chr1 (1-based pos) with mapping quality 60, no mate.
std::string rec(const std::string& name, int flag, int pos, const std::string& cigar, const std::string& seq,
                const std::string& qual, const std::string& mate = "*\t0")
{
    // The mate argument carries two SAM columns, RNEXT and PNEXT, joined by a tab, so a paired
    // record passes "=\t211". The template length stays 0 in every record made here.
    return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t60\t" + cigar + "\t" + mate +
           "\t0\t" + seq + "\t" + qual + "\tRG:Z:rg1";
}

// Each row in rows brings its own newline, so the expected file ends in three empty lines. With no
// rows, the header is followed directly by those three.
std::string mq(const std::string& rows) { return "CYCLE\tMEAN_QUALITY\n" + rows + "\n\n\n"; }
std::string qd(const std::string& rows) { return "QUALITY\tCOUNT_OF_Q\n" + rows + "\n\n\n"; }
// Unlike the other table helpers, this takes one row without its newline; the first of the two
// newlines ends the row and the second makes the single empty line that closes the file.
std::string qy(const std::string& row)
{
    return "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
           "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD\n" +
           row + "\n\n";
}
std::string bd(const std::string& rows) { return "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n" + rows + "\n"; }

// One base class at 100 percent: "A", "C", "G", "T" or "N".
std::string only(int end, int cycle, char base)
{
    std::string row = std::to_string(end) + "\t" + std::to_string(cycle);
    // The letter order must stay that of the PCT columns in bd, since the cells are written by
    // position.
    for (char c : std::string("ACGTN"))
        row += c == base ? "\t100.000000" : "\t0.000000";
    return row + "\n";
}
// For a cycle that lies inside the numbering but in which no read has a base, so the percentages
// have no total to divide by.
std::string nanRow(int end, int cycle)
{
    return std::to_string(end) + "\t" + std::to_string(cycle) + "\tnan\tnan\tnan\tnan\tnan\n";
}

// One BAM and what the stages should make of it. A stage missing from options runs with its
// defaults; a stage missing from expected still runs and must not make the driver fail, but its
// file is not compared.
struct Case {
    const char* what;
    std::vector<std::string> records;
    std::map<std::string, std::vector<std::string>> options;   // stage -> its options
    std::map<std::string, std::string> expected;               // stage -> file after line 1
};

// These strings serve as the --algo names, the output file names and the keys of both maps in
// Case. A key in options that is not listed here is never looked up, so its options would silently
// not apply.
const char* const kStages[] = {"MeanQualityByCycle", "QualDistribution", "QualityYield", "BaseDistributionByCycle"};

// Runs all four stages in a single driver call over one BAM, in a scratch directory of its own,
// then compares whole files. The match is exact: row order, number formats and closing empty lines
// all count.
void runCase(const Case& c)
{
    SCOPED_TRACE(c.what);
    // Made on the first call and reused by the later cases in the same process.
    static TestReference ref(1);
    ScratchDir dir;
    const std::string bam = writeBam(dir, c.records);
    std::vector<StageRun> stages;
    for (const char* s : kStages) {
        auto it = c.options.find(s);
        stages.push_back({s, it == c.options.end() ? std::vector<std::string>() : it->second, dir.file(s)});
    }
    CommandResult run = runStages(DRIVER_PATH, {"-r", ref.path, "-i", bam}, stages);
    // A failed run ends this case before its outputs are read. The return leaves only runCase, so
    // a caller's loop goes on to the next case.
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [stage, text] : c.expected)
        EXPECT_EQ(afterFirstLine(dir.file(stage)), text) << stage;
}

}  // namespace

TEST(MetricsStages, CyclesAndReadEnds)
{
    // Quality letters are the value plus 33: '+' is 10, '5' 20, '?' 30, 'I' 40 and 'S' 50. In the
    // first case the stored ACGTT is walked backwards as T, T, G, C, A; the bases are not
    // complemented. In the second the longest read has 6 bases, so second reads start at cycle 7,
    // and the reverse-strand mate puts its last stored base, C with quality 10, there. In the
    // third, cycle 1 averages 40 and 20 to 30, while cycle 3 has the longer read alone.
    const Case cases[] = {
        {"a reverse-strand read counts from its last stored base",
         {rec("r", 16, 101, "5M", "ACGTT", "+5?IS")},
         {},
         {{"MeanQualityByCycle", mq("1\t50.000000\n2\t40.000000\n3\t30.000000\n4\t20.000000\n5\t10.000000\n")},
          {"BaseDistributionByCycle",
           bd(only(1, 1, 'T') + only(1, 2, 'T') + only(1, 3, 'G') + only(1, 4, 'C') + only(1, 5, 'A'))}}},
        {"second reads are numbered after the longest read; cycles without bases show nan",
         {rec("p", 99, 201, "4M", "ACGT", "IIII", "=\t211"), rec("p", 147, 211, "6M", "GGGGGC", "55555+", "=\t201")},
         {},
         {{"MeanQualityByCycle", mq("1\t40.000000\n2\t40.000000\n3\t40.000000\n4\t40.000000\n5\tnan\n6\tnan\n"
                                    "7\t10.000000\n8\t20.000000\n9\t20.000000\n10\t20.000000\n11\t20.000000\n"
                                    "12\t20.000000\n")},
          {"BaseDistributionByCycle", bd(only(1, 1, 'A') + only(1, 2, 'C') + only(1, 3, 'G') + only(1, 4, 'T') +
                                         nanRow(1, 5) + nanRow(1, 6) + only(2, 7, 'C') + only(2, 8, 'G') +
                                         only(2, 9, 'G') + only(2, 10, 'G') + only(2, 11, 'G') + only(2, 12, 'G'))}}},
        {"single-end reads only: no second block",
         {rec("a", 0, 301, "3M", "AAC", "III"), rec("b", 0, 305, "2M", "AA", "55")},
         {},
         {{"MeanQualityByCycle", mq("1\t30.000000\n2\t30.000000\n3\t40.000000\n")},
          {"BaseDistributionByCycle",
           bd(only(1, 1, 'A') + only(1, 2, 'A') + only(1, 3, 'C'))}}},
    };
    for (const Case& c : cases)
        runCase(c);
}

TEST(MetricsStages, ReadsEachStageLeavesOut)
{
    // One plain read, then a QC-failed, a secondary and a supplementary one.
    const std::vector<std::string> reads = {
        rec("plain", 0, 101, "4M", "ACGT", "IIII"), rec("qcfail", 512, 102, "4M", "TTTT", "++++"),
        rec("second", 256, 103, "4M", "GGGG", "5555"), rec("suppl", 2048, 104, "4M", "CCCC", "????")};
    // Only the plain read has quality 40; the other three have 10, 20 and 30, so letting one of
    // them in would pull the means below 40.
    const std::string plainMq = mq("1\t40.000000\n2\t40.000000\n3\t40.000000\n4\t40.000000\n");
    // The equivalent yield is the sum of qualities divided by 20. By default that is (160 + 40) /
    // 20 = 10 in total and 160 / 20 = 8 for PF reads; the secondary and supplementary reads add 80
    // and 120, giving 20 and 18. In the mate case the unmapped read is missing from the base
    // distribution but still fills cycles 3 and 4 of the mean qualities.
    const Case cases[] = {
        {"defaults: QC-failed reads only in the yield totals and the base distribution",
         reads,
         {},
         {{"MeanQualityByCycle", plainMq},
          {"QualDistribution", qd("40\t4\n")},
          {"QualityYield", qy("2\t1\t4\t8\t4\t4\t4\t4\t4\t10\t8")},
          {"BaseDistributionByCycle", bd("1\t1\t50.000000\t0.000000\t0.000000\t50.000000\t0.000000\n"
                                         "1\t2\t0.000000\t50.000000\t0.000000\t50.000000\t0.000000\n"
                                         "1\t3\t0.000000\t0.000000\t50.000000\t50.000000\t0.000000\n"
                                         "1\t4\t0.000000\t0.000000\t0.000000\t100.000000\t0.000000\n")}}},
        {"options: secondary and supplementary yield, PF-only base distribution",
         reads,
         {{"QualityYield", {"--include_secondary", "true", "--include_supplementary", "true"}},
          {"BaseDistributionByCycle", {"--pf_reads_only", "true", "--aligned_reads_only", "false"}}},
         {{"MeanQualityByCycle", plainMq},
          {"QualityYield", qy("4\t3\t4\t16\t12\t12\t12\t8\t8\t20\t18")},
          {"BaseDistributionByCycle", bd(only(1, 1, 'A') + only(1, 2, 'C') + only(1, 3, 'G') + only(1, 4, 'T'))}}},
        {"aligned-only base distribution skips a placed unmapped mate; the last option given wins",
         {rec("m", 73, 101, "2M", "AC", "II", "=\t101"),
          "m\t133\tchr1\t101\t0\t*\t=\t101\t0\tTT\tII\tRG:Z:rg1"},
         {{"BaseDistributionByCycle", {"--aligned_reads_only", "false", "--aligned_reads_only", "true"}}},
         {{"MeanQualityByCycle", mq("1\t40.000000\n2\t40.000000\n3\t40.000000\n4\t40.000000\n")},
          {"BaseDistributionByCycle", bd(only(1, 1, 'A') + only(1, 2, 'C'))}}},
        {"a record without stored bases never counts",
         {rec("plain", 0, 101, "4M", "ACGT", "IIII"), rec("empty", 0, 102, "4M", "*", "*")},
         {},
         {{"MeanQualityByCycle", plainMq}, {"QualityYield", qy("1\t1\t4\t4\t4\t4\t4\t4\t4\t8\t8")}}},
    };
    for (const Case& c : cases)
        runCase(c);
}

TEST(MetricsStages, QualityValues)
{
    // The yield division drops the remainder. The no-call case sums to 30 + 30 + 20 + 30 + 2 =
    // 112, giving 5; its N counts in the yield though not in the distribution. Four missing
    // qualities give 4 * 255 / 20 = 51, and 29 + 30 = 59 gives 2.
    const Case cases[] = {
        {"no-call bases are left out of the distribution",
         {rec("r", 0, 101, "5M", "ACGTN", "??5?#")},
         {},
         {{"QualDistribution", qd("20\t1\n30\t3\n")}, {"QualityYield", qy("1\t1\t5\t5\t5\t4\t4\t3\t3\t5\t5")}}},
        {"missing qualities: skipped by the distribution, counted as 255 elsewhere",
         {rec("r", 0, 101, "4M", "ACGT", "*")},
         {},
         {{"QualDistribution", qd("")},
          {"MeanQualityByCycle", mq("1\t255.000000\n2\t255.000000\n3\t255.000000\n4\t255.000000\n")},
          {"QualityYield", qy("1\t1\t4\t4\t4\t4\t4\t4\t4\t51\t51")}}},
        {"qualities summing to 39 give a yield of 1; 19 is below Q20",
         {rec("r", 0, 101, "2M", "AC", "45")},
         {},
         {{"QualityYield", qy("1\t1\t2\t2\t2\t1\t1\t0\t0\t1\t1")}}},
        {"29 counts as Q20 only, 30 as both",
         {rec("r", 0, 101, "2M", "AC", ">?")},
         {},
         {{"QualityYield", qy("1\t1\t2\t2\t2\t2\t2\t1\t1\t2\t2")}}},
    };
    for (const Case& c : cases)
        runCase(c);
}

TEST(MetricsStages, ReadLengthIsTheTruncatedMean)
{
    const std::string q100(100, 'I'), q101(101, 'I');
    const std::string s100(100, 'A'), s101(101, 'A');
    // The mean length 301 / 3 = 100.33 is reported as 100, while the base totals keep all 301
    // bases. At quality 40 the yield is 301 * 40 / 20 = 602, which a product of the shortened
    // length and the read count would miss.
    const Case c = {"lengths 100, 100 and 101",
                    {rec("a", 0, 101, "100M", s100, q100), rec("b", 0, 201, "100M", s100, q100),
                     rec("c", 0, 301, "101M", s101, q101)},
                    {},
                    {{"QualityYield", qy("3\t3\t100\t301\t301\t301\t301\t301\t301\t602\t602")}}};
    runCase(c);
}
