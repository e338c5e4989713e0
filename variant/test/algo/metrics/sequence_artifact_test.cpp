// SequenceArtifactMetricsAlgo on small BAMs written here: which bases are
// counted (read tests, insert size, base quality, contig ends, N in the
// context, known sites), the pro/con orientation with and without tandem
// reads, the double recording in the reverse-complement context, libraries
// and the sample alias; then the tables: rates, scores and their formats,
// worst contexts, the error-summary fold, the oxidation rows, the options'
// errors and the same files for any thread count and shard size.
#include "algo/metrics/ArtifactCounts.h"
#include "algo/metrics/metrics_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

// t1 (40 bases): a C in context A_A at 5, a G in context T_T at 14, an N at
// 20; t2 (2000 bases) of repeats; t3 (11 bases) with a C in context G_T at 5.
const char kT1[] = "CAAAACAAAATTTTGTTTACNAAAAAAAAAAAAAAAAAAC";

struct Fixture {
    Fixture()
    {
        ref = dir.file("ref.fa");
        std::string t2;
        for (int i = 0; i < 2000; ++i)
            t2 += "ACGTTGCAAGCTTACG"[(i * 7 + i / 3) % 16];
        std::ofstream(ref) << ">t1\n" << kT1 << "\n>t2\n" << t2 << "\n>t3\nTTTTGCTTTTT\n";
        mustRun({"/usr/bin/samtools", "faidx", ref});
    }
    ScratchDir dir;
    std::string ref;
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

const char kHeader[] = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:t1\tLN:40\n@SQ\tSN:t2\tLN:2000\n"
                       "@RG\tID:rg1\tSM:S1\tLB:lib1\n";

// A SAM record in read group rg1 (or rg): name, flag, 1-based position,
// CIGAR, bases, TLEN, one quality letter for every base.
std::string rec(const std::string& name, int flag, int pos, const std::string& cigar, const std::string& seq,
                int tlen = 100, char qual = 'I', int mapq = 60, const std::string& rg = "rg1",
                const std::string& contig = "t1")
{
    const std::string quals = seq == "*" ? "*" : std::string(seq.size(), qual);
    return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
           std::to_string(mapq) + "\t" + cigar + "\t=\t" + std::to_string(pos + 200) + "\t" + std::to_string(tlen) +
           "\t" + seq + "\t" + quals + (rg.empty() ? "" : "\tRG:Z:" + rg);
}

// One table: the header's columns and the rows, each by column name.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::map<std::string, std::string>> rows;
    std::string firstLine;

    // The row of library, substitution and context (REF/ALT/CONTEXT).
    const std::map<std::string, std::string>& at(const std::string& lib, const std::string& ref,
                                                 const std::string& alt, const std::string& context = "") const
    {
        for (const auto& r : rows)
            if ((!r.count("LIBRARY") || r.at("LIBRARY") == lib) && r.at("REF_BASE") == ref &&
                r.at("ALT_BASE") == alt && (context.empty() || r.at("CONTEXT") == context))
                return r;
        throw std::runtime_error("no row " + lib + " " + ref + ">" + alt + " " + context);
    }
};

Table readTable(const std::string& path)
{
    Table t;
    const std::vector<std::string> lines = splitLines(readFile(path));
    if (lines.size() < 2)
        throw std::runtime_error("short table " + path);
    t.firstLine = lines[0];
    t.columns = splitTabs(lines[1]);
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> cells = splitTabs(lines[i]);
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < cells.size() && k < t.columns.size(); ++k)
            row[t.columns[k]] = cells[k];
        t.rows.push_back(row);
    }
    return t;
}

const char* const kSuffixes[] = {".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics",
                                 ".bait_bias_detail_metrics",  ".bait_bias_summary_metrics",
                                 ".error_summary_metrics",     ".oxog_metrics"};

struct ArtifactRun {
    CommandResult result;
    std::string prefix;
    Table table(const char* suffix) const { return readTable(prefix + suffix); }
    Table preDetail() const { return table(".pre_adapter_detail_metrics"); }
    Table baitDetail() const { return table(".bait_bias_detail_metrics"); }
};

