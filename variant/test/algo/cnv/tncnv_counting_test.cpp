// The tumor/normal copy-number stage on small hand-made inputs: the
// heterozygous-site test and the counts it keeps, the read and base filters
// at their limits, the site files written and read back, and the refusals of
// construction and init.
#include "cnv_stage_inputs.h"

#include "algo/cnv/TNcnv.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace cnvtest;
using tncnv::evaluateSite;

namespace {

// One position's pile: reads of a sample at a base, with mapping and base
// quality.
struct Pile {
    // Names both the read group and the SM value of these reads, so it must appear in the samples
    // passed to bam(), or its reads carry an RG tag that no @RG line declares.
    const char* sample;
    // Each of these becomes its own record; the copies differ in the read name alone, so a pile of
    // 10 adds 10 to the depth at the position.
    int reads;
    // False leaves the reference base at the centre of the read, true puts altOf() there; the
    // other 49 bases follow the reference either way.
    bool alt;
    int mapq = 60;
    // Applies to the centre base only. The rest of the read keeps quality 40, so a low value here
    // tests the base filter at that one position.
    int baseQual = 40;
};

// Ten targets of 200 bases on chr1 (every 300 from 100), a reference with
// one N at kNPosition, a tangent table and a one-segment copy-number file
// for sample "tumor", and reads of samples "tumor" and "normal" piled at
// chosen positions.
class Inputs {
public:
    // 0-based, and inside the sixth target (1600 to 1800), so a pile here is not excluded for
    // lying outside the targets.
    static constexpr uint32_t kNPosition = 1750;

    // Builds the files in dependency order: the N goes into bases before the FASTA text is made,
    // and the FASTA is on disk before it is indexed. bam() later cuts its reads from the same
    // bases, so reads and reference agree.
    Inputs()
    {
        bases = randomBases(3200, 11);
        bases[kNPosition] = 'N';
        ref = dir.file("ref.fa");
        std::string fa = ">chr1\n";
        // An indexed FASTA needs equal line lengths within a sequence, except for the last line.
        // The 3200 bases give 53 lines of 60 and one of 20; substr shortens the last one by
        // itself.
        for (size_t i = 0; i < bases.size(); i += 60)
            fa += bases.substr(i, 60) + "\n";
        // The 600 bases must match the LN:600 that bam() writes for chr2 in the SAM header.
        fa += ">chr2\n" + randomBases(600, 12) + "\n";
        write(ref, fa);
        mustRun({"/usr/bin/samtools", "faidx", ref});
        std::string bedText, tableText = "contig\tstart\tstop\tname\ttumor\n";
        for (int k = 0; k < 10; ++k) {
            const int s = 100 + 300 * k;
            // BED coordinates are 0-based and half-open: target 0 is 100 to 300 and target 9 is
            // 2800 to 3000.
            bedText += "chr1\t" + std::to_string(s) + "\t" + std::to_string(s + 200) + "\tT" + std::to_string(k) + "\n";
            // The same target with a 1-based inclusive start, hence s + 1 with an unchanged end:
            // target 0 is 101 to 300. The log2 ratios cycle through 0, 0.01 and 0.02, close to
            // flat, so nothing in the table suggests a copy-number change.
            tableText += "chr1\t" + std::to_string(s + 1) + "\t" + std::to_string(s + 200) + "\tT" +
                         std::to_string(k) + "\t" + std::to_string(0.01 * (k % 3)) + "\n";
        }
        bed = write(dir.file("targets.bed"), bedText);
        table = write(dir.file("tumor.tn.tsv"), tableText);
        // One segment from the first base of target 0 (101) to the last base of target 9 (3000),
        // with a probe count that matches the ten targets.
        seg = write(dir.file("tumor.seg"), "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
                                           "tumor\tchr1\t101\t3000\t10\t1.0\t0\n");
    }

