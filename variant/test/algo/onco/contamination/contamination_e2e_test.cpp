// ContaminationAssessment end to end on reads of one individual mixed with
// another's at known fractions (contamination_fixture.sh, made once per
// build tree): each estimate holds its truth, per run, read group and
// sample; the base report's counts are samtools mpileup's; outputs do not
// depend on threads or shard size; the four data conditions end the run
// with their statuses; bad options and inputs are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const std::string kHere = VARIANT_TEST_SOURCE_DIR + "/algo/onco/contamination/";
// Both headers are compared whole, final newline included, so a table equal to this text has no
// data line. expectTruth reads the fields by position: 3 is the estimate, 5 and 6 the bounds, 7
// the site count. A moved column must be moved there too.
const std::string kTableHeader = "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\t"
                                 "confidence_interval_95_low\tconfidence_interval_95_high\tsites\n";
// Fifteen columns, read by index in the base report test: 5 and 6 hold the allele letters, 9 and
// 10 their counts, 11 to 14 the counts of A, C, G and T.
const std::string kReportHeader = "lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\t"
                                  "maf\tmajor_allele_counts\tminor_allele_counts\ta_counts\tc_counts\tg_counts\t"
                                  "t_counts\n";

// The outputs are held as text because run() deletes the files before it returns. The report stays
// empty unless it was asked for.
struct StageRun {
    CommandResult r;
    std::string table, report;
    // The table's lines after the header, by name.
    std::map<std::string, std::vector<std::string>> lines() const
    {
        // Keyed by the first field, so a repeated name keeps its last line and the map's size
        // counts distinct names. A table with just the header gives an empty map.
        std::map<std::string, std::vector<std::string>> byName;
        std::vector<std::string> all = splitLines(table);
        for (size_t i = 1; i < all.size(); ++i) {
            std::vector<std::string> f = splitTabs(all[i]);
            byName[f[0]] = f;
        }
        return byName;
    }
};

// Made once per build tree; every test process reads it.
std::string mixes()
{
    // The directory name repeats the 500000 and the 7 passed to the script below. Keep them in
    // step, so that mixes made with other values get another directory.
    const std::string dir = buildDir() + "/test-fixtures/contamination-500000-7";
    // Called for its effect alone, ahead of the script; the result is dropped.
    chr20Fasta();
    mustRun({"/bin/sh", kHere + "contamination_fixture.sh", dir, "30000000", "500000", "7", "2"});
    return dir;
}

// Under ctest this setup test makes the mixes before the tests reading them.
TEST(SharedData, MakeContaminationMixes)
{
    mixes();
}

