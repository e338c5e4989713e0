// HsMetricAlgo on small BAMs written here: which reads and bases each column
// takes (flags, mapping quality, near-bait distance, mate-overlap clipping,
// base quality inside and outside targets, indels, contigs without targets),
// the histogram rows, the interval sets (one list for both, overlaps, GC of
// targets past the contig end) and the option and input errors; and the
// accumulator where a BAM is a poor lever: library size, penalties, the
// fold-80 example, dropouts, depth saturation across merges, the debug dump.
#include "algo/metrics/HsMetric.h"
#include "algo/metrics/HsMetricAlgo.h"
#include "algo/metrics/InsertSizeMetricAlgo.h"
#include "algo/metrics/LibraryComplexity.h"
#include "algo/metrics/metrics_test_util.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "support/MetricsTables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

using namespace metrics_test;

namespace {

// chr1 (5000 bases, [1000, 1200) all A) and chr2 (3000, [2900, 3000) all G).
struct Reference {
    Reference()
    {
        // The standard fixes the output sequence of mt19937 for a given seed, and the bases are
        // picked with a bit mask instead of a library distribution, so the contigs are the same on
        // every platform.
        std::mt19937 rng(41);
        std::string chr1, chr2;
        // The run of A covers exactly the default target, which gives that target a GC of 0; the
        // run of G on chr2 gives the other extreme for the dropout test.
        for (int i = 0; i < 5000; ++i)
            chr1 += i >= 1000 && i < 1200 ? 'A' : "ACGT"[rng() & 3];
        for (int i = 0; i < 3000; ++i)
            chr2 += i >= 2900 ? 'G' : "ACGT"[rng() & 3];
        path = dir.file("ref.fa");
        std::ofstream(path) << ">chr1\n" << chr1 << "\n>chr2\n" << chr2 << "\n";
        mustRun({"/usr/bin/samtools", "faidx", path});
    }
    ScratchDir dir;
    std::string path;
};

const std::string& referencePath()
{
    // Built on the first call and kept until the program ends, so samtools indexes the reference
    // once and the path stays usable in every test.
    static const Reference r;
    return r.path;
}

// The contig lengths have to equal those of the reference above, and their sum is the 8000
// expected as GENOME_SIZE. Every record made by rec names the read group rg1 declared here.
const char kHeader[] = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000\n"
                       "@RG\tID:rg1\tSM:s1\tLB:lib1\n";

// A record (1-based pos) of 100 stored bases unless the CIGAR says otherwise;
// mate is "RNEXT\tPNEXT"; qualities 40 unless given.
std::string rec(const std::string& name, int flag, int pos, int mapq = 60, const std::string& cigar = "100M",
                const std::string& mate = "*\t0", std::string qual = "", const std::string& contig = "chr1")
{
    // The number of stored bases is the sum of the operations that consume the read. A deletion
    // adds none, so 20M10D80M and 50M5I45M both come to 100.
    int len = 0, n = 0;
    for (char c : cigar) {
        if (std::isdigit((unsigned char)c)) {
            n = n * 10 + (c - '0');
            continue;
        }
        if (c == 'M' || c == 'I' || c == 'S' || c == '=' || c == 'X')
            len += n;
        // The count is cleared after every operation, skipped ones included; otherwise the 10 of
        // 10D would run into the 80 that follows and read as 1080.
        n = 0;
    }
    if (qual.empty())
        qual = std::string((size_t)len, 'I');
    // The bases are all A whatever the reference holds, so expected values must not depend on
    // reads matching it.
    return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
           std::to_string(mapq) + "\t" + cigar + "\t" + mate + "\t0\t" + std::string((size_t)len, 'A') + "\t" + qual +
           "\tRG:Z:rg1";
}

std::string writeText(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.file(name);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the path is handed to the driver.
    std::ofstream(path) << text;
    return path;
}

std::string bamOf(const ScratchDir& dir, const std::vector<std::string>& records)
{
    std::string sam = kHeader;
    for (const std::string& r : records)
        sam += r + "\n";
    // The name is fixed, so a second call with the same directory replaces the first BAM. Tests
    // that run several inputs take a new directory for each.
    const std::string bam = dir.file("in.bam");
    samToIndexedBam(sam, bam);
    return bam;
}

// BED spans are 0-based and half-open: 200 target bases lie inside 300 bait bases with 50 to spare
// on each side.
const char kTargets[] = "chr1\t1000\t1200\n";
const char kBaits[] = "chr1\t950\t1250\n";

// HsMetricAlgo on the records with the given target and bait BED texts
// (an empty text leaves that option out) and options.
CommandResult runHs(const ScratchDir& dir, const std::vector<std::string>& records, const std::string& targets,
                    const std::string& baits, std::vector<std::string> options = {})
{
    // The file name matters as well as the content, since the bait set is named after it: BAIT_SET
    // reads "baits", or "targets" when only this list is given. The format is not taken from the
    // extension, so a Picard list may be passed as text too.
    if (!targets.empty())
        options.insert(options.end(), {"--targets_list", writeText(dir, "targets.bed", targets)});
    if (!baits.empty())
        options.insert(options.end(), {"--baits_list", writeText(dir, "baits.bed", baits)});
    return runStages(DRIVER_PATH, {"-r", referencePath(), "-i", bamOf(dir, records)},
                     {{"HsMetricAlgo", options, dir.file("hs.txt")}});
}

std::vector<MetricsTable> hsTables(const ScratchDir& dir, const std::vector<std::string>& records,
                                   const std::string& targets = kTargets, const std::string& baits = kBaits,
                                   const std::vector<std::string>& options = {})
{
    CommandResult run = runHs(dir, records, targets, baits, options);
    // An ASSERT macro can only be used in a function returning void, so a failed run is recorded
    // here and the tables are read anyway; callers that index them check the size or use at().
    EXPECT_EQ(run.status, 0) << run.err;
    return readOurMetrics(dir.file("hs.txt"));
}

struct AccountingCase {
    const char* what;
    std::vector<std::string> records;
    // Values are compared as the printed text, so "0.5" also pins the number format. Columns that
    // are not listed go unchecked.
    std::map<std::string, std::string> expected;
    std::vector<std::string> options = {};
};

// Each pair is a run length and a Phred+33 character: '+' is 10, '#' is 2 and 'I' is 40. The
// lengths must add up to the bases stored by the CIGAR, 100 in the case below.
std::string qualities(std::initializer_list<std::pair<int, char>> runs)
{
    std::string q;
    for (const auto& [n, c] : runs)
        q += std::string((size_t)n, c);
    return q;
}

}  // namespace