    // Reads of 50 bases centred on each position (at most one pile list per
    // position), as an indexed BAM.
    std::string bam(const std::vector<std::pair<uint32_t, std::vector<Pile>>>& piles,
                    const std::vector<std::string>& samples = {"tumor", "normal"})
    {
        // The header declares coordinate order, and the records below are written in the order of
        // the piles without sorting, so callers list positions in ascending order.
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(bases.size()) +
                          "\n@SQ\tSN:chr2\tLN:600\n";
        for (const std::string& s : samples)
            sam += "@RG\tID:" + s + "\tSM:" + s + "\n";
        int n = 0;
        for (const auto& [position, list] : piles) {
            // Places the position at index 25 of the 50-base read. The subtraction is unsigned, so
            // a position must be at least 25, and at most 3175 for a full 50 bases to be left in
            // the sequence.
            const uint32_t start = position - 25;
            for (const Pile& p : list)
                for (int r = 0; r < p.reads; ++r) {
                    std::string seq = bases.substr(start, 50);
                    // Reads never carry the reference N. At kNPosition a plain read shows A and an
                    // alt read shows G, so the pile itself is balanced and the reference letter is
                    // the sole reason to drop the site.
                    for (char& c : seq)
                        if (c == 'N')
                            c = 'A';
                    if (p.alt)
                        seq[25] = altOf(position);
                    std::string qual(50, 'I');
                    // Qualities are written as Phred + 33: 20 becomes '5' and 40 becomes 'I', the
                    // letter that fills the rest of the string.
                    qual[25] = (char)(33 + p.baseQual);
                    // SAM positions are 1-based, hence start + 1. Flag 0 makes an unpaired forward
                    // read, 50M aligns it without gaps, and the running number keeps read names
                    // unique across piles.
                    sam += "r" + std::to_string(n++) + "\t0\tchr1\t" + std::to_string(start + 1) + "\t" +
                           std::to_string(p.mapq) + "\t50M\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:" + p.sample +
                           "\n";
                }
        }
        // The counter gives each call its own file, so a test can hold two BAMs at once, as the
        // refusal test does with reads0.bam and reads1.bam.
        const std::string path = dir.file("reads" + std::to_string(bams++) + ".bam");
        samToIndexedBam(sam, path);
        return path;
    }

    // Gives a letter that differs from the reference: T where the reference has G, otherwise G. N
    // is treated as A, in step with the replacement made in bam().
    char altOf(uint32_t position) const
    {
        const char r = bases[position] == 'N' ? 'A' : bases[position];
        return r == 'G' ? 'T' : 'G';
    }

    // The run with reads; the output prefix is dir/out.
    std::vector<std::string> args(const std::string& bamPath, const std::vector<std::string>& options = {}) const
    {
        // Extra options follow the defaults, so a test can repeat an option such as --tan_normal
        // or --cnv and rely on the later value being used. The output prefix has to stay last
        // because it is the positional argument.
        return with(with({"-r", ref, "-i", bamPath, "--interval", bed, "--algo", "TNcnv", "--tumor_sample", "tumor",
                          "--normal_sample", "normal", "--tan_normal", table, "--cnv", seg},
                         options),
                    {dir.file("out")});
    }

    ScratchDir dir;
    // The sequence here is chr1 as written to the FASTA, N included, and is indexed 0-based; the
    // other four are paths inside dir.
    std::string bases, ref, bed, table, seg;
    int bams = 0;
};

// Returns the records of a site file after checking its header. It uses EXPECT because the ASSERT
// macros return without a value and so cannot be used in a function that returns one; an empty
// result therefore means either no sites or a failure already reported.
std::vector<std::string> siteLines(const std::string& path)
{
    std::vector<std::string> lines = splitLines(readFile(path));
    EXPECT_FALSE(lines.empty()) << path;
    // Without this guard an empty file would make lines[0] and the erase undefined.
    if (!lines.empty()) {
        EXPECT_EQ(lines[0], "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT");
        lines.erase(lines.begin());
    }
    return lines;
}

// Takes the 0-based position used for the piles and writes the 1-based one of the file: site(150,
// 10, 10) gives chr1, 151, 10, 10.
std::string site(uint32_t position, int ref, int alt)
{
    return "chr1\t" + std::to_string(position + 1) + "\t" + std::to_string(ref) + "\t" + std::to_string(alt);
}

} // namespace

