// Panel-of-normals creation by the CNV stage: the panel of simulated normals
// flattens a matched normal, tables read back give the same panel, the
// checks on what the filters leave, and what the calling form refuses.
#include "algo/cnv/cnv_stage_inputs.h"

#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/TargetWeightMatrix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>

using namespace cnvtest;

namespace {

class CnvPanel : public testing::Test {
protected:
    static void SetUpTestSuite() { fx_ = new CnvFixture; }
    static void TearDownTestSuite()
    {
        delete fx_;
        fx_ = nullptr;
    }

    // The panel of the eight normals, made from their reads.
    std::string makePanel(const std::string& out, const std::vector<std::string>& args = {})
    {
        const CommandResult r = driver(with(with({"-t", "4", "-r", fx_->file("ref.fa")}, fx_->normals()),
                                            with({"--algo", "CNV", "--target", fx_->file("targets.bed")},
                                                 with(args, {"--create_pon", out}))));
        EXPECT_EQ(r.status, 0) << r.err;
        err_ = r.err;
        return out;
    }

    // The panel as makePanel makes it without options, made once per build of
    // the driver (SharedData.MakeCnvPanel); err_ gets what that run printed.
    std::string sharedPon()
    {
        const std::string dir = sharedPanel(*fx_, false);
        err_ = readFile(dir + "/pon.err");
        return dir + "/pon.h5";
    }