// Exclusion shares are fractions of all aligned bases, 200 for a pair. Mates at 1000 and 1050
// overlap by 50, hence 0.25, and the remaining 150 over a target of 200 give a mean of 0.75. In
// the deletion case the left mate keeps its 20 bases before the gap; the 80 after it and the whole
// 10-base deletion are charged, 90 / 200 = 0.45, while 20 + 100 bases stay on target.
TEST(HsMetricStage, ReadAndBaseAccounting)
{
    // Target [1000, 1200), bait [950, 1250); 100-base reads of quality 40.
    const AccountingCase cases[] = {
        {"a secondary read changes nothing",
         {rec("r", 256, 1001)},
         {{"TOTAL_READS", "0"}, {"PF_BASES_ALIGNED", "0"}, {"ON_BAIT_BASES", "0"}, {"ON_TARGET_BASES", "0"}}},
        {"a supplementary read adds bases but no read",
         {rec("r", 2048, 1001)},
         {{"TOTAL_READS", "0"},
          {"PF_UQ_READS_ALIGNED", "0"},
          {"PF_BASES_ALIGNED", "100"},
          {"ON_BAIT_BASES", "100"},
          {"ON_TARGET_BASES", "100"}}},
        {"unmapped reads, placed or not, count as reads only",
         {"u1\t4\tchr1\t1001\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1",
          "u2\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1"},
         {{"TOTAL_READS", "2"},
          {"PF_READS", "2"},
          {"PF_UNIQUE_READS", "2"},
          {"PF_UQ_READS_ALIGNED", "0"},
          {"PF_BASES_ALIGNED", "0"},
          {"OFF_BAIT_BASES", "0"}}},
        {"a QC-failed read is a read, not a PF read, and has no bases",
         {rec("q", 512, 1001), rec("p", 0, 1001)},
         {{"TOTAL_READS", "2"}, {"PF_READS", "1"}, {"PCT_PF_READS", "0.5"}, {"PF_BASES_ALIGNED", "100"}}},
        {"a duplicate counts toward the bait columns, not the coverage",
         {rec("d", 1024, 1001)},
         {{"PF_UNIQUE_READS", "0"},
          {"PF_BASES_ALIGNED", "100"},
          {"PCT_EXC_DUPE", "1"},
          {"ON_BAIT_BASES", "100"},
          {"PF_UQ_READS_ALIGNED", "0"},
          {"PF_UQ_BASES_ALIGNED", "0"},
          {"ON_TARGET_BASES", "0"}}},
        {"mapping quality 19 is below the default 20",
         {rec("m", 0, 1001, 19)},
         {{"PCT_EXC_MAPQ", "1"}, {"PF_UQ_READS_ALIGNED", "1"}, {"ON_TARGET_BASES", "0"}}},
        {"mapping quality 19 passes min_map_qual 19",
         {rec("m", 0, 1001, 19)},
         {{"PCT_EXC_MAPQ", "0"}, {"ON_TARGET_BASES", "100"}},
         {"--min_map_qual", "19"}},
        {"a read at the bait end + 249 is near the bait",
         {rec("n", 0, 1250 + 249 + 1)},
         {{"NEAR_BAIT_BASES", "100"}, {"ON_BAIT_BASES", "0"}, {"OFF_BAIT_BASES", "0"}, {"PCT_EXC_OFF_TARGET", "1"}}},
        {"a read at the bait end + 250 is off the bait",
         {rec("n", 0, 1250 + 250 + 1)},
         {{"NEAR_BAIT_BASES", "0"}, {"OFF_BAIT_BASES", "100"}, {"PCT_OFF_BAIT", "1"}}},
        {"a read half on the bait is half near it",
         {rec("h", 0, 1201)},
         {{"ON_BAIT_BASES", "50"}, {"NEAR_BAIT_BASES", "50"}, {"ON_BAIT_VS_SELECTED", "0.5"}}},
        {"mates 50 bases apart: the left one gives up its 50 overlapping bases",
         {rec("p", 99, 1001, 60, "100M", "=\t1051"), rec("p", 147, 1051, 60, "100M", "=\t1001")},
         {{"PCT_EXC_OVERLAP", "0.25"}, {"ON_TARGET_BASES", "150"}, {"MEAN_TARGET_COVERAGE", "0.75"}}},
        {"clipping off (in capitals) counts both mates whole",
         {rec("p", 99, 1001, 60, "100M", "=\t1051"), rec("p", 147, 1051, 60, "100M", "=\t1001")},
         {{"PCT_EXC_OVERLAP", "0"}, {"ON_TARGET_BASES", "200"}},
         {"--clip_overlapping_reads", "FALSE"}},
        {"mates starting together: the second's overlap is charged but it is not shortened",
         {rec("p", 99, 1001, 60, "100M", "=\t1001"), rec("p", 147, 1001, 60, "100M", "=\t1001")},
         {{"PCT_EXC_OVERLAP", "0.5"}, {"ON_TARGET_BASES", "200"}}},
        {"a deletion reaching past the mate start counts whole in the overlap",
         // Left mate [1000, 1020), deletion [1020, 1030), [1030, 1110); its mate starts at 1025.
         {rec("p", 99, 1001, 60, "20M10D80M", "=\t1026"), rec("p", 147, 1026, 60, "100M", "=\t1001")},
         {{"PCT_EXC_OVERLAP", "0.45"}, {"ON_TARGET_BASES", "120"}}},
        {"a mate on another contig at a larger position clips nothing",
         {rec("x", 65, 1001, 60, "100M", "chr2\t1051")},
         {{"PCT_EXC_OVERLAP", "0"}, {"ON_TARGET_BASES", "100"}}},
        {"quality 2 is excluded anywhere; quality 10 inside a target is both low-quality and off target",
         // [1150, 1160) q10 and [1160, 1200) q40 in the target; [1200, 1210) q2 and [1210, 1250) q40 outside.
         {rec("q", 0, 1151, 60, "100M", "*\t0", qualities({{10, '+'}, {40, 'I'}, {10, '#'}, {40, 'I'}}))},
         {{"PCT_EXC_BASEQ", "0.2"}, {"PCT_EXC_OFF_TARGET", "0.5"}, {"ON_TARGET_BASES", "40"}}},
        {"deleted bases are not covered",
         {rec("d", 0, 1001, 60, "50M10D50M")},
         {{"PF_BASES_ALIGNED", "100"},
          {"ON_TARGET_BASES", "100"},
          {"PCT_TARGET_BASES_1X", "0.5"},
          {"MEAN_TARGET_COVERAGE", "0.5"}}},
        {"inserted bases are not covered", {rec("i", 0, 1001, 60, "50M5I45M")}, {{"ON_TARGET_BASES", "95"}}},
        {"a read on a contig without targets or baits is off both",
         {rec("c", 0, 101, 60, "100M", "*\t0", "", "chr2")},
         {{"OFF_BAIT_BASES", "100"}, {"PCT_EXC_OFF_TARGET", "1"}, {"ZERO_CVG_TARGETS_PCT", "1"}}},
    };
    for (const AccountingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes the same file names, so each one gets its own directory and cannot
        // read the tables of the case before.
        ScratchDir dir;
        const std::vector<MetricsTable> t = hsTables(dir, c.records, kTargets, kBaits, c.options);
        ASSERT_EQ(t.size(), 2u);
        // In the mixed-quality case the low-quality share is the 10 bases at quality 10 plus the
        // 10 at quality 2, or 0.2. The off-target share is the 10 low-quality bases inside the
        // target plus the 40 good ones outside it, or 0.5. The bases at quality 2 outside the
        // target are charged to quality alone, which leaves 40 on target.
        for (const auto& [column, value] : c.expected)
            EXPECT_EQ(t[0].cell(0, column), value) << column;
    }
}