// The mixes' directory is shared by the whole suite, while gtest builds a new fixture object for
// each test, so temp_ and out_ start fresh in each one.
class Contamination : public testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new std::string(mixes()); }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string fx(const std::string& name) { return *dir_ + "/" + name; }

    // The stage on bam with the fixture's VCFs unless args name others.
    StageRun run(const std::string& bam, std::vector<std::string> args, std::vector<std::string> driver = {},
            bool report = false)
    {
        // The order matters: driver options come before --algo, the stage's own options after it,
        // and the output path last as the positional argument.
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx("ref.fa"), "-i", fx(bam), "--temp_dir", temp_.path()};
        argv.insert(argv.end(), driver.begin(), driver.end());
        argv.insert(argv.end(), {"--algo", "ContaminationAssessment"});
        // A default VCF is added only if args does not name that option, so the option is never
        // given twice by adding a default to the caller's own.
        bool pop = false, gt = false;
        for (const std::string& a : args) {
            pop = pop || a == "--pop_vcf";
            gt = gt || a == "--genotype_vcf";
        }
        if (!pop)
            argv.insert(argv.end(), {"--pop_vcf", fx("pop.vcf.gz")});
        if (!gt)
            argv.insert(argv.end(), {"--genotype_vcf", fx("gt.vcf.gz")});
        if (report)
            argv.insert(argv.end(), {"--base_report", out_.file("report.txt")});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(out_.file("cont.txt"));
        // Both files have fixed names in out_, so their text must be taken here, before the
        // unlinks below.
        StageRun result;
        result.r = runCommand(argv);
        result.table = readFile(out_.file("cont.txt"));
        if (report)
            result.report = readFile(out_.file("report.txt"));
        // Removing both lets a test call run() repeatedly without one run's output being read as
        // the next one's. A name that does not exist makes unlink fail, which is ignored. A later
        // check that out_ is empty is therefore about files other than these two.
        unlink(out_.file("cont.txt").c_str());
        unlink(out_.file("report.txt").c_str());
        // Holds for every run made through here, refused and failed ones included: nothing may be
        // left in the temporary directory.
        EXPECT_TRUE(listDir(temp_.path()).empty());
        return result;
    }

    // contamination within 0.5 of the truth (percent), and [low, high]
    // holding the grid point nearest the truth: the grid's points are
    // multiples of 100/1001 from 1 to 1001 of them, so neither 0 nor 3 % is
    // one (their nearest are 0.0999 and 2.997).
    static void expectTruth(const std::vector<std::string>& line, double truth)
    {
        SCOPED_TRACE(line[0] + " truth " + std::to_string(truth));
        // The fields below are indexed without further checks. A failed ASSERT leaves this
        // function only, and the calling test goes on.
        ASSERT_EQ(line.size(), 8u);
        const double c = std::atof(line[3].c_str()), low = std::atof(line[5].c_str()),
                     high = std::atof(line[6].c_str());
        EXPECT_EQ(line[1], "CEU");
        EXPECT_EQ(line[2], "n/a");
        EXPECT_NEAR(c, truth, 0.5);
        // For truth 5, 5 / 0.0999 is 50.05, which rounds to 50 steps or 4.995; for truth 1 it is
        // 10 steps or 0.999. Truth 0 rounds to step 0, which the grid does not have, so max lifts
        // it to step 1.
        const double step = 100.0 / 1001, nearest = std::max(1.0, std::round(truth / step)) * step;
        // The slack is half a unit in the third decimal: a bound printed as 4.995 still holds the
        // grid point 4.995005.
        EXPECT_LE(low, nearest + 5e-4);
        EXPECT_GE(high, nearest - 5e-4);
        // An unmixed input gets a tighter cap, as the general tolerance would let an estimate of
        // 0.5 pass. The exact comparison works because callers pass whole numbers.
        if (truth == 0) {
            EXPECT_LE(c, 0.3);
        }
        EXPECT_GT(std::atoi(line[7].c_str()), 500);
    }

    static std::string* dir_;
    // Two directories, so that temp_ can be required to be empty while the outputs still have a
    // place of their own.
    ScratchDir temp_, out_;
};

// Null outside the suite's set-up and tear-down. fx() dereferences it, so it may be called only
// from within the tests.
std::string* Contamination::dir_ = nullptr;

TEST_F(Contamination, EachRunHoldsItsTruth)
{
    // The number both picks the BAM and is the truth: 3 reads mix3.bam and expects 3 percent.
    for (int percent : {0, 1, 3, 5}) {
        const StageRun r = run("mix" + std::to_string(percent) + ".bam", {}, {"-t", "4"});
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        const auto lines = r.lines();
        ASSERT_EQ(lines.size(), 1u) << r.table;
        // Checked first because at() throws on a name that is not there, which would lose the
        // table from the failure message.
        ASSERT_TRUE(lines.count("META")) << r.table;
        expectTruth(lines.at("META"), percent);
    }
}

