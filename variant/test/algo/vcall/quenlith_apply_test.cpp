// Quenlith's live model-apply pass end to end: with a germline model trained
// by our trainer on the caller's own calls of simulated reads, "--model m
// --apply applied" gives what a separate DNAModelApply run over the caller's
// output gives, in VCF and gVCF modes, for any thread count; a failure of the
// streamer fails the run with its message and leaves no applied file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "algo/vmodel/dna_model_train_util.h"
#include "support/CallerSims.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

// The model file names the caller as its algorithm, with settings the
// caller takes as options (here its default base quality).
const std::string kCallerFields = R"("algo_name":"Quenlith","algo_param":"--min_base_qual 10")";

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The text without the provenance line a command-line run of the apply
// stage adds (the in-process streamer has no command line).
std::string withoutApplyCommandLine(const std::string& text)
{
    std::string out;
    for (const std::string& line : splitLines(text))
        if (line.rfind("##MirovaneCommandLine.DNAModelApply=", 0) != 0)
            out += line + "\n";
    return out;
}

SharedSimulation applySlice() { return sharedMasonChr20Simulation(30500000, 150000, 9); }

// The caller's calls the model is trained on, made once per build.
std::string applySliceCalls()
{
    return sharedDriverRuns("quenlith-apply-calls", DRIVER_PATH, applySlice(),
                            {{{"-t", "8", "--algo", "Quenlith"}, "calls.vcf.gz"}});
}

TEST(CallerData, MakeQuenlithApplyCalls) { EXPECT_FALSE(applySliceCalls().empty()); }

class QuenlithApply : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useModelKeyPair(buildDir() + "/model_key.pem");
        sim_ = new SharedSimulation(applySlice());
        work_ = new ScratchDir;
        const std::string calls = applySliceCalls() + "/calls.vcf.gz";
        model_ = dnamodeltest::trainOnCalls(calls, sim_->truth, work_->path(), "quenlith-apply-1", kCallerFields);
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        delete work_;
    }

    static CommandResult quenlith(const std::string& threads, const std::vector<std::string>& stageArgs)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r",    sim_->ref, "-i",       sim_->bam,
                                         "-t",        threads, "--algo",  "Quenlith", "--model",
                                         model_};
        argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
        return runCommand(argv);
    }

    static SharedSimulation* sim_;
    static ScratchDir* work_;  // the trainer's files
    static std::string model_;
    ScratchDir dir;
};

SharedSimulation* QuenlithApply::sim_ = nullptr;
ScratchDir* QuenlithApply::work_ = nullptr;
std::string QuenlithApply::model_;

TEST_F(QuenlithApply, AppliedOutputEqualsASeparateApplyRun)
{
    struct Mode {
        std::vector<std::string> args;
        const char* output;
        const char* verdict; // what every modelled record carries
    };
    const Mode modes[] = {
        {{}, "out.vcf.gz", "ML_PROB="},
        {{"--emit_mode", "gvcf"}, "out.g.vcf.gz", ":ML"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.output);
        std::string applied[2];
        for (int k = 0; k < 2; ++k) {
            const std::string threads = k == 0 ? "1" : "8";
            const std::string out = dir.file(threads + m.output), apply = dir.file(threads + "applied.vcf.gz");
            std::vector<std::string> args = m.args;
            args.insert(args.end(), {"--apply", apply, out});
            const CommandResult r = quenlith(threads, args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(exists(apply + ".tbi"));
            applied[k] = vcfText(apply);
            // The same model over the caller's finished output, run apart.
            const std::string separate = dir.file(threads + "separate.vcf.gz");
            const CommandResult s =
                runCommand({DRIVER_PATH, "-t", "8", "--algo", "DNAModelApply", "-m", model_, "-v", out, separate});
            ASSERT_EQ(s.status, 0) << s.err;
            EXPECT_EQ(applied[k], withoutApplyCommandLine(vcfText(separate)));
        }
        EXPECT_EQ(dataLines(applied[0]), dataLines(applied[1]));
        EXPECT_NE(applied[1].find("##MirovaneModelID=quenlith-apply-1"), std::string::npos);
        size_t modelled = 0;
        for (const std::string& line : splitLines(dataLines(applied[1])))
            modelled += line.find(m.verdict) != std::string::npos;
        EXPECT_GT(modelled, 50u);
        const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", dir.file("8applied.vcf.gz")});
        EXPECT_EQ(view.status, 0) << view.err;
    }
}

TEST_F(QuenlithApply, StreamerFailureFailsTheRun)
{
    // The model has no class for three sets of alleles: the streamer
    // refuses the first record once the caller has written it.
    const std::string apply = dir.file("applied.vcf.gz");
    const CommandResult r = quenlith("8", {"--ploidy", "3", "--apply", apply, dir.file("out.vcf.gz")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Quenlith: unsupported ploidy 3"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(apply));
    EXPECT_FALSE(exists(apply + ".tbi"));
}

TEST_F(QuenlithApply, ModelOfAnotherAlgorithmIsRefused)
{
    // A germline model packaged under its training algorithm's name is not
    // the caller's: the caller takes no model of another stage.
    const std::string other = dnamodeltest::packageModel(dir.path(), "", readFile(work_->file("indel.txt")), "",
                                                         "trainer.model");
    const CommandResult r = runCommand({DRIVER_PATH, "-r", sim_->ref, "-i", sim_->bam, "--algo", "Quenlith",
                                        "--model", other, "--apply", dir.file("a.vcf.gz"), dir.file("o.vcf.gz")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Quenlith: Incompatible model file "), std::string::npos) << r.err;
}

} // namespace