// The stage over a BAM of header and records.
ArtifactRun runArtifacts(const ScratchDir& dir, const std::string& header, const std::vector<std::string>& records,
                         const std::vector<std::string>& options = {},
                         const std::vector<std::string>& driverArgs = {}, const std::string& tag = "art")
{
    std::string sam = header;
    for (const std::string& r : records)
        sam += r + "\n";
    const std::string bam = dir.file(tag + ".bam");
    samToIndexedBam(sam, bam);
    ArtifactRun run;
    run.prefix = dir.file(tag);
    std::vector<std::string> args = {"-r", fixture().ref, "-i", bam};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    run.result = runStages(DRIVER_PATH, args, {{"SequenceArtifactMetricsAlgo", options, run.prefix}});
    return run;
}

int64_t sumColumn(const Table& t, const std::string& column)
{
    int64_t n = 0;
    for (const auto& r : t.rows)
        n += std::stoll(r.at(column));
    return n;
}

// Bases counted: each adds six cells' worth of pre-adapter counts.
int64_t countedBases(const ArtifactRun& run)
{
    const Table t = run.preDetail();
    return (sumColumn(t, "PRO_REF_BASES") + sumColumn(t, "CON_REF_BASES")) / 6 +
           (sumColumn(t, "PRO_ALT_BASES") + sumColumn(t, "CON_ALT_BASES")) / 2;
}

std::vector<std::string> counts(const std::map<std::string, std::string>& row, const std::vector<std::string>& cols)
{
    std::vector<std::string> out;
    for (const std::string& c : cols)
        out.push_back(row.at(c));
    return out;
}

const std::vector<std::string> kPreCounts = {"PRO_REF_BASES", "PRO_ALT_BASES", "CON_REF_BASES", "CON_ALT_BASES"};
const std::vector<std::string> kBaitCounts = {"FWD_CXT_REF_BASES", "FWD_CXT_ALT_BASES", "REV_CXT_REF_BASES",
                                              "REV_CXT_ALT_BASES"};
using V = std::vector<std::string>;

}  // namespace

