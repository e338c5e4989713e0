// Germline training end to end: Haplotyper calls on simulated 30x reads
// over two chr20 slices ("a" and "b"), a benchmark file made from the
// simulator's truth, a stencil from the conversion road, training with "b"
// held out, and the model applied to the held-out calls. Clean simulated
// reads give next to no false calls, so reads of another simulated sample
// (9x) are mixed in: its own variants become the false calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/io/ModelFile.h"
#include "support/MadeOnce.h"
#include "support/ModelKeys.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const char* const kSuffixes[] = {".SNP.train",   ".SNP.train.weight",   ".SNP.valid",   ".SNP.valid.weight",
                                 ".SNP.test",    ".SNP.test.weight",    ".INDEL.train", ".INDEL.train.weight",
                                 ".INDEL.valid", ".INDEL.valid.weight", ".INDEL.test",  ".INDEL.test.weight"};

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    return out;
}

std::vector<std::string> records(const std::string& vcfGz)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(readGzipFile(vcfGz)))
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

// The JSON document of a model file; empty when it cannot be read.
std::string modelJson(const std::string& path)
{
    std::string header, json;
    return loadModelFile(path, header, json) ? json : "";
}

std::vector<int> sortedAlleles(const std::string& gt)
{
    std::vector<int> out;
    for (const std::string& a : split(gt == "." ? "" : gt, gt.find('|') != std::string::npos ? '|' : '/'))
        if (a != ".")
            out.push_back(std::stoi(a));
    std::sort(out.begin(), out.end());
    return out;
}

class DNAModelTrainEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useModelKeyPair(buildDir() + "/model_key.pem");
        dir_ = new std::string;
        const std::string stamp =
            fileStamp(DRIVER_PATH) + "; " + programStamp() + "; " + fileStamp(buildDir() + "/model_key.pem");
        *dir_ = madeOnce("dna-model-train-e2e", stamp, [](const std::string& to) {
            *dir_ = to;
            make();
        });
        ref_ = d.file("ref.fa");
        calls_ = d.file("calls.vcf.gz");
    }

    // The cohort, the calls, their benchmark, the stencil and the model at 8
    // threads: made once per build of this program and of the driver, and
    // shared by the test processes, which read them only.
    static void make()
    {
        mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/mason_chr20.sh", *dir_, "30500000,31500000", "150000",
                 "13", "2", "1e-3", "cohort", "2"});
        ref_ = d.file("ref.fa");
        calls_ = d.file("calls.vcf.gz");
        mustRun({"/usr/bin/samtools", "view", "-b", "-s", "13.3", "-o", d.file("s2sub.bam"), d.file("s2.bam")});
        mustRun({"/usr/bin/samtools", "addreplacerg", "-m", "overwrite_all", "-r", "@RG\tID:rg1\tSM:s1", "-o",
                 d.file("s2rg.bam"), d.file("s2sub.bam")});
        mustRun({"/usr/bin/samtools", "merge", "-c", "-f", d.file("mixed.bam"), d.file("s1.bam"), d.file("s2rg.bam")});
        mustRun({"/usr/bin/samtools", "index", d.file("mixed.bam")});
        // Low confidences keep doubtful calls, which the model learns to reject.
        CommandResult r = runCommand({DRIVER_PATH, "-r", ref_, "-i", d.file("mixed.bam"), "-t", "8", "--algo",
                                      "Haplotyper", "--call_conf", "2", "--emit_conf", "2", calls_});
        if (r.status != 0)
            throw std::runtime_error("Haplotyper failed: " + r.err);
        mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/support/germline_bench.py", calls_, d.file("s1.truth.vcf.gz"),
                 d.file("bench.vcf")});
        mustRun({"/usr/bin/bgzip", "-f", d.file("bench.vcf")});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", bench()});
        std::ofstream(d.file("params.json"))
            << R"({"model_ID":"","algo_name":"lightgbm","algo_param":{"num_class":4},"model_version":20220301})";
        r = runCommand({DRIVER_PATH, "--algo", "DNAModelTrain", "-p", d.file("params.json"), stencil()});
        if (r.status != 0)
            throw std::runtime_error("DNAModelTrain failed: " + r.err);
        std::ofstream(d.file("hp.json")) << R"({"num_trees": 300, "early_stopping_round": 30, "learning_rate": 0.1})";
        r = trainTo(model(), {"-t", "8"}, "2");
        if (r.status != 0)
            throw std::runtime_error("DNAModelTrain failed: " + r.err);
    }
    static void TearDownTestSuite() { delete dir_; }

    struct Folder {
        std::string file(const std::string& name) const { return *dir_ + "/" + name; }
    };
    static constexpr Folder d{};

    static std::string bench() { return d.file("bench.vcf.gz"); }
    static std::string stencil() { return d.file("stencil.model"); }
    static std::string model() { return d.file("out.model"); }

    static CommandResult trainTo(const std::string& out, const std::vector<std::string>& driverOptions,
                                 const std::string& matrixMode)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref_};
        argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
        for (const std::string& a : {std::string("--algo"), std::string("DNAModelTrain"), std::string("-v"), calls_,
                                     std::string("--truth"), bench(), std::string("-m"), stencil(), std::string("-h"),
                                     d.file("hp.json"), std::string("--out_mat"), matrixMode,
                                     std::string("--holdout"), std::string("b"), out})
            argv.push_back(a);
        return runCommand(argv);
    }

    static std::string* dir_;
    static std::string ref_, calls_;
};

