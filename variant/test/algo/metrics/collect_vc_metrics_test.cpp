// CollectVCMetrics on small call sets written here: record selection and
// typing, genotype and depth parsing, known-site matching, the derived
// values and number forms, windows and intervals, errors, and the same
// tables for any thread count and shard size.
#include "algo/metrics/CollectVCMetrics.h"
#include "algo/metrics/metrics_test_util.h"
#include "support/MetricsTables.h"
#include "support/TestReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace metrics_test;

namespace {

// Builds bgzipped call and known-site VCFs in a scratch directory, runs the driver on them and
// compares cells of the written tables as text. writeVcf puts this header in front of records made
// by call and site, runStage turns the files into a Tables, and expectCells checks chosen cells.
// Two tests skip the driver and use the stage's static functions and count structs directly. The
// contig lengths here must agree with the TestReference, because the stage refuses a call set
// whose contigs do not fit the reference.
const char kVcfHeader[] = "##fileformat=VCFv4.2\n"
                          "##contig=<ID=chr1,length=25000>\n##contig=<ID=chr2,length=13001>\n"
                          "##contig=<ID=chrM,length=700>\n"
                          "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                          "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Depths\">\n";

// dir/<name>.vcf.gz, tabix-indexed, of the records (tabs written as '|'
// would clash with phased genotypes, so records are given tab-separated).
std::string writeVcf(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& samples,
                     const std::vector<std::string>& records)
{
    // Records are written in the order given and tabix needs sorted positions, so callers must
    // pass them ascending within a contig. The name must be unique within dir, or an earlier call
    // set is overwritten.
    const std::string plain = dir.file(name + ".vcf");
    std::ofstream out(plain);
    out << kVcfHeader << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    // A VCF without samples ends at INFO, which is the shape that records from site have. With
    // samples, each record needs FORMAT and one value per sample.
    if (!samples.empty())
        out << "\tFORMAT";
    for (const std::string& s : samples)
        out << "\t" << s;
    out << "\n";
    for (const std::string& r : records)
        out << r << "\n";
    // Closing flushes the stream; bgzip runs as a separate process and could otherwise read a
    // truncated file.
    out.close();
    // bgzip replaces the plain file by one with .gz appended, hence the suffix on the index
    // command and on the returned path.
    mustRun({"/usr/bin/bgzip", "-f", plain});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
    return plain + ".gz";
}

// One call record on chr1: position, REF, ALT, FILTER, FORMAT and the sample values.
std::string call(int pos, const std::string& ref, const std::string& alt, const std::string& filter,
                 const std::string& format, const std::vector<std::string>& values)
{
    // QUAL is fixed at 50 and INFO is empty, so a case varies only by its alleles, filter and
    // genotypes. The values must follow the order of the sample names given to writeVcf.
    std::string line = "chr1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t50\t" + filter + "\t.";
    if (!format.empty())
        line += "\t" + format;
    for (const std::string& v : values)
        line += "\t" + v;
    return line;
}

// A known-site record without FORMAT or samples, to be written with an empty sample list.
// site(199, "AT", "A") gives chr1, 199, rs199, AT, A and three dots.
std::string site(int pos, const std::string& ref, const std::string& alt)
{
    return "chr1\t" + std::to_string(pos) + "\trs" + std::to_string(pos) + "\t" + ref + "\t" + alt + "\t.\t.\t.";
}

// Result of one driver run. The tables are filled only when the run succeeded, so assert on
// run.status before reading a cell.
struct Tables {
    CommandResult run;
    MetricsTable summary;
    MetricsTable detail;
};

// Runs the stage alone, with driverArgs placed before the stage's own options. The prefix is the
// positional output argument, and each table is read back from the prefix plus its fixed
// extension.
Tables runStage(const std::string& ref, const std::string& calls, const std::string& known, const std::string& prefix,
                const std::vector<std::string>& driverArgs = {})
{
    std::vector<std::string> args = {"-r", ref};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    Tables t;
    t.run = runStages(DRIVER_PATH, args, {{"CollectVCMetrics", {"-v", calls, "-d", known}, prefix}});
    // A failed run may have written nothing to read. Returning empty tables lets the caller report
    // the exit status and the error text instead.
    if (t.run.status == 0) {
        t.summary = readOurMetrics(prefix + ".variant_calling_summary_metrics").at(0);
        t.detail = readOurMetrics(prefix + ".variant_calling_detail_metrics").at(0);
    }
    return t;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One row of the table-driven test: the records go into a two-sample call set, and only the cells
// named in the maps are compared. An empty map leaves that sample's row to the checks that
// RecordCases makes for every case.
struct Case {
    const char* name;
    std::vector<std::string> calls;
    std::vector<std::string> known;
    std::map<std::string, std::string> summary;          // expected summary cells
    std::map<std::string, std::string> s1, s2;           // expected detail cells of samples S1 and S2
};

// Expected ratios follow from the records. For the mixed known site, the SNPs at 400 and 500 are
// known and the one at 300 is not, so PCT_DBSNP is 2/3. C>T against C>A gives DBSNP_TITV 1. S1 is
// het four times and hom-var once, so its HET_HOMVAR_RATIO is 4. The only novel indel is an
// insertion, and with no novel deletion to divide by the ratio reads 0.
const std::vector<Case>& cases()
{
    // Some rows turn on one detail. The known deletion at 199 spans 199 to 200, so it reaches the
    // insertion called at 200 although the positions differ. In the filtered case "PASS;x" counts
    // as filtered, and the record at 130 is left out because no sample carries an alternate. A>GT
    // there lands in FILTERED_INDELS, while the same change in a passing record is a complex
    // indel.
    static const std::vector<Case> table = {
        {"no-call genotypes are not counted",
         {call(100, "A", "G", "PASS", "GT", {"./.", ".|."})},
         {},
         {{"TOTAL_SNPS", "0"}, {"NOVEL_SNPS", "0"}, {"PCT_DBSNP", "0"}, {"NUM_SINGLETONS", "0"}},
         {{"TOTAL_SNPS", "0"}},
         {}},
        {"phased het singleton with depths",
         {call(100, "A", "G", "PASS", "GT:AD", {"0|1:7,3", "0/0:9,0"})},
         {},
         {{"TOTAL_SNPS", "1"}, {"NOVEL_SNPS", "1"}, {"NUM_SINGLETONS", "1"}, {"SNP_REFERENCE_BIAS", "0.7"}},
         {{"TOTAL_SNPS", "1"}, {"NUM_SINGLETONS", "1"}, {"SNP_REFERENCE_BIAS", "0.7"}, {"HET_HOMVAR_RATIO", "0"}},
         {{"TOTAL_SNPS", "0"}, {"NUM_SINGLETONS", "0"}, {"SNP_REFERENCE_BIAS", "0"}}},
        {"haploid and half-called genotypes count in the set only",
         {call(100, "A", "G", "PASS", "GT", {"1", "0/0"}), call(110, "A", "G", "PASS", "GT", {"0/0", "1/."})},
         {},
         {{"TOTAL_SNPS", "2"}, {"NUM_SINGLETONS", "0"}},
         {{"TOTAL_SNPS", "0"}},
         {{"TOTAL_SNPS", "0"}}},
        {"triploid genotype is het on its first two alleles",
         {call(100, "A", "G,T", "PASS", "GT", {"0/1/2", "0/0"})},
         {},
         {{"TOTAL_MULTIALLELIC_SNPS", "1"}, {"TOTAL_SNPS", "0"}, {"NUM_SINGLETONS", "1"}},
         {{"TOTAL_MULTIALLELIC_SNPS", "1"}},
         {{"TOTAL_MULTIALLELIC_SNPS", "0"}}},
        {"records without GT and with ALT '.' are not counted",
         {call(100, "A", "G", "PASS", "AD", {"3,4", "5,6"}), call(110, "A", ".", "PASS", "GT", {"0/1", "1/1"})},
         {},
         {{"TOTAL_SNPS", "0"}, {"TOTAL_INDELS", "0"}},
         {{"HET_HOMVAR_RATIO", "0"}},
         {}},
        {"no AD and a single AD value add no depth",
         {call(100, "A", "G", "PASS", "GT", {"0/1", "1/1"}), call(110, "C", "T", "PASS", "GT:AD", {"0/1:5", "0/0:4"})},
         {},
         {{"TOTAL_SNPS", "2"}, {"SNP_REFERENCE_BIAS", "0"}, {"NOVEL_TITV", "0"}},
         {{"TOTAL_SNPS", "2"}, {"HET_HOMVAR_RATIO", "0"}},
         {{"TOTAL_SNPS", "1"}, {"HET_HOMVAR_RATIO", "0"}}},
        {"the star allele is a transversion",
         {call(100, "A", "*", "PASS", "GT", {"0/1", "0/0"}), call(110, "A", "G", "PASS", "GT", {"0/1", "0/0"})},
         {},
         {{"TOTAL_SNPS", "2"}, {"NOVEL_TITV", "1"}},
         {{"NOVEL_TITV", "1"}},
         {}},
        {"filtered records count by type only",
         {call(100, "A", "C,T", "LowQual", "GT", {"1/2", "0/0"}),
          call(110, "A", "GT", "LowQual", "GT", {"0/1", "0/1"}), call(120, "A", "G", "PASS;x", "GT", {"0/0", "1/1"}),
          call(130, "A", "G", "LowQual", "GT", {"0/0", "0/0"})},
         {},
         {{"FILTERED_SNPS", "2"}, {"FILTERED_INDELS", "1"}, {"TOTAL_SNPS", "0"}, {"NUM_SINGLETONS", "0"},
          {"TOTAL_COMPLEX_INDELS", "0"}},
         {{"FILTERED_SNPS", "1"}, {"FILTERED_INDELS", "1"}, {"HET_HOMVAR_RATIO", "0"}},
         {{"FILTERED_SNPS", "1"}, {"FILTERED_INDELS", "1"}}},
        {"an uncalled alternate still makes a multi-allelic SNP",
         {call(100, "A", "C,T", "PASS", "GT", {"0/1", "0/0"}),
          call(110, "A", "C,<DEL>", "PASS", "GT", {"1/1", "0/0"})},
         {},
         {{"TOTAL_MULTIALLELIC_SNPS", "2"}, {"TOTAL_SNPS", "0"}},
         {{"TOTAL_MULTIALLELIC_SNPS", "2"}, {"HET_HOMVAR_RATIO", "1"}},
         {}},
        {"simple and complex indels",
         {call(100, "A", "AT", "PASS", "GT", {"0/1", "0/0"}), call(110, "AT", "A", "PASS", "GT", {"0/1", "0/0"}),
          call(120, "A", "GT", "PASS", "GT", {"0/1", "0/0"}), call(130, "AT", "ATT", "PASS", "GT", {"0/1", "0/0"})},
         {},
         {{"TOTAL_INDELS", "2"}, {"NOVEL_INDELS", "2"}, {"NOVEL_INS_DEL_RATIO", "1"},
          {"TOTAL_COMPLEX_INDELS", "2"}, {"NUM_SINGLETONS", "4"}},
         {{"TOTAL_INDELS", "2"}, {"TOTAL_COMPLEX_INDELS", "2"}},
         {{"TOTAL_INDELS", "0"}}},
        {"a known deletion covering the site makes the indel known, not the SNP",
         {call(200, "T", "C", "PASS", "GT", {"0/1", "0/0"}), call(200, "T", "TA", "PASS", "GT", {"0/1", "0/0"})},
         {site(199, "AT", "A")},
         {{"TOTAL_SNPS", "1"}, {"NUM_IN_DB_SNP", "0"}, {"TOTAL_INDELS", "1"}, {"NUM_IN_DB_SNP_INDELS", "1"},
          {"PCT_DBSNP_INDELS", "1"}, {"DBSNP_INS_DEL_RATIO", "0"}, {"NOVEL_INDELS", "0"}},
         {{"NUM_IN_DB_SNP_INDELS", "1"}},
         {}},
        {"a known site mixing a SNP and an indel is neither",
         {call(300, "A", "G", "PASS", "GT", {"0/1", "0/0"}), call(300, "A", "AT", "PASS", "GT", {"0/1", "0/0"}),
          call(400, "C", "T", "PASS", "GT", {"0/1", "0/0"}), call(500, "C", "A", "PASS", "GT", {"1/1", "0/0"}),
          call(600, "CA", "C", "PASS", "GT", {"0/1", "0/0"})},
         {site(300, "A", "G,AT"), site(400, "C", "T"), site(500, "C", "G"), site(600, "CA", "C")},
         {{"TOTAL_SNPS", "3"}, {"NUM_IN_DB_SNP", "2"}, {"PCT_DBSNP", "0.666667"}, {"DBSNP_TITV", "1"},
          {"NUM_IN_DB_SNP_INDELS", "1"}, {"TOTAL_INDELS", "2"}, {"PCT_DBSNP_INDELS", "0.5"},
          {"NOVEL_INS_DEL_RATIO", "0"}, {"DBSNP_INS_DEL_RATIO", "0"}},
         {{"NUM_IN_DB_SNP", "2"}, {"HET_HOMVAR_RATIO", "4"}},
         {}},
        {"a lone hom-var sample is no singleton",
         {call(100, "A", "G", "PASS", "GT", {"0/1", "0/0"}), call(110, "A", "G", "PASS", "GT", {"0/0", "1/1"}),
          call(120, "A", "G", "PASS", "GT", {"0/1", "0/1"})},
         {},
         {{"NUM_SINGLETONS", "1"}, {"TOTAL_SNPS", "3"}},
         {{"NUM_SINGLETONS", "1"}, {"HET_HOMVAR_RATIO", "0"}},
         {{"NUM_SINGLETONS", "0"}, {"HET_HOMVAR_RATIO", "1"}}},
    };
    return table;
}

// Compares text and not numbers, so an expected value must be spelled as the table prints it, such
// as 0.666667 for two thirds.
void expectCells(const MetricsTable& table, size_t row, const std::map<std::string, std::string>& cells,
                 const std::string& where)
{
    for (const auto& [column, value] : cells)
        EXPECT_EQ(table.cell(row, column), value) << where << " " << column;
}

}  // namespace

// Runs the driver once per case. Beyond the listed cells, every case must give one summary row,
// two detail rows in header order and consistent novel counts.
TEST(CollectVCMetrics, RecordCases)
{
    TestReference ref(11);
    ScratchDir dir;
    int n = 0;
    for (const Case& c : cases()) {
        // A running number keeps the input and output files of the cases apart in the shared
        // scratch directory.
        const std::string tag = std::to_string(n++);
        const std::string calls = writeVcf(dir, "calls" + tag, {"S1", "S2"}, c.calls);
        // Many cases list no known sites. The file then holds only the header, and the stage has
        // to accept it.
        const std::string known = writeVcf(dir, "known" + tag, {}, c.known);
        Tables t = runStage(ref.path, calls, known, dir.file("out" + tag));
        ASSERT_EQ(t.run.status, 0) << c.name << "\n" << t.run.err;
        // The row counts are asserted before any cell is read, because the checks below address
        // the rows by fixed index.
        ASSERT_EQ(t.summary.rows.size(), 1u) << c.name;
        ASSERT_EQ(t.detail.rows.size(), 2u) << c.name;
        EXPECT_EQ(t.detail.cell(0, "SAMPLE_ALIAS"), "S1");
        EXPECT_EQ(t.detail.cell(1, "SAMPLE_ALIAS"), "S2");
        expectCells(t.summary, 0, c.summary, c.name);
        expectCells(t.detail, 0, c.s1, std::string(c.name) + " S1");
        expectCells(t.detail, 1, c.s2, std::string(c.name) + " S2");
        // Novel counts are the difference of the printed counts in every row.
        for (const MetricsTable* table : {&t.summary, &t.detail})
            for (size_t r = 0; r < table->rows.size(); ++r) {
                // std::stoll works here because the counts are small. A printed 1e+06 would be
                // parsed as 1, so this check does not suit counts that reach the exponent form.
                EXPECT_EQ(std::stoll(table->cell(r, "NOVEL_SNPS")),
                          std::stoll(table->cell(r, "TOTAL_SNPS")) - std::stoll(table->cell(r, "NUM_IN_DB_SNP")));
                EXPECT_EQ(std::stoll(table->cell(r, "NOVEL_INDELS")),
                          std::stoll(table->cell(r, "TOTAL_INDELS")) -
                              std::stoll(table->cell(r, "NUM_IN_DB_SNP_INDELS")));
            }
    }
}

// Fills the counts by hand, which reaches values that small call sets would not, such as a million
// multi-allelic SNPs.
TEST(CollectVCMetrics, TablesAndNumberForms)
{
    CollectVCMetrics::Counts c;
    c.TOTAL_MULTIALLELIC_SNPS = 1000000;
    c.TOTAL_SNPS = 3;
    c.NUM_IN_DB_SNP = 2;
    c.TOTAL_INDELS = 8;
    c.NUM_IN_DB_SNP_INDELS = 1;
    c.knownTransitions = 4;
    c.knownTransversions = 2;
    // The novel counts and the ratios are derived here from the raw sums, so finalize has to come
    // after the last assignment and before the row is printed.
    c.finalize();
    const std::vector<std::string> cells = splitTabs(CollectVCMetrics::summaryRow(c));
    const std::vector<std::string> titles = splitTabs(CollectVCMetrics::summaryTitle());
    // Both sizes are fixed first, since the loop below pairs titles and cells by index.
    ASSERT_EQ(cells.size(), 20u);
    ASSERT_EQ(titles.size(), 20u);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < titles.size(); ++i)
        row[titles[i]] = cells[i];
    // Counts go through the same six-digit number form as the ratios, so one million appears with
    // an exponent.
    EXPECT_EQ(row["TOTAL_MULTIALLELIC_SNPS"], "1e+06");
    EXPECT_EQ(row["PCT_DBSNP"], "0.666667");
    EXPECT_EQ(row["NOVEL_SNPS"], "1");
    // One known indel of eight is 0.125; below, four known transitions over two transversions give
    // 2.
    EXPECT_EQ(row["PCT_DBSNP_INDELS"], "0.125");
    EXPECT_EQ(row["DBSNP_TITV"], "2");
    // Nothing was set for novel transitions, transversions or allele depths, and a ratio with a
    // zero denominator prints as 0 instead of nan.
    EXPECT_EQ(row["NOVEL_TITV"], "0");
    EXPECT_EQ(row["SNP_REFERENCE_BIAS"], "0");