TEST(HsMetricStage, HistogramRows)
{
    ScratchDir dir;
    // Depth 3 over [1000, 1100); [1100, 1200) of the same target stays at 0.
    const std::vector<std::string> reads = {rec("a", 0, 1001), rec("b", 0, 1001), rec("c", 0, 1001)};
    // The first table holds the metrics and the second the histogram. A cap of 2 gives three rows,
    // 0 to 2.
    const std::vector<MetricsTable> capped = hsTables(dir, reads, kTargets, kBaits, {"--coverage_cap", "2"});
    EXPECT_EQ(capped.at(1).columns, (std::vector<std::string>{"coverage", "count", "baseq_count"}));
    // Depths above the cap land in its row; quality 40 has no row of its own.
    EXPECT_EQ(capped.at(1).rows, (std::vector<std::vector<std::string>>{
                                     {"0", "100", "0"}, {"1", "0", "0"}, {"2", "100", "0"}}));

    ScratchDir dir2;
    const std::vector<MetricsTable> wide = hsTables(dir2, reads, kTargets, kBaits, {"--coverage_cap", "50"});
    ASSERT_EQ(wide.at(1).rows.size(), 51u);
    EXPECT_EQ(wide.at(1).rows[3], (std::vector<std::string>{"3", "100", "0"}));
    // One row number serves two scales: a depth for count and a base quality for baseq_count. Row
    // 40 therefore holds the 3 x 100 bases of quality 40, though no position is 40 deep.
    EXPECT_EQ(wide.at(1).rows[40], (std::vector<std::string>{"40", "0", "300"}));

    // No reads: the territories still, every count 0, cap + 1 empty rows.
    ScratchDir dir3;
    const std::vector<MetricsTable> none = hsTables(dir3, {});
    // Design efficiency is target over bait territory, 200 / 300, and needs no reads.
    EXPECT_EQ(none.at(0).cell(0, "BAIT_DESIGN_EFFICIENCY"), "0.666667");
    EXPECT_EQ(none.at(0).cell(0, "GENOME_SIZE"), "8000");
    EXPECT_EQ(none.at(0).cell(0, "TOTAL_READS"), "0");
    EXPECT_EQ(none.at(0).cell(0, "HS_LIBRARY_SIZE"), "0");
    // Without a library size the penalty is 0; the value -1 is kept for a coverage goal that
    // cannot be reached.
    EXPECT_EQ(none.at(0).cell(0, "HS_PENALTY_100X"), "0");
    ASSERT_EQ(none.at(1).rows.size(), 201u);
    EXPECT_EQ(none.at(1).rows[200], (std::vector<std::string>{"200", "0", "0"}));
}

