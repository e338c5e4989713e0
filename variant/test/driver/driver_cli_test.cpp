// The driver binary end to end: usage, help topics, option errors and a
// non-traversal run of the test stage.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/DirectoryTree.h"
#include "driver/Driver.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const std::string driver = DRIVER_PATH;
// The binary used for runs of _TestStage, a stage whose failures and supported modes can be set by
// options.
const std::string driverTest = DRIVER_TEST_PATH;

// Comparing from position 0 cannot throw, and a text shorter than the prefix simply compares
// unequal.
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool contains(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

TEST(DriverCli, AlonePrintsTheUsageAndSucceeds)
{
    CommandResult r = runCommand({driver});
    EXPECT_EQ(r.status, 0);
    // The usage shows the program as it was called, path included, while the help hints further
    // down use the plain word driver. Both go to standard error.
    EXPECT_TRUE(startsWith(r.err, "Usage: " + driver + " [options] --algo <algo_name> [algo_options]\n\nOptions:\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "  -t, --thread_count    Number of threads\n"));
    // Descriptions start at column 24. "  -t, --thread_count" takes 20 characters and is padded by
    // four; "      --interval_padding" takes all 24, so its description moves to the next line
    // behind 24 spaces.
    EXPECT_TRUE(contains(r.err, "      --interval_padding\n                        Amount to pad all intervals\n"));
    EXPECT_FALSE(contains(r.err, "passthru"));   // hidden
    EXPECT_TRUE(contains(r.err, "\nFor algo or other help information, type\n  driver --help algo\n"));
}

TEST(DriverCli, AlgoTopicListsOnlyListedStages)
{
    // The test binary is included to show that its extra stage stays out of the listing too.
    for (const std::string& exe : {driver, driverTest}) {
        CommandResult r = runCommand({exe, "--help", "algo"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(startsWith(r.err, "\nAvailable algos:\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "\nFor specific algo help information, type\n  driver --help algo algo_name\n"));
        EXPECT_FALSE(contains(r.err, "_TestStage"));
        // Real stages register from their own objects and must survive linking.
        EXPECT_TRUE(contains(r.err, "\n  ReadWriter\n")) << r.err;
    }
}

TEST(DriverCli, HelpForNamedStages)
{
    // Names are handled one by one: an unknown one gets its own line and neither stops the help
    // for the others nor changes the exit status.
    CommandResult r = runCommand({driverTest, "--help", "algo", "_TestStage", "Nope"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "Usage: --algo _TestStage [options] output\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Unknown algo Nope; the algos are listed by driver --help algo\n")) << r.err;

    // The same help through -h and --algo pieces. The last --algo has no name, which in a help run
    // is told but still ends with status 0; in a normal run it ends with 1, as the next test
    // shows.
    r = runCommand({driverTest, "-h", "--algo", "_TestStage", "--algo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "      --modes           Supported run modes")) << r.err;
    EXPECT_TRUE(contains(r.err, "\nError: Missing algo name\n"));
}

TEST(DriverCli, ExitsAndMessages)
{
    struct Case {
        // Many cases end in --algo X o although no stage is called X. The option error must
        // therefore be found before stages are looked up, or the message would be about the
        // unknown algo.
        std::vector<std::string> args;
        int status;
        std::string err;   // must appear in standard error
    };
    // Several values sit just past a limit: 2147483648 is one more than the largest 32-bit int,
    // and 1048577 is one more than 2 to the 20th. 99999999999 is a valid number by itself, but
    // with the suffix G it passes 10 to the 20th, more than 64 bits hold, so the multiplication
    // has to be checked as well as the digits.
    const std::vector<Case> cases = {
        {{"--help", "nope"}, 1, "Unknown --help nope\n\nFor algo or other help information, type\n"},
        {{"-t", "0", "--algo", "X", "o"}, 1, "Invalid thread count 0\n"},
        {{"-t", "four", "--algo", "X", "o"}, 1, "Invalid thread count four\n"},
        {{"--scheduler_memory_capacity", "4x", "--algo", "X", "o"}, 1, "Invalid scheduler_memory_capacity 4x\n"},
        {{"--inter_traverse_group_steal_policy", "all"}, 1,
         "Invalid --inter_traverse_group_steal_policy all, least/most/random expected\n"},
        {{"--traverse_param", "0/100"}, 1, "Invalid traverse_param 0/100\n"},
        {{"--bogus"}, 1, "Unknown option\nUsage: "},
        {{"-t", "2", "stray"}, 1, "driver: extra argument \"stray\"\n"},
        {{"-i", "-", "--algo", "X", "o"}, 1, "driver: Don't support \"-\" as input file name\n"},
        {{"-t", "2"}, 1, "Please specify at least one algo.\nUsage: "},
        {{"--algo", "NoSuchAlgo", "o"}, 1, "Unknown algo NoSuchAlgo; the algos are listed by driver --help algo\n"},
        // A stage's unknown option or missing argument says where its options are.
        {{"--algo", "Haplotyper", "--bogus", "o.vcf"}, 1,
         "\nError: Haplotyper: unknown option; see driver --help algo Haplotyper\n"},
        {{"--algo", "LocusCollector", "--bogus", "o.txt"}, 1,
         "\nError: LocusCollector: invalid option ?; see driver --help algo LocusCollector\n"},
        {{"--algo", "Haplotyper", "--ploidy"}, 1, "; see driver --help algo Haplotyper\n"},
        // A stage that needs a reference names the option that gives it.
        {{"--algo", "Haplotyper", "o.vcf"}, 1, "\nError: Haplotyper: Missing reference and bam input (-r, -i)\n"},
        {{"--algo"}, 1, "Missing algo name\n"},
        {{"--passthru", "--shard", "chr1", "--algo", "X", "o"}, 1, "Non-sharded mode with --shard options\n"},
        {{"-h", "--shard", "chr1"}, 1, "Non-sharded mode with --shard options\n"},
        {{"--traverse_param", "100/0"}, 1, "Invalid traverse_param 100/0\n"},
        // Numbers must convert whole.
        {{"--scheduler_capacity", "xyz", "--algo", "X", "o"}, 1, "Invalid scheduler_capacity xyz\n"},
        {{"--traverse_group_ref_len", "5k", "--algo", "X", "o"}, 1, "Invalid traverse_group_ref_len 5k\n"},
        {{"--interval_padding", "1.5", "--algo", "X", "o"}, 1, "Invalid interval_padding 1.5\n"},
        {{"--progress", "", "--algo", "X", "o"}, 1, "Invalid progress \n"},
        {{"--traverse_param", "500000/x"}, 1, "Invalid traverse_param 500000/x\n"},
        {{"--scheduler_memory_capacity", "99999999999G", "--algo", "X", "o"}, 1,
         "Invalid scheduler_memory_capacity 99999999999G\n"},
        {{"--shard", "chr1:5-2", "--algo", "X", "o"}, 1, "Failed to parse interval string chr1:5-2"},
        {{"--interval", "chr1:0", "--algo", "X", "o"}, 1, "Failed to parse interval string chr1:0"},
        // Whole text, within the option's range.
        {{"-t", " 4", "--algo", "X", "o"}, 1, "Invalid thread count  4\n"},
        {{"-t", "1048577", "--algo", "X", "o"}, 1, "Invalid thread count 1048577\n"},
        {{"--interval_padding", "-5", "--algo", "X", "o"}, 1, "Invalid interval_padding -5\n"},
        {{"--scheduler_capacity", "-1", "--algo", "X", "o"}, 1, "Invalid scheduler_capacity -1\n"},
        {{"--traverse_group_ref_gap", "2147483648", "--algo", "X", "o"}, 1,
         "Invalid traverse_group_ref_gap 2147483648\n"},
        // A size is digits before its suffix (a bare suffix used to read as 0 bytes).
        {{"--scheduler_memory_capacity", "k", "--algo", "X", "o"}, 1, "Invalid scheduler_memory_capacity k\n"},
        {{"--scheduler_memory_capacity", " 5k", "--algo", "X", "o"}, 1, "Invalid scheduler_memory_capacity  5k\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {driver};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandResult r = runCommand(argv);
        // The first argument identifies the failing row, so a case needs at least one.
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << c.args[0] << "\n" << r.err;
    }
}

// A file given to the driver that it cannot use ends the run with one
// "Error:" line naming the file and what it is: never a bare line, never the
// file's bytes, never an index it would not need.
TEST(DriverCli, FilesItCannotUseAreNamedWithWhatIsWrong)
{
    ScratchDir dir;
    const std::string binary = dir.file("reads.bam"), vcf = dir.file("calls.vcf.gz"), folder = dir.file("folder");
    // Real reads and a real reference, with indexes, given as the wrong kind.
    const std::string ref = dir.file("ref.fa"), bam = dir.file("r.bam"), cram = dir.file("r.cram");
    // These streams are temporaries that close at the end of their statement; samtools therefore
    // finds complete files.
    std::ofstream(ref) << ">c1\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n";
    // A read that fits the reference: its eight bases equal positions 3 to 10 of c1, which has the
    // 40 bases the header declares.
    std::ofstream(dir.file("r.sam")) << "@SQ\tSN:c1\tLN:40\nq1\t0\tc1\t3\t60\t8M\t*\t0\t0\tGTACGTAC\tIIIIIIII\n";
    mustRun({"/usr/bin/samtools", "faidx", ref});
    mustRun({"/usr/bin/samtools", "view", "-b", "-o", bam, dir.file("r.sam")});
    mustRun({"/usr/bin/samtools", "view", "-C", "-T", ref, "-o", cram, dir.file("r.sam")});
    mustRun({"/usr/bin/samtools", "index", bam});
    mustRun({"/usr/bin/samtools", "index", cram});
    // The explicit lengths keep the zero bytes, at which a string built from the bare literal
    // would end. The name says BAM, but the case passes the file as an interval list.
    std::ofstream(binary, std::ios::binary) << std::string("\x1f\x8b\x08\x04\0\0\0\0\xff\x06", 10)
                                            << std::string("\x80\x81\xfe\xff binary", 12);
    std::ofstream(dir.file("calls.vcf")) << "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // bgzip replaces calls.vcf with calls.vcf.gz, the path held in vcf.
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", dir.file("calls.vcf")}).status, 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;   // the one line naming the file
    };
    // The second argument of a case must be the path at fault, because the count below searches
    // for it. In the case with two -i options it is the reference, given first correctly with -r
    // and then wrongly as input.
    const std::vector<Case> cases = {
        {{"--interval", folder}, "Error: --interval: Cannot read file " + folder + ": Is a directory\n"},
        {{"--interval", binary}, "Error: --interval: File " + binary + " is not a text file (line 1)\n"},
        {{"-i", vcf}, "Error: Input file " + vcf + " is a VCF file, not a BAM or CRAM file\n"},
        {{"-r", bam}, "Error: FASTA input " + bam + " (-r) is a BAM file, not a FASTA file\n"},
        {{"-r", cram}, "Error: FASTA input " + cram + " (-r) is a CRAM file, not a FASTA file\n"},
        {{"-r", vcf}, "Error: FASTA input " + vcf + " (-r) is a VCF file, not a FASTA file\n"},
        {{"-r", ref + ".fai"}, "Error: FASTA input " + ref + ".fai (-r) is an index file\n"},
        {{"-r", dir.file("r.sam")}, "Error: Failed to find FASTA index file for " + dir.file("r.sam") + " (-r)\n"},
        {{"-r", ref, "-i", cram, "-i", ref}, "Error: Input file " + ref + " is a FASTA file, not a BAM or CRAM file\n"},
        {{"-i", cram}, "Error: cram input needs reference (-r) to read " + cram + "\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {driver};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // A real stage with a valid output, so the file under test is the sole reason to fail.
        argv.insert(argv.end(), {"--algo", "QualDistribution", dir.file("out.txt")});
        const CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 1) << c.args[0] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << c.args[0] << "\n" << r.err;
        EXPECT_FALSE(contains(r.err, ".bai")) << r.err;
        // Accepts printable ASCII, newline and tab. A byte such as 0xfe copied from the binary
        // file into the message would fail here.
        for (unsigned char ch : r.err)
            EXPECT_TRUE(ch == '\n' || ch == '\t' || (ch >= 0x20 && ch < 0x7f)) << r.err;
        size_t lines = 0;
        // Visits each place where the path occurs and counts it if its line begins with "Error: ".
        // The last "Error: " at or before the path must sit right after the last newline before
        // it; on the first line there is no newline, and npos + 1 gives 0, the start of the text.
        // A path that shows up in other lines, such as an echoed command, is not counted.
        for (size_t at = 0; (at = r.err.find(c.args[1], at)) != std::string::npos; at += c.args[1].size())
            if (r.err.rfind("Error: ", at) == r.err.rfind('\n', at) + 1)
                ++lines;
        EXPECT_EQ(lines, 1u) << r.err;
        // The stage's output must not have been created when an input is refused.
        EXPECT_EQ(access(dir.file("out.txt").c_str(), F_OK), -1);
    }
}

TEST(DriverCli, VersionAndErrorFormatListing)
{
    CommandResult r = runCommand({driver, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');

    r = runCommand({driver, "--query_error_format"});
    // The listing goes to standard error, one entry to a line: a number, a tab and the message
    // with its format specifiers left in place.
    EXPECT_EQ(r.status, 0);
    // Every register text this build uses is listed under -1 (no catalogue texts).
    EXPECT_TRUE(startsWith(r.err, "-1\t")) << r.err;
    EXPECT_TRUE(contains(r.err, "-1\tFailed to create temporary directory %s: %s\n"));
    EXPECT_FALSE(contains(r.err, "???"));
}

TEST(DriverCli, NonTraversalRunBuildsInitialisesFinishesAndReportsStages)
{
    ScratchDir dir;
    std::string out1 = dir.file("a.txt"), out2 = dir.file("b.txt");
    // Without -i there is nothing to traverse, so the stages are only set up and finished. The
    // same stage is named twice, to show that the two instances keep separate outputs.
    CommandResult r = runCommand({driverTest, "--temp_dir", dir.path(), "--algo", "_TestStage", out1, "--algo",
                                  "_TestStage", out2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out1), "done 0\n");
    EXPECT_EQ(readFile(out2), "done 0\n");
    EXPECT_TRUE(startsWith(r.err, "cmdline: " + driverTest + " --temp_dir")) << r.err;
    EXPECT_TRUE(contains(r.err, "\nthreads: 1 max "));
    EXPECT_TRUE(contains(r.err, "\nalgo: _TestStage _TestStage\n"));
    // One figure per stage, in command order.
    EXPECT_TRUE(contains(r.err, "\nmerged shards: 0 0\n"));
    // A single call although there are two stages: the timer covers the initialisation of both
    // together.
    EXPECT_TRUE(contains(r.err, "\ninit: 1 calls "));
    EXPECT_TRUE(contains(r.err, "\noverall: "));
    // The run directory is made under the temporary directory and removed again.
    CommandResult ls = runCommand({"/bin/ls", "-A", dir.path()});
    // -A also lists names that begin with a dot, so a leftover run directory would show up under
    // any name.
    EXPECT_EQ(ls.out, "a.txt\nb.txt\n");
}

TEST(DriverCli, StageFailuresEndTheRunWithTheirText)
{
    ScratchDir dir;
    // The stage is told to fail at its start or at its end; either way its text reaches the user
    // and the status is 1.
    for (const std::string where : {"init", "done"}) {
        CommandResult r = runCommand({driverTest, "--algo", "_TestStage", "--fail", where, dir.file("o")});
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_TRUE(contains(r.err, "_TestStage: failure in " + where + "\n")) << r.err;
    }
    // With mode 1 the stage no longer accepts a run without input, and the driver has to say so
    // rather than run it.
    CommandResult r = runCommand({driverTest, "--algo", "_TestStage", "--modes", "1", dir.file("o")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Algo _TestStage does not support non-traversal mode\n")) << r.err;
    r = runCommand({driverTest, "--algo", "_TestStage"});
    EXPECT_EQ(r.status, 1);
    // Comes from the stage itself, which is left without its positional argument.
    EXPECT_TRUE(contains(r.err, "_TestStage: Missing output file\n")) << r.err;
}

TEST(DriverCli, HelpAloneAndEveryAlgoCuts)
{
    // A bare --help gives the same usage as no arguments, also with status 0.
    CommandResult r = runCommand({driver, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(startsWith(r.err, "Usage: ")) << r.err;

    // "--algo" where the first stage wanted an option value still starts a
    // new piece: the first stage is left without its value.
    ScratchDir dir;
    // The arguments are cut at each --algo before a stage reads its options, so --modes cannot
    // swallow the second one as its value. The missing value is reported with the same text as an
    // unknown option.
    r = runCommand({driverTest, "--algo", "_TestStage", "--modes", "--algo", "_TestStage", dir.file("b")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "_TestStage: Unknown option; see driver --help algo _TestStage\n")) << r.err;
}

TEST(DriverCli, RunDirectoryIsFreshAndPrivate)
{
    ScratchDir dir;
    // Called twice in one process, so the process id in the name cannot be what tells the two
    // directories apart.
    std::string a = makeRunDirectory(dir.path()), b = makeRunDirectory(dir.path());
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(startsWith(a, dir.file("job" + std::to_string(getpid()) + "_"))) << a;
    struct stat st;
    // lstat does not follow links, so a link to a directory would not pass as one.
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask leaves the permission bits alone: full access for the owner, none for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string inside = a + "/sub";
    ASSERT_EQ(mkdir(inside.c_str(), 0700), 0);
    // The tree to remove has a nested directory with a file and a link that points outside it, so
    // removal must descend into sub but must not follow link.
    std::string file = inside + "/part", kept = dir.file("kept"), link = a + "/link";
    { std::ofstream(file) << "x"; std::ofstream(kept) << "y"; }
    ASSERT_EQ(symlink(kept.c_str(), link.c_str()), 0);
    removeDirectoryTree(a);
    EXPECT_NE(access(a.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(kept), "y");   // a link's target is not removed

    // The function runs inside this process, not in a child, so its message has to be caught from
    // the test's own standard error.
    testing::internal::CaptureStderr();
    // Failure is told by an empty string, which callers must check before using the path.
    EXPECT_EQ(makeRunDirectory(dir.file("missing")), "");
    std::string err = testing::internal::GetCapturedStderr();
    // The message holds the path it tried, with the job prefix, followed by the system's reason.
    EXPECT_TRUE(contains(err, "Failed to create temporary directory " + dir.file("missing/job"))) << err;
    EXPECT_TRUE(contains(err, "No such file or directory")) << err;
}

} // namespace
