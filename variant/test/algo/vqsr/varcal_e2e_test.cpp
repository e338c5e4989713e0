// VarCal end to end on simulated calls with known truth (support/
// varcal_fixture.sh, made once per build tree): the recal VCF read by the
// peers, the tranches recomputed independently, the ranking of held-out
// true SNP and indel calls above false ones, the plot sections, identical outputs
// for any thread count and shard size, and the negative model's need of
// sites on Haplotyper's calls of the same reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const std::string kSupport = VARIANT_TEST_SOURCE_DIR + "/support/";
const std::string kHere = VARIANT_TEST_SOURCE_DIR + "/algo/vqsr/";

// Copies the files made once in from into to.
void copyMade(const std::string& from, const std::string& to)
{
    for (const auto& entry : std::filesystem::directory_iterator(from))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            std::filesystem::copy_file(entry.path(), std::filesystem::path(to) / entry.path().filename());
}

struct Model {
    const char* varType;
    std::vector<std::string> annotations;
};
const Model kSnp = {"SNP", {"DP", "MQ", "VDB", "SGB", "RPBZ"}};
const Model kIndel = {"INDEL", {"DP", "MQ", "VDB", "IDV", "IMF"}};

class VarCalEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Made once per build tree; every test process reads it.
        fx_ = new RecalCalls(buildDir() + "/test-fixtures/varcal-300000-11", 300000, 11);
        out_ = new ScratchDir;
        dir_ = new std::string(out_->path());
        copyMade(madeRuns(), out_->path());
        // Making the runs points dir_ at the shared folder; the tests write
        // only into this process's copy, or the next process copies their files.
        *dir_ = out_->path();
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete out_;
        delete fx_;
    }

    // The true and false calls and both models' runs at 8 threads: made once
    // per build of this program and of the driver, and copied by each test
    // process into its own folder, where the tests add files.
    static std::string madeRuns()
    {
        return madeOnce("varcal-e2e", fileStamp(DRIVER_PATH) + "; " + programStamp(), [](const std::string& dir) {
            *dir_ = dir;
            mustRun({"/bin/sh", kSupport + "call_accuracy.sh", "calls", fx_->ref, fx_->truth, fx_->calls, dir});
            for (const Model* m : {&kSnp, &kIndel}) {
                const CommandResult r = run(*m, m->varType, {"-t", "8"});
                if (r.status != 0)
                    throw std::runtime_error("VarCal failed: " + r.err);
            }
        });
    }

    static std::string file(const std::string& name) { return *dir_ + "/" + name; }

    // Runs the model into NAME.vcf.gz, NAME.tranches and NAME.plot.
    static CommandResult run(const Model& m, const std::string& name, const std::vector<std::string>& driverOptions)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx_->ref};
        argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
        const std::vector<std::string> stage = {
            "--algo", "VarCal", "--vcf", fx_->calls, "--var_type", m.varType, "--max_mq", "60",
            "--resource", fx_->truth, "--resource_param", "truth,known=false,training=true,truth=true,prior=15",
            "--resource", fx_->known, "--resource_param", "known,known=true,training=false,truth=false,prior=2",
            "--tranches_file", file(name + ".tranches"), "--plot_file", file(name + ".plot")};
        argv.insert(argv.end(), stage.begin(), stage.end());
        for (const std::string& a : m.annotations) {
            argv.push_back("--annotation");
            argv.push_back(a);
        }
        argv.push_back(file(name + ".vcf.gz"));
        return runCommand(argv);
    }

    static RecalCalls* fx_;
    static ScratchDir* out_;
    static std::string* dir_;   // where the runs write
};

RecalCalls* VarCalEndToEnd::fx_ = nullptr;
ScratchDir* VarCalEndToEnd::out_ = nullptr;
std::string* VarCalEndToEnd::dir_ = nullptr;

std::vector<std::string> positions(const std::string& records)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(records))
        if (!line.empty())
            out.push_back(splitTabs(line)[0] + ":" + splitTabs(line)[1]);
    return out;
}

// Under ctest a setup test makes the runs before the tests below; run alone,
// the first of them does.
TEST_F(VarCalEndToEnd, SharedRunsAreMade) { EXPECT_FALSE(readFile(file("SNP.tranches")).empty()); }