TEST_F(Contamination, EachReadGroupAndSampleHoldsItsTruth)
{
    // Both groups sit in one BAM with different truths, so bases counted for the wrong group would
    // push lane1 up or lane2 down.
    StageRun r = run("lanes.bam", {"--type", "READGROUP"}, {"-t", "4"});
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.table;
    expectTruth(lines.at("lane1"), 0);
    expectTruth(lines.at("lane2"), 5);

    // Sample s3 has 20 pairs: skipped with its WARN line, the run succeeds.
    r = run("samples.bam", {"--type", "SAMPLE"}, {"-t", "4"});
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.table;
    expectTruth(lines.at("s1"), 0);
    expectTruth(lines.at("s2"), 3);
    // The warning is matched in two pieces because the base count between them is not pinned. The
    // 500 is the limit in force when --min_basecount is not given.
    EXPECT_NE(r.r.err.find("ContaminationAssessment WARN :cnt of total valid bases ("), std::string::npos) << r.r.err;
    EXPECT_NE(r.r.err.find(") is smaller than 500 for category s3\n"), std::string::npos) << r.r.err;
}

// The counts of samtools mpileup -A -B -Q 20 -q 20 at the report's sites.
std::map<std::string, std::map<char, int>> mpileupCounts(const std::string& ref, const std::string& bam,
                                                        const std::string& bed)
{
    // The two 20s must equal the quality limits the stage uses when given none. -A keeps reads of
    // anomalous pairs, and -B turns off the base alignment quality step, which would otherwise
    // lower some qualities and drop bases under the limit.
    const std::string text =
        mustRun({"/usr/bin/samtools", "mpileup", "-A", "-B", "-Q", "20", "-q", "20", "-l", bed, "-f", ref, bam});
    std::map<std::string, std::map<char, int>> counts;
    for (const std::string& line : splitLines(text)) {
        // Pileup fields: 0 is the contig, 1 the position, 2 the reference base and 4 the string of
        // read bases.
        const std::vector<std::string> f = splitTabs(line);
        std::map<char, int>& c = counts[f[0] + ":" + f[1]];
        // A lower-case reference base is raised, so that matches and mismatches are counted under
        // the same four capital letters.
        const char refBase = (char)toupper(f[2][0]);
        const std::string& b = f[4];
        for (size_t i = 0; i < b.size(); ++i) {
            const char x = b[i];
            // A caret marks a read's start and the character after it is a quality code, which may
            // itself look like a base, a dot or a sign. Unless skipped it would be counted or
            // parsed as such.
            if (x == '^') {
                ++i;   // the mapping quality
            } else if (x == '+' || x == '-') {
                // An indel is a sign, a length and that many letters, none of them a base at this
                // site. For "+2AG" at i, j stops at i + 2 with n = 2, and i becomes i + 3, the G;
                // the loop's own step then moves past it.
                size_t j = i + 1, n = 0;
                for (; j < b.size() && isdigit((unsigned char)b[j]); ++j)
                    n = n * 10 + (size_t)(b[j] - '0');
                i = j + n - 1;
            } else if (x == '.' || x == ',') {
                // Dot and comma are matches to the reference on the forward and reverse strand.
                ++c[refBase];
            } else if (strchr("ACGTacgt", x)) {
                // Other marks, such as a read's end, a deletion or an N, fall through uncounted.
                ++c[(char)toupper(x)];
            }
        }
    }
    return counts;
}

