// ContaminationModel end to end on one individual's reads mixed with
// another's at known fractions (contamination_model_fixture.sh, made once per
// build tree): the estimate holds the truth with a matched normal and
// tumor-only; the pileup tables hold samtools mpileup's counts; sharded runs
// merged in genome order give the whole run's tables; outputs do not depend
// on threads or shard size; bad options, inputs and partial files are refused
// with their texts and leave no output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/common/ContaminationTables.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Ends in a slash, so the fixture script's name is appended as it stands.
const std::string kHere = VARIANT_TEST_SOURCE_DIR + "/algo/onco/contamination/";

// All that one command left behind, held as text. The files themselves are gone once collect() has
// read them, so these strings are the sole copy, and a table the command did not write is an empty
// string.
struct Outputs {
    CommandResult r;
    std::string table, segments, tumorPileup, normalPileup;
};

// Made once per build tree (the mixes too, if still missing); every test
// process reads them.
void makeModelInputs()
{
    // The first directory is the one own() reads (normal, population sites, imbalanced tumor), the
    // second the one fx() reads (reference and mixes). Both names must stay equal to those set in
    // SetUpTestSuite().
    mustRun({"/bin/sh", kHere + "contamination_model_fixture.sh",
             buildDir() + "/test-fixtures/contamination-model-500000-7",
             buildDir() + "/test-fixtures/contamination-500000-7", "2"});
}

// Under ctest this setup test makes them before the tests reading them.
TEST(SharedData, MakeContaminationModelInputs)
{
    // No expectation stands here: the test is a step for others to depend on, and its work is the
    // script run itself.
    makeModelInputs();
}