TEST_F(VarCalEndToEnd, TheCallsHoldFalseSites)
{
    int falseCalls = 0;
    for (const char* name : {"snps.fp.vcf", "indels.fp.vcf"})
        falseCalls += (int)splitLines(dataLines(readFile(file(name)))).size();
    EXPECT_GE(falseCalls, 50);
}

TEST_F(VarCalEndToEnd, PeersReadTheRecalVcf)
{
    for (const auto& [name, view] : {std::pair<std::string, std::string>{"SNP", "-V"}, {"INDEL", "-v"}}) {
        SCOPED_TRACE(name);
        const std::string recal = file(name + ".vcf.gz");
        const CommandResult all = runCommand({"/usr/bin/bcftools", "view", "-H", recal});
        ASSERT_EQ(all.status, 0) << all.err;
        const std::string region = fx_->contig + ":100000-200000";
        const CommandResult tabix = runCommand({"/usr/bin/tabix", recal, region});
        const CommandResult bcftools = runCommand({"/usr/bin/bcftools", "view", "-H", "-r", region, recal});
        // bcftools rewrites the Float values; the records are the same.
        EXPECT_EQ(positions(tabix.out), positions(bcftools.out));
        EXPECT_FALSE(tabix.out.empty());
        const CommandResult kept = runCommand({"/usr/bin/bcftools", "view", "-H", view, "indels", fx_->calls});
        EXPECT_EQ(positions(all.out), positions(kept.out));
    }
}

