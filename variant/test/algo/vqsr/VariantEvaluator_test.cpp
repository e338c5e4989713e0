// The hidden VariantEvaluator stage on small hand-written VCFs: how records
// are typed, paired and counted (case tables per evaluator), the tracks the
// options make, the layout of the report, and every error text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"
#include "algo/vqsr/VariantEvaluatorReport.h"

namespace {

// chr1 of 5000 and chr2 of 3000 random bases; the stage never reads them.
class Reference {
public:
    Reference()
    {
        std::ofstream out(path);
        out << ">chr1\n" << randomBases(5000, 3) << "\n>chr2\n" << randomBases(3000, 4) << "\n";
        // Closed by hand because samtools reads the file while out is still in scope; text left in
        // the buffer would be missing from the index.
        out.close();
        mustRun({"/usr/bin/samtools", "faidx", path});
    }
    // Must stay before path, whose initializer uses it: members are initialized in the order of
    // their declaration, and both are ready before the constructor's body runs.
    ScratchDir dir;
    std::string path = dir.file("ref.fa");
};

const Reference& reference()
{
    // Made at the first call and kept until the process ends, so samtools indexes the sequence
    // once for all tests.
    static const Reference* r = new Reference;
    return *r;
}

// Records "POS REF ALT [FILTER [FORMAT SAMPLE...]]" (space-separated) of
// chr1, written bgzipped and indexed as dir/name.vcf.gz.
std::string writeVcf(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& records,
                     int samples = 0)
{
    // The contig lengths must equal those of Reference, since the stage refuses a VCF whose
    // contigs differ. Their sum, 8000, is the number of processed loci that tests without an
    // interval expect.
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n##contig=<ID=chr2,length=3000>\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    if (samples > 0)
        text += "\tFORMAT";
    for (int i = 0; i < samples; ++i)
        text += "\ts" + std::to_string(i + 1);
    text += "\n";
    for (const std::string& r : records) {
        std::vector<std::string> f;
        // Splits at single spaces. The test is <= and not < so that a trailing space gives one
        // more, empty field: "100 A G PASS GT " has six fields, the last an empty sample text,
        // which the genotype cases use.
        for (size_t at = 0; at <= r.size();) {
            size_t sp = r.find(' ', at);
            if (sp == std::string::npos)
                sp = r.size();
            f.push_back(r.substr(at, sp - at));
            at = sp + 1;
        }
        // "chr2:100" names its contig, a bare position means chr1. Without a colon find returns
        // npos, and npos + 1 wraps to 0, so the substr for pos below takes the whole field.
        const std::string contig = f[0].find(':') == std::string::npos ? "chr1" : f[0].substr(0, f[0].find(':'));
        const std::string pos = f[0].substr(f[0].find(':') + 1);
        text += contig + "\t" + pos + "\t.\t" + f[1] + "\t" + f[2] + "\t50\t" + (f.size() > 3 ? f[3] : "PASS") +
                "\t.";
        // The fields from 4 on are FORMAT and the sample texts, copied as they stand. Nothing
        // checks them against samples, so the caller must pass the number of sample columns its
        // records have.
        for (size_t i = 4; i < f.size(); ++i)
            text += "\t" + f[i];
        text += "\n";
    }
    const std::string plain = dir.file(name + ".vcf");
    // The unnamed stream is closed at the end of this statement, so the text is complete when
    // bgzip reads it. bgzip then replaces the plain file by one ending in .gz, and tabix needs the
    // records sorted, so callers must list them by contig and position.
    std::ofstream(plain) << text;
    mustRun({"/usr/bin/bgzip", "-f", plain});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
    return plain + ".gz";
}

CommandResult evaluate(const std::vector<std::string>& stageArgs, const std::vector<std::string>& driverArgs = {})
{
    // Leaves the exit status unchecked, as the error tests expect a failure. stageArgs must
    // include the output path if the run is to have one.
    std::vector<std::string> argv = {DRIVER_PATH, "-r", reference().path};
    argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
    argv.push_back("--algo");
    argv.push_back("VariantEvaluator");
    argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
    return runCommand(argv);
}

// Runs one eval against one comp and returns the checked report.
EvalReport report(const ScratchDir& dir, const std::vector<std::string>& stageArgs,
                  const std::vector<std::string>& driverArgs = {})
{
    std::vector<std::string> args = stageArgs;
    args.push_back(dir.file("report.txt"));
    const CommandResult r = evaluate(args, driverArgs);
    EXPECT_EQ(r.status, 0) << r.err;
    // The text is read completely before returning, so a later call with the same folder may
    // overwrite report.txt without touching an earlier EvalReport.
    const std::string text = readFile(dir.file("report.txt"));
    EXPECT_EQ(checkReportLayout(text), "") << text;
    return EvalReport(text);
}

EvalReport evalAgainst(const std::vector<std::string>& eval, const std::vector<std::string>& comp, int evalSamples = 0,
                       int compSamples = 0, const std::vector<std::string>& extra = {})
{
    // The folder lives only for this call; EvalReport holds its own strings and stays usable after
    // it. Neither track is given a name, so the cells are found under "comp" and "eval".
    ScratchDir dir;
    std::vector<std::string> args = {"--eval", writeVcf(dir, "eval", eval, evalSamples), "--comp",
                                     writeVcf(dir, "comp", comp, compSamples)};
    args.insert(args.end(), extra.begin(), extra.end());
    return report(dir, args);
}

// A comp record elsewhere, so that the eval record is counted alone.
const std::vector<std::string> kFarComp = {"chr2:100 A G"};

TEST(VariantEvaluatorSites, TypesOfRecords)
{
    struct Case {
        const char* ref;
        const char* alt;
        const char* column;   // the one CountVariants count it adds to
        bool variant;         // counted as nVariantLoci
        const char* summary;  // VariantSummary column, or null when it makes no row
    };
    // An ALT equal to REF beside an insertion makes the record nComplex, and a SNP beside an indel
    // or a symbolic allele makes it nMixed. A lone symbolic allele is no variant locus but counts
    // as an SV, while MNPs, mixed and reference records make no VariantSummary row.
    const Case cases[] = {
        {"A", "G", "nSNPs", true, "nSNPs"},
        {"A", "AT", "nInsertions", true, "nIndels"},
        {"AT", "A", "nDeletions", true, "nIndels"},
        {"AC", "GT", "nMNPs", true, nullptr},
        {"AC", "GTT", "nComplex", true, "nIndels"},
        {"A", "<DEL>", "nSymbolic", false, "nSVs"},
        {"A", "A", "nRefLoci", false, nullptr},
        {"A", ".", "nRefLoci", false, nullptr},
        {"A", "A,AT", "nComplex", true, "nIndels"},
        {"A", "C,CA", "nMixed", true, nullptr},
        {"A", "C,<DEL>", "nMixed", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ref) + ">" + c.alt);
        const EvalReport r = evalAgainst({std::string("100 ") + c.ref + " " + c.alt}, kFarComp);
        const auto row = r.row("CountVariants", "comp", "eval", "all");
        // All type columns are looked at, not just the expected one, so a record counted under two
        // types fails. One side of the comparison is made a std::string because two char pointers
        // would be compared by address.
        for (const char* column : {"nSNPs", "nMNPs", "nInsertions", "nDeletions", "nComplex", "nSymbolic",
                                   "nMixed", "nRefLoci"})
            EXPECT_EQ(row.at(column), column == std::string(c.column) ? "1" : "0") << column;
        EXPECT_EQ(row.at("nVariantLoci"), c.variant ? "1" : "0");
        // Holds for reference and symbolic records too: a called locus need not be a variant
        // locus.
        EXPECT_EQ(row.at("nCalledLoci"), "1");
        if (c.summary)
            EXPECT_EQ(r.row("VariantSummary", "comp", "eval", "all").at(c.summary), "1");
        else
            EXPECT_FALSE(r.has("VariantSummary", "comp", "eval", "all"));
    }
}

