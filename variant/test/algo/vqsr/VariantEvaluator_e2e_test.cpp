// VariantEvaluator on simulated calls with known truth (support/
// varcal_fixture.sh, made once per build tree): the reads split into two
// samples and called by bcftools, against the simulated truth. The counts
// agree with bcftools stats and bcftools isec, and the report does not
// depend on the thread count or the shard size.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "algo/vqsr/VariantEvaluatorReport.h"
#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// The state is static because the calls and the main report cost much more than the comparisons:
// they are set up once, and the tests share them read only. The pointers own their objects until
// TearDownTestSuite.
class VariantEvaluatorEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The order of these lines matters: makeCalls reads fx_, eval_ is a path in the folder
        // madeOnce returns, and run needs fx_, out_ and eval_. The folder name repeats the values
        // 300000 and 11 of the arguments, so change them together.
        fx_ = new RecalCalls(buildDir() + "/test-fixtures/varcal-300000-11", 300000, 11);
        out_ = new ScratchDir;
        calls_ = new std::string(madeOnce("variant-evaluator-e2e", programStamp(), makeCalls));
        eval_ = *calls_ + "/eval.vcf.gz";
        report_ = new EvalReport(run({"-t", "8"}, "report.txt"));
    }

    // The peers' calls and truth, made once per build of this program and
    // read only.
    static void makeCalls(const std::string& dir)
    {
        // Pairs go to sample s1 or s2 by the last character of their name.
        const std::string script =
            "set -e\ncd '" + dir + "'\n"
            "samtools view -h '" + fx_->bam + "' | awk 'BEGIN { OFS = \"\\t\" }\n"
            "  /^@RG/ { print \"@RG\\tID:rg1\\tSM:s1\"; print \"@RG\\tID:rg2\\tSM:s2\"; next }\n"
            "  /^@/ { print; next }\n"
            "  { for (i = 12; i <= NF; ++i) if ($i ~ /^RG:Z:/) $i = \"RG:Z:rg\" ((substr($1, length($1)) ~ /[02468ace]/) ? 1 : 2);"
            " print }' | samtools view -b -o two.bam -\n"
            "samtools index two.bam\n"
            "bcftools mpileup -f '" + fx_->ref + "' -a AD,DP two.bam 2>/dev/null | bcftools call -mv 2>/dev/null |"
            " bcftools norm -m -any -f '" + fx_->ref + "' -Oz -o eval.vcf.gz 2>/dev/null\n"
            "tabix -p vcf eval.vcf.gz\n"
            "bcftools view -f 'PASS,.' -Oz -o pass.vcf.gz '" + fx_->truth + "'\n"
            "tabix -p vcf pass.vcf.gz\n";
        // norm -m -any splits multiallelic calls into biallelic records, on which the genotype
        // sums below rely. pass.vcf.gz leaves out filtered truth records because the stage does
        // not pair an eval record with those, so isec has to see the same set.
        mustRun({"/bin/sh", "-c", script});
    }
    static void TearDownTestSuite()
    {
        delete report_;
        delete calls_;
        delete out_;
        delete fx_;
    }

    // The report of eval against the truth as comp.
    static std::string run(const std::vector<std::string>& driverArgs, const std::string& name)
    {
        // Driver options go before --algo and the stage's own after it, with the output path last.
        // Callers give each run its own file name, as report.txt is read again by the last test.
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx_->ref};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        for (const std::string& a :
             {std::string("--algo"), std::string("VariantEvaluator"), std::string("--eval"), eval_,
              std::string("--comp"), fx_->truth, out_->file(name)})
            argv.push_back(a);
        const CommandResult r = runCommand(argv);
        // A fatal ASSERT returns from its function without a value and cannot be used in one that
        // returns a string, so a failed run is recorded here and the text is still read.
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = readFile(out_->file(name));
        EXPECT_EQ(checkReportLayout(text), "");
        return text;
    }

    static std::map<std::string, std::string> all(const char* table)
    {
        return report_->row(table, "comp", "eval", "all");
    }

    // The data lines of bcftools stats -s - of the eval set, by kind.
    static std::vector<std::vector<std::string>> stats(const std::string& kind)
    {
        // Static, so bcftools runs once for all kinds, at the first call, when eval_ has been set.
        // The tab added to the kind below keeps it from matching a longer kind with the same
        // start.
        static const std::string text = mustRun({"/usr/bin/bcftools", "stats", "-s", "-", eval_});
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : splitLines(text))
            if (line.rfind(kind + "\t", 0) == 0)
                out.push_back(splitTabs(line));
        return out;
    }

    static std::string summaryNumber(const std::string& key)
    {
        // The fields of an SN line are the kind, the file set, the key and the number; the key
        // includes its colon, so callers must pass it as "number of SNPs:".
        for (const auto& f : stats("SN"))
            if (f[2] == key)
                return f[3];
        ADD_FAILURE() << "no SN line " << key;
        return "";
    }

    static size_t records(const std::vector<std::string>& argv)
    {
        size_t n = 0;
        for (const std::string& line : splitLines(mustRun(argv)))
            n += !line.empty() && line[0] != '#';
        return n;
    }

    static RecalCalls* fx_;
    static ScratchDir* out_;
    static std::string* calls_;   // the made calls' folder
    static std::string eval_;
    static EvalReport* report_;
};

