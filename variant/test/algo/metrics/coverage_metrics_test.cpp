// CoverageMetrics on small written fixtures: option errors, group and
// partition names, help, the counting rules (overlapping mates by count type,
// short fragments, deletions, quality bounds, base letters, flag masks),
// intervals and gene attribution, and which files each omit switch removes.
#include "algo/metrics/metrics_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

// chr1: 3000 random bases with N at [2000, 2100); chr2: 1000 bases.
struct Fixture {
    Fixture()
    {
        // The standard fixes the output of mt19937 for a given seed, and the low two bits pick the
        // base directly. The sequences are therefore the same with any standard library, which a
        // distribution object would not promise.
        std::mt19937 rng(5);
        // The index is 0-based, so the N bases are positions 2001 to 2100 in the 1-based loci of
        // the tables. No random number is drawn for them.
        for (int i = 0; i < 3000; ++i)
            chr1 += i >= 2000 && i < 2100 ? 'N' : "ACGT"[rng() & 3];
        std::string chr2;
        for (int i = 0; i < 1000; ++i)
            chr2 += "ACGT"[rng() & 3];
        ref = dir.file("ref.fa");
        // The stream is a temporary, closed at the end of the statement, so faidx reads a complete
        // file.
        std::ofstream(ref) << ">chr1\n" << chr1 << "\n>chr2\n" << chr2 << "\n";
        mustRun({"/usr/bin/samtools", "faidx", ref});
    }

    // Bases [start, start + n) of chr1, 1-based start.
    std::string bases(int start, int n) const { return chr1.substr((size_t)start - 1, (size_t)n); }

    // A SAM record on chr1.
    static std::string record(const std::string& name, int flag, int pos, const std::string& cigar, int matePos,
                              int tlen, const std::string& seq, const std::string& qual, const std::string& rg)
    {
        // Mapping quality is 60 for every record, which is why a bound of 61 removes them all. A
        // matePos of 0 means no mate and writes "*" as the mate's contig.
        return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t60\t" + cigar + "\t" +
               (matePos ? "=" : "*") + "\t" + std::to_string(matePos) + "\t" + std::to_string(tlen) + "\t" + seq +
               "\t" + qual + "\tRG:Z:" + rg;
    }

    // Every read of the counting cases, in read groups rgA (sA, libA,
    // ILLUMINA), rgB (sA, libB), rgC (sC, libC), rgD (sB, libA).
    std::string writeBam() const
    {
        // The header order sA, sC, sB is not alphabetical, so the name test can tell header order
        // from sorting. libA belongs to both sA and sB, and only rgA has a platform: these give
        // the shared library group and the "null" names.
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n@SQ\tSN:chr2\tLN:1000\n"
                          "@RG\tID:rgA\tSM:sA\tLB:libA\tPL:ILLUMINA\n@RG\tID:rgB\tSM:sA\tLB:libB\n"
                          "@RG\tID:rgC\tSM:sC\tLB:libC\n@RG\tID:rgD\tSM:sB\tLB:libA\n";
        // 'I' stands for base quality 40, one above the --max_base_qual 39 used below.
        const std::string q100(100, 'I');
        // The result always differs from the input, so a flipped base is sure to disagree with the
        // other mate.
        auto flip = [](char c) { return c == 'A' ? 'C' : 'A'; };
        std::vector<std::string> r;
        // Mates overlapping at 171-200; the second differs at 181 and 191.
        std::string second = bases(171, 100);
        // Index 10 of a read starting at 171 is position 181, and index 20 is 191.
        second[10] = flip(second[10]);
        second[20] = flip(second[20]);
        // Flag 99 is the forward first mate of a proper pair and 147 the reverse second one. The
        // pair spans 101 to 270, hence the template length of 170.
        r.push_back(record("ov", 99, 101, "100M", 171, 170, bases(101, 100), q100, "rgA"));
        r.push_back(record("ov", 147, 171, "100M", 101, -170, second, q100, "rgA"));
        // Mates of two read groups overlapping at 451-500; the first's base at 461 is of low quality.
        std::string lowQual = q100;
        // Index 60 of a read starting at 401 is position 461. '#' is quality 2, below the minimum
        // of 20 and within the maximum of 39 that the counting test sets.
        lowQual[60] = '#';
        r.push_back(record("lq", 99, 401, "100M", 451, 150, bases(401, 100), lowQual, "rgA"));
        r.push_back(record("lq", 147, 451, "100M", 401, -150, bases(451, 100), q100, "rgB"));
        // A 50-base fragment: forward at 1001, reverse from 951 to 1050.
        r.push_back(record("fr", 99, 1001, "100M", 951, 50, bases(1001, 100), q100, "rgA"));
        // Each mate runs past the other's start: bases 951-1000 and 1051-1100 lie outside the
        // fragment of 1001 to 1050, and the counting test expects depth 0 on both sides of it.
        r.push_back(record("fr", 147, 951, "100M", 1001, -50, bases(951, 100), q100, "rgA"));
        // A deletion of 1551-1553.
        r.push_back(record("del", 0, 1501, "50M3D50M", 0, 0, bases(1501, 50) + bases(1554, 50), q100, "rgA"));
        // Read letters R and n at 1805 and 1806.
        std::string letters = bases(1801, 10);
        // Indexes 4 and 5 of a read starting at 1801 are positions 1805 and 1806.
        letters[4] = 'R';
        letters[5] = 'N';
        r.push_back(record("iupac", 0, 1801, "10M", 0, 0, letters, std::string(10, 'I'), "rgA"));
        // A duplicate and a QC failure at 2201-2210.
        r.push_back(record("dup", 1024, 2201, "10M", 0, 0, bases(2201, 10), std::string(10, 'I'), "rgD"));
        // These two are the only reads of rgD, and rgC has none, so sB and sC stay at zero unless
        // a flag mask lets flagged reads in.
        r.push_back(record("qcf", 512, 2201, "10M", 0, 0, bases(2201, 10), std::string(10, 'I'), "rgD"));
        for (const std::string& line : r)
            sam += line + "\n";
        const std::string bam = dir.file("in.bam");
        samToIndexedBam(sam, bam);
        return bam;
    }

