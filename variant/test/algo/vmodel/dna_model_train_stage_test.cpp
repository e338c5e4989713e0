// The DNAModelTrain stage through the driver: its options and their
// refusals, the conversion of a parameter file, the checks of its inputs,
// and the training matrices of a small fixture (splits, labels from INFO
// LABEL and from benchmark truth, mirrored rows, weights, matrix modes, the
// same bytes for any thread count and shard size).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/io/ModelFile.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"
#include "support/TestReference.h"

namespace {

// Order matters: data files sit at even places and the weights of each at the next odd one, SNP
// before INDEL, each as train, valid, test. TruthLabelsSplitsAndMirrors counts on this when it
// reads kSuffixes[2 * k] and kSuffixes[2 * k + 1]; k = 4, for example, is place 8, ".INDEL.valid".
const char* const kSuffixes[] = {".SNP.train",   ".SNP.train.weight",   ".SNP.valid",   ".SNP.valid.weight",
                                 ".SNP.test",    ".SNP.test.weight",    ".INDEL.train", ".INDEL.train.weight",
                                 ".INDEL.valid", ".INDEL.valid.weight", ".INDEL.test",  ".INDEL.test.weight"};

// These lengths have to agree with the reference that TestReference makes, because the stage
// refuses a VCF whose contig sizes differ from it. Positions in the fixtures must also stay inside
// them.
const char* const kContigLines = "##contig=<ID=chr1,length=25000>\n##contig=<ID=chr2,length=13001>\n";

// The JSON document of a model file; empty when it cannot be read.
std::string modelJson(const std::string& path)
{
    std::string header, json;
    // A failed load and an empty document look alike here, so a test that compares two models must
    // also check that one of them has content.
    return loadModelFile(path, header, json) ? json : "";
}

// The first list is taken by value and extended, so a shared list such as base in the refusal test
// can be passed again and again without growing.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One call: QUAL is the 1-based position, so that rows name their record.
struct Call {
    // The text fields are borrowed pointers. Literals are fine; text built at run time must live
    // until callsVcf has written the line.
    const char* contig;
    int pos; // 1-based
    const char* ref;
    const char* alt;
    const char* gt;
    // Appended directly after "MQ=60", so a non-empty value has to begin with its own semicolon,
    // as in ";LABEL=2".
    const char* info = "";
};

// Makes one VCF line with a single sample column. Depths, GQ and PL are the same constants
// whatever the genotype or the number of ALTs, so calls differ only in contig, position, alleles,
// GT and the added INFO. The position is written twice, as POS and as QUAL, which lets rowKeys
// find the record behind a matrix row.
std::string callLine(const Call& c)
{
    std::ostringstream out;
    out << c.contig << '\t' << c.pos << "\t.\t" << c.ref << '\t' << c.alt << '\t' << c.pos << "\tPASS\tDP=20;MQ=60"
        << c.info << "\tGT:AD:DP:GQ:PL\t" << c.gt << ":10,10:20:50:50,0,50\n";
    return out.str();
}

// Writes text as path (bgzipped and indexed when path ends in ".gz").
void writeVcf(const std::string& path, const std::string& text)
{
    // The length test comes first because path.size() - 3 would wrap around for a shorter path and
    // compare would then throw.
    const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    const std::string plain = gz ? path.substr(0, path.size() - 3) : path;
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before bgzip opens the file.
    std::ofstream(plain) << text;
    if (!gz)
        return;
    // bgzip replaces the plain file with the same name plus ".gz", which is path again. tabix then
    // needs the records grouped by contig and in rising position, so callers must list them in
    // that order. A failed ASSERT leaves this function only; the calling test carries on.
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", plain}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", path}).status, 0);
}

// extraHeader goes between the contig and INFO lines, so it must hold whole lines, each with its
// own newline. The samples text becomes the end of the column line, while callLine writes one
// sample column for each record.
std::string callsVcf(const std::vector<Call>& calls, const std::string& extraHeader = "",
                     const std::string& samples = "S")
{
    std::string text = "##fileformat=VCFv4.2\n" + std::string(kContigLines) + extraHeader +
                       "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
                       samples + "\n";
    for (const Call& c : calls)
        text += callLine(c);
    return text;
}

// A truth record: the true genotype and the verdict on the call.
struct Truth {
    const char* contig;
    int pos;
    const char* ref;
    const char* alt;
    const char* gt;
    // The labels do not follow this verdict but the true genotype: the call at chr1:1101 is marked
    // "FP" and still gives a row with label 2.
    const char* bd;
};

