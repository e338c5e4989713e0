// AlignmentStat and InsertSizeMetricAlgo on small BAMs written here: chimera
// candidates and verdicts, adapter reads and the adapter option, per-base
// counts (no-calls, case, mismatch median, bad cycles, missing qualities,
// indels), the reads each stage leaves out, the category lines, orientation
// and the options; and the accumulators where BAM input cannot reach:
// lower-case read bases, the conversion setting, the adapter k-mers and the
// insert-size statistics.
#include "algo/metrics/AlignmentStat.h"
#include "algo/metrics/AlignmentSummaryMetric.h"
#include "algo/metrics/InsertSizeMetricAlgo.h"
#include "algo/metrics/MultiLevelMetrics.h"
#include "algo/metrics/metrics_test_util.h"
#include "readdata/reads/Read.h"
#include "support/MetricsTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

using namespace metrics_test;

namespace {

// chr1 (1000 bases, [100, 120) in lower case, an N at 300) and chr2 (500).
struct Reference {
    // Writes the FASTA and its index. The generator is seeded, so positions and bases are the same
    // in each run.
    Reference()
    {
        std::mt19937 rng(21);
        for (int i = 0; i < 1000; ++i)
            chr1 += "ACGT"[rng() & 3];
        // Offset 300 is SAM position 301. The N is in both the file and chr1, so a read cut from
        // here carries it too.
        chr1[300] = 'N';
        std::string chr2;
        for (int i = 0; i < 500; ++i)
            chr2 += "ACGT"[rng() & 3];
        // Only the copy written to the file gets lower-case letters; chr1 stays upper case for
        // building reads.
        std::string shown = chr1;
        for (int i = 100; i < 120; ++i)
            shown[(size_t)i] = (char)std::tolower(shown[(size_t)i]);
        path = dir.file("ref.fa");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when samtools reads it.
        std::ofstream(path) << ">chr1\n" << shown << "\n>chr2\n" << chr2 << "\n";
        mustRun({"/usr/bin/samtools", "faidx", path});
    }
    // Held as a member so that the directory lives as long as the path into it.
    ScratchDir dir;
    std::string path;
    std::string chr1;   // upper case
};

const Reference& reference()
{
    // Built on the first call and shared by the tests after that, so the FASTA is written once per
    // process.
    static const Reference r;
    return r;
}

// The upper-case bases of chr1 at 0-based [p, p + n).
std::string ref(int p, int n) { return reference().chr1.substr((size_t)p, (size_t)n); }

// seq with each listed offset changed to another base.
std::string mutate(std::string seq, std::initializer_list<int> offsets)
{
    // A becomes C and any other letter, N included, becomes A, so one change is sure to differ
    // from the original. An offset listed twice is changed twice, which would turn an A back into
    // an A.
    for (int o : offsets)
        seq[(size_t)o] = seq[(size_t)o] == 'A' ? 'C' : 'A';
    return seq;
}

// A SAM record on chr1 (1-based pos); mate is "RNEXT\tPNEXT\tTLEN"; the
// qualities are 40 unless given.
std::string rec(const std::string& name, int flag, int pos, int mapq, const std::string& cigar, const std::string& seq,
                const std::string& mate = "*\t0\t0", const std::string& tags = "", std::string qual = "")
{
    // Quality 'I' is 73 - 33 = 40. A record without bases (*) can't have qualities, so it gets *
    // there as well.
    if (qual.empty())
        qual = seq == "*" ? "*" : std::string(seq.size(), 'I');
    // The read group is the one declared in bamOf's header. pos goes out as given, so a read cut
    // with ref(400, 50) needs pos 401.
    return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t" + std::to_string(mapq) + "\t" +
           cigar + "\t" + mate + "\t" + seq + "\t" + qual + "\tRG:Z:rg1" + (tags.empty() ? "" : "\t" + tags);
}

// Contig, position and CIGAR are left blank; the caller's flag has to contain 0x4.
std::string unmapped(const std::string& name, int flag, const std::string& seq)
{
    return name + "\t" + std::to_string(flag) + "\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), 'I') +
           "\tRG:Z:rg1";
}

std::string bamOf(const ScratchDir& dir, const std::vector<std::string>& records)
{
    // The contig names and lengths must match those of Reference, since the driver gets both
    // files.
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n"
                      "@RG\tID:rg1\tSM:s1\tLB:lib1\n";
    for (const std::string& r : records)
        sam += r + "\n";
    // The name is fixed, so a second call with the same directory replaces the first BAM.
    const std::string bam = dir.file("in.bam");
    samToIndexedBam(sam, bam);
    return bam;
}

// Runs one stage on the records; its tables.
std::vector<MetricsTable> runStage(const ScratchDir& dir, const std::string& stage,
                                   const std::vector<std::string>& records,
                                   const std::vector<std::string>& options = {})
{
    // Both file names are fixed within dir; callers that run the stage twice use a second
    // directory. The failure check below is an EXPECT because ASSERT can't be used in a function
    // that returns a value.
    const std::string bam = bamOf(dir, records), out = dir.file("out.txt");
    CommandResult run = runStages(DRIVER_PATH, {"-r", reference().path, "-i", bam}, {{stage, options, out}});
    EXPECT_EQ(run.status, 0) << run.err;
    return readOurMetrics(out);
}

// The row of a category in the alignment summary.
size_t categoryRow(const MetricsTable& t, const std::string& category)
{
    for (size_t r = 0; r < t.rows.size(); ++r)
        if (t.cell(r, "CATEGORY") == category)
            return r;
    // Records the failure and goes on with row 0, so the caller's cell checks may then fail as
    // well.
    ADD_FAILURE() << "no " << category << " line";
    return 0;
}

// One stage run and the cells to check in one category's row. Columns not listed in expected are
// not checked.
struct SummaryCase {
    const char* what;
    std::vector<std::string> records;
    const char* category;
    // Column name to the text as printed, so rates need their six decimals.
    std::map<std::string, std::string> expected;
    std::vector<std::string> options = {};
};

void runSummaryCases(const std::vector<SummaryCase>& cases)
{
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory per case keeps one case's BAM and output from reaching the next.
        ScratchDir dir;
        const MetricsTable t = runStage(dir, "AlignmentStat", c.records, c.options).at(0);
        const size_t row = categoryRow(t, c.category);
        for (const auto& [column, value] : c.expected)
            EXPECT_EQ(t.cell(row, column), value) << column;
    }
}