TEST(VariantEvaluatorSites, PairingAndAlleleConcordance)
{
    struct Case {
        std::vector<std::string> eval, comp;
        const char* atComp;
        const char* concordant;
    };
    // A pair is concordant when comp has all of eval's alleles, in any order: G,T is covered by
    // T,G,C but not by G alone. With one eval record in each case, the counts can only be 0 or 1.
    const Case cases[] = {
        {{"100 A G"}, {"100 A G"}, "1", "1"},
        // A loose match: paired, alleles differ.
        {{"100 A G"}, {"100 A T"}, "1", "0"},
        // Different types are not paired.
        {{"100 A G"}, {"100 A AT"}, "0", "0"},
        // A record typed 0 matches anything loosely.
        {{"100 A ."}, {"100 A AT"}, "1", "0"},
        // Swapped biallelic alleles are the same alleles.
        {{"100 A G"}, {"100 G A"}, "1", "1"},
        {{"100 A G,T"}, {"100 A G"}, "1", "0"},
        {{"100 A G,T"}, {"100 A T,G,C"}, "1", "1"},
        // Symbolic alleles compare by their code.
        {{"100 A <DEL>"}, {"100 A <DEL>"}, "1", "1"},
        {{"100 A <*:DEL>"}, {"100 A <NON_REF>"}, "1", "0"},
        // A loose candidate, then an exact one: the exact one stays.
        {{"100 A G"}, {"100 A T", "100 A G"}, "1", "1"},
        {{"100 A G"}, {"100 A G", "100 A T"}, "1", "1"},
        // A filtered comp record leaves the eval record novel.
        {{"100 A G"}, {"100 A G LowQual"}, "0", "0"},
        {{"100 A G"}, {"100 A G ."}, "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eval[0] + " / " + c.comp[0] + (c.comp.size() > 1 ? " " + c.comp[1] : ""));
        const auto row = evalAgainst(c.eval, c.comp).row("CompOverlap", "comp", "eval", "all");
        EXPECT_EQ(row.at("nEvalVariants"), "1");
        EXPECT_EQ(row.at("nVariantsAtComp"), c.atComp);
        // A loose match is enough for a site not to be novel, even when nConcordant is 0.
        EXPECT_EQ(row.at("novelSites"), c.atComp == std::string("1") ? "0" : "1");
        EXPECT_EQ(row.at("nConcordant"), c.concordant);
    }
}

TEST(VariantEvaluatorSites, UnpairedCompRecordsCountAloneAsNovel)
{
    // Both comp records of the loose-then-exact case are taken; the indel is not.
    const EvalReport r = evalAgainst({"100 A G", "200 A G"}, {"100 A T", "100 A G", "200 A AT"});
    // At 100 the loose A to T is taken first and then gives way to the exact A to G, which counts
    // as TP with the eval record. The displaced one is counted without an eval record, as
    // CompPolyEvalNoCall, so nComp is 2.
    const auto all = r.row("ValidationReport", "comp", "eval", "all");
    EXPECT_EQ(all.at("nComp"), "2");
    EXPECT_EQ(all.at("TP"), "1");
    EXPECT_EQ(all.at("CompPolyEvalNoCall"), "1");
    EXPECT_EQ(r.row("ValidationReport", "comp", "eval", "novel").at("nComp"), "2");
    // No --known was given, so even the paired record is novel and no known cell exists.
    EXPECT_FALSE(r.has("ValidationReport", "comp", "eval", "known"));
    // A comp SNP counts in the Ti/Tv of the cells of the eval record it was
    // paired with; the other taken one counts nowhere.
    EXPECT_EQ(r.row("TiTvVariantEvaluator", "comp", "eval", "all").at("nTvInComp"), "0");
    // A to G, the exact match, is a transition and counts here; had the displaced A to T been
    // counted too, nTvInComp would be 1.
    EXPECT_EQ(r.row("TiTvVariantEvaluator", "comp", "eval", "all").at("nTiInComp"), "1");
}

TEST(VariantEvaluatorSites, GenotypeTexts)
{
    struct Case {
        const char* text;
        const char* column;   // null: class -1, counted nowhere
    };
    // A single allele, a half-missing pair, an empty text and an allele number too large for 32
    // bits are counted nowhere. Two different alleles are a het even without a 0 among them, as
    // 1/2 shows, and a fully missing pair is a no-call of its own.
    const Case cases[] = {
        {"0/0", "nHomRef"}, {"0|1", "nHets"}, {"1/1", "nHomVar"}, {"./.", "nNoCalls"}, {"1", nullptr},
        {"./1", nullptr},   {"0/.", nullptr}, {"0/1:35", "nHets"}, {"1/2", "nHets"}, {"2|2", "nHomVar"},
        {"", nullptr},      {"1/99999999999", nullptr}, {"-1/1", "nHets"}, {"0/1/1", "nHets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // GQ is declared only for a text that has a second value, so that 0/1:35 shows the
        // genotype being read up to the colon.
        const std::string format = std::string(c.text).find(':') != std::string::npos ? "GT:GQ" : "GT";
        const auto row = evalAgainst({std::string("100 A G PASS ") + format + " " + c.text}, kFarComp, 1)
                             .row("CountVariants", "comp", "eval", "all");
        for (const char* column : {"nHomRef", "nHets", "nHomVar", "nNoCalls"})
            EXPECT_EQ(row.at(column), c.column && column == std::string(c.column) ? "1" : "0") << column;
    }
}

TEST(VariantEvaluatorSites, SamplesOfOneRecord)
{
    // Seven samples: one hom-ref, two hets, one hom-var and one no-call add up to five, as the
    // single allele 1 and the half-missing ./1 fall in no class.
    const EvalReport r =
        evalAgainst({"100 A G PASS GT:DP 0/0:3 0|1:4 1/1:5 ./.:0 1:2 ./1:1 0/1:35"}, kFarComp, 7);
    const auto counts = r.row("CountVariants", "comp", "eval", "all");
    EXPECT_EQ(counts.at("nHomRef"), "1");
    EXPECT_EQ(counts.at("nHets"), "2");
    EXPECT_EQ(counts.at("nHomVar"), "1");
    EXPECT_EQ(counts.at("nNoCalls"), "1");
    EXPECT_EQ(counts.at("nSingletons"), "0");
    const auto summary = r.row("VariantSummary", "comp", "eval", "all");
    EXPECT_EQ(summary.at("nSamples"), "7");
    // Three carriers over seven samples, with DP in FORMAT.
    EXPECT_EQ(summary.at("nSNPsPerSample"), "0");
    // The per-sample values come from 3 / 7 = 0.428...: 0 as a whole number, 0.4 with one decimal
    // and 0.43 with two. The ratio over the whole set is 1.00 although there is one transition and
    // no transversion, so an empty count of transversions does not stop the division.
    EXPECT_EQ(summary.at("SNPDPPerSample"), "0.4");
    EXPECT_EQ(summary.at("TiTvRatioPerSample"), "0.43");
    EXPECT_EQ(summary.at("TiTvRatio"), "1.00");
}

TEST(VariantEvaluatorTables, IndelLengthHistogram)
{
    ScratchDir dir;
    EvalReport r = evalAgainst({"100 A ACG"}, kFarComp);
    EXPECT_EQ(r.table("IndelLengthHistogram").rows.size(), 40u);   // the "all" and "novel" cells
    int length = -10;
    for (const auto& row : r.rows("IndelLengthHistogram", "comp", "eval", "all")) {
        EXPECT_EQ(row.at("Length"), std::to_string(length));
        EXPECT_EQ(row.at("Freq"), length == 2 ? "1.00" : "0.00");
        // Length 0 has no row, so the count steps from -1 to 1. Twenty rows from -10 then leave
        // length at 11, which the check after the loop uses to show that none was missing.
        length += length == -1 ? 2 : 1;
    }
    EXPECT_EQ(length, 11);
    // The long allele has 12 bases, so the lengths are 11 and -11, just outside the histogram.
    // With nothing inside it the cell gets no rows, rather than twenty rows of zeros.
    r = evalAgainst({"100 A ACGTACGTACGT", "200 ACGTACGTACGT A"}, kFarComp);
    EXPECT_TRUE(r.table("IndelLengthHistogram").rows.empty());
    // The counted lengths are 2, 1, -1 and -1, hence 0.50 for -1 and 0.25 for 1 and 2. The record
    // at 500 has two ALT alleles and is left out: counted, it would change all three shares.
    r = evalAgainst({"100 A ACG", "200 A AC", "300 AC A", "400 AC A", "500 A AC,ACC"}, kFarComp);
    for (const auto& row : r.rows("IndelLengthHistogram", "comp", "eval", "all")) {
        const std::string l = row.at("Length");
        EXPECT_EQ(row.at("Freq"), l == "-1" ? "0.50" : l == "1" || l == "2" ? "0.25" : "0.00") << l;
    }
}

TEST(VariantEvaluatorTables, IndelSummary)
{
    const EvalReport r = evalAgainst({"100 A ACGTACGTACGTA PASS GT 0/1", "200 ACG A PASS GT 1/1",
                                      "300 A AC,ACC PASS GT 1/2", "400 A G PASS GT 0/1", "500 C T PASS GT 1/1"},
                                     {"200 ACG A"}, 1);
    const auto row = r.row("IndelSummary", "comp", "eval", "all");
    // Indels are counted by allele, sites by record: the three indel records have 1 + 1 + 2 = 4
    // alleles, and one of the three is multiallelic, 33.33 percent. Only the deletion is in comp,
    // so 3 of 4 are novel. The +12 insertion is the large one. Insertions of 1 and 2 bases against
    // none of 3 give 2.00, so a zero divisor acts as 1.
    const std::map<std::string, std::string> expected = {
        {"n_SNPs", "2"}, {"n_singleton_SNPs", "1"}, {"n_indels", "4"}, {"n_singleton_indels", "3"},
        {"n_multiallelic_indel_sites", "1"}, {"percent_of_sites_with_more_than_2_alleles", "33.33"},
        {"SNP_to_indel_ratio", "0.50"}, {"n_novel_indels", "3"}, {"indel_novelty_rate", "75.00"},
        {"n_insertions", "3"}, {"n_deletions", "1"}, {"insertion_to_deletion_ratio", "3.00"},
        {"n_large_insertions", "1"}, {"n_large_deletions", "0"}, {"SNP_het_to_hom_ratio", "1.00"},
        {"indel_het_to_hom_ratio", "2.00"}, {"ratio_of_1_and_2_to_3_bp_insertions", "2.00"},
        {"ratio_of_1_and_2_to_3_bp_deletions", "1.00"}, {"gold_standard_matching_rate", "0.00"},
        {"n_coding_indels_frameshifting", "0"}, {"frameshift_rate_for_coding_indels", "0.00"}};
    for (const auto& [column, value] : expected)
        EXPECT_EQ(row.at(column), value) << column;
}

TEST(VariantEvaluatorTables, ValidationReportZeroRules)
{
    struct Case {
        const char* evalGt;
        const char* compGt;
        std::map<std::string, std::string> expected;
    };
    // With one record per side the case table reaches the empty divisors: sensitivity and PPV are
    // then 100.00 and FDR 0.00. So 0/0 against 0/0 has a sensitivity of 100.00, while one FN with
    // no TP gives 0.00. An eval no-call beside a carrier in comp counts as a false negative, as a
    // hom-ref does.
    const Case cases[] = {
        // Only a true negative: no TP, FN or FP.
        {"0/0", "0/0", {{"TN", "1"}, {"sensitivity", "100.00"}, {"specificity", "100.00"}, {"PPV", "100.00"},
                        {"FDR", "0.00"}, {"CompMonoEvalMono", "1"}}},
        {"0/1", "1/1", {{"TP", "1"}, {"sensitivity", "100.00"}, {"PPV", "100.00"}, {"FDR", "0.00"}}},
        // A false negative: no TP and no FP.
        {"0/0", "0/1", {{"FN", "1"}, {"sensitivity", "0.00"}, {"PPV", "100.00"}, {"FDR", "0.00"}}},
        {"0/1", "0/0", {{"FP", "1"}, {"specificity", "0.00"}, {"PPV", "0.00"}, {"FDR", "100.00"}}},
        {"./.", "0/1", {{"FN", "1"}, {"CompPolyEvalMono", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.evalGt) + " / " + c.compGt);
        const auto row = evalAgainst({std::string("100 A G PASS GT ") + c.evalGt},
                                     {std::string("100 A G PASS GT ") + c.compGt}, 1, 1)
                             .row("ValidationReport", "comp", "eval", "all");
        EXPECT_EQ(row.at("nComp"), "1");
        for (const auto& [column, value] : c.expected)
            EXPECT_EQ(row.at(column), value) << column;
    }
    // A filtered comp record counts in CompFiltered; a sites-only side is poly.
    const auto row = evalAgainst({"100 A G"}, {"100 A G LowQual"}).row("ValidationReport", "comp", "eval", "all");
    // The filtered record is still seen at the site but gives no TP, though its alleles are those
    // of eval.
    EXPECT_EQ(row.at("CompFiltered"), "1");
    EXPECT_EQ(row.at("TP"), "0");
    EXPECT_EQ(evalAgainst({"100 A G"}, {"100 A G"}).row("ValidationReport", "comp", "eval", "all").at("TP"), "1");
}

TEST(VariantEvaluatorTables, VariantSummaryOfASitesOnlyVcf)
{
    const auto row = evalAgainst({"100 A G", "200 C A", "300 A AT"}, {"100 A G"})
                         .row("VariantSummary", "comp", "eval", "all");
    // A VCF without sample columns counts as one sample, with zeros per sample as there are no
    // genotypes. A to G and C to A are one transition and one transversion, so the ratio is 1.00.
    // One of the two SNPs is in comp, so 50.00 is novel, and with no SVs at all their novelty is
    // 100.00.
    const std::map<std::string, std::string> expected = {
        {"nSamples", "1"},         {"nSNPs", "2"},        {"TiTvRatio", "1.00"},
        {"SNPNoveltyRate", "50.00"}, {"nSNPsPerSample", "0"}, {"TiTvRatioPerSample", "0.00"},
        {"SNPDPPerSample", "0.0"}, {"nIndels", "1"},      {"IndelNoveltyRate", "100.00"},
        {"nIndelsPerSample", "0"}, {"nSVs", "0"},         {"SVNoveltyRate", "100.00"}};
    for (const auto& [column, value] : expected)
        EXPECT_EQ(row.at(column), value) << column;
}

TEST(VariantEvaluatorTables, VariantSummaryGrowsWithTheSampleCount)
{
    // Records of one and of two sample columns merged into one cell.
    ScratchDir dir;
    // Three genotypes carry an ALT, two at 100 and one at 300, so SNPs per sample is 3 / 2 = 1.5,
    // printed cut to 1. Only the record at 100 has DP in its FORMAT, so the DP count is 2 / 2 =
    // 1.0.
    std::string two = writeVcf(dir, "two", {"100 A G PASS GT:DP 0/1:3 1/1:4", "300 A G PASS GT 0/1 0/0"}, 2);
    const auto row = report(dir, {"--eval", two, "--comp", writeVcf(dir, "c", kFarComp)})
                         .row("VariantSummary", "comp", "eval", "all");
    EXPECT_EQ(row.at("nSamples"), "2");
    EXPECT_EQ(row.at("nSNPsPerSample"), "1");
    EXPECT_EQ(row.at("SNPDPPerSample"), "1.0");
}

TEST(VariantEvaluatorTables, MultiallelicSummary)
{
    struct Case {
        std::vector<std::string> comp;
        const char* multi;
        const char* partial;
        const char* complete;
        const char* novelty;
    };
    // Eval has the alleles G and T. Comp with one of them is a partial match, with both in any
    // order a complete one; either makes the SNP known. The C record is at the same site and of
    // the same type but shares no ALT, so the site stays novel.
    const Case cases[] = {
        {{"100 A G"}, "1", "1", "0", "0.00"},
        {{"100 A T,G"}, "1", "0", "1", "0.00"},
        {{"100 A C"}, "1", "0", "0", "100.00"},
        {kFarComp, "1", "0", "0", "100.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comp[0]);
        const auto row = evalAgainst({"100 A G,T"}, c.comp).row("MultiallelicSummary", "comp", "eval", "all");
        EXPECT_EQ(row.at("nSNPs"), "1");
        EXPECT_EQ(row.at("nMultiSNPs"), c.multi);
        // Transitions and transversions are counted by allele: A to G and A to T give one of each
        // from a record that is one SNP.
        EXPECT_EQ(row.at("nTi"), "1");
        EXPECT_EQ(row.at("nTv"), "1");
        EXPECT_EQ(row.at("knownSNPsPartial"), c.partial);
        EXPECT_EQ(row.at("knownSNPsComplete"), c.complete);
        EXPECT_EQ(row.at("SNPNoveltyRate"), c.novelty);
    }
    const auto row = evalAgainst({"100 A G", "200 A AT,ATT"}, kFarComp).row("MultiallelicSummary", "comp", "eval", "all");
    EXPECT_EQ(row.at("nSNPs"), "1");
    EXPECT_EQ(row.at("nMultiSNPs"), "0");
    EXPECT_EQ(row.at("nIndels"), "1");
    EXPECT_EQ(row.at("nMultiIndels"), "1");
}

TEST(VariantEvaluatorTables, TransitionsAreUpperCaseOnly)
{
    // a to g is no transition in lower case and falls to the transversions with A to C, giving 2
    // and 2. If case were ignored the ratio would be 3.00.
    const auto row =
        evalAgainst({"100 a g", "200 A G", "300 C T", "400 A C"}, {"200 A G"}).row("TiTvVariantEvaluator", "comp",
                                                                                    "eval", "all");
    EXPECT_EQ(row.at("nTi"), "2");
    EXPECT_EQ(row.at("nTv"), "2");
    EXPECT_EQ(row.at("tiTvRatio"), "1.00");
    EXPECT_EQ(row.at("nTiInComp"), "1");
}

TEST(VariantEvaluatorTables, CompOverlapAndCountVariantsRatios)
{
    const EvalReport r = evalAgainst({"100 A G PASS GT 0/1", "200 A T PASS GT 1/1", "300 A AT PASS GT 0/1",
                                      "400 AT A PASS GT 0/1"},
                                     {"100 A G", "200 A C"}, 1);
    // Two of four eval records have a comp record at their site, so compRate is 50.00. Of those
    // two only A to G has the same alleles, so concordantRate is 50.00 as well: it is a share of
    // the paired records, not of all four.
    const auto overlap = r.row("CompOverlap", "comp", "eval", "all");
    EXPECT_EQ(overlap.at("compRate"), "50.00");
    EXPECT_EQ(overlap.at("concordantRate"), "50.00");
    const auto counts = r.row("CountVariants", "comp", "eval", "all");
    // The rates are over all 8000 bases: 4 variants give 0.0005 and one per 2000, 3 hets give
    // 3.75e-04 and one per 2666.67, 2 indels give 2.50e-04 and one per 4000. The PerBp columns are
    // thus the inverse of the rates.
    EXPECT_EQ(counts.at("nProcessedLoci"), "8000");
    EXPECT_EQ(counts.at("variantRate"), "0.00050000");
    EXPECT_EQ(counts.at("variantRatePerBp"), "2000.00000000");
    EXPECT_EQ(counts.at("heterozygosity"), "3.75e-04");
    EXPECT_EQ(counts.at("heterozygosityPerBp"), "2666.67");
    EXPECT_EQ(counts.at("hetHomRatio"), "3.00");
    EXPECT_EQ(counts.at("indelRate"), "2.50e-04");
    EXPECT_EQ(counts.at("indelRatePerBp"), "4000.00");
    EXPECT_EQ(counts.at("insertionDeletionRatio"), "1.00");
    EXPECT_EQ(counts.at("nSingletons"), "1");
}

// ---- tracks and pairing

TEST(VariantEvaluatorTracks, OneEvalWithTwoCompsCountsInFourCells)
{
    ScratchDir dir;
    const EvalReport r =
        report(dir, {"--eval", writeVcf(dir, "e", {"100 A G", "200 C T"}), "--name", "a", "--comp",
                     writeVcf(dir, "a", {"100 A G"}), "--name", "b", "--comp", writeVcf(dir, "b", {"300 A G"}),
                     "--known", "a"});
    // The comp record of b is counted alone: CompOverlap makes no row of it.
    const Table& t = r.table("CompOverlap");
    std::vector<std::string> cells;
    for (const auto& row : t.rows)
        cells.push_back(row[1] + " " + row[2] + " " + row[3] + " " + row[4]);
    // Compares the whole list, so the order of the rows is checked too. b has no known row:
    // novelty is judged within each comp track, and only a was named by --known, so the record at
    // 100 is known in a and novel in b.
    EXPECT_EQ(cells, (std::vector<std::string>{"a eval none all", "a eval none known", "a eval none novel",
                                               "b eval none all", "b eval none novel"}));
    EXPECT_EQ(r.row("CompOverlap", "a", "eval", "all").at("nVariantsAtComp"), "1");
    EXPECT_EQ(r.row("CompOverlap", "a", "eval", "known").at("nEvalVariants"), "1");
    EXPECT_EQ(r.row("CompOverlap", "a", "eval", "novel").at("nEvalVariants"), "1");
    EXPECT_EQ(r.row("CompOverlap", "b", "eval", "all").at("nEvalVariants"), "2");
    EXPECT_EQ(r.row("CompOverlap", "b", "eval", "all").at("nVariantsAtComp"), "0");
    EXPECT_EQ(r.row("CompOverlap", "b", "eval", "novel").at("nEvalVariants"), "2");
    // Every eval record counts in four cells; b's record alone in two more.
    EXPECT_EQ(r.row("ValidationReport", "b", "eval", "all").at("nComp"), "1");
    EXPECT_EQ(r.row("ValidationReport", "b", "eval", "novel").at("nComp"), "1");
}

TEST(VariantEvaluatorTracks, NamingAndKnownTracks)
{
    ScratchDir dir;
    const std::string a = writeVcf(dir, "a", {"100 A G"});
    const std::string b = writeVcf(dir, "b", {"100 A G", "200 A G"});
    const std::string c1 = writeVcf(dir, "c1", {"100 A G"});
    const std::string c2 = writeVcf(dir, "c2", {"200 A G"});
    // Two unnamed evals: the second stays, as "eval".
    EvalReport r = report(dir, {"--eval", a, "--eval", b, "--comp", c1});
    // The first eval has one record and the second two, so the count tells which of them stayed.
    EXPECT_EQ(r.row("CompOverlap", "comp", "eval", "all").at("nEvalVariants"), "2");
    EXPECT_EQ(r.table("CompOverlap").rows.size(), 2u);
    // A name applies to every following comp and eval.
    r = report(dir, {"--name", "x", "--comp", c1, "--comp", c2, "--eval", b});
    EXPECT_EQ(r.table("CompOverlap").rows.size(), 2u);
    // Both comps were given as x, and each has one record that matches eval. A count of 1 and not
    // 2 shows that they were not joined into one track with both records.
    const auto row = r.row("CompOverlap", "x", "x", "all");
    EXPECT_EQ(row.at("nEvalVariants"), "2");
    EXPECT_EQ(row.at("nVariantsAtComp"), "1");
    EXPECT_EQ(r.row("CompOverlap", "x", "x", "novel").at("nEvalVariants"), "2");
    // dbsnp never takes the pending name; --known names tracks.
    r = report(dir, {"--name", "y", "--eval", b, "--dbsnp", c1, "--known", "dbsnp"});
    EXPECT_EQ(r.row("CompOverlap", "dbsnp", "y", "known").at("nEvalVariants"), "1");
    EXPECT_EQ(r.row("CompOverlap", "dbsnp", "y", "novel").at("nEvalVariants"), "1");
    r = report(dir, {"--eval", b, "--dbsnp", c1});
    // dbsnp is not a known track by itself: without --known its match leaves the record novel.
    EXPECT_FALSE(r.has("CompOverlap", "dbsnp", "eval", "known"));
    EXPECT_EQ(r.row("CompOverlap", "dbsnp", "eval", "novel").at("nEvalVariants"), "2");
    // dbsnp and a comp named "dbsnp" replace each other.
    r = report(dir, {"--eval", b, "--dbsnp", c1, "--name", "dbsnp", "--comp", c2});
    EXPECT_EQ(r.table("CompOverlap").rows.size(), 2u);
    // c1 and c2 would each match a different record of b, so 1 rather than 2 shows that only one
    // of them is left under the name.
    EXPECT_EQ(r.row("CompOverlap", "dbsnp", "eval", "all").at("nVariantsAtComp"), "1");
    EXPECT_EQ(r.row("CompOverlap", "dbsnp", "eval", "novel").at("nEvalVariants"), "2");
    // Tracks in byte order of name.
    r = report(dir, {"--eval", b, "--name", "b", "--comp", c2, "--name", "B", "--comp", c1, "--known", "b"});
    const Table& t = r.table("CompOverlap");
    // B has the rows all and novel, b has all, known and novel, five in total. The check is an
    // ASSERT because fixed rows are indexed below; rows 2 to 4 are those of b.
    ASSERT_EQ(t.rows.size(), 5u);
    EXPECT_EQ(t.rows[0][1], "B");
    EXPECT_EQ(t.rows[2][1], "b");
    EXPECT_EQ(t.rows[3][4], "known");
}

TEST(VariantEvaluatorTracks, RecordsCountInTheWindowWhereTheyStart)
{
    // A deletion across step and shard ends, and records at a step's first
    // and last positions.
    ScratchDir dir;
    // The REF at 995 has 15 bases and reaches 1009, past the window end at 1000. 1000 and 1001 are
    // the last and first position of two windows, and chr2:1 is the first of a contig. A record
    // must count once, in the window that holds its start.
    const std::string eval =
        writeVcf(dir, "e", {"995 ACGTACGTACGTACG A", "1000 A G", "1001 C T", "2000 AC A", "chr2:1 A G"});
    const std::string comp = writeVcf(dir, "c", {"995 ACGTACGTACGTACG A", "1001 C T"});
    // With 7/3 the deletion is longer than a window and lies over several of them, so counting by
    // overlap would give more than five called loci.
    for (const char* traverse : {"1000000/1000", "1000/100", "7/3"}) {
        SCOPED_TRACE(traverse);
        for (const char* threads : {"1", "8"}) {
            const EvalReport r = report(dir, {"--eval", eval, "--comp", comp}, {"-t", threads, "--traverse_param", traverse});
            const auto counts = r.row("CountVariants", "comp", "eval", "all");
            EXPECT_EQ(counts.at("nCalledLoci"), "5");
            EXPECT_EQ(counts.at("nDeletions"), "2");
            EXPECT_EQ(counts.at("nProcessedLoci"), "8000");
            EXPECT_EQ(r.row("CompOverlap", "comp", "eval", "all").at("nConcordant"), "2");
        }
    }
    // The interval is inclusive at both ends: 1500 - 990 + 1 = 511 loci. Three records start in
    // it, at 995, 1000 and 1001.
    const EvalReport r = report(dir, {"--eval", eval, "--comp", comp}, {"--interval", "chr1:990-1500"});
    EXPECT_EQ(r.row("CountVariants", "comp", "eval", "all").at("nProcessedLoci"), "511");
    EXPECT_EQ(r.row("CountVariants", "comp", "eval", "all").at("nCalledLoci"), "3");
}

TEST(VariantEvaluatorReport, WithoutCompTracksEveryTableIsEmpty)
{
    ScratchDir dir;
    const std::string out = dir.file("r.txt");
    const CommandResult run = evaluate({"--eval", writeVcf(dir, "e", {"100 A G"}), out});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = readFile(out);
    EXPECT_EQ(checkReportLayout(text), "");
    const EvalReport r(text);
    EXPECT_EQ(r.tables.size(), 8u);
    for (const Table& t : r.tables)
        EXPECT_TRUE(t.rows.empty()) << t.name;
    // One first line, then for each of the eight tables a format line, a name line, a header row
    // and an empty line, so the headers are written even when there are no rows.
    EXPECT_EQ(splitLines(text).size(), 1u + 8 * 4);
}

TEST(VariantEvaluatorReport, FormatLinesAndHeaders)
{
    const std::string text =
        readFile([] {
            // Static so that the folder outlives the lambda: readFile opens the returned path only
            // after the lambda has ended.
            static ScratchDir dir;
            report(dir, {"--eval", writeVcf(dir, "e", {"100 A G", "200 A AT"}), "--comp",
                         writeVcf(dir, "c", {"100 A G"})});
            return dir.file("report.txt");
        }());
    const std::vector<std::string> lines = splitLines(text);
    EXPECT_EQ(lines[0], "#:GATKReport.v1.1:8");
    // 11 columns, which are the name, four stratifiers and six values, and 2 rows, all and novel.
    // Both rows hold the same numbers because nothing was named by --known.
    EXPECT_EQ(lines[1], "#:GATKTable:11:2:%s:%s:%s:%s:%s:%d:%d:%d:%.2f:%d:%.2f:;");
    EXPECT_EQ(lines[2], "#:GATKTable:CompOverlap:The overlap between eval and comp sites");
    EXPECT_EQ(lines[3], "CompOverlap\tCompRod\tEvalRod\tJexlExpression\tNovelty\tnEvalVariants\tnovelSites\t"
                        "nVariantsAtComp\tcompRate\tnConcordant\tconcordantRate");
    EXPECT_EQ(lines[4], "CompOverlap\tcomp\teval\tnone\tall\t2\t1\t1\t50.00\t1\t100.00");
    EXPECT_EQ(lines[5], "CompOverlap\tcomp\teval\tnone\tnovel\t2\t1\t1\t50.00\t1\t100.00");
    EXPECT_EQ(lines[6], "");
    const EvalReport r(text);
    const std::map<std::string, std::string> descriptions = {
        {"CompOverlap", "The overlap between eval and comp sites"},
        {"CountVariants", "Counts different classes of variants in the sample"},
        {"IndelLengthHistogram", "Indel length histogram"},
        {"IndelSummary", "Evaluation summary for indels"},
        {"MultiallelicSummary", "Evaluation summary for multi-allelic variants"},
        {"TiTvVariantEvaluator", "Ti/Tv Variant Evaluator"},
        {"ValidationReport", "Assess site accuracy and sensitivity of callset against follow-up validation assay"},
        {"VariantSummary", "1000 Genomes Phase I summary of variants table"}};
    ASSERT_EQ(r.tables.size(), 8u);
    // at() throws for a table name that is not in the map, so an unexpected table cannot go
    // unnoticed.
    for (const Table& t : r.tables)
        EXPECT_EQ(t.description, descriptions.at(t.name));
    EXPECT_EQ(r.table("IndelLengthHistogram").formats,
              (std::vector<std::string>{"%s", "%s", "%s", "%s", "%s", "%d", "%.2f"}));
    // Header formats apart from printed ones: after the name and four stratifiers.
    EXPECT_EQ(r.table("CountVariants").formats[5 + 19], "%.2e");
    EXPECT_EQ(r.table("VariantSummary").formats[5 + 4], "%s");
    EXPECT_EQ(r.table("VariantSummary").formats[5 + 7], "%.1f");
}

TEST(VariantEvaluatorReport, LayoutCheckerFindsFaults)
{
    // The checker itself, on a good report and on broken copies of it.
    const std::string good = "#:GATKReport.v1.1:1\n#:GATKTable:6:1:%s:%s:%s:%s:%s:%d:;\n#:GATKTable:X:x\n"
                             "X\tCompRod\tEvalRod\tJexlExpression\tNovelty\tn\nX\tc\te\tnone\tall\t1\n\n";
    EXPECT_EQ(checkReportLayout(good, 1), "");
    // In turn: a first line that promises two tables, no empty line after the rows, a space after
    // the value 1, a row count of 2 where one row exists, and a doubled tab that makes an empty
    // value. Each copy is cut from good, so a change to that text may move the places the find
    // calls look for.
    for (const std::string& bad :
         {std::string("#:GATKReport.v1.1:2\n") + good.substr(good.find('\n') + 1),
          good.substr(0, good.size() - 1), good.substr(0, good.find("1\n\n")) + "1 \n\n",
          good.substr(0, good.find(":6:")) + ":6:2:" + good.substr(good.find(":6:") + 5),
          good.substr(0, good.find("\tall")) + "\t\tall" + good.substr(good.find("\tall") + 4)})
        EXPECT_NE(checkReportLayout(bad, 1), "") << bad;
}

// ---- errors

int unixSocket(const std::string& path)
{
    // A socket file exists but cannot be opened like a regular file: open fails with "No such
    // device or address", which gives a failing output path that does not depend on permissions.
    // The caller must close the returned descriptor.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, (const sockaddr*)&addr, sizeof addr), 0);
    return fd;
}

TEST(VariantEvaluatorErrors, Texts)
{
    ScratchDir dir;
    const std::string e = writeVcf(dir, "e", {"100 A G"});
    const std::string out = dir.file("r.txt");
    // Contigs of another length than the reference's.
    std::string text = readGzipFile(e);
    // Both texts have 11 characters. find stops at the first match, the length of chr1, so chr2
    // still agrees with the reference and one differing contig is enough for the error.
    text.replace(text.find("length=5000"), 11, "length=4000");
    std::ofstream(dir.file("bad.vcf")) << text;
    mustRun({"/usr/bin/bgzip", "-f", dir.file("bad.vcf")});
    mustRun({"/usr/bin/tabix", "-p", "vcf", dir.file("bad.vcf.gz")});
    const std::string bad = dir.file("bad.vcf.gz");
    const std::string socketPath = dir.file("sock");
    const int fd = unixSocket(socketPath);

    // driverArgs comes last and has a default, so the cases that need no driver option can leave
    // it out.
    struct Case {
        std::vector<std::string> args;
        std::string text;
        std::vector<std::string> driverArgs = {};
    };
    // An option without its value is reported like an unknown one. In the socket case the system's
    // message and the stage's own must follow each other directly, which is why both are in one
    // text.
    const std::vector<Case> cases = {
        {{"--eval", e, "--bogus", "x", out}, "Error: VariantEvaluator: unknown option"},
        {{"--eval", e, "--comp"}, "Error: VariantEvaluator: unknown option"},
        {{"--eval", bad, out}, "Error: VariantEvaluator: Contigs in vcf " + bad + " are not compatible with reference"},
        {{"--eval", e, "--comp", bad, out},
         "Error: VariantEvaluator: Contigs in vcf " + bad + " are not compatible with reference"},
        {{"--eval", e}, "Error: VariantEvaluator: missing output file"},
        {{"--eval", e, out, out + "2"}, "Error: VariantEvaluator: extra argument after output"},
        {{"--comp", e, out}, "Error: VariantEvaluator: no evaluation track"},
        {{"--eval", e, "--comp", e, socketPath},
         socketPath + ": No such device or address\nError: VariantEvaluator: failed to open output file"},
        {{"--eval", e, "--comp", e, out},
         "Error: Algo VariantEvaluator does not support sharded traversal mode",
         {"--shard", "chr1:1-5000"}},
        {{"--eval", dir.file("missing.vcf.gz"), out}, "Failed to open vcf file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandResult r = evaluate(c.args, c.driverArgs);
        EXPECT_EQ(r.status, 1);
        // Searched for as a part, as other lines may stand around the message on the error stream.
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        // A failed run must not leave an output file behind. The cases share one path, so a file
        // made by an earlier case would fail the later ones too.
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
    close(fd);
    // Without a reference.
    const CommandResult r = runCommand({DRIVER_PATH, "--algo", "VariantEvaluator", "--eval", e, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: VariantEvaluator: Missing reference"), std::string::npos) << r.err;
}

TEST(VariantEvaluatorErrors, KnownValuesAreTrackNames)
{
    ScratchDir dir;
    const std::string e = writeVcf(dir, "e", {"100 A G"});
    // A known value that names no file is only a track name.
    EvalReport r = report(dir, {"--eval", e, "--dbsnp", e, "--known", "dbsnp"});
    // The record is known only because the value matched the name of the dbsnp track; without
    // --known it would be novel.
    EXPECT_EQ(r.row("CompOverlap", "dbsnp", "eval", "known").at("nEvalVariants"), "1");
    // One that names a file is checked as a VCF of the reference.
    std::string text = readGzipFile(e);
    text.replace(text.find("length=5000"), 11, "length=4000");
    std::ofstream(dir.file("bad.vcf")) << text;
    mustRun({"/usr/bin/bgzip", "-f", dir.file("bad.vcf")});
    mustRun({"/usr/bin/tabix", "-p", "vcf", dir.file("bad.vcf.gz")});
    // Uses evaluate because report expects success. No comp is given, so the message can only come
    // from the known value, eval being the good file.
    const CommandResult run = evaluate({"--eval", e, "--known", dir.file("bad.vcf.gz"), dir.file("r.txt")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("are not compatible with reference"), std::string::npos) << run.err;
}

// A known value naming something that exists but cannot be read as a file
// ends the run naming it, rather than being taken for a track name.
TEST(VariantEvaluatorErrors, KnownValuesNamingUnreadableFilesFail)
{
    ScratchDir dir;
    const std::string e = writeVcf(dir, "e", {"100 A G"});
    // A folder exists and can be opened, but reading it as a file fails with "Is a directory"; the
    // error has to name the path as well as this cause.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    const std::string out = dir.file("r.txt");
    const CommandResult run = evaluate({"--eval", e, "--known", dir.file("folder"), out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("VariantEvaluator: Cannot read file " + dir.file("folder") + ": Is a directory"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
}

TEST(VariantEvaluatorHelp, HiddenButRunnableWithUsage)
{
    const CommandResult list = runCommand({DRIVER_PATH, "--help", "algo"});
    // Both streams are searched, so the stage cannot show up in the list whichever one the help is
    // written to.
    EXPECT_EQ(list.out.find("VariantEvaluator"), std::string::npos);
    EXPECT_EQ(list.err.find("VariantEvaluator"), std::string::npos);
    const CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "VariantEvaluator"});
    // Matched as one piece, so line breaks and the indent of the usage text count; the options
    // after it are looked for one by one and may stand in any order.
    EXPECT_NE(help.err.find("Usage for VariantEvaluator:\n  driver -r reference.fasta [driver_options] \\\n"
                            "         --algo VariantEvaluator [algo_options] --eval eval.vcf report.txt\n\n"
                            "Options for VariantEvaluator:\n"),
              std::string::npos)
        << help.err;
    for (const char* option : {"--dbsnp", "--known", "--comp", "--eval", "--name", "Evaluation file (required)"})
        EXPECT_NE(help.err.find(option), std::string::npos) << option;
}

} // namespace
