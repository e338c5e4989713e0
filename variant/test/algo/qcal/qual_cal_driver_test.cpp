// The QualCal stage and the QualCalFilter end to end, through the real
// driver: tables learnt from
// reads simulated with known miscalibration (simulate_miscalibrated.py, over a
// slice of the vt-examples chromosome 20) against the errors the reads carry,
// recalibrated output against its own mismatch counts, the plot CSV against
// a recomputation, art_illumina reads aligned by bwa mem, identical tables
// across threads, shard sizes, batches, partials and stages, which reads a
// step counts, the stage's mode and option errors, and the filter's options.
// The independent checks are in qcal_checks.py.
#include "support/RunCommand.h"
#include "support/MadeOnce.h"
#include "support/SimulatedReads.h"

#include "algo/qcal/qcal_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kSamtools = "/usr/bin/samtools";

std::string here(const std::string& name) { return std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/qcal/" + name; }

CommandResult runDriver(std::vector<std::string> args)
{
    args.insert(args.begin(), DRIVER_PATH);
    return runCommand(args);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs a check of qcal_checks.py; its output, with a test failure when it fails.
std::string check(std::vector<std::string> args)
{
    args.insert(args.begin(), {kPython, here("qcal_checks.py")});
    CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

// The number after "checked " in a check's output line ending in what.
int checkedCount(const std::string& out, const std::string& what)
{
    for (const std::string& line : splitLines(out))
        if (line.rfind("checked ", 0) == 0 && contains(line, what))
            return std::stoi(line.substr(8));
    return -1;
}

// Reads of two read groups made miscalibrated by known amounts (see the
// script): made once per coverage and version of the script, and shared by
// the test processes, which read them only; outputs go to a folder of one's
// own.
struct Miscalibrated {
    explicit Miscalibrated(const std::string& coverage)
        : made(madeOnce("qcal-miscalibrated-" + coverage,
                        "coverage " + coverage + "; " +
                            std::to_string(std::hash<std::string>()(readFile(here("simulate_miscalibrated.py")))),
                        [&](const std::string& dir) {
                            mustRun({kPython, here("simulate_miscalibrated.py"), dir, "--coverage", coverage});
                        })),
          ref(made + "/ref.fa"), bam(made + "/sim.bam"), known(made + "/known.vcf.gz"), truth(made + "/truth.tsv")
    {
    }
    std::string file(const std::string& name) const { return out.file(name); }

    std::string made;
    std::string ref, bam, known, truth;
    ScratchDir out;
};

// The field of a table row that starts with the given fields.
double tableField(const std::string& table, const std::string& start, size_t field)
{
    for (const std::string& line : splitLines(readFile(table)))
        if (line.rfind(start, 0) == 0)
            return std::stod(splitTabs(line)[field]);
    ADD_FAILURE() << "no row " << start << " in " << table;
    return 0;
}

// The records of a BAM file as SAM text, all or those overlapping a region.
std::string samView(const std::string& bam, const std::string& region = "")
{
    std::vector<std::string> args = {kSamtools, "view", bam};
    if (!region.empty())
        args.push_back(region);
    return mustRun(args);
}

// Enough reads of the simulation to compare records one by one.
const std::string kSlice = "20:1-250000";

}  // namespace

// Under ctest a setup test makes the reads before the tests below; run
// alone, the first of them does.
TEST(SharedData, MakeMiscalibratedReads) { EXPECT_FALSE(readFile(Miscalibrated("10").truth).empty()); }

TEST(QualCalStage, TablesLearnTheErrorsTheReadsCarry)
{
    Miscalibrated sim("10");
    const std::string masked = sim.file("masked.table"), unmasked = sim.file("unmasked.table");
    CommandResult r =
        runDriver({"-r", sim.ref, "-i", sim.bam, "-t", "8", "--algo", "QualCal", "-k", sim.known, masked});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "Missing VCF"));
    // Every cell with 2,000 errors, the I and D read-group rows included.
    EXPECT_GE(checkedCount(check({"truth", masked, sim.truth}), "cells"), 20);
    EXPECT_NEAR(tableField(masked, "rgA\tI\t", 2), 40, 1);
    EXPECT_NEAR(tableField(masked, "rgB\tD\t", 2), 35, 1);

    // Without known sites the planted SNPs count as errors: every cell
    // follows the unmasked counts, observations exactly (each read counted
    // once across steps and shards).
    r = runDriver({"-r", sim.ref, "-i", sim.bam, "-t", "8", "--algo", "QualCal", unmasked});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "QualCal: Missing VCF file of known polymorphic sites, this may lead to inaccurate "
                                "results\n"))
        << r.err;
    EXPECT_GE(checkedCount(check({"truth", unmasked, sim.truth, "--unmasked"}), "cells"), 20);
    // One SNP per 1,000 bases costs the best bins more than a quality.
    EXPECT_GT(tableField(masked, "rgA\t35\tM\t", 3) - tableField(unmasked, "rgA\t35\tM\t", 3), 1.5);
}