TEST_F(VarCalEndToEnd, TranchesMatchAnIndependentRecomputation)
{
    for (const auto& [name, type] : {std::pair<std::string, std::string>{"SNP", "1"}, {"INDEL", "2"}}) {
        const CommandResult r =
            runCommand({"/usr/bin/python3", kHere + "tranches_oracle.py", file(name + ".vcf.gz"), fx_->calls,
                        fx_->truth, fx_->known, type, "100", "99.9", "99", "90"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(file(name + ".tranches")), r.out) << name;
        EXPECT_EQ(splitLines(r.out).size(), 7u) << name;
    }
}

// Trained on the truth at every other position, VQSLOD is scored on the
// calls at the other positions only: the training prior cannot rank the
// held-out true calls above the false ones. The indels are those of
// support/varcal_indel_fixture.sh, whose reads have stray gaps: the SNP
// fixture's reads make too few false indel calls to rank.
TEST_F(VarCalEndToEnd, HeldOutTrueCallsRankAboveFalseOnes)
{
    const std::string indelDir = buildDir() + "/test-fixtures/varcal-indel-1000000-11";
    mustRun({"/bin/sh", kSupport + "varcal_indel_fixture.sh", indelDir, "1000000", "11", "2"});
    const std::string indelCalls = file("indel-calls");
    std::filesystem::create_directories(indelCalls);
    mustRun({"/bin/sh", kSupport + "call_accuracy.sh", "indels", indelDir + "/ref.fa", indelDir + "/truth.vcf.gz",
             indelDir + "/calls.vcf.gz", indelCalls});
    struct Case {
        const Model& model;
        std::string ref, truth, calls, tp, fp;
        std::vector<std::string> options;
        int positives, negatives;
        double auc;
    };
    // The default bad_lod_thresh leaves the indels' negative model a handful of sites.
    const std::vector<Case> cases = {
        {kSnp, fx_->ref, fx_->truth, fx_->calls, file("snps.tp.vcf"), file("snps.fp.vcf"), {}, 250, 50, 0.95},
        {kIndel, indelDir + "/ref.fa", indelDir + "/truth.vcf.gz", indelDir + "/calls.vcf.gz",
         indelCalls + "/indels.tp.vcf", indelCalls + "/indels.fp.vcf", {"--bad_lod_thresh", "-3"}, 80, 500, 0.85},
    };
    for (const Case& c : cases) {
        const std::string name = c.model.varType;
        SCOPED_TRACE(name);
        // By position: the two ALT alleles of a site are two truth records.
        const std::string keys = file(name + ".train.keys"), train = file(name + ".train.vcf.gz");
        mustRun({"/bin/sh", "-c",
                 "bcftools query -f '%CHROM\\t%POS\\n' '" + c.truth + "' | uniq | awk 'NR % 2' >'" + keys + "'"});
        mustRun({"/usr/bin/bcftools", "view", "-T", keys, "-Oz", "-o", train, c.truth});
        mustRun({"/usr/bin/tabix", "-p", "vcf", train});
        const std::string heldoutTp = file(name + ".heldout.tp.vcf"), heldoutFp = file(name + ".heldout.fp.vcf");
        for (const auto& [from, to] : {std::pair<std::string, std::string>{c.tp, heldoutTp}, {c.fp, heldoutFp}})
            mustRun({"/bin/sh", "-c",
                     "awk 'NR == FNR { k[$1 \":\" $2] = 1; next } /^#/ || !k[$1 \":\" $2]' '" + keys + "' '" + from +
                         "' >'" + to + "'"});
        std::vector<std::string> argv = {DRIVER_PATH, "-r", c.ref, "--algo", "VarCal", "--vcf", c.calls,
                                         "--var_type", name, "--max_mq", "60", "--resource", train,
                                         "--resource_param", "half,known=false,training=true,truth=true,prior=15",
                                         "--tranches_file", file(name + ".half.tranches")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        for (const std::string& a : c.model.annotations) {
            argv.push_back("--annotation");
            argv.push_back(a);
        }
        argv.push_back(file(name + ".half.vcf.gz"));
        const CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        const CommandResult auc = runCommand(
            {"/usr/bin/python3", kSupport + "roc_auc.py", file(name + ".half.vcf.gz"), heldoutTp, heldoutFp});
        ASSERT_EQ(auc.status, 0) << auc.err;
        std::cout << name << " VQSLOD AUC on held-out truth, true calls, false calls: " << auc.out;
        RecordProperty(name + "_heldout_auc", auc.out);
        std::istringstream fields(auc.out);
        double value = 0;
        int positives = 0, negatives = 0;
        fields >> value >> positives >> negatives;
        EXPECT_GE(positives, c.positives);
        EXPECT_GE(negatives, c.negatives);
        EXPECT_GE(value, c.auc);
    }
}

TEST_F(VarCalEndToEnd, PlotSections)
{
    const std::vector<std::string> lines = splitLines(readFile(file("SNP.plot")));
    std::vector<std::string> heads;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty() && lines[i][0] == '#')
            heads.push_back(lines[i] + " " + lines[i + 1]);
    // Five annotations: ten pairs, a data and a grid section each.
    ASSERT_EQ(heads.size(), 20u);
    EXPECT_EQ(heads[0].substr(0, 19), "#SNP_vqsr_data_0_1 ");
    EXPECT_EQ(heads[1].substr(0, 19), "#SNP_vqsr_simu_0_1 ");
    EXPECT_EQ(heads[19].substr(0, 19), "#SNP_vqsr_simu_3_4 ");
    int logit = 0;
    for (const std::string& h : heads) {
        logit += h.find("logit_MQ") != std::string::npos ? 1 : 0;
        EXPECT_EQ(h.find(",MQ,"), std::string::npos) << h;
    }
    EXPECT_EQ(logit, 8);
    // A grid section holds 61 x 61 points, each score within [-4, 4].
    size_t grid = 0;
    while (lines[grid].rfind("#SNP_vqsr_simu_0_1", 0) != 0)
        ++grid;
    for (size_t i = grid + 2; i < grid + 2 + 61 * 61; ++i) {
        const double lod = std::stod(lines[i].substr(lines[i].rfind(',') + 1));
        ASSERT_GE(lod, -4);
        ASSERT_LE(lod, 4);
    }
    EXPECT_EQ(lines[grid + 2 + 61 * 61][0], '#');
}

TEST_F(VarCalEndToEnd, OutputsDoNotDependOnThreadsOrShards)
{
    for (const auto& [name, options] :
         {std::pair<std::string, std::vector<std::string>>{"t1", {"-t", "1", "--traverse_param", "1000000/1000"}},
          {"t8", {"-t", "8", "--traverse_param", "100000/1000"}}}) {
        const CommandResult r = run(kSnp, name, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(withoutCommandLine(vcfText(file(name + ".vcf.gz"))), withoutCommandLine(vcfText(file("SNP.vcf.gz"))))
            << name;
        EXPECT_EQ(readFile(file(name + ".tranches")), readFile(file("SNP.tranches"))) << name;
        EXPECT_EQ(readFile(file(name + ".plot")), readFile(file("SNP.plot"))) << name;
    }
}

} // namespace

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The fixture's reads called by Haplotyper, which writes QD, FS, SOR and
// ReadPosRankSum: on these nearly clean calls few or no sites score low
// enough under the positive model to train the negative one.
class VarCalOnHaplotyperCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fx_ = new RecalCalls(buildDir() + "/test-fixtures/varcal-300000-11", 300000, 11);
        out_ = new ScratchDir;
        calls_ = new std::string(madeCalls());
    }
    static void TearDownTestSuite()
    {
        delete calls_;
        delete out_;
        delete fx_;
    }
    static const std::string& calls() { return *calls_; }

    // Made once per build of this program and of the driver, and read only.
    static std::string madeCalls()
    {
        return madeOnce("varcal-haplotyper-calls", fileStamp(DRIVER_PATH) + "; " + programStamp(),
                        [](const std::string& dir) {
                            mustRun({DRIVER_PATH, "-t", "4", "-r", fx_->ref, "-i", fx_->bam, "--algo", "Haplotyper",
                                     dir + "/hc.vcf.gz"});
                        }) +
               "/hc.vcf.gz";
    }

    static CommandResult run(const std::string& varType, const std::string& recal)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx_->ref, "--algo", "VarCal", "--vcf", calls(),
                                         "--var_type", varType, "--resource", fx_->truth, "--resource_param",
                                         "truth,known=false,training=true,truth=true,prior=15", "--tranches_file",
                                         out_->file(varType + ".tranches")};
        for (const char* a : {"QD", "FS", "SOR", "ReadPosRankSum"}) {
            argv.push_back("--annotation");
            argv.push_back(a);
        }
        argv.push_back(recal);
        return runCommand(argv);
    }

    static RecalCalls* fx_;
    static ScratchDir* out_;
    static std::string* calls_;
};