    // The summary's ratios come from its own sums, not from the samples'.
    CollectVCMetrics::SampleCounts a, b;
    // The samples alone would give 0 (3 to 0) and 0.5 (1 to 2). Merged they hold 4 het and 2
    // hom-var, hence the 2 expected below; adding or averaging the ratios could not produce it.
    a.hetCount = 3;
    a.homVarCount = 0;
    b.hetCount = 1;
    b.homVarCount = 2;
    // Merging must precede finalize, which then derives the ratio from the summed counts.
    a.add(b);
    a.finalize();
    EXPECT_EQ(splitTabs(CollectVCMetrics::detailRow(a, "x"))[1], "2");
    EXPECT_EQ(splitTabs(CollectVCMetrics::detailTitle()).size(), 22u);
}

TEST(CollectVCMetrics, GenotypeAndDepthText)
{
    using GC = CollectVCMetrics::GenotypeClass;
    // Only the first two alleles decide the class. A space before a number is skipped, but one
    // before the separator breaks the genotype, so "1/ 1" is read and "1 /1" is not. 2147483647 is
    // the largest allele number accepted; a larger one makes the genotype a no-call.
    const struct {
        const char* gt;
        GC expected;
    } classes[] = {
        {"./.", GC::NO_CALL}, {".|.", GC::NO_CALL},  {"0|1", GC::HET},     {"1", GC::NO_CALL},
        {"1/.", GC::NO_CALL}, {"./1", GC::NO_CALL},  {"0/1/2", GC::HET},   {"2/2", GC::HOM_VAR},
        {"0/0", GC::HOM_REF}, {"1/ 1", GC::HOM_VAR}, {"1 /1", GC::NO_CALL}, {"1-1", GC::NO_CALL},
        {"0/99999999999", GC::NO_CALL}, {"2147483647/2147483647", GC::HOM_VAR}, {"", GC::NO_CALL},
    };
    for (const auto& c : classes)
        EXPECT_EQ(CollectVCMetrics::genotypeClass(c.gt, (int)std::strlen(c.gt)), c.expected) << c.gt;

    std::vector<int32_t> depths;
    // Six comma-separated fields must yield six values. A dot, an empty field, text or an
    // overflowing number becomes 0 instead of being dropped, so later depths stay aligned with
    // their alleles. A negative number is kept as it is.
    const std::string ad = "5,.,99999999999,-3,,x7";
    CollectVCMetrics::appendIntegers(ad.data(), (int)ad.size(), ",", depths);
    EXPECT_EQ(depths, (std::vector<int32_t>{5, 0, 0, -3, 0, 0}));
}