// Each case runs one set of base counts through evaluateSite with a minimum of 15 reads and a
// threshold of 0.05. Where a p-value is given, hetPValue is checked on its own too, so a wrong
// probability can be told from a wrong decision.
TEST(TncnvCounting, TheHeterozygousTestKeepsBalancedNormalPositions)
{
    struct Case {
        const char* what;
        // A is at index 0, G at 2, T at 3 and N at 4. The reference letter picks one of these as
        // the ref count.
        int32_t counts[5];
        char ref;
        bool het;
        double p;   // 2 P(X <= d - m), or -1 when not computed
        // Ref count, then alt count; {0, 0} stands for no site.
        tncnv::SiteEvidence want;
    } cases[] = {
        {"A 10 / G 10", {10, 0, 10, 0, 0}, 'A', true, 1.176197, {10, 10}},
        {"A 19 / G 1", {19, 0, 1, 0, 0}, 'A', true, 2.0 * 21 / (1 << 20), {0, 0}},
        {"all the same base", {0, 0, 0, 30, 0}, 'T', true, -1, {0, 0}},
        {"only N", {0, 0, 0, 0, 30}, 'A', true, -1, {0, 0}},
        {"one read short of the minimum", {7, 0, 7, 0, 0}, 'A', true, -1, {0, 0}},
        // N reads count toward the minimum but not toward the alleles.
        {"N reads fill the minimum", {7, 0, 7, 0, 1}, 'A', true, -1, {7, 7}},
        // A reference N (or any other letter) gives no site at all.
        {"reference N", {10, 0, 10, 0, 0}, 'N', true, -1, {0, 0}},
        {"lower-case reference", {10, 0, 10, 0, 0}, 'g', true, -1, {10, 10}},
        // Without the test (the tumor), any pile of enough reads counts.
        {"tumor one-sided", {0, 0, 20, 0, 0}, 'G', false, -1, {20, 0}},
        {"tumor only N", {0, 0, 0, 0, 20}, 'A', false, -1, {0, 0}},
        {"tumor below the minimum", {5, 0, 5, 0, 0}, 'A', false, -1, {0, 0}},
    };
    for (const Case& c : cases) {
        const tncnv::SiteEvidence got = evaluateSite(c.counts, (uint8_t)c.ref, 15, c.het, 0.05);
        EXPECT_EQ(got.ref, c.want.ref) << c.what;
        EXPECT_EQ(got.alt, c.want.alt) << c.what;
        if (c.p >= 0) {
            // The depth leaves out N, the fifth entry. For A 10 / G 10 it is 20 with a largest
            // count of 10, so p = 2 P(X <= 10) = 1.176; for 19 / 1 it is 2 P(X <= 1) = 2 * 21 /
            // 2^20, about 4e-5.
            const int32_t d = c.counts[0] + c.counts[1] + c.counts[2] + c.counts[3];
            // The tolerance scales with the expected value; a fixed 1e-6 would be a loose check on
            // a p-value of 4e-5.
            EXPECT_NEAR(tncnv::hetPValue(d, *std::max_element(c.counts, c.counts + 5)), c.p, 1e-6 * c.p) << c.what;
        }
    }
    // A p-value above 1 passes every threshold up to 1; 4e-5 fails 0.05.
    const int32_t even[5] = {10, 0, 10, 0, 0};
    EXPECT_EQ(evaluateSite(even, 'A', 15, true, 1.0).ref, 10);
    EXPECT_EQ(evaluateSite(even, 'A', 15, true, 0.0).ref, 10);
    const int32_t skewed[5] = {19, 0, 1, 0, 0};
    // The same 19 / 1 pile that fails 0.05 is kept at 0, since no probability lies below that
    // threshold.
    EXPECT_EQ(evaluateSite(skewed, 'A', 15, true, 0.0).ref, 19);
}