// A supplementary alignment on the other contig; its presence alone makes a candidate chimeric.
const std::string kSA = "SA:Z:chr2,100,+,50M,60,0";

}  // namespace

// PCT_CHIMERAS is chimeric candidates over candidates. Adding one read to a known pair of
// candidates shows by the fraction alone how that read was judged.
TEST(AlignmentStatStage, ChimeraCandidatesAndVerdicts)
{
    // One clean and one chimeric candidate in every PAIR line: a third read
    // that is a clean candidate gives 1/3, a chimeric one 2/3, none 1/2.
    auto withBaseline = [](const std::string& tested) {
        // The two baseline reads have the same flag, qualities and TLEN and differ in the SA tag,
        // so the baseline is one chimera in two candidates.
        return std::vector<std::string>{
            rec("clean", 99, 401, 60, "50M", ref(400, 50), "=\t601\t250", "MQ:i:60"),
            rec("chimeric", 99, 451, 60, "50M", ref(450, 50), "=\t651\t250", "MQ:i:60\t" + kSA), tested};
    };
    // The bases at position 501, where most tested reads lie. At 50M such a read covers 501 to
    // 550, hence a mate at 551 is past its end and one at 550 is not.
    const std::string s = ref(500, 50);
    // A candidate needs mapping quality 20 for itself and, when an MQ tag is there, for its mate.
    // It is chimeric by an SA tag, |TLEN| over 100000, another contig, equal strands or an outward
    // direction. Flag 115 sets both strand bits; 83 is a reverse read with a forward mate.
    const struct {
        const char* what;
        std::string read;
        const char* pct;
    } reads[] = {
        {"no MQ tag: a candidate even at mapping quality 0", rec("t", 99, 501, 0, "50M", s, "=\t701\t250"), "0.333333"},
        {"mate mapping quality 19: no candidate", rec("t", 99, 501, 60, "50M", s, "=\t701\t250", "MQ:i:19"), "0.500000"},
        {"own mapping quality 19: no candidate", rec("t", 99, 501, 19, "50M", s, "=\t701\t250", "MQ:i:60"), "0.500000"},
        {"SA tag", rec("t", 99, 501, 60, "50M", s, "=\t701\t250", "MQ:i:60\t" + kSA), "0.666667"},
        {"|TLEN| 100000 is not chimeric", rec("t", 99, 501, 60, "50M", s, "=\t701\t100000", "MQ:i:60"), "0.333333"},
        {"|TLEN| 100001 is", rec("t", 99, 501, 60, "50M", s, "=\t701\t100001", "MQ:i:60"), "0.666667"},
        {"same orientation", rec("t", 115, 501, 60, "50M", s, "=\t701\t250", "MQ:i:60"), "0.666667"},
        {"mate on another contig", rec("t", 99, 501, 60, "50M", s, "chr2\t101\t0", "MQ:i:60"), "0.666667"},
        {"reverse read whose mate starts at its end: outward", rec("t", 83, 501, 60, "50M", s, "=\t551\t-50", "MQ:i:60"),
         "0.666667"},
        {"reverse read whose mate starts before its end: inward",
         rec("t", 83, 501, 60, "50M", s, "=\t550\t-51", "MQ:i:60"), "0.333333"},
        {"forward read with negative TLEN: outward", rec("t", 99, 501, 60, "50M", s, "=\t451\t-100", "MQ:i:60"),
         "0.666667"},
        {"forward read near the contig start, start + TLEN below 0: outward",
         rec("t", 99, 11, 60, "50M", ref(10, 50), "=\t1\t-300", "MQ:i:60"), "0.666667"},
    };
    std::vector<SummaryCase> cases;
    // READS_ALIGNED_IN_PAIRS stays 3 in each case: being no candidate for chimerism does not take
    // a read out of the paired count.
    for (const auto& r : reads)
        cases.push_back(
            {r.what, withBaseline(r.read), "PAIR", {{"PCT_CHIMERAS", r.pct}, {"READS_ALIGNED_IN_PAIRS", "3"}}});
    // Unpaired reads: candidates by their own mapping quality, chimeric by SA alone.
    cases.push_back({"unpaired reads",
                     {rec("a", 0, 401, 60, "50M", ref(400, 50), "*\t0\t0", kSA),
                      rec("b", 0, 451, 60, "50M", ref(450, 50), "*\t0\t0", "MQ:i:0"),
                      rec("c", 0, 501, 19, "50M", ref(500, 50), "*\t0\t0", kSA)},
                     "UNPAIRED",
                     {{"PCT_CHIMERAS", "0.500000"}, {"READS_ALIGNED_IN_PAIRS", "0"}}});
    // In the unpaired case, a is chimeric by its SA tag, b is a clean candidate although its MQ is
    // 0, and c drops out at mapping quality 19 despite its SA tag: 1 of 2.
    runSummaryCases(cases);
}

