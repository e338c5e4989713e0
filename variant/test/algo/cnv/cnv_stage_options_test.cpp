// The CNV stage's command line, its target list and its sample list through
// the driver: every refusal with its exact text, the help, the modes' file
// names, and how targets are padded, cut, checked and indexed.
#include "algo/cnv/cnv_stage_inputs.h"
#include "external/hdf5/Hdf5File.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace cnvtest;

namespace {

// Six targets on chr1 and chr2 (listed chr2 first) and one on a contig the
// reference lacks.
const char kBed[] = "chr2\t100\t400\tt5\n"
                    "chr1\t1000\t1200\tt1\n"
                    "chr1\t1200\t1400\tt2\n"
                    "chr1\t3000\t3300\tt3\n"
                    "chr1\t5000\t5200\tt4\n"
                    "chrX\t100\t200\tx1\n"
                    "chr2\t2000\t2300\tt6\n";

// Tests share one read-only set of inputs, built before the first test of the suite, and each
// writes its own tables and BED files under dir_. That lets a refusal test check that its output
// file does not exist without meeting a file from another test.
class CnvOptions : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Building the inputs writes and indexes three BAM files and makes a reference, so it is
        // done once for the suite. A test that changed a file behind inputs_ would change what the
        // tests after it read.
        inputs_ = new Inputs;
    }
    static void TearDownTestSuite()
    {
        delete inputs_;
        inputs_ = nullptr;
    }

    // ref and dir are members with their own constructors, so both exist before the constructor
    // body runs and dir.file() can be called there. The strings hold only paths, which are usable
    // as long as dir lives.
    struct Inputs {
        Inputs()
        {
            bed = write(dir.file("t.bed"), kBed);
            // The header lists the samples as b, A, a, which is neither byte order nor case-blind
            // order, so a sorted sample list in the output cannot come from header order. Each
            // sample has a single read of 50 bases inside a target of kBed, which makes the
            // expected total of counts easy to work out. The path is assigned to bam inside the
            // argument list, before writeReads uses it.
            writeReads(samHeader({{"g1", "b"}, {"g2", "A"}, {"g3", "a"}}),
                       {{"chr1", 1100, 0, "g1"}, {"chr1", 1150, 0, "g2"}, {"chr2", 150, 0, "g3"}},
                       bam = dir.file("three.bam"));
            // A single sample is enough to count coverage but too few for a panel, which is what
            // the --create_pon refusal needs.
            writeReads(samHeader({{"g1", "s1"}}), {{"chr1", 1100, 0, "g1"}}, one = dir.file("one.bam"));
            // No read group at all.
            writeReads(samHeader({}), {{"chr1", 1100, 0, ""}}, noSample = dir.file("nosample.bam"));
            // An HDF5 file, so that the refusals of the panel's combinations are reached.
            hdf5::File panel;
            // The file holds no datasets, so it serves only runs that are refused for their option
            // combination, before any panel content is needed. It is closed here because the
            // driver, a separate process, opens it later.
            panel.create(pon = dir.file("empty.h5"));
            panel.close();
        }
        TestReference ref{5};
        ScratchDir dir;
        std::string bed, bam, one, noSample, pon;
    };

    // driver -r ref -i bam --algo CNV args, in a fresh output folder.
    CommandResult cnv(const std::vector<std::string>& args, const std::string& bam = "")
    {
        // Everything in args lands after --algo CNV and so reaches the stage; driver options such
        // as -t have to come before it, and tests that need them build their own command line. An
        // empty bam stands for the three-sample file, so a run without any reads cannot be made
        // through this helper.
        return driver(with({"-r", inputs_->ref.path, "-i", bam.empty() ? inputs_->bam : bam, "--algo", "CNV"}, args));
    }

    std::string out(const std::string& name) const { return dir_.file(name); }

    static Inputs* inputs_;
    ScratchDir dir_;
};

CnvOptions::Inputs* CnvOptions::inputs_ = nullptr;