    ScratchDir dir;
    std::string chr1;
    std::string ref;
};

Fixture& fixture()
{
    // One fixture serves all tests of the process, so a test must not change its files.
    static Fixture f;
    return f;
}

const std::string& fixtureBam()
{
    // Written once, on first use. The call to fixture() makes the reference before the BAM.
    static const std::string bam = fixture().writeBam();
    return bam;
}

CommandResult runCoverage(const std::vector<std::string>& driverExtra, const std::vector<std::string>& options,
                          const std::string& output)
{
    // Without an --interval in driverExtra the run covers both contigs, which the line counts of
    // the counting test rely on.
    std::vector<std::string> args = {"-r", fixture().ref, "-i", fixtureBam()};
    args.insert(args.end(), driverExtra.begin(), driverExtra.end());
    return runStages(DRIVER_PATH, args, {{"CoverageMetrics", options, output}});
}

// Per-locus table: locus ("chr1:101") -> fields; the header under "".
std::map<std::string, std::vector<std::string>> readLoci(const std::string& path)
{
    std::map<std::string, std::vector<std::string>> out;
    const std::vector<std::string> lines = splitLines(readFile(path));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> f = splitTabs(lines[i]);
        // Storing the header under the empty string lets a test check column names through the
        // same map. The map's size is then the number of loci plus one.
        out[i == 0 ? std::string() : f[0]] = f;
    }
    return out;
}

}  // namespace

