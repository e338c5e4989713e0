// The training and apply stages of the tumor/normal models end to end: a
// random forest and a gradient-boosting model trained on Haplotyper calls of
// simulated reads over two contigs (truth from the simulator), one contig
// held out and filtered by the trained model.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/TNModelGB.h"
#include "algo/vmodel/VariantModel.h"
#include "readdata/io/ModelFile.h"
#include "support/MadeOnce.h"
#include "support/ModelKeys.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";

// The first list comes in by value, so callers can extend a base command line without changing it.
// The suites use it to put options before and after the algorithm name.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void writeText(const std::string& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so a command started right afterwards reads the whole text.
    std::ofstream(path) << text;
}

// The raw strings need the delimiter x because the last feature contains a parenthesis followed by
// a quote, which would end a plain raw string early.
const char* kStencilJson =
    R"x({"ModelType":"TNModelRF","Models":{)x"
    R"x("SNP":{"Features":["QUAL","QD","FS","SOR","MQ","DP","AD<0>[1]/(DP<0>+1)"]},)x"
    R"x("INDEL":{"Features":["QUAL","QD","FS","SOR","MQ","DP","AD<0>[1]/(DP<0>+1)"]}}})x";

// Normalised record keys "CHROM:POS:REF:ALT" of one contig.
std::set<std::string> keys(const std::string& vcf, const std::string& contig, const char* filter = nullptr)
{
    // The -r option looks the contig up through the index, so the file must be compressed and
    // indexed with tabix before it gets here.
    std::vector<std::string> argv = {kBcftools, "view", "-H", "-r", contig};
    if (filter)
        argv = with(argv, {"-f", filter});
    // A set drops repeated records, so the sizes compared later count distinct variants, not
    // lines.
    std::set<std::string> out;
    for (const std::string& line : splitLines(mustRun(with(argv, {vcf})))) {
        const std::vector<std::string> f = splitTabs(line);
        // Reading f[4] needs at least five columns, so shorter lines are skipped. A line with a,
        // 101, ., A, T gives the key "a:101:A:T"; the ID column stays out because truth and calls
        // may differ there.
        if (f.size() > 4)
            out.insert(f[0] + ":" + f[1] + ":" + f[3] + ":" + f[4]);
    }
    return out;
}

size_t common(const std::set<std::string>& a, const std::set<std::string>& b)
{
    // Counts the keys of a that are also in b. For a set, count is 0 or 1, so the sum is the size
    // of the intersection.
    size_t n = 0;
    for (const std::string& k : a)
        n += b.count(k);
    return n;
}

// Haplotyper calls of simulated reads over contigs "a" and "b" with the
// simulator's truth: the training and apply input of every fixture below.
class TNModelCalls : public ::testing::Test {
protected:
    // Run from each suite's setup, before anything that uses file() or the static paths. The
    // scratch directory is per suite, while the reference, truth and calls live in the shared
    // directory.
    static void prepareCalls()
    {
        dir_ = new ScratchDir();
        // The key pair is chosen before any suite saves or loads a model file, and it sits in the
        // build directory, not in the scratch directory that is deleted after the suite.
        useModelKeyPair(buildDir() + "/model_key.pem");
        const std::string shared =
            madeOnce("tn-model-calls", fileStamp(DRIVER_PATH) + "; " + programStamp(), makeCalls);
        ref_ = shared + "/ref.fa";
        truth_ = shared + "/truth.vcf.gz";
        calls_ = shared + "/calls.vcf.gz";
    }