    static CnvFixture* fx_;
    ScratchDir dir_;
    std::string err_;
};

CnvFixture* CnvPanel::fx_ = nullptr;

double spread(const std::vector<double>& v)
{
    double mean = 0, sum = 0;
    for (double x : v)
        mean += x / (double)v.size();
    for (double x : v)
        sum += (x - mean) * (x - mean);
    return std::sqrt(sum / (double)(v.size() - 1));
}

TEST_F(CnvPanel, PanelOfNormalsFlattensTheMatchedNormal)
{
    const std::string pon = sharedPon();
    for (const char* line : {"Starting QC with 8 eigen-samples.\n",
                             "SVD is done. Starting to apply PoN to calculate tangent normals.\n",
                             "Tangent normals and target variances are calculated.\nStarting to identify suspicious "
                             "samples.\n",
                             "Calculating target variances.\n", "Saving panel of normals to "})
        EXPECT_NE(err_.find(line), std::string::npos) << line << "\n" << err_;
    size_t datasets = 0;
    for (const std::string& line : splitLines(mustRun({"/usr/bin/h5ls", "-r", pon})))
        datasets += line.find(" Dataset ") != std::string::npos;
    EXPECT_EQ(datasets, 18u);

    const std::string table = dir_.file("mn.tsv");
    const CommandResult r = driver({"-r", fx_->file("ref.fa"), "-i", fx_->file("mn.bam"), "--algo", "CNV", "--target",
                                    fx_->file("targets.bed"), "--create_coverage", table});
    ASSERT_EQ(r.status, 0) << r.err;

    // As calling will: conformed to the panel, divided by its target factors.
    cnv::PanelOfNormals panel(pon.c_str());
    std::unique_ptr<cnv::TargetWeightMatrix> counts(
        cnv::TargetWeightMatrix::readReadCounts(table, false, cnv::TargetWeightMatrix::Cells::kCounts, "CNV"));
    counts->conformTargets(panel.logNormals->targets);
    std::map<std::string, double> factors;
    for (size_t i = 0; i < panel.normalizedCounts->targets.size(); ++i)
        factors[panel.normalizedCounts->targets[i]->name] = panel.targetFactors[i];
    std::vector<double> raw;
    for (int i = 0; i < counts->nRows; ++i) {
        raw.push_back(std::log2(counts->rows[(size_t)i][0]));
        counts->rows[(size_t)i][0] /= factors.at(counts->targets[(size_t)i]->name);
    }
    std::unique_ptr<cnv::TangentResult> result(cnv::tangentNormalize(counts.get(), &panel));
    std::vector<double> tangent;
    int flat = 0;
    for (int i = 0; i < result->tangentNormalized->nRows; ++i) {
        tangent.push_back(result->tangentNormalized->get(i, 0));
        flat += std::fabs(tangent.back()) < 0.3;
    }
    ASSERT_GT(tangent.size(), 60u);
    EXPECT_GE(flat, (int)std::ceil(0.99 * (double)tangent.size()));
    // The capture factors are gone.
    EXPECT_LE(spread(tangent), 0.5 * spread(raw)) << spread(tangent) << " " << spread(raw);
}

TEST_F(CnvPanel, TablesReadBackGiveTheSamePanel)
{
    const std::string fromReads = sharedPon();
    // Both flags: the table keeps its own name beside the panel.
    const std::string both = makePanel(dir_.file("b.h5"), {"--create_coverage"});
    EXPECT_NE(err_.find("the read-count table is written to " + both + ".targetWeights"), std::string::npos) << err_;
    EXPECT_EQ(readFile(both), readFile(fromReads));
    EXPECT_EQ(readFile(both + ".targetWeights"), readFile(fromReads + ".targetWeights"));

    const std::string table = dir_.file("normals.tsv");
    CommandResult r = driver(with(with({"-r", fx_->file("ref.fa")}, fx_->normals()),
                                  {"--algo", "CNV", "--target", fx_->file("targets.bed"), "--create_coverage", table}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fromTable = dir_.file("c.h5");
    r = driver({"-r", fx_->file("ref.fa"), "--algo", "CNV", "--coverage", table, "--create_pon", fromTable});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(fromTable), readFile(fromReads));
}

TEST_F(CnvPanel, CallingWritesTheCountsAndRefusesSeveralSamples)
{
    const std::string pon = sharedPon();
    const std::string out = dir_.file("mn.seg");
    CommandResult r = driver({"-r", fx_->file("ref.fa"), "-i", fx_->file("mn.bam"), "--algo", "CNV", "--pon", pon,
                              "--dump_pon", out});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(readFile(out + ".targetWeights"));
    ASSERT_EQ(lines.size(), 123u);
    EXPECT_EQ(lines[2], "contig\tstart\tstop\tname\tmn");
    EXPECT_FALSE(readFile(out + ".pon_targetFactor.txt").empty());

    // Two samples cannot be called as one.
    r = driver({"-r", fx_->file("ref.fa"), "-i", fx_->file("mn.bam"), "-i", fx_->file("n1.bam"), "--algo", "CNV",
                "--pon", pon, out});
    EXPECT_NE(r.err.find("Error: ERROR: Only a single-sample BAM file is supported for CNV call."), std::string::npos)
        << r.err;
    // Nor one sample of reads and another of a table: their segments would
    // overwrite each other in the one output.
    r = driver({"-r", fx_->file("ref.fa"), "-i", fx_->file("mn.bam"), "--algo", "CNV", "--coverage",
                pon + ".targetWeights", "--pon", pon, dir_.file("two.seg")});
    EXPECT_NE(r.err.find("Error: ERROR: Only a single-sample BAM file is supported for CNV call."), std::string::npos)
        << r.err;
    // A table must list the panel's targets.
    const std::string table = dir_.file("mn.tsv");
    std::string text = readFile(pon + ".targetWeights");
    text.replace(text.find("\tT0007\t"), 7, "\tT9999\t");
    r = driver({"-r", fx_->file("ref.fa"), "--algo", "CNV", "--coverage", write(table, text), "--pon", pon, out});
    EXPECT_NE(r.err.find("Error: ERROR: Target list in Coverage file does not match that in the Panel of Normals: "
                         "CNV --coverage " + table + " has 120 targets, --pon " + pon +
                         " has 120; the panel's target T0007 ("),
              std::string::npos)
        << r.err;
    // A row missing a count is skipped by the reader: the message names its line.
    std::vector<std::string> rows = splitLines(readFile(pon + ".targetWeights"));
    size_t row = 0;
    while (row < rows.size() && rows[row].find("\tT0009\t") == std::string::npos)
        ++row;
    ASSERT_LT(row, rows.size());
    rows[row].erase(rows[row].rfind('\t'));
    std::string shortText;
    for (const std::string& line : rows)
        shortText += line + "\n";
    r = driver({"-r", fx_->file("ref.fa"), "--algo", "CNV", "--coverage", write(table, shortText), "--pon", pon, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: ERROR: Target list in Coverage file does not match that in the Panel of Normals: "
                         "CNV --coverage " + table + " has 119 targets, --pon " + pon + " has 120; line " +
                         std::to_string(row + 1) + " of " + table +
                         " has 11 tab-separated fields where 12 are needed (contig, start, stop, name and one count "
                         "per sample) and was skipped\n"),
              std::string::npos)
        << r.err;
}

// SIGTERM while a sample is being called: the read-count table and the
// tangent ratios, written under temporary names and held for the end of the
// run, go with the run; the signal ends it as it would have.
TEST_F(CnvPanel, ASignalDuringCallingLeavesNoTemporaries)
{
    const std::string pon = sharedPon();
    ScratchDir out, temp;
    // The boundary table of nperm * alpha = 10000 keeps the segmentation busy
    // for a minute after the tables are written.
    const std::vector<std::string> args = {DRIVER_PATH, "-r", fx_->file("ref.fa"), "-i", fx_->file("mn.bam"),
                                           "--temp_dir", temp.path(), "--algo", "CNV", "--pon", pon, "--nperm",
                                           "1000000", out.file("t.seg")};
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto tangentWritten = [&] {
        for (const std::string& name : listDir(out.path()))
            if (name.find(".tn.tsv") != std::string::npos)
                return true;
        return false;
    };
    for (int i = 0; i < 1200 && !tangentWritten(); ++i)
        usleep(25000);
    EXPECT_TRUE(tangentWritten());
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(listDir(out.path()).empty());
    EXPECT_TRUE(listDir(temp.path()).empty());
}

// A read-count table of n samples over the given number of targets on chr1,
// counts near 100 drawn with a fixed seed.
std::string smallTable(int samples, int targets)
{
    std::ostringstream out;
    out << "contig\tstart\tstop\tname";
    for (int j = 0; j < samples; ++j)
        out << "\ts" << j;
    out << "\n";
    std::mt19937 rng(3);
    for (int i = 0; i < targets; ++i) {
        out << "chr1\t" << 1000 * i << "\t" << 1000 * i + 200 << "\tt" << i;
        for (int j = 0; j < samples; ++j)
            out << "\t" << 90 + (int)(rng() % 20);
        out << "\n";
    }
    return out.str();
}

TEST_F(CnvPanel, TooFewSamplesOrTargetsAfterFilteringStopTheRun)
{
    TestReference ref(5);
    struct Case {
        int samples, targets;
        std::vector<std::string> args;
        const char* printed;
        const char* message;
    } cases[] = {
        {2, 20, {}, "Only 2 samples left after filtering.\n",
         "Error: Not enough samples left to create Panel of Normals. Exiting...\n"},
        // The median filter leaves four of five targets.
        {4, 5, {}, "Only 4 target probes left after filtering.\n",
         "Error: Not enough target probes left to create Panel of Normals. Exiting...\n"},
    };
    for (const Case& c : cases) {
        const std::string table = write(dir_.file("t.tsv"), smallTable(c.samples, c.targets));
        const std::string out = dir_.file("p.h5");
        const CommandResult r =
            driver(with({"-r", ref.path, "--algo", "CNV", "--coverage", table, "--create_pon", out}, c.args));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A failed run leaves none of its outputs, the read-count table included.
        EXPECT_EQ(access((out + ".targetWeights").c_str(), F_OK), -1);
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
    // Without the quality-control pass nothing of it is printed. The messages
    // are matched whole: the command line printed first holds temporary
    // names, random letters that may spell "QC".
    const std::string table = write(dir_.file("t.tsv"), smallTable(5, 30));
    const CommandResult r = driver(
        {"-r", ref.path, "--algo", "CNV", "--coverage", table, "--no_qc", "--create_pon", dir_.file("p.h5")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"Starting QC", "Saving QC results"})
        EXPECT_EQ(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("suspicious"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SVD is done with "), std::string::npos) << r.err;
}

} // namespace