TEST_F(Contamination, BaseReportCountsAreSamtoolsCounts)
{
    // No quality options are passed, so the stage's default limits are what is compared with the
    // limits in mpileupCounts.
    const StageRun r = run("mix5.bam", {}, {"-t", "4"}, true);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    const std::vector<std::string> lines = splitLines(r.report);
    // Keeps the comparison below from passing on a report with few or no sites.
    ASSERT_GT(lines.size(), 500u);
    EXPECT_EQ(lines[0] + "\n", kReportHeader);
    ScratchDir dir;
    {
        // The block closes the stream, so the sites are on disk before samtools reads them.
        std::ofstream bed(dir.file("sites.bed"));
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> f = splitTabs(lines[i]);
            // BED counts from 0 and leaves out the end, while the report counts from 1: position
            // 1500 becomes the interval 1499 to 1500.
            bed << f[1] << '\t' << std::atol(f[2].c_str()) - 1 << '\t' << f[2] << '\n';
        }
    }
    // Not const, because the lookup below inserts. A site that mpileup does not list then yields
    // zeros, and the report must show zeros there as well.
    auto peer = mpileupCounts(fx("ref.fa"), fx("mix5.bam"), dir.file("sites.bed"));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        SCOPED_TRACE(lines[i]);
        ASSERT_EQ(f.size(), 15u);
        EXPECT_EQ(f[0], "META");
        EXPECT_EQ(f[3], "");
        // Letters in the frequency columns; the genotype is the minor twice.
        EXPECT_EQ(f[7], f[6] + f[6]);
        std::map<char, int>& c = peer[f[1] + ":" + f[2]];
        EXPECT_EQ(std::atoi(f[9].c_str()), c[f[5][0]]);
        EXPECT_EQ(std::atoi(f[10].c_str()), c[f[6][0]]);
        EXPECT_EQ(std::atoi(f[11].c_str()), c['A']);
        EXPECT_EQ(std::atoi(f[12].c_str()), c['C']);
        EXPECT_EQ(std::atoi(f[13].c_str()), c['G']);
        EXPECT_EQ(std::atoi(f[14].c_str()), c['T']);
    }
}

TEST_F(Contamination, OutputsDoNotDependOnThreadsOrShards)
{
    const StageRun first = run("mix3.bam", {}, {"-t", "1", "--traverse_param", "1000000/1000"}, true);
    ASSERT_EQ(first.r.status, 0) << first.r.err;
    // Without a result line in the baseline, equal outputs would prove little.
    ASSERT_EQ(first.lines().size(), 1u);
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> others = {
        {{"-t", "8", "--traverse_param", "1000000/1000"}, {}},
        {{"-t", "8", "--traverse_param", "100000/1000"}, {}},
        {{"-t", "1", "--traverse_param", "100000/1000"}, {"--type", "META"}},
    };
    // Against the baseline, the first entry changes the threads alone, the second also the
    // traverse parameter, and the third names --type META, which must equal giving no type at all.
    for (const auto& [driver, args] : others) {
        const StageRun r = run("mix3.bam", args, driver, true);
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        // Comparing inside EXPECT_TRUE prints just the thread count and traverse parameter on
        // failure, not two whole files.
        EXPECT_TRUE(r.table == first.table) << driver[1] << " " << driver[3];
        EXPECT_TRUE(r.report == first.report) << driver[1] << " " << driver[3];
    }
}

// Writes a bgzipped, indexed VCF of the fixture's contig.
std::string writeVcf(const ScratchDir& dir, const std::string& name, const std::string& records, bool index = true)
{
    const std::string plain = dir.file(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before bgzip opens it.
    std::ofstream(plain) << "##fileformat=VCFv4.2\n##contig=<ID=chr20slice,length=500000>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\n"
                         << records;
    // bgzip replaces the plain file with one ending in .gz, hence the returned name. tabix needs
    // this block format and records sorted by position, so callers must pass them in order.
    mustRun({"/usr/bin/bgzip", "-f", plain});
    if (index)
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
    return plain + ".gz";
}

// The first count records of the fixture's population file.
std::vector<std::vector<std::string>> populationRecords(const std::string& path, size_t count)
{
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : splitLines(readGzipFile(path)))
        if (line[0] != '#' && records.size() < count)
            records.push_back(splitTabs(line));
    // May hold fewer than count records when the file is shorter, so a caller that indexes into it
    // has to check the size.
    return records;
}