    // The reference, the truth and the calls: made once per build of this
    // program and of the driver, and shared by the test processes, which
    // read them only.
    static void makeCalls(const std::string& dir)
    {
        // Inside this function the lambda hides the static file() of the class: outputs go to the
        // shared directory passed in, not to the suite's scratch directory.
        auto file = [&](const std::string& name) { return dir + "/" + name; };
        const std::string ref = file("ref.fa");
        {
            // The enclosing block closes the stream before samtools reads the file; otherwise the
            // last buffered bases could be absent from the index.
            std::ofstream fa(ref);
            // The two start offsets are a million apart and each contig takes 150000 bases, so the
            // stretches do not overlap and "b" can be held out from training on "a".
            for (const auto& [name, start] : {std::pair{"a", 20000000L}, {"b", 21000000L}}) {
                const std::string bases = chr20Bases(start, 150000);
                fa << '>' << name << '\n';
                // The FASTA index needs lines of equal length within a contig, apart from the last
                // one. At 60 bases a line, 150000 bases make 2500 lines.
                for (size_t i = 0; i < bases.size(); i += 60)
                    fa << bases.substr(i, 60) << '\n';
            }
        }
        // The index is written next to the reference, where the normalising step and the driver
        // look for it.
        mustRun({"/usr/bin/samtools", "faidx", ref});
        // The two simulated individuals write under different prefixes, so their reads can be
        // mixed while their variant lists stay apart.
        const std::string prefix = file("sim"), other = file("other");
        // 30x of 2 x 100-base pairs over 300 kb, and a second individual at
        // about 5x mixed in: its variants, at low allele fractions, are the
        // false calls that the low thresholds let through.
        for (const auto& [out, pairs, seed, rate] :
             {std::tuple{prefix, "45000", "13", "0.002"}, {other, "7000", "29", "0.004"}})
            mustRun({"/usr/bin/dwgsim", "-N", pairs, "-1", "100", "-2", "100", "-z", seed, "-e", "0.01", "-E", "0.01",
                     "-r", rate, "-R", "0.3", "-y", "0", ref, out});
        // Gzip members can be joined byte by byte into one valid stream. Both mate files must take
        // the individuals in the same order, because bwa pairs reads by their place in the two
        // files.
        for (const char* mate : {".bwa.read1.fastq.gz", ".bwa.read2.fastq.gz"})
            writeText(file(std::string("mixed") + mate), readFile(prefix + mate) + readFile(other + mate));
        // The aligner needs its own index files beside the reference, so this has to finish before
        // the mem command.
        mustRun({"/usr/bin/bwa", "index", ref});
        // A fixed batch size in bases keeps the alignment independent of the thread count. The
        // doubled backslashes pass a literal \t to bwa, which turns it into a tab in the read
        // group line.
        const std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-K", "10000000", "-R",
                                         "@RG\\tID:rg1\\tSM:s1\\tLB:lib1", ref, file("mixed.bwa.read1.fastq.gz"),
                                         file("mixed.bwa.read2.fastq.gz")});
        samToIndexedBam(sam, file("sim.bam"));
        // Truth and calls both go through this step, so their keys can be compared as text: indels
        // are left-aligned and a site with ALT T,C becomes two records. The tabix index is what
        // the -r lookup in keys() needs.
        auto normalised = [&](const std::string& vcf, const std::string& name) {
            mustRun({kBcftools, "norm", "-f", ref, "-m", "-any", "-Oz", "-o", file(name), vcf});
            mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", file(name)});
        };
        // Only the first individual's mutations become the truth. Calls that come from the second
        // one therefore count as false, which gives the models something to reject.
        normalised(prefix + ".mutations.vcf", "truth.vcf.gz");
        // In this command -t is the thread count because it stands before --algo. The low
        // confidence limits are meant to keep weak calls in the output.
        const CommandResult r = runCommand({DRIVER_PATH, "-r", ref, "-i", file("sim.bam"), "-t", "8", "--algo",
                                            "Haplotyper", "--call_conf", "10", "--emit_conf", "10",
                                            file("raw.vcf.gz")});
        // Throwing stops the function here, so a failed caller run never goes on to be normalised
        // into calls.vcf.gz.
        if (r.status != 0)
            throw std::runtime_error("Haplotyper failed: " + r.err);
        normalised(file("raw.vcf.gz"), "calls.vcf.gz");
    }
    // The pointer is one static shared by the derived suites. googletest tears one suite down
    // before it sets up the next, whose prepareCalls() then stores a new directory in it.
    static void TearDownTestSuite() { delete dir_; }

    // Valid only between prepareCalls() and TearDownTestSuite(), while dir_ points to a live
    // directory.
    static std::string file(const std::string& name) { return dir_->file(name); }

    // Contig "b" is held out here, which is what lets checkVerdicts() measure the model on calls
    // it was not fitted to. The threads go before --algo, since after TNModelTrain the option -t
    // names a truth VCF.
    static CommandResult train(const std::string& threads, const std::string& stencil, const std::string& hyper,
                               const std::string& out)
    {
        return runCommand({DRIVER_PATH, "-r", ref_, "-t", threads, "--algo", "TNModelTrain", "-v", calls_, "--truth",
                           truth_, "-m", stencil, "-h", hyper, "--holdout", "b", out});
    }

    // The driver options, such as threads and traversal size, are placed before --algo and the
    // algorithm's own options after it. No contig is left out, so the output covers both.
    static CommandResult apply(const std::vector<std::string>& driverArgs, const std::string& model,
                               const std::string& out)
    {
        return runCommand(with(with({DRIVER_PATH, "-r", ref_}, driverArgs),
                               {"--algo", "TNModelApply", "-v", calls_, "-m", model, out}));
    }

    // Drops the header, which carries the creation date, so that models from separate runs can be
    // compared as text. EXPECT is used because ASSERT cannot return from a function with a result.
    static std::string modelJson(const std::string& path)
    {
        std::string header, json;
        EXPECT_TRUE(loadModelFile(path, header, json));
        return json;
    }

    // The applied output against the calls: every input record once, in
    // order, with ML_PROB and a verdict; the held-out contig's PASS records
    // more precise than all its calls while keeping most true calls.
    static void checkVerdicts(const std::string& applied)
    {
        // The header lines are matched as exact text up to their closing bracket, except the
        // command line entry, which is cut off after "Version=" because what follows depends on
        // the build.
        const std::string header = mustRun({kBcftools, "view", "-h", applied});
        EXPECT_NE(header.find("##FILTER=<ID=MLrejected,Description=\"Rejected by machine learning model\">"),
                  std::string::npos);
        EXPECT_NE(header.find("##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"Machine learning reject "
                              "probability\">"),
                  std::string::npos);
        EXPECT_NE(header.find("##MirovaneCommandLine.TNModelApply=<ID=TNModelApply,Version="), std::string::npos);

        // The records are compared without headers, since applying the model adds header lines.
        const std::vector<std::string> in = splitLines(dataLines(vcfText(calls_)));
        const std::vector<std::string> out = splitLines(dataLines(vcfText(applied)));
        // This must stop the check on a mismatch, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const std::vector<std::string> a = splitTabs(in[i]), b = splitTabs(out[i]);
            // The first five columns, CHROM to ALT, must be unchanged and in the same order.
            // Column 6 is then FILTER and column 7 INFO.
            ASSERT_EQ(std::vector<std::string>(a.begin(), a.begin() + 5),
                      std::vector<std::string>(b.begin(), b.begin() + 5));
            EXPECT_NE(b[7].find("ML_PROB="), std::string::npos);
            // Searching for MLrejected instead of comparing the whole field allows a record that
            // carries other filters too.
            EXPECT_TRUE(b[6] == "PASS" || b[6].find("MLrejected") != std::string::npos) << out[i];
        }

        // All three sets are taken from contig "b" only. Numbers from "a" would flatter the model,
        // because it was trained on those calls.
        const std::set<std::string> truth = keys(truth_, "b"), all = keys(applied, "b"),
                                     pass = keys(applied, "b", "PASS");
        const size_t trueAll = common(all, truth), truePass = common(pass, truth);
        // Both sizes are divisors below, so an empty set has to end the check here.
        ASSERT_GT(all.size(), 0u);
        ASSERT_GT(pass.size(), 0u);
        // Precision is the share of calls found in the truth. With 400 calls of which 300 are true
        // it is 0.75; if 280 pass and 275 of them are true it rises to about 0.98.
        const double precisionAll = (double)trueAll / all.size(), precisionPass = (double)truePass / pass.size();
        std::cout << "holdout b: " << all.size() << " calls, precision " << precisionAll << "; " << pass.size()
                  << " PASS, precision " << precisionPass << ", true calls kept " << truePass << "/" << trueAll
                  << "\n";
        EXPECT_LT(precisionAll, 0.9); // the low thresholds leave many false calls
        EXPECT_GT(precisionPass, precisionAll);
        // The base is the true calls present before filtering, not the whole truth, so variants
        // the caller missed do not count against the model. With 300 true calls at least 270 must
        // still pass.
        EXPECT_GE(truePass, 0.9 * trueAll);
    }

    // Static members of the base class exist once for all derived suites, so each suite's setup
    // overwrites what the one before it left.
    static ScratchDir* dir_;
    static std::string ref_, truth_, calls_;
};