// Runs the driver as a separate process and hands back its tables as text. Every command of a test
// writes to the same names in out_, so commands must run one after another; collect() reads and
// removes the files before the next one starts. The input directories are shared by the suite,
// while out_ is new for each test because gtest builds a new fixture object per test.
class ContaminationModelRun : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Called here as well as in the setup test, so that the suite also works when a filter
        // selects one of its tests alone.
        makeModelInputs();
        base_ = new std::string(buildDir() + "/test-fixtures/contamination-500000-7");
        dir_ = new std::string(buildDir() + "/test-fixtures/contamination-model-500000-7");
    }
    static void TearDownTestSuite()
    {
        // gtest calls this once after the suite's last test; fx() and own() must not be used
        // later, since they dereference these pointers without a check.
        delete base_;
        delete dir_;
        base_ = dir_ = nullptr;
    }

    // The mixes and the reference, such as mix5.bam and ref.fa.
    static std::string fx(const std::string& name) { return *base_ + "/" + name; }
    // The inputs made for this model: n.bam, af.vcf.gz and imbalance.bam.
    static std::string own(const std::string& name) { return *dir_ + "/" + name; }

    // A run with the tables asked for; driver options (threads, shards)
    // first, the stage's own options after the defaults.
    Outputs run(const std::string& tumor, bool normal, const std::vector<std::string>& driver = {"-t", "4"},
                const std::vector<std::string>& args = {}, const std::string& output = "")
    {
        // A bare name is one of the mixes.
        const std::string tumorPath = tumor.find('/') == std::string::npos ? fx(tumor) : tumor;
        // Order matters on this command line: inputs and driver options come before --algo, the
        // stage's options after it, and the output path last, as a positional argument.
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx("ref.fa"), "-i", tumorPath};
        // The normal is a second -i input; it is told from the tumor by its sample name, given as
        // --normal_sample below, and not by its place.
        if (normal)
            argv.insert(argv.end(), {"-i", own("n.bam")});
        argv.insert(argv.end(), driver.begin(), driver.end());
        // The tumor sample name is fixed, so each alignment passed as tumor has to carry sample
        // s1, the mixes and the imbalanced one alike.
        argv.insert(argv.end(), {"--algo", "ContaminationModel", "-v", own("af.vcf.gz"), "--tumor_sample", "s1",
                                 "--tumor_pileup", out_.file("tp.tsv")});
        if (normal)
            argv.insert(argv.end(), {"--normal_sample", "N", "--normal_pileup", out_.file("np.tsv")});
        // A sharded run sees part of the genome and is not asked for segments; Outputs::segments
        // is then empty, which the sharding test checks.
        if (std::find(driver.begin(), driver.end(), "--shard") == driver.end())
            argv.insert(argv.end(), {"--tumor_segments", out_.file("seg.tsv")});
        argv.insert(argv.end(), args.begin(), args.end());
        // With a path of the caller's own, c.tsv is not written and Outputs::table comes back
        // empty. The sharding test uses this to keep its partial files for the merge.
        argv.push_back(output.empty() ? out_.file("c.tsv") : output);
        return collect(runCommand(argv));
    }

    Outputs merge(const std::vector<std::string>& parts, const std::vector<std::string>& args = {})
    {
        // No -r or -i here: a merge given reference or reads is refused, as the bad-option cases
        // show.
        std::vector<std::string> argv = {DRIVER_PATH, "--algo", "ContaminationModel", "--merge"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The first positional argument is the output and those after it are the partial files,
        // read in the caller's order. Swapping the two would name a partial file as the output.
        argv.push_back(out_.file("c.tsv"));
        argv.insert(argv.end(), parts.begin(), parts.end());
        return collect(runCommand(argv));
    }

    // Reads the four possible tables whether or not the command succeeded, so that a test of a
    // failing command can check that it left none.
    Outputs collect(const CommandResult& r)
    {
        Outputs o;
        o.r = r;
        o.table = readFile(out_.file("c.tsv"));
        o.segments = readFile(out_.file("seg.tsv"));
        o.tumorPileup = readFile(out_.file("tp.tsv"));
        o.normalPileup = readFile(out_.file("np.tsv"));
        // Without the removal, a later command that fails or skips a table would seem to have
        // written the older one. For a file that was never made unlink just returns an error,
        // which is ignored.
        for (const char* f : {"c.tsv", "seg.tsv", "tp.tsv", "np.tsv"})
            unlink(out_.file(f).c_str());
        return o;
    }

    // contamination and error from the table's row.
    static std::pair<double, double> estimate(const Outputs& o)
    {
        // Checked with EXPECT, because gtest's ASSERT macros return without a value and this
        // function returns one.
        const std::vector<std::string> lines = splitLines(o.table);
        EXPECT_EQ(lines.size(), 2u) << o.table;
        // Stops the indexing below from running past a short table. The -1 pair also fails the
        // callers: at truth 0.03 the distance is 1.03 against a limit of max(-2, 0.01).
        if (lines.size() != 2)
            return {-1, -1};
        EXPECT_EQ(lines[0], "sample\tcontamination\terror");
        const std::vector<std::string> f = splitTabs(lines[1]);
        EXPECT_EQ(f.size(), 3u);
        EXPECT_EQ(f[0], "s1");
        return {std::atof(f[1].c_str()), std::atof(f[2].c_str())};
    }

    // Pointers shared by all tests of the suite, set in SetUpTestSuite() and null outside its
    // lifetime.
    static std::string* base_;
    static std::string* dir_;
    // Holds the output files of the current test only.
    ScratchDir out_;
};

std::string* ContaminationModelRun::base_ = nullptr;
std::string* ContaminationModelRun::dir_ = nullptr;