TEST(TncnvCounting, SiteFilesReadBackAndBadLinesAreRefused)
{
    // Positions are 0-based in memory and 1-based in the file. The second one is the largest
    // 32-bit value, so its printed form, 4294967296, no longer fits in 32 bits; both the writer
    // and the reader need a wider type for the step of one.
    const std::vector<HetSiteCount> sites = {{"chr1", 0, 3, 4}, {"chr10", 4294967295u, 0, 7}};
    const std::string text = tncnv::formatSites(sites);
    EXPECT_EQ(text, "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr1\t1\t3\t4\nchr10\t4294967296\t0\t7\n");
    const std::vector<HetSiteCount> back = tncnv::parseTumorSites(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].contig, "chr10");
    EXPECT_EQ(back[1].position, 4294967295u);
    EXPECT_EQ(back[0].refCount, 3);
    EXPECT_EQ(back[0].altCount, 4);

    // Comment, header and blank lines are skipped, and a fifth column is ignored. Numbers follow C
    // prefixes: 0x10 is 16 and is stored as 15, while 010 is octal 8 and is stored as 7.
    const std::vector<HetSiteCount> parsed = tncnv::parseTumorSites("# comment\nCONTIGS\tx\n\nchr2\t0x10\t1\t2\textra\n"
                                                                   "chr2\t010\t5\t0\nchr2\t9\t0\t0\nchr2\t12\t1\t1");
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0].position, 15u);
    EXPECT_EQ(parsed[1].position, 7u);
    // A site without reads is left out; a last line without a newline counts.
    EXPECT_EQ(parsed[2].position, 11u);
    // A line longer than any buffer is one line.
    const std::string longContig(3000, 'c');
    EXPECT_EQ(tncnv::parseTumorSites(longContig + "\t5\t1\t1\n").at(0).contig, longContig);

    // Covers a missing column, position 0 (the file counts from 1), non-numbers, a negative count,
    // trailing characters, and values out of range. 09 fails because a leading 0 means octal, and
    // 4294967297 is one above the largest position the round trip accepts.
    const char* bad[] = {
        "chr1\t5\t1\n",     "chr1\t0\t1\t1\n",     "chr1\tx5\t1\t1\n",  "chr1\t5\t-1\t1\n",
        "chr1\t5\t1\tz\n",  "chr1\t09\t1\t1\n",    "chr1\t0x\t1\t1\n",  "chr1\t4294967297\t1\t1\n",
        "chr1\t5\t1 \t1\n", "chr1\t5\t99999999999\t1\n",
    };
    for (const char* line : bad) {
        try {
            tncnv::parseTumorSites(std::string("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n") + line);
            // Reached only when the parser did not throw. It records the failure without leaving
            // the loop, so the remaining lines are still tried.
            ADD_FAILURE() << "accepted " << line;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Ill-formed tumor pileup file. (line 2)") << line;
        }
    }
    // A file that cannot be opened is an InvalidArgument, unlike bad content, which is a
    // RuntimeError.
    EXPECT_THROW(tncnv::readTumorSites("/nonexistent/tumor.het", "TNcnv"), InvalidArgument);
}