ScratchDir* TNModelCalls::dir_;
std::string TNModelCalls::ref_, TNModelCalls::truth_, TNModelCalls::calls_;

// Under ctest a setup test makes the calls before the suites below; run
// alone, the first of them does.
class TNModelCallsMade : public TNModelCalls {
protected:
    static void SetUpTestSuite() { prepareCalls(); }
};

// The check on non-empty records matters because the later suites compare outputs with each other,
// and empty files would agree.
TEST_F(TNModelCallsMade, SharedCallsAreMade) { EXPECT_FALSE(dataLines(vcfText(calls_)).empty()); }

// A random forest trained on contig "a" and applied to both.
class TNModelStages : public TNModelCalls {
protected:
    // The order is a chain: the packed stencil feeds training, the trained model feeds apply, and
    // the tests below only read these results. Each ASSERT stops the chain with the driver's
    // message.
    static void SetUpTestSuite()
    {
        prepareCalls();
        writeText(file("stencil.json"), kStencilJson);
        // With -p the trainer only packs the JSON text into a model file, so this command takes no
        // reference and no VCF.
        CommandResult r =
            runCommand({DRIVER_PATH, "--algo", "TNModelTrain", "-p", file("stencil.json"), file("stencil.model")});
        ASSERT_EQ(r.status, 0) << r.err;
        // Both variant types get their own settings object. The forest is held to 50 trees, and
        // the same count is repeated for the other seed below so that only the seed differs.
        writeText(file("hp.json"), R"({"SNP":{"max_num_of_tree_in_the_forest":50},)"
                                   R"("INDEL":{"max_num_of_tree_in_the_forest":50}})");
        r = train("8", file("hp.json"), file("rf.model"));
        ASSERT_EQ(r.status, 0) << r.err;
        r = apply({"-t", "8"}, file("rf.model"), file("out.vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static CommandResult train(const std::string& threads, const std::string& hyper, const std::string& out)
    {
        // The qualified name is needed because this overload hides the base class function of the
        // same name.
        return TNModelCalls::train(threads, file("stencil.model"), hyper, out);
    }
};

} // namespace

TEST_F(TNModelStages, PassRecordsOfTheHeldOutContigAreMorePrecise)
{
    checkVerdicts(file("out.vcf.gz"));
}

TEST_F(TNModelStages, ResultsDoNotDependOnThreadsOrShards)
{
    const std::string json = modelJson(file("rf.model"));
    // One thread against the eight of the setup, with the same settings and the same calls, so the
    // thread count is the only difference.
    ASSERT_EQ(train("1", file("hp.json"), file("rf1.model")).status, 0);
    EXPECT_EQ(modelJson(file("rf1.model")), json);
    // Changing only the seed must change the model. Without this, the equality above would also
    // hold if the comparison could not tell two forests apart.
    writeText(file("hp7.json"), R"({"SNP":{"max_num_of_tree_in_the_forest":50,"init_seed":7},)"
                                R"("INDEL":{"max_num_of_tree_in_the_forest":50,"init_seed":7}})");
    ASSERT_EQ(train("8", file("hp7.json"), file("rf7.model")).status, 0);
    EXPECT_NE(modelJson(file("rf7.model")), json);

    const std::string records = dataLines(vcfText(file("out.vcf.gz")));
    // The contigs are 150000 bases long, so a traversal size of 1000000 is larger than a contig
    // and 100000 is smaller, which forces a contig to be split.
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8", "--traverse_param", "1000000"}, {"-t", "8", "--traverse_param", "100000"}};
    for (size_t k = 0; k < runs.size(); ++k) {
        const std::string out = file("out" + std::to_string(k) + ".vcf.gz");
        CommandResult r = apply(runs[k], file("rf.model"), out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dataLines(vcfText(out)), records) << runs[k].back();
        // Listing the contigs reads the index, so this also checks that apply wrote a usable index
        // beside its output, with the contigs in reference order.
        EXPECT_EQ(runCommand({"/usr/bin/tabix", "-l", out}).out, "a\nb\n");
    }
    // Training needs the rows of the whole run and apply is held to the same rule, so both must
    // refuse an explicit shard with an error instead of giving a partial result.
    for (const char* algo : {"TNModelTrain", "TNModelApply"}) {
        CommandResult r = runCommand({DRIVER_PATH, "-r", ref_, "--shard", "a:1-100000", "--algo", algo, "-v", calls_,
                                      "-m", file("rf.model"), file("sharded.out")});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("does not support sharded traversal mode"), std::string::npos) << r.err;
    }
}

TEST_F(TNModelStages, FailuresNameTheProblem)
{
    // Three well-formed model files that are refused for different reasons: a stencil ID that
    // calls_ does not carry, no variant types at all, and a model type that is not known.
    const std::string stencilId = file("id.model"), empty = file("empty.model"), other = file("other.model");
    ASSERT_TRUE(saveModelFile(stencilId, "##Created on test\n",
                               R"({"ModelType":"TNModelRF","StencilID":"s-1","Models":{"SNP":{"Features":["QUAL"]},)"
                               R"("INDEL":{"Features":["QUAL"]}}})"));
    ASSERT_TRUE(saveModelFile(empty, "##Created on test\n", R"({"ModelType":"TNModelRF","Models":{}})"));
    ASSERT_TRUE(saveModelFile(other, "##Created on test\n", R"({"ModelType":"Other","Models":{}})"));
    // Three kinds of bad settings: valid JSON with a value that is refused, text that ends in the
    // middle of an object, and a number where a boolean is needed.
    writeText(file("zero.json"), R"({"SNP":{"Training_Percentage":0}})");
    writeText(file("cut.json"), R"({"SNP":{"verbose":)");
    writeText(file("typed.json"), R"({"SNP":{"verbose":3}})");
    const std::string model = file("stencil.model");
    // The message is searched for as a part of the error output, so an entry may end before a file
    // path.
    struct Case {
        std::vector<std::string> args; // after the reference
        std::string message;
    };
    // The entries check which complaint comes out as well as that one does. For instance "-w -1"
    // must be read as a negative weight, not as an unknown option, and two -v with one -w is a
    // count mismatch.
    const std::vector<Case> cases = {
        {{"--algo", "TNModelTrain", "-v", calls_, "-w", "1x", "-m", model, "o"},
         "TNModelTrain: Invalid weights input, only numbers are allowed"},
        {{"--algo", "TNModelTrain", "-v", calls_, "-w", "-1", "-m", model, "o"},
         "TNModelTrain: Invalid weights input, weight must be positive"},
        {{"--algo", "TNModelTrain", "-v", calls_, "-v", calls_, "-w", "1", "-m", model, "o"},
         "TNModelTrain: weights do not match training VCFs"},
        {{"--algo", "TNModelTrain", "-v", calls_, "-v", calls_, "-t", truth_, "-m", model, "o"},
         "TNModelTrain: truth VCFs do not match training VCFs"},
        {{"--algo", "TNModelTrain", "-m", model, "o"}, "TNModelTrain: no training VCF is provided"},
        {{"--algo", "TNModelTrain", "-v", calls_, "o"}, "TNModelTrain: No model stencil provided"},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", file("none.model"), "o"},
         "TNModelTrain: Failed to load model stencil "},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", stencilId, "o"},
         "TNModelTrain: The input VCF does not contain a model ID. Please include the model file when running "
         "Kaltrin."},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", other, "o"}, "TNModelTrain: Unsupported model file "},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", empty, "o"}, "TNModelTrain: Invalid model file "},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", model, "-h", file("none.json"), "o"},
         "TNModelTrain: Failed to open param file "},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", model, "-h", file("zero.json"), "o"},
         "TNModelTrain: Failed to parse hyper param file "},
        // The JSON reader's errors name the file they came from.
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", model, "-h", file("cut.json"), "o"},
         "TNModelTrain: Failed to parse hyper param file " + file("cut.json") + ": [json.exception.parse_error"},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", model, "-h", file("typed.json"), "o"},
         "TNModelTrain: Failed to parse hyper param file " + file("typed.json") + ": type must be boolean"},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", model, "--bogus", "1", "o"}, "TNModelTrain: unkown option"},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", model}, "TNModelTrain: missing output file"},
        {{"--algo", "TNModelTrain", "-v", calls_, "-m", model, "o", "p"}, "TNModelTrain: extra argument after output"},
        {{"--algo", "TNModelTrain", "-v", calls_, "--truth", truth_, "-m", model, "-h", file("hp.json"),
          file("missing/dir/x.model")},
         "TNModelTrain: Cannot write output file " + file("missing/dir/x.model") + ": No such file or directory"},
        {{"--algo", "TNModelApply", "-v", calls_, "-m", model, file("u.vcf")}, "TNModelApply: Untrained model file "},
        {{"--algo", "TNModelApply", "-v", calls_, "-m", other, file("u.vcf")}, "TNModelApply: Unsupported model file "},
        {{"--algo", "TNModelApply", "-v", calls_, "-m", empty, file("u.vcf")}, "TNModelApply: Invalid model file "},
        {{"--algo", "TNModelApply", "-v", calls_, "-m", file("none.model"), file("u.vcf")},
         "TNModelApply: Failed to load model file "},
        {{"--algo", "TNModelApply", "-v", calls_, "-m", model}, "TNModelApply:missing output file"},
        {{"--algo", "TNModelApply", "-m", model, file("u.vcf")}, "TNModelApply: no vcf file for analysis"},
        {{"--algo", "TNModelApply", "-v", calls_, file("u.vcf")}, "TNModelApply: no model file is provided"},
        {{"--algo", "TNModelApply", "-v", calls_, "-x", file("u.vcf")}, "TNModelApply: unkown option"},
    };
    for (const Case& c : cases) {
        CommandResult r = runCommand(with({DRIVER_PATH, "-r", ref_}, c.args));
        // EXPECT lets the remaining cases run after a failure, and the expected message in the
        // output shows which one it was.
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    }
    // The broken JSON is used again as a stencil to be packed. The error must then speak of a
    // model file, not of a hyper param file.
    CommandResult cut = runCommand({DRIVER_PATH, "--algo", "TNModelTrain", "-p", file("cut.json"), file("s.model")});
    EXPECT_NE(cut.status, 0);
    EXPECT_NE(cut.err.find("TNModelTrain: Failed to parse model file " + file("cut.json") + ": [json.exception"),
              std::string::npos)
        << cut.err;
    // An input made for another stencil is refused.
    const std::string tagged = file("tagged.vcf.gz");
    // The tag s-2 differs from the s-1 of the stencil. This is a separate case from the table's
    // untagged input, which has its own message.
    writeText(file("id.hdr"), "##MirovaneModelID=s-2\n");
    mustRun({kBcftools, "annotate", "-h", file("id.hdr"), "-Oz", "-o", tagged, calls_});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", tagged});
    CommandResult r = runCommand({DRIVER_PATH, "-r", ref_, "--algo", "TNModelTrain", "-v", tagged, "-m", stencilId, "o"});
    EXPECT_NE(r.err.find("TNModelTrain: The Model ID does not match. Please check your VCF input."), std::string::npos)
        << r.err;
}