TEST(HsMetricStage, IntervalSets)
{
    const std::vector<std::string> reads = {rec("a", 0, 1001)};
    {
        SCOPED_TRACE("a bait list alone serves as targets too");
        ScratchDir dir;
        const MetricsTable t = hsTables(dir, reads, "", kBaits).at(0);
        // With one list in both roles the territories are equal, so the efficiency is 300 / 300.
        EXPECT_EQ(t.cell(0, "BAIT_SET"), "baits");
        EXPECT_EQ(t.cell(0, "BAIT_DESIGN_EFFICIENCY"), "1");
        EXPECT_EQ(t.cell(0, "TARGET_TERRITORY"), "300");
    }
    {
        SCOPED_TRACE("overlapping and touching targets count once");
        ScratchDir dir;
        const MetricsTable t =
            hsTables(dir, reads, "chr1\t1000\t1200\nchr1\t1100\t1300\nchr1\t1300\t1350\n", kBaits).at(0);
        // The three spans join into [1000, 1350). Adding their lengths without merging would give
        // 450, and bases in the shared part would count twice.
        EXPECT_EQ(t.cell(0, "TARGET_TERRITORY"), "350");
        EXPECT_EQ(t.cell(0, "ON_TARGET_BASES"), "100");
    }
    {
        // Reads cover only the all-A target (GC 0). The chr2 target running
        // past the contig end has G over its part inside (GC 1, not 0.5);
        // the one wholly past the end keeps 0.5. Bases by GC: 200 at 0,
        // 200 at 100, 100 at 50 (20% at 50, 40% at 100, all depth at 0).
        SCOPED_TRACE("targets past the contig end");
        ScratchDir dir;
        const MetricsTable t =
            hsTables(dir, {rec("a", 0, 1001), rec("b", 0, 1101)},
                     "chr1\t1000\t1200\nchr2\t2900\t3100\nchr2\t3500\t3600\n", kBaits)
                .at(0);
        // Territory counts the full length of each span, also the part past the contig end: 200 +
        // 200 + 100.
        EXPECT_EQ(t.cell(0, "TARGET_TERRITORY"), "500");
        // A dropout adds up, bin by bin, how far the share of target bases exceeds the share of
        // depth; bins with a surplus of depth add nothing. GC 0 has 40% of the bases and all the
        // depth, so it adds 0. The bin at 50 belongs to both sides, giving 20 for AT and 20 + 40 =
        // 60 for GC.
        EXPECT_EQ(t.cell(0, "AT_DROPOUT"), "20");
        EXPECT_EQ(t.cell(0, "GC_DROPOUT"), "60");
    }
    {
        SCOPED_TRACE("a Picard interval list");
        ScratchDir dir;
        // Picard lists are 1-based with the end included, so 1001 to 1200 is the same 200 bases as
        // the default BED target.
        const std::string list = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000\nchr1\t1001\t1200\t+\tt1\n";
        const MetricsTable t = hsTables(dir, reads, list, "").at(0);
        EXPECT_EQ(t.cell(0, "TARGET_TERRITORY"), "200");
        EXPECT_EQ(t.cell(0, "BAIT_SET"), "targets");
    }
    // Only the last extension is dropped, so panel.hg38.bed keeps its inner dot. The last dot is
    // looked for in the whole path, which is why /data/v1.2/panel gives v1.
    for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
             {"/data/kits/panel.hg38.bed", "panel.hg38"}, {"panel", "panel"}, {"/data/v1.2/panel", "v1"},
             {"dir/baits.interval_list", "baits"}})
        EXPECT_EQ(baitSetNameOf(path), name) << path;
    // No bases at all gives the neutral 0.5, the value a target wholly past the contig end keeps.
    // Lower case counts like upper case, and N counts in the length only: 4 of 7.
    EXPECT_EQ(gcFractionOf(""), 0.5);
    EXPECT_EQ(gcFractionOf("cgGCAtN"), 4.0 / 7);
}