TEST_F(CnvOptions, RefusedOptionValuesAndCombinationsNameTheProblem)
{
    // All cases name the same output path. Since none of them may create it, a file left by one
    // case would also fail the checks of the cases after it.
    const std::string bed = inputs_->bed, o = out("o.tsv");
    // A well-formed table with one target and one sample, so that the cases giving --coverage fail
    // for the combination of options and not for the table.
    const std::string cov = write(out("c.tsv"), "contig\tstart\tstop\tname\ts\nchr1\t0\t10\tx\t1\n");
    // The message is searched for as a substring, so an entry without a final newline checks only
    // the start of the text. The limits are tried at their edges: --kmax 50 with --nmin 200 is
    // refused because 4 * 50 equals 200 and nmin must be larger, and --nperm 100000 with --alpha
    // 0.5 gives 50000, above the 10000 allowed. Split sizes 0 and 9 are refused as too small,
    // while -2 is refused as no valid value at all, because -1 has a meaning of its own.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--target", bed, "--nmin", "100", "--create_coverage", o}, "CNV: nmin should be larger than 4 * kmax.\n"},
        {{"--target", bed, "--kmax", "50", "--nmin", "200", "--create_coverage", o},
         "CNV: nmin should be larger than 4 * kmax.\n"},
        {{"--target", bed, "--target_min_split", "0", "--create_coverage", o},
         "CNV: Split size is too small to be feasible for CNV.\n"},
        {{"--target", bed, "--target_min_split", "9", "--create_coverage", o},
         "CNV: Split size is too small to be feasible for CNV.\n"},
        {{"--target", bed, "--target_min_split", "-2", "--create_coverage", o},
         "CNV: target_min_split value -2 is not an integer >= -1.\n"},
        {{"--target", bed, "--target_padding", "-1", "--create_coverage", o},
         "CNV: target_padding value -1 is not an integer >= 0.\n"},
        {{"--target", bed, "--nperm", "99", "--create_coverage", o},
         "CNV: nperm value 99 is out of range [100, 1000000].\n"},
        {{"--target", bed, "--min_target_per_segment", "6", "--create_coverage", o},
         "CNV: min_target_per_segment value 6 is out of range [2, 5].\n"},
        {{"--target", bed, "--truncate_percentile", "50", "--create_coverage", o},
         "CNV: truncate_percentile value 50 is out of range [0.000000, 49.000000].\n"},
        {{"--target", bed, "--outlier_median_sample_percentile", "-0.5", "--create_coverage", o},
         "CNV: outlier_median_sample_percentile value -0.5 is out of range [0.000000, 50.000000].\n"},
        {{"--target", bed, "--target_padding", "12x", "--create_coverage", o},
         "CNV: Invalid target_padding value 12x.\n"},
        {{"--target", bed, "--alpha", "", "--create_coverage", o}, "CNV: Invalid alpha value .\n"},
        // Values that exhausted memory or time: the boundary table grows with
        // (nperm * alpha)^2.
        {{"--target", bed, "--alpha", "-5", "--create_coverage", o},
         "CNV: alpha value -5 is out of range [0.000000, 1.000000].\n"},
        {{"--target", bed, "--alpha", "5", "--create_coverage", o},
         "CNV: alpha value 5 is out of range [0.000000, 1.000000].\n"},
        {{"--target", bed, "--alpha", "99999999999", "--create_coverage", o},
         "CNV: alpha value 99999999999 is out of range [0.000000, 1.000000].\n"},
        {{"--target", bed, "--alpha", "nan", "--create_coverage", o}, "CNV: Invalid alpha value nan.\n"},
        {{"--target", bed, "--nperm", "2000000000", "--create_coverage", o},
         "CNV: nperm value 2000000000 is out of range [100, 1000000].\n"},
        {{"--target", bed, "--nperm", "100000", "--alpha", "0.5", "--create_coverage", o},
         "CNV: nperm (100000) times alpha (0.5) may not exceed 10000"},
        {{"--target", bed, "--kmax", "4294967296", "--create_coverage", o},
         "CNV: kmax value 4294967296 is out of range.\n"},
        {{"--target", bed, "--trim", "1e999", "--create_coverage", o},
         "CNV: trim value 1e999 is out of range [0.001000, 0.490000].\n"},
        {{"--target", bed, "--undo_splits", "both", "--create_coverage", o},
         "CNV: undoSplits option can only be 'prune' or 'sdundo'.\n"},
        {{"--target", bed, "--undo_splits", "", "--create_coverage", o},
         "CNV: undoSplits option can only be 'prune' or 'sdundo'.\n"},
        {{"--target", bed, "--no_such_option", "--create_coverage", o},
         "CNV: invalid option; see driver --help algo CNV\n"},
        {{"--target", bed, "--create_coverage", "--target_padding"},
         "CNV: invalid option; see driver --help algo CNV\n"},
        {{"--target", bed, "--coverage", cov, "--create_coverage", o},
         "CNV: No need to specify --target when coverage file is specified.\n"},
        {{"--target", bed, "--pon", inputs_->pon, o},
         "CNV: No need to specify --target when Panel of Normal (PoN) file is specified.\n"},
        {{"--create_coverage", o}, "CNV: missing target file.\n"},
        {{"--target", bed, "--create_coverage"}, "CNV: missing output file\n"},
        {{"--target", bed, "--create_coverage", o, out("o2.tsv")}, "CNV: extra argument after output\n"},
        {{"--coverage", cov, "--pon", inputs_->pon, "--create_pon", o},
         "CNV: You should not define input Panel of Normals(PoN) file to create PoN.\n"},
        {{"--target", bed, o},
         "CNV: You need to define the file of Panel of Normals to run CNV, or use --create_pon option to create "
         "Panel of Normals."},
        {{"--target", out("missing.bed"), "--create_coverage", o}, "CNV: Cannot read file "},
    };
    for (const Case& c : cases) {
        const CommandResult r = cnv(c.args);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(std::string("Error: ") + c.message), std::string::npos) << c.message << "\n" << r.err;
        // A refused run must stop before it opens its output, so that no empty or partial table is
        // left for a later step to pick up.
        EXPECT_EQ(access(o.c_str(), F_OK), -1) << c.message;
    }
}