// Takes the overflow rules of the text parsers through the whole stage, with S1 holding the
// oversized numbers.
TEST(CollectVCMetrics, GenotypeTextBeyondInt32)
{
    TestReference ref(11);
    ScratchDir dir;
    const std::string calls =
        writeVcf(dir, "calls", {"S1", "S2"},
                 {call(100, "A", "G", "PASS", "GT:AD", {"0/99999999999:5,99999999999", "0/1:4,6"}),
                  call(110, "A", "G", "PASS", "GT:AD", {"0/1:99999999999,2", "0/0:1,0"}),
                  call(120, "A", "G", "PASS", "GT:AD", {"-99999999999/1:1,1", "0/0:1,0"})});
    const std::string known = writeVcf(dir, "known", {}, {});
    Tables t = runStage(ref.path, calls, known, dir.file("out"));
    ASSERT_EQ(t.run.status, 0) << t.run.err;
    // The overflowing genotype is a no-call, the overflowing depth reads 0.
    EXPECT_EQ(t.detail.cell(0, "TOTAL_SNPS"), "1");
    // S2's het call brings in the record at 100 and S1's the one at 110. At 120 S1 is a no-call
    // and S2 is hom-ref, yet the set still counts the record, as it does for half-called
    // genotypes.
    EXPECT_EQ(t.summary.cell(0, "TOTAL_SNPS"), "3");
    EXPECT_EQ(t.summary.cell(0, "SNP_REFERENCE_BIAS"), "0.333333");   // (4 + 0) / (4 + 6 + 0 + 2)
}