// Builds a two-sample benchmark file in which the first sample carries the genotype and the second
// the verdict. With an empty list it gives a header alone, which the refusal tests use where the
// records do not matter.
std::string truthVcf(const std::vector<Truth>& records, const std::string& samples = "TRUTH\tQUERY")
{
    std::string text = "##fileformat=VCFv4.2\n" + std::string(kContigLines) +
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + samples + "\n";
    for (const Truth& t : records) {
        std::ostringstream line;
        // The half that a sample does not carry is a dot: gt "0/1" with bd "TP" ends the line as
        // "0/1:." and ".:TP".
        line << t.contig << '\t' << t.pos << "\t.\t" << t.ref << '\t' << t.alt << "\t.\t.\t.\tGT:BD\t" << t.gt
             << ":.\t.:" << t.bd << "\n";
        text += line.str();
    }
    return text;
}

// The rows of a data file as "label:QUAL".
std::vector<std::string> rowKeys(const std::string& path)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(readFile(path))) {
        // The label is the first column and QUAL the second. For "2,1081,..." the commas are at 1
        // and 6, so the key is "2" plus the four characters from 2 on: "2:1081". The two rows of a
        // mirrored call share their QUAL and can share the whole key.
        const size_t a = line.find(','), b = line.find(',', a + 1);
        out.push_back(line.substr(0, a) + ":" + line.substr(a + 1, b - a - 1));
    }
    return out;
}

// Fixture for runs of the stage through the driver program. The reference, the stencil and the
// hyperparameter file are made once for the suite and shared, so tests only read them and write
// their own files to a ScratchDir of their own.
class DNAModelTrainStage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Done before the first driver run, so that the key pair is in place before a model file
        // is written or read.
        useModelKeyPair(buildDir() + "/model_key.pem");
        ref_ = new TestReference(55);
        dir_ = new ScratchDir;
        std::ofstream(dir_->file("params.json"))
            << R"({"model_ID":"","algo_name":"lightgbm","algo_param":{"num_class":4},"model_version":20220301})";
        // A run with -p and an output but no calls is a conversion: it turns the JSON into a
        // stencil and, unlike training through train(), is given no reference.
        const CommandResult r =
            runCommand({DRIVER_PATH, "--algo", "DNAModelTrain", "-p", dir_->file("params.json"), stencil()});
        // On failure this returns before the hyperparameter file is written, so the first error to
        // look at is this one and not those of the training tests.
        ASSERT_EQ(r.status, 0) << r.err;
        std::ofstream(hyper()) << R"({"num_trees": 30, "early_stopping_round": 5, "learning_rate": 0.3})";
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete ref_;
    }

    // Functions rather than constants, because the directory is not known until SetUpTestSuite has
    // made it. They dereference dir_ and must not be called earlier.
    static std::string stencil() { return dir_->file("stencil.model"); }
    static std::string hyper() { return dir_->file("hp.json"); }

    // driver -r ref [extra driver options] --algo DNAModelTrain args...
    static CommandResult train(const std::vector<std::string>& args, const std::vector<std::string>& driverOptions = {})
    {
        // The place relative to --algo decides who reads an option: "-t" in driverOptions is the
        // thread count, while "-t" in args names a truth file of the stage.
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", ref_->path}, driverOptions);
        argv.push_back("--algo");
        argv.push_back("DNAModelTrain");
        return runCommand(with(argv, args));
    }

    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and null
    // outside that span.
    static TestReference* ref_;
    static ScratchDir* dir_;
};

TestReference* DNAModelTrainStage::ref_ = nullptr;
ScratchDir* DNAModelTrainStage::dir_ = nullptr;

TEST_F(DNAModelTrainStage, ConversionWritesTheStencil)
{
    // rfind with start 0 can match at the very beginning only, so this is a starts-with test that
    // does not search the rest of the file.
    EXPECT_EQ(readFile(stencil()).rfind("##Created on ", 0), 0u);
    const std::string text = modelJson(stencil());
    EXPECT_NE(text.find(R"("model_ID":"")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("model_version":20220301)"), std::string::npos) << text;

    ScratchDir d;
    std::ofstream(d.file("bad.json")) << "{\"model_ID\":";
    // The second case gives no -p at all, so its message ends in an empty file name. The message
    // for the corrupted file stops at the colon, since the parser's own wording follows.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-p", d.file("absent.json"), d.file("o.model")}, "DNAModelTrain: Missing parameter file " + d.file("absent.json")},
        {{d.file("o.model")}, "DNAModelTrain: Missing parameter file "},
        {{"-p", d.file("bad.json"), d.file("o.model")},
         "DNAModelTrain: The parameter file " + d.file("bad.json") + " is corrupted: "},
    };
    // The cases share one output path. Each has to fail without creating it; a file left by one
    // case would make the checks of the later ones fail too.
    for (const auto& c : cases) {
        const CommandResult r = runCommand(with({DRIVER_PATH, "--algo", "DNAModelTrain"}, c.args));
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(d.file("o.model")).good()) << c.message;
    }
}

