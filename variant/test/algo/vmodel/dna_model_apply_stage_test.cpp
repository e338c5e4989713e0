// The DNAModelApply stage end to end: a germline model trained with our
// trainer on Haplotyper calls of simulated reads (labels from the
// simulator's truth) and applied to the calls in traversal and streaming
// modes, on VCF ("filter") and gVCF ("genotype") input.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "algo/vmodel/dna_model_test_util.h"
#include "algo/vmodel/dna_model_train_util.h"
#include "support/MadeOnce.h"
#include "support/ModelKeys.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

// Trains a germline model once on simulated calls, then runs DNAModelApply with it as a child
// process and compares what it writes. SetUpTestSuite asks madeOnce for a folder that make() fills
// with the reference, the truth, both call sets and the model, and the static members point into
// that folder. The tests treat those files as read-only and write to their own scratch folder. One
// run serves as the reference result, and runs with other thread counts, with other traversal
// settings or without a reference must give the same records.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Built on std::getline, so empty fields in the middle are kept but one at the end is dropped:
// "a,,b" gives three fields, "a,b," gives two and empty text gives none.
std::vector<std::string> fieldsOf(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    return out;
}

// The static members are filled once for the suite, and dir is new for each test.
class DNAModelApplyStage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useModelKeyPair(buildDir() + "/model_key.pem");
        // Names the three things the shared files depend on: the driver, this program and the key
        // file. Anything else that comes to influence make() has to be added, or files made before
        // the change would still count as current.
        const std::string stamp =
            fileStamp(DRIVER_PATH) + "; " + programStamp() + "; " + fileStamp(buildDir() + "/model_key.pem");
        const std::string dir = madeOnce("dna-model-apply", stamp, make);
        sim_ = new Simulation{dir + "/ref.fa", dir + "/truth.vcf"};
        calls_ = dir + "/calls.vcf.gz";
        gvcf_ = dir + "/calls.g.vcf.gz";
        // The trainer chooses the name of the model file, so make() leaves it in model.txt. It is
        // joined to the path as read, which is why make() writes it without a line end.
        model_ = dir + "/" + readFile(dir + "/model.txt");
    }
    static void TearDownTestSuite() { delete sim_; }

    // The simulation's reference and truth, Haplotyper's calls and gVCF and
    // the model trained on the calls: made once per build of this program
    // and of the driver, and shared by the test processes, which read them.
    static void make(const std::string& dir)
    {
        const MasonChr20Simulation sim(30500000, 150000, 9);
        // The reads are left out, since the tests need only the reference with its index, the
        // truth and the calls.
        copyFiles(sim.dir.path(), dir, {"ref.fa", "ref.fa.fai", "truth.vcf"});
        // The two runs differ in emit mode and output name alone, so calls and gVCF come from the
        // same reads.
        for (const auto& [out, mode] : {std::pair{"calls.vcf.gz", "variant"}, {"calls.g.vcf.gz", "gvcf"}}) {
            const CommandResult r = runCommand({DRIVER_PATH, "-r", sim.ref, "-i", sim.bam, "-t", "8", "--algo",
                                                "Haplotyper", "--emit_mode", mode, dir + "/" + out});
            // Throwing ends make() at once, so training does not start on calls that are missing
            // or cut short.
            if (r.status != 0)
                throw std::runtime_error("Haplotyper failed: " + r.err);
        }
        // Only the VCF calls and the truth go into training; the gVCF test applies this same
        // model.
        const std::string model = dnamodeltest::trainOnCalls(dir + "/calls.vcf.gz", dir + "/truth.vcf", dir);
        // Keeps what follows the last slash. Without a slash, rfind gives npos, and npos + 1 wraps
        // to 0, which keeps the whole name. The stream is a temporary, so the file is closed at
        // the end of this statement.
        std::ofstream(dir + "/model.txt") << model.substr(model.rfind('/') + 1);
    }

    struct Simulation {
        std::string ref, truth;
    };

    static std::map<std::string, std::string> truth() { return dnamodeltest::truthGenotypes(sim_->truth); }

    // Puts the driver options first, then the stage with its model, the stage options and the
    // output path. The model is part of every command built here, so a run without one needs its
    // own argument list.
    static CommandResult apply(const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs,
                               const std::string& out)
    {
        return runCommand(with(with(with({DRIVER_PATH}, driverArgs), {"--algo", "DNAModelApply", "-m", model_}),
                               with(stageArgs, {out})));
    }

    static Simulation* sim_;
    static std::string calls_, gvcf_, model_;
    ScratchDir dir;
};

DNAModelApplyStage::Simulation* DNAModelApplyStage::sim_ = nullptr;

// Under ctest a setup test makes the shared files before the tests below;
// run alone, the first of them does.
TEST_F(DNAModelApplyStage, SharedModelIsMade) { EXPECT_FALSE(readFile(model_).empty()); }
std::string DNAModelApplyStage::calls_, DNAModelApplyStage::gvcf_, DNAModelApplyStage::model_;