TEST(QualCalStage, RecalibratedReadsErrAtTheirQualities)
{
    Miscalibrated sim("10");
    const std::string table = sim.file("recal.table"), recal = sim.file("recal.bam");
    CommandResult r =
        runDriver({"-r", sim.ref, "-i", sim.bam, "-t", "8", "--algo", "QualCal", "-k", sim.known, table});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDriver({"-r", sim.ref, "-i", sim.bam, "-t", "8", "--read_filter", "QualCalFilter,table=" + table + ",keep_oq=true",
                   "--algo", "ReadWriter", recal});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", recal}).status, 0);
    const std::string bins = check({"bins", sim.ref, sim.known, sim.bam, recal, "rgA=5,rgB=2"});
    EXPECT_GE(checkedCount(bins, "output bins"), 5);
    EXPECT_GE(checkedCount(bins, "input bins"), 5);

    // "-q" applies the same table without keeping OQ.
    const std::string viaOption = sim.file("q.bam");
    r = runDriver({"-r", sim.ref, "-i", sim.bam, "-t", "8", "-q", table, "--algo", "ReadWriter", viaOption});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> kept = splitLines(samView(recal, kSlice)), plain = splitLines(samView(viaOption, kSlice));
    ASSERT_EQ(kept.size(), plain.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i].substr(0, kept[i].find("\tOQ:Z:")), plain[i]) << i;
        ASSERT_TRUE(contains(kept[i], "\tOQ:Z:"));
    }

    // OQ restores the input exactly; the removals follow the options,
    // whatever their order.
    struct Restore {
        std::string filter;
        bool oq, bibd;
    };
    const std::string original = samView(sim.bam, kSlice);
    for (const Restore& c : {Restore{"QualCalFilter,use_oq=true", false, false},
                             Restore{"QualCalFilter,use_oq=true,remove_oq=false", true, false},
                             Restore{"QualCalFilter,remove_bi_bd=false,use_oq=true", false, true}}) {
        const std::string out = sim.file("restored.bam");
        r = runDriver({"-r", sim.ref, "-i", recal, "-t", "8", "--read_filter", c.filter, "--algo", "ReadWriter", out});
        ASSERT_EQ(r.status, 0) << c.filter << r.err;
        const std::string restored = samView(out, kSlice);
        if (!c.oq && !c.bibd) {
            EXPECT_EQ(restored, original) << c.filter;
            continue;
        }
        std::vector<std::string> lines = splitLines(restored), inputs = splitLines(original);
        ASSERT_EQ(lines.size(), inputs.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> f = splitTabs(lines[i]), in = splitTabs(inputs[i]);
            ASSERT_EQ(std::vector<std::string>(f.begin(), f.begin() + 11), std::vector<std::string>(in.begin(), in.begin() + 11));
            ASSERT_EQ(contains(lines[i], "\tOQ:Z:" + f[10]), c.oq) << c.filter << " " << lines[i];
            ASSERT_EQ(contains(lines[i], "\tBI:Z:") && contains(lines[i], "\tBD:Z:"), c.bibd) << c.filter;
        }
    }

    // The plot of the tables before and after: every row recomputed from
    // the tables, and after recalibration the well-observed rows are
    // accurate.
    const std::string after = sim.file("after.table"), plot = sim.file("plot.csv");
    r = runDriver({"-r", sim.ref, "-i", recal, "-t", "8", "--algo", "QualCal", "-k", sim.known, after});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDriver({"--algo", "QualCal", "--plot", "--before", table, "--after", after, plot});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rows = check({"plot", plot, "Before=" + table, "After=" + after});
    EXPECT_GE(checkedCount(rows, "after-rows"), 10);
    // The hidden "qcal" input comes last; the cycle values sort as text.
    r = runDriver({"--algo", "QualCal", "--plot", "--qcal", table, "--after", after, plot});
    ASSERT_EQ(r.status, 0) << r.err;
    check({"plot", plot, "After=" + after, "QCal=" + table});
    const std::string text = readFile(plot);
    EXPECT_LT(text.find("rgA,10,Cycle,Base Substitution"), text.find("rgA,2,Cycle,Base Substitution"));
}