TEST(HsMetricStage, OptionAndInputErrors)
{
    ScratchDir dir;
    const std::string bam = bamOf(dir, {rec("a", 0, 1001)});
    const std::string targets = writeText(dir, "t.bed", kTargets);
    // This is a well-formed VCF, so the refusal comes from its kind and not from a parsing error.
    const std::string vcf = writeText(dir, "t.vcf",
                                      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t1001\t.\tA\tC\t.\t.\t.\n");
    const std::string unknownContig = writeText(dir, "u.bed", "chr3\t10\t20\n");
    // The contig name is known but its length is 4000 where the reference has 5000; a matching
    // name alone is not enough.
    const std::string wrongLength =
        writeText(dir, "w.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:4000\nchr1\t1001\t1200\t+\tt1\n");
    // All cases share this path and none may create it, so a file left behind by one case also
    // fails the ones after it.
    const std::string out = dir.file("out.txt");
    const std::string e = "HsMetricAlgo: ";
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--bogus", "1", "--targets_list", targets}, e + "invalid option ?; see driver --help algo HsMetricAlgo"},
        {{"--clip_overlapping_reads", "no", "--targets_list", targets},
         e + "clip_overlapping_reads possible values: {true, false} "},
        {{"--coverage_cap", "0", "--targets_list", targets},
         "Error: " + e + "coverage_cap value 0 is out of range [1, 32767]."},
        {{"--coverage_cap", "40000", "--targets_list", targets},
         "Error: " + e + "coverage_cap value 40000 is out of range [1, 32767]."},
        {{"--coverage_cap", "2.5", "--targets_list", targets}, "Error: " + e + "Invalid coverage_cap value 2.5."},
        {{"--min_map_qual", "20x", "--targets_list", targets}, "Error: " + e + "Invalid min_map_qual value 20x."},
        {{"--min_base_qual", "", "--targets_list", targets}, "Error: " + e + "Invalid min_base_qual value ."},
        {{}, e + "missing options --targets_list and --baits_list"},
        {{"--targets_list", dir.file("absent.bed")}, e + "cannot open interval list file " + dir.file("absent.bed")},
        {{"--targets_list", vcf}, e + "invalid interval list file " + vcf},
        {{"--targets_list", targets, "--baits_list", vcf}, e + "invalid interval list file " + vcf},
        {{"--targets_list", unknownContig, "--baits_list", targets},
         e + "the contigs in target list don't match the reference"},
        {{"--targets_list", targets, "--baits_list", unknownContig},
         e + "the contigs in baits list don't match the reference"},
        {{"--targets_list", wrongLength}, e + "the contigs in target list don't match the reference"},
    };
    for (const auto& c : cases) {
        CommandResult run =
            runStages(DRIVER_PATH, {"-r", referencePath(), "-i", bam}, {{"HsMetricAlgo", c.options, out}});
        EXPECT_EQ(run.status, 1) << c.message << "\n" << run.err;
        // The line break is part of the search, so the message has to end where expected; text in
        // front of it is allowed.
        EXPECT_NE(run.err.find(c.message + "\n"), std::string::npos) << run.err;
        EXPECT_FALSE(std::ifstream(out).good()) << c.message;
    }
    {
        // The index promises bases the file no longer holds.
        ScratchDir cut;
        const std::string ref = cut.file("ref.fa");
        std::ofstream(ref) << ">chr1\n" << std::string(5000, 'A') << "\n>chr2\n" << std::string(3000, 'C') << "\n";
        // The order matters: the index is made while the file is whole, so it still lists chr1
        // with 5000 bases after the cut. Indexing afterwards would record the short contig and the
        // fetch would not fail in this way.
        mustRun({"/usr/bin/samtools", "faidx", ref});
        mustRun({"/usr/bin/truncate", "-s", "3000", ref});
        // The target starts at base 4000, beyond the 3000 bytes that remain. The error names it
        // 1-based with the end included, 4001-4100.
        const std::string beyond = writeText(cut, "t.bed", "chr1\t4000\t4100\n");
        CommandResult run =
            runStages(DRIVER_PATH, {"-r", ref, "-i", bam}, {{"HsMetricAlgo", {"--targets_list", beyond}, out}});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Error: HsMetricAlgo: Failed to fetch reference bases chr1:4001-4100\n"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(std::ifstream(out).good());
    }
    // The length mismatch is run again because the table above checks only the general message;
    // this line names the contig and both sizes.
    CommandResult run = runStages(DRIVER_PATH, {"-r", referencePath(), "-i", bam},
                                  {{"HsMetricAlgo", {"--targets_list", wrongLength}, out}});
    EXPECT_NE(run.err.find("Contig chr1 from the interval list has an unexpected size 4000 != 5000"), std::string::npos)
        << run.err;
    run = runCommand({DRIVER_PATH, "-r", referencePath(), "-i", bam, "--algo", "HsMetricAlgo", "--targets_list",
                      targets, out, dir.file("second.txt")});
    EXPECT_NE(run.err.find(e + "extra argument after output\n"), std::string::npos) << run.err;

    // Help goes to stderr, exits with 0 and creates no output although a path is given.
    run = runCommand({DRIVER_PATH, "--help", "--algo", "HsMetricAlgo", out});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Usage for HsMetricAlgo:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                           "         --algo HsMetricAlgo --targets_list targets --baits_list baits \\\n"
                           "         hs_metrics.txt\n\nOptions for HsMetricAlgo:\n"
                           "      --targets_list    Targets location interval list file\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("      --coverage_cap    Maximum coverage limit for histogram\n"), std::string::npos);
    EXPECT_FALSE(std::ifstream(out).good());
}