// Compares one single-threaded run with runs split differently, then checks which interval a
// deletion belongs to.
TEST(CollectVCMetrics, EachRecordCountsOnceAcrossWindowsShardsAndIntervals)
{
    TestReference ref(11);
    ScratchDir dir;
    std::vector<std::string> records;
    // Long deletions across window and shard boundaries, and SNPs around them.
    for (int pos = 50; pos < 25000; pos += 97) {
        // Positions step by 97, so every third record is a deletion. Its REF is 61 bases long and
        // ends before the next record starts. The others are SNPs, A>G at odd positions and A>T at
        // even ones.
        if (pos % 3 == 0)
            records.push_back(call(pos, "A" + std::string(60, 'C'), "A", "PASS", "GT:AD", {"0/1:3,4", "1/1:0,5"}));
        else
            records.push_back(call(pos, "A", pos % 2 ? "G" : "T", "PASS", "GT:AD", {"0/1:6,2", "0/0:5,0"}));
    }
    std::vector<std::string> known;
    // Takes every second call position, so about half of the calls are known. These positions are
    // all even, where the SNP calls are A>T while the known allele is G; a known SNP matches by
    // position without sharing the alternate, as at 500 in the cases above.
    for (int pos = 50; pos < 25000; pos += 194)
        known.push_back(site(pos, pos % 3 == 0 ? "A" + std::string(60, 'C') : "A", pos % 3 == 0 ? "A" : "G"));
    const std::string calls = writeVcf(dir, "calls", {"S1", "S2"}, records);
    const std::string sites = writeVcf(dir, "known", {}, known);

    // One thread and the default traversal give the baseline for the variants below.
    Tables base = runStage(ref.path, calls, sites, dir.file("base"), {"-t", "1"});
    ASSERT_EQ(base.run.status, 0) << base.run.err;
    const int64_t snps = std::stoll(base.summary.cell(0, "TOTAL_SNPS"));
    const int64_t indels = std::stoll(base.summary.cell(0, "TOTAL_INDELS"));
    // S1 carries each record as a passing, simple SNP or indel, so the two totals must add up to
    // the number of records. A record lost or counted twice at a boundary would break the sum.
    EXPECT_EQ(snps + indels, (int64_t)records.size());
    // Guards the comparison itself: without a matched deletion, equal tables would say nothing
    // about known sites that cross a boundary.
    EXPECT_GT(std::stoll(base.summary.cell(0, "NUM_IN_DB_SNP_INDELS")), 0);

    const std::vector<std::vector<std::string>> variants = {
        {"-t", "8"},
        {"-t", "8", "--traverse_param", "10000/100"},
        {"-t", "3", "--traverse_param", "2000/300"},
    };
    for (size_t i = 0; i < variants.size(); ++i) {
        const std::string prefix = dir.file("v" + std::to_string(i));
        Tables t = runStage(ref.path, calls, sites, prefix, variants[i]);
        ASSERT_EQ(t.run.status, 0) << t.run.err;
        // The first line holds the command line, which differs in options and prefix, so only the
        // rest of each file is compared.
        for (const char* ext : {".variant_calling_summary_metrics", ".variant_calling_detail_metrics"})
            EXPECT_EQ(afterFirstLine(prefix + ext), afterFirstLine(dir.file("base") + ext)) << i << ext;
    }

    // Interval starts: a deletion starting before an interval counts with it,
    // unless it starts inside the previous interval of the contig.
    const std::string one = writeVcf(
        dir, "one", {"S1", "S2"}, {call(990, "A" + std::string(30, 'C'), "A", "PASS", "GT", {"0/1", "0/0"})});
    // The REF of the deletion at 990 covers 990 to 1020. An interval starting at 1001 or 1012
    // therefore overlaps it and one starting at 1030 does not. With 1-995 in front, the deletion
    // starts inside that interval and must be counted there and not again in the next, so the
    // total stays 1.
    struct IntervalCase {
        std::string intervals;
        const char* indels;
    } intervalCases[] = {
        {"chr1:1001-2000", "1"},
        {"chr1:1-995,chr1:1001-2000", "1"},
        {"chr1:1-980,chr1:1001-2000", "1"},
        {"chr1:1-985,chr1:1012-2000", "1"},
        {"chr1:1030-2000", "0"},
    };
    int n = 0;
    for (const IntervalCase& c : intervalCases) {
        Tables t = runStage(ref.path, one, sites, dir.file("iv" + std::to_string(n++)),
                            {"--interval", c.intervals, "--traverse_param", "5/100"});
        ASSERT_EQ(t.run.status, 0) << c.intervals << "\n" << t.run.err;
        EXPECT_EQ(t.summary.cell(0, "TOTAL_INDELS"), c.indels) << c.intervals;
    }
}