TEST_F(ContaminationModelRun, EstimateHoldsTheMixedFraction)
{
    // Below any possible fraction, so that an estimate of exactly 0 for the unmixed reads still
    // passes the growth check.
    double previous = -1;
    // Must stay in rising order, since each estimate is compared with the one before.
    for (int percent : {0, 1, 3, 5}) {
        SCOPED_TRACE(percent);
        const double truth = percent / 100.0;
        const Outputs matched = run("mix" + std::to_string(percent) + ".bam", true, {"-t", "8"});
        ASSERT_EQ(matched.r.status, 0) << matched.r.err;
        const auto [c, error] = estimate(matched);
        // The limit is twice the reported error but at least 0.01. For the 5% mix an error of
        // 0.002 gives 0.004, so 0.04 to 0.06 passes; an error of 0.01 widens that to 0.03 to 0.07.
        EXPECT_LE(std::fabs(c - truth), std::max(2 * error, 0.01)) << matched.table;
        // The unmixed reads are held to a tighter bound, as 0.01 would let them pass for a 1% mix.
        if (percent == 0) {
            EXPECT_LT(c, 0.005);
        }
        // The tolerance alone would not show that the mixes are told apart: an estimate stuck at
        // 0.004 would pass for both 0% and 1%. It has to grow with the fraction.
        EXPECT_GT(c, previous);
        previous = c;
        const std::vector<std::string> seg = splitLines(matched.segments);
        // Two heading lines and at least one segment.
        ASSERT_GE(seg.size(), 3u) << matched.segments;
        EXPECT_EQ(seg[0], "#<METADATA>SAMPLE=s1");
        EXPECT_EQ(seg[1], "contig\tstart\tend\tminor_allele_fraction");
        for (size_t i = 2; i < seg.size(); ++i) {
            const std::vector<std::string> f = splitTabs(seg[i]);
            ASSERT_EQ(f.size(), 4u);
            // Equal ends are allowed: a segment may hold a single site.
            EXPECT_LE(std::atol(f[1].c_str()), std::atol(f[2].c_str()));
            // One individual's heterozygous sites: balanced.
            EXPECT_NEAR(std::atof(f[3].c_str()), 0.5, 0.08) << seg[i];
        }
        // What the filters read back.
        const std::vector<SegmentTableRow> rows = parseSegmentationTable(matched.segments, "seg.tsv", "s1");
        // One row for each line after the two heading lines, so the reader neither drops nor
        // invents a segment.
        EXPECT_EQ(rows.size(), seg.size() - 2);
        // Compared exactly, as both numbers are read from the same decimal text.
        EXPECT_EQ(parseContaminationTable(matched.table, "c.tsv").at("s1"), c);
        // The same mix without its normal. The limit is a flat 0.02, not tied to the reported
        // error, and no growth is asked for.
        const Outputs alone = run("mix" + std::to_string(percent) + ".bam", false, {"-t", "8"});
        ASSERT_EQ(alone.r.status, 0) << alone.r.err;
        EXPECT_NEAR(estimate(alone).first, truth, 0.02) << alone.table;
    }
}

TEST_F(ContaminationModelRun, SegmentsFollowAnAllelicImbalance)
{
    // Haplotype 1 at twice the depth from 150000 to 350000 (pair starts):
    // one segment at a minor allele fraction of 1/3, cut near both ends.
    const Outputs o = run(own("imbalance.bam"), true, {"-t", "8"});
    ASSERT_EQ(o.r.status, 0) << o.r.err;
    // Positions that look heterozygous in the tumor pileup. They serve as the measure for segment
    // ends below, because a cut can be placed no finer than the spacing of such sites.
    std::vector<long> candidates;
    for (const std::string& line : splitLines(o.tumorPileup)) {
        const std::vector<std::string> f = splitTabs(line);
        // Drops the sample line, which has a single column, and the column heading, which has six
        // like the data rows.
        if (f.size() != 6 || f[0] == "contig")
            continue;
        const int ref = std::atoi(f[2].c_str()), alt = std::atoi(f[3].c_str()),
                  total = ref + alt + std::atoi(f[4].c_str());
        // Needs more than 10 reads and an alternate fraction strictly between 0.1 and 0.9. With 20
        // reference and 10 alternate reads, 10 lies between 3 and 27 and the site is kept; with 29
        // and 1 it is dropped.
        if (total > 10 && alt > 0.1 * total && alt < 0.9 * total)
            candidates.push_back(std::atol(f[1].c_str()));
    }
    // Distance between two positions counted in candidate sites, both ends included. The arguments
    // may come in either order, so a cut before or after the true end is judged alike.
    auto sitesBetween = [&](long a, long b) {
        return std::count_if(candidates.begin(), candidates.end(),
                             [&](long p) { return p >= std::min(a, b) && p <= std::max(a, b); });
    };
    const std::vector<std::string> seg = splitLines(o.segments);
    // Two heading lines and three segments: before, inside and after the stretch.
    ASSERT_GE(seg.size(), 5u) << o.segments;
    // The segment holding the stretch: its ends within 20 candidate sites of the stretch's.
    bool found = false;
    for (size_t i = 2; i < seg.size(); ++i) {
        const std::vector<std::string> f = splitTabs(seg[i]);
        const long start = std::atol(f[1].c_str()), end = std::atol(f[2].c_str());
        // Fractions from about 0.283 to 0.383 count as the stretch; balanced segments near 0.5 are
        // passed over.
        if (std::fabs(std::atof(f[3].c_str()) - 1.0 / 3) > 0.05)
            continue;
        // A second match would mean that the stretch was cut in two.
        EXPECT_FALSE(found) << o.segments;
        found = true;
        EXPECT_LE(sitesBetween(start, 150000), 20) << o.segments;
        EXPECT_LE(sitesBetween(end, 350000), 20) << o.segments;
    }
    EXPECT_TRUE(found) << o.segments;
}