std::string* DNAModelTrainEndToEnd::dir_ = nullptr;
std::string DNAModelTrainEndToEnd::ref_;
std::string DNAModelTrainEndToEnd::calls_;

// Under ctest a setup test makes the shared files before the tests below;
// run alone, the first of them does.
TEST_F(DNAModelTrainEndToEnd, SharedModelIsMade) { EXPECT_FALSE(readFile(model()).empty()); }

TEST_F(DNAModelTrainEndToEnd, MatricesHoldOutContigB)
{
    size_t rows[12] = {};
    for (int k = 0; k < 12; ++k)
        rows[k] = splitLines(readFile(model() + kSuffixes[k])).size();
    for (int k = 0; k < 12; k += 2)
        EXPECT_EQ(rows[k], rows[k + 1]) << kSuffixes[k];
    EXPECT_GT(rows[0], 50u);
    EXPECT_GT(rows[2], 10u);
    EXPECT_GT(rows[4], 50u);
    EXPECT_GT(rows[6], 5u);
    EXPECT_GT(rows[10], 5u);
    // Every call of "b" with a usable label is a test row, and only those.
    size_t onB = 0;
    for (const std::string& line : records(calls_))
        onB += line.compare(0, 2, "b\t") == 0;
    EXPECT_LE(rows[4] + rows[10], 2 * onB);
    EXPECT_GE(rows[4] + rows[10], onB / 2);
}

TEST_F(DNAModelTrainEndToEnd, SameMatricesAndModelForAnyRun)
{
    ScratchDir d;
    const std::string again = d.file("again.model");
    CommandResult r = trainTo(again, {"-t", "8"}, "2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modelJson(again), modelJson(model()));
    EXPECT_NE(modelJson(again), "");
    for (const auto& options : {std::vector<std::string>{"-t", "1"},
                                std::vector<std::string>{"-t", "8", "--traverse_param", "100000/1000"}}) {
        const std::string out = d.file("m" + options[1]);
        r = trainTo(out, options, "1");
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* suffix : kSuffixes)
            EXPECT_EQ(readFile(out + suffix), readFile(model() + suffix)) << suffix << " " << options.back();
    }
}

TEST_F(DNAModelTrainEndToEnd, AppliedModelRejectsFalseCalls)
{
    const std::string text = modelJson(model());
    EXPECT_NE(text.find("\"SNP_model\":\"tree\\n"), std::string::npos);
    EXPECT_NE(text.find("\"INDEL_model\":\"tree\\n"), std::string::npos);

    ScratchDir d;
    const std::string applied = d.file("applied.vcf.gz");
    const CommandResult r = runCommand(
        {DRIVER_PATH, "-r", ref_, "-t", "8", "--algo", "DNAModelApply", "-m", model(), "-v", calls_, applied});
    ASSERT_EQ(r.status, 0) << r.err;
    // The true genotype of each call, over its alleles, from the benchmark.
    std::map<std::string, std::string> truth;
    for (const std::string& line : records(bench())) {
        const std::vector<std::string> f = split(line, '\t');
        truth[f[0] + ":" + f[1] + ":" + f[4]] = split(f[9], ':')[0];
    }
    struct Tally {
        int calls = 0, real = 0, concordant = 0;
    } all, kept, rejected;
    for (const std::string& line : records(applied)) {
        const std::vector<std::string> f = split(line, '\t');
        if (f[0] != "b")
            continue;
        const size_t alts = split(f[4], ',').size();
        auto it = truth.find(f[0] + ":" + f[1] + ":" + f[4]);
        ASSERT_NE(it, truth.end()) << line;
        const std::vector<int> trueAlleles = sortedAlleles(it->second);
        const bool real = std::any_of(trueAlleles.begin(), trueAlleles.end(),
                                      [&](int a) { return a >= 1 && (size_t)a <= alts; });
        const bool concordant = sortedAlleles(split(f[9], ':')[0]) == trueAlleles;
        for (Tally* t : {&all, f[6].find("MLrejected") == std::string::npos ? &kept : &rejected}) {
            ++t->calls;
            t->real += real;
            t->concordant += concordant;
        }
    }
    ASSERT_GT(all.calls, 100);
    ASSERT_GT(rejected.calls, 0);
    // Most rejected calls are false, so the kept ones are more often right.
    EXPECT_GT(rejected.calls - rejected.real, rejected.real);
    EXPECT_GT((double)kept.real / kept.calls, (double)all.real / all.calls);
    EXPECT_GE((double)kept.concordant / kept.calls, (double)all.concordant / all.calls);
    std::printf("calls %d (real %d, concordant %d); rejected %d (real %d)\n", all.calls, all.real, all.concordant,
                rejected.calls, rejected.real);
}

} // namespace