// The stage must succeed on a call set that ends at INFO and still write both files.
TEST(CollectVCMetrics, CallSetWithoutSamples)
{
    TestReference ref(11);
    ScratchDir dir;
    const std::string calls = writeVcf(dir, "calls", {}, {site(100, "A", "G")});
    const std::string known = writeVcf(dir, "known", {}, {site(100, "A", "G")});
    Tables t = runStage(ref.path, calls, known, dir.file("out"));
    ASSERT_EQ(t.run.status, 0) << t.run.err;
    // The detail table is then just its title and a blank line.
    EXPECT_EQ(afterFirstLine(dir.file("out.variant_calling_detail_metrics")),
              CollectVCMetrics::detailTitle() + "\n\n");
    // The record is a SNP at a known position, but with no sample there is no non-reference
    // genotype to count it by.
    EXPECT_EQ(t.summary.cell(0, "TOTAL_SNPS"), "0");
}

TEST(CollectVCMetrics, CommandLineAndErrors)
{
    TestReference ref(11);
    ScratchDir dir;
    const std::string calls = writeVcf(dir, "calls", {"S1"}, {call(100, "A", "G", "PASS", "GT", {"0/1"})});
    const std::string known = writeVcf(dir, "known", {}, {});
    const std::string out = dir.file("out");

    // Mixes the long --vcf with the short -d, to show that both forms are accepted and that the
    // recorded command line keeps the spelling used.
    CommandResult ok = runStages(DRIVER_PATH, {"-r", ref.path},
                                 {{"CollectVCMetrics", {"--vcf", calls, "-d", known}, out}});
    ASSERT_EQ(ok.status, 0) << ok.err;
    const std::string first = splitLines(readFile(out + ".variant_calling_summary_metrics"))[0];
    EXPECT_EQ(first.rfind("#MirovaneCommandLine: ", 0), 0u) << first;
    const std::string tail = " --algo CollectVCMetrics --vcf " + calls + " -d " + known + " " + out;
    EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
    EXPECT_EQ(splitLines(readFile(out + ".variant_calling_detail_metrics"))[0], first);

    // A contig longer than the reference's.
    const std::string badPlain = dir.file("bad.vcf");
    // One base longer than chr1 of the reference. There are no records, so the contig line alone
    // must cause the refusal. The temporary stream closes at the end of the statement, before
    // bgzip reads the file.
    std::ofstream(badPlain) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=25001>\n"
                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    mustRun({"/usr/bin/bgzip", "-f", badPlain});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", badPlain + ".gz"});
    const std::string bad = badPlain + ".gz";

    // Each row is one faulty command line and a part of the message it must give. The row with
    // neither input expects the dbSNP message, which pins the order of the two checks. Failing
    // runs write under out plus "e", apart from the successful run's files.
    struct ErrorCase {
        std::vector<std::string> driverArgs;
        std::vector<std::string> options;
        std::vector<std::string> outputs;   // the positional arguments
        std::string message;
    } errors[] = {
        {{"-r", ref.path}, {"-v", calls}, {out + "e"}, "CollectVCMetrics: no reference dbSNP file"},
        {{"-r", ref.path}, {}, {out + "e"}, "CollectVCMetrics: no reference dbSNP file"},
        {{"-r", ref.path}, {"-d", known}, {out + "e"}, "CollectVCMetrics: no vcf file for analysis"},
        {{"-r", ref.path}, {"-v", bad, "-d", known}, {out + "e"},
         "CollectVCMetrics: Contigs in vcf " + bad + " are not compatible with reference"},
        {{"-r", ref.path}, {"-v", calls, "-d", known}, {out + "e", out + "f"},
         "CollectVCMetrics: extra argument after output"},
        {{"-r", ref.path}, {"-v", calls, "-d", known, "-x", "1"}, {out + "e"}, "CollectVCMetrics: unknown option"},
        {{}, {"-v", calls, "-d", known}, {out + "e"}, "CollectVCMetrics: Missing reference"},
        {{"-r", ref.path}, {"-v", calls, "-d", known}, {dir.file("missing/oute")},
         "CollectVCMetrics: Cannot write output file " + dir.file("missing/oute") +
             ".variant_calling_summary_metrics: No such file or directory"},
        {{"-r", ref.path, "--shard", "chr1:1-25000"}, {"-v", calls, "-d", known}, {out + "e"},
         "does not support sharded traversal mode"},
    };
    for (const ErrorCase& e : errors) {
        // The command is put together by hand so that a row can leave out the reference or give
        // two output arguments.
        std::vector<std::string> argv = {DRIVER_PATH};
        argv.insert(argv.end(), e.driverArgs.begin(), e.driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("CollectVCMetrics");
        argv.insert(argv.end(), e.options.begin(), e.options.end());
        argv.insert(argv.end(), e.outputs.begin(), e.outputs.end());
        CommandResult r = runCommand(argv);
        EXPECT_NE(r.status, 0) << e.message;
        // The message is searched for within stderr, so other text around it does not matter.
        EXPECT_NE(r.err.find(e.message), std::string::npos) << e.message << "\n" << r.err;
        // A failed run leaves no file.
        for (const char* ext : {".variant_calling_summary_metrics", ".variant_calling_detail_metrics"})
            EXPECT_FALSE(exists(out + "e" + ext)) << e.message << ext;
    }
    // Also catches leftovers under other extensions. The files of the successful run start with
    // "out." and do not match.
    for (const std::string& f : listDir(dir.path())) {
        EXPECT_EQ(f.find("oute"), std::string::npos) << f;
    }

    // Help prints the usage and both options and creates nothing.
    CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "CollectVCMetrics", out + "h"});
    // Help exits with 0 although no reference or input is given, and its text goes to stderr.
    EXPECT_EQ(help.status, 0);
    // Matches the usage as one block, so a change of wording, line breaks or indentation in the
    // help text has to be repeated here.
    EXPECT_NE(help.err.find("Usage for CollectVCMetrics:\n  driver -r reference.fasta [driver_options] \\\n"
                            "         --algo CollectVCMetrics [algo_options] --vcf/-v input.vcf \\\n"
                            "         --dbsnp/-d dbsnp.vcf outputPrefix\n\nOptions for CollectVCMetrics:\n"),
              std::string::npos)
        << help.err;
    EXPECT_NE(help.err.find("dbSNP file"), std::string::npos) << help.err;
    EXPECT_NE(help.err.find("Input VCF file for analysis"), std::string::npos) << help.err;
    for (const char* ext : {".variant_calling_summary_metrics", ".variant_calling_detail_metrics"})
        EXPECT_FALSE(exists(out + "h" + ext)) << ext;
}
