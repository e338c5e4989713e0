// The read-metrics framework through the driver: the frames of empty tables,
// which step hands each read over (interval starts and gaps, the mask, the
// unmapped pass), the reference span and mates that come with it; and the
// constructor, run-mode and output failures of the stages.
#include "algo/metrics/metrics_test_util.h"
#include "support/MetricsTables.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

// A record with 1-based pos, its length of A bases at quality 40, CIGAR "<n>M" unless given.
std::string rec(const std::string& name, int flag, const std::string& contig, int pos, int length,
                const std::string& mate = "*\t0", std::string cigar = "")
{
    // length is the number of read bases, not the reference span: a CIGAR passed in has to consume
    // exactly that many, as 50M1100D50M does for 100.
    if (cigar.empty())
        cigar = std::to_string(length) + "M";
    // mate fills two SAM columns, the mate's contig and position, and so carries its own tab. The
    // template length stays 0.
    return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t60\t" + cigar + "\t" +
           mate + "\t0\t" + std::string((size_t)length, 'A') + "\t" + std::string((size_t)length, 'I') + "\tRG:Z:rg1";
}

// The recorder's rows by read name (each name must come once per flag).
std::map<std::string, std::map<std::string, std::string>> recorded(const std::string& path)
{
    const MetricsTable t = readOurMetrics(path).at(0);
    std::map<std::string, std::map<std::string, std::string>> rows;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        // The flag is part of the key because mates share a name: the pair P becomes P/99 and
        // P/147.
        const std::string key = t.cell(r, "READ") + "/" + t.cell(r, "FLAG");
        // This check does not stop the function, so after a failure the later row overwrites the
        // earlier one in the map.
        EXPECT_EQ(rows.count(key), 0u) << key << " handed over twice";
        for (const std::string& c : t.columns)
            rows[key][c] = t.cell(r, c);
    }
    return rows;
}

// The code of the upper-cased reference base at a 0-based position.
std::string refCode(const std::string& ref, const std::string& contig, int pos0)
{
    // samtools regions are 1-based with both ends included, so position 3050 becomes 3051-3051, a
    // single base.
    const std::string region = contig + ":" + std::to_string(pos0 + 1) + "-" + std::to_string(pos0 + 1);
    const std::string out = mustRun({"/usr/bin/samtools", "faidx", ref, region});
    // The sequence starts after the newline that ends the FASTA header. toupper returns an int, so
    // the result is a decimal code, such as "65" for A, as the recorder prints it.
    return std::to_string(std::toupper((unsigned char)out[out.find('\n') + 1]));
}

}  // namespace