// A reference base at the C of A_A counts in C>A, C>G and C>T of ACA on the
// read's side and forward, and in G>A, G>C and G>T of TGT on the other side
// and reverse; an alternative base only in its own substitution and the
// complemented one.
TEST(SequenceArtifactCounting, EachBaseCountsInItsContextAndTheReverseComplement)
{
    ScratchDir dir;
    ArtifactRun run = runArtifacts(dir, kHeader, {rec("r1", 67, 6, "1M", "C")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    Table pre = run.preDetail(), bait = run.baitDetail();
    for (const char* alt : {"A", "G", "T"}) {
        EXPECT_EQ(counts(pre.at("lib1", "C", alt, "ACA"), kPreCounts), (V{"1", "0", "0", "0"})) << alt;
        EXPECT_EQ(counts(bait.at("lib1", "C", alt, "ACA"), kBaitCounts), (V{"1", "0", "0", "0"})) << alt;
    }
    for (const char* alt : {"A", "C", "T"}) {
        EXPECT_EQ(counts(pre.at("lib1", "G", alt, "TGT"), kPreCounts), (V{"0", "0", "1", "0"})) << alt;
        EXPECT_EQ(counts(bait.at("lib1", "G", alt, "TGT"), kBaitCounts), (V{"0", "0", "1", "0"})) << alt;
    }
    EXPECT_EQ(sumColumn(pre, "PRO_REF_BASES") + sumColumn(pre, "CON_REF_BASES"), 6);

    run = runArtifacts(dir, kHeader, {rec("r1", 67, 6, "1M", "A")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    pre = run.preDetail();
    bait = run.baitDetail();
    EXPECT_EQ(counts(pre.at("lib1", "C", "A", "ACA"), kPreCounts), (V{"0", "1", "0", "0"}));
    EXPECT_EQ(counts(bait.at("lib1", "C", "A", "ACA"), kBaitCounts), (V{"0", "1", "0", "0"}));
    EXPECT_EQ(counts(pre.at("lib1", "G", "T", "TGT"), kPreCounts), (V{"0", "0", "0", "1"}));
    EXPECT_EQ(counts(bait.at("lib1", "G", "T", "TGT"), kBaitCounts), (V{"0", "0", "0", "1"}));
    EXPECT_EQ(sumColumn(pre, "PRO_ALT_BASES") + sumColumn(pre, "CON_ALT_BASES"), 2);
    EXPECT_EQ(sumColumn(pre, "PRO_REF_BASES") + sumColumn(pre, "CON_REF_BASES"), 0);
}

// Pro side: a forward first mate or a reverse second mate; with tandem
// reads, any forward read.
TEST(SequenceArtifactCounting, OrientationFollowsMateAndStrand)
{
    struct Case {
        int flag;
        bool tandem;
        bool pro;
    } cases[] = {
        {67, false, true},
        {83, false, false},
        {131, false, false},
        {147, false, true},
        {67, true, true},
        {83, true, false},
        {131, true, true},
        {147, true, false},
        // Without 0x1 the 0x80 bit does not make a second mate.
        {128, false, true},
        {144, false, false},
        {0, false, true},
        {16, false, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        std::vector<std::string> options = {"--include_unpaired", "true"};
        if (c.tandem)
            options.insert(options.end(), {"--tandem_reads", "true"});
        ArtifactRun run = runArtifacts(dir, kHeader, {rec("r", c.flag, 6, "1M", "C")}, options);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        const V expected = c.pro ? V{"1", "0", "0", "0"} : V{"0", "0", "1", "0"};
        EXPECT_EQ(counts(run.preDetail().at("lib1", "C", "T", "ACA"), kPreCounts), expected)
            << c.flag << " tandem " << c.tandem;
    }
}

// Which reads and bases count, one base at the C of A_A each.
TEST(SequenceArtifactCounting, ReadAndBaseTests)
{
    struct Case {
        std::string name;
        int flag;
        int tlen;
        char qual;
        int mapq;
        std::string base;
        std::vector<std::string> options;
        int64_t counted;
    } cases[] = {
        {"tlen 600", 67, 600, 'I', 60, "C", {}, 1},
        {"tlen -600", 67, -600, 'I', 60, "C", {}, 1},
        {"tlen 601", 67, 601, 'I', 60, "C", {}, 0},
        {"tlen 60", 67, 60, 'I', 60, "C", {}, 1},
        {"tlen 59", 67, 59, 'I', 60, "C", {}, 0},
        {"no maximum", 67, 5000, 'I', 60, "C", {"--max_insert_size", "0"}, 1},
        {"own limits", 67, 40, 'I', 60, "C", {"--min_insert_size", "30", "--max_insert_size", "50"}, 1},
        {"unpaired excluded", 0, 0, 'I', 60, "C", {}, 0},
        {"unpaired included", 0, 0, 'I', 60, "C", {"--include_unpaired", "true"}, 1},
        {"unpaired ignores limits", 67, 5000, 'I', 60, "C", {"--include_unpaired", "true"}, 1},
        {"mapq 29", 67, 100, 'I', 29, "C", {}, 0},
        {"mapq 30", 67, 100, 'I', 30, "C", {}, 1},
        {"own mapq", 67, 100, 'I', 5, "C", {"--min_map_qual", "5"}, 1},
        {"duplicate", 67 | 0x400, 100, 'I', 60, "C", {}, 0},
        {"duplicate included", 67 | 0x400, 100, 'I', 60, "C", {"--include_duplicates", "true"}, 1},
        {"qc fail", 67 | 0x200, 100, 'I', 60, "C", {}, 0},
        {"qc fail included", 67 | 0x200, 100, 'I', 60, "C", {"--include_non_pf_reads", "true"}, 1},
        {"secondary", 67 | 0x100, 100, 'I', 60, "C", {}, 0},
        {"supplementary", 67 | 0x800, 100, 'I', 60, "C", {}, 1},
        {"base quality 19", 67, 100, '4', 60, "C", {}, 0},
        {"base quality 20", 67, 100, '5', 60, "C", {}, 1},
        {"own base quality", 67, 100, '+', 60, "C", {"--min_base_qual", "10"}, 1},
        {"read base N", 67, 100, 'I', 60, "N", {}, 0},
        {"no stored bases", 67, 100, 'I', 60, "*", {}, 0},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        ArtifactRun run =
            runArtifacts(dir, kHeader, {rec("r", c.flag, 6, "1M", c.base, c.tlen, c.qual, c.mapq)}, c.options);
        ASSERT_EQ(run.result.status, 0) << c.name << "\n" << run.result.err;
        EXPECT_EQ(countedBases(run), c.counted) << c.name;
    }
}

// Positions closer than c to a contig end, or with a non-ACGT letter in the
// context, are never counted; insertions, deletions and clips add nothing.
TEST(SequenceArtifactCounting, ContigEndsContextAndCigar)
{
    struct Case {
        std::string name;
        int pos;
        std::string cigar;
        std::string seq;
        int context;
        int64_t counted;
    } cases[] = {
        {"start c0", 1, "5M", "CAAAA", 0, 5},
        {"start c1", 1, "5M", "CAAAA", 1, 4},
        {"start c2", 1, "5M", "CAAAA", 2, 3},
        {"end c0", 36, "5M", "AAAAC", 0, 5},
        {"end c1", 36, "5M", "AAAAC", 1, 4},
        {"end c2", 36, "5M", "AAAAC", 2, 3},
        // 19 has N on its right, 20 is N, 21 has N on its left.
        {"N in context", 18, "7M", "TACAAAA", 1, 4},
        {"N at c0", 18, "7M", "TACAAAA", 0, 6},
        {"clips and indels", 5, "2S2M1I1M2D2M3S", "GGACTAAAATT", 1, 5},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        ArtifactRun run = runArtifacts(dir, kHeader, {rec("r", 67, c.pos, c.cigar, c.seq)},
                                       {"--context_size", std::to_string(c.context)});
        ASSERT_EQ(run.result.status, 0) << c.name << "\n" << run.result.err;
        EXPECT_EQ(countedBases(run), c.counted) << c.name;
    }
}

// Bases on a known site's REF span are skipped; the base just past it counts.
TEST(SequenceArtifactCounting, KnownSitesAreSkipped)
{
    ScratchDir dir;
    const std::string vcf = dir.file("known.vcf.gz");
    std::ofstream(dir.file("known.vcf")) << "##fileformat=VCFv4.2\n##contig=<ID=t1,length=40>\n"
                                            "##contig=<ID=t2,length=2000>\n"
                                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                            "t1\t6\t.\tCA\tC\t.\t.\t.\n";
    mustRun({"/usr/bin/bcftools", "view", "-Oz", "-o", vcf, dir.file("known.vcf")});
    mustRun({"/usr/bin/bcftools", "index", "-t", vcf});
    const std::vector<std::string> reads = {rec("r", 67, 5, "5M", "ACAAA")};
    ArtifactRun plain = runArtifacts(dir, kHeader, reads);
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    EXPECT_EQ(countedBases(plain), 5);
    ArtifactRun known = runArtifacts(dir, kHeader, reads, {"--dbsnp", vcf});
    ASSERT_EQ(known.result.status, 0) << known.result.err;
    EXPECT_EQ(countedBases(known), 3);
    // 0-based 7 (A in A_A), just past the span, still counts.
    EXPECT_EQ(known.preDetail().at("lib1", "A", "C", "AAA").at("PRO_REF_BASES"), "2");
}

// Libraries by LB in header order, "UnknownLibrary" without one; the sample
// alias joins the distinct samples.
TEST(SequenceArtifactCounting, LibrariesAndSampleAlias)
{
    const std::string header =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:t1\tLN:40\n@SQ\tSN:t2\tLN:2000\n"
        "@RG\tID:rgA\tSM:S1\tLB:libX\n@RG\tID:rgN\tSM:S2\n@RG\tID:rgB\tSM:S1\tLB:libX\n";
    ScratchDir dir;
    ArtifactRun run =
        runArtifacts(dir, header,
                     {rec("a", 67, 6, "1M", "C", 100, 'I', 60, "rgA"), rec("b", 67, 6, "1M", "A", 100, 'I', 60, "rgB"),
                      rec("n", 67, 6, "1M", "C", 100, 'I', 60, "rgN")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const Table pre = run.preDetail();
    ASSERT_EQ(pre.rows.size(), 2u * 12 * 16);
    EXPECT_EQ(pre.rows.front().at("LIBRARY"), "libX");
    EXPECT_EQ(pre.rows.back().at("LIBRARY"), "UnknownLibrary");
    for (const auto& r : pre.rows)
        EXPECT_EQ(r.at("SAMPLE_ALIAS"), "S1,S2");
    EXPECT_EQ(counts(pre.at("libX", "C", "A", "ACA"), kPreCounts), (V{"1", "1", "0", "0"}));
    EXPECT_EQ(counts(pre.at("UnknownLibrary", "C", "A", "ACA"), kPreCounts), (V{"1", "0", "0", "0"}));
    const Table errors = run.table(".error_summary_metrics");
    ASSERT_EQ(errors.rows.size(), 12u);
    // libX first: its C>A row folds in G>T, so one alt from each side.
    EXPECT_EQ(errors.rows[3].at("ALT_COUNT"), "2");
    EXPECT_EQ(errors.rows[9].at("ALT_COUNT"), "0");
}

// ---- tables

namespace {

const char kT3Header[] = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:t1\tLN:40\n@SQ\tSN:t2\tLN:2000\n@SQ\tSN:t3\tLN:11\n"
                         "@RG\tID:rg1\tSM:S1\tLB:lib1\n";

std::string t3Read(const std::string& name, int flag, const std::string& base)
{
    return rec(name, flag, 6, "1M", base, 100, 'I', 60, "rg1", "t3");
}

// The line of a table file whose first fields are the given prefix.
std::string lineStarting(const std::string& path, const std::string& prefix)
{
    for (const std::string& line : splitLines(readFile(path)))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line;
    return "";
}

}  // namespace

// One alternative base on the pro side: its cell has rate 1 and Q 0; the
// complemented cell sees it on the con side (pre-adapter rate at the floor)
// and in the reverse context (bait-bias rate at the floor); empty cells
// show 0.000000 and Q 100; the worst contexts fall on the observed one, and
// on the first context (with N flanks for the pre and post groups) on ties.
TEST(SequenceArtifactTables, RatesScoresAndWorstContexts)
{
    ScratchDir dir;
    ArtifactRun run = runArtifacts(dir, kT3Header, {t3Read("r", 67, "A")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string p = run.prefix;
    EXPECT_EQ(lineStarting(p + ".pre_adapter_detail_metrics", "S1\tlib1\tC\tA\tGCT\t"),
              "S1\tlib1\tC\tA\tGCT\t0\t1\t0\t0\t1.000000\t0");
    EXPECT_EQ(lineStarting(p + ".pre_adapter_detail_metrics", "S1\tlib1\tG\tT\tAGC\t"),
              "S1\tlib1\tG\tT\tAGC\t0\t0\t0\t1\t0.000000\t100");
    EXPECT_EQ(lineStarting(p + ".pre_adapter_detail_metrics", "S1\tlib1\tT\tG\tTTT\t"),
              "S1\tlib1\tT\tG\tTTT\t0\t0\t0\t0\t0.000000\t100");
    EXPECT_EQ(lineStarting(p + ".bait_bias_detail_metrics", "S1\tlib1\tC\tA\tGCT\t"),
              "S1\tlib1\tC\tA\tGCT\t0\t1\t0\t0\t1.000000\t0.000000\t1.000000\t0");
    EXPECT_EQ(lineStarting(p + ".bait_bias_detail_metrics", "S1\tlib1\tG\tT\tAGC\t"),
              "S1\tlib1\tG\tT\tAGC\t0\t0\t0\t1\t0.000000\t1.000000\t0.000000\t100");
    EXPECT_EQ(lineStarting(p + ".pre_adapter_summary_metrics", "S1\tlib1\tC\tA\t"),
              "S1\tlib1\tC\tA\t0\tGCT\t0\tGCN\t0\tNCT\t0\tNA");
    EXPECT_EQ(lineStarting(p + ".pre_adapter_summary_metrics", "S1\tlib1\tG\tT\t"),
              "S1\tlib1\tG\tT\t100\tAGA\t100\tAGN\t100\tNGA\t100\tOxoG");
    EXPECT_EQ(lineStarting(p + ".pre_adapter_summary_metrics", "S1\tlib1\tC\tT\t"),
              "S1\tlib1\tC\tT\t100\tACA\t100\tACN\t100\tNCA\t100\tDeamination");
    EXPECT_EQ(lineStarting(p + ".bait_bias_summary_metrics", "S1\tlib1\tC\tA\t"),
              "S1\tlib1\tC\tA\t0\tGCT\t0\tGCN\t0\tNCT\t0\tCref");
    EXPECT_EQ(lineStarting(p + ".bait_bias_summary_metrics", "S1\tlib1\tG\tT\t"),
              "S1\tlib1\tG\tT\t100\tAGA\t100\tAGN\t100\tNGA\t100\tGref");
    // The G>T cell of AGC lands on the row of its reverse complement GCT.
    EXPECT_EQ(lineStarting(p + ".oxog_metrics", "S1\tlib1\tGCT\t"),
              "S1\tlib1\tGCT\t0\t1\t0\t0\t0\t1\t0\t0.000000\t100\t0\t0\t1\t0\t1.000000\t0\t0.000000\t100");
    const Table oxo = run.table(".oxog_metrics");
    std::vector<std::string> contexts;
    for (const auto& r : oxo.rows)
        contexts.push_back(r.at("CONTEXT"));
    const std::vector<std::string> expected = {"ACA", "ACC", "ACG", "ACT", "CCA", "CCC", "CCG", "CCT",
                                               "GCA", "GCC", "GCG", "GCT", "TCA", "TCC", "TCG", "TCT"};
    EXPECT_EQ(contexts, expected);
    EXPECT_EQ(readFile(p + ".error_summary_metrics").substr(readFile(p + ".error_summary_metrics").find('\n') + 1),
              "REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE\n"
              "A\tC\tA>C\t0\t0\t0.000000\nA\tG\tA>G\t0\t0\t0.000000\nA\tT\tA>T\t0\t0\t0.000000\n"
              "C\tA\tC>A\t0\t2\t1.000000\nC\tG\tC>G\t0\t0\t0.000000\nC\tT\tC>T\t0\t0\t0.000000\n");
    // Every file: the command line, the header, the rows.
    for (const char* suffix : kSuffixes) {
        const std::string text = readFile(p + suffix);
        EXPECT_EQ(text.rfind("#MirovaneCommandLine: ", 0), 0u) << suffix;
        EXPECT_NE(text.find("--algo SequenceArtifactMetricsAlgo " + p + "\n"), std::string::npos) << suffix;
        EXPECT_EQ(text.find("\n\n"), std::string::npos) << suffix;
    }
}

// Rates print rounded to six decimals, detail scores as integers, summary
// scores in %g form; the error summary folds each substitution with its
// complement.
TEST(SequenceArtifactTables, NumberFormsAndErrorFold)
{
    ScratchDir dir;
    std::vector<std::string> reads = {t3Read("alt", 67, "A")};
    for (int i = 0; i < 6; ++i)
        reads.push_back(t3Read("ref" + std::to_string(i), 67, "C"));
    ArtifactRun run = runArtifacts(dir, kT3Header, reads);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string p = run.prefix;
    // 1/7 = 0.142857..., Q 8.45 -> 8.
    EXPECT_EQ(lineStarting(p + ".pre_adapter_detail_metrics", "S1\tlib1\tC\tA\tGCT\t"),
              "S1\tlib1\tC\tA\tGCT\t6\t1\t0\t0\t0.142857\t8");
    EXPECT_EQ(lineStarting(p + ".pre_adapter_summary_metrics", "S1\tlib1\tC\tA\t"),
              "S1\tlib1\tC\tA\t8\tGCT\t8\tGCN\t8\tNCT\t8\tNA");
    // C>A: 6 + 6 reference bases (C>A and G>T cells), 1 + 1 alternatives.
    EXPECT_EQ(lineStarting(p + ".error_summary_metrics", "C\tA\t"), "C\tA\tC>A\t12\t2\t0.142857");
    EXPECT_EQ(lineStarting(p + ".error_summary_metrics", "C\tG\t"), "C\tG\tC>G\t12\t0\t0.000000");
}

// Context size 0: the context is the base itself, twelve rows per library,
// one oxidation row "C"; the pre and post groups are the base alone.
TEST(SequenceArtifactTables, ContextSizeZero)
{
    ScratchDir dir;
    ArtifactRun run = runArtifacts(dir, kT3Header, {t3Read("r", 67, "A")}, {"--context_size", "0"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const Table pre = run.preDetail();
    ASSERT_EQ(pre.rows.size(), 12u);
    EXPECT_EQ(pre.rows[3].at("CONTEXT"), "C");
    EXPECT_EQ(counts(pre.rows[3], kPreCounts), (V{"0", "1", "0", "0"}));
    EXPECT_EQ(lineStarting(run.prefix + ".pre_adapter_summary_metrics", "S1\tlib1\tC\tA\t"),
              "S1\tlib1\tC\tA\t0\tC\t0\tC\t0\tC\t0\tNA");
    const Table oxo = run.table(".oxog_metrics");
    ASSERT_EQ(oxo.rows.size(), 1u);
    EXPECT_EQ(oxo.rows[0].at("CONTEXT"), "C");
    EXPECT_EQ(oxo.rows[0].at("ALT_NONOXO_BASES"), "1");
    const Table c2 = runArtifacts(dir, kT3Header, {}, {"--context_size", "2"}, {}, "c2").preDetail();
    EXPECT_EQ(c2.rows.size(), 12u * 256);
}

TEST(SequenceArtifactTables, OptionErrorsAndHelp)
{
    ScratchDir dir;
    samToIndexedBam(kHeader, dir.file("in.bam"));
    const std::string bad = dir.file("bad.vcf.gz");
    std::ofstream(dir.file("bad.vcf")) << "##fileformat=VCFv4.2\n##contig=<ID=zz,length=40>\n"
                                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nzz\t6\t.\tC\tA\t.\t.\t.\n";
    mustRun({"/usr/bin/bcftools", "view", "-Oz", "-o", bad, dir.file("bad.vcf")});
    mustRun({"/usr/bin/bcftools", "index", "-t", bad});
    const std::string out = dir.file("out");
    const std::string ref = fixture().ref, bam = dir.file("in.bam");
    struct ErrorCase {
        std::vector<std::string> driverArgs;
        std::vector<std::string> arguments;
        std::string message;
    } errors[] = {
        {{"-r", ref, "-i", bam},
         {"--context_size", "-1", out},
         "SequenceArtifactMetricsAlgo: context_size should be a positive number"},
        {{"-r", ref, "-i", bam},
         {"--context_size", "6", out},
         "SequenceArtifactMetricsAlgo: context_size above 5 is not supported"},
        {{"-r", ref, "-i", bam},
         {"--context_size", "1x", out},
         "SequenceArtifactMetricsAlgo: Invalid context_size value 1x."},
        {{"-r", ref, "-i", bam},
         {"--min_base_qual", "", out},
         "SequenceArtifactMetricsAlgo: Invalid min_base_qual value ."},
        {{"-r", ref, "-i", bam},
         {"--max_insert_size", "-1", out},
         "SequenceArtifactMetricsAlgo: max_insert_size value -1 is negative."},
        {{"-r", ref, "-i", bam},
         {"--tandem_reads", "yes", out},
         "SequenceArtifactMetricsAlgo: set true or false for argument tandem_reads"},
        {{"-r", ref, "-i", bam},
         {"--dbsnp", bad, out},
         "SequenceArtifactMetricsAlgo: Contigs in vcf " + bad + " are not compatible with reference"},
        {{"-r", ref, "-i", bam}, {"--bogus", "1", out}, "SequenceArtifactMetricsAlgo: invalid option ?"},
        {{"-r", ref, "-i", bam}, {}, "SequenceArtifactMetricsAlgo: missing output file"},
        {{"-r", ref, "-i", bam}, {out, out + "2"}, "SequenceArtifactMetricsAlgo: extra argument after output"},
        {{"-r", ref}, {out}, "SequenceArtifactMetricsAlgo: Missing bam input"},
        {{"-i", bam}, {out}, "SequenceArtifactMetricsAlgo: Missing reference"},
        {{"-r", ref, "-i", bam},
         {dir.file("missing/out")},
         "SequenceArtifactMetricsAlgo: Cannot write output file " + dir.file("missing/out") +
             ".pre_adapter_detail_metrics: No such file or directory"},
        {{"-r", ref, "-i", bam, "--shard", "t1:1-40"}, {out}, "does not support sharded traversal mode"},
    };
    for (const ErrorCase& e : errors) {
        std::vector<std::string> argv = {DRIVER_PATH};
        argv.insert(argv.end(), e.driverArgs.begin(), e.driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("SequenceArtifactMetricsAlgo");
        argv.insert(argv.end(), e.arguments.begin(), e.arguments.end());
        CommandResult r = runCommand(argv);
        EXPECT_NE(r.status, 0) << e.message;
        EXPECT_NE(r.err.find(e.message), std::string::npos) << e.message << "\n" << r.err;
    }
    for (const std::string& f : listDir(dir.path()))
        EXPECT_EQ(f.find("out"), std::string::npos) << f;

    // 5 passes the range check: the run goes on to open its files (here
    // where it cannot, which spares writing 12 * 16^5 rows per table).
    CommandResult five = runStages(DRIVER_PATH, {"-r", ref, "-i", bam},
                                   {{"SequenceArtifactMetricsAlgo", {"--context_size", "5"}, dir.file("no/five")}});
    EXPECT_NE(five.err.find("Cannot write output file " + dir.file("no/five")), std::string::npos) << five.err;

    CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "SequenceArtifactMetricsAlgo", out});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Usage for SequenceArtifactMetricsAlgo:\n  driver -i input.bam -r reference.fasta "
                            "[driver_options] \\\n         --algo SequenceArtifactMetricsAlgo  artifact_metrics\n\n"
                            "Options for SequenceArtifactMetricsAlgo:\n"),
              std::string::npos)
        << help.err;
    for (const char* text : {"Exclude regions around known polymorphisms", "--context_size",
                             "Number of context bases to include on each side\n"})
        EXPECT_NE(help.err.find(text), std::string::npos) << text << "\n" << help.err;
    CommandResult list = runCommand({DRIVER_PATH, "--help", "algo"});
    EXPECT_NE((list.out + list.err).find("SequenceArtifactMetricsAlgo"), std::string::npos);
}

// The cell table is dense up to context size 4 and a hash of touched cells
// at 5; either way it reports the touched cells in index order and a clear
// between shards leaves no count behind.
TEST(SequenceArtifactCells, DenseAndHashedTablesCountAlike)
{
    for (int c : {1, 4, 5}) {
        ArtifactTable table(c);
        EXPECT_EQ(table.dense(), c <= 4) << c;
        const uint32_t flanks = artifactFlankCount(c), last = flanks - 1;
        for (int round = 0; round < 2; ++round) {
            // A reference C between the last flank code and its complement, then an A>G.
            recordArtifactBase(table, flanks, 1, last, 0, 1, true);
            recordArtifactBase(table, flanks, 0, 0, last, 2, false);
            std::vector<std::pair<uint32_t, ArtifactCounts>> cells;
            table.touched(cells);
            ASSERT_EQ(cells.size(), 8u) << c;
            for (size_t i = 1; i < cells.size(); ++i)
                EXPECT_LT(cells[i - 1].first, cells[i].first) << c;
            ArtifactCounts ref;
            ref.proRef = ref.fwdRef = 1;
            EXPECT_EQ(cells[1].first, artifactCellIndex(1, 0, last, flanks)) << c;
            EXPECT_TRUE(cells[1].second == ref) << c;
            ArtifactCounts alt;
            alt.conAlt = alt.fwdAlt = 1;
            EXPECT_EQ(cells[0].first, artifactCellIndex(0, artifactRank(0, 2), 0, flanks)) << c;
            EXPECT_TRUE(cells[0].second == alt) << c;
            // The complemented T>C in the reverse context, on the other side.
            const ArtifactCounts* rc = table.find(artifactCellIndex(3, artifactRank(3, 1), last, flanks));
            ASSERT_NE(rc, nullptr) << c;
            EXPECT_EQ(rc->proAlt, 1) << c;
            EXPECT_EQ(rc->revAlt, 1) << c;
            table.clear();
            EXPECT_EQ(table.find(artifactCellIndex(1, 0, last, flanks)), nullptr) << c;
            table.touched(cells);
            EXPECT_TRUE(cells.empty()) << c;
        }
    }
}