RecalCalls* VariantEvaluatorEndToEnd::fx_ = nullptr;
ScratchDir* VariantEvaluatorEndToEnd::out_ = nullptr;
std::string* VariantEvaluatorEndToEnd::calls_ = nullptr;
std::string VariantEvaluatorEndToEnd::eval_;
EvalReport* VariantEvaluatorEndToEnd::report_ = nullptr;

// Under ctest a setup test makes the calls before the tests below; run alone,
// the first of them does.
TEST_F(VariantEvaluatorEndToEnd, SharedCallsAreMade) { EXPECT_FALSE(readGzipFile(eval_).empty()); }

TEST_F(VariantEvaluatorEndToEnd, CountsAgreeWithBcftoolsStats)
{
    const auto counts = all("CountVariants");
    // Guards against an agreement of zeros: without enough SNPs the comparisons below would say
    // little.
    ASSERT_GT(std::stoul(counts.at("nSNPs")), 100u);
    EXPECT_EQ(counts.at("nSNPs"), summaryNumber("number of SNPs:"));
    EXPECT_EQ(counts.at("nMNPs"), summaryNumber("number of MNPs:"));
    // bcftools has one indel number where the stage splits them in three, so only the sum can be
    // compared.
    const unsigned long indels =
        std::stoul(counts.at("nInsertions")) + std::stoul(counts.at("nDeletions")) + std::stoul(counts.at("nComplex"));
    EXPECT_GT(indels, 10u);
    EXPECT_EQ(std::to_string(indels), summaryNumber("number of indels:"));

    const auto titv = stats("TSTV");
    ASSERT_EQ(titv.size(), 1u);
    EXPECT_EQ(all("TiTvVariantEvaluator").at("nTi"), titv[0][2]);
    EXPECT_EQ(all("TiTvVariantEvaluator").at("nTv"), titv[0][3]);

    // PSC counts the het and hom-alt genotypes of SNPs only; PSI adds those
    // of indels (the records are biallelic, so none is counted twice).
    unsigned long homRef = 0, homVar = 0, hets = 0;
    const auto samples = stats("PSC");
    ASSERT_EQ(samples.size(), 2u);
    for (const auto& f : samples) {
        homRef += std::stoul(f[3]);
        homVar += std::stoul(f[4]);
        hets += std::stoul(f[5]);
    }
    for (const auto& f : stats("PSI")) {
        hets += std::stoul(f[7]) + std::stoul(f[8]);
        homVar += std::stoul(f[9]) + std::stoul(f[10]);
    }
    EXPECT_GT(homRef, 0u);
    EXPECT_EQ(counts.at("nHets"), std::to_string(hets));
    EXPECT_EQ(counts.at("nHomVar"), std::to_string(homVar));
    EXPECT_EQ(counts.at("nHomRef"), std::to_string(homRef));

    std::map<int, double> lengths;
    double total = 0;
    for (const auto& f : stats("IDD")) {
        const int l = std::stoi(f[2]);
        // The histogram covers -10 to 10 without 0, and its frequencies are shares of the indels
        // in that range, so longer ones must stay out of total too.
        if (l != 0 && l >= -10 && l <= 10) {
            lengths[l] += std::stod(f[3]);
            total += std::stod(f[3]);
        }
    }
    int rows = 0;
    for (const auto& row : report_->rows("IndelLengthHistogram", "comp", "eval", "all")) {
        const int l = std::stoi(row.at("Length"));
        char expected[32];
        // A length that bcftools did not list is added to the map as 0 here and so expects "0.00".
        std::snprintf(expected, sizeof expected, "%.2f", lengths[l] / total);
        EXPECT_EQ(row.at("Freq"), expected) << l;
        ++rows;
    }
    // Ten lengths on either side of 0. Without this check a missing histogram would pass, as the
    // loop would not run.
    EXPECT_EQ(rows, 20);

    unsigned long genome = 0;
    // The second column of a .fai line is the contig's length; a run without intervals must
    // process their sum.
    for (const std::string& line : splitLines(readFile(fx_->ref + ".fai")))
        genome += std::stoul(splitTabs(line)[1]);
    EXPECT_EQ(counts.at("nProcessedLoci"), std::to_string(genome));
}