namespace {

// A gradient-boosting model from a stencil without "ModelType", trained on
// contig "a" (early stopping on its validation rows) and applied to both.
class TNModelStagesGB : public TNModelCalls {
protected:
    static void SetUpTestSuite()
    {
        // This has to come first: it creates the directory that file() points into and selects the
        // keys before saveModelFile() is called.
        prepareCalls();
        ASSERT_TRUE(saveModelFile(
            file("gb_stencil.model"), "##Created on test\n",
            R"x({"Models":{"SNP":{"Features":"QUAL,QD,FS,SOR,MQ,DP,AD<0>[1]/(DP<0>+1),"},)x"
            R"x("INDEL":{"Features":["QUAL","QD","FS","SOR","MQ","DP","AD<0>[1]/(DP<0>+1)"]}}})x"));
        // The dump prefix "dump8" is read again by the thread count test, so the name must stay
        // the same in both places.
        CommandResult r = train("8", "dump8", file("gb.model"));
        ASSERT_EQ(r.status, 0) << r.err;
        r = apply({"-t", "8"}, file("gb.model"), file("gb_out.vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Few trees, and the training matrices dumped under the prefix dump.
    static CommandResult train(const std::string& threads, const std::string& dump, const std::string& out)
    {
        const std::string hyper = file(dump + ".json");
        // The text starts as a lone brace, so a size above 1 means that a type was already added
        // and a comma is due. The result has the form {"SNP":{...},"INDEL":{...}}.
        std::string text = "{";
        for (const char* type : {"SNP", "INDEL"})
            text += std::string(text.size() > 1 ? "," : "") + "\"" + type +
                    R"(":{"num_trees":"300","early_stopping_round":"20","matrix_saveto":")" + file(dump + "_" + type) +
                    "\"}";
        writeText(hyper, text + "}");
        return TNModelCalls::train(threads, file("gb_stencil.model"), hyper, out);
    }

    // Joins the six matrix files of one training run. The separator line keeps the borders
    // visible, so rows that move from one file to the next still make the texts differ.
    static std::string dumps(const std::string& dump)
    {
        std::string all;
        for (const char* type : {"SNP", "INDEL"})
            for (const char* set : {"_train.csv", "_valid.csv", "_test.csv"})
                all += readFile(file(dump + "_" + type + set)) + "--\n";
        return all;
    }
};

TEST_F(TNModelStagesGB, PassRecordsOfTheHeldOutContigAreMorePrecise)
{
    checkVerdicts(file("gb_out.vcf.gz"));
    // ML_PROB is 1 - x with two decimals, PASS for x above 0.5.
    size_t pass = 0, rejected = 0;
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", "%FILTER\t%INFO/ML_PROB\n",
                                                      file("gb_out.vcf.gz")}))) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 2u) << line;
        // Four characters is the form "0.37", which pins the two decimals.
        ASSERT_EQ(f[1].size(), 4u) << line;
        const double reject = std::stod(f[1]);
        if (f[0] == "PASS") {
            ++pass;
            // The bound includes 0.5 on both sides because of rounding: x = 0.504 passes and x =
            // 0.496 is rejected, yet both are printed as 0.50.
            EXPECT_LE(reject, 0.5) << line;
        } else {
            ++rejected;
            // Here the filter must be exactly this name, which is stricter than the search in
            // checkVerdicts().
            EXPECT_EQ(f[0], "MLrejected");
            EXPECT_GE(reject, 0.5) << line;
        }
    }
    // Without both kinds present, one branch of the loop would never have been checked.
    EXPECT_GT(pass, 0u);
    EXPECT_GT(rejected, 0u);
}