namespace {

// Reads on chr1 of a header built here, one aligned block each.
struct Reads {
    // The group points at the header member of this same object, so a Reads must stay where it was
    // built: a copy would have a group that still refers to the header of the source.
    Reads() : header({}, nullptr)
    {
        header.contigs.push_back(Contig{"chr1", 0, 100000});
        group.header = &header;
    }

    // The quality and CIGAR pointers of the base refer to members of this object, so it must not
    // be copied and must outlive every use of the read.
    struct OneBlock : Read {
        // A BAM CIGAR word holds the length above the low four bits and the operation in them,
        // with 0 for M. A block of 100 is thus 1600, and the shift alone encodes an aligned block.
        // The qualities are plain Phred numbers, not characters.
        OneBlock(ReadGroup* rg, Locus start, uint32_t length, uint16_t f, uint8_t quality)
            : q(length, quality), word(length << 4)
        {
            readGroup = rg;
            tid = 0;
            flag = f;
            pos = start;
            end = start + length;
            len = (int32_t)length;
            quals = q.data();
            // Mapping quality 60 clears the default minimum of 20, so these reads are never
            // dropped for it.
            qual = 60;
            cigar = (const uint8_t*)&word;
            n_cigar_op = 1;
        }
        std::vector<uint8_t> q;
        uint32_t word;
    };

    // Hands n reads of [start, start + length) to m.
    void feed(ReadMetrics& m, int n, Locus start, uint32_t length, uint16_t flag = 0, uint8_t quality = 40)
    {
        for (int i = 0; i < n; ++i) {
            // The read is gone after each pass of the loop, so the metrics can keep counts but no
            // pointer to it.
            OneBlock r(&group, start, length, flag, quality);
            m.handleRead(&r, "", 0);
        }
    }