TEST_F(Contamination, DataConditionsEndTheRunWithTheirStatus)
{
    ScratchDir dir;
    const auto sites = populationRecords(fx("pop.vcf.gz"), 200);
    std::string noPopulation, noHom;
    for (size_t i = 0; i < sites.size(); ++i) {
        const auto& s = sites[i];
        // Contig, position and an empty ID are shared by the records of both files, which keeps
        // the population file's order. Replacing the first three characters of INFO with YRI
        // relies on that field starting with CEU.
        const std::string head = s[0] + "\t" + s[1] + "\t.\t";
        // Two-base REF, two ALTs, another population: none is a site.
        if (i % 3 == 0)
            noPopulation += head + s[3] + "C\t" + s[4] + "\t.\tPASS\t" + s[7] + "\tGT\t1/1\n";
        else if (i % 3 == 1)
            noPopulation += head + s[3] + "\t" + s[4] + ",N\t.\tPASS\t" + s[7] + "\tGT\t1/1\n";
        else
            noPopulation += head + s[3] + "\t" + s[4] + "\t.\tPASS\tYRI" + s[7].substr(3) + "\tGT\t1/1\n";
        // Even records are heterozygous and odd ones are phased 1|1. The run must still find no
        // homozygous site, so the phased form does not count as one.
        noHom += head + s[3] + "\t" + s[4] + "\t.\tPASS\t.\tGT\t" + (i % 2 ? "1|1" : "0/1") + "\n";
    }
    const std::string pop = writeVcf(dir, "nopop.vcf", noPopulation), gt = writeVcf(dir, "nohom.vcf", noHom);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* warn;
        std::string why;  // after the table's name on the one error line
    };
    // Each case spoils one thing and leaves the rest at the defaults of run(). The first entry is
    // used again below by its index, so it has to stay first.
    const std::vector<Case> cases = {
        {{"--pop_vcf", pop}, 1, "no valid site having variant for population CEU\n",
         "no valid site having variant for population CEU in --pop_vcf " + pop},
        {{"--genotype_vcf", gt}, 2, "no valid hom variant site from genotype vcf\n",
         "no valid hom variant site from genotype vcf " + gt + " (--genotype_vcf)"},
        {{"--min_depth", "1000000"}, 3, "no valid site with enough read coverage\n",
         "no valid site with enough read coverage (--min_depth 1000000)"},
        {{"--min_basecount", "2000000000"}, 4, "is smaller than 2000000000 for category META\n",
         "no category has valid sites with at least --min_basecount 2000000000 bases"},
    };
    // A status alone reads as success to whoever looks only at the text: the
    // run ends on one error line naming the stage, the table and why.
    auto errorLines = [](const std::string& err) {
        // Returns every line with the word in it, so comparing the whole vector below demands
        // exactly one such line with exactly that text.
        std::vector<std::string> found;
        for (const std::string& l : splitLines(err))
            if (l.find("Error") != std::string::npos)
                found.push_back(l);
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warn);
        const StageRun r = run("mix0.bam", c.args, {"--interval", "chr20slice:1-100000", "-t", "2"}, true);
        EXPECT_EQ(r.r.status, c.status) << r.r.err;
        EXPECT_NE(r.r.err.find("ContaminationAssessment WARN :"), std::string::npos) << r.r.err;
        EXPECT_NE(r.r.err.find(c.warn), std::string::npos) << r.r.err;
        EXPECT_EQ(errorLines(r.r.err), std::vector<std::string>{"Error: ContaminationAssessment: no contamination "
                                                                "estimate in " + out_.file("cont.txt") + ": " + c.why})
            << r.r.err;
        // The table is still written, with its header and no data line.
        EXPECT_EQ(r.table, kTableHeader);
        // Only the first three statuses require a report with nothing but its header. Status 4 is
        // about the bases in each category, and the report is not checked for it.
        if (c.status < 4) {
            EXPECT_EQ(r.report, kReportHeader);
        }
        EXPECT_TRUE(listDir(out_.path()).empty());
    }

    // A stage after it in the same run still writes its output, and the
    // run ends with the assessment's status.
    {
        // run() builds a command with a single stage, so this one is spelled out in full.
        const std::string yield = out_.file("yield.txt");
        const CommandResult r = runCommand({DRIVER_PATH, "-r", fx("ref.fa"), "-i", fx("mix0.bam"), "--interval",
                                            "chr20slice:1-100000", "--algo", "ContaminationAssessment", "--pop_vcf",
                                            pop, "--genotype_vcf", fx("gt.vcf.gz"), out_.file("cont.txt"), "--algo",
                                            "QualityYield", yield});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(errorLines(r.err), std::vector<std::string>{"Error: ContaminationAssessment: no contamination "
                                                              "estimate in " + out_.file("cont.txt") + ": " +
                                                              cases[0].why})
            << r.err;
        EXPECT_EQ(readFile(out_.file("cont.txt")), kTableHeader);
        EXPECT_NE(readFile(yield).find("TOTAL_READS"), std::string::npos) << r.err;
        unlink(out_.file("cont.txt").c_str());
        unlink(yield.c_str());
    }

    // Sites whose bases all fail the quality threshold: each still counts.
    const StageRun r = run("mix0.bam", {"--min_base_qual", "255", "--min_basecount", "0"},
                      {"--interval", "chr20slice:1-100000"}, true);
    // 255 is the highest quality limit accepted. A minimum base count of 0 is needed with it,
    // since under the default of 500 the category would be skipped for having too few bases.
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 1u) << r.table;
    // Less the header line; the sites column must equal the number of report rows.
    const size_t reported = splitLines(r.report).size() - 1;
    EXPECT_GT(reported, 50u);
    EXPECT_EQ(lines.at("META")[7], std::to_string(reported));
}