// The model file holds the stencil's features and one LightGBM text per
// type, and reads back into the same document.
TEST_F(TNModelStagesGB, ModelFileRoundTrip)
{
    std::string header, json;
    ASSERT_TRUE(loadModelFile(file("gb.model"), header, json));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(header.rfind("##Created on ", 0), 0u) << header;
    EXPECT_NE(header.find(" by Mirovane Inc \n"), std::string::npos) << header;
    // The stencil names no model type, so the trained file must have gained the name of the kind
    // that was used by default.
    EXPECT_NE(json.find(R"("ModelType":"TNModelGB")"), std::string::npos);

    // Declared before the model that is given its address, so it is destroyed after the model.
    ModelInputs inputs;
    // Looking up with at() throws for an unregistered name instead of adding an empty entry. The
    // cast gives null for another kind of model, which the next line catches.
    std::unique_ptr<TNModelGB> model(
        dynamic_cast<TNModelGB*>(variantModelRegistry().at("TNModelGB")->create(&inputs)));
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->deserialize(json));
    EXPECT_TRUE(model->valid);
    EXPECT_FALSE(model->untrained);
    // One list serves both types, although the stencil gave SNP as comma-separated text and INDEL
    // as an array. The comma at the end of the text must not add an empty feature.
    const std::vector<std::string> features = {"QUAL", "QD", "FS", "SOR", "MQ", "DP", "AD<0>[1]/(DP<0>+1)"};
    for (size_t t = 0; t < 2; ++t) {
        EXPECT_EQ(model->variant_types[t].features, features);
        ASSERT_TRUE(model->boosters[t].handle) << t;
        EXPECT_EQ(model->boosters[t].model_text.rfind("tree\n", 0), 0u);
    }
    // The document is read a second time into the same object, so anything left over from the
    // first reading would show up in the serialized text.
    ASSERT_TRUE(model->configure("{}"));
    ASSERT_TRUE(model->deserialize(json));
    std::string again;
    ASSERT_TRUE(model->serialize(again));
    EXPECT_EQ(again, json);
}