TEST(CoverageMetricsOptions, ErrorsNameTheOption)
{
    ScratchDir dir;
    const std::string out = dir.file("depth");
    // This path is never created, so loading the gene list must fail.
    const std::string missing = dir.file("no_genes.txt");
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const std::string e = "CoverageMetrics: ";
    // Each message is searched for within stderr, so other text may surround it. A histogram_high
    // of 1 is refused both with the default low and with an explicit low of 0. Both ends of the
    // bin count range are probed from just outside, at 0 and 32768.
    const Case cases[] = {
        {{"--partition", "readgroup,sample"},
         e + "unsupported partition readgroup,sample, readgroup cannot combine with the others"},
        {{"--partition", "Sample"}, e + "unknown partition Sample"},
        {{"--partition", "sample,,library"}, e + "unknown partition sample,,library"},
        {{"--histogram_scale", "cubic"}, e + "unknown histogram_scale cubic"},
        {{"--histogram_low", "-1"}, e + "histogram_low value -1 is below 0."},
        {{"--histogram_high", "1"}, e + "histogram_high value 1 is not above histogram_low."},
        {{"--histogram_low", "0", "--histogram_high", "1"}, e + "histogram_high value 1 is not above histogram_low."},
        {{"--histogram_high", "1000001"}, e + "histogram_high value 1000001 is above 1000000."},
        {{"--histogram_bin_count", "0"}, e + "histogram_bin_count value 0 is out of range [1, 32767]."},
        {{"--histogram_bin_count", "32768"}, e + "histogram_bin_count value 32768 is out of range [1, 32767]."},
        {{"--min_map_qual", "2x"}, e + "Invalid min_map_qual value 2x."},
        {{"--cov_thresh", ""}, e + "Invalid cov_thresh value ."},
        {{"--gene_list", missing}, e + "failed to load " + missing},
        {{"--read_flag_mask", "drop=NOTAFLAG"}, "read_flag_mask"},
        {{"--no_such_option"}, e + "unknown option"},
    };
    for (const Case& c : cases) {
        CommandResult run = runCoverage({}, c.options, out);
        EXPECT_NE(run.status, 0) << c.options[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.options[0] << ": " << run.err;
    }
    // Called without runStages in order to pass a second positional argument after the output.
    CommandResult run = runCommand({DRIVER_PATH, "-r", fixture().ref, "-i", fixtureBam(), "--algo",
                                    "CoverageMetrics", out, dir.file("second")});
    EXPECT_NE(run.err.find(e + "extra argument after output"), std::string::npos) << run.err;
    run = runCommand({DRIVER_PATH, "-r", fixture().ref, "--algo", "CoverageMetrics", out});
    EXPECT_NE(run.err.find(e + "Missing bam input"), std::string::npos) << run.err;
    // Every failed run above wrote to this directory's paths, so an empty listing shows that
    // errors are raised before any output file is created.
    EXPECT_TRUE(listDir(dir.path()).empty());

    // Help goes to stderr with status 0, and the name of the algorithm limits it to that
    // algorithm's options.
    run = runCommand({DRIVER_PATH, "--help", "--algo", "CoverageMetrics", out});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Usage for CoverageMetrics:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                           "         --algo CoverageMetrics [algo_options] depth\n\nOptions for CoverageMetrics:\n"
                           "      --min_map_qual    Minimum mapping quality (default: -1)\n"),
              std::string::npos)
        << run.err;
    // Both options are accepted by the driver, as other tests here use them, but the help text
    // leaves them out.
    EXPECT_EQ(run.err.find("overlapping_transcript_count_multiple"), std::string::npos);
    EXPECT_EQ(run.err.find("read_flag_mask"), std::string::npos);
}

TEST(CoverageMetricsNames, PartitionsAndGroupsInHeaderOrder)
{
    ScratchDir dir;
    const std::string out = dir.file("depth");
    // Six partition options give five partitions: "sample," means the same as sample and is not
    // repeated. The header below lists sample, readgroup, library, sample_library and
    // platform_center, so the order of the options does not decide the order of the columns.
    CommandResult run = runCoverage({"--interval", "chr1:2201-2210"},
                                    {"--partition", "sample,library", "--partition", "library", "--partition",
                                     "readgroup", "--partition", "sample", "--partition", "sample,", "--partition",
                                     "platform,center", "--omit_locus_stat",
                                     "--omit_interval_stat", "--omit_sample_stat"},
                                    out);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = splitLines(readFile(out));
    // The header and the ten positions of 2201 to 2210.
    ASSERT_EQ(lines.size(), 11u);
    // Groups by first appearance of their values; a library is named after
    // the sample of its first read group; an absent value is "null".
    EXPECT_EQ(lines[0], "Locus\tTotal_Depth\tsample_Average_Depth\treadgroup_Average_Depth\tlibrary_Average_Depth\t"
                        "sample_library_Average_Depth\tplatform_center_Average_Depth\tsA_Depth\tsC_Depth\tsB_Depth\t"
                        "sA_rg_rgA_Depth\tsA_rg_rgB_Depth\tsC_rg_rgC_Depth\tsB_rg_rgD_Depth\tsA_lb_libA_Depth\t"
                        "sA_lb_libB_Depth\tsC_lb_libC_Depth\tsA_lb_libA_Depth\tsA_lb_libB_Depth\t"
                        "sC_lb_libC_Depth\tsB_lb_libA_Depth\tsA_pl_null_cn_null_Depth\tsA_pl_ILLUMINA_cn_null_Depth");
    // No read passes the flag mask here: a line of zeros per position.
    std::string zeros = "chr1:2201\t0\t0.00\t0.00\t0.00\t0.00\t0.00";
    // Three samples, four read groups, three libraries, four sample and library pairs, two
    // platform and center pairs. There are only three libraries because rgA and rgD share libA,
    // while the pairs with sample keep them apart.
    for (int g = 0; g < 3 + 4 + 3 + 4 + 2; ++g)
        zeros += "\t0";
    EXPECT_EQ(lines[1], zeros);

    // The summary of one partition, named after it.
    run = runCoverage({"--interval", "chr1:101-300"}, {"--partition", "library,sample"}, out);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> summary = splitLines(readFile(out + ".sample_library_summary"));
    // A header, one line for each of the four sample and library groups, and the Total line.
    ASSERT_EQ(summary.size(), 6u);
    // No --cov_thresh is given, so the last column shows the default threshold of 15.
    EXPECT_EQ(summary[0], "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3\t%_bases_above_15");
    // The ov pair: 70 + 2 * 30 + 70 bases over 200 positions.
    // 30 positions at depth 0, 140 at 1, 30 at 2: every quartile in the bin of 1.
    EXPECT_EQ(summary[1], "sA_lb_libA\t200\t1.00\t2\t2\t2\t0.0");
    // Only one group has bases in this interval, so the total equals that group's 200. The line
    // has N/A for the quartiles and no threshold column.
    EXPECT_EQ(summary[5], "Total\t200\t1.00\tN/A\tN/A\tN/A");
}