TEST_F(DNAModelTrainStage, UsageListsTheHelpedOptions)
{
    const CommandResult r = runCommand({DRIVER_PATH, "--help", "--algo", "DNAModelTrain"});
    // Searched as one piece, line breaks and indentation included, so a change in the layout of
    // the usage text shows up here as well as a change in its words.
    EXPECT_NE(r.err.find("Usage for DNAModelTrain:\n  driver -r reference.fasta [driver_options] \\\n         --algo "
                         "DNAModelTrain [algo_options] output_model\n\nOptions for DNAModelTrain:\n"),
              std::string::npos)
        << r.err;
    for (const char* shown : {"--truth", "--vcf", "--model", "--weight", "--hyper_param", "--holdout"})
        EXPECT_NE(r.err.find(shown), std::string::npos) << shown;
    // "--param" does not match inside "--hyper_param", where the text before "param" is an
    // underscore. It would match a shown option that begins with "--param".
    for (const char* hidden : {"--param", "--out_mat"})
        EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
    // A stage listed under a name beginning with "_" stays out of the algo list.
    const CommandResult list = runCommand({DRIVER_PATH, "--help", "algo"});
    // find gives npos when the name is absent, and unsigned arithmetic wraps the same way on both
    // sides. The sums are equal only when both streams lack the name: one real position p plus
    // npos is p - 1, which cannot reach the value on the right.
    EXPECT_EQ(list.out.find("DNAModelTrain") + list.err.find("DNAModelTrain"), 2 * std::string::npos);
}