TEST_F(TNModelStagesGB, SameModelAndRecordsForAnyThreadCount)
{
    const std::string json = modelJson(file("gb.model"));
    // A repeat with the same eight threads comes first. If it already differed, the thread count
    // could not be blamed for a difference in the next run.
    CommandResult r = train("8", "again8", file("gb_again.model"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modelJson(file("gb_again.model")), json);
    r = train("1", "dump1", file("gb1.model"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The matrices are compared before the model, which shows whether a difference began in the
    // rows or in the fitting. The runs use different dump paths, so the model text must not
    // contain them.
    EXPECT_EQ(dumps("dump1"), dumps("dump8"));
    EXPECT_EQ(modelJson(file("gb1.model")), json);

    const std::string records = dataLines(vcfText(file("gb_out.vcf.gz")));
    const std::vector<std::vector<std::string>> runs = {{"-t", "1"}, {"-t", "8", "--traverse_param", "100000"}};
    for (size_t k = 0; k < runs.size(); ++k) {
        const std::string out = file("gb_out" + std::to_string(k) + ".vcf.gz");
        // The same model file is used for each run, so only the threads and the traversal size can
        // change the records.
        r = apply(runs[k], file("gb.model"), out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dataLines(vcfText(out)), records) << runs[k].back();
    }
}

} // namespace