// Count type 0, the default, counts both mates in an overlap. Type 1 counts one per fragment even
// where the mates disagree. Type 2 counts one where they agree and none where they differ, so of
// the positions around the flipped bases 181 and 191 give 0 and 192 gives 1.
TEST(CoverageMetricsCounting, OverlapsFragmentsDeletionsAndLetters)
{
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, std::string> depth;   // locus -> Total_Depth
    };
    // The bounds work on known values: all reads have mapping quality 60, so 61 empties every
    // locus, and a maximum base quality of 39 drops the 40s but keeps the base of quality 2 at
    // 461. The deletion counts as depth with --include_del, and --ignore_del_sites takes it away
    // again.
    const Case cases[] = {
        {{}, {{"chr1:170", "1"}, {"chr1:171", "2"}, {"chr1:181", "2"}, {"chr1:200", "2"}, {"chr1:201", "1"},
              {"chr1:1000", "0"}, {"chr1:1001", "2"}, {"chr1:1050", "2"}, {"chr1:1051", "0"}, {"chr1:1550", "1"},
              {"chr1:1551", "0"}, {"chr1:1553", "0"}, {"chr1:1554", "1"}, {"chr1:2201", "0"}, {"chr1:2500", "0"}}},
        {{"--count_type", "1"}, {{"chr1:171", "1"}, {"chr1:181", "1"}, {"chr1:200", "1"}, {"chr1:201", "1"},
                                 {"chr1:1001", "1"}, {"chr1:1050", "1"}}},
        {{"--count_type", "2"}, {{"chr1:171", "1"}, {"chr1:181", "0"}, {"chr1:191", "0"}, {"chr1:192", "1"},
                                 {"chr1:270", "1"}, {"chr1:271", "0"}}},
        {{"--include_del"}, {{"chr1:1551", "1"}, {"chr1:1553", "1"}}},
        {{"--include_del", "--ignore_del_sites"}, {{"chr1:1551", "0"}}},
        {{"--min_map_qual", "61"}, {{"chr1:171", "0"}, {"chr1:1554", "0"}}},
        {{"--max_base_qual", "39"}, {{"chr1:171", "0"}, {"chr1:461", "1"}}},
        {{"--read_flag_mask", "pass=DUP+QCFAIL"}, {{"chr1:2201", "1"}, {"chr1:2210", "1"}}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string out = dir.file("depth");
        CommandResult run = runCoverage({}, c.options, out);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto loci = readLoci(out);
        for (const auto& [locus, depth] : c.depth) {
            auto it = loci.find(locus);
            // Stops here when the locus has no line, because the next statement dereferences the
            // iterator.
            ASSERT_NE(it, loci.end()) << locus;
            EXPECT_EQ(it->second[1], depth) << locus << " with " << (c.options.empty() ? "" : c.options[0]);
        }
        // Reference N has no line.
        EXPECT_EQ(loci.count("chr1:2001"), 0u);
        // The header, the 2900 positions of chr1 that are not N, and all 1000 of chr2: positions
        // without reads get a line too.
        EXPECT_EQ(loci.size(), 1u + 2900 + 1000);
    }

    // The second mate's read group takes a base the first mate's quality
    // leaves out; base counts with and without deletions; letters other
    // than A, C, G, T count as N; reference N counted on request.
    ScratchDir dir;
    const std::string out = dir.file("depth");
    // At 461 the first mate's base is below quality 20, so only the second mate's is left and rgB
    // gets it. At 462 both mates qualify and agree, and the one count goes to the first mate's
    // group, rgA.
    CommandResult run = runCoverage({}, {"--count_type", "2", "--min_base_qual", "20", "--partition", "readgroup",
                                         "--print_base_counts", "--include_ref_N"},
                                    out);
    ASSERT_EQ(run.status, 0) << run.err;
    auto loci = readLoci(out);
    // With one partition the columns are locus, total and one average, then depth and counts for
    // each group. These two checks guard the fixed indexes 3 to 5 used below.
    ASSERT_EQ(loci[""][3], "sA_rg_rgA_Depth");
    ASSERT_EQ(loci[""][5], "sA_rg_rgB_Depth");
    EXPECT_EQ(loci["chr1:461"][3], "0");
    EXPECT_EQ(loci["chr1:461"][5], "1");
    EXPECT_EQ(loci["chr1:462"][3], "1");
    EXPECT_EQ(loci["chr1:462"][5], "0");
    EXPECT_EQ(loci["chr1:1805"][4], "A:0 C:0 G:0 T:0 N:1 ");
    EXPECT_EQ(loci["chr1:1806"][4], "A:0 C:0 G:0 T:0 N:1 ");
    // Without --include_del a deleted position adds to none of the letters.
    EXPECT_EQ(loci["chr1:1551"][4], "A:0 C:0 G:0 T:0 N:0 ");
    EXPECT_EQ(loci["chr1:2001"][1], "0");
    // With --include_ref_N the 100 N positions get lines as well, so all 3000 + 1000 are there.
    EXPECT_EQ(loci.size(), 1u + 4000);

    // Four positions across the start of the deletion: 1549 and 1550 are read bases, 1551 and 1552
    // are deleted.
    run = runCoverage({"--interval", "chr1:1549-1552"}, {"--print_base_counts", "--include_del"}, out);
    ASSERT_EQ(run.status, 0) << run.err;
    loci = readLoci(out);
    ASSERT_EQ(loci[""][3], "sA_Depth");
    EXPECT_EQ(loci["chr1:1551"][3], "1");
    // --include_del adds a D field. It ends the cell without a space, whereas the cells without D
    // end in one.
    EXPECT_EQ(loci["chr1:1551"][4], "A:0 C:0 G:0 T:0 N:0 D:1");
    std::string counts;
    // Only one read covers position 1549, index 1548 of the sequence, so the reference base counts
    // 1 and the other letters 0.
    for (char b : std::string("ACGT"))
        counts += std::string(1, b) + (b == fixture().chr1[1548] ? ":1 " : ":0 ");
    EXPECT_EQ(loci["chr1:1549"][4], counts + "N:0 D:0");
}