TEST_F(CnvOptions, RunsWithoutReferenceOrWithoutAnyCountsAreRefused)
{
    const std::string cov = write(out("c.tsv"), "contig\tstart\tstop\tname\ts\nchr1\t0\t10\tx\t1\n");
    // driver() is called directly because cnv() adds both -r and -i. This run has a valid coverage
    // table and lacks only the reference; the next has reference and targets but neither reads nor
    // a coverage table to take counts from.
    CommandResult r = driver({"--algo", "CNV", "--coverage", cov, "--create_coverage", out("o.tsv")});
    EXPECT_NE(r.err.find("Error: CNV: missing reference\n"), std::string::npos) << r.err;
    r = driver({"-r", inputs_->ref.path, "--algo", "CNV", "--target", inputs_->bed, "--create_coverage",
                out("o.tsv")});
    EXPECT_NE(r.err.find("Error: CNV: You need to specify either the input BAM file(s) or input target weight file "
                         "(use --coverage algo option).\n"),
              std::string::npos)
        << r.err;
}

// Declared ahead of its definition further down, because the next test already uses it.
std::vector<std::string> tableTargets(const std::string& table);

// A value at its limit is taken as given: the targets it shapes, the
// settings it prints, the three samples' counts.
TEST_F(CnvOptions, AcceptedBoundaryValuesTakeEffect)
{
    // Default padding 250: t1 and t2 overlap and merge (900 bases, not cut
    // at 500); the others stay whole; t5 is clipped at the contig's start.
    const std::vector<std::string> merged = {"chr1:750-1650 t1|t2", "chr1:2750-3550 t3", "chr1:4750-5450 t4",
                                             "chr2:0-650 t5", "chr2:1750-2550 t6"};
    // With 250 bases of padding t1 becomes 750-1450 and t2 950-1650, which merge to 750-1650; 900
    // bases hold only one piece of at least 500, so the target stays whole. Without merging, the
    // overlap 950-1450 is cut at its middle, 1200. t5 would start at -150 and is clipped to 0. The
    // --nmin 101 case is the accepted neighbour of the refused value 100.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> printed;   // settings lines of --debug 1
        std::vector<std::string> targets;   // all of them, or the first ones when count is set
        size_t count = 0;
        // With whole targets each of the three reads lies in one target, giving 3. Cut in pieces
        // of 10, a read of 50 bases that starts on a piece boundary covers five: the read at 1100
        // covers the pieces from 1100 to 1150, and the other two do likewise, giving 15.
        double reads = 3;                    // counts over all targets: one per target a read overlaps
    } cases[] = {
        {{"--nmin", "101"}, {"split size = 500.\n"}, merged},
        // No merging: t1 and t2 are cut at the middle of their overlap.
        {{"--target_min_split", "-1"},
         {"split size = -1.\n"},
         {"chr1:750-1200 t1", "chr1:1200-1650 t2", "chr1:2750-3550 t3", "chr1:4750-5450 t4", "chr2:0-650 t5",
          "chr2:1750-2550 t6"}},
        // Merged, then cut in pieces of 10: 90 + 80 + 70 + 65 + 80.
        {{"--target_min_split", "10"},
         {"split size = 10.\n"},
         {"chr1:750-760 t1|t2_0", "chr1:760-770 t1|t2_1"},
         385,
         15},
        {{"--min_target_per_segment", "5", "--truncate_percentile", "49", "--undo_splits", "sdundo"},
         {"truncate_percentile = 49.\n"},
         merged},
        {{"--num_eigen_samples", "-2147483648", "--kmax", "-5", "--alpha", "0.5", "--undo_splits", "prune"},
         {"numEigenSamples = -2147483648.\n"},
         merged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const std::string o = out("o.tsv");
        // --debug 1 makes the run write processed.bed to its working directory, so it is started
        // inside the test's own folder. The options under test go between --create_coverage and
        // the output path because the output has to be the last argument.
        const CommandResult r =
            driverIn(dir_.path(), with(with({"-r", inputs_->ref.path, "-i", inputs_->bam, "--algo", "CNV", "--target",
                                             inputs_->bed, "--debug", "1", "--create_coverage"},
                                            c.args),
                                       {o}));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.printed)
            EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
        const std::string table = readFile(o);
        const std::vector<std::string> targets = tableTargets(table);
        // For the case with 385 pieces only the number and the first names are compared. The size
        // check is fatal because the iterator range below would otherwise run past the end of a
        // shorter list.
        if (c.count) {
            EXPECT_EQ(targets.size(), c.count);
            ASSERT_GE(targets.size(), c.targets.size());
            EXPECT_EQ(std::vector<std::string>(targets.begin(), targets.begin() + (long)c.targets.size()), c.targets);
        } else {
            EXPECT_EQ(targets, c.targets);
        }
        // The reads at chr1:1101 (b) and 1151 (A) and chr2:151 (a) are all counted.
        double total = 0;
        // The first four columns are contig, start, stop and name, so the sample counts begin at
        // index 4. The sum runs over all samples and targets and does not depend on which sample a
        // read was credited to.
        for (const std::string& line : splitLines(table)) {
            const std::vector<std::string> f = splitTabs(line);
            if (line[0] != '#' && f[0] != "contig")
                for (size_t k = 4; k < f.size(); ++k)
                    total += std::stod(f[k]);
        }
        EXPECT_EQ(total, c.reads) << table.substr(0, 400);
    }
}