// All the comparisons go back to the 8-thread run with a reference made first.
TEST_F(DNAModelApplyStage, FilterModeSameRecordsInEveryMode)
{
    const std::string t8 = dir.file("t8.vcf.gz");
    CommandResult r = apply({"-r", sim_->ref, "-t", "8"}, {"-v", calls_}, t8);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = dataLines(vcfText(t8));
    // The first three runs vary threads and --traverse_param with a reference; the last two leave
    // the reference out.
    const std::vector<std::tuple<std::vector<std::string>, std::vector<std::string>>> runs = {
        {{"-r", sim_->ref, "-t", "1"}, {"-v", calls_}},
        {{"-r", sim_->ref, "-t", "8", "--traverse_param", "100000/1000"}, {"-v", calls_}},
        {{"-r", sim_->ref, "-t", "3", "--traverse_param", "1000000/500"}, {"-v", calls_}},
        {{"-t", "1"}, {"-v", calls_}},
        {{"-t", "8"}, {"-v", calls_}},
    };
    for (const auto& [driverArgs, stageArgs] : runs) {
        const std::string out = dir.file("o.vcf.gz");
        r = apply(driverArgs, stageArgs, out);
        ASSERT_EQ(r.status, 0) << r.err;
        // Only data lines are compared. The header records the command line, which differs from
        // run to run.
        EXPECT_EQ(dataLines(vcfText(out)), expected) << driverArgs[1];
    }
    // Standard input in streaming mode.
    mustRun({"/bin/sh", "-c", "bgzip -dc " + calls_ + " > " + dir.file("calls.vcf")});
    // No -v is given, so the calls come through standard input, here as uncompressed text. With
    // exec the driver takes the place of the shell, and the status is its own.
    r = runCommand({"/bin/sh", "-c",
                    std::string("exec ") + DRIVER_PATH + " -t 8 --algo DNAModelApply -m " + model_ + " " +
                        dir.file("stdin.vcf.gz") + " < " + dir.file("calls.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dataLines(vcfText(dir.file("stdin.vcf.gz"))), expected);
    // bcftools and tabix read both outputs.
    for (const std::string& out : {t8, dir.file("stdin.vcf.gz")}) {
        // A region query and tabix -l both need an index next to the file. None is made here, so
        // the driver must have written it along with each output.
        const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", "-r", "chr20slice:1-60000", out});
        ASSERT_EQ(view.status, 0) << view.err;
        EXPECT_FALSE(view.out.empty());
        EXPECT_EQ(runCommand({"/usr/bin/tabix", "-l", out}).out, "chr20slice\n");
    }
    // Calls whose QUAL drops fifty-fold are rejected: the verdict of the
    // model reaches the output.
    mustRun({"/bin/sh", "-c",
             "bgzip -dc " + calls_ + " | awk 'BEGIN { OFS = \"\\t\" } /^#/ { print; next } { $6 = $6 / 50; print }'" +
                 " | bgzip > " + dir.file("low.vcf.gz")});
    // The awk pipeline leaves only the compressed file, so the index is made separately.
    mustRun({"/usr/bin/tabix", "-p", "vcf", dir.file("low.vcf.gz")});
    r = apply({"-r", sim_->ref, "-t", "8"}, {"-v", dir.file("low.vcf.gz")}, dir.file("low.out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lowRejected = 0, lowTotal = 0;
    for (const std::string& line : splitLines(dataLines(vcfText(dir.file("low.out.vcf.gz"))))) {
        ++lowTotal;
        lowRejected += splitTabs(line)[6].find("MLrejected") != std::string::npos;
    }
    // Integer arithmetic: of 123 records, 123 * 8 / 10 = 98, so at least 99 must be rejected. An
    // output without records fails as well, because 0 is not greater than 0.
    EXPECT_GT(lowRejected, lowTotal * 8 / 10);
    // Every record has ML_PROB; true calls are kept, false ones (if any) are
    // rejected more often.
    const std::map<std::string, std::string> t = truth();
    // Each record raises exactly one of these four, so together they add up to the number of
    // records.
    size_t rejectedFalse = 0, rejectedTrue = 0, keptFalse = 0, keptTrue = 0;
    for (const std::string& line : splitLines(expected)) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_NE(f[7].find("ML_PROB="), std::string::npos) << line;
        const bool rejected = f[6].find("MLrejected") != std::string::npos;
        // The key is position, REF and first ALT, such as 101:A:G, in the form truthGenotypes
        // uses. A record with several ALTs is judged by its first one alone.
        const bool real = t.count(f[1] + ":" + f[3] + ":" + fieldsOf(f[4], ',')[0]) > 0;
        (rejected ? (real ? rejectedTrue : rejectedFalse) : (real ? keptTrue : keptFalse))++;
    }
    // Also fails when no true call is kept at all, so a model that rejects everything cannot pass.
    EXPECT_GT(keptTrue, 10 * rejectedTrue);
    // With five false calls or fewer the share says little, and with none it would be 0 / 0, which
    // is NaN and fails every comparison.
    if (rejectedFalse + keptFalse > 5) {
        EXPECT_GT((double)rejectedFalse / (rejectedFalse + keptFalse), (double)rejectedTrue / (rejectedTrue + keptTrue));
    }
    const std::string header = vcfText(t8);
    EXPECT_NE(header.find("##MirovaneCommandLine.DNAModelApply=<ID=DNAModelApply,"), std::string::npos);
}

// One run has a reference and one thread, the other no reference and eight threads; their records
// must be equal.
TEST_F(DNAModelApplyStage, GenotypeModeOnGvcf)
{
    const std::string t1 = dir.file("g1.g.vcf.gz"), t8 = dir.file("g8.g.vcf.gz");
    CommandResult r = apply({"-r", sim_->ref, "-t", "1"}, {"-v", gvcf_}, t1);
    ASSERT_EQ(r.status, 0) << r.err;
    r = apply({"-t", "8"}, {"-v", gvcf_}, t8);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = dataLines(vcfText(t1));
    EXPECT_EQ(dataLines(vcfText(t8)), text);
    size_t modelled = 0;
    for (const std::string& line : splitLines(text)) {
        const std::vector<std::string> f = splitTabs(line);
        // FORMAT keys and sample values match by place, so the index of ML among the keys also
        // finds its value.
        const std::vector<std::string> keys = fieldsOf(f[8], ':'), values = fieldsOf(f[9], ':');
        size_t ml = 0;
        while (ml < keys.size() && keys[ml] != "ML")
            ++ml;
        // Records without ML are passed over; the count after the loop makes sure that enough of
        // them had it.
        if (ml == keys.size())
            continue;
        ++modelled;
        // Counts REF along with the ALTs. A diploid sample has n * (n + 1) / 2 genotypes: ALT
        // "T,<NON_REF>" gives n = 3 and therefore six ML values.
        const size_t n = fieldsOf(f[4], ',').size() + 1;
        ASSERT_EQ(fieldsOf(values[ml], ',').size(), n * (n + 1) / 2) << line;
    }
    // Without this the test would pass on an output in which no record was modelled.
    EXPECT_GT(modelled, 50u);
    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", t8});
    ASSERT_EQ(view.status, 0) << view.err;
}

TEST_F(DNAModelApplyStage, OptionsAndModes)
{
    const std::string out = dir.file("x.vcf.gz");
    // Whole command lines, because apply() would add the model and the output that some cases
    // leave out. The case with nothing but an output lacks model and calls alike, and the model is
    // the one reported.
    const struct {
        std::vector<std::string> argv;
        const char* message;
    } cases[] = {
        {{DRIVER_PATH, "-r", sim_->ref, "--algo", "DNAModelApply", "-m", model_, "-v", calls_},
         "DNAModelApply: missing output file"},
        {{DRIVER_PATH, "-r", sim_->ref, "--algo", "DNAModelApply", "-m", model_, "-v", calls_, out, out},
         "DNAModelApply: extra argument after output"},
        {{DRIVER_PATH, "-r", sim_->ref, "--algo", "DNAModelApply", "-v", calls_, out},
         "DNAModelApply: no model file is provided"},
        {{DRIVER_PATH, "-r", sim_->ref, "--algo", "DNAModelApply", "-m", model_, out},
         "DNAModelApply: no vcf file for analysis"},
        {{DRIVER_PATH, "--algo", "DNAModelApply", out}, "DNAModelApply: no model file is provided"},
        {{DRIVER_PATH, "-r", sim_->ref, "--algo", "DNAModelApply", "-m", model_, "-x", "-v", calls_, out},
         "DNAModelApply: unkown option"},
        {{DRIVER_PATH, "-r", sim_->ref, "--shard", "chr20slice:1-50000", "--algo", "DNAModelApply", "-m", model_,
          "-v", calls_, out},
         "Algo DNAModelApply does not support sharded traversal mode"},
    };
    for (const auto& c : cases) {
        const CommandResult r = runCommand(c.argv);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "DNAModelApply"});
    EXPECT_NE(help.err.find("Usage for DNAModelApply:"), std::string::npos) << help.err;
    // A header-only input gives the completed header and no records.
    mustRun({"/bin/sh", "-c", "bgzip -dc " + calls_ + " | grep '^#' | bgzip > " + dir.file("h.vcf.gz")});
    mustRun({"/usr/bin/tabix", "-p", "vcf", dir.file("h.vcf.gz")});
    // The output path is the one the refused commands above were given, so the status is asserted
    // before the file is read.
    const CommandResult r = apply({"-r", sim_->ref}, {"-v", dir.file("h.vcf.gz")}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = vcfText(out);
    EXPECT_EQ(dataLines(text), "");
    // The header line for ML_PROB has to be there even though no record carries the value.
    EXPECT_NE(text.find("##INFO=<ID=ML_PROB"), std::string::npos);
}

} // namespace