// A frequency that is no number in [0, 1] is refused rather than skipped:
// skipping it would change the estimate without a word. An entry without
// "=" or "," is still no site.
TEST_F(Contamination, PopulationFrequenciesOutOfRangeAreRefused)
{
    ScratchDir dir;
    const auto sites = populationRecords(fx("pop.vcf.gz"), 200);
    // Record 100 is the one given the bad value, so there must be at least 101.
    ASSERT_GT(sites.size(), 100u);
    const auto& bad = sites[100];
    int round = 0;
    // In turn: above the range, text that parses as a floating-point value but is not a number, a
    // number with trailing text, and nothing at all.
    for (const char* value : {"1.5", "nan", "0.2x", ""}) {
        SCOPED_TRACE(value);
        std::string records;
        for (size_t i = 0; i < sites.size(); ++i) {
            const auto& s = sites[i];
            std::string info = s[7];
            // With ALT G, REF A and value 1.5, record 100 reads CEU={G=1.5,A=0.9}. Record 101
            // reads CEU={G}, the entry without an equals sign. The error must name the position of
            // record 100.
            if (i == 100)
                info = std::string("CEU={") + s[4] + "=" + value + "," + s[3] + "=0.9}";
            else if (i == 101)
                info = "CEU={" + s[4] + "}";
            records += s[0] + "\t" + s[1] + "\t.\t" + s[3] + "\t" + s[4] + "\t.\tPASS\t" + info + "\n";
        }
        const std::string pop = writeVcf(dir, "pop" + std::to_string(++round) + ".vcf", records);
        const StageRun r = run("mix0.bam", {"--pop_vcf", pop}, {"--interval", "chr20slice:1-500000", "-t", "2"});
        // Status 1 also stands for a population file without sites, so the message below is what
        // tells the two apart.
        EXPECT_EQ(r.r.status, 1) << r.r.err;
        const std::string shown = *value ? value : "(empty)";
        EXPECT_NE(r.r.err.find("Error: ContaminationAssessment: invalid frequency value " + shown +
                               " in the population file " + pop + " at " + bad[0] + ":" + bad[1] +
                               ", INFO field CEU (a frequency in [0, 1])"),
                  std::string::npos)
            << r.r.err;
        EXPECT_TRUE(listDir(out_.path()).empty());
    }
}