TEST_F(CnvOptions, HelpPrintsUsageAndTheSixDocumentedOptions)
{
    // Help needs neither reference nor reads, exits with 0 and goes to the error stream, which is
    // why r.err is searched.
    const CommandResult r = driver({"--help", "--algo", "CNV"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Usage for CNV:\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--create_pon pon.hdf5"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--pon pon.hdf5 output.seg"), std::string::npos) << r.err;
    const size_t options = r.err.find("Options for CNV:\n");
    ASSERT_NE(options, std::string::npos) << r.err;
    // The text is compared from the options heading to the end of the output, so adding, removing
    // or rewording an option breaks this test. Options the stage accepts but does not list, such
    // as --nmin or --debug, must stay out of it.
    EXPECT_EQ(r.err.substr(options),
              "Options for CNV:\n"
              "      --target          Target file (Required) unless --pon or --coverage gives the targets; refused "
              "with them\n"
              "      --target_padding  Target padding. Default 250 bps\n"
              "      --target_min_split\n"
              "                        Target minimum split size. Default 500 bps. Set to -1 to disable merge and "
              "split.\n"
              "      --create_pon      Create Panel of Normals from input BAMs\n"
              "      --coverage        Path to target coverage file.\n"
              "      --pon             Panel of Normals file\n");
    EXPECT_NE(driver({"--help", "algo"}).err.find("\n  CNV\n"), std::string::npos);
}