TEST(AlignmentStatStage, AdapterReadsAndTheAdapterOption)
{
    const std::vector<std::string>& adapters = AlignmentStat::defaultAdapters();
    const std::string a1 = adapters[0], a2 = adapters[1];
    // Exactly one window of 16 bases, taken from inside the second adapter.
    const std::string piece2 = a2.substr(10, 16);
    std::string rc2(piece2.rbegin(), piece2.rend());
    // Any letter but A, C and G is turned into A here, so the piece must have no N.
    for (char& c : rc2)
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    // With the default list, oneDifference and reverseComplement count: 2 of 5 reads give 0.4. The
    // mapped read starts with adapter bases too, but is found only in the denominator.
    const std::vector<std::string> reads = {
        unmapped("oneDifference", 4, mutate(a1.substr(5, 16), {7})),   // 16 bases, one substitution
        unmapped("fifteen", 4, a1.substr(0, 15)),
        unmapped("reverseComplement", 4, rc2 + "ACGT"),
        unmapped("twoDifferences", 4, mutate(a1.substr(20, 16), {2, 9})),
        rec("mapped", 0, 601, 60, "20M", a1.substr(0, 20)),   // mapped reads are not tested
    };
    // With the second adapter as the whole list, only reverseComplement is left, 1 of 5. A 15-base
    // adapter can't fill a 16-base window, so it leaves nothing to match, just as the empty list
    // does.
    runSummaryCases({
        {"default adapters", reads, "UNPAIRED", {{"PF_READS", "5"}, {"PCT_ADAPTER", "0.400000"}}},
        {"an empty list: no k-mers", reads, "UNPAIRED", {{"PCT_ADAPTER", "0.000000"}}, {"--adapter_seq", ""}},
        {"the list replaces the defaults; empty pieces add nothing",
         reads,
         "UNPAIRED",
         {{"PCT_ADAPTER", "0.200000"}},
         {"--adapter_seq", "," + a2 + ","}},
        {"an adapter under 16 bases gives no k-mers",
         reads,
         "UNPAIRED",
         {{"PCT_ADAPTER", "0.000000"}},
         {"--adapter_seq", a1.substr(0, 15)}},
        {"a later list replaces an earlier one",
         reads,
         "UNPAIRED",
         {{"PCT_ADAPTER", "0.000000"}},
         {"--adapter_seq", a1, "--adapter_seq", ""}},
    });

    // Empty arguments show as '' in the first line.
    ScratchDir dir;
    const std::string bam = bamOf(dir, reads), out = dir.file("aln.txt");
    CommandResult run = runStages(DRIVER_PATH, {"-r", reference().path, "-i", bam},
                                  {{"AlignmentStat", {"--adapter_seq", ""}, out}});
    ASSERT_EQ(run.status, 0) << run.err;
    // Up to the first newline; the tables follow after it.
    const std::string first = readFile(out).substr(0, readFile(out).find('\n'));
    // The quotes keep the empty value visible; without them the output path would look like the
    // value of --adapter_seq.
    EXPECT_EQ(first, "#MirovaneCommandLine: " + DRIVER_PATH + " -r " + reference().path + " -i " + bam +
                         " --algo AlignmentStat --adapter_seq '' " + out);
}

TEST(AlignmentStatStage, PerBaseCounts)
{
    const std::string hq1 = ref(620, 20), hq3 = ref(660, 20);
    // 0, 0, 1 and 3 mismatches: the median is (0 + 1) / 2 = 0.5 and the rate 4 / 80 = 0.05.
    std::vector<std::string> mismatchReads = {
        rec("m0", 0, 601, 60, "20M", ref(600, 20)), rec("m0b", 0, 621, 60, "20M", hq1),
        rec("m1", 0, 641, 60, "20M", mutate(ref(640, 20), {5})),
        rec("m3", 0, 661, 60, "20M", mutate(hq3, {3, 8, 12}))};
    std::vector<std::string> withLowQuality = mismatchReads;
    // Two more mismatches at mapping quality 10 raise the overall rate to 6 / 100 but leave the HQ
    // rate at 4 / 80. The read still adds a 0 to the median list, making it 0, 0, 0, 1, 3 with
    // median 0.
    withLowQuality.push_back(rec("low", 0, 681, 10, "20M", mutate(ref(680, 20), {1, 2})));

    // Four reads with a mismatch at cycle 3 (the reverse one at its offset 7).
    std::vector<std::string> cycleReads = {
        rec("c1", 0, 701, 60, "10M", mutate(ref(700, 10), {2})), rec("c2", 0, 711, 60, "10M", mutate(ref(710, 10), {2})),
        rec("c3", 0, 721, 60, "10M", mutate(ref(720, 10), {2})),
        rec("c4", 16, 731, 60, "10M", mutate(ref(730, 10), {7})),
        rec("c5", 0, 741, 60, "10M", ref(740, 10))};
    std::vector<std::string> moreCycleReads = cycleReads;
    // A sixth read without the mismatch takes cycle 3 from 4 / 5 = 80 percent, which is bad, to 4
    // / 6 = 67 percent, which is not.
    moreCycleReads.push_back(rec("c6", 0, 751, 60, "10M", ref(750, 10)));

    // A forward read's T against a reference C, and a reverse read's A
    // against a G: mismatches, since the conversion setting is off.
    int c = 800, g = 800;
    // Finds the first C, and below the first G, from offset 800 on, so the single changed base
    // sits on a known reference base.
    while (reference().chr1[(size_t)c] != 'C')
        ++c;
    while (reference().chr1[(size_t)g] != 'G')
        ++g;
    // One changed base in each 20-base read gives 2 / 40 = 0.05. The reverse read's bases are
    // stored in reference direction, so its first letter lies on the G.
    std::string tc = ref(c, 20), ag = ref(g, 20);
    tc[0] = 'T';
    ag[0] = 'A';

    // Follows the CIGAR 5S10M2I10M1D10M3S: 5 clipped, 10 matching, 2 inserted, 10 matching,
    // reference base 620 skipped, 10 matching, 3 clipped. That is 40 read bases, 30 of them
    // aligned, and two indel operations, so the rate is 2 / 30 whatever their lengths.
    const std::string indelSeq = "GGGGG" + ref(600, 10) + "TT" + ref(610, 10) + ref(621, 10) + "CCC";
    // In the N case the read covers offset 300 at its cycle 11: equal letters are no mismatch, yet
    // the cycle counts as bad. Quality character '4' is 19, one below the Q20 limit. A noise read
    // needs an integer XN of 1; the value 2 and the text 1 don't count.
    runSummaryCases({
        {"N against N: a match, still a no-call",
         {rec("n", 0, 291, 60, "20M", ref(290, 20))},
         "UNPAIRED",
         {{"PF_MISMATCH_RATE", "0.000000"}, {"BAD_CYCLES", "1"}, {"PF_ALIGNED_BASES", "20"}}},
        {"bases that differ only in case match (a lower-case reference)",
         {rec("lower", 0, 101, 60, "20M", ref(100, 20))},
         "UNPAIRED",
         {{"PF_MISMATCH_RATE", "0.000000"}, {"BAD_CYCLES", "0"}}},
        {"HQ mismatches 0, 0, 1 and 3",
         mismatchReads,
         "UNPAIRED",
         {{"PF_HQ_MEDIAN_MISMATCHES", "0.500000"}, {"PF_HQ_ERROR_RATE", "0.050000"}, {"PF_MISMATCH_RATE", "0.050000"}}},
        {"a read below mapping quality 20 enters the median with 0",
         withLowQuality,
         "UNPAIRED",
         {{"PF_HQ_MEDIAN_MISMATCHES", "0.000000"},
          {"PF_HQ_ERROR_RATE", "0.050000"},
          {"PF_MISMATCH_RATE", "0.060000"},
          {"PF_HQ_ALIGNED_READS", "4"},
          {"PF_HQ_ALIGNED_BASES", "80"},
          {"PF_ALIGNED_BASES", "100"}}},
        {"a cycle bad in exactly 80 percent of the reads", cycleReads, "UNPAIRED", {{"BAD_CYCLES", "1"}}},
        {"in 4 of 6 reads it is not", moreCycleReads, "UNPAIRED", {{"BAD_CYCLES", "0"}}},
        {"missing qualities count as Q20 bases, quality 19 does not",
         {rec("star", 0, 801, 60, "20M", ref(800, 20), "*\t0\t0", "", "*"),
          rec("q19", 0, 821, 60, "10M", ref(820, 10), "*\t0\t0", "", std::string(10, '4'))},
         "UNPAIRED",
         {{"PF_HQ_ALIGNED_Q20_BASES", "20"}, {"PF_HQ_ALIGNED_BASES", "30"}}},
        {"T against C and A against G are mismatches",
         {rec("tc", 0, c + 1, 60, "20M", tc), rec("ag", 16, g + 1, 60, "20M", ag)},
         "UNPAIRED",
         {{"PF_MISMATCH_RATE", "0.050000"}, {"STRAND_BALANCE", "0.500000"}}},
        {"indels count per operation; clipped and inserted bases are not aligned",
         {rec("indel", 0, 601, 60, "5S10M2I10M1D10M3S", indelSeq)},
         "UNPAIRED",
         {{"PF_ALIGNED_BASES", "30"},
          {"PF_INDEL_RATE", "0.066667"},
          {"PF_MISMATCH_RATE", "0.000000"},
          {"MEAN_READ_LENGTH", "40.000000"}}},
        {"noise reads; QC-failed reads count only in the totals; secondary and supplementary not at all",
         {rec("xn1", 0, 401, 60, "20M", ref(400, 20), "*\t0\t0", "XN:i:1"),
          rec("xn2", 0, 421, 60, "20M", ref(420, 20), "*\t0\t0", "XN:i:2"),
          rec("xnText", 0, 441, 60, "20M", ref(440, 20), "*\t0\t0", "XN:Z:1"),
          rec("qcfail", 512, 461, 60, "20M", mutate(ref(460, 20), {0})),
          rec("secondary", 256, 481, 60, "20M", ref(480, 20)),
          rec("supplementary", 2048, 501, 60, "20M", ref(500, 20))},
         "UNPAIRED",
         {{"TOTAL_READS", "4"},
          {"PF_READS", "3"},
          {"PCT_PF_READS", "0.750000"},
          {"PF_NOISE_READS", "1"},
          {"PF_READS_ALIGNED", "3"},
          {"PF_MISMATCH_RATE", "0.000000"}}},
        {"a record without stored bases never counts",
         {rec("plain", 0, 401, 60, "20M", ref(400, 20)), rec("noBases", 0, 421, 60, "20M", "*")},
         "UNPAIRED",
         {{"TOTAL_READS", "1"}, {"PF_ALIGNED_BASES", "20"}}},
    });
}