// Counts of samtools mpileup with the stage's read rules at the listed sites
// and the given least mapping quality: "contig:position" -> reference,
// alternate, other, N and deleted bases.
std::map<std::string, std::vector<int>> mpileupCounts(const std::string& ref, const std::string& bam,
                                                      const std::string& bed,
                                                      const std::map<std::string, char>& alternates,
                                                      const char* minMapQual)
{
    // These options switch off what samtools would do by itself: -A keeps reads of improper pairs,
    // -B skips the base quality adjustment, -x counts both mates where they overlap, and -Q 0
    // drops no base for its quality. Any of them left out would change the counts and break the
    // comparison.
    const std::string text =
        mustRun({"/usr/bin/samtools", "mpileup", "-A", "-B", "-x", "-q", minMapQual, "-Q", "0", "--ff",
                 "UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY", "-l", bed, "-f", ref, bam});
    std::map<std::string, std::vector<int>> counts;
    for (const std::string& line : splitLines(text)) {
        const std::vector<std::string> f = splitTabs(line);
        // Both mpileup and VCF count positions from 1, so this key matches those built from the
        // sites file.
        const std::string key = f[0] + ":" + f[1];
        std::vector<int>& c = counts[key];
        c.assign(5, 0);
        // at() throws on a site that is not in the map; -l limits the output to the listed sites,
        // which are the map's keys.
        const char refBase = (char)toupper(f[2][0]), alt = alternates.at(key);
        const std::string& b = f[4];
        // Walks the read bases column. With reference A and alternate T, "^].+2AG,*T" gives
        // reference 2, alternate 1, other 0, N 0, deleted 1: "^]" and "+2AG" are skipped, "." and
        // "," are reference, "*" is a deletion.
        for (size_t i = 0; i < b.size(); ++i) {
            char x = b[i];
            // A read start is followed by its mapping quality as one character, which may itself
            // look like a base or a sign and must not be counted.
            if (x == '^') {
                ++i;   // the mapping quality
                continue;
            }
            if (x == '+' || x == '-') {
                size_t j = i + 1, n = 0;
                // The length may have several digits, so "+12" announces twelve inserted bases.
                for (; j < b.size() && isdigit((unsigned char)b[j]); ++j)
                    n = n * 10 + (size_t)(b[j] - '0');
                // Stops on the last base of the insertion or deletion, and the loop's own step
                // then moves past it. In "+2AG" with the sign at 3, j is 5 and n is 2, so i
                // becomes 6.
                i = j + n - 1;
                continue;
            }
            if (x == '*') {
                ++c[4];
                continue;
            }
            // A match is written as a dot or a comma according to strand, not as the letter; it is
            // turned into the reference base so that one rule below sorts all bases.
            if (x == '.' || x == ',')
                x = refBase;
            x = (char)toupper(x);
            // Passes over marks that are no base, such as the "$" at a read's end.
            if (!strchr("ACGTN", x))
                continue;
            // The order decides: reference first, then the alternate of the site, then N; any
            // other base is an other alternate.
            ++c[x == refBase ? 0 : x == alt ? 1 : x == 'N' ? 3 : 2];
        }
    }
    return counts;
}