TEST(CoverageMetricsIntervals, OneLinePerIntervalAndGenesByExon)
{
    ScratchDir dir;
    const std::string bed = dir.file("t.bed"), genes = dir.file("genes.txt");
    // A over ov and reaching G1 and G2; the all-N B; C in G1's intron; D reaching both G3 transcripts.
    std::ofstream(bed) << "chr1\t100\t300\nchr1\t600\t700\nchr1\t1000\t1100\nchr1\t2000\t2100\n";
    // The exon of NM_1 at 51-150 and that of NM_2 at 251-260 both meet chr1:101-300. The interval
    // chr1:601-700 lies between NM_1's exons, and chr1:1001-1100 meets NM_3a at 1001-1010 and
    // NM_3b at 1091-1200. No interval is on chr2, so G4 is reached by none.
    std::ofstream(genes)
        << "0\tNM_1\tchr1\t+\t50\t800\t60\t790\t2\t50,750,\t150,800,\t0\tG1\tcmpl\tcmpl\t0,0,\n"
        << "0\tNM_2\tchr1\t-\t250\t260\t250\t260\t1\t250,\t260,\t0\tG2\tcmpl\tcmpl\t0,\n"
        << "0\tNM_3a\tchr1\t+\t1000\t1010\t1000\t1010\t1\t1000,\t1010,\t0\tG3\tcmpl\tcmpl\t0,\n"
        << "0\tNM_3b\tchr1\t+\t1090\t1200\t1090\t1200\t1\t1090,\t1200,\t0\tG3\tincmpl\tcmpl\t0,\n"
        << "0\tNM_4\tchr2\t+\t100\t200\t100\t200\t1\t100,\t200,\t0\tG4\tcmpl\tcmpl\t0,\n";
    auto run = [&](const std::vector<std::string>& extra, const std::string& out) {
        std::vector<std::string> options = {"--gene_list", genes};
        options.insert(options.end(), extra.begin(), extra.end());
        CommandResult r = runCoverage({"--interval", bed, "--traverse_param", "10000/20", "-t", "4"}, options, out);
        // This ASSERT returns from the lambda only. After a failed run the test carries on and
        // reads the files.
        ASSERT_EQ(r.status, 0) << r.err;
    };
    const std::string out = dir.file("depth");
    run({}, out);
    const std::vector<std::string> intervals = splitLines(readFile(out + ".sample_interval_summary"));
    // A header and three lines: the interval made up of N has no counted position and gets no
    // line.
    ASSERT_EQ(intervals.size(), 4u);
    // Resizing pads a short line with empty fields, so a missing column shows up as a mismatch.
    auto head = [](const std::string& line, size_t n) {
        std::vector<std::string> f = splitTabs(line);
        f.resize(n);
        return f;
    };
    // ov: 70 + 60 + 70 bases, fr: 2 * 50, over the intervals' positions.
    EXPECT_EQ(head(intervals[1], 3), (std::vector<std::string>{"chr1:101-300", "200", "1.00"}));
    EXPECT_EQ(head(intervals[2], 3), (std::vector<std::string>{"chr1:601-700", "0", "0.00"}));
    EXPECT_EQ(head(intervals[3], 3), (std::vector<std::string>{"chr1:1001-1100", "100", "1.00"}));

    std::vector<std::string> geneLines = splitLines(readFile(out + ".sample_gene_summary"));
    // A header, UNKNOWN and the four genes. G4 is listed although no interval reaches it.
    ASSERT_EQ(geneLines.size(), 6u);
    EXPECT_EQ(geneLines[0].find("Gene\ttotal_coverage\taverage_coverage\tsA_total_cvg\tsA_mean_cvg"), 0u);
    EXPECT_EQ(head(geneLines[1], 3), (std::vector<std::string>{"UNKNOWN", "0", "0.00"}));
    EXPECT_EQ(head(geneLines[2], 3), (std::vector<std::string>{"G1", "200", "1.00"}));
    // An interval counts in full for each gene it reaches, so the 200 bases of chr1:101-300 appear
    // under G1 and again under G2. Gene totals may therefore add up to more than the intervals'
    // total.
    EXPECT_EQ(head(geneLines[3], 3), (std::vector<std::string>{"G2", "200", "1.00"}));
    // Two transcripts of G3 meet the interval, but its 100 bases count once.
    EXPECT_EQ(head(geneLines[4], 3), (std::vector<std::string>{"G3", "100", "1.00"}));
    // Three groups, each 0, 0.00, quartiles 1 and one threshold.
    std::string zeros = "G4\t0\t0.00";
    for (int g = 0; g < 3; ++g)
        zeros += "\t0\t0.00\t1\t1\t1\t0.0";
    EXPECT_EQ(geneLines[5], zeros);

    run({"--overlapping_transcript_count_multiple"}, out);
    geneLines = splitLines(readFile(out + ".sample_gene_summary"));
    // With the switch the interval counts once per transcript. Bases and positions double
    // together, 200 over 200, so the mean stays at 1.00.
    EXPECT_EQ(head(geneLines[4], 3), (std::vector<std::string>{"G3", "200", "1.00"}));
    // Only one transcript of G1 meets an interval, so the switch leaves its total alone.
    EXPECT_EQ(head(geneLines[2], 3), (std::vector<std::string>{"G1", "200", "1.00"}));

    // The interval statistics count intervals by the groups' median depths.
    const std::vector<std::string> stats = splitLines(readFile(out + ".sample_interval_statistics"));
    // A header and one line for each number of samples from 1 to 3. In the first line all three
    // intervals have some sample with a median of at least 0, one of at least 1 and none of at
    // least 2, giving 3, 1, 0.
    ASSERT_EQ(stats.size(), 4u);
    // Largest medians (lower bin edges): A 1, C 0, D 0 (half its loci at 0).
    EXPECT_EQ(head(stats[1], 4), (std::vector<std::string>{"At_least_1_samples", "3", "1", "0"}));
}