TEST_F(CnvOptions, DebugLevelPrintsTheSettingsAndTheProcessedTargets)
{
    const std::string o = out("o.tsv");
    std::vector<std::string> argv = {DRIVER_PATH, "-r", inputs_->ref.path, "-i", inputs_->bam, "--algo", "CNV",
                                     "--target", inputs_->bed, "--target_padding", "0", "--debug", "1",
                                     "--create_coverage", o};
    // processed.bed goes to the working directory.
    const std::string shell = "cd " + dir_.path() + " && \"$0\" \"$@\"";
    // The shell takes the first argument after its script as $0, here the driver's path, and the
    // rest as $@, so the arguments reach the driver unsplit.
    argv.insert(argv.begin(), {"/bin/sh", "-c", shell});
    const CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each entry is searched for on its own, so the order of the settings is not checked. Five
    // targets remain of the seven in kBed: the one on chrX is dropped and t1 and t2 become one.
    for (const char* line : {"target = ", "padding = 0.\n", "split size = 500.\n", "createPON = False.\n",
                             "minTargetMedianPercentile = 25.\n", "max_zero_percentile_by_sample = 2.\n",
                             "max_Zero_percentile_by_target = 5.\n", "outlier_sample_median_percentile = 2.5.\n",
                             "truncate_percentile = 0.1.\n", "numEigenSamples = -1.\n", "Sample list (total 3):\n",
                             "1. A\n2. a\n3. b\n", "Target list (total 5).\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // The setting printed as targetWeights holds the path given as the output of
    // --create_coverage.
    EXPECT_NE(r.err.find("targetWeights = " + o + ".\n"), std::string::npos) << r.err;
    // Touching targets merge, named after both.
    EXPECT_EQ(readFile(out("processed.bed")), "chr1\t1000\t1400\tt1|t2\nchr1\t3000\t3300\tt3\n"
                                              "chr1\t5000\t5200\tt4\nchr2\t100\t400\tt5\nchr2\t2000\t2300\tt6\n");
}

// The targets as the read-count table lists them (contig, start, stop, name).
std::vector<std::string> tableTargets(const std::string& table)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(table)) {
        const std::vector<std::string> f = splitTabs(line);
        // Comment lines and the column header carry no target. The start is printed as it stands
        // in the table, 0-based as in BED, whereas the stage's own messages write the same
        // position 1-based: 24900 here is 24901 there.
        if (line[0] != '#' && f[0] != "contig")
            out.push_back(f[0] + ":" + f[1] + "-" + f[2] + " " + f[3]);
    }
    return out;
}