    ReadFileHeader header;
    ReadGroup group;
};

// Targets on chr1 given as [start, end) pairs, each its own bait, with GC 0.5.
std::unique_ptr<HsMetricBuilder> builderOf(const std::vector<std::pair<Locus, Locus>>& spans,
                                           HsMetricOptions options = {})
{
    TargetsByContig targets;
    BaitSetInfo info;
    for (const auto& [start, end] : spans) {
        IntervalList::Target t;
        t.start = start;
        t.end = end;
        targets["chr1"].push_back(t);
        // Lengths are simply added and the spans go in as given, with no sorting or merging, so
        // callers pass ascending spans that do not overlap.
        info.targetTerritory += end - start;
        // One GC value is pushed for each target, which keeps this list parallel to the targets of
        // the contig.
        info.targetGc["chr1"].push_back(0.5);
    }
    info.baitTerritory = info.targetTerritory;
    info.genomeSize = 100000;
    TargetsByContig baits = targets;
    return std::make_unique<HsMetricBuilder>(options, info, targets, (int64_t)spans.size(), baits,
                                             (int64_t)spans.size());
}

// The cast is to a reference, so metrics of another kind throw std::bad_cast instead of yielding a
// null pointer.
HsMetric& hs(std::unique_ptr<ReadMetrics>& m) { return dynamic_cast<HsMetric&>(*m); }

}  // namespace