// Paired lines appear once a paired read was counted, UNPAIRED once an unpaired one was. When
// nothing was counted, a single UNPAIRED line of zeros remains.
TEST(AlignmentStatStage, CategoryLines)
{
    const std::string first = rec("p", 99, 401, 60, "20M", ref(400, 20), "=\t501\t120");
    const std::string second = rec("p", 147, 501, 60, "20M", ref(500, 20), "=\t401\t-120");
    const std::string single = rec("s", 0, 601, 60, "20M", ref(600, 20));
    // categories and totals run in parallel, row by row. PAIR is the sum of the two lines before
    // it, and a pair line can be 0 when reads of the other end exist.
    const struct {
        const char* what;
        std::vector<std::string> records;
        std::vector<std::string> categories;
        std::vector<std::string> totals;
    } cases[] = {
        {"paired and unpaired reads", {first, second, single},
         {"FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR", "UNPAIRED"}, {"1", "1", "2", "1"}},
        {"paired reads only", {first, second}, {"FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"}, {"1", "1", "2"}},
        {"unpaired reads only", {single}, {"UNPAIRED"}, {"1"}},
        // Without a first-of-pair read the pair lines still show the reads.
        {"paired reads without 0x40", {second, rec("q", 145, 521, 60, "20M", ref(520, 20), "=\t421\t-120")},
         {"FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"}, {"0", "2", "2"}},
        {"only secondary paired reads count nowhere", {rec("p", 99 | 256, 401, 60, "20M", ref(400, 20), "=\t501\t120")},
         {"UNPAIRED"}, {"0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const MetricsTable t = runStage(dir, "AlignmentStat", c.records).at(0);
        std::vector<std::string> categories, totals;
        for (size_t r = 0; r < t.rows.size(); ++r) {
            categories.push_back(t.cell(r, "CATEGORY"));
            totals.push_back(t.cell(r, "TOTAL_READS"));
        }
        EXPECT_EQ(categories, c.categories);
        EXPECT_EQ(totals, c.totals);
    }

    ScratchDir dir;
    const std::string bam = bamOf(dir, {}), out = dir.file("aln.txt");
    CommandResult run = runStages(DRIVER_PATH, {"-r", reference().path, "-i", bam}, {{"AlignmentStat", {}, out}});
    ASSERT_EQ(run.status, 0) << run.err;
    // An empty BAM takes the rates through their zero denominators, which must print as 0.000000.
    // The table still ends with its blank line.
    EXPECT_EQ(afterFirstLine(out),
              "CATEGORY\tTOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
              "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\t"
              "PF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\t"
              "READS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\t"
              "PCT_ADAPTER\nUNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t"
              "0.000000\t0.000000\t0\t0.000000\t0\t0.000000\t0.000000\t0.000000\n\n");
}

// A pair is counted through its second read (0x80), with TLEN deciding the size, so each record
// here is one reason to count or skip.
TEST(InsertSizeStage, EachPairCountsOnceInItsOrientation)
{
    const std::string s = ref(500, 20);
    // Skipped are the first read of fr, TLEN 0, a read marked as both first and second, a
    // duplicate, secondary and supplementary records, and a read with an unmapped mate. Left are
    // fr, rf, tandem and start.
    const std::vector<std::string> records = {
        rec("fr", 99, 301, 60, "20M", ref(300, 20), "=\t481\t200"),
        rec("fr", 147, 481, 60, "20M", ref(480, 20), "=\t301\t-200"),   // counted through this read
        rec("zero", 147, 501, 60, "20M", s, "=\t401\t0"),
        rec("both", 1 | 2 | 16 | 64 | 128, 501, 60, "20M", s, "=\t401\t-120"),
        rec("dup", 147 | 1024, 501, 60, "20M", s, "=\t401\t-120"),
        rec("sec", 147 | 256, 501, 60, "20M", s, "=\t401\t-120"),
        rec("supp", 147 | 2048, 501, 60, "20M", s, "=\t401\t-120"),
        rec("mateUnmapped", 137, 501, 60, "20M", s, "=\t501\t0"),
        rec("rf", 163, 501, 60, "20M", s, "=\t371\t-150"),
        rec("tandem", 1 | 2 | 128, 501, 60, "20M", s, "=\t341\t-180"),
        // A forward read near the contig start whose start + TLEN is below 0.
        rec("start", 163, 11, 60, "20M", ref(10, 20), "=\t1\t-250"),
    };
    ScratchDir dir;
    // At ratio 0 an orientation needs more than 0 pairs, so a single pair is enough for a row.
    const std::vector<MetricsTable> t = runStage(dir, "InsertSizeMetricAlgo", records, {"--min_read_ratio", "0"});
    ASSERT_EQ(t.size(), 2u);
    std::vector<std::string> rows;
    for (size_t r = 0; r < t[0].rows.size(); ++r)
        rows.push_back(t[0].cell(r, "PAIR_ORIENTATION") + " " + t[0].cell(r, "READ_PAIRS"));
    // Rows come as FR, TANDEM, RF, not by count or alphabet. The two RF pairs are rf and start.
    EXPECT_EQ(rows, (std::vector<std::string>{"FR 1", "TANDEM 1", "RF 2"}));
    EXPECT_EQ(t[1].columns,
              (std::vector<std::string>{"insert_size", "All_Reads.fr_count", "All_Reads.tandem_count",
                                        "All_Reads.rf_count"}));
    // One line per size found in any orientation, ascending, with 0 where an orientation has no
    // pair of that size.
    EXPECT_EQ(t[1].rows, (std::vector<std::vector<std::string>>{
                             {"150", "0", "0", "1"}, {"180", "0", "1", "0"}, {"200", "1", "0", "0"},
                             {"250", "0", "0", "1"}}));

    // hist_width in C notation: 0x10 keeps sizes up to 16; the range still
    // describes every pair.
    std::vector<std::string> sized;
    // Flag 163 is a forward second read with a reverse mate; with a positive TLEN that makes three
    // FR pairs.
    for (int size : {10, 16, 17})
        sized.push_back(rec("w" + std::to_string(size), 163, 501, 60, "20M", s, "=\t401\t" + std::to_string(size)));
    // A new directory, since runStage uses fixed file names.
    ScratchDir dir2;
    const std::vector<MetricsTable> w = runStage(dir2, "InsertSizeMetricAlgo", sized, {"--hist_width", "0x10"});
    // Size 17 is over the width of 16, so it is missing from the histogram but still sets the
    // maximum.
    EXPECT_EQ(w.at(0).cell(0, "MAX_INSERT_SIZE"), "17");
    EXPECT_EQ(w.at(1).rows, (std::vector<std::vector<std::string>>{{"10", "1"}, {"16", "1"}}));
}

// Bad options must end the run with status 1 and a message before an output file is made; help
// must not make one either.
TEST(SummaryInsertStages, OptionErrorsAndHelp)
{
    ScratchDir dir;
    const std::string bam = bamOf(dir, {rec("r", 0, 101, 60, "20M", ref(100, 20))});
    const std::string out = dir.file("out.txt");
    const std::string is = "InsertSizeMetricAlgo", range = "Error: InsertSizeMetricAlgo: ";
    // A value that doesn't parse gives "Invalid ...", a parsed one outside the limits names the
    // range. 1e999 overflows a double and 3000000000 a 32-bit integer, and both fall under the
    // range message; nan falls under the invalid one.
    const struct {
        std::string stage;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {is, {"--deviation", "-1"}, range + "deviation value -1 is not a double >= 0.000000."},
        {is, {"--deviation", "1e999"}, range + "deviation value 1e999 is not a double >= 0.000000."},
        {is, {"--min_read_ratio", "0.6"}, range + "min_read_ratio value 0.6 is out of range [0.000000, 0.500000]."},
        {is, {"--hist_width", "-5"}, range + "hist_width value -5 is not an integer >= 0."},
        {is, {"--hist_width", "3000000000"}, range + "hist_width value 3000000000 is not an integer >= 0."},
        {is, {"--deviation", "abc"}, range + "Invalid deviation value abc."},
        {is, {"--deviation", "nan"}, range + "Invalid deviation value nan."},
        {is, {"--min_read_ratio", ""}, range + "Invalid min_read_ratio value ."},
        {is, {"--hist_width", "x"}, range + "Invalid hist_width value x."},
        {is, {"--bogus", "1"}, "InsertSizeMetricAlgo: unknown option; see driver --help algo InsertSizeMetricAlgo"},
        {"AlignmentStat", {"--bogus"}, "AlignmentStat: invalid option ?; see driver --help algo AlignmentStat"},
    };
    for (const auto& c : cases) {
        CommandResult run = runStages(DRIVER_PATH, {"-r", reference().path, "-i", bam}, {{c.stage, c.options, out}});
        EXPECT_EQ(run.status, 1) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message + "\n"), std::string::npos) << run.err;
        // The cases share one output path, so a file left by one would show up in the checks of
        // the next.
        EXPECT_FALSE(std::ifstream(out).good()) << c.message;
    }
    // An option without its value.
    CommandResult run =
        runStages(DRIVER_PATH, {"-r", reference().path, "-i", bam}, {{"AlignmentStat", {out}, "--adapter_seq"}});
    // Options come before the output path on the command line, so passing the two swapped makes
    // --adapter_seq the last word, with nothing after it.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("AlignmentStat: invalid option ?; see driver --help algo AlignmentStat\n"),
              std::string::npos) << run.err;

    // An output path is given along with --help; the last check of this test makes sure it isn't
    // created.
    run = runCommand({DRIVER_PATH, "--help", "--algo", "AlignmentStat", out});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Usage for AlignmentStat:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                           "         --algo AlignmentStat [algo_options] aln_metrics.txt\n\nOptions for AlignmentStat:\n"
                           "      --adapter_seq     Comma separated list of adapters\n"
                           "                        (default: 6 illumina adapters)\n"),
              std::string::npos)
        << run.err;
    run = runCommand({DRIVER_PATH, "--help", "--algo", "InsertSizeMetricAlgo", out});
    EXPECT_NE(run.err.find("Usage for InsertSizeMetricAlgo:\n  driver -i input.bam -r reference.fasta "
                           "[driver_options] \\\n\t\t  --algo InsertSizeMetricAlgo is_metrics\n\n"
                           "Options for InsertSizeMetricAlgo:\n      --deviation       Maximum"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::ifstream(out).good());
}