TEST(CoverageMetricsFiles, EachOmitSwitchRemovesItsTables)
{
    // Vectors are compared in order, so a new name has to go where listDir would return it.
    const std::vector<std::string> all = {"depth",
                                          "depth.sample_cumulative_coverage_counts",
                                          "depth.sample_cumulative_coverage_proportions",
                                          "depth.sample_gene_summary",
                                          "depth.sample_interval_statistics",
                                          "depth.sample_interval_summary",
                                          "depth.sample_statistics",
                                          "depth.sample_summary"};
    // The gene list lives in a directory of its own, so that listing the output directory shows
    // only what the driver wrote.
    ScratchDir genesDir;
    const std::string genes = genesDir.file("genes.txt");
    std::ofstream(genes) << "0\tNM_1\tchr1\t+\t50\t800\t60\t790\t1\t50,\t800,\t0\tG1\tcmpl\tcmpl\t0,\n";
    struct Case {
        const char* option;
        std::vector<std::string> gone;
    };
    // The null option is the baseline with every table. --omit_base_output removes no file, since
    // the per-locus file is still created but stays empty. The gene summary is expected in every
    // case, even without the interval tables.
    const Case cases[] = {
        {nullptr, {}},
        {"--omit_base_output", {}},
        {"--omit_locus_stat", {"depth.sample_cumulative_coverage_counts", "depth.sample_cumulative_coverage_proportions"}},
        {"--omit_interval_stat", {"depth.sample_interval_statistics", "depth.sample_interval_summary"}},
        {"--omit_sample_stat", {"depth.sample_statistics", "depth.sample_summary"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<std::string> options = {"--gene_list", genes};
        if (c.option)
            options.push_back(c.option);
        CommandResult run = runCoverage({"--interval", "chr1:1-500"}, options, dir.file("depth"));
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected;
        // Filtering the full list keeps its order, which the comparison with listDir needs.
        for (const std::string& name : all)
            if (std::find(c.gone.begin(), c.gone.end(), name) == c.gone.end())
                expected.push_back(name);
        EXPECT_EQ(listDir(dir.path()), expected) << (c.option ? c.option : "none");
        // The content is checked as well as the name: empty with --omit_base_output, otherwise a
        // header and 500 positions.
        const std::string locus = readFile(dir.file("depth"));
        if (c.option && std::string(c.option) == "--omit_base_output")
            EXPECT_EQ(locus, "");
        else
            EXPECT_EQ(splitLines(locus).size(), 501u);
    }
}

TEST(CoverageMetricsCounting, UnreadableReferenceIsAnErrorNamingTheContig)
{
    ScratchDir dir;
    const std::string ref = dir.file("ref.fa");
    std::string text = readFile(fixture().ref);
    // The last 500 characters are the final newline and 499 bases of chr2, so 501 of its 1000
    // bases remain and chr1 is whole. That is why the error has to name chr2.
    std::ofstream(ref) << text.substr(0, text.size() - 500);
    // The index of the full file still gives chr2 a length of 1000, so the shortage appears only
    // when the bases are fetched. An index built from the cut file would agree with it and no
    // fetch would fail.
    std::ofstream(ref + ".fai") << readFile(fixture().ref + ".fai");
    // No interval is given, so the run goes on to chr2 even though no read lies there.
    CommandResult run = runCommand({DRIVER_PATH, "-r", ref, "-i", fixtureBam(), "--algo", "CoverageMetrics",
                                    dir.file("depth")});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("CoverageMetrics: Failed to fetch reference bases of contig chr2"), std::string::npos)
        << run.err;
}