// Each case names the texts that must appear on stderr, a non-zero status is required, and the
// output file must not exist. The inputs are built so that a case has just the faults it names;
// otherwise an earlier check could answer in place of the one meant.
TEST_F(DNAModelTrainStage, RefusesBadOptionsAndInputs)
{
    ScratchDir d;
    const std::string calls = d.file("calls.vcf.gz");
    // The good diploid input, used wherever the fault of a case lies elsewhere.
    writeVcf(calls, callsVcf({{"chr1", 1080, "A", "C", "0/1"}}));
    const std::string haploid = d.file("haploid.vcf.gz");
    writeVcf(haploid, callsVcf({{"chr1", 1080, "A", "C", "1"}}));
    const std::string triploid = d.file("triploid.vcf.gz");
    writeVcf(triploid, callsVcf({{"chr1", 1080, "A", "C", "0/1/1"}}));
    const std::string noGt = d.file("nogt.vcf.gz");
    // Written by hand because callLine always puts a GT into the sample column.
    writeVcf(noGt, "##fileformat=VCFv4.2\n" + std::string(kContigLines) +
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\nchr1\t1080\t.\tA\tC\t50\tPASS\t.\tDP\t20\n");
    const std::string otherContigs = d.file("contigs.vcf.gz");
    // Position 80 lies within the declared 999 bases, so the record agrees with its own header and
    // the conflict is with the reference alone.
    writeVcf(otherContigs, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=999>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n" +
                               callLine({"chr1", 80, "A", "C", "0/1"}));
    const std::string oneSample = d.file("truth1.vcf.gz");
    writeVcf(oneSample, "##fileformat=VCFv4.2\n" + std::string(kContigLines) +
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\n");
    const std::string threeSamples = d.file("truth3.vcf.gz");
    writeVcf(threeSamples, truthVcf({}, "A\tB\tC"));
    const std::string truth = d.file("truth.vcf.gz");
    writeVcf(truth, truthVcf({}));
    const std::string withId = d.file("withid.vcf.gz");
    writeVcf(withId, callsVcf({{"chr1", 1080, "A", "C", "0/1"}}, "##MirovaneModelID=other\n"));
    std::ofstream(d.file("params.json"))
        << R"({"model_ID":"m1","algo_name":"lightgbm","algo_param":{},"model_version":20220301})";
    const std::string idStencil = d.file("id.model");
    // A stencil with a model ID, "m1". Training with it makes the stage compare the ID with the
    // headers of the calls: calls.vcf.gz carries none and withid.vcf.gz carries "other", which
    // gives the two different messages of the last case.
    ASSERT_EQ(runCommand({DRIVER_PATH, "--algo", "DNAModelTrain", "-p", d.file("params.json"), idStencil}).status, 0);
    std::ofstream(d.file("old.json"))
        << R"({"model_ID":"","algo_name":"lightgbm","algo_param":{},"model_version":20211201})";
    const std::string oldStencil = d.file("old.model");
    // Converting a parameter file of an older version succeeds. The version is refused later, when
    // the stencil is used for training.
    ASSERT_EQ(runCommand({DRIVER_PATH, "--algo", "DNAModelTrain", "-p", d.file("old.json"), oldStencil}).status, 0);
    std::ofstream(d.file("nofeatures.json")) << R"({"SNP_features":["QUAL"]})";
    // One bad value at the top level and one inside "SNP". Both messages are expected from a
    // single run, so the check must go on after the first bad value. The next file is valid JSON
    // but has a list where an object belongs, and is reported as a parse failure.
    std::ofstream(d.file("badhp.json")) << R"({"num_trees": 0, "SNP": {"learning_rate": 1.5}})";
    std::ofstream(d.file("hp_list.json")) << R"({"SNP": [1]})";

    const std::string out = d.file("out.model");
    // The stencil and hyperparameters that a training run needs, so the cases built on it get past
    // those checks to their own fault.
    const std::vector<std::string> base = {"-m", stencil(), "-h", hyper()};
    const struct {
        std::vector<std::string> args;
        // All of these are looked for in the same run. Where several input files are bad, as with
        // the triploid, GT-less and wrong-contig files, each must be reported before the final
        // "Invalid input files". The first file sets the expected ploidy: haploid calls after
        // diploid ones are called inconsistent.
        std::vector<std::string> messages;
    } cases[] = {
        {{"--bogus", out}, {"DNAModelTrain: Unkown option"}},
        {{"-v", calls, out, "more"}, {"DNAModelTrain: Extra argument after output"}},
        {{"-m", stencil()}, {"DNAModelTrain: Missing output file"}},
        {{"-w", "1x", out}, {"DNAModelTrain: Invalid weights input, only numbers are allowed"}},
        {{"-w", "", out}, {"DNAModelTrain: Invalid weights input, only numbers are allowed"}},
        {{"-w", "0", out}, {"DNAModelTrain: Invalid weights input, weight must be positive"}},
        {{"-w", "-2", out}, {"DNAModelTrain: Invalid weights input, weight must be positive"}},
        {{"--out_mat", "3", out}, {"DNAModelTrain: Invalid out_mat value"}},
        {{"--out_mat", "2x", out}, {"DNAModelTrain: Invalid out_mat value"}},
        {{"--out_mat", "yes", out}, {"DNAModelTrain: Invalid out_mat value"}},
        // Whole text: strtol would skip the blank.
        {{"--out_mat", " 1", out}, {"DNAModelTrain: Invalid out_mat value"}},
        {with(base, {"-v", calls, "-v", calls, "-w", "1", out}),
         {"DNAModelTrain: Number of weights does not match number of training VCF files."}},
        {with(base, {"-v", calls, "-v", calls, "-t", truth, out}),
         {"DNAModelTrain: Number of truth VCF files does not match number of training VCF files."}},
        {{"-m", stencil(), "-v", calls, out}, {"DNAModelTrain: Hyper parameter file  is not readable"}},
        {{"-m", stencil(), "-h", d.file("none.json"), "-v", calls, out},
         {"DNAModelTrain: Hyper parameter file " + d.file("none.json") + " is not readable"}},
        {{"-m", stencil(), "-h", d.file("hp_list.json"), "-v", calls, out},
         {"DNAModelTrain: Failed to parse hyper parameter file " + d.file("hp_list.json") + ": "}},
        {{"-m", stencil(), "-h", d.file("badhp.json"), "-v", calls, out},
         {"DNAModelTrain: Invalid num_trees value 0\n", "DNAModelTrain: Invalid learning_rate value 1.5\n",
          "DNAModelTrain: Please double check the hyperparameters defined in json file"}},
        {with(base, {"-p", d.file("nofeatures.json"), "-v", calls, out}),
         {"DNAModelTrain: The parameter file does not contain features information. " + d.file("nofeatures.json")}},
        // Named but unreadable: refused, not replaced by the default lists.
        {with(base, {"-p", d.file("none.json"), "-v", calls, out}),
         {"DNAModelTrain: Failed to read param file " + d.file("none.json") + ": "}},
        {with(base, {"-p", d.path(), "-v", calls, out}),
         {"DNAModelTrain: Failed to read param file " + d.path() + ": "}},
        {{"-m", oldStencil, "-h", hyper(), "-v", calls, out},
         {"DNAModelTrain: Model with version older than 20220301 is no longer supported"}},
        {with(base, {"-v", haploid, out}),
         {"DNAModelTrain: annotation INFO/LABEL is required for vcf " + haploid + " with ploidy 1\n",
          "DNAModelTrain: Invalid input files"}},
        {with(base, {"-v", triploid, "-v", noGt, "-v", otherContigs, out}),
         {"DNAModelTrain: unsupported ploidy 3 in vcf " + triploid + "\n",
          "DNAModelTrain: missing GT annotation in vcf " + noGt + "\n",
          "DNAModelTrain: Contigs in vcf " + otherContigs + " are not compatible with reference: Contig chr1 has a "
          "different size in the vcf file " + otherContigs + " than in the reference (999 bases in the vcf file, "
          "25000 in the reference)\n",
          "DNAModelTrain: Invalid input files"}},
        {with(base, {"-v", calls, "-v", haploid, out}),
         {"DNAModelTrain: inconsistent ploidy 1 in vcf " + haploid + "\n", "DNAModelTrain: Invalid input files"}},
        {with(base, {"-v", calls, "-v", calls, "-t", oneSample, "-t", threeSamples, out}),
         {"DNAModelTrain: Truth vcf " + oneSample + " has other than 2 samples\n",
          "DNAModelTrain: Truth vcf " + threeSamples + " has other than 2 samples\n",
          "DNAModelTrain: Invalid input files"}},
        {{"-m", idStencil, "-h", hyper(), "-v", calls, "-v", withId, out},
         {"DNAModelTrain: The Quenlith output VCF " + calls +
              " does not contain a model ID. Please include the model file when running Quenlith.\n",
          "DNAModelTrain: The Model ID does not match. Please check your VCF input. " + withId + "\n",
          "DNAModelTrain: Invalid input files"}},
    };
    for (const auto& c : cases) {
        const CommandResult r = train(c.args);
        EXPECT_NE(r.status, 0) << c.messages[0];
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n---\n" << r.err;
        EXPECT_FALSE(std::ifstream(out).good()) << c.messages[0];
    }
    // The stage's own arguments are valid here, so the message comes from the driver's --shard
    // option.
    const CommandResult r = train(with(base, {"-v", calls, out}), {"--shard", "chr1:1-1000"});
    EXPECT_NE(r.err.find("Algo DNAModelTrain does not support sharded traversal mode"), std::string::npos) << r.err;
}

TEST_F(DNAModelTrainStage, HaploidNeedsLabelsNotTruth)
{
    ScratchDir d;
    const std::string haploid = d.file("haploid.vcf.gz");
    // With ploidy 1 the class has to come from INFO LABEL. The record carries it and the extra
    // header line declares it.
    writeVcf(haploid, callsVcf({{"chr1", 1080, "A", "C", "1", ";LABEL=2"}},
                               "##INFO=<ID=LABEL,Number=1,Type=String,Description=\"Class\">\n"));
    const std::string truth = d.file("truth.vcf.gz");
    writeVcf(truth, truthVcf({}));
    CommandResult r = train({"-m", stencil(), "-h", hyper(), "-v", haploid, "-t", truth, d.file("o.model")});
    EXPECT_NE(r.err.find("DNAModelTrain: truth files not supported for ploidy 1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DNAModelTrain: Invalid input files"), std::string::npos) << r.err;

    // The same labelled file is accepted once the truth is left out. "TRUE" acts like mode "1":
    // the matrices are written and no model is.
    r = train({"-m", stencil(), "-h", hyper(), "-v", haploid, "--out_mat", "TRUE", d.file("o.model")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first seven characters are the label and QUAL: 2 is the LABEL as given, and 1080 names
    // the record.
    EXPECT_EQ(readFile(d.file("o.model.SNP.train")).substr(0, 7), "2,1080,");
    EXPECT_FALSE(std::ifstream(d.file("o.model")).good());
}

// Calls and their benchmark verdicts covering every split and label rule;
// QUAL names the record in the rows.
struct TruthFixture {
    // Writes both files into the caller's directory, which must outlive the use of the two paths.
    explicit TruthFixture(const ScratchDir& d) : calls(d.file("calls.vcf.gz")), truth(d.file("truth.vcf.gz"))
    {
        // The positions are part of the test. 1080 and 1101 land in the training rows, their
        // neighbours 1081 and 1100 in validation, and chr2 is the contig held out by the tests, so
        // moving a record can move its rows to another file. The call at 1401 has no truth record
        // and must give no row.
        writeVcf(calls, callsVcf({
                            {"chr1", 1080, "A", "C", "0/1"},
                            {"chr1", 1081, "A", "G", "1/1"},
                            {"chr1", 1100, "A", "C,G", "1/2"},
                            {"chr1", 1101, "A", "C,G", "1/2"},
                            {"chr1", 1201, "A", "T", "0/1"},
                            {"chr1", 1301, "A", "T", "0/1"},
                            {"chr1", 1401, "A", "T", "0/1"},
                            {"chr1", 1501, "AT", "A", "0/1"},
                            {"chr1", 5091, "A", "G", "0/1"},
                            {"chr1", 20001, "A", "C", "0/1"},
                            {"chr2", 501, "A", "C", "0/1"},
                            {"chr2", 601, "ATT", "A", "1/1"},
                        }));
        writeVcf(truth, truthVcf({
                            {"chr1", 1080, "A", "C", "0/1", "TP"},
                            {"chr1", 1081, "A", "G", "1/1", "TP"},
                            {"chr1", 1100, "A", "C,G", "1/2", "TP"},
                            // True 1/1 of the call's first ALT only.
                            {"chr1", 1101, "A", "C", "1/1", "FP"},
                            // The call's allele, carried by no true haplotype.
                            {"chr1", 1201, "A", "T", "0/0", "FP"},
                            // A true allele the call does not have.
                            {"chr1", 1301, "A", "G", "0/1", "FP"},
                            {"chr1", 1501, "AT", "A", "0/1", "TP"},
                            {"chr1", 5091, "A", "G", "0/1", "TP"},
                            {"chr1", 20001, "A", "C", "0/1", "TP"},
                            {"chr2", 501, "A", "C", "0/1", "TP"},
                            {"chr2", 601, "ATT", "A", "1/1", "TP"},
                        }));
    }
    std::string calls, truth;
};

// Labels describe the true genotype over the call's ALTs: 0 for none of them, 1 for 0/1, 2 for
// 1/1, 3 for 1/2. A call with two ALTs gives two rows, one for each order of the ALTs. At 1101 the
// truth is homozygous for C, so the order C,G gives 2 and the order G,C gives 0; at 1100 both
// orders give 3. The call at 1301 gives no row, since its true allele is not among its ALTs.
TEST_F(DNAModelTrainStage, TruthLabelsSplitsAndMirrors)
{
    ScratchDir d;
    TruthFixture f(d);
    const std::string out = d.file("out.model");
    const CommandResult r = train({"-v", f.calls, "-t", f.truth, "-w", "0.5", "-m", stencil(), "-h", hyper(),
                                   "--holdout", "chr2", "--out_mat", "1", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::vector<std::string>> expected = {
        {"1:1080", "2:1101", "0:1101", "0:1201", "1:20001"}, // SNP train
        {"2:1081", "3:1100", "3:1100", "1:5091"},            // SNP valid
        {"1:501"},                                           // SNP test
        {"1:1501"},                                          // INDEL train
        {},                                                  // INDEL valid
        {"2:601"},                                           // INDEL test
    };
    // k runs over the six data files in the order of kSuffixes. The comparison covers the order of
    // the rows as well as their content.
    for (int k = 0; k < 6; ++k) {
        const std::string data = out + kSuffixes[2 * k];
        EXPECT_EQ(rowKeys(data), expected[(size_t)k]) << data;
        // One weight line for each data row, mirrored rows included, so the two files stay in
        // step. An empty split expects empty text.
        std::string weights;
        for (size_t i = 0; i < expected[(size_t)k].size(); ++i)
            weights += "0.5\n";
        EXPECT_EQ(readFile(out + kSuffixes[2 * k + 1]), weights) << kSuffixes[2 * k + 1];
    }
    // Every SNP row has the label and the 71 SNP features; INDEL rows 74.
    for (const std::string& line : splitLines(readFile(out + ".SNP.valid")))
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 71) << line;
    for (const std::string& line : splitLines(readFile(out + ".INDEL.test")))
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 74) << line;
    // The mirror exchanges the ALTs: its allele-depth features differ.
    const std::vector<std::string> valid = splitLines(readFile(out + ".SNP.valid"));
    // Rows 1 and 2 are read next, so the count must be certain first. They are the two rows of the
    // call at 1100; their keys are equal, and only the full text can tell them apart.
    ASSERT_EQ(valid.size(), 4u);
    EXPECT_NE(valid[1], valid[2]);
    EXPECT_FALSE(std::ifstream(out).good());
}

TEST_F(DNAModelTrainStage, MatricesDoNotDependOnThreadsOrShards)
{
    ScratchDir d;
    TruthFixture f(d);
    std::string first;
    // The first run, on one thread, is the reference for the others. The rest vary the number of
    // threads and the shard size, both of which change the order in which calls are processed.
    const std::vector<std::vector<std::string>> runs = {{"-t", "1"},
                                                        {"-t", "8"},
                                                        {"-t", "8", "--traverse_param", "1000000/1000"},
                                                        {"-t", "8", "--traverse_param", "100000/1000"},
                                                        {"-t", "3", "--traverse_param", "2000/500"}};
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = d.file("run" + std::to_string(i));
        const CommandResult r = train(
            {"-v", f.calls, "-t", f.truth, "-m", stencil(), "-h", hyper(), "--holdout", "chr2", "--out_mat", "1", out},
            runs[i]);
        ASSERT_EQ(r.status, 0) << r.err;
        // The suffix goes in before the content of each file, so rows that moved from one file to
        // another also make the texts differ.
        std::string all;
        for (const char* suffix : kSuffixes)
            all += std::string(suffix) + "\n" + readFile(out + suffix);
        if (i == 0)
            first = all;
        EXPECT_EQ(all, first) << runs[i].back();
    }
    // Guards against runs that agree because they are all empty. The leading newline is the one
    // after the suffix, as 1080 is the first row of ".SNP.train".
    EXPECT_NE(first.find("\n1,1080,"), std::string::npos);
    // Only the outputs named: the parts were merged and removed.
    for (const std::string& name : listDir(d.path()))
        EXPECT_TRUE(name.rfind("run", 0) != 0 || name.find('_') == std::string::npos) << name;
}

// Labelled calls (INFO LABEL): SNPs only, two classes told apart by QUAL.
std::string labelledVcf(int calls, bool labels, const std::string& badLabel = "")
{
    std::vector<Call> list;
    std::vector<std::string> infos;
    for (int i = 0; i < calls; ++i) {
        // Calls 0, 4, 8 and so on get label 0; the others get 1 to 3. For i = 1, 2, 3 the labels
        // are 2, 3, 1, and for i = 5 it is 1 + 2 = 3.
        const int label = i % 4 == 0 ? 0 : 1 + i % 3;
        infos.push_back(labels ? ";LABEL=" + std::to_string(label) : "");
    }
    // The bad label replaces that of the middle call. With 20 calls this is i = 10 at position 100
    // + 97 * 10 = 1070, the place that the error message must name.
    if (!badLabel.empty())
        infos[(size_t)calls / 2] = ";LABEL=" + badLabel;
    // A second loop, because the calls keep pointers into infos: growing that vector while they
    // are taken would leave earlier ones dangling. The spacing of 97 allows 257 calls before the
    // position passes the end of chr1; 240 calls end at 23283.
    for (int i = 0; i < calls; ++i)
        list.push_back({"chr1", 100 + 97 * i, "A", i % 4 == 0 ? "T" : "C", i % 4 == 1 ? "1/1" : "0/1",
                        infos[(size_t)i].c_str()});
    return callsVcf(list, "##INFO=<ID=LABEL,Number=1,Type=String,Description=\"Class\">\n");
}

TEST_F(DNAModelTrainStage, MatrixModesAndLabelledCalls)
{
    ScratchDir d;
    const std::string calls = d.file("labelled.vcf.gz");
    writeVcf(calls, labelledVcf(240, true));
    // "0" and "false" leave the model alone, "1" leaves the twelve matrix files alone, and "2"
    // leaves both, thirteen files.
    for (const char* mode : {"0", "false", "1", "2"}) {
        // A directory for each mode, apart from the inputs, so that the file count below sees the
        // output of this run and nothing else.
        ScratchDir o;
        const std::string out = o.file("out.model");
        const CommandResult r = train({"-v", calls, "-m", stencil(), "-h", hyper(), "--out_mat", mode, out}, {"-t", "4"});
        ASSERT_EQ(r.status, 0) << mode << r.err;
        const bool kept = std::string(mode) == "1" || std::string(mode) == "2";
        const bool trained = std::string(mode) != "1";
        EXPECT_EQ(listDir(o.path()).size(), (kept ? 12u : 0u) + (trained ? 1u : 0u)) << mode;
        if (kept) {
            // No contig is held out and each call has one ALT, so the 240 calls give one row each,
            // shared between training and validation.
            EXPECT_EQ(splitLines(readFile(out + ".SNP.train")).size() + splitLines(readFile(out + ".SNP.valid")).size(),
                      240u);
        }
        if (!trained)
            continue;
        const std::string model = modelJson(out);
        // The text searched for has a backslash and an n, not a line break, because the tree dump
        // is stored as an escaped JSON string. With no INDEL rows the INDEL key is absent
        // altogether.
        EXPECT_NE(model.find("\"SNP_model\":\"tree\\n"), std::string::npos) << mode;
        EXPECT_EQ(model.find("INDEL_model"), std::string::npos) << mode;
    }

    // Calls without LABEL give no rows: nothing to train.
    const std::string unlabelled = d.file("unlabelled.vcf.gz");
    // Diploid calls pass the input checks without a LABEL, so this run fails later, when training
    // finds no rows.
    writeVcf(unlabelled, labelledVcf(20, false));
    CommandResult r = train({"-v", unlabelled, "-m", stencil(), "-h", hyper(), d.file("none.model")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Model Training: empty data"), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(d.file("none.model")).good());

    // A LABEL that is no class stops the run at its record; one past 32 bits
    // is no class either, whatever its sign.
    for (const char* bad : {"x1", "4", "-99999999999"}) {
        const std::string path = d.file(std::string("bad") + bad + ".vcf.gz");
        writeVcf(path, labelledVcf(20, true, bad));
        // Mode "1" trains nothing, so the refusal must come while the matrices are being made. "4"
        // is one past the highest class.
        r = train({"-v", path, "-m", stencil(), "-h", hyper(), "--out_mat", "1", d.file("bad.model")});
        EXPECT_NE(r.status, 0) << bad;
        EXPECT_NE(r.err.find(std::string("DNAModelTrain: Invalid LABEL value ") + bad + " at chr1:1070"),
                  std::string::npos)
            << r.err;
    }
}

// XGBoost's OpenMP threads wait passively without the environment asking
// for it (libgomp prints its spin count, 0 when waiting passively, under
// OMP_DISPLAY_ENV=VERBOSE); a policy the user sets stays. The model does not
// depend on the thread count.
TEST_F(DNAModelTrainStage, TrainingThreadsWaitPassivelyAndThreadsChangeNothing)
{
    ScratchDir d;
    const std::string calls = d.file("labelled.vcf.gz");
    writeVcf(calls, labelledVcf(240, true));
    const char* policy = getenv("OMP_WAIT_POLICY");
    // Copied at once, because the setenv and unsetenv calls below may invalidate what getenv
    // returned. Afterwards the pointer serves only to tell an unset variable from an empty one.
    const std::string saved = policy ? policy : "";
    unsetenv("OMP_WAIT_POLICY");
    setenv("OMP_DISPLAY_ENV", "VERBOSE", 1);
    std::vector<CommandResult> runs;
    // The run with "3" comes last because it sets the ACTIVE policy, which would otherwise still
    // hold for the runs after it.
    for (const char* threads : {"1", "8", "3"}) {
        if (std::string(threads) == "3")
            setenv("OMP_WAIT_POLICY", "ACTIVE", 1);
        runs.push_back(train({"-v", calls, "-m", stencil(), "-h", hyper(), d.file(std::string("t") + threads)},
                             {"-t", threads}));
    }
    // The environment is put back before the first ASSERT, since a failing ASSERT leaves the test
    // and would pass the changed variables on to later tests in this process.
    unsetenv("OMP_DISPLAY_ENV");
    if (policy)
        setenv("OMP_WAIT_POLICY", saved.c_str(), 1);
    else
        unsetenv("OMP_WAIT_POLICY");
    for (const CommandResult& r : runs)
        ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(runs[0].err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << runs[0].err;
    EXPECT_NE(runs[1].err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << runs[1].err;
    // The counterpart of the two checks above: the stage must not override a policy already
    // present in the environment, so the spin count is not 0 here.
    EXPECT_NE(runs[2].err.find("OMP_WAIT_POLICY = 'ACTIVE'"), std::string::npos) << runs[2].err;
    EXPECT_EQ(runs[2].err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << runs[2].err;
    // Checked for a tree first, since modelJson gives an empty text on failure and three failures
    // would compare equal. The documents are compared without the file header.
    const std::string model = modelJson(d.file("t1"));
    EXPECT_NE(model.find("\"SNP_model\":\"tree\\n"), std::string::npos);
    EXPECT_EQ(modelJson(d.file("t8")), model);
    EXPECT_EQ(modelJson(d.file("t3")), model);
}

} // namespace
