// VariantPhaser end to end on simulated slices of chromosome 20
// (phaser_fixture.sh, made once per build tree): 10x short pairs over 2 Mb
// and 30x long reads over 500 kb. Every record of the input comes back with
// its genotype (phased or not), read by bcftools and indexed as tabix
// indexes it, and no other record: none of the reads' own candidates, none
// outside the intervals; hets starved of base quality are named;
// phasing is scored against the simulated truth by phasing_agreement.sh --ps
// (switch errors within PS blocks, the share of truth hets phased, PS and BED
// consistency); the output is the same bytes for any thread count, and across
// shard sizes the same records with the same unordered genotypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// The uncompressed size of every BGZF block of a file, in order: the block
// layout, which does not depend on how well the header's bytes compress.
std::vector<uint32_t> bgzfBlockSizes(const std::string& bytes)
{
    std::vector<uint32_t> sizes;
    size_t at = 0;
    while (at + 18 <= bytes.size()) {
        const auto byte = [&](size_t i) { return (uint32_t)(unsigned char)bytes[i]; };
        const size_t blockSize = (byte(at + 16) | byte(at + 17) << 8) + 1;
        if (blockSize < 26 || at + blockSize > bytes.size())
            break;
        const size_t end = at + blockSize;
        sizes.push_back(byte(end - 4) | byte(end - 3) << 8 | byte(end - 2) << 16 | byte(end - 1) << 24);
        at = end;
    }
    return sizes;
}

const std::string kFixture = buildDir() + "/test-fixtures/phaser";
const std::string kLongFixture = buildDir() + "/test-fixtures/phaser-long";

// The key=value words of phasing_agreement.sh --ps.
std::map<std::string, double> agreement(const std::string& truth, const std::string& vcf, const std::string& bed)
{
    std::map<std::string, double> v;
    std::istringstream words(mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/phasing_agreement.sh", "--ps",
                                      truth, vcf, bed}));
    for (std::string w; words >> w;) {
        const size_t eq = w.find('=');
        if (eq != std::string::npos)
            v[w.substr(0, eq)] = std::stod(w.substr(eq + 1));
    }
    return v;
}

// Switch errors within PS blocks at most maxRate, every PS on a phased
// genotype, one block per PS, blocks apart, and phased hets inside PHASED
// stretches; the score is printed for the log.
void expectPhasing(const std::map<std::string, double>& a, double maxRate, const std::string& what)
{
    std::cout << what << ":";
    for (const auto& [k, v] : a)
        std::cout << " " << k << "=" << v;
    std::cout << std::endl;
    ASSERT_GT(a.at("pairs"), 50) << what;
    EXPECT_LE(a.at("rate"), maxRate) << what;
    EXPECT_EQ(a.at("ps_unphased"), 0) << what;
    EXPECT_EQ(a.at("ps_shared"), 0) << what;
    EXPECT_EQ(a.at("ps_overlap"), 0) << what;
    EXPECT_EQ(a.at("outside_bed"), 0) << what;
}

// "POS GT" per record with the alleles of GT sorted and '/'-joined.
std::vector<std::string> unorderedGenotypes(const std::string& vcf)
{
    std::vector<std::string> out;
    for (const std::string& l : splitLines(mustRun({"/usr/bin/bcftools", "query", "-f", "%POS [%GT]\n", vcf}))) {
        const size_t sp = l.find(' ');
        std::vector<std::string> alleles;
        std::string a;
        for (char c : l.substr(sp + 1)) {
            if (c == '/' || c == '|') {
                alleles.push_back(a);
                a.clear();
            } else {
                a += c;
            }
        }
        alleles.push_back(a);
        std::sort(alleles.begin(), alleles.end());
        std::string gt;
        for (const std::string& x : alleles)
            gt += (gt.empty() ? "" : "/") + x;
        out.push_back(l.substr(0, sp) + " " + gt);
    }
    return out;
}

// Positions whose record is phased ("|" in GT and a PS).
std::vector<std::string> phasedPositions(const std::string& vcf)
{
    std::vector<std::string> out;
    for (const std::string& l : splitLines(mustRun({"/usr/bin/bcftools", "query", "-f", "%POS [%GT %PS]\n", vcf})))
        if (l.find('|') != std::string::npos && l.substr(l.size() - 2) != " .")
            out.push_back(l.substr(0, l.find(' ')));
    return out;
}