namespace {

// A read over caller-owned bases with a CIGAR.
struct TestRead : Read {
    // Keeps its own copies of bases, qualities and CIGAR and points the Read fields at them. The
    // pointers are valid while this object lives; a copy of it would still point into the
    // original.
    TestRead(const std::string& seq, uint16_t f, Locus start, const std::vector<uint32_t>& ops)
        : text(seq), q(seq.size(), 40), words(ops)
    {
        bases = (const uint8_t*)text.data();
        quals = q.data();
        len = (int32_t)seq.size();
        flag = f;
        pos = start;
        qual = 60;
        cigar = (const uint8_t*)words.data();
        n_cigar_op = (uint32_t)words.size();
        end = pos;
        // A CIGAR word holds the operation in its low 4 bits and the length above them. Only M (0)
        // and D (2) move the end here: 5M at position 10 gives 15, one past the last base.
        for (uint32_t w : words)
            if ((w & 0xf) == 0 || (w & 0xf) == 2)
                end += w >> 4;
    }
    // The storage behind bases, quals and cigar. It must not be resized after construction, since
    // that could move the data.
    std::string text;
    std::vector<uint8_t> q;
    std::vector<uint32_t> words;
};

// Operation code 0 is M, so the word is just the shifted length: 5M is 80.
uint32_t matchOp(uint32_t n) { return n << 4; }

// A second read of a pair (forward, mate reverse) with the given TLEN: FR
// when it is positive.
struct PairRead : Read {
    // Sets the flag, the template length and the positions. Bases, qualities and CIGAR are left as
    // Read has them, so this is no input for the per-base counts.
    explicit PairRead(int32_t tlen, uint16_t f = 1 | 0x20 | 0x80)
    {
        flag = f;
        isize = tlen;
        pos = 1000;
        end = 1100;
        mpos = 900;
    }
};

// getTextOutputs fills one list of lines per table: for insert sizes 0 is the metrics and 1 the
// histogram. An index beyond the tables throws.
std::vector<std::string> rowsOf(const ReadMetrics& m, size_t table)
{
    std::vector<std::vector<std::string>> lines;
    m.getTextOutputs(lines);
    return lines.at(table);
}

// An insert-size accumulator that took the TLENs of FR (positive) and RF
// (negative) second reads and was finalized.
struct Sizes {
    Sizes(const InsertSizeSettings& s, const std::vector<int32_t>& tlens) : settings(s), metric(&settings)
    {
        // The reference is passed as an empty string, since sizes and orientations come from the
        // flag, the positions and TLEN.
        for (int32_t t : tlens) {
            PairRead r(t);
            metric.handleRead(&r, "", 0);
        }
        // Medians, trimming and widths are computed over the whole set of sizes, so this has to
        // follow the last read and precede stats, titles and text.
        metric.finalize();
    }
    // Must stay declared before metric: members are built in this order, and metric is given the
    // address of this copy.
    InsertSizeSettings settings;
    InsertSizeMetric metric;
};

// The widths as the literal search finds them: one size at a time outwards
// from the truncated median.
void literalWidths(const InsertSizeMetric::Histogram& h, double median, int64_t pairs, int64_t width[10])
{
    // Nine fractions for width[0] to width[8]; width[9] is for 0.99 and is handled apart.
    const double fractions[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    int64_t lo = (int64_t)median, hi = lo, w = 1, covered = 0;
    // Needs a histogram with at least one size.
    const int64_t min = h.begin()->first, max = h.rbegin()->first;
    // 0 marks a width not reached yet, which works because real widths start at 1. A fraction that
    // is never covered stays 0.
    std::fill(width, width + 10, 0);
    while (lo >= min || hi <= max) {
        // Sizes that don't occur count as 0 pairs, so the search can step through gaps.
        auto at = [&](int64_t k) { auto it = h.find(k); return it == h.end() ? 0 : it->second; };
        // In the first step lo and hi are the same size, which must be counted once.
        covered += at(lo) + (hi != lo ? at(hi) : 0);
        const double f = (double)covered / (double)pairs;
        // One step can satisfy several fractions. From 250 with sizes 248, 250, 251, 251, width 1
        // covers 1 / 4 and sets 0.1 and 0.2; width 3 covers 3 / 4 and sets 0.3 to 0.7; width 5
        // covers the rest.
        for (int k = 0; k < 9; ++k)
            if (width[k] == 0 && f >= fractions[k])
                width[k] = w;
        if (f >= 0.99 && width[9] == 0) {
            width[9] = w;
            break;
        }
        --lo;
        ++hi;
        w += 2;
    }
}

}  // namespace

TEST(AlignmentSummaryAccumulator, CaseAndConversion)
{
    // The reference under the read is CGGTN. The last base is a no-call in each case, which
    // accounts for one bad cycle; a mismatch adds the second. With a single read, one bad base is
    // 100 percent of its cycle.
    const struct {
        const char* what;
        bool conversion;
        std::string seq;
        uint16_t flag;
        const char* mismatchRate;
        const char* badCycles;
    } cases[] = {
        {"lower-case read bases match; a lower-case n is a no-call", false, "cggtn", 0, "0.000000", "1"},
        {"conversion off: a forward T against C is a mismatch", false, "TGGTN", 0, "0.200000", "2"},
        {"conversion on: a forward T against C is no base compared", true, "TGGTN", 0, "0.000000", "1"},
        {"conversion on: a reverse T against C is a mismatch", true, "TGGTN", 0x10, "0.200000", "2"},
        {"conversion on: a reverse A against G is no base compared", true, "CAGTN", 0x10, "0.000000", "1"},
        {"conversion on: a forward A against G is a mismatch", true, "CAGTN", 0, "0.200000", "2"},
    };
    for (const auto& c : cases) {
        // No adapters, and the chimera limit of 100000; only the conversion setting varies.
        AlignmentSummaryMetricBuilder builder({}, 100000, c.conversion);
        std::unique_ptr<ReadMetrics> m(builder.create());
        TestRead r(c.seq, c.flag, 10, {matchOp(5)});
        // The last argument is the position of the text's first letter: the read starts at 10, so
        // index 10 - 8 = 2, past the two x, is its first reference base.
        m->handleRead(&r, "xxCGGTNxx", 8);
        m->finalize();
        const auto& cols = static_cast<const AlignmentSummaryMetric&>(*m).columns();
        // Bases left out of the comparison by the conversion setting still count as aligned.
        EXPECT_EQ(cols.PF_ALIGNED_BASES, 5) << c.what;
        // The accumulator's line has no CATEGORY cell, so the indexes are one lower than in the
        // stage's table.
        const std::vector<std::string> cells = splitTabs(rowsOf(*m, 0).at(0));
        EXPECT_EQ(cells.at(11), c.mismatchRate) << c.what;   // PF_MISMATCH_RATE
        EXPECT_EQ(cells.at(17), c.badCycles) << c.what;      // BAD_CYCLES
    }
}

TEST(AlignmentSummaryAccumulator, AdapterKmers)
{
    const std::string a = "ACGTTGCAACGTTGCAG";   // 17 bases: two windows
    // Both windows and their reverse complements, sorted: the two entries from CTGC and TGCA are
    // the complements.
    EXPECT_EQ(adapterKmers({a}), (std::vector<std::string>{"ACGTTGCAACGTTGCA", "CGTTGCAACGTTGCAG", "CTGCAACGTTGCAACG",
                                                           "TGCAACGTTGCAACGT"}));
    EXPECT_EQ(adapterKmers({a.substr(0, 15), ""}), std::vector<std::string>{});
    // At most one N per window; lower-case letters complement to N.
    EXPECT_EQ(adapterKmers({"NACGTTGCAACGTTGCN"}).size(), 4u);
    // Its only window holds two N, so neither the window nor its complement is kept.
    EXPECT_EQ(adapterKmers({"NNCGTTGCAACGTTGC"}).size(), 0u);
    // The N limit is applied to the adapter's own window: the complement is kept although the four
    // lower-case letters put NNNN at its end. Upper-case letters sort before lower-case ones.
    EXPECT_EQ(adapterKmers({"acgtACGTACGTACGT"}), (std::vector<std::string>{"ACGTACGTACGTNNNN", "acgtACGTACGTACGT"}));
}

// Accumulators are merged through the ReadMetrics base class, so a mix-up can only be caught at
// run time. It must throw rather than add up unrelated counters.
TEST(MetricAccumulators, MergeRefusesAnotherClass)
{
    AlignmentSummaryMetricBuilder summary({}, 100000, false);
    MultiCategroyAlignmentSummaryMetricBuilder split(summary);
    InsertSizeMetricBuilder insert({});
    // create hands over ownership, so each accumulator goes into a unique_ptr.
    std::unique_ptr<ReadMetrics> a(summary.create()), b(split.create()), c(insert.create());
    // Refused in both directions, although the split metric is built from the summary builder.
    EXPECT_THROW(a->merge(*b), std::bad_cast);
    EXPECT_THROW(b->merge(*a), std::bad_cast);
    EXPECT_THROW(c->merge(*a), std::bad_cast);
}

TEST(InsertSizeAccumulator, WorkedExample)
{
    // The median is (101 + 102) / 2 = 101.5. The distances from it are 0.5, 0.5, 1.5 and 198.5,
    // with median 1. Size 300 is trimmed, so mean 101 and deviation 1 come from the other three,
    // while maximum and pair count still include it. The widths start at 101; reaching 300 takes
    // 199 steps each way, 2 x 199 + 1 = 399.
    Sizes m({}, {100, 101, 102, 300});
    EXPECT_EQ(rowsOf(m.metric, 0), std::vector<std::string>{"101.500000\t1.000000\t100\t300\t101.000000\t1.000000\t4\t"
                                                            "FR\t1\t1\t3\t3\t3\t3\t3\t399\t399\t399"});
    EXPECT_EQ(rowsOf(m.metric, 1), (std::vector<std::string>{"100\t1", "101\t1", "102\t1"}));
    EXPECT_EQ(m.metric.count(), 4);
}

TEST(InsertSizeAccumulator, OrientationsNeedMoreThanTheRatioOfPairs)
{
    // 1000 FR pairs; RF needs more than floor(total x 0.05) pairs.
    for (const auto& [rf, included] : {std::pair{40, false}, {52, false}, {53, true}}) {
        // Positive values are FR and negative ones RF, as PairRead sets the flags. With 52 RF
        // pairs floor(1052 x 0.05) is 52, and 52 is not more than that; with 53 the limit is still
        // 52.
        std::vector<int32_t> tlens(1000, 300);
        tlens.insert(tlens.end(), (size_t)rf, -300);
        Sizes m({}, tlens);
        std::vector<std::string> titles;
        m.metric.getTitles(titles);
        // An orientation left out loses its histogram column as well as its row.
        EXPECT_EQ(titles.at(1), included ? "insert_size\tAll_Reads.fr_count\tAll_Reads.rf_count"
                                         : "insert_size\tAll_Reads.fr_count")
            << rf;
        const std::vector<std::string> rows = rowsOf(m.metric, 0);
        ASSERT_EQ(rows.size(), included ? 2u : 1u) << rf;
        // Cell 6 is the pair count. FR keeps its 1000 whether or not RF is reported.
        EXPECT_EQ(splitTabs(rows[0]).at(6), "1000");
        EXPECT_EQ(rowsOf(m.metric, 1).at(0), included ? "300\t1000\t" + std::to_string(rf) : "300\t1000");
    }
    // With no pairs there is no median to take; the title keeps just the size column and both
    // tables have no rows.
    Sizes none({}, {});
    std::vector<std::string> titles;
    none.metric.getTitles(titles);
    EXPECT_EQ(titles.at(1), "insert_size");
    EXPECT_TRUE(rowsOf(none.metric, 0).empty());
    EXPECT_TRUE(rowsOf(none.metric, 1).empty());
}

TEST(InsertSizeAccumulator, TrimmingWidth)
{
    std::vector<int32_t> tlens(10, 100);
    // Two far sizes on either side of the histogram width set below.
    tlens.insert(tlens.end(), {1000, 1001});
    // Median 100, MAD 0: the deviation trims everything above 100.
    EXPECT_EQ(rowsOf(Sizes({}, tlens).metric, 1), std::vector<std::string>{"100\t10"});
    InsertSizeSettings wide;
    // A given width takes the place of the deviation limit and is inclusive: 1000 stays and 1001
    // goes.
    wide.hist_width = 1000;
    Sizes m(wide, tlens);
    EXPECT_EQ(rowsOf(m.metric, 1), (std::vector<std::string>{"100\t10", "1000\t1"}));
    EXPECT_EQ(m.metric.stats(PairOrientation::FR).max, 1001);
    // The mean is over the kept sizes, (10 x 100 + 1000) / 11, while the maximum above is still
    // 1001.
    EXPECT_NEAR(m.metric.stats(PairOrientation::FR).mean, 2000.0 / 11, 1e-9);
    // A deviation beyond every size trims nothing.
    InsertSizeSettings huge;
    // Median 200 and MAD 100 put the limit near 1e302, far outside any integer type, and it must
    // still compare as larger than each size.
    huge.deviation = 1e300;
    EXPECT_EQ(rowsOf(Sizes(huge, {100, 200, 300000}).metric, 1).size(), 3u);
}

// Sizes must be held in 64 bits: the absolute value of INT32_MIN is 2147483648, one more than an
// int32_t can hold.
TEST(InsertSizeAccumulator, ExtremeTemplateLengths)
{
    // |INT32_MIN| is a size of its own; a size near 10^8 is one step of the width search.
    Sizes m({}, {300, 301, 302, 100000000, INT32_MIN, -99999999});
    const auto& fr = m.metric.stats(PairOrientation::FR);
    const auto& rf = m.metric.stats(PairOrientation::RF);
    EXPECT_EQ(fr.max, 100000000);
    // From 301, 1 of 4 pairs is covered at width 1 and 3 of 4 at width 3. The next size is
    // 99999699 away, so the width is 2 x 99999699 + 1 = 199999399.
    EXPECT_EQ(std::vector<int64_t>(fr.width, fr.width + 10),
              (std::vector<int64_t>{1, 1, 3, 3, 3, 3, 3, 199999399, 199999399, 199999399}));
    EXPECT_EQ(rf.min, 99999999);
    EXPECT_EQ(rf.max, 2147483648);
    EXPECT_EQ(rowsOf(m.metric, 1).back(), "2147483648\t0\t1");
}

TEST(InsertSizeAccumulator, WidthsAreThoseOfTheLiteralSearch)
{
    // Median 250.5: the search starts at 250, so 251 x 2 comes second.
    Sizes m({}, {248, 250, 251, 251});
    const int64_t* w = m.metric.stats(PairOrientation::FR).width;
    EXPECT_EQ(std::vector<int64_t>(w, w + 10), (std::vector<int64_t>{1, 1, 3, 3, 3, 3, 3, 5, 5, 5}));

    // Random small sets are checked against literalWidths, which walks one size at a time and so
    // stays close to the definition.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<int32_t> tlens;
        // The smallest size possible is about 60, so the values stay positive and fall under FR.
        const int n = 1 + (int)(rng() % 60), centre = 100 + (int)(rng() % 400), spread = 1 + (int)(rng() % 80);
        for (int i = 0; i < n; ++i)
            tlens.push_back(centre + (int)(rng() % (unsigned)spread) - spread / 2);
        if (trial % 3 == 0)
            tlens.push_back(centre + 5000 + (int)(rng() % 3000));   // a far outlier
        InsertSizeSettings keep;
        // Keeps outliers in the histogram. The literal search divides by the count of all pairs,
        // so with trimmed sizes it might not reach the upper fractions.
        keep.hist_width = INT32_MAX;
        Sizes acc(keep, tlens);
        const auto& s = acc.metric.stats(PairOrientation::FR);
        int64_t expected[10];
        // Uses the accumulator's own median and pair count, so a difference here lies in the width
        // search alone.
        literalWidths(acc.metric.histogram(PairOrientation::FR), s.median, s.pairs, expected);
        EXPECT_EQ(std::vector<int64_t>(s.width, s.width + 10), std::vector<int64_t>(expected, expected + 10))
            << "trial " << trial;
    }
}