TEST_F(VariantEvaluatorEndToEnd, ProcessedLociOfIntervals)
{
    // BED intervals are half-open, so the loci are 51000 - 1000 = 50000 and 120500 - 120000 = 500,
    // together 50500. The unnamed stream is closed at the end of the statement, before the driver
    // reads the file.
    std::ofstream(out_->file("regions.bed")) << "chr20slice\t1000\t51000\nchr20slice\t120000\t120500\n";
    const EvalReport r(run({"--interval", out_->file("regions.bed")}, "bed.txt"));
    EXPECT_EQ(r.row("CountVariants", "comp", "eval", "all").at("nProcessedLoci"), "50500");
}

TEST_F(VariantEvaluatorEndToEnd, OverlapAgreesWithBcftoolsIsec)
{
    const std::string pass = *calls_ + "/pass.vcf.gz";
    // -c both pairs records of one kind at a position even when their alleles differ, as the
    // stage's loose match does; -c none below asks for the same alleles. -n=2 keeps what both
    // files hold and -w1 writes the eval side, so eval records are counted.
    const size_t atComp = records({"/usr/bin/bcftools", "isec", "-c", "both", "-n=2", "-w1", eval_, pass});
    const size_t concordant = records({"/usr/bin/bcftools", "isec", "-c", "none", "-n=2", "-w1", eval_, pass});
    EXPECT_GT(concordant, 100u);
    // Some calls must be unmatched, or a stage that called everything concordant would pass.
    EXPECT_LT(concordant, std::stoul(all("CompOverlap").at("nEvalVariants")));
    EXPECT_EQ(all("CompOverlap").at("nVariantsAtComp"), std::to_string(atComp));
    EXPECT_EQ(all("CompOverlap").at("nConcordant"), std::to_string(concordant));
}

TEST_F(VariantEvaluatorEndToEnd, ReportDoesNotDependOnThreadsOrShards)
{
    // The runs differ in both threads and shard sizes, and whole texts are compared, so a change
    // in the order of rows or in a rounded last digit shows. The last comparison brings in the
    // suite's own report, made with the default traversal.
    const std::string one = run({"-t", "1", "--traverse_param", "1000000/1000"}, "t1.txt");
    EXPECT_EQ(run({"-t", "8", "--traverse_param", "100000/1000"}, "t8.txt"), one);
    EXPECT_EQ(run({"-t", "3", "--traverse_param", "7000/300"}, "t3.txt"), one);
    EXPECT_EQ(readFile(out_->file("report.txt")), one);
}

} // namespace