// Position and "REF ALT" of every record of a VCF, in file order.
std::vector<std::pair<long, std::string>> recordAlleles(const std::string& vcf)
{
    std::vector<std::pair<long, std::string>> out;
    for (const std::string& l : splitLines(mustRun({"/usr/bin/bcftools", "query", "-f", "%POS %REF %ALT\n", vcf}))) {
        const size_t sp = l.find(' ');
        out.emplace_back(std::stol(l.substr(0, sp)), l.substr(sp + 1));
    }
    return out;
}

// The records of a not in b, one "POS REF ALT" per line.
std::string recordsMissingFrom(const std::vector<std::pair<long, std::string>>& a,
                               const std::vector<std::pair<long, std::string>>& b)
{
    const std::set<std::pair<long, std::string>> in(b.begin(), b.end());
    std::string out;
    for (const auto& r : a)
        if (!in.count(r))
            out += std::to_string(r.first) + " " + r.second + "\n";
    return out;
}

void makeShortReadFixture()
{
    chr20Fasta();
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/algo/phaser/phaser_fixture.sh", kFixture, "7", "2"});
}

void makeLongReadFixture()
{
    chr20Fasta();
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/algo/phaser/phaser_fixture.sh", kLongFixture, "7", "2", "10",
             "500000", "30000000", "30"});
}

// Each fixture is made once per build tree; under ctest by these setup tests.
TEST(CallerData, MakePhaserShortReads) { makeShortReadFixture(); }
TEST(CallerData, MakePhaserLongReads) { makeLongReadFixture(); }

class PhaserE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeShortReadFixture(); }

    // Runs the stage on the fixture's reads over vcf, outputs named from prefix.
    static CommandResult phase(const std::string& vcf, const std::string& prefix,
                               const std::vector<std::string>& driverOptions = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH};
        argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
        argv.insert(argv.end(), {"-r", kFixture + "/ref.fa", "-i", kFixture + "/sim.bam", "--algo", "VariantPhaser",
                                 "-v", vcf, "--out_ext", prefix + ".ext.vcf.gz", "--out_bed", prefix + ".bed",
                                 "--output_bed_tag", "1", prefix + ".vcf.gz"});
        return runCommand(argv);
    }

    static std::string query(const std::string& vcf, const std::string& format)
    {
        return mustRun({"/usr/bin/bcftools", "query", "-f", format, vcf});
    }

    // The decompressed VCF without the command-line line, which names the outputs.
    static std::string records(const std::string& vcf)
    {
        std::string out;
        for (const std::string& l : splitLines(readGzipFile(vcf)))
            if (l.rfind("##MirovaneCommandLine", 0) != 0)
                out += l + "\n";
        return out;
    }

    ScratchDir dir;
};