TEST_F(ContaminationModelRun, PileupCountsAreSamtoolsCounts)
{
    const Outputs o = run("mix5.bam", true, {"-t", "4"});
    ASSERT_EQ(o.r.status, 0) << o.r.err;
    std::map<std::string, char> alternates;
    std::map<std::string, double> frequencies;
    ScratchDir dir;
    {
        // The braces close the file, and so flush it, before samtools is run on it.
        std::ofstream bed(dir.file("sites.bed"));
        for (const std::string& line : splitLines(readGzipFile(own("af.vcf.gz")))) {
            if (line[0] == '#')
                continue;
            const std::vector<std::string> f = splitTabs(line);
            alternates[f[0] + ":" + f[1]] = f[4][0];
            // The separator in front keeps a key that merely ends in AF from matching, so AF has
            // to follow another INFO field. In "DP=5;AF=0.12;X" the match is at 4 and the number
            // starts at 8; atof stops at the next separator.
            frequencies[f[0] + ":" + f[1]] = std::atof(f[7].substr(f[7].find(";AF=") + 4).c_str());
            // BED starts count from 0 and ends are exclusive: position 100 becomes 99 to 100.
            bed << f[0] << '\t' << std::atol(f[1].c_str()) - 1 << '\t' << f[1] << '\n';
        }
    }
    for (const auto& [bam, table, sample] :
         {std::make_tuple(fx("mix5.bam"), o.tumorPileup, "s1"), std::make_tuple(own("n.bam"), o.normalPileup, "N")}) {
        SCOPED_TRACE(sample);
        // 50 stands for the least mapping quality of the run, which was started without
        // --min_map_qual.
        const auto expected = mpileupCounts(fx("ref.fa"), bam, dir.file("sites.bed"), alternates, "50");
        // Reads below mapping quality 50 or deleted at a site are filtered:
        // a site they alone cover is still listed.
        const auto all = mpileupCounts(fx("ref.fa"), bam, dir.file("sites.bed"), alternates, "0");
        std::set<std::string> listed;
        for (const auto& [key, c] : all) {
            // A site covered by low-quality reads alone has no line at 50, hence the zeros.
            const auto q = expected.find(key);
            const std::vector<int> counted = q == expected.end() ? std::vector<int>(5, 0) : q->second;
            // Deleted bases are left out of the subtracted sum, so they count as filtered even at
            // good mapping quality. With 20, 3, 0, 0, 1 in all and 18, 3, 0, 0, 1 at 50, this is
            // 24 - 21 = 3: two low-quality reads and one deletion.
            const int filtered = c[0] + c[1] + c[2] + c[3] + c[4] - (counted[0] + counted[1] + counted[2] + counted[3]);
            const double af = frequencies.at(key);
            // The frequency bounds are exclusive. N bases of good mapping quality are in neither
            // term, so a site they alone cover is not expected in the table.
            if (af > 0.01 && af < 0.2 && counted[0] + counted[1] + counted[2] + filtered > 0)
                listed.insert(key);
        }
        const std::vector<std::string> lines = splitLines(table);
        // Keeps the comparison from passing on an almost empty table.
        ASSERT_GT(lines.size(), 1000u);
        EXPECT_EQ(lines[0], std::string("#<METADATA>SAMPLE=") + sample);
        EXPECT_EQ(lines[1], "contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency");
        size_t compared = 0;
        std::set<std::string> written;
        for (size_t i = 2; i < lines.size(); ++i) {
            const std::vector<std::string> f = splitTabs(lines[i]);
            ASSERT_EQ(f.size(), 6u);
            const std::string key = f[0] + ":" + f[1];
            written.insert(key);
            // The table holds a rounded frequency, so half a percent of the value is allowed:
            // 0.123456 written as 0.123 is off by 0.000456, within 0.000617.
            EXPECT_NEAR(std::atof(f[5].c_str()), frequencies.at(key), 0.005 * frequencies.at(key)) << lines[i];
            const auto it = expected.find(key);
            const std::vector<int> mine = {std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str())};
            const std::vector<int> theirs =
                it == expected.end() ? std::vector<int>(3, 0) : std::vector<int>(it->second.begin(), it->second.begin() + 3);
            EXPECT_EQ(mine, theirs) << lines[i];
            // Adds 1 for a row that samtools also counted at 50, so that rows of zeros do not make
            // up the 1000 required below.
            compared += it != expected.end();
        }
        // The loop looks only at rows that were written; comparing the sets also finds sites
        // missing from the table.
        EXPECT_EQ(written, listed);
        EXPECT_GT(compared, 1000u);
    }
}