TEST_F(CnvOptions, TargetsArePaddedMergedOrCutAndIndexedInReferenceOrder)
{
    // Padding 50 makes t1 950-1250 and t2 1150-1450: merged they span 500 bases, which is one
    // piece at the default split size, and unmerged they meet at 1200, the middle of their
    // overlap. With a split size of 200 the 400 bases of t1 and t2 give two pieces, but the 300
    // bases of t3 stay whole, since a second piece would be shorter than 200.
    struct Case {
        std::string bed;
        std::vector<std::string> args;
        std::vector<std::string> targets;
    } cases[] = {
        // Padding joins t1 and t2; chrX is dropped; chr1 comes first.
        {kBed, {"--target_padding", "50"},
         {"chr1:950-1450 t1|t2", "chr1:2950-3350 t3", "chr1:4950-5250 t4", "chr2:50-450 t5", "chr2:1950-2350 t6"}},
        // Merged and cut in pieces of at least 200 bases.
        {kBed, {"--target_padding", "0", "--target_min_split", "200"},
         {"chr1:1000-1200 t1|t2_0", "chr1:1200-1400 t1|t2_1", "chr1:3000-3300 t3", "chr1:5000-5200 t4",
          "chr2:100-400 t5", "chr2:2000-2300 t6"}},
        // No merging: padded neighbours are cut at the middle of their overlap.
        {kBed, {"--target_padding", "50", "--target_min_split", "-1"},
         {"chr1:950-1200 t1", "chr1:1200-1450 t2", "chr1:2950-3350 t3", "chr1:4950-5250 t4", "chr2:50-450 t5",
          "chr2:1950-2350 t6"}},
        // Five targets are enough.
        {"chr1\t100\t200\ta\nchr1\t300\t400\tb\nchr1\t500\t600\tc\nchr1\t700\t800\td\nchr1\t900\t1000\te\n",
         {"--target_padding", "0"},
         {"chr1:100-200 a", "chr1:300-400 b", "chr1:500-600 c", "chr1:700-800 d", "chr1:900-1000 e"}},
    };
    for (const Case& c : cases) {
        const std::string bed = write(out("c.bed"), c.bed), o = out("o.tsv");
        const CommandResult r = cnv(with(with({"--target", bed, "--create_coverage"}, c.args), {o}));
        // Fatal, because the output path is reused: after a failed run the comparison could read
        // the table of the case before.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tableTargets(readFile(o)), c.targets) << c.args[1];
    }
}

TEST_F(CnvOptions, UnusableTargetListsAreRefused)
{
    // The minimum is five targets and applies after padding and merging: with 60 bases a, b and c
    // become 40-260, 240-460 and 440-660, which overlap, so five entries fall below it. The lists
    // for the repeated and the missing name space their entries more than 1000 bases apart, so
    // that the default padding cannot merge the entry in question into a neighbour and hide the
    // problem.
    struct Case {
        std::string bed;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"chr1\t100\t200\ta\nchr1\t300\t400\tb\nchr1\t500\t600\tc\nchr2\t700\t800\td\n", {},
         "Need more target probes for CNV calling."},
        // Merged by padding into four.
        {"chr1\t100\t200\ta\nchr1\t300\t400\tb\nchr1\t500\t600\tc\nchr1\t1700\t1800\td\nchr1\t2900\t3000\te\n",
         {"--target_padding", "60"}, "Need more target probes for CNV calling."},
        {"chrX\t100\t200\ta\n", {}, "Target file does not contain any valid entries."},
        {"chr1\t100\t200\ta\nchr1\t1300\t1400\ta\nchr1\t2500\t2600\tc\nchr1\t3700\t3800\td\nchr1\t4900\t5000\te\n",
         {}, "Target name a is not unique."},
        {"chr1\t100\t200\ta\nchr1\t1300\t1400\nchr1\t2500\t2600\tc\nchr1\t3700\t3800\td\nchr1\t4900\t5000\te\n", {},
         "Target name cannot be empty in the input bed file: CNV --target "},
        {"##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t100\t.\tA\tC\t.\t.\t.\n", {},
         "Invalid target file format"},
        {"chr1:100-200\nchr1:300-400\n", {}, "Invalid target file format"},
    };
    for (const Case& c : cases) {
        const std::string bed = write(out("c.bed"), c.bed), o = out("o.tsv");
        const CommandResult r = cnv(with(with({"--target", bed, "--create_coverage"}, c.args), {o}));
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(std::string("Error: ") + c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_EQ(access(o.c_str(), F_OK), -1);
    }
}