TEST_F(Contamination, BadOptionsAndInputsAreRefused)
{
    ScratchDir dir;
    const std::string unindexed = dir.file("gt.vcf.gz");
    // Copies the compressed bytes unchanged but not the index beside them, so the file itself is
    // good and only its index is absent.
    std::ofstream(unindexed, std::ios::binary) << readFile(fx("gt.vcf.gz"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string name = "ContaminationAssessment: ";
    // The values include ones a plain number parser would take: " 20" with its leading space,
    // "12x" up to the letter, and "inf" as a floating-point value. Each must be refused, and the
    // message shows the value as it was typed.
    const std::vector<Case> cases = {
        {{"--type", "LANE"}, name + "invalid type (must be SAMPLE, READGROUP or META) LANE"},
        {{"--precision", "0"}, name + "invalid precision value '0'"},
        {{"--precision", "0.0009"}, name + "invalid precision value '0.0009'"},
        {{"--precision", "100.5"}, name + "invalid precision value '100.5'"},
        {{"--precision", "abc"}, name + "invalid precision value 'abc'"},
        {{"--min_base_qual", "abc"}, name + "invalid min_base_qual value 'abc'"},
        {{"--min_map_qual", "-1"}, name + "invalid min_map_qual value '-1'"},
        {{"--min_basecount", "12x"}, name + "invalid min_basecount value '12x'"},
        {{"--min_depth", "-3"}, name + "invalid min_depth value '-3'"},
        {{"--trim_frac", "1.5"}, name + "invalid trim_frac value '1.5'"},
        {{"--trim_thresh", "-0.1"}, name + "invalid trim_thresh value '-0.1'"},
        {{"--beta_thresh", "2"}, name + "invalid beta_thresh value '2'"},
        {{"--min_genotype_ratio", "x"}, name + "invalid min_genotype_ratio value 'x'"},
        {{"--min_base_qual", " 20"}, name + "invalid min_base_qual value ' 20'"},
        {{"--min_base_qual", "256"}, name + "invalid min_base_qual value '256': an integer from 0 to 255 is required"},
        {{"--min_ug_likelihood", "inf"}, name + "invalid min_ug_likelihood value 'inf'"},
        {{"--genotype_vcf", unindexed}, unindexed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const StageRun r = run("mix0.bam", c.args);
        EXPECT_EQ(r.r.status, 1);
        EXPECT_NE(r.r.err.find(c.message), std::string::npos) << r.r.err;
        EXPECT_TRUE(listDir(out_.path()).empty());
    }

    // Missing parts of the command line.
    struct Line {
        std::vector<std::string> argv;
        std::string message;
    };
    const std::string d = DRIVER_PATH, algo = "ContaminationAssessment";
    // Some lines lack more than one thing and so fix which complaint comes first. The missing and
    // the extra output argument are reported although --genotype_vcf is absent too, and a missing
    // reference or BAM is reported ahead of both absent VCFs.
    const std::vector<Line> lines = {
        {{d, "-r", fx("ref.fa"), "-i", fx("mix0.bam"), "--algo", algo, "--genotype_vcf", fx("gt.vcf.gz"),
          out_.file("o.txt")},
         name + "must provide population vcf name"},
        {{d, "-r", fx("ref.fa"), "-i", fx("mix0.bam"), "--algo", algo, "--pop_vcf", fx("pop.vcf.gz"),
          out_.file("o.txt")},
         name + "must provide genotype vcf name"},
        {{d, "-r", fx("ref.fa"), "-i", fx("mix0.bam"), "--algo", algo, "--pop_vcf", fx("pop.vcf.gz")},
         name + "missing output file"},
        {{d, "-r", fx("ref.fa"), "-i", fx("mix0.bam"), "--algo", algo, "--pop_vcf", fx("pop.vcf.gz"), "a", "b"},
         name + "extra argument after output"},
        {{d, "-r", fx("ref.fa"), "-i", fx("mix0.bam"), "--algo", algo, "--pop_vcf", fx("pop.vcf.gz"),
          "--genotype_vcf", fx("gt.vcf.gz"), ""},
         name + "must provide valid output file name"},
        {{d, "-i", fx("mix0.bam"), "--algo", algo, "o.txt"}, name + "Missing reference"},
        {{d, "-r", fx("ref.fa"), "--algo", algo, "o.txt"}, name + "Missing bam input"},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.message);
        const CommandResult r = runCommand(l.argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(l.message), std::string::npos) << r.err;
    }
}

} // namespace
