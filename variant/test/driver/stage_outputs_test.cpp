// Every stage that writes files, on real runs of the driver: files of the user
// beside an output survive, a truncated input ends the run with one message
// and leaves the directory as it was, a secret in an input's name reaches
// neither stderr nor an output, a short read-output name in the working folder
// is written like any other, and a reference that cannot be read fails the
// callers (the disk-full runs of every stage are the output contract's).
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct StageCase {
    const char* name;
    const char* output;
};

const StageCase kStages[] = {
    {"ReadWriter", "o.bam"},           {"Realigner", "o.bam"},
    {"Genotyper", "o.vcf.gz"},         {"LocusCollector", "o.score.txt.gz"},
    {"QualCal", "o.table"},            {"MeanQualityByCycle", "o.txt"},
    {"QualDistribution", "o.txt"},     {"QualityYield", "o.txt"},
    {"BaseDistributionByCycle", "o.txt"}, {"AlignmentStat", "o.txt"},
    {"InsertSizeMetricAlgo", "o.txt"},
};

class StageOutputs : public testing::Test {
protected:
    static void SetUpTestSuite() { sim = new SimulatedReads(6000, 29); }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    static CommandResult run(const StageCase& s, const std::string& input, const std::string& out,
                             const std::string& tempDir, const char* threads)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", sim->ref, "-i", input, "-t", threads,
                                         "--traverse_param", "8000/1000"};
        if (!tempDir.empty())
            argv.insert(argv.end(), {"--temp_dir", tempDir});
        argv.insert(argv.end(), {"--algo", s.name, out});
        return runCommand(argv);
    }

    // An output's text as a user reads it: BAM headers, decompressed gzip.
    static std::string shown(const std::string& path)
    {
        if (path.ends_with(".bam"))
            return runCommand({"/usr/bin/samtools", "view", "-H", path}).out;
        if (path.ends_with(".gz"))
            return runCommand({"/usr/bin/bgzip", "-dc", path}).out;
        return readFile(path);
    }

    static SimulatedReads* sim;
    ScratchDir dir;
};

SimulatedReads* StageOutputs::sim = nullptr;

// Names a part or temporary file would once have taken, one a link to a file
// of the user's: none is written, followed or removed. No temporary directory
// is named, as by default.
TEST_F(StageOutputs, UserFilesBesideTheOutputSurvive)
{
    for (const StageCase& s : kStages) {
        SCOPED_TRACE(s.name);
        ScratchDir here;
        std::string out = here.file(s.output), keep = here.file("keep.txt");
        std::ofstream(keep) << "keep";
        for (int i : {0, 2, 3})
            std::ofstream(out + "_" + std::to_string(i)) << "mine";
        ASSERT_EQ(symlink(keep.c_str(), (out + "_1").c_str()), 0);
        ASSERT_EQ(symlink(keep.c_str(), (out + ".tmp").c_str()), 0);
        std::vector<std::string> before = listDir(here.path());
        CommandResult r = run(s, sim->bam, out, "", "8");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(keep), "keep");
        for (int i : {0, 2, 3})
            EXPECT_EQ(readFile(out + "_" + std::to_string(i)), "mine");
        std::vector<std::string> after = listDir(here.path()), added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        std::vector<std::string> want = {s.output};
        for (const char* index : {".bai", ".tbi"})
            if (access((out + index).c_str(), F_OK) == 0)
                want.push_back(s.output + std::string(index));
        EXPECT_EQ(added, want);
    }
}

// An output named through a link stays a link; the file it leads to gets
// what a plain output gets.
TEST_F(StageOutputs, LinkOutputStaysALink)
{
    for (const StageCase& s : kStages) {
        SCOPED_TRACE(s.name);
        ScratchDir here;
        ASSERT_EQ(mkdir(here.file("real").c_str(), 0755), 0);
        std::string target = here.file("real/") + s.output, link = here.file(s.output);
        std::ofstream(target) << "old";
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        CommandResult r = run(s, sim->bam, link, "", "2");
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        std::string plain = here.file(std::string("plain_") + s.output);
        ASSERT_EQ(run(s, sim->bam, plain, "", "2").status, 0);
        // Metric tables and BAM headers name their output; the rest is equal.
        EXPECT_EQ(splitLines(shown(target)).size(), splitLines(shown(plain)).size());
        EXPECT_NE(readFile(target), "old");
    }
}

TEST_F(StageOutputs, TruncatedInputLeavesTheDirectoryAsItWas)
{
    std::string bytes = readFile(sim->bam);
    std::string cut = dir.file("cut.bam"), temp = dir.file("tmp");
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(cut + ".bai", std::ios::binary) << readFile(sim->bam + ".bai");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    for (const StageCase& s : kStages)
        for (const char* threads : {"1", "8"})
            for (bool existing : {false, true}) {
                SCOPED_TRACE(std::string(s.name) + " -t " + threads + (existing ? " over an old file" : ""));
                std::string path = out + "/" + s.output;
                if (existing)
                    std::ofstream(path) << "old";
                std::vector<std::string> before = listDir(out);
                CommandResult r = run(s, cut, path, temp, threads);
                EXPECT_EQ(r.status, 1) << r.err;
                std::string message = "Error: Failed to read " + cut + ": ";
                size_t at = r.err.find(message);
                EXPECT_NE(at, std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("Error:", at + 1), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("Uncaught"), std::string::npos) << r.err;
                EXPECT_EQ(listDir(out), before);
                if (existing) {
                    EXPECT_EQ(readFile(path), "old");
                }
                EXPECT_TRUE(listDir(temp).empty());
                unlink(path.c_str());
            }
}

