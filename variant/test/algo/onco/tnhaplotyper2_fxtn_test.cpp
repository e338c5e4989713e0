// TNhaplotyper2's locus walk on the simulated tumor/normal pairs
// (tn_fixture.sh, made once per build tree; one slice with two tumor
// clones, and two slices with four nested clones): the callable count
// against samtools depth, the somatic truth marked active and the normal's
// heterozygous sites stopped, and both independent of threads, shard size
// and of a run split into shards and merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

struct Walk {
    std::string stats;
    std::set<long> active;     // 1-based loci reported active
    std::set<long> normalStop; // stopped by the normal's evidence
};

// One run with every locus reported; out names the VCF when given. The
// debug lines carry no contig: a fixture of two contigs is walked one
// contig at a time.
Walk walk(const std::string& dir, const std::vector<std::string>& samples, const std::vector<std::string>& driver,
          std::string out = "")
{
    ScratchDir scratch;
    if (out.empty())
        out = scratch.file("out.vcf.gz");
    std::vector<std::string> argv = {DRIVER_PATH, "-r", dir + "/ref.fa", "-i", dir + "/tn.bam"};
    argv.insert(argv.end(), driver.begin(), driver.end());
    argv.insert(argv.end(), {"--algo", "TNhaplotyper2", "--tumor_sample", samples[0], "--normal_sample", samples[1],
                             out});
    setenv("dbgloc", "*", 1);
    const CommandResult r = runCommand(argv);
    unsetenv("dbgloc");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    Walk w;
    w.stats = readFile(out + ".stats");
    for (const std::string& line : splitLines(r.err)) {
        long pos = 0;
        if (sscanf(line.c_str(), "Locus %ld is ", &pos) != 1)
            continue;
        if (line == "Locus " + std::to_string(pos) + " is active")
            w.active.insert(pos);
        else if (line.find("due to normalAltCount") != std::string::npos)
            w.normalStop.insert(pos);
    }
    return w;
}

uint64_t callable(const std::string& stats)
{
    EXPECT_EQ(stats.rfind("statistic\tvalue\ncallable\t", 0), 0u) << stats;
    return std::strtoull(stats.c_str() + stats.find("callable\t") + 9, nullptr, 10);
}

// The walk of one contig against the fixture's truth: the callable count
// against the positions whose summed depth of the stage's reads reaches 10,
// the somatic SNVs and MNPs (first base) of allele fraction 0.1 and above
// active, the normal's heterozygous SNVs stopped by its evidence (all but
// those whose normal shows the alt in at most 30% of its reads, 2-4% by
// the binomial at 30x).
void expectTruth(const Walk& w, const std::string& dir, const std::string& contig)
{
    SCOPED_TRACE(contig);
    const std::string depth = mustRun({"/usr/bin/samtools", "depth", "-a", "-J", "-Q", "20", "-l", "30", "-G",
                                       "0x704", "-r", contig, dir + "/tn.bam"});
    uint64_t deep = 0;
    for (const std::string& line : splitLines(depth))
        deep += std::atol(splitTabs(line)[2].c_str()) >= 10;
    const uint64_t counted = callable(w.stats);
    EXPECT_GT(counted, 150000u);
    EXPECT_LE(std::abs((double)counted - (double)deep), 0.005 * (double)deep) << counted << " " << deep;
    const struct {
        std::string vcf, filter;
        const std::set<long>& found;
        double share;
    } truths[] = {
        {"somatic.vcf.gz", "strlen(REF)=strlen(ALT) && VAF>=0.1", w.active, 0.95},
        {"germline.vcf.gz", "strlen(REF)=1 && strlen(ALT)=1 && GT=\"het\"", w.normalStop, 0.95},
    };
    for (const auto& t : truths) {
        int all = 0, found = 0;
        for (const std::string& p :
             splitLines(mustRun({"/usr/bin/bcftools", "query", "-r", contig, "-i", t.filter, "-f", "%POS\n",
                                 dir + "/" + t.vcf}))) {
            ++all;
            found += t.found.count(std::atol(p.c_str()));
        }
        EXPECT_GT(all, 50) << t.vcf;
        EXPECT_GE(found, t.share * all) << t.vcf << ": " << found << " of " << all;
    }
}

TEST(TNhaplotyper2Kit, CallableTruthAndDeterminism)
{
    const std::string dir = buildDir() + "/test-fixtures/tn-300000-7";
    TumorNormalFixture(dir, 300000, 7);
    const std::vector<std::string> samples = {"tumor", "normal"};
    const Walk w = walk(dir, samples, {"-t", "8"});
    expectTruth(w, dir, "chr20slice");

    // Threads, shard sizes and a split run merged change nothing.
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "1"}, {"-t", "8", "--traverse_param", "1000000/1000"},
          {"-t", "8", "--traverse_param", "100000/1000"}}) {
        SCOPED_TRACE(testing::PrintToString(driver));
        const Walk other = walk(dir, samples, driver);
        EXPECT_EQ(other.stats, w.stats);
        EXPECT_TRUE(other.active == w.active);
    }
    ScratchDir parts;
    const Walk first = walk(dir, samples, {"-t", "8", "--shard", "chr20slice:1-150000"}, parts.file("p1.vcf.gz"));
    const Walk second =
        walk(dir, samples, {"-t", "8", "--shard", "chr20slice:150001-300000"}, parts.file("p2.vcf.gz"));
    std::set<long> joined = first.active;
    joined.insert(second.active.begin(), second.active.end());
    EXPECT_TRUE(joined == w.active);
    const std::string merged = parts.file("all.vcf.gz");
    const CommandResult m = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", merged,
                                        parts.file("p1.vcf.gz"), parts.file("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(readFile(merged + ".stats"), w.stats);
}

TEST(TNhaplotyper2Kit, NestedClonesOnTwoContigs)
{
    // Allele fractions 0.05, 0.1, 0.2 and 0.4 on contigs "a" and "b" of 200 kb.
    const std::string dir = buildDir() + "/test-fixtures/tn-nested-200000-13";
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR "/support/tn_fixture.sh", dir, "200000", "13", "2", "0.1,0.2,0.4,0.8",
             "30", "60", "nested"});
    for (const char* contig : {"a", "b"})
        expectTruth(walk(dir, {"TUMOR", "NORMAL"}, {"-t", "8", "--interval", contig}), dir, contig);
}

} // namespace
