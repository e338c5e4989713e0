// TNhaplotyper2's locus walk on the simulated tumor/normal pair
// (tn_fixture.sh, made once per build tree): the callable count against
// samtools depth, the somatic truth marked active and the normal's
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

class TNhaplotyper2Kit : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(buildDir() + "/test-fixtures/tn-300000-7");
        TumorNormalFixture(*dir_, 300000, 7);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string fx(const std::string& name) { return *dir_ + "/" + name; }

    struct Walk {
        std::string stats;
        std::set<long> active;     // 1-based loci reported active
        std::set<long> normalStop; // stopped by the normal's evidence
    };

    // One run with every locus reported; out names the VCF when given.
    static Walk walk(const std::vector<std::string>& driver, std::string out = "")
    {
        ScratchDir dir;
        if (out.empty())
            out = dir.file("out.vcf.gz");
        std::vector<std::string> argv = {DRIVER_PATH, "-r", fx("ref.fa"), "-i", fx("tn.bam")};
        argv.insert(argv.end(), driver.begin(), driver.end());
        argv.insert(argv.end(),
                    {"--algo", "TNhaplotyper2", "--tumor_sample", "tumor", "--normal_sample", "normal", out});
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

    static uint64_t callable(const std::string& stats)
    {
        EXPECT_EQ(stats.rfind("statistic\tvalue\ncallable\t", 0), 0u) << stats;
        return std::strtoull(stats.c_str() + stats.find("callable\t") + 9, nullptr, 10);
    }

    static std::string* dir_;
};

std::string* TNhaplotyper2Kit::dir_ = nullptr;

TEST_F(TNhaplotyper2Kit, CallableTruthAndDeterminism)
{
    const Walk w = walk({"-t", "8"});
    // Callable: positions whose summed depth of the stage's reads reaches 10.
    const std::string depth = mustRun({"/usr/bin/samtools", "depth", "-a", "-J", "-Q", "20", "-l", "30", "-G",
                                       "0x704", fx("tn.bam")});
    uint64_t deep = 0;
    for (const std::string& line : splitLines(depth)) {
        const std::vector<std::string> f = splitTabs(line);
        deep += std::atol(f[2].c_str()) >= 10;
    }
    const uint64_t counted = callable(w.stats);
    EXPECT_GT(counted, 250000u);
    EXPECT_LE(std::abs((double)counted - (double)deep), 0.005 * (double)deep) << counted << " " << deep;

    // The somatic SNVs of allele fraction 0.1 and above become active.
    const std::string somatic = mustRun({"/usr/bin/bcftools", "query", "-i", "strlen(REF)=1 && strlen(ALT)=1 && VAF>=0.1",
                                         "-f", "%POS\n", fx("somatic.vcf.gz")});
    int snvs = 0, active = 0;
    for (const std::string& p : splitLines(somatic)) {
        ++snvs;
        active += w.active.count(std::atol(p.c_str()));
    }
    ASSERT_GT(snvs, 50);
    EXPECT_GE(active, 0.95 * snvs) << active << " of " << snvs;
    // The normal's heterozygous SNVs are stopped by its evidence: all but
    // those whose 30x normal shows the alt in at most 30% of its reads,
    // about 2% by the binomial.
    const std::string germline =
        mustRun({"/usr/bin/bcftools", "query", "-i", "strlen(REF)=1 && strlen(ALT)=1 && GT=\"het\"", "-f", "%POS\n",
                 fx("germline.vcf.gz")});
    int hets = 0, stopped = 0;
    for (const std::string& p : splitLines(germline)) {
        ++hets;
        stopped += w.normalStop.count(std::atol(p.c_str()));
    }
    ASSERT_GT(hets, 50);
    EXPECT_GE(stopped, 0.97 * hets) << stopped << " of " << hets;

    // Threads, shard sizes and a split run merged change nothing.
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "1"}, {"-t", "8", "--traverse_param", "1000000/1000"},
          {"-t", "8", "--traverse_param", "100000/1000"}}) {
        SCOPED_TRACE(testing::PrintToString(driver));
        const Walk other = walk(driver);
        EXPECT_EQ(other.stats, w.stats);
        EXPECT_TRUE(other.active == w.active);
    }
    ScratchDir parts;
    const Walk first = walk({"-t", "8", "--shard", "chr20slice:1-150000"}, parts.file("p1.vcf.gz"));
    const Walk second = walk({"-t", "8", "--shard", "chr20slice:150001-300000"}, parts.file("p2.vcf.gz"));
    std::set<long> joined = first.active;
    joined.insert(second.active.begin(), second.active.end());
    EXPECT_TRUE(joined == w.active);
    const std::string merged = parts.file("all.vcf.gz");
    const CommandResult m = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", merged,
                                        parts.file("p1.vcf.gz"), parts.file("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(readFile(merged + ".stats"), w.stats);
}

} // namespace