TEST(HsMetricAccumulator, LibrarySize)
{
    const struct {
        // The estimate is the size X that solves unique / X = 1 - exp(-pairs / X): for 1000 pairs
        // and 900 unique, X = 4660 gives 900. Scaling both counts by ten scales the result, hence
        // 466. Without duplicates the equation has no finite solution, and without unique pairs
        // there is nothing to estimate; both give 0.
        int64_t pairs, unique, expected;
    } cases[] = {
        {1000, 900, 4660},
        {100, 90, 466},
        {100, 100, 0},
        {0, 0, 0},
        {100, 0, 0},
        // Where rounding zeroes the equation, Picard stops raising the bound there.
        {100000001, 100000000, 5000000050000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(libraryComplexityEstimate(c.pairs, c.unique), c.expected) << c.pairs << " " << c.unique;
}

TEST(HsMetricAccumulator, PenaltiesWithoutOnTargetPairBases)
{
    auto builder = builderOf({{0, 100}});
    std::unique_ptr<ReadMetrics> m(builder->create());
    HsMetric& h = hs(m);
    // The counters are set directly, as if reads had been seen, and have to be in place before
    // finalize, which derives the library size and the penalties from them. The on-target bases of
    // pairs are left unset on purpose.
    h.TOTAL_READS = 2000;
    h.selectedPairs = 1000;
    h.selectedUniquePairs = 900;
    h.ON_TARGET_BASES = 5000;
    h.PF_UQ_BASES_ALIGNED = 10000;
    h.finalize();
    EXPECT_EQ(h.HS_LIBRARY_SIZE, 4660);
    // The library size is known, but no pair base fell on a target, so no amount of sequencing
    // reaches the goal and every penalty is -1.
    for (double p : {h.HS_PENALTY_10X, h.HS_PENALTY_20X, h.HS_PENALTY_30X, h.HS_PENALTY_40X, h.HS_PENALTY_50X,
                     h.HS_PENALTY_100X})
        EXPECT_EQ(p, -1);
    // A library size of 0 is tested first and gives 0, even with the same counters that give -1
    // above.
    EXPECT_EQ(hsPenaltyOrZero(0, builder->info(), h, 10), 0);
}

TEST(HsMetricAccumulator, CoverageSummaryAndDropouts)
{
    // One target of 100 bases: 20 at depth 0, 80 at depth 10; another uncovered.
    auto builder = builderOf({{0, 100}, {200, 300}});
    std::unique_ptr<ReadMetrics> m(builder->create());
    Reads reads;
    // Ten reads over [20, 100) leave the first 20 bases of the first target bare and never touch
    // the second target.
    reads.feed(*m, 10, 20, 80);
    HsMetric& h = hs(m);
    h.finalize();
    EXPECT_EQ(h.ZERO_CVG_TARGETS_PCT, 0.5);
    // 20% of the covered bases is 20, which depth 0 alone reaches.
    EXPECT_EQ(h.FOLD_80_BASE_PENALTY, 0);
    // The denominator is the whole territory, 200 bases, so the uncovered target pulls the share
    // and the mean down.
    EXPECT_EQ(h.PCT_TARGET_BASES_10X, 80.0 / 200);
    EXPECT_EQ(h.MEAN_TARGET_COVERAGE, 800.0 / 200);
    // Every target at GC 0.5: one bin, no dropout.
    EXPECT_EQ(h.AT_DROPOUT, 0);
    EXPECT_EQ(h.GC_DROPOUT, 0);
    // Bare bases of both targets are counted: 20 in the first and 100 in the second.
    EXPECT_EQ(h.cappedCoverageHistogram[0], 120);
    EXPECT_EQ(h.cappedCoverageHistogram[10], 80);

    // 30 at depth 1 and 70 at depth 5: 20 bases are reached at depth 1.
    std::unique_ptr<ReadMetrics> m2(builder->create());
    // One read spans the target and four more cover [30, 100), which makes depths 1 and 5.
    reads.feed(*m2, 1, 0, 100);
    reads.feed(*m2, 4, 30, 70);
    hs(m2).finalize();
    // The depth sum is 30 x 1 + 70 x 5 = 380, and the mean of 1.9 is over both targets, while the
    // depth of 1 that divides it is found among the 100 bases of the covered target only.
    EXPECT_DOUBLE_EQ(hs(m2).FOLD_80_BASE_PENALTY, (30 + 350) / 200.0 / 1);
}

TEST(HsMetricAccumulator, DepthSaturatesInShardsAndMerges)
{
    auto builder = builderOf({{100, 110}});
    Reads reads;
    std::unique_ptr<ReadMetrics> stage(builder->create()), shard1(builder->create()), shard2(builder->create());
    // Position 105 is offset 5 in the target. Depth stops at 32767, the largest signed 16-bit
    // value, where 40000 would wrap to a negative number.
    reads.feed(*shard1, 40000, 105, 1);
    reads.feed(*shard2, 40000, 105, 1);
    reads.feed(*shard2, 2, 104, 1);
    // The depth maps are keyed by the address of the builder's own target, which the stage and its
    // shards share; a copy with equal coordinates would not be found.
    const IntervalList::Target* t = &builder->targets().at("chr1")[0];
    EXPECT_EQ(hs(shard1).highQualityDepth.at(t)[5], 32767);
    stage->merge(*shard1);
    stage->merge(*shard2);
    // Adding two full shards must saturate again, since 32767 + 32767 does not fit either. Offset
    // 4 shows that small depths still add exactly.
    EXPECT_EQ(hs(stage).highQualityDepth.at(t)[5], 32767);
    EXPECT_EQ(hs(stage).highQualityDepth.at(t)[4], 2);
    EXPECT_EQ(hs(stage).unfilteredDepth.at(t)[5], 32767);
    // The read counter has no such limit: 40000 + 40000 + 2.
    EXPECT_EQ(hs(stage).TOTAL_READS, 80002);

    // Merging metrics of another kind has to throw rather than mix counters.
    InsertSizeMetricBuilder other({});
    std::unique_ptr<ReadMetrics> wrong(other.create());
    EXPECT_THROW(stage->merge(*wrong), std::bad_cast);
}

TEST(HsMetricAccumulator, DebugDumpLines)
{
    auto builder = builderOf({{99, 102}, {200, 210}});
    Reads reads;
    std::unique_ptr<ReadMetrics> m(builder->create());
    // Three reads cover offsets 0 and 1 and one more covers offset 1, so the depths are 3, 4, 0
    // with a sum of 7. The line prints the target 1-based with the end included, 100-102 for [99,
    // 102).
    reads.feed(*m, 3, 99, 2);
    reads.feed(*m, 1, 100, 1);
    // Low-quality bases reach only the unfiltered depth: no line for that target.
    reads.feed(*m, 1, 200, 5, 0, 10);
    EXPECT_EQ(hs(m).debugDumpLines(), std::vector<std::string>{"chr1:100-102:7:3, 4, 0"});
}

TEST(HsMetricAccumulator, DepthSumsOfLongDeepTargetsDoNotOverflow)
{
    // 1,000,000 bases at depth 3000 sum to 3e9, beyond 32 bits.
    auto builder = builderOf({{0, 1000000}, {2000000, 2000100}});
    std::unique_ptr<ReadMetrics> m(builder->create());
    HsMetric& h = hs(m);
    const IntervalList::Target* deep = &builder->targets().at("chr1")[0];
    const IntervalList::Target* shallow = &builder->targets().at("chr1")[1];
    // The depths are written straight into the map, which spares feeding 3000 reads of a million
    // bases. Each vector needs one entry for every base of its target.
    h.highQualityDepth[deep].assign(1000000, 3000);
    h.highQualityDepth[shallow].assign(100, 1);
    const std::vector<std::string> lines = h.debugDumpLines();
    ASSERT_EQ(lines.size(), 2u);
    // Only the start of the line is compared, and the failure text is cut to 60 characters,
    // because the full line lists a million depths.
    EXPECT_EQ(lines[0].rfind("chr1:1-1000000:3000000000:3000, 3000, ", 0), 0u) << lines[0].substr(0, 60);
    // The second sum starts again from 0, so nothing of the deep target carries over into it.
    EXPECT_EQ(lines[1].rfind("chr1:2000001-2000100:100:1, 1, ", 0), 0u);
}