TEST(QualCalStage, PlotOfTablesWithoutRowsIsItsHeader)
{
    ScratchDir dir;
    qcaltest::writeText(dir.file("empty.table"), qcaltest::TableFixture().text());
    CommandResult r = runDriver({"--algo", "QualCal", "--plot", "--before", dir.file("empty.table"), "--after",
                                 dir.file("empty.table"), dir.file("plot.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("plot.csv")), "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,"
                                              "EmpiricalQuality,AverageReportedQuality,Accuracy,Recalibration\n");
}

TEST(QualCalStage, RealisticReadsAreCalibratedAfterwards)
{
    ScratchDir dir;
    // A slice of the reference, art_illumina pairs aligned by bwa mem whose
    // qualities are raised by 5.
    mustRun({kPython, here("simulate_miscalibrated.py"), dir.path(), "--coverage", "0", "--no-truth"});
    const std::string ref = dir.file("ref.fa");
    mustRun({"/usr/bin/art_illumina", "-ss", "HS25", "-i", ref, "-p", "-l", "150", "-f", "5", "-m", "350", "-s", "30",
             "-rs", "7", "-na", "-q", "-o", dir.file("art")});
    mustRun({"/usr/bin/bwa", "index", ref});
    const std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "4", "-R", "@RG\\tID:art\\tPL:ILLUMINA\\tPU:u1\\tSM:s1",
                                     ref, dir.file("art1.fq"), dir.file("art2.fq")});
    std::ofstream(dir.file("art.sam")) << sam;
    const std::string raise =
        "import pysam, sys\n"
        "up = {c: min(c + 5, 126) for c in range(33, 127)}\n"
        "with pysam.AlignmentFile(sys.argv[1]) as i, pysam.AlignmentFile(sys.argv[2], 'wb', template=i) as o:\n"
        "    for r in i:\n"
        "        q = r.query_qualities\n"
        "        if q is not None:\n"
        "            r.query_qualities = pysam.qualitystring_to_array(r.qual.translate(up))\n"
        "        o.write(r)\n";
    std::ofstream(dir.file("raise.py")) << raise;
    mustRun({kPython, dir.file("raise.py"), dir.file("art.sam"), dir.file("raised.bam")});
    const std::string bam = dir.file("art.bam");
    mustRun({kSamtools, "sort", "-o", bam, dir.file("raised.bam")});
    mustRun({kSamtools, "index", bam});

    CommandResult r = runDriver({"-r", ref, "-i", bam, "-t", "8", "--algo", "QualCal", dir.file("art.table")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDriver({"-r", ref, "-i", bam, "-t", "8", "-q", dir.file("art.table"), "--algo", "ReadWriter",
                   dir.file("recal.bam")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(checkedCount(check({"realistic", ref, dir.file("recal.bam")}), "bins"), 4);
}

TEST(QualCalStage, SameTablesForThreadsShardsBatchesPartialsAndStages)
{
    Miscalibrated sim("3");
    auto calibrate = [&](const std::string& out, std::vector<std::string> driverArgs,
                         std::vector<std::string> stageArgs = {}) {
        std::vector<std::string> args = {"-r", sim.ref, "-i", sim.bam};
        args.insert(args.end(), driverArgs.begin(), driverArgs.end());
        args.insert(args.end(), {"--algo", "QualCal", "-k", sim.known});
        args.insert(args.end(), stageArgs.begin(), stageArgs.end());
        args.push_back(sim.file(out));
        CommandResult r = runDriver(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return sim.file(out);
    };
    const std::string base = readFile(calibrate("base", {"-t", "8"}));
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(readFile(calibrate("t1", {"-t", "1"})), base);
    EXPECT_EQ(readFile(calibrate("small", {"-t", "8", "--traverse_param", "150000/700"})), base);
    EXPECT_EQ(readFile(calibrate("large", {"-t", "3", "--traverse_param", "700000/3000"})), base);
    EXPECT_EQ(readFile(calibrate("c1", {"-t", "8"}, {"--chunk_size", "1"})), base);
    EXPECT_EQ(readFile(calibrate("c7", {"-t", "8"}, {"--chunk_size", "7"})), base);

    // Two stages of one run keep apart and write the same table.
    CommandResult r = runDriver({"-r", sim.ref, "-i", sim.bam, "-t", "8", "--algo", "QualCal", "-k", sim.known,
                                 sim.file("one"), "--algo", "QualCal", "-k", sim.known, sim.file("two")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(sim.file("one")), base);
    EXPECT_EQ(readFile(sim.file("two")), base);

    // Sharded runs write partials; their merge is the whole table.
    const std::string p1 = calibrate("p1", {"-t", "8", "--shard", "20:1-700000"});
    const std::string p2 = calibrate("p2", {"-t", "4", "--shard", "20:700001-1500000"});
    const std::string p3 = calibrate("p3", {"-t", "2", "--shard", "20:1500001-,NO_COOR"});
    EXPECT_NE(readFile(p1).substr(0, 20), base.substr(0, 20));
    r = runDriver({"--algo", "QualCal", "--merge", sim.file("merged"), p1, p2, p3});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(sim.file("merged")), base);

    // A merge takes the maximum cycle of its partials from its option.
    const std::string wide = calibrate("wide", {"-t", "8", "--shard", "20:1-700000"}, {"--cycle_val_max", "300"});
    r = runDriver({"--algo", "QualCal", "--cycle_val_max", "300", "--merge", sim.file("wide.table"), wide});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(readFile(sim.file("wide.table")), "\nmaximum_cycle_value\t300\n"));

    // A partial that cannot be added fails the merge and leaves no table.
    const std::string part = readFile(p1);
    std::ofstream(sim.file("cut")) << part.substr(0, part.size() / 2);
    struct Bad {
        std::string file, message;
    };
    for (const Bad& b : {Bad{sim.file("cut"), "File " + sim.file("cut") + " terminated unexpectedly\n"},
                         Bad{sim.file("absent"), "Error: Failed to open file " + sim.file("absent") + ": "},
                         Bad{wide, "Error: partial table " + wide + " was collected with other arguments"}}) {
        r = runDriver({"--algo", "QualCal", "--merge", sim.file("failed"), p2, b.file});
        EXPECT_EQ(r.status, 1) << b.file;
        EXPECT_TRUE(contains(r.err, b.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "QualCal: cannot merge partial table " + b.file + "\n")) << r.err;
        EXPECT_EQ(runCommand({"/usr/bin/test", "-e", sim.file("failed")}).status, 1);
    }
}

namespace {

// A random reference and hand-made reads, each 50 bases long (see each test).
struct Handmade {
    ScratchDir dir;
    std::string ref = dir.file("ref.fa"), bam = dir.file("reads.bam"), bases;

    Handmade()
    {
        std::mt19937 rng(5);
        for (int i = 0; i < 6000; ++i)
            bases += "ACGT"[rng() % 4];
        std::ofstream fa(ref);
        fa << ">chr1\n";
        for (size_t i = 0; i < bases.size(); i += 60)
            fa << bases.substr(i, 60) << "\n";
        fa.close();
        mustRun({kSamtools, "faidx", ref});
    }

    // One unpaired read: bases from the reference under its M operations,
    // the third base changed (so BAQ runs), quality 30.
    std::string read(const std::string& name, int flag, int pos, int mapq, const std::string& cigar,
                     const std::string& group, const std::string& tags = "") const
    {
        std::string seq;
        int at = pos, n = 0;
        for (char c : cigar) {
            if (isdigit((unsigned char)c)) {
                n = n * 10 + (c - '0');
                continue;
            }
            if (c == 'M')
                seq += bases.substr((size_t)at, (size_t)n);
            at += n;
            n = 0;
        }
        seq[2] = seq[2] == 'A' ? 'C' : 'A';
        return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t" + std::to_string(mapq) +
               "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), '?') + "\tRG:Z:" + group + tags +
               "\n";
    }

    void write(const std::string& records, const std::string& groups) const
    {
        samToIndexedBam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:6000\n" + groups + records, bam);
    }
};

// The observations of a read group's substitution row, 0 without one.
long observations(const std::string& table, const std::string& group)
{
    for (const std::string& line : splitLines(readFile(table)))
        if (line.rfind(group + "\tM\t", 0) == 0)
            return std::stol(splitTabs(line)[4]);
    return 0;
}

}  // namespace

TEST(QualCalStage, WhichReadsAStepCounts)
{
    Handmade h;
    std::string records;
    // Counted (50 bases each): read starts that straddle steps and intervals.
    for (int pos : {100, 400, 975, 1300, 1990, 2005, 2600, 2960, 3500, 4200})
        records += h.read("r" + std::to_string(pos), pos % 3 ? 0 : 16, pos, 60, "50M", "rg1");
    // Never counted with the default mask: mapping quality 0 and 255, a
    // spliced read, a read of a group without platform; duplicate and
    // secondary unless let in, QC-failed never.
    records += h.read("q0", 0, 150, 0, "50M", "rg1") + h.read("q255", 0, 160, 255, "50M", "rg1") +
               h.read("dup", 0x400, 170, 60, "50M", "rg1") + h.read("second", 0x100, 180, 60, "50M", "rg1") +
               h.read("qcfail", 0x200, 190, 60, "50M", "rg1") + h.read("spliced", 0, 200, 60, "20M50N30M", "rg1") +
               h.read("noplatform", 0, 210, 60, "50M", "rg2");
    h.write(records, "@RG\tID:rg1\tPL:ILLUMINA\tSM:s\n@RG\tID:rg2\tSM:s\n");
    struct Case {
        std::vector<std::string> driver, stage;
        long observations;
    };
    const std::vector<Case> cases = {
        {{"-t", "1"}, {}, 500},
        {{"-t", "8", "--traverse_param", "1000/50"}, {}, 500},
        {{"-t", "8"}, {"--read_flag_mask", "pass=DUP+SECONDARY+QCFAIL"}, 600},
        // Intervals [1000, 2000) and [2020, 3000): the reads at 975 (before
        // the contig's first interval), 1300, 1990 (once, though it reaches
        // the second interval), 2005 (in the gap, by the second interval),
        // 2600 and 2960.
        {{"-t", "8", "--interval", "chr1:1001-2000,chr1:2021-3000"}, {}, 300},
        {{"-t", "1", "--interval", "chr1:1001-2000,chr1:2021-3000", "--traverse_param", "1000/7"}, {}, 300},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-r", h.ref, "-i", h.bam};
        args.insert(args.end(), c.driver.begin(), c.driver.end());
        args.insert(args.end(), {"--algo", "QualCal"});
        args.insert(args.end(), c.stage.begin(), c.stage.end());
        args.push_back(h.dir.file("t"));
        CommandResult r = runDriver(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(observations(h.dir.file("t"), "rg1"), c.observations) << testing::PrintToString(c.driver);
        EXPECT_TRUE(contains(r.err, "QualCal: No platform information for read group rg2, ignored\n")) << r.err;
        EXPECT_EQ(observations(h.dir.file("t"), "rg2"), 0);
    }
}

TEST(QualCalStage, ModeAndOptionErrors)
{
    Handmade h;
    h.write(h.read("a", 0, 100, 60, "50M", "rg1"), "@RG\tID:rg1\tPL:ILLUMINA\tSM:s\n");
    const std::string other = h.dir.file("other.vcf");
    std::ofstream(other) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t10\t.\tA\tC\t.\tPASS\t.\n";
    mustRun({"/usr/bin/bgzip", "-f", other});
    mustRun({"/usr/bin/tabix", "-p", "vcf", other + ".gz"});
    const std::vector<std::string> reads = {"-r", h.ref, "-i", h.bam};
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> a = reads;
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    const std::vector<Case> cases = {
        {{"--algo", "QualCal", "--plot"}, "QualCal: missing output file"},
        {{"--algo", "QualCal", "--plot", "a", "b"}, "QualCal: extra argument after output"},
        {{"--algo", "QualCal", "--bogus", "o"}, "QualCal: unknown option; see driver --help algo QualCal"},
        {{"--algo", "QualCal", "o"},
         "QualCal: --merge or --plot option is expected, or missing input reference and bam files"},
        {{"--algo", "QualCal", "--merge", "--plot", "o", "p"}, "QualCal: --merge and --plot options are mutally exclusive"},
        {{"--algo", "QualCal", "--merge", "o"}, "QualCal: no partial files for merge"},
        {{"--algo", "QualCal", "--plot", "o"}, "QualCal: no input for plot"},
        {with({"--algo", "QualCal", "--merge", "o", "p"}), "QualCal: --merge must not have input reference or bam files"},
        {with({"--algo", "QualCal", "--plot", "--before", "t", "o"}),
         "QualCal: --plot must not have input reference or bam files"},
        {{"-i", h.bam, "--algo", "QualCal", "o"}, "Error: QualCal: Missing reference (-r)"},
        {{"-r", h.ref, "--algo", "QualCal", "o"}, "Error: QualCal: Missing bam input"},
        {with({"--algo", "QualCal", "-k", other + ".gz", "o"}),
         "QualCal: Contigs in vcf " + other + ".gz are not compatible with reference: Contig chr1 has a different size "
         "in the vcf file " + other + ".gz than in the reference (5000 bases in the vcf file, 6000 in the reference)"},
        {with({"--algo", "QualCal", "--cycle_val_max", "0", "o"}),
         "Error: QualCal: invalid --cycle_val_max value '0': an integer from 1 to 100000 is required"},
        {with({"--algo", "QualCal", "--cycle_val_max", "abc", "o"}),
         "Error: QualCal: invalid --cycle_val_max value 'abc': an integer from 1 to 100000 is required"},
        {with({"--algo", "QualCal", "--chunk_size", "1k", "o"}),
         "Error: QualCal: invalid --chunk_size value '1k': an integer from 0 to 2147483647 is required"},
        {{"--algo", "QualCal", "--plot", "--before", h.dir.file("absent"), h.dir.file("plot.csv")},
         "Error: QualCal failed to load table file " + h.dir.file("absent") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        CommandResult r = runDriver(c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_TRUE(contains(r.err, c.message + "\n")) << testing::PrintToString(c.args) << "\n" << r.err;
    }
    // A plot that fails leaves no file behind.
    for (const std::string& name : listDir(h.dir.path()))
        EXPECT_EQ(name.find("plot.csv"), std::string::npos) << name;

    CommandResult help = runDriver({"--help", "algo", "QualCal"});
    EXPECT_TRUE(contains(help.err, "Usage for QualCal (calibration mode):\n"
                                   "  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                                   "         --algo QualCal [algo_options] output.txt\n"
                                   "or in plot mode,\n"
                                   "  driver --algo QualCal --plot [plot_options] plot.txt\n\n"
                                   "Options for QualCal:\n"
                                   "  -k, --known_sites     VCF file of known polymorphic sites\n"
                                   "      --plot            Plot mode\n"
                                   "      --cycle_val_max   Maximum value allowed for cycle\n"
                                   "      --before          'before' calibration table (plot mode only)\n"
                                   "      --after           'after' calibration table (plot mode only)\n"))
        << help.err;
}

TEST(QualCalFilter, OptionsOnTheCommandLine)
{
    Handmade h;
    std::string records;
    for (int pos : {100, 700, 1500, 2600, 3400})
        records += h.read("r" + std::to_string(pos), pos % 200 ? 16 : 0, pos, 60, "50M", "rg1");
    records += h.read("withoq", 0, 900, 60, "50M", "rg1", "\tOQ:Z:" + std::string(50, '5'));
    records += h.read("tagged", 16, 1000, 60, "50M", "rg1",
                      "\tBI:Z:" + std::string(50, 'B') + "\tBD:Z:" + std::string(50, 'C'));
    h.write(records, "@RG\tID:rg1\tPL:ILLUMINA\tSM:s\n");
    const std::string table = h.dir.file("t.table");
    CommandResult r = runDriver({"-r", h.ref, "-i", h.bam, "--algo", "QualCal", table});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string input = samView(h.bam);
    // Each output read: name -> its fields.
    auto output = [&](std::vector<std::string> filter, const std::string& name) {
        std::vector<std::string> args = {"-r", h.ref, "-i", h.bam, "-t", "4"};
        args.insert(args.end(), filter.begin(), filter.end());
        args.insert(args.end(), {"--algo", "ReadWriter", h.dir.file(name)});
        CommandResult run = runDriver(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::vector<std::string>> reads;
        for (const std::string& line : splitLines(samView(h.dir.file(name))))
            reads[splitTabs(line)[0]] = splitTabs(line);
        return reads;
    };
    auto tag = [](const std::vector<std::string>& fields, const std::string& name) {
        for (size_t i = 11; i < fields.size(); ++i)
            if (fields[i].rfind(name + ":", 0) == 0)
                return fields[i].substr(5);
        return std::string("absent");
    };

    // The name alone applies nothing.
    output({"--read_filter", "QualCalFilter"}, "alone.bam");
    EXPECT_EQ(samView(h.dir.file("alone.bam")), input);

    // By default BI and BD are added (as long as the read) and recalibrated
    // with the qualities; the table's path is taken whole by -q.
    auto byDefault = output({"--read_filter", "QualCalFilter,table=" + table}, "default.bam");
    const std::string odd = h.dir.file("t,keep_oq=true.table");
    mustRun({"/usr/bin/cp", table, odd});
    EXPECT_EQ(output({"-q", odd}, "q.bam"), byDefault);
    for (const auto& [name, f] : byDefault) {
        EXPECT_EQ(tag(f, "BI").size(), 50u) << name;
        EXPECT_EQ(tag(f, "BD").size(), 50u) << name;
        EXPECT_EQ(tag(f, "OQ"), name == "withoq" ? std::string(50, '5') : "absent") << name;
    }

    // indel=false adds no BI or BD and leaves existing ones alone.
    for (const auto& [name, f] : output({"--read_filter", "QualCalFilter,table=" + table + ",indel=false"}, "n.bam")) {
        EXPECT_EQ(tag(f, "BI"), name == "tagged" ? std::string(50, 'B') : "absent") << name;
        EXPECT_EQ(tag(f, "BD"), name == "tagged" ? std::string(50, 'C') : "absent") << name;
    }
    // keep_oq saves the qualities of reads without OQ and keeps an existing OQ.
    for (const auto& [name, f] : output({"--read_filter", "QualCalFilter,table=" + table + ",keep_oq=true"}, "k.bam"))
        EXPECT_EQ(tag(f, "OQ"), std::string(50, name == "withoq" ? '5' : '?')) << name;
    // levels 10//30 are the levels 10, 0 and 30.
    for (const auto& [name, f] : output({"--read_filter", "QualCalFilter,table=" + table + ",levels=10//30"}, "l.bam"))
        for (char q : f[10])
            EXPECT_TRUE(q == '!' || q == '+' || q == '?') << name << " " << f[10];

    struct Refused {
        std::vector<std::string> args;
        std::vector<std::string> messages;
    };
    const std::string truncated = h.dir.file("truncated.table");
    {
        const std::string text = readFile(table);
        // Cut after the first row of RecalTable2 (past its name and column lines).
        size_t cut = text.find("#:MIROVANE_QCAL_TABLE:RecalTable2:");
        for (int line = 0; line < 3; ++line)
            cut = text.find('\n', cut) + 1;
        std::ofstream(truncated) << text.substr(0, cut);
    }
    // A count with two signs is no number (it was once read as negative).
    const std::string twoSigns = h.dir.file("two-signs.table");
    {
        std::string text = readFile(table);
        size_t field = text.find("#:MIROVANE_QCAL_TABLE:RecalTable0:");
        for (int line = 0; line < 2; ++line)
            field = text.find('\n', field) + 1;
        for (int tab = 0; tab < 4; ++tab)
            field = text.find('\t', field) + 1;
        std::ofstream(twoSigns) << text.insert(field, "+-");
    }
    std::ofstream(h.dir.file("plot.csv")) << "a,b,c\n1,2,3\n";
    const std::string rf = "--read_filter";
    const std::vector<Refused> refused = {
        {{rf, "QualCalFilter,"}, {"QualCalFilter: missing param table\n", "Invalid read filter string \"QualCalFilter,\"\n"}},
        {{rf, "QualCalFilter,remove_oq=true"},
         {"QualCalFilter: remove_oq should be used with use_oq=true\n", "QualCalFilter: missing param table\n"}},
        {{rf, "QualCalFilter,use_oq=true,table=" + table}, {"QualCalFilter: table and use_oq cannot be used together\n"}},
        {{rf, "QualCalFilter,levels=10/-5/30,table=" + table}, {"QualCalFilter: Negative level -5\n"}},
        {{rf, "QualCalFilter,table=" + table + ",bogus=1"}, {"QualCalFilter: Unknown param bogus\n"}},
        {{rf, "QualCalFilter,table=" + table + ",indel=maybe"}, {"QualCalFilter: Unknown indel val maybe\n"}},
        {{rf, "QualCalFilter,table=" + table + ",prior=nan"}, {"QualCalFilter: Unknown prior val nan\n"}},
        {{rf, "QualCalFilter,table=" + table + ",min_qual=256"}, {"QualCalFilter: Unknown min_qual val 256\n"}},
        {{rf, "QualCalFilter,table=" + table + ",levels=10/94"}, {"QualCalFilter: Unknown levels val 10/94\n"}},
        {{rf, "QualCalFilter,table=" + h.dir.file("absent")},
         {"Error: QualCal failed to load table file " + h.dir.file("absent") + ": No such file or directory\n"}},
        {{"-q", h.dir.file("absent")},
         {"Error: QualCal failed to load table file " + h.dir.file("absent") + ": No such file or directory\n"}},
        // A table that fails to load is told once, with the file and why.
        {{"-q", truncated},
         {"Error: QualCal failed to load table file " + truncated + ": table file terminates prematurely\n"}},
        {{"-q", twoSigns}, {"Error: QualCal failed to load table file " + twoSigns + ": wrong format for quality table\n"}},
        {{"-q", h.dir.file("plot.csv")},
         {"Error: QualCal failed to load table file " + h.dir.file("plot.csv") + ": wrong format for quality table\n"}},
        // One table twice: every read group it lists is in two tables.
        {{"-q", table, rf, "QualCalFilter,table=" + table},
         {"Error: read group rg1 is in more than one QualCal tables\n", "Error: Conflicting QualCal tables\n",
          "Failed to initialize some read filters\n"}},
    };
    for (const Refused& c : refused) {
        std::vector<std::string> args = {"-r", h.ref, "-i", h.bam};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--algo", "ReadWriter", h.dir.file("refused.bam")});
        r = runDriver(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        for (const std::string& m : c.messages)
            EXPECT_TRUE(contains(r.err, m)) << testing::PrintToString(c.args) << "\n" << r.err;
        if (c.args[0] == "-q" && c.args.size() == 2) {
            EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << r.err;
        }
    }

    CommandResult help = runDriver({"--help", "read_filter", "QualCalFilter"});
    EXPECT_TRUE(contains(help.err, "QualCalFilter option:\n\n  --read_filter QualCalFilter,table=qctable_file,prior=FLOAT,"
                                   "min_qual=INT,indel=true/false,levels=l1/l2/l3,rounding_down=true/false,"
                                   "keep_oq=true/false\n\n  --read_filter QualCalFilter,use_oq=true\n"))
        << help.err;
}