TEST_F(PhaserE2E, RecordsComeBackPhasedAgainstTheTruth)
{
    const std::string in = kFixture + "/in.vcf.gz", out = dir.file("o");
    CommandResult r = phase(in, out, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string columns = "%CHROM %POS %ID %REF %ALT %QUAL %FILTER %INFO\n";
    ASSERT_GT(splitLines(query(in, columns)).size(), 1000u);
    EXPECT_EQ(query(out + ".vcf.gz", columns), query(in, columns));
    EXPECT_EQ(unorderedGenotypes(out + ".vcf.gz"), unorderedGenotypes(in));

    const std::string header = mustRun({"/usr/bin/bcftools", "view", "-h", out + ".vcf.gz"});
    size_t ps = 0, lines = 0;
    for (const std::string& l : splitLines(header)) {
        ps += l.rfind("##FORMAT=<ID=PS,", 0) == 0;
        lines += l.rfind("##MirovaneCommandLine.VariantPhaser=", 0) == 0;
    }
    EXPECT_EQ(ps, 1u);
    EXPECT_EQ(lines, 1u);
    // The extra VCF holds phased variants and bcftools reads it.
    EXPECT_FALSE(query(out + ".ext.vcf.gz", "%POS\n").empty());
    EXPECT_NE(readFile(out + ".bed").find("\tPHASED"), std::string::npos);

    const auto a = agreement(kFixture + "/truth.vcf.gz", out + ".vcf.gz", out + ".bed");
    expectPhasing(a, 0.02, "short reads");
    EXPECT_GT(a.at("share"), 0.5);

    // Our index answers region queries as tabix's own index does.
    mustRun({"/bin/cp", out + ".vcf.gz", dir.file("copy.vcf.gz")});
    mustRun({"/usr/bin/tabix", "-p", "vcf", dir.file("copy.vcf.gz")});
    for (const char* region : {"chr20slice:1-5000", "chr20slice:500000-700000", "chr20slice:1999000-2000000"}) {
        EXPECT_EQ(mustRun({"/usr/bin/tabix", out + ".vcf.gz", region}),
                  mustRun({"/usr/bin/tabix", dir.file("copy.vcf.gz"), region}))
            << region;
    }
}

TEST_F(PhaserE2E, CalledVariantsArePhased)
{
    const std::string out = dir.file("c");
    CommandResult r = phase(kFixture + "/calls.vcf.gz", out, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unorderedGenotypes(out + ".vcf.gz"), unorderedGenotypes(kFixture + "/calls.vcf.gz"));
    expectPhasing(agreement(kFixture + "/truth.vcf.gz", out + ".vcf.gz", out + ".bed"), 0.02, "short-read calls");
}

TEST_F(PhaserE2E, SameOutputForThreadsAndShardSizes)
{
    const std::string in = kFixture + "/in.vcf.gz";
    ASSERT_EQ(phase(in, dir.file("t1"), {"-t", "1"}).status, 0);
    ASSERT_EQ(phase(in, dir.file("t8"), {"-t", "8"}).status, 0);
    const std::string t1 = records(dir.file("t1.vcf.gz"));
    EXPECT_EQ(records(dir.file("t8.vcf.gz")), t1);
    EXPECT_EQ(records(dir.file("t8.ext.vcf.gz")), records(dir.file("t1.ext.vcf.gz")));
    EXPECT_EQ(readFile(dir.file("t8.bed")), readFile(dir.file("t1.bed")));
    // The blocks agree too; their compressed sizes may not, since the header
    // holds the command line with the run's own folder.
    EXPECT_EQ(bgzfBlockSizes(readFile(dir.file("t8.vcf.gz"))), bgzfBlockSizes(readFile(dir.file("t1.vcf.gz"))));

    // Regions are cut at shard ends and joined again by read evidence, so
    // phasing may differ: the records and unordered genotypes may not.
    const std::vector<std::string> phased = phasedPositions(dir.file("t1.vcf.gz"));
    for (const char* shard : {"1000000", "200000"}) {
        const std::string name = dir.file(std::string("s") + shard);
        ASSERT_EQ(phase(in, name, {"-t", "8", "--traverse_param", std::string(shard) + "/5000"}).status, 0);
        const std::string columns = "%CHROM %POS %ID %REF %ALT %QUAL %FILTER %INFO\n";
        EXPECT_EQ(query(name + ".vcf.gz", columns), query(in, columns)) << shard;
        EXPECT_EQ(unorderedGenotypes(name + ".vcf.gz"), unorderedGenotypes(in)) << shard;
        expectPhasing(agreement(kFixture + "/truth.vcf.gz", name + ".vcf.gz", name + ".bed"), 0.02,
                      std::string("shard size ") + shard);
        const std::vector<std::string> other = phasedPositions(name + ".vcf.gz");
        std::vector<std::string> changed;
        std::set_symmetric_difference(phased.begin(), phased.end(), other.begin(), other.end(),
                                      std::back_inserter(changed));
        std::cout << "shard size " << shard << ": " << changed.size() << " of " << phased.size()
                  << " records change phase state" << std::endl;
    }
}

// The lines of a BED cut to intervals (1-based, inclusive), in file order.
std::string bedInside(const std::string& bed, const std::vector<std::pair<long, long>>& intervals)
{
    std::string out;
    for (const std::string& l : splitLines(bed)) {
        std::istringstream cols(l);
        std::string contig, rest;
        long start = 0, end = 0;
        cols >> contig >> start >> end;
        std::getline(cols, rest);
        for (const auto& [a, b] : intervals)
            if (std::max(start, a - 1) < std::min(end, b))
                out += contig + "\t" + std::to_string(std::max(start, a - 1)) + "\t" +
                       std::to_string(std::min(end, b)) + rest + "\n";
    }
    return out;
}

// The lines of a BED that do not overlap [window.first, window.second) (0-based).
std::string bedApart(const std::string& bed, const std::pair<long, long>& window)
{
    std::string out;
    for (const std::string& l : splitLines(bed)) {
        std::istringstream cols(l);
        std::string contig;
        long start = 0, end = 0;
        cols >> contig >> start >> end;
        if (end <= window.first || start >= window.second)
            out += l + "\n";
    }
    return out;
}

// Both VCFs hold input records only, and only those inside the intervals:
// also where a phase block's stretch reaches past an interval's end, starts
// before its begin or spans a gap between two intervals, and where the reads
// show a variant the input does not have. The BED too lies inside the
// intervals, and there it holds the stretches of the whole run.
TEST_F(PhaserE2E, OnlyInputRecordsInsideTheIntervalsAreWritten)
{
    const std::string in = kFixture + "/in.vcf.gz", whole = dir.file("whole");
    ASSERT_EQ(phase(in, whole, {"-t", "8"}).status, 0);
    const auto input = recordAlleles(in);
    EXPECT_EQ(recordsMissingFrom(recordAlleles(whole + ".ext.vcf.gz"), input), "") << "extra records not in the input";

    // Cuts next to the second record of the longest block.
    std::map<std::string, std::vector<long>> blocks;
    for (const std::string& l : splitLines(query(whole + ".vcf.gz", "%POS [%PS]\n")))
        if (l.substr(l.find(' ') + 1) != ".")
            blocks[l.substr(l.find(' ') + 1)].push_back(std::stol(l.substr(0, l.find(' '))));
    std::vector<long> longest;
    for (const auto& [ps, positions] : blocks)
        if (positions.size() > longest.size())
            longest = positions;
    ASSERT_GE(longest.size(), 3u);
    const long p = longest[1];
    // Wider than the block's reads reach: 150-base mates of short fragments.
    constexpr long kReach = 500;
    const std::pair<long, long> cutBlock = {longest.front() - 1 - kReach, longest.back() + kReach};
    struct Case {
        const char* what;
        std::vector<std::pair<long, long>> intervals;  // 1-based, inclusive
    };
    const Case cases[] = {
        {"an interval ending inside a block", {{std::max(1L, p - 100000), p}}},
        {"an interval beginning inside a block", {{p + 1, p + 100000}}},
        {"a gap inside a block", {{std::max(1L, p - 100000), p - 1}, {p + 1, p + 100000}}},
    };
    for (const Case& c : cases) {
        const std::string bed = dir.file("intervals.bed"), out = dir.file("cut");
        std::string lines;
        for (const auto& [a, b] : c.intervals)
            lines += "chr20slice\t" + std::to_string(a - 1) + "\t" + std::to_string(b) + "\n";
        std::ofstream(bed) << lines;
        CommandResult r = phase(in, out, {"-t", "8", "--interval", bed});
        ASSERT_EQ(r.status, 0) << c.what << r.err;
        std::vector<std::pair<long, std::string>> inside;
        for (const auto& rec : input)
            for (const auto& [a, b] : c.intervals)
                if (rec.first >= a && rec.first <= b)
                    inside.push_back(rec);
        ASSERT_FALSE(inside.empty()) << c.what;
        const auto written = recordAlleles(out + ".vcf.gz");
        EXPECT_EQ(recordsMissingFrom(written, inside), "") << c.what << ": written outside";
        EXPECT_EQ(recordsMissingFrom(inside, written), "") << c.what << ": not written";
        EXPECT_EQ(written.size(), inside.size()) << c.what;
        EXPECT_EQ(recordsMissingFrom(recordAlleles(out + ".ext.vcf.gz"), inside), "")
            << c.what << ": extra records outside the input's records inside";
        const std::string stretches = readFile(out + ".bed");
        ASSERT_FALSE(stretches.empty()) << c.what;
        EXPECT_EQ(bedInside(stretches, c.intervals), stretches) << c.what << ": stretches outside the intervals";
        // The block an interval cuts is phased from its events inside alone,
        // so its stretches may differ; every other one is the whole run's.
        const std::string away = bedApart(stretches, cutBlock);
        EXPECT_NE(away, "") << c.what;
        EXPECT_EQ(away, bedApart(bedInside(readFile(whole + ".bed"), c.intervals), cutBlock)) << c.what;
    }
}

// Hets whose reads have too little base quality to take a phase stay
// unphased, and when they are half of the hets with reads over them the run
// says so once, naming their share. Ordinary short-read qualities, where
// many reads lack a quality-30 base at their variants but most hets still
// have two reads that do, give no such word.
TEST_F(PhaserE2E, HetsStarvedOfBaseQualityAreNamedOnce)
{
    struct Case {
        const char* what;
        const char* awk;    // rewrites the QUAL column; empty: the reads as simulated
        const char* share;  // the share named; null: no warning
    };
    // Each base drawn from [LO, LO + SPAN).
    auto uniform = [](int lo, int span) {
        return "BEGIN { srand(7) } { q = \"\"; for (i = 0; i < length($10); ++i) q = q sprintf(\"%c\", " +
               std::to_string(33 + lo) + " + int(rand() * " + std::to_string(span) + ")); $11 = q }";
    };
    const std::string mixed = uniform(20, 18), low = uniform(26, 4), clr = uniform(8, 6);
    const Case cases[] = {
        {"as simulated", "", nullptr},
        {"qualities 20 to 37", mixed.c_str(), nullptr},
        {"qualities 26 to 29", low.c_str(), ""},
        {"CLR-like qualities 8 to 13", clr.c_str(), "100.0%"},
        {"missing qualities", "{ $11 = \"*\" }", "100.0%"},
    };
    const std::string in = kFixture + "/in.vcf.gz", region = "chr20slice:1-300000";
    std::vector<std::pair<long, std::string>> inside;
    for (const auto& rec : recordAlleles(in))
        if (rec.first <= 300000)
            inside.push_back(rec);
    const std::string text = " of the heterozygous variants with two or more reads over them (";
    size_t simulated = 0;
    for (const Case& c : cases) {
        std::string bam = kFixture + "/sim.bam";
        if (*c.awk) {
            bam = dir.file("q.bam");
            mustRun({"/bin/sh", "-c",
                     "samtools view -h " + kFixture + "/sim.bam " + region +
                         " | awk 'BEGIN { OFS = \"\\t\" } /^@/ { print; next } " + c.awk + " { print }'" +
                         " | samtools view -b -o " + bam + " - && samtools index " + bam});
        }
        const std::string out = dir.file("q");
        CommandResult r = runCommand({DRIVER_PATH, "-t", "8", "--traverse_param", "100000/5000", "--interval", region,
                                      "-r", kFixture + "/ref.fa", "-i", bam, "--algo", "VariantPhaser", "-v", in,
                                      out + ".vcf.gz"});
        ASSERT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(recordAlleles(out + ".vcf.gz"), inside) << c.what;
        const std::string gts = query(out + ".vcf.gz", "[%GT]\n");
        const size_t phased = (size_t)std::count(gts.begin(), gts.end(), '|');
        if (!*c.awk)
            simulated = phased;
        std::vector<std::string> warnings;
        for (const std::string& line : splitLines(r.err))
            if (line.find("lack of weight") != std::string::npos)
                warnings.push_back(line);
        EXPECT_EQ(r.err.find("WARN"), std::string::npos) << c.what << r.err;
        if (c.share) {
            EXPECT_LT(phased * 4, simulated) << c.what;
            ASSERT_EQ(warnings.size(), 1u) << c.what << r.err;
            EXPECT_EQ(warnings[0].find("Warning: VariantPhaser: " + std::string(c.share)), 0u) << warnings[0];
            EXPECT_NE(warnings[0].find(text), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find(") stay unphased for lack of weight: fewer than two of those reads have base "
                                       "qualities at the variants that add up to one quality-30 base"),
                      std::string::npos)
                << warnings[0];
        } else {
            EXPECT_GT(phased * 2, simulated) << c.what;
            EXPECT_TRUE(warnings.empty()) << c.what << r.err;
        }
    }
}

TEST_F(PhaserE2E, EdgeRecordsAreWrittenAsTheyStand)
{
    const std::string out = dir.file("e");
    CommandResult r = phase(kFixture + "/edge.vcf.gz", out, {"-t", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (const std::string& l : splitLines(readGzipFile(out + ".vcf.gz")))
        if (!l.empty() && l[0] != '#') {
            const std::vector<std::string> f = splitTabs(l);
            lines.push_back(f[2] + " " + f[8] + " " + f[9]);
        }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "phased GT 1/0",
                         "lowqual GT 0/1",
                         "tworef GT 0/1",
                         "symbolic GT 0/1",
                         "multibase GT 0/1",
                         "missing GT ./.",
                         "nogt AD 3,4",
                         "short GT:AD:DP 0/1",
                     }));
}

