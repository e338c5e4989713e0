// The ApplyVarCal stage through the driver on small hand-made call sets,
// recal VCFs and tranches files: the merged header, the rewritten records,
// the option and model errors with their texts, help mode, the summary, and
// the same output for any thread count and shard size.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"
#include "support/VcfText.h"

namespace {

// True only when stat succeeds, so a path that cannot be reached counts as absent just like a
// missing file. The error cases use it to show that a failed run leaves no output behind.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Must stay above kCallsHeader and be in the same source file: these are dynamically initialized
// globals, and the header string is built from this one in order of definition.
const std::string kContigs = "##contig=<ID=chr1,length=25000>\n##contig=<ID=chr2,length=13001>\n";
// Several lines are here to be changed or moved by the stage: PASS and VQSLOD carry descriptions
// that the output replaces, while the Haplotyper line has commas inside its quoted value and has
// to come through whole, ahead of the lines the stage adds.
const std::string kCallsHeader =
    "##fileformat=VCFv4.2\n"
    "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">\n"
    "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"the input's own\">\n"
    "##MirovaneCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver, with commas\">\n" +
    kContigs + "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
// Kept apart from the header so that tests can put their own meta lines before it. It ends in a
// newline, which has to be cut off or added back when it is compared with a split line.
const std::string kColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";

// Every kind of record the stage tells apart; the deletion at 999 reaches
// over the step and shard boundaries at 1000.
const std::string kCalls = "chr1\t100\trs1\tA\tC\t50\tPASS\tDP=10;AC=1\tGT\t0/1\n"
                           "chr1\t200\t.\tAC\tGT\t40\t.\tDP=5\tGT\t0/1\n"
                           "chr1\t300\t.\tA\tAT\t30\t.\tDP=7\tGT\t1/1\n"
                           "chr1\t400\t.\tA\tC,AT\t30\tPASS\tDP=7\tGT\t1/2\n"
                           "chr1\t500\t.\tA\tA\t30\t.\tDP=2;AC=0\tGT\t0/0\n"
                           "chr1\t600\t.\tG\tT\t10\tLowQual\tDP=1;AC=1\tGT\t0/1\n"
                           "chr1\t999\t.\tACGTA\tA\t30\t.\tDP=3\tGT\t0/1\n"
                           "chr1\t1500\t.\tC\tG\t30\tpass\tVQSLOD=-1.5;DP=3\tGT\t0/1\n"
                           "chr2\t50\t.\tT\tG\t60\t.\t.\tGT\t0/1\n";

// Builds a recal VCF around the given records. The description lands in the VQSLOD definition and
// the run in the VarCal command line, so giving each file different texts shows which one an
// output header line was taken from. The RecalOwn filter and the source line are bait: the
// expected output header has neither.
std::string recalText(const std::string& description, const std::string& run, const std::string& records)
{
    return "##fileformat=VCFv4.2\n"
           "##FILTER=<ID=RecalOwn,Description=\"not for the output\">\n"
           "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
           "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"negative\">\n"
           "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"positive\">\n"
           "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"" +
           description +
           "\">\n"
           "##INFO=<ID=culprit,Number=1,Type=String,Description=\"culprit\">\n"
           "##MirovaneCommandLine.VarCal=<ID=VarCal,Version=\"1\",Date=\"d\",CommandLine=\"" +
           run + "\">\n" + kContigs + "##source=recal\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + records;
}

// END is POS plus the REF length minus one, so the two-base call at 200 ends at 201. There is
// deliberately no row for the SNP at 1500, which leaves only the VQSLOD in its own INFO. The row
// at 600 belongs to the LowQual call and takes effect only when that filter is ignored.
const std::string kSnpRecal = "chr1\t100\t.\tN\t<VQSR>\t.\t.\tEND=100;POSITIVE_TRAIN_SITE;VQSLOD=2.5000;culprit=DP\n"
                              "chr1\t200\t.\tN\t<VQSR>\t.\t.\tEND=201;VQSLOD=-3.0000;culprit=MQ\n"
                              "chr1\t600\t.\tN\t<VQSR>\t.\t.\tEND=600;VQSLOD=-9.0000;culprit=MQ\n"
                              "chr2\t50\t.\tN\t<VQSR>\t.\t.\tEND=50;NEGATIVE_TRAIN_SITE;VQSLOD=-6.0000;culprit=DP\n";
// The record at 400 has both a SNP and an insertion allele, and its row is here because the INDEL
// model handles it. Its value of 0 lies exactly on the cutoff of indelModel(). The five-base REF
// at 999 gives END 999 + 5 - 1 = 1003.
const std::string kIndelRecal = "chr1\t300\t.\tN\t<VQSR>\t.\t.\tEND=300;VQSLOD=-0.5000;culprit=DP\n"
                                "chr1\t400\t.\tN\t<VQSR>\t.\t.\tEND=400;VQSLOD=0.0000;culprit=MQ\n"
                                "chr1\t999\t.\tN\t<VQSR>\t.\t.\tEND=1003;VQSLOD=1.0000;culprit=DP\n";

// Tranches at 90, 99, 99.9 and 100 as VarCal writes them.
std::string tranchesText(const std::vector<std::pair<double, double>>& levels)
{
    // With no levels the result is just these comment and column lines, which is how a tranches
    // file without a single tranche is made.
    std::string text = "# Variant quality score tranches file\n# Version number 5\n"
                       "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
                       "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";
    // Each row is named after the span from the level before it, starting at 0, so the levels must
    // be given in ascending order. The pair {99.9, -2} after 99 gives minVQSLod -2.0000 and the
    // name VQSRTrancheSNP99.00to99.90; the first pair {90, 3} is named 0.00to90.00.
    double previous = 0;
    for (const auto& [level, lod] : levels) {
        char row[512];
        std::snprintf(row, sizeof row, "%.2f,1,1,2.0000,2.0000,%.4f,VQSRTrancheSNP%.2fto%.2f,SNP,10,9,0.9000\n", level,
                      lod, previous, level);
        text += row;
        previous = level;
    }
    return text;
}

// The reference and the input files are made once and shared by the tests of the suite. Tests
// write their outputs to a ScratchDir of their own; inputs they add through writeVcf() go into the
// shared directory and must not reuse the names made in SetUpTestSuite().
class ApplyVarCalStage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ref_ = new TestReference(7);
        // The directory has to exist before the first writeVcf() or file() call, since both go
        // through dir_.
        dir_ = new ScratchDir;
        writeVcf("calls.vcf.gz", kCallsHeader + kColumns + kCalls);
        writeVcf("snp.recal.vcf.gz", recalText("snp recal", "snp run", kSnpRecal));
        writeVcf("indel.recal.vcf.gz", recalText("indel recal", "indel run", kIndelRecal));
        // The thresholds fall as the sensitivity rises. At sensitivity 99 the pass limit is the 99
        // row's value of 1, and the rows for 99.9 and 100 supply the filter bands from -2 up to 1
        // and from -5 up to -2, with one more below -5.
        std::ofstream(file("snp.tranches")) << tranchesText({{90, 3}, {99, 1}, {99.9, -2}, {100, -5}});
        // Ends at 99, so that a requested sensitivity of 99.5 lies above every tranche in it.
        std::ofstream(file("low.tranches")) << tranchesText({{90, 3}, {99, 1}});
        std::ofstream(file("empty.tranches")) << tranchesText({});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete ref_;
    }

    static std::string file(const std::string& name) { return dir_->file(name); }

    // The name must end in ".gz" and the records must be in coordinate order, as tabix requires.
    // The text is first written under the name without its last three characters, and bgzip then
    // replaces calls.vcf with calls.vcf.gz.
    static void writeVcf(const std::string& name, const std::string& text)
    {
        const std::string plain = file(name.substr(0, name.size() - 3));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before bgzip reads it. A named stream still open here could leave bgzip with a
        // truncated input.
        std::ofstream(plain) << text;
        mustRun({"/usr/bin/bgzip", "-f", plain});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", file(name)});
    }

    // The extra text is appended as it is, so it has to begin with a comma. It replaces the
    // default rather than adding to it: snpModel(",depth=3") asks for no sensitivity at all.
    static std::string snpModel(const std::string& extra = ",sensitivity=99")
    {
        return "var_type=SNP,recal=" + file("snp.recal.vcf.gz") + ",tranches_file=" + file("snp.tranches") + extra;
    }
    static std::string indelModel()
    {
        // Selects by a fixed cutoff instead of a sensitivity, so failing records get LOW_VQSLOD
        // and not a tranche name, although a tranches file is still passed.
        return "var_type=INDEL,recal=" + file("indel.recal.vcf.gz") + ",tranches_file=" + file("snp.tranches") +
               ",vqslod_cutoff=0";
    }

    // The driver on the reference with the stage's arguments.
    static CommandResult run(const std::vector<std::string>& args, const std::vector<std::string>& driver = {})
    {
        // Driver options go before --algo and stage options after it. The check of the recorded
        // command line relies on -r coming directly after the driver path, so new options must not
        // be put between them.
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref_->path};
        argv.insert(argv.end(), driver.begin(), driver.end());
        argv.push_back("--algo");
        argv.push_back("ApplyVarCal");
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv);
    }

    // Static because SetUpTestSuite() is static and runs before any fixture object exists.
    static TestReference* ref_;
    static ScratchDir* dir_;
};