TEST_F(ContaminationModelRun, ShardedRunsMergedInGenomeOrderGiveTheWholeRun)
{
    const Outputs whole = run("mix3.bam", true, {"-t", "4"});
    ASSERT_EQ(whole.r.status, 0) << whole.r.err;
    ScratchDir parts;
    std::vector<std::string> files;
    std::string pileups;
    // The three ranges touch without gap or overlap, 123456 being followed by 123457, so each
    // position falls to one shard.
    for (const char* shard : {"chr20slice:1-123456", "chr20slice:123457-300000", "chr20slice:300001-500000"}) {
        // Named part0 to part2 by the number of files so far. Genome order here is the order in
        // which they are merged.
        files.push_back(parts.file("part" + std::to_string(files.size())));
        const Outputs part = run("mix3.bam", true, {"-t", "4", "--shard", shard}, {}, files.back());
        ASSERT_EQ(part.r.status, 0) << part.r.err;
        EXPECT_TRUE(part.segments.empty());
        const std::vector<std::string> lines = splitLines(part.tumorPileup);
        for (size_t i = 2; i < lines.size(); ++i)
            pileups += lines[i] + "\n";
    }
    // Each shard's pileup table holds that shard's records.
    EXPECT_EQ(splitLines(whole.tumorPileup).size(), splitLines(pileups).size() + 2);
    const Outputs merged =
        merge(files, {"--tumor_segments", out_.file("seg.tsv"), "--tumor_pileup", out_.file("tp.tsv")});
    ASSERT_EQ(merged.r.status, 0) << merged.r.err;
    // Compared as text: the merge has to give the same digits, not just close numbers.
    EXPECT_EQ(merged.table, whole.table);
    EXPECT_EQ(merged.segments, whole.segments);
    // The merge lists every record it read: those with counted or filtered reads.
    EXPECT_EQ(merged.tumorPileup, whole.tumorPileup);

    // A tumor-only part does not join matched ones; a cut part fails.
    const std::string alone = parts.file("alone");
    // The same range as the first part, made without a normal, so the two differ in the normal
    // sample that the message names.
    ASSERT_EQ(run("mix3.bam", false, {"-t", "4", "--shard", "chr20slice:1-123456"}, {}, alone).r.status, 0);
    Outputs bad = merge({files[0], alone});
    EXPECT_NE(bad.r.status, 0);
    EXPECT_NE(bad.r.err.find("Error: ContaminationModel: " + alone + " has inconsistent normal sample.\n"),
              std::string::npos)
        << bad.r.err;
    EXPECT_TRUE(bad.table.empty());
    const std::string bytes = readFile(files[1]);
    // Cuts near the start, in the middle and one byte before the end: even the loss of the last
    // byte has to be noticed.
    for (size_t cut : {(size_t)3, (size_t)20, bytes.size() / 2, bytes.size() - 1}) {
        // The temporary stream is closed at the end of this statement, so the merge reads the
        // complete cut; opening it again replaces the previous one.
        std::ofstream(parts.file("cut"), std::ios::binary) << bytes.substr(0, cut);
        bad = merge({files[0], parts.file("cut")});
        EXPECT_NE(bad.r.status, 0);
        EXPECT_NE(bad.r.err.find("Failed to read file " + parts.file("cut") + ": "), std::string::npos) << bad.r.err;
        EXPECT_TRUE(bad.table.empty());
    }
}