TEST_F(PhaserE2E, TwoSamplesAreRefused)
{
    CommandResult r = phase(kFixture + "/two.vcf.gz", dir.file("x"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("VariantPhaser: only support single sample in vcf"), std::string::npos) << r.err;
}

// 30x long reads over 500 kb.
class PhaserLongReadE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeLongReadFixture(); }

    ScratchDir dir;
};

TEST_F(PhaserLongReadE2E, PhasedAgainstTheTruth)
{
    for (const char* input : {"in", "calls"}) {
        const std::string vcf = kLongFixture + "/" + input + ".vcf.gz", out = dir.file(input);
        CommandResult r = runCommand({DRIVER_PATH, "-t", "8", "-r", kLongFixture + "/ref.fa", "-i",
                                      kLongFixture + "/sim.bam", "--algo", "VariantPhaser", "-v", vcf, "--out_bed",
                                      out + ".bed", "--output_bed_tag", "1", out + ".vcf.gz"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(unorderedGenotypes(out + ".vcf.gz"), unorderedGenotypes(vcf)) << input;
        const auto a = agreement(kLongFixture + "/truth.vcf.gz", out + ".vcf.gz", out + ".bed");
        expectPhasing(a, 0.01, std::string("long reads, ") + input);
        EXPECT_EQ(a.at("blocks") > 0 && a.at("n50") > 100000, true) << input;
        // A read takes a phase only when its mismatches against the two
        // haplotypes differ by one quality-30 base; at pbsim's CLR qualities
        // (Q10 to Q21) most 10 kb reads fall short, so about half the hets
        // are phased (0.49 here).
        EXPECT_GT(a.at("share"), 0.4) << input;
    }
}

// Blocks cut at 200 kb shard ends are joined again or written apart: the
// records stay, and every phased record stays inside its block's stretches.
TEST_F(PhaserLongReadE2E, ShardSizesKeepRecordsAndStretches)
{
    const std::string in = kLongFixture + "/in.vcf.gz";
    std::vector<std::string> phased[2];
    for (int k = 0; k < 2; ++k) {
        const std::string out = dir.file(k ? "s200k" : "whole");
        std::vector<std::string> argv = {DRIVER_PATH, "-t", "8"};
        if (k)
            argv.insert(argv.end(), {"--traverse_param", "200000/5000"});
        argv.insert(argv.end(), {"-r", kLongFixture + "/ref.fa", "-i", kLongFixture + "/sim.bam", "--algo",
                                 "VariantPhaser", "-v", in, "--out_bed", out + ".bed", "--output_bed_tag", "1",
                                 out + ".vcf.gz"});
        CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(unorderedGenotypes(out + ".vcf.gz"), unorderedGenotypes(in));
        expectPhasing(agreement(kLongFixture + "/truth.vcf.gz", out + ".vcf.gz", out + ".bed"), 0.01,
                      k ? "long reads, 200 kb shards" : "long reads, default shards");
        phased[k] = phasedPositions(out + ".vcf.gz");
    }
    std::vector<std::string> changed;
    std::set_symmetric_difference(phased[0].begin(), phased[0].end(), phased[1].begin(), phased[1].end(),
                                  std::back_inserter(changed));
    std::cout << "long reads, 200 kb shards: " << changed.size() << " of " << phased[0].size()
              << " records change phase state" << std::endl;
}

} // namespace