TestReference* ApplyVarCalStage::ref_ = nullptr;
ScratchDir* ApplyVarCalStage::dir_ = nullptr;

// Collects the meta lines and the #CHROM line in file order, so callers can check positions as
// well as content.
std::vector<std::string> headerLines(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(text))
        if (!line.empty() && line[0] == '#')
            out.push_back(line);
    return out;
}

// Runs both models at once, so that each record shows which model took it, which VQSLOD was used
// and how its FILTER was decided.
TEST_F(ApplyVarCalStage, TwoModelsRewriteTheirRecords)
{
    ScratchDir out;
    const CommandResult r = run({"--vcf", file("calls.vcf.gz"), "--vqsr_model", snpModel(), "--vqsr_model",
                                 indelModel(), out.file("o.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = vcfText(out.file("o.vcf.gz"));
    // At 200 the MNP goes to the SNP model, and -3 lies in [-5, -2), the 99.90to100.00 band. At
    // 300, -0.5 is below the INDEL cutoff, while 0 at 400 passes because the limit itself is
    // included. The LowQual record at 600 gets no VQSLOD. At 1500 the record's own -1.5 is used,
    // and its lower-case "pass" does not stop a new FILTER being set. On chr2, -6 is below the
    // last tranche and gets the name ending in "+". INFO keys come out sorted, even in records
    // that are not recalibrated.
    EXPECT_EQ(dataLines(text),
              "chr1\t100\trs1\tA\tC\t50\tPASS\tAC=1;DP=10;POSITIVE_TRAIN_SITE;VQSLOD=2.5000;culprit=DP\tGT\t0/1\n"
              "chr1\t200\t.\tAC\tGT\t40\tVQSRTrancheSNP99.90to100.00\tDP=5;VQSLOD=-3.0000;culprit=MQ\tGT\t0/1\n"
              "chr1\t300\t.\tA\tAT\t30\tLOW_VQSLOD\tDP=7;VQSLOD=-0.5000;culprit=DP\tGT\t1/1\n"
              "chr1\t400\t.\tA\tC,AT\t30\tPASS\tDP=7;VQSLOD=0.0000;culprit=MQ\tGT\t1/2\n"
              "chr1\t500\t.\tA\tA\t30\t.\tAC=0;DP=2\tGT\t0/0\n"
              "chr1\t600\t.\tG\tT\t10\tLowQual\tAC=1;DP=1\tGT\t0/1\n"
              "chr1\t999\t.\tACGTA\tA\t30\tPASS\tDP=3;VQSLOD=1.0000;culprit=DP\tGT\t0/1\n"
              "chr1\t1500\t.\tC\tG\t30\tVQSRTrancheSNP99.00to99.90\tDP=3;VQSLOD=-1.5\tGT\t0/1\n"
              "chr2\t50\t.\tT\tG\t60\tVQSRTrancheSNP99.90to100.00+\tNEGATIVE_TRAIN_SITE;VQSLOD=-6.0000;culprit=DP\tGT"
              "\t0/1\n");
    // The record whose ALT equals REF is written unchanged and counted.
    EXPECT_NE(r.err.find("records without a variant allele: 1\n"), std::string::npos) << r.err;
    // The size in the summary is compared with the file on disk, so it has to be the final
    // compressed size, taken after everything has been written.
    struct stat st;
    ASSERT_EQ(stat(out.file("o.vcf.gz").c_str(), &st), 0);
    EXPECT_NE(r.err.find("output file size: " + std::to_string(st.st_size) + "\n"), std::string::npos) << r.err;
    const std::vector<std::string> header = headerLines(text);
    // Provenance lines follow the input's own one, with the VarCal lines in model order and the
    // stage's line last. Definitions are sorted by ID in byte order, which puts LOW_VQSLOD before
    // LowQual. VQSLOD is defined in the input and in both recal files, and the text of the first
    // model's file wins. No filter is defined for the 90 or 99 tranche, since records reaching
    // those pass.
    const std::vector<std::string> expected = {
        "##fileformat=VCFv4.2",
        "##MirovaneCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"driver, with commas\">",
        "##MirovaneCommandLine.VarCal=<ID=VarCal,Version=\"1\",Date=\"d\",CommandLine=\"snp run\">",
        "##MirovaneCommandLine.VarCal=<ID=VarCal,Version=\"1\",Date=\"d\",CommandLine=\"indel run\">",
        "own",
        "##contig=<ID=chr1,length=25000>",
        "##contig=<ID=chr2,length=13001>",
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
        "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 0.000000\">",
        "##FILTER=<ID=LowQual,Description=\"Low quality\">",
        "##FILTER=<ID=PASS,Description=\"Passed all filters\">",
        "##FILTER=<ID=VQSRTrancheSNP99.00to99.90,Description=\"Truth sensitivity tranche level for SNP model at VQS "
        "Lod: -2.000000 <= x < 1.000000\">",
        "##FILTER=<ID=VQSRTrancheSNP99.90to100.00,Description=\"Truth sensitivity tranche level for SNP model at VQS "
        "Lod: -5.000000 <= x < -2.000000\">",
        "##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"Truth sensitivity tranche level for SNP model at "
        "VQS Lod < -5.000000\">",
        "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">",
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">",
        "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">",
        "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"negative\">",
        "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"positive\">",
        "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"snp recal\">",
        "##INFO=<ID=culprit,Number=1,Type=String,Description=\"culprit\">",
        kColumns.substr(0, kColumns.size() - 1),
    };
    // Fatal on purpose: the loop below indexes expected by positions in header, so unequal sizes
    // would read past its end.
    ASSERT_EQ(header.size(), expected.size()) << text;
    for (size_t i = 0; i < header.size(); ++i) {
        // The "own" entry stands for the stage's command line, which holds a version and paths
        // that differ between builds and runs. Only its fixed parts are compared.
        if (expected[i] == "own") {
            EXPECT_EQ(header[i].rfind("##MirovaneCommandLine.ApplyVarCal=<ID=ApplyVarCal,Version=\"", 0), 0u);
            EXPECT_NE(header[i].find(",CommandLine=\"" + std::string(DRIVER_PATH) + " -r "), std::string::npos)
                << header[i];
            EXPECT_NE(header[i].find(" --algo ApplyVarCal --vcf "), std::string::npos) << header[i];
        } else {
            EXPECT_EQ(header[i], expected[i]) << i;
        }
    }
    // bcftools reads it without a word about undefined keys.
    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", out.file("o.vcf.gz")});
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.err, "");
}

// Gives the model through the separate options instead of --vqsr_model and leaves out --var_type;
// the untouched INDEL records show that the model then covers SNPs only.
TEST_F(ApplyVarCalStage, IgnoredInputFiltersAndASingleModel)
{
    ScratchDir out;
    // Only an SNP model: INDEL records keep their FILTER; LowQual is ignored,
    // so its record is recalibrated and the value follows LowQual.
    const CommandResult r =
        run({"--vcf", file("calls.vcf.gz"), "--recal", file("snp.recal.vcf.gz"), "--tranches_file",
             file("snp.tranches"), "--sensitivity", "99", "--ignore_input_filters", "LowQual,.,Other",
             out.file("o.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(dataLines(vcfText(out.file("o.vcf.gz"))));
    ASSERT_EQ(lines.size(), 9u);
    // Neither FILTER nor INFO gains anything: the "." here and at 999 is not turned into PASS, and
    // the PASS at 400 is the one from the input. The record with mixed alleles at 400 is left
    // alone as well.
    EXPECT_EQ(lines[2], "chr1\t300\t.\tA\tAT\t30\t.\tDP=7\tGT\t1/1");
    EXPECT_EQ(lines[3], "chr1\t400\t.\tA\tC,AT\t30\tPASS\tDP=7\tGT\t1/2");
    // The ignored filter is kept in the column and the new value is added after a semicolon. The
    // score of -9 is below the lowest limit of -5, hence the name ending in "+".
    EXPECT_EQ(lines[5],
              "chr1\t600\t.\tG\tT\t10\tLowQual;VQSRTrancheSNP99.90to100.00+\tAC=1;DP=1;VQSLOD=-9.0000;culprit=MQ\tGT\t0/1");
    EXPECT_EQ(lines[6], "chr1\t999\t.\tACGTA\tA\t30\t.\tDP=3\tGT\t0/1");
}

// The header of one model on an input without provenance lines: the
// stage's lines come just before #CHROM, after the definitions.
TEST_F(ApplyVarCalStage, HeaderOfOneModel)
{
    // At over 5000 characters, this line shows that a long header line is copied through without
    // being cut or split.
    const std::string longLine = "##comment=" + std::string(5000, 'x');
    writeVcf("plain.vcf.gz", "##fileformat=VCFv4.2\n" + longLine + "\n" + kContigs +
                                 "##FILTER=<ID=q10,Description=\"Quality below 10\">\n" + kColumns +
                                 "chr1\t100\trs1\tA\tC\t50\tPASS\tDP=10\tGT\t0/1\n");
    // Expected in every case although the input has no PASS definition: the stage adds it itself.
    const std::string pass = "##FILTER=<ID=PASS,Description=\"Passed all filters\">";
    const std::string recalLine =
        "##MirovaneCommandLine.VarCal=<ID=VarCal,Version=\"1\",Date=\"d\",CommandLine=\"snp run\">";
    // Each case changes only how the threshold is chosen, and with it the FILTER definitions and
    // the warning. The filters are listed in their output order, because they are compared by
    // position.
    struct Case {
        std::string what;
        std::vector<std::string> options;
        std::vector<std::string> filters; // besides q10
        std::string warning;
    } cases[] = {
        {"neither sensitivity nor cutoff", {"--tranches_file", file("snp.tranches")},
         {"##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 0.000000\">", pass}, ""},
        {"sensitivity above every tranche", {"--tranches_file", file("low.tranches"), "--sensitivity", "99.5"},
         {pass}, "Warning: no tranche in the tranches file " + file("low.tranches") + "\n"},
        {"no tranche at all", {"--tranches_file", file("empty.tranches"), "--sensitivity", "99.5"}, {pass},
         "Warning: no tranche in the tranches file " + file("empty.tranches") + "\n"},
        {"only the 100 tranche", {"--tranches_file", file("snp.tranches"), "--sensitivity", "100"},
         {pass,
          "##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"Truth sensitivity tranche level for SNP model at "
          "VQS Lod < -5.000000\">"},
         ""},
    };
    // The output is uncompressed here, so it is read directly with readFile(). The inner
    // ScratchDir gives each case an empty directory, so a run that wrote nothing cannot be
    // mistaken for a good one because of an earlier file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir out;
        std::vector<std::string> args = {"--vcf", file("plain.vcf.gz"), "--recal", file("snp.recal.vcf.gz")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(out.file("o.vcf"));
        const CommandResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Checked in both directions: the warning must appear where one is expected and must be
        // missing from the other cases.
        EXPECT_EQ(r.err.find("Warning: no tranche") != std::string::npos, !c.warning.empty()) << r.err;
        if (!c.warning.empty()) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
        const std::vector<std::string> header = headerLines(readFile(out.file("o.vcf")));
        std::vector<std::string> expected = {"##fileformat=VCFv4.2", longLine};
        expected.insert(expected.end(), {"##contig=<ID=chr1,length=25000>", "##contig=<ID=chr2,length=13001>"});
        expected.insert(expected.end(), c.filters.begin(), c.filters.end());
        expected.push_back("##FILTER=<ID=q10,Description=\"Quality below 10\">");
        // The FILTER lines in ID order: q10 sorts after the upper-case IDs.
        ASSERT_EQ(header.size(), expected.size() + 5 + 3) << readFile(out.file("o.vcf"));
        // The size check above adds 5 for the INFO definitions taken from the recal file (END, the
        // two training flags, VQSLOD and culprit) and 3 for the VarCal line, the stage's own line
        // and #CHROM. The positions after this loop follow from the same count.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(header[i], expected[i]) << i;
        EXPECT_EQ(header[expected.size()].rfind("##INFO=<ID=END,", 0), 0u);
        EXPECT_EQ(header[expected.size() + 5], recalLine);
        EXPECT_EQ(header[expected.size() + 6].rfind("##MirovaneCommandLine.ApplyVarCal=<ID=ApplyVarCal,", 0), 0u);
        EXPECT_EQ(header.back() + "\n", kColumns);
    }
}

// Every case must exit with status 1, print the wanted text and create no output. The order of
// checks matters too: several command lines hold more than one mistake, and the table fixes which
// one is reported.
TEST_F(ApplyVarCalStage, OptionAndModelErrors)
{
    ScratchDir out;
    const std::string o = out.file("o.vcf.gz"), calls = file("calls.vcf.gz");
    const std::string recal = file("snp.recal.vcf.gz"), tranches = file("snp.tranches");
    // Its only contig is not in the reference, which is all that the incompatible contigs case
    // needs, so the file has no records.
    writeVcf("other.vcf.gz", "##fileformat=VCFv4.2\n##contig=<ID=chrZ,length=100>\n" + kColumns);
    // The error is looked up as a substring of the error output, so an entry may give only the
    // telling part of a message.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        // A number the model cannot take is reported before any other check,
        // on one line with the option and what it takes.
        {{"--vcf", calls, "--sensitivity", "100.5", "--var_type", "MNP", o},
         "Error: ApplyVarCal: sensitivity val 100.5 is out of range [0.000000, 100.000000]: --sensitivity takes a "
         "number from 0 to 100\n"},
        {{"--vcf", calls, "--recal", recal, "--tranches_file", tranches, "--sensitivity", "99x", o},
         "Error: ApplyVarCal: Invalid sensitivity value 99x: --sensitivity takes a number from 0 to 100\n"},
        {{"--vcf", calls, "--recal", recal, "--tranches_file", tranches, "--sensitivity", "nan", o},
         "Error: ApplyVarCal: Invalid sensitivity value nan: --sensitivity takes a number from 0 to 100\n"},
        {{"--vcf", calls, "--recal", recal, "--tranches_file", tranches, "--vqslod_cutoff", "1.5.2", o},
         "Error: ApplyVarCal: Invalid vqslod_cutoff value 1.5.2: --vqslod_cutoff takes a finite number\n"},
        {{"--sensitivity", " 99", o},
         "Error: ApplyVarCal: Invalid sensitivity value  99: --sensitivity takes a number from 0 to 100\n"},
        {{"--vcf", calls, "--recal", recal, "--tranches_file", tranches, "--vqslod_cutoff", "0x1", o},
         "Error: ApplyVarCal: Invalid vqslod_cutoff value 0x1: --vqslod_cutoff takes a finite number\n"},
        // Other problems of the model are listed together.
        {{"--vcf", calls, "--sensitivity", "99", "--var_type", "MNP", o},
         "Error: ApplyVarCal: Invalid var_type value MNP\n"
         "Error: ApplyVarCal: Missing param recal\n"
         "Error: ApplyVarCal: Missing param tranches_file\n"
         "Error: ApplyVarCal: Failed to parse recal model\n"},
        {{"--vcf", calls, "--vqsr_model", "var_type=SNP,tranches_file=" + tranches, o},
         "Error: recal_mode: Missing param recal\nError: ApplyVarCal: Failed to parse recal model \"var_type=SNP,"
         "tranches_file=" + tranches + "\"\n"},
        {{"--vcf", calls, "--vqsr_model", "var_type=SNP,recal=,tranches_file=" + tranches, o},
         "Error: recal_mode: Missing param recal\n"},
        {{"--vcf", calls, "--vqsr_model", snpModel(",depth=3"), o}, "Error: recal_mode: Unknown param depth\n"},
        {{"--vcf", calls, "--vqsr_model", snpModel(), "--vqsr_model",
          "var_type=snp,recal=" + recal + ",tranches_file=" + tranches, o},
         "Error: ApplyVarCal: Duplicated vqsr model for var_type snp\n"},
        {{"--vcf", calls, "--vqsr_model", snpModel(), "--vqsr_model",
          "var_type=BOTH,recal=" + recal + ",tranches_file=" + tranches, o},
         "Error: ApplyVarCal: vqsr model for var_type BOTH is conflicting with some other vqsr model var_type SNP\n"},
        {{"--vcf", calls, "--vqsr_model", snpModel(), "--sensitivity", "99", o},
         "Error: ApplyVarCal: --vqsr_model and other options in [var_type, recal, tranches_file, sensitivity, "
         "vqslod_cutoff] are exclusive\n"},
        {{"--vcf", calls, "--recal", recal, "--tranches_file", tranches, "--sensitivity", "99", "--vqslod_cutoff",
          "0", o},
         "Error: ApplyVarCal: Cannot set both --sensitivity and --vqslod_cutoff\n"
         "Error: ApplyVarCal: Failed to load vqsr model\n"},
        {{"--vcf", calls, "--recal", recal, "--tranches_file", tranches, "--bogus", "1", o},
         "ApplyVarCal: unknown option"},
        {{"--vcf", calls, "--recal", recal, "--tranches_file", tranches}, "ApplyVarCal: missing output file"},
        {{"--vcf", calls, "--recal", recal, "--tranches_file", tranches, o, o},
         "ApplyVarCal: extra argument after output"},
        {{"--recal", recal, "--tranches_file", tranches, o}, "ApplyVarCal: missing input vcf file"},
        {{"--vcf", file("other.vcf.gz"), o},
         "ApplyVarCal: Contigs in vcf " + file("other.vcf.gz") + " are not compatible with reference"},
    };
    for (const Case& c : cases) {
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        // Finding the wanted text does not rule out further errors, which is why the cases marked
        // as whole below also have their error lines counted.
        EXPECT_NE(r.err.find(c.error), std::string::npos) << "want " << c.error << "got " << r.err;
        // The cases that give every line of the report.
        const bool whole = c.error.find(" takes a ") != std::string::npos ||
                           c.error.ends_with("Failed to parse recal model\n");
        // A bad number must give exactly one error line, even with a bad var_type beside it,
        // whereas the list of model problems must give exactly its four. Counting lines that
        // contain "Error" lets other output through without a mismatch.
        if (whole) {
            // No line besides the ones wanted.
            size_t want = 0, got = 0;
            for (const std::string& line : splitLines(c.error))
                want += line.find("Error") != std::string::npos;
            for (const std::string& line : splitLines(r.err))
                got += line.find("Error") != std::string::npos;
            EXPECT_EQ(got, want) << r.err;
        }
        // All cases share the one output path, so a file left behind by one of them would make the
        // later ones fail here too.
        EXPECT_FALSE(exists(o)) << c.error;
    }
    // Calls runCommand() directly because run() always passes -r.
    const CommandResult noReference = runCommand({DRIVER_PATH, "--algo", "ApplyVarCal", "--vcf", calls, o});
    EXPECT_EQ(noReference.status, 1);
    EXPECT_NE(noReference.err.find("Error: ApplyVarCal: Missing reference"), std::string::npos) << noReference.err;
    // The command line is otherwise complete, so the failure comes from the --shard driver option
    // alone.
    const CommandResult sharded =
        run({"--vcf", calls, "--recal", recal, "--tranches_file", tranches, o}, {"--shard", "chr1:1-5000"});
    EXPECT_EQ(sharded.status, 1);
    EXPECT_NE(sharded.err.find("Algo ApplyVarCal does not support sharded traversal mode"), std::string::npos)
        << sharded.err;
}

// The named inputs do not exist, so a zero exit status shows that help is printed before any of
// them is needed. The empty directory at the end shows that no output was created either.
TEST_F(ApplyVarCalStage, HelpOpensNothing)
{
    ScratchDir out;
    const CommandResult r = runCommand({DRIVER_PATH, "--help", "--algo", "ApplyVarCal", "--vcf", out.file("none.vcf"),
                                        "--recal", out.file("none"), out.file("o.vcf.gz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Usage for ApplyVarCal:\n  driver -r reference.fasta [driver_options] \\\n         --algo "
                         "ApplyVarCal --vcf input.vcf --var_type SNP \\\n         --recal recal.vcf --sensitivity 99 "
                         "\\\n         --tranches_file tranches_file [algo_options] output.recal.vcf\n\n"
                         "Options for ApplyVarCal:\n"),
              std::string::npos)
        << r.err;
    for (const char* shown : {"--vcf", "--var_type", "--recal", "--tranches_file", "--sensitivity"})
        EXPECT_NE(r.err.find(shown), std::string::npos) << shown;
    // These options work, as other tests use them, but the help text must not mention them.
    for (const char* hidden : {"--vqsr_model", "--ignore_input_filters", "--vqslod_cutoff"})
        EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
    EXPECT_TRUE(listDir(out.path()).empty());
}

TEST_F(ApplyVarCalStage, SameOutputForAnyThreadsAndShards)
{
    ScratchDir out;
    std::string first;
    // The first run, with one thread, is the baseline. The other two combine eight threads with
    // different traversal settings, so records near the boundaries, such as the deletion at 999,
    // are split among the work differently.
    for (const auto& driver : {std::vector<std::string>{"-t", "1"},
                               std::vector<std::string>{"-t", "8", "--traverse_param", "1000/100"},
                               std::vector<std::string>{"-t", "8", "--traverse_param", "500/1000"}}) {
        const CommandResult r = run({"--vcf", file("calls.vcf.gz"), "--vqsr_model", snpModel(), "--vqsr_model",
                                     indelModel(), out.file("o.vcf.gz")},
                                    driver);
        ASSERT_EQ(r.status, 0) << r.err;
        // The recorded command line includes the driver options and so differs from run to run; it
        // has to be removed before the texts can be equal.
        const std::string text = withoutCommandLine(vcfText(out.file("o.vcf.gz")));
        if (first.empty())
            first = text;
        // The first pass compares the text with itself. The count of nine below gives that pass
        // its meaning, since runs that all lost the same records would still agree with one
        // another.
        EXPECT_EQ(text, first) << driver.back();
        EXPECT_EQ(splitLines(dataLines(text)).size(), 9u);
    }
}

} // namespace