// The README's targets without names: refused naming the option, the file
// and the first line without a name; a nameless target merged with a named
// one takes that name.
TEST_F(CnvOptions, TargetsWithoutANameAreRefusedAtTheirLine)
{
    // Three well-separated targets that bring the lists below up to five, so that the missing name
    // is the only thing wrong with them.
    const std::string named = "chr1\t2500\t2600\tc\nchr1\t3700\t3800\td\nchr1\t4900\t5000\te\n";
    struct Case {
        std::string bed;
        std::string line;   // "" when the run succeeds
    } cases[] = {
        {"chr1\t100\t200\nchr1\t1300\t1400\nchr1\t2500\t2600\nchr1\t3700\t3800\nchr1\t4900\t5000\n",
         "line 1 (chr1 100 200) has no name in column 4"},
        {"track name=x\nchr1\t100\t200\ta\nchr1\t1300\t1400\n" + named, "line 3 (chr1 1300 1400) has no name in column 4"},
        {"chr1\t100\t200\ta\nchr1\t300\t400\nchr1\t1300\t1400\tb\n" + named, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bed);
        const std::string bed = write(out("names.bed"), c.bed), o = out("o.tsv");
        const CommandResult r = cnv({"--target", bed, "--create_coverage", o});
        // The run that succeeds leaves its table behind, so this case has to stay last: a refused
        // case after it would find the file and fail the check that none exists.
        if (c.line.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(tableTargets(readFile(o))[0], "chr1:0-650 a") << readFile(o);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // The leading newline requires the error to start a line of its own, and the closing one
        // that nothing follows the advice.
        EXPECT_NE(r.err.find("\nError: Target name cannot be empty in the input bed file: CNV --target " + bed + ", " +
                             c.line + "; every target needs one\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Exiting"), std::string::npos) << r.err;
        EXPECT_EQ(access(o.c_str(), F_OK), -1);
    }
}

// Adjacent bins of a whole genome merge into one target per contig named by
// all of them: beyond 300 in one target the run warns once, naming the
// options under which every bin stays a target of its own.
TEST_F(CnvOptions, AMergeOfHundredsOfTargetsIsWarnedAbout)
{
    // Makes n touching bins of 50 bases from the start of chr1. With n = 301 they end at 15050,
    // well inside the contig, and the default padding extends the merged target to 15300.
    auto bins = [](int n) {
        std::string text;
        for (int k = 0; k < n; ++k)
            text += "chr1\t" + std::to_string(50 * k) + "\t" + std::to_string(50 * k + 50) + "\tb" + std::to_string(k) + "\n";
        return text;
    };
    const std::string warning = "WARN: CNV: --target_padding 250 merged 301 targets of ";
    // 301 and 300 bins stand on either side of the warning limit. Both are cut into 30 pieces,
    // since 15300 / 500 and 15250 / 500 both round down to 30, so the number of targets does not
    // tell them apart and only the warning does.
    struct Case {
        int bins;
        std::vector<std::string> args;
        bool warned;
        size_t targets;
    } cases[] = {
        // 15300 bases in one target, cut in 30 pieces that each carry the 301 names.
        {301, {}, true, 30},
        {300, {}, false, 30},
        {301, {"--target_padding", "0", "--target_min_split", "-1"}, false, 301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bins);
        const std::string bed = write(out("bins.bed"), bins(c.bins)), o = out("o.tsv");
        const CommandResult r = cnv(with(with({"--target", bed}, c.args), {"--create_coverage", o}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> targets = tableTargets(readFile(o));
        EXPECT_EQ(targets.size(), c.targets);
        size_t warnings = 0;
        // Every warning in the output is counted, not just the expected text, so an unrelated
        // warning from the run would fail this test as well.
        for (size_t at = r.err.find("WARN: "); at != std::string::npos; at = r.err.find("WARN: ", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.warned ? 1u : 0u) << r.err;
        if (c.warned) {
            EXPECT_NE(r.err.find(warning + bed + " that overlap or touch into one target, chr1:1-15300, whose name "
                                             "joins all their names with '|'"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("for adjacent bins give --target_padding 0 --target_min_split -1, which keep every "
                                 "target as given\n"),
                      std::string::npos)
                << r.err;
        }
        if (c.targets == 301) {
            EXPECT_EQ(targets[300], "chr1:15000-15050 b300");
        }
    }
}

// A region list of whole contigs is open-ended: cut into bins of 10 before
// its format was refused, one line made 429 million targets. Refused at
// once, under a memory cap that the cutting would pass.
TEST_F(CnvOptions, WholeContigRegionListIsRefusedBeforeItsTargetsAreCut)
{
    const std::string list = write(out("whole.list"), "chr1\nchr2\n"), o = out("o.tsv");
    // ulimit sets the cap in the shell, and exec replaces that shell with the driver, which keeps
    // the limit. The value is in units of 1024 bytes, so the run gets about 4 GB of address space.
    const CommandResult r = runCommand({"/bin/sh", "-c", "ulimit -v 4000000 && exec \"$0\" \"$@\"", DRIVER_PATH, "-t",
                                        "1", "-r", inputs_->ref.path, "-i", inputs_->bam, "--algo", "CNV", "--target",
                                        list, "--target_min_split", "10", "--create_coverage", o});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: Invalid target file format: " + list +
                         " is neither a BED file nor a Picard interval list"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(access(o.c_str(), F_OK), -1);
}

// A target ending past its contig (chr1 has 25000 bases) comes from a file
// for another reference; an end of billions would be cut into as many bins
// as memory holds. One ending at the contig's end is a target like others.
TEST_F(CnvOptions, TargetsPastTheirContigAreRefusedBeforeTheyAreCut)
{
    // Only four entries; each case adds the fifth. Under the default padding these four merge into
    // 0-1050, but pieces of 10 bases bring the number of targets far above the minimum of five, so
    // the list is refused only for its last entry.
    const std::string five = "chr1\t100\t200\ta\nchr1\t300\t400\tb\nchr1\t500\t600\tc\nchr1\t700\t800\td\n";
    struct Case {
        const char* last;
        const char* message; // "" when the run succeeds
    };
    // An end of 25001 is one base too far and 25000 is the last one accepted. The check looks at
    // the end as given: padding would carry the accepted target to 25250, and that is no reason to
    // refuse it.
    const Case cases[] = {
        {"chr1\t24900\t4294967295\te\n", "target e (chr1:24901-4294967295) ends past the end of contig chr1 (25000 bases)"},
        {"chr1\t24900\t25001\te\n", "target e (chr1:24901-25001) ends past the end of contig chr1 (25000 bases)"},
        {"chr1\t24900\t25000\te\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        const std::string bed = write(out("past.bed"), five + c.last), o = out("o.tsv");
        const CommandResult r = runCommand({"/bin/sh", "-c", "ulimit -v 4000000 && exec \"$0\" \"$@\"", DRIVER_PATH,
                                            "-t", "1", "-r", inputs_->ref.path, "-i", inputs_->bam, "--algo", "CNV",
                                            "--target", bed, "--target_min_split", "10", "--create_coverage", o});
        if (!*c.message) {
            EXPECT_EQ(r.status, 0) << r.err;
            // Removed so that the check for a missing output holds for a refused case wherever it
            // stands in the list.
            unlink(o.c_str());
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Error: Invalid target file " + bed + ": " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(access(o.c_str(), F_OK), -1);
    }
}

TEST_F(CnvOptions, SamplesFollowByteOrderAndTheirCountIsChecked)
{
    const std::string o = out("o.tsv");
    CommandResult r = cnv({"--target", inputs_->bed, "--create_coverage", o});
    ASSERT_EQ(r.status, 0) << r.err;
    // The column header is the third line, after the two comment lines of the table. In byte order
    // the capital A (65) comes before a (97) and b (98), and two names that differ only in case
    // remain two samples.
    EXPECT_EQ(splitLines(readFile(o))[2], "contig\tstart\tstop\tname\tA\ta\tb");

    r = cnv({"--target", inputs_->bed, "--create_pon", o}, inputs_->one);
    EXPECT_NE(r.err.find("Error: ERROR: Need more than two samples to create a Panel of Normals. Recommend at least "
                         "40 samples."),
              std::string::npos)
        << r.err;
    // Just the start of an error is checked, since the wording of this refusal belongs to the
    // driver and not to the stage.
    r = cnv({"--target", inputs_->bed, "--create_coverage", o}, inputs_->noSample);
    // The driver refuses inputs without samples before the stage sees them.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
}

} // namespace