TEST(ReadMetricsFramework, NoReadsGiveTheExactFrames)
{
    TestReference ref(2);
    ScratchDir dir;
    const std::string bam = writeBam(dir, {});
    CommandResult run = runStages(DRIVER_PATH, {"-r", ref.path, "-i", bam}, fourStages(dir, "empty"));
    ASSERT_EQ(run.status, 0) << run.err;
    // This table is compared whole, with its command line; the others skip that first line and
    // check only what follows.
    EXPECT_EQ(readFile(dir.file("empty.mq")), "#MirovaneCommandLine: " + DRIVER_PATH + " -r " + ref.path + " -i " + bam +
                                                  " --algo MeanQualityByCycle " + dir.file("empty.mq") +
                                                  "\nCYCLE\tMEAN_QUALITY\n\n\n\n");
    EXPECT_EQ(afterFirstLine(dir.file("empty.qd")), "QUALITY\tCOUNT_OF_Q\n\n\n\n");
    // Even without reads the yield table has its one row, eleven zeros under eleven columns; the
    // other tables have none.
    EXPECT_EQ(afterFirstLine(dir.file("empty.qy")),
              "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
              "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD\n0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n\n");
    EXPECT_EQ(afterFirstLine(dir.file("empty.bd")), "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n\n");
    // A finished run may leave its final outputs but no file with .tmp in its name.
    for (const std::string& name : listDir(dir.path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(ReadMetricsFramework, EachReadIsHandedOverOnceWhereItStarts)
{
    TestReference ref(4);
    ScratchDir dir;
    const std::string bam = writeBam(
        dir, {
                 // Intervals [1000, 2000) and [3000, 4000) of chr1, [20000, 21000) of chr1, [5000, 6000) of chr2.
                 rec("P", 99, "chr1", 1091, 100, "=\t1151"),    // in step [1000, 1100)
                 rec("P", 147, "chr1", 1151, 100, "=\t1091"),   // its mate started a step earlier
                 rec("gap", 0, "chr1", 1951, 100, "*\t0", "50M1100D50M"),   // spans both intervals
                 rec("between", 0, "chr1", 2501, 100),            // in no interval
                 rec("before", 0, "chr1", 2961, 60),              // starts before the second interval
                 rec("inside", 0, "chr1", 3051, 100),
                 rec("late", 0, "chr1", 19951, 100),                // starts before a late interval
                 rec("chr2first", 0, "chr2", 4951, 100),            // before the first interval of chr2
                 rec("pastEnd", 0, "chrM", 691, 20),              // runs past the contig: marked malformed
             });
    // The 100 after the slash sets the step length the record comments refer to. The interval list
    // is 1-based and inclusive, so chr1:1001-2000 is [1000, 2000), and a bare chrM takes the whole
    // contig.
    CommandResult run = runStages(DRIVER_TEST_PATH,
                                  {"-r", ref.path, "-i", bam, "--traverse_param", "1000000/100", "--interval",
                                   "chr1:1001-2000,chr1:3001-4000,chr1:20001-21000,chr2:5001-6000,chrM"},
                                  {{"_ReadMetricsRecorder", {}, dir.file("rec.txt")}});
    ASSERT_EQ(run.status, 0) << run.err;
    auto rows = recorded(dir.file("rec.txt"));
    std::vector<std::string> names;
    for (const auto& kv : rows)
        names.push_back(kv.first);
    // The names come sorted from the map, capitals first, not in the order of the BAM. "between"
    // and "pastEnd" are absent. "gap" covers 1950-2000 and 3100-3150, in two intervals, and still
    // may appear only once; recorded() reports a repeat.
    EXPECT_EQ(names, (std::vector<std::string>{"P/147", "P/99", "before/0", "chr2first/0", "gap/0", "inside/0",
                                               "late/0"}));

    // The mate comes with the later read only: P/99 starts at 1090, in a step that ends before
    // P/147 begins at 1150. A read missing from rows gives an empty string here, so the check
    // fails without a crash.
    EXPECT_EQ(rows["P/99"]["MATE"], "-");
    EXPECT_EQ(rows["P/147"]["MATE"], "P");
    // The first step of an interval fetches from the kept reads' smallest
    // start, not from the previous interval's end (or 0).
    const struct {
        const char* read;
        const char* start;
        const char* length;
    } spans[] = {
        {"before/0", "2960", "190"},   // kept with "inside" (3050-3150); "gap" went with the first interval
        {"inside/0", "2960", "190"},
        {"late/0", "19950", "100"},
        {"chr2first/0", "4950", "100"},
    };
    for (const auto& s : spans) {
        // Reads handed over in the same step share one span: "before" starts at 2960 and "inside"
        // ends at 3150, which gives 190 bases for both. "late" is alone in its step, so its span
        // is its own 100 bases from 19950, though the interval starts at 20000.
        EXPECT_EQ(rows[s.read]["REF_START"], s.start) << s.read;
        EXPECT_EQ(rows[s.read]["REF_LENGTH"], s.length) << s.read;
    }
    // The base under "inside" lies 90 into its span (3050 - 2960), so this fails if the recorder's
    // lookup ignores where the span starts.
    EXPECT_EQ(rows["inside/0"]["REF_AT_POS"], refCode(ref.path, "chr1", 3050));
    EXPECT_EQ(rows["late/0"]["REF_AT_POS"], refCode(ref.path, "chr1", 19950));
    // REF_FIRST is the base at the start of the span, which for this read is also its own start.
    EXPECT_EQ(rows["chr2first/0"]["REF_FIRST"], refCode(ref.path, "chr2", 4950));
}

TEST(ReadMetricsFramework, UnmappedReadsWithoutCoordinatesComeOnce)
{
    TestReference ref(6);
    ScratchDir dir;
    // Flags 77 and 141 mark the first and second read of a pair with both ends unmapped; contig *
    // and position 0 leave them without a place, so no interval or step can reach them.
    const std::string bam = writeBam(dir, {rec("mapped", 0, "chr1", 101, 50),
                                          "u\t77\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1",
                                          "u\t141\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1"});
    for (const char* threads : {"1", "8"}) {
        const std::string out = dir.file(std::string("rec") + threads);
        CommandResult run = runStages(DRIVER_TEST_PATH, {"-r", ref.path, "-i", bam, "-t", threads},
                                      {{"_ReadMetricsRecorder", {}, out}});
        ASSERT_EQ(run.status, 0) << run.err;
        auto rows = recorded(out);
        // One row for each of the three records; with 8 threads a pass over the unmapped reads
        // made by more than one worker would show up as a repeat in recorded().
        ASSERT_EQ(rows.size(), 3u);
        for (const char* u : {"u/77", "u/141"}) {
            // With no contig to fetch from, the reads come with a span of one zero byte at 0, so
            // REF_FIRST is 0 and not the code of a letter.
            EXPECT_EQ(rows[u]["REF_START"], "0") << u;
            EXPECT_EQ(rows[u]["REF_LENGTH"], "1") << u;
            EXPECT_EQ(rows[u]["REF_FIRST"], "0") << u;
            // The two reads share a name and are flagged as a pair, yet neither is given the other
            // as mate.
            EXPECT_EQ(rows[u]["MATE"], "-") << u;
        }
    }
}

TEST(ReadMetricsFramework, ConstructorErrorsLeaveNoFile)
{
    TestReference ref(8);
    ScratchDir dir;
    const std::string bam = writeBam(dir, {rec("r", 0, "chr1", 101, 50)});
    const std::string out = dir.file("out");
    // The outputs get a directory of their own, so that listing it shows only what the stages left
    // and not the BAM or its companions.
    mkdir(out.c_str(), 0755);
    const std::string o1 = out + "/a.txt", o2 = out + "/b.txt";
    const std::vector<std::string> both = {"-r", ref.path, "-i", bam};
    const struct {
        std::vector<std::string> driverArgs;
        // The output field of a StageRun ends the stage's arguments, and some cases use that: with
        // o1 among the options and "--include_secondary" as output, the option comes last and
        // lacks a value; with {o1} and o2 there are two positional arguments.
        std::vector<StageRun> stages;
        std::string message;
    } cases[] = {
        {both, {{"MeanQualityByCycle", {"--bogus"}, o1}},
         "MeanQualityByCycle: unknown option; see driver --help algo MeanQualityByCycle"},
        {both, {{"QualDistribution", {"--include_no_calls", "true"}, o1}},
         "QualDistribution: unknown option; see driver --help algo QualDistribution"},
        {both, {{"QualityYield", {o1}, "--include_secondary"}},
         "QualityYield: unknown option; see driver --help algo QualityYield"},   // no value
        {both, {{"QualityYield", {"--include_secondary", "TRUE"}, o1}},
         "QualityYield: set true or false for argument include_secondary"},
        {both, {{"BaseDistributionByCycle", {"--pf_reads_only", "yes"}, o1}},
         "BaseDistributionByCycle: set true or false for argument pf_reads_only"},
        {both, {{"QualDistribution", {o1}, o2}}, "QualDistribution: extra argument after output"},
        {{}, {{"QualityYield", {}, o1}}, "Error: QualityYield: Missing reference and bam input (-r, -i)"},
        {{"-i", bam}, {{"BaseDistributionByCycle", {}, o1}}, "Error: BaseDistributionByCycle: Missing reference (-r)"},
        {{"-r", ref.path}, {{"MeanQualityByCycle", {}, o1}}, "Error: MeanQualityByCycle: Missing bam input"},
        {both, {{"QualityYield", {}, out + "/missing/x.txt"}},
         "QualityYield: Cannot write output file " + out + "/missing/x.txt: No such file or directory"},
        // A stage built before the failing one removes its begun output.
        {both, {{"QualityYield", {}, o1}, {"MeanQualityByCycle", {"--bogus"}, o2}},
         "MeanQualityByCycle: unknown option; see driver --help algo MeanQualityByCycle"},
        {{"-r", ref.path, "-i", bam, "--shard", "chr1:1-25000"}, {{"QualityYield", {}, o1}},
         "Algo QualityYield does not support sharded traversal mode"},
    };
    for (const auto& c : cases) {
        CommandResult run = runStages(DRIVER_PATH, c.driverArgs, c.stages);
        EXPECT_EQ(run.status, 1) << c.message << "\n" << run.err;
        // The added newline makes the message match up to the end of its line, so extra text after
        // it fails the case.
        EXPECT_NE(run.err.find(c.message + "\n"), std::string::npos) << run.err;
        // The directory is shared by all cases and must be empty after each, including the one
        // where QualityYield was set up before the next stage failed. A file left by one case
        // would also fail those after it.
        EXPECT_EQ(listDir(out), std::vector<std::string>()) << c.message;
    }

    // Run by hand, since a StageRun always supplies an output and this command line has to end at
    // the stage name.
    CommandResult run = runCommand({DRIVER_PATH, "-r", ref.path, "-i", bam, "--algo", "QualityYield"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("QualityYield: missing output file\n"), std::string::npos) << run.err;
}

TEST(ReadMetricsFramework, HelpPrintsUsageAndCreatesNothing)
{
    ScratchDir dir;
    // An output path is given on purpose: with --help the stage must print its usage, exit with 0
    // and leave that path alone, which the listing at the end checks.
    CommandResult run = runCommand({DRIVER_PATH, "--help", "--algo", "MeanQualityByCycle", dir.file("mq.txt")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Usage for MeanQualityByCycle:\n  driver -i input.bam -r reference.fasta [driver_options] "
                           "\\\n         --algo MeanQualityByCycle mq_metrics.txt\n\nOptions for MeanQualityByCycle:\n"),
              std::string::npos)
        << run.err;
    // No output, BAM or reference is given here, so help has to come before the checks that would
    // otherwise reject the command.
    run = runCommand({DRIVER_PATH, "--help", "--algo", "QualityYield"});
    EXPECT_NE(run.err.find("      --include_supplementary\n                        Include bases from supplementary "
                           "alignments in metrics\n                        (default: false)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>());
}

TEST(ReadMetricsFramework, FailedWritesAndReferenceReadsAreErrors)
{
    TestReference ref(9);
    ScratchDir dir;
    const std::string bam = writeBam(dir, {rec("r", 0, "chr1", 20001, 50)});

    // /dev/full opens normally and fails each write with "No space left on device", so this
    // reaches the error path of writing, not the one of opening tested above.
    CommandResult run = runStages(DRIVER_PATH, {"-r", ref.path, "-i", bam}, {{"QualityYield", {}, "/dev/full"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: QualityYield: Failed to write to /dev/full: No space left on device\n"),
              std::string::npos)
        << run.err;

    // A FASTA cut short under its index: the fetch of a stage that compares
    // reads with the reference fails and the run stops; a stage that looks
    // at the reads alone never reads it.
    const std::string cut = dir.file("cut.fa");
    // Each temporary stream closes at the end of its statement, so both files are complete on disk
    // before the driver starts.
    std::ofstream(cut) << readFile(ref.path).substr(0, 12000);
    // The index stays whole and still promises bases the FASTA no longer has. The read at 20001
    // lies beyond the 12000 bytes kept, so opening works and only the fetch fails.
    std::ofstream(cut + ".fai") << readFile(ref.path + ".fai");
    run = runStages(DRIVER_PATH, {"-r", cut, "-i", bam}, {{"AlignmentStat", {}, dir.file("as.txt")}});
    EXPECT_NE(run.status, 0);
    // The region in the message is the span of the one read, 50 bases from 20001, in 1-based
    // inclusive form.
    EXPECT_NE(run.err.find("AlignmentStat: Failed to fetch reference bases chr1:20001-20050"), std::string::npos)
        << run.err;
    // The failed stage must not leave an output that could pass for a finished table.
    EXPECT_FALSE(std::ifstream(dir.file("as.txt")).good());
    // Same cut reference and same read, so the success here shows that the failure above came from
    // the fetch and not from loading the reference.
    run = runStages(DRIVER_PATH, {"-r", cut, "-i", bam}, {{"MeanQualityByCycle", {}, dir.file("mq.txt")}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::ifstream(dir.file("mq.txt")).good());
}