// A read output named in the working folder by a name no longer than its
// suffix kept: shard parts are named from it all the same.
TEST_F(StageOutputs, ShortReadOutputNameInTheWorkingFolder)
{
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        ScratchDir here, temp;
        CommandResult r = runCommand({"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", here.path(), DRIVER_PATH,
                                      "-r", sim->ref, "-i", sim->bam, "-t", threads, "--traverse_param", "8000/1000",
                                      "--temp_dir", temp.path(), "--algo", "Haplotyper", "--bam_output", "hc.bam",
                                      "o.vcf.gz"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listDir(here.path()), (std::vector<std::string>{"hc.bam", "hc.bam.bai", "o.vcf.gz", "o.vcf.gz.tbi"}));
        EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", here.file("hc.bam")}).status, 0);
        EXPECT_NE(runCommand({"/usr/bin/samtools", "view", "-c", here.file("hc.bam")}).out, "0\n");
        EXPECT_TRUE(listDir(temp.path()).empty());
    }
}

// A FASTA cut short beside its old index: the callers fail naming the file
// and the contig, and leave no output; the per-read metric stages never read
// the reference and write what they write with the whole one.
TEST_F(StageOutputs, AReferenceThatCannotBeReadFailsTheCallers)
{
    const std::string cut = dir.file("cut.fa"), gvcf = dir.file("in.g.vcf.gz");
    const std::string bytes = readFile(sim->ref);
    std::ofstream(cut) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(cut + ".fai") << readFile(sim->ref + ".fai");
    ASSERT_EQ(runCommand({DRIVER_PATH, "-r", sim->ref, "-i", sim->bam, "--algo", "Haplotyper", "--emit_mode", "gvcf",
                          gvcf})
                  .status,
              0);
    struct Caller {
        std::vector<std::string> inputs;
        std::vector<std::string> args;
    };
    const std::vector<Caller> callers = {{{"-i", sim->bam}, {"Haplotyper"}},
                                         {{"-i", sim->bam}, {"Genotyper"}},
                                         {{}, {"GVCFtyper", "-v", gvcf}}};
    for (const Caller& c : callers)
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(c.args[0] + " -t " + threads);
            ScratchDir out;
            std::vector<std::string> argv = {DRIVER_PATH, "-r", cut, "-t", threads};
            argv.insert(argv.end(), c.inputs.begin(), c.inputs.end());
            argv.push_back("--algo");
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            argv.push_back(out.file("o.vcf.gz"));
            CommandResult r = runCommand(argv);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("Error: " + c.args[0] + ": Failed to read reference " + cut + " at chr"),
                      std::string::npos)
                << r.err;
            // Said once, with its reason, however many threads met it.
            EXPECT_NE(r.err.find("shorter than its index says"), std::string::npos) << r.err;
            size_t said = 0;
            for (size_t at = r.err.find("Error:"); at != std::string::npos; at = r.err.find("Error:", at + 1))
                ++said;
            EXPECT_EQ(said, 1u) << r.err;
            EXPECT_TRUE(listDir(out.path()).empty());
        }
    for (const char* stage : {"MeanQualityByCycle", "QualDistribution", "QualityYield", "BaseDistributionByCycle"}) {
        SCOPED_TRACE(stage);
        ScratchDir out;
        std::string tables[2];
        for (int whole = 0; whole < 2; ++whole) {
            const std::string path = out.file(std::to_string(whole) + ".txt");
            CommandResult r = runCommand({DRIVER_PATH, "-r", whole ? sim->ref : cut, "-i", sim->bam, "-t", "8",
                                          "--algo", stage, path});
            ASSERT_EQ(r.status, 0) << r.err;
            // Without the first line, which holds the command line.
            tables[whole] = readFile(path).substr(readFile(path).find('\n'));
        }
        EXPECT_EQ(tables[0], tables[1]);
    }
}

TEST_F(StageOutputs, SecretsInInputNamesStayOutOfLogsAndOutputs)
{
    std::string input = dir.file("in?X-Amz-Signature=s3cr3t.bam"), temp = dir.file("tmp");
    std::ofstream(input, std::ios::binary) << readFile(sim->bam);
    std::ofstream(input + ".bai", std::ios::binary) << readFile(sim->bam + ".bai");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    for (const StageCase& s : kStages) {
        SCOPED_TRACE(s.name);
        ScratchDir here;
        CommandResult r = run(s, input, here.file(s.output), temp, "2");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("in?X-Amz-Signature=***"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
        for (const std::string& name : listDir(here.path()))
            EXPECT_EQ(shown(here.file(name)).find("s3cr3t"), std::string::npos) << name;
    }
}

} // namespace