TEST(TncnvCounting, ReadsAreCountedPerSampleWithTheirFilters)
{
    Inputs in;
    // Positions inside targets: 150, 450, 750, 1050, 1350, 1650; outside: 350.
    const std::string bam = in.bam({
        {150, {{"normal", 10, false}, {"normal", 10, true}, {"tumor", 15, false}, {"tumor", 5, true}}},
        // Not heterozygous: 19 / 1.
        {350, {{"normal", 10, false}, {"normal", 10, true}}},
        {450, {{"normal", 19, false}, {"normal", 1, true}, {"tumor", 10, false}, {"tumor", 10, true}}},
        // The tumor has too few reads: only the normal record.
        {750, {{"normal", 10, false}, {"normal", 10, true}, {"tumor", 3, false}, {"tumor", 3, true}}},
        // Mapping quality exactly 30 counts, 29 does not.
        {1050, {{"normal", 8, false, 30}, {"normal", 8, true, 30}, {"normal", 8, true, 29}, {"tumor", 20, true}}},
        // Base quality exactly 20 counts, 19 does not.
        {1350, {{"normal", 8, false, 60, 20}, {"normal", 8, true, 60, 20}, {"normal", 8, true, 60, 19}}},
        // The reference N: balanced but never a site.
        {Inputs::kNPosition, {{"normal", 10, false}, {"normal", 10, true}, {"tumor", 20, true}}},
        // A sample that is neither.
        {2050, {{"other", 10, false}, {"other", 10, true}}},
    }, {"tumor", "normal", "other"});
    // Both chains are cut to 20 draws. The burn-in is set along with the sample count because the
    // stage refuses a burn-in that is not below it.
    const CommandResult r = driver(in.args(bam, {"--num_copyratio_samples", "20", "--num_copyratio_burnin", "5",
                                                 "--num_allelefraction_samples", "20",
                                                 "--num_allelefraction_burnin", "5"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Position 350 is balanced but lies between the targets 100 to 300 and 400 to 600, and 450
    // fails the heterozygous test at 19 / 1. At 1050 and 1350 eight alt reads fall one below a
    // quality limit; had they counted, the records would read 8 and 16 instead of 8 and 8.
    EXPECT_EQ(siteLines(in.dir.file("out_normal.het")),
              (std::vector<std::string>{site(150, 10, 10), site(750, 10, 10), site(1050, 8, 8), site(1350, 8, 8)}));
    // A tumor record needs a heterozygous normal at the same position, so the balanced tumor pile
    // at 450 is absent. At 750 the normal qualifies but 6 tumor reads are too few. At 1050 the
    // tumor is kept with no ref reads at all, as it does not go through the heterozygous test
    // itself.
    EXPECT_EQ(siteLines(in.dir.file("out_tumor.het")),
              (std::vector<std::string>{site(150, 15, 5), site(1050, 0, 20)}));
    for (const char* suffix : {".seg", ".af.param", ".cr.param"})
        EXPECT_FALSE(readFile(in.dir.file(std::string("out") + suffix)).empty()) << suffix;
}

TEST(TncnvCounting, ASampleNamedBothWaysCountsForTheNormal)
{
    Inputs in;
    // One sample and one read group: the 20 reads can be credited to only one of the two roles.
    const std::string bam = in.bam({{150, {{"tumor", 10, false}, {"tumor", 10, true}}}}, {"tumor"});
    const CommandResult r =
        driver(with({"-r", in.ref, "-i", bam, "--interval", in.bed, "--algo", "TNcnv", "--tumor_sample", "tumor",
                     "--normal_sample", "tumor", "--tan_normal", in.table, "--cnv", in.seg},
                    {in.dir.file("out")}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(siteLines(in.dir.file("out_normal.het")), (std::vector<std::string>{site(150, 10, 10)}));
    // The file is still written, with its header alone; siteLines has already checked that header.
    EXPECT_TRUE(siteLines(in.dir.file("out_tumor.het")).empty());
}

// The pile at 150 would give a site with the BED file, as in the counting test above. With the
// interval given as a region string the run still succeeds, but the normal site file holds nothing
// beyond its header.
TEST(TncnvCounting, RegionStringIntervalsCountNoSite)
{
    Inputs in;
    const std::string bam =
        in.bam({{150, {{"normal", 10, false}, {"normal", 10, true}, {"tumor", 10, false}, {"tumor", 10, true}}}});
    std::vector<std::string> args = in.args(bam);
    // Swaps the one argument equal to the BED path, the value of --interval, and leaves the option
    // name in place.
    std::replace(args.begin(), args.end(), in.bed, std::string("chr1:1-3000"));
    const CommandResult r = driver(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(siteLines(in.dir.file("out_normal.het")).empty());
}

// Runs the driver once per case and expects a non-zero status and a given text on standard error.
// Each case breaks one thing in an otherwise complete command line, so the message shows which
// check stopped the run.
TEST(TncnvStageOptions, RefusalsOfConstructionAndInit)
{
    Inputs in;
    // The normal is one-sided here, so it gives no heterozygous site; the accepted runs at the end
    // of this test therefore also show that the stage finishes without one.
    const std::string bam = in.bam({{150, {{"normal", 10, false}, {"tumor", 10, true}}}});
    // Holds sample x alone, so neither default name is found. The refusal expected for it names
    // the tumor, so that sample is the one reported first.
    const std::string otherBam = in.bam({{150, {{"x", 10, false}}}}, {"x"});
    // A well-formed table whose only sample column is n1; loading succeeds, and the refusal comes
    // from the lookup of the tumor name.
    const std::string noTumor =
        write(in.dir.file("none.tsv"), "contig\tstart\tstop\tname\tn1\nchr1\t101\t300\tT0\t0\n");
    const std::string nanTable =
        write(in.dir.file("nan.tsv"), "contig\tstart\tstop\tname\ttumor\nchr1\t101\t300\tT0\tnan\n");
    // Has neither reads nor an output name. The cases built on it append their options and then
    // the output, which must stay last.
    const std::vector<std::string> base = {"-r", in.ref, "--interval", in.bed, "--algo", "TNcnv"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Searched for as a substring, so text before and after it is free. Cases that begin with
        // a newline and "Error: " also fix where the message starts.
        std::string message;   // a part of standard error
    } cases[] = {
        {"pThresh above 1", in.args(bam, {"--pThresh", "1.5"}), "pThresh should be between 0 and 1."},
        {"pThresh below 0", in.args(bam, {"--pThresh", "-0.1"}), "pThresh should be between 0 and 1."},
        {"pThresh not a number", in.args(bam, {"--pThresh", "0.05x"}), "TNcnv: Invalid pThresh value 0.05x."},
        {"max_snp_iter 0", in.args(bam, {"--max_snp_iter", "0"}),
         "Maximum SNP segmentation iteration has to be positive."},
        {"min_snp_width 0", in.args(bam, {"--min_snp_width", "0"}),
         "Minimum SNP segmentation width has to be between 2 and 5."},
        {"an integer that is not one", in.args(bam, {"--min_map_qual", "30.5"}),
         "TNcnv: Invalid min_map_qual value 30.5."},
        // A chain that would never end, a count below zero.
        {"two billion copy-ratio draws", in.args(bam, {"--num_copyratio_samples", "2000000000"}),
         "TNcnv: num_copyratio_samples value 2000000000 is out of range [2, 100000]."},
        {"negative read minimum", in.args(bam, {"--min_raw_reads", "-5"}),
         "TNcnv: min_raw_reads value -5 is not an integer >= 0."},
        // The flag takes no argument: its would-be argument is a second output.
        {"no_merge_neutral with an argument", in.args(bam, {"--no_merge_neutral", "yes"}),
         "TNcnv: extra argument after output"},
        {"burn-in at the sample count", in.args(bam, {"--num_copyratio_burnin", "100"}),
         "num_copyratio_samples (100) must be at least 2 and above num_copyratio_burnin (100)"},
        {"one allele-fraction sample",
         in.args(bam, {"--num_allelefraction_samples", "1", "--num_allelefraction_burnin", "0"}),
         "TNcnv: num_allelefraction_samples value 1 is out of range [2, 100000]."},
        // The reader's reason follows the fixed words, naming the file and line.
        {"unreadable tangent table", in.args(bam, {"--tan_normal", in.dir.file("missing.tsv")}),
         "Failed to load tangent normal input file. TNcnv --tan_normal: Cannot read file "},
        {"tangent table with a ratio that is no number", in.args(bam, {"--tan_normal", nanTable}),
         "\nError: Failed to load tangent normal input file. TNcnv --tan_normal: invalid log2 ratio \"nan\" on line 2 "
         "of " + nanTable + ": a finite log2 ratio from -1e6 to 1e6 is required\n"},
        // A folder where the segment file is expected.
        {"copy-number file that is a folder", in.args(bam, {"--cnv", in.dir.path()}),
         "\nError: Failed to open file segment file. TNcnv --cnv: Cannot read file " + in.dir.path() +
             ": Is a directory\n"},
        {"no interval list",
         {"-r", in.ref, "-i", bam, "--algo", "TNcnv", "--tumor_sample", "tumor", "--normal_sample", "normal",
          "--tan_normal", in.table, "--cnv", in.seg, in.dir.file("out")},
         "TNcnv: missing interval list or bed file."},
        {"no normal name", with(base, {"--tumor_sample", "tumor", "--tan_normal", in.table, "--cnv", in.seg, "o"}),
         "TNcnv: required to specify tumor and normal sample name."},
        {"no tangent table", with(base, {"--tumor_sample", "t", "--normal_sample", "n", "--cnv", in.seg, "o"}),
         "TNcnv: missing tangent normal input file"},
        {"no copy-number file", with(base, {"--tumor_sample", "t", "--normal_sample", "n", "--tan_normal", in.table,
                                            "o"}),
         "TNcnv: missing CNV variant call input file"},
        {"tumor not in the table", in.args(bam, {"--tan_normal", noTumor}),
         "TNcnv: Tumor sample is not found in the tangent norm input file."},
        {"no reads and no site file",
         with(base, {"--tumor_sample", "tumor", "--normal_sample", "normal", "--tan_normal", in.table, "--cnv",
                     in.seg, "o"}),
         "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files."},
        {"neither sample in the reads", in.args(otherBam), "Tumor sample not found in the input BAM file."},
        {"normal not in the reads", in.args(bam, {"--normal_sample", "x"}),
         "Normal sample not found in the input BAM file."},
    };
    for (const Case& c : cases) {
        const CommandResult r = driver(c.args);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
    // Accepted at their limits.
    for (const std::vector<std::string>& ok :
         {in.args(bam, {"--pThresh", "1", "--num_copyratio_samples", "3", "--num_copyratio_burnin", "2"}),
          in.args(bam, {"--pThresh", "0", "--no_merge_neutral", "--min_snp_width", "1"})}) {
        const CommandResult r = driver(ok);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The table has two columns named tumor, with ratios of 5 to 5.09 in the first and 0 to 0.02 in
// the second. The fitted values in the output tell which one was read.
TEST(TncnvStageOptions, ARepeatedTumorColumnSelectsTheLaterOne)
{
    Inputs in;
    const std::string bam = in.bam({{150, {{"normal", 10, false}, {"tumor", 10, true}}}});
    // The first column's copy ratios are far above the second's.
    std::string text = "contig\tstart\tstop\tname\ttumor\ttumor\n";
    for (int k = 0; k < 10; ++k)
        text += "chr1\t" + std::to_string(101 + 300 * k) + "\t" + std::to_string(300 + 300 * k) + "\tT" +
                std::to_string(k) + "\t" + std::to_string(5 + 0.01 * k) + "\t" + std::to_string(0.01 * (k % 3)) + "\n";
    const CommandResult r = driver(in.args(bam, {"--tan_normal", write(in.dir.file("twice.tsv"), text)}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(readFile(in.dir.file("out.seg")));
    ASSERT_GE(lines.size(), 2u);
    // Starts at 1 to skip the header. The seventh column would be near 5 had the first tumor
    // column been used, so a limit of 1 separates the two clearly.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_LT(std::stod(splitTabs(lines[i]).at(6)), 1) << lines[i];
}

TEST(TncnvStageOptions, TheTangentTableIsPutInReferenceOrder)
{
    Inputs in;
    const std::string bam = in.bam({{150, {{"normal", 10, false}, {"normal", 10, true}, {"tumor", 20, true}}}});
    // chr2 before chr1, a contig the reference lacks, and a second run of
    // chr1: the table keeps chr1's first run, then chr2.
    std::string text = "contig\tstart\tstop\tname\ttumor\nchr2\t101\t300\tU0\t0.1\n";
    for (int k = 0; k < 10; ++k) {
        // Puts a chrX row before the sixth chr1 target, which splits chr1 into one run of targets
        // 0 to 4 and another of 5 to 9.
        if (k == 5)
            text += "chrX\t1\t100\tX0\t0\n";
        text += "chr1\t" + std::to_string(101 + 300 * k) + "\t" + std::to_string(300 + 300 * k) + "\tT" +
                std::to_string(k) + "\t" + std::to_string(0.01 * (k % 3)) + "\n";
    }
    // Matches the table as it should stand after reordering: chr1 from 101 to 1500 covers the five
    // targets of the first run, and chr2 has its single target.
    const std::string seg = write(in.dir.file("ordered.seg"),
                                  "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
                                  "tumor\tchr1\t101\t1500\t5\t1.0\t0\ntumor\tchr2\t101\t300\t1\t1.0\t0\n");
    const CommandResult r =
        driver(in.args(bam, {"--tan_normal", write(in.dir.file("split.tsv"), text), "--cnv", seg}));
    ASSERT_EQ(r.status, 0) << r.err;
    int targets = 0;
    std::vector<std::string> contigs;
    const std::vector<std::string> lines = splitLines(readFile(in.dir.file("out.seg")));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        contigs.push_back(f[1]);
        // Adds up the target counts of the rows, so the total does not depend on how many segments
        // the fit ends with.
        targets += std::stoi(f[4]);
    }
    // Five targets from the first chr1 run and one from chr2. Keeping the second run as well would
    // give 11.
    EXPECT_EQ(targets, 6);
    // The input table lists chr2 first, so finding it last in the output, with chr1 in front,
    // shows that the reference order was applied.
    EXPECT_EQ(contigs.back(), "chr2");
    EXPECT_EQ(contigs.front(), "chr1");
}