RecalCalls* VarCalOnHaplotyperCalls::fx_ = nullptr;
ScratchDir* VarCalOnHaplotyperCalls::out_ = nullptr;
std::string* VarCalOnHaplotyperCalls::calls_ = nullptr;

// Under ctest a setup test makes the calls before the tests below; run alone,
// the first of them does.
TEST_F(VarCalOnHaplotyperCalls, SharedCallsAreMade) { EXPECT_FALSE(vcfText(calls()).empty()); }

TEST_F(VarCalOnHaplotyperCalls, NoNegativeSiteRefusesTheRun)
{
    const std::string recal = out_->file("INDEL.vcf.gz");
    const CommandResult r = run("INDEL", recal);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("negative training data size 0\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: VarCal: No site for the negative model of var_type INDEL: none of the "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" sites scores below bad_lod_thresh -5 under the positive model of annotations "
                         "QD,FS,SOR,ReadPosRankSum; "),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(recal));
    EXPECT_FALSE(exists(out_->file("INDEL.tranches")));
}

// A few negative sites: a warning naming the count, and the negative model's
// density, which underflows far from them, still gives finite VQSLODs.
TEST_F(VarCalOnHaplotyperCalls, FewNegativeSitesWarnAndScoreFinitely)
{
    const std::string recal = out_->file("SNP.vcf.gz");
    const CommandResult r = run("SNP", recal);
    ASSERT_EQ(r.status, 0) << r.err;
    // The count follows the calls; 3 when this was written.
    EXPECT_NE(r.err.find(" VarCal WARN :only "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" sites for the negative model of var_type SNP with annotations QD,FS,SOR,ReadPosRankSum "
                         "(fewer than 100): its VQSLOD may rank the calls poorly\n"),
              std::string::npos)
        << r.err;
    int records = 0;
    for (const std::string& line : splitLines(readGzipFile(recal))) {
        if (line.empty() || line[0] == '#')
            continue;
        ++records;
        const std::string info = splitTabs(line)[7];
        const size_t at = info.find("VQSLOD=");
        ASSERT_NE(at, std::string::npos) << line;
        const double lod = std::stod(info.substr(at + 7));
        ASSERT_TRUE(std::isfinite(lod)) << line;
    }
    EXPECT_GE(records, 500);
}

} // namespace