TEST_F(ContaminationModelRun, OutputsDoNotDependOnThreadsOrShardSize)
{
    // One thread is the yardstick. The first run compared with it changes the thread count alone,
    // the second the traversal as well, so the failing one tells which of them matters.
    const Outputs first = run("mix1.bam", true, {"-t", "1", "--traverse_param", "1000000/1000"});
    ASSERT_EQ(first.r.status, 0) << first.r.err;
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "8", "--traverse_param", "1000000/1000"},
          std::vector<std::string>{"-t", "8", "--traverse_param", "50000/700"}}) {
        const Outputs other = run("mix1.bam", true, driver);
        ASSERT_EQ(other.r.status, 0) << other.r.err;
        EXPECT_EQ(other.table, first.table);
        EXPECT_EQ(other.segments, first.segments);
        EXPECT_EQ(other.tumorPileup, first.tumorPileup);
        EXPECT_EQ(other.normalPileup, first.normalPileup);
    }
}

TEST_F(ContaminationModelRun, BadOptionsAndInputsAreRefusedWithTheirTexts)
{
    ScratchDir dir;
    const std::string noAf = dir.file("noaf.vcf.gz"), otherContig = dir.file("other.vcf.gz");
    {
        // The record has an AF value but the header does not declare the field, and the
        // declaration is what is asked for.
        std::ofstream(dir.file("noaf.vcf")) << "##fileformat=VCFv4.2\n##contig=<ID=chr20slice,length=500000>\n"
                                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                               "chr20slice\t100\t.\tA\tC\t.\tPASS\tAF=0.1\n";
        // Declares AF properly, on a contig that the reference does not have.
        std::ofstream(dir.file("other.vcf")) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
                                                "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
                                                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                                "chr1\t100\t.\tA\tC\t.\tPASS\tAF=0.1\n";
        for (const char* name : {"noaf", "other"}) {
            // bgzip replaces the plain file with the .gz one, which tabix needs in order to build
            // its index.
            mustRun({"/usr/bin/bgzip", "-f", dir.file(std::string(name) + ".vcf")});
            mustRun({"/usr/bin/tabix", "-p", "vcf", dir.file(std::string(name) + ".vcf.gz")});
        }
    }
    // Population frequencies that are none.
    const std::vector<std::string> wrongAfs = {"nan", "-1", "5", "inf", "0.5x"};
    std::vector<std::string> wrongAfVcfs;
    for (const std::string& af : wrongAfs) {
        // Numbered by the files made so far, so wrongAfVcfs[i] holds wrongAfs[i]; the cases built
        // further down rely on this pairing.
        const std::string name = dir.file("af" + std::to_string(wrongAfVcfs.size()) + ".vcf");
        std::ofstream(name) << "##fileformat=VCFv4.2\n##contig=<ID=chr20slice,length=500000>\n"
                               "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                               "chr20slice\t100\t.\tA\tC\t.\tPASS\tAF=" << af << "\n";
        mustRun({"/usr/bin/bgzip", "-f", name});
        mustRun({"/usr/bin/tabix", "-p", "vcf", name + ".gz"});
        wrongAfVcfs.push_back(name + ".gz");
    }
    const std::string out = out_.file("c.tsv");
    // A complete command up to the stage's options, with tumor s1 and normal N, to which each case
    // adds its own.
    const std::vector<std::string> reads = {DRIVER_PATH, "-r", fx("ref.fa"), "-i", fx("mix0.bam"), "-i", own("n.bam"),
                                            "--algo", "ContaminationModel"};
    // Takes the first list by value, so the shared beginnings stay unchanged and calls can be
    // nested.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The options a valid run needs; a case built on them is refused for what it adds.
    const std::vector<std::string> ok = {"-v", own("af.vcf.gz"), "--tumor_sample", "s1"};
    const std::vector<std::string> bare = {DRIVER_PATH, "--algo", "ContaminationModel"};
    struct Case {
        std::vector<std::string> argv;
        std::string text;
    };
    // A text that ends in a newline must end the message's line too; one without it is matched as
    // a beginning. The case with --min_af 0.2 gives no maximum and so meets the default of 0.2:
    // equal bounds are refused as well.
    std::vector<Case> cases = {
        {with(reads, with(ok, {out, "extra"})), "ContaminationModel: extra argument after output\n"},
        {with(reads, with(ok, {"--merge", out, "extra"})),
         "ContaminationModel: --merge must not have input reference or bam files\n"},
        {with(bare, {"--merge", out}), "ContaminationModel: No partial files to merge\n"},
        {with(bare, {out}), "ContaminationModel: --merge is missing\n"},
        {with(reads, with(ok, {"--min_af", "0.2", out})),
         "ContaminationModel: max_af 0.2 has to be larger than min_af 0.2\n"},
        {with(reads, with(ok, {"--max_af", "1.5", out})),
         "ContaminationModel: max_af value 1.5 is out of range [0.000000, 1.000000].\n"},
        {with(reads, with(ok, {"--min_map_qual", "256", out})),
         "ContaminationModel: min_map_qual value 256 is out of range [0, 255].\n"},
        {with(reads, with(ok, {"--min_depth", "-1", out})),
         "ContaminationModel: min_depth value -1 is not an integer >= 0.\n"},
        {with(reads, with(ok, {"--min_base_qual", "x", out})), "ContaminationModel: Invalid min_base_qual value x.\n"},
        {with(reads, {"-v", own("af.vcf.gz"), out}), "ContaminationModel: Missing tumor sample name\n"},
        {with(reads, {"--tumor_sample", "s1", out}),
         "ContaminationModel: Germline population vcf (--vcf or -v) is required."},
        {with(reads, {"-v", own("af.vcf.gz"), "--tumor_sample", "T", out}),
         "ContaminationModel: Tumor sample name not found: T.\n"},
        {with(reads, with(ok, {"--normal_sample", "s1", out})),
         "ContaminationModel: Normal sample name not found: s1.\n"},
        {with(reads, {"-v", noAf, "--tumor_sample", "s1", out}),
         "ContaminationModel: Population VCF file  " + noAf + " does not contain AF INFO field.\n"},
        {with(reads, {"-v", otherContig, "--tumor_sample", "s1", out}),
         "ContaminationModel: contigs in vcf " + otherContig + " are not compatible with the reference: Contig chr1 "
         "from the vcf file " + otherContig + " is not present in the reference\n"},
    };
    for (size_t i = 0; i < wrongAfs.size(); ++i)
        cases.push_back({with(reads, {"-v", wrongAfVcfs[i], "--tumor_sample", "s1", out}),
                         "ContaminationModel: invalid AF value " + wrongAfs[i] + " in the germline file " +
                             wrongAfVcfs[i] + " at chr20slice:100, INFO field AF (a frequency in [0, 1])"});
    for (const Case& c : cases) {
        const CommandResult r = runCommand(c.argv);
        EXPECT_NE(r.status, 0) << c.text;
        EXPECT_NE(r.err.find("Error: " + c.text), std::string::npos) << c.text << "\n" << r.err;
        // access() returns 0 for a file that exists, so any other value means no output was left.
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.text;
        // Should a case leave a file after all, the next one still starts without it.
        unlink(out.c_str());
    }
}

} // namespace
