// TNhaplotyper2's locus walk on the simulated tumor/normal pairs
// (tn_fixture.sh, made once per build tree; one slice with two tumor
// clones, and two slices with four nested clones): the callable count
// against samtools depth, the somatic truth marked active and the normal's
// heterozygous sites stopped, and both independent of threads, shard size
// and of a run split into shards and merged; on fixture KT, shards that
// meet at a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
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

    // Threads, shard sizes and a split run merged change nothing, on the
    // first 100 kb: ten shards at -t 8, one with one thread or 1 Mb shards,
    // four with 30 kb shards.
    const std::string part = "chr20slice:1-100000";
    const Walk p = walk(dir, samples, {"-t", "8", "--interval", part});
    ASSERT_GT(p.active.size(), 50u);
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "1"}, {"-t", "8", "--traverse_param", "1000000/1000"},
          {"-t", "8", "--traverse_param", "30000/1000"}}) {
        SCOPED_TRACE(testing::PrintToString(driver));
        std::vector<std::string> options = driver;
        options.insert(options.end(), {"--interval", part});
        const Walk other = walk(dir, samples, options);
        EXPECT_EQ(other.stats, p.stats);
        EXPECT_TRUE(other.active == p.active);
    }
    ScratchDir parts;
    const Walk first = walk(dir, samples, {"-t", "8", "--shard", "chr20slice:1-50000"}, parts.file("p1.vcf.gz"));
    const Walk second = walk(dir, samples, {"-t", "8", "--shard", "chr20slice:50001-100000"}, parts.file("p2.vcf.gz"));
    std::set<long> joined = first.active;
    joined.insert(second.active.begin(), second.active.end());
    EXPECT_TRUE(joined == p.active);
    const std::string merged = parts.file("all.vcf.gz");
    const CommandResult m = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", merged,
                                        parts.file("p1.vcf.gz"), parts.file("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(readFile(merged + ".stats"), p.stats);
}

TEST(TNhaplotyper2Kit, NestedClonesOnTwoContigs)
{
    // Allele fractions 0.05, 0.1, 0.2 and 0.4 on contigs "a" and "b" of 200 kb.
    const std::string dir = buildDir() + "/test-fixtures/tn-nested-200000-13";
    chr20Fasta();
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/tn_fixture.sh", dir, "200000", "13", "2", "0.1,0.2,0.4,0.8",
             "30", "60", "nested"});
    for (const char* contig : {"a", "b"})
        expectTruth(walk(dir, {"TUMOR", "NORMAL"}, {"-t", "8", "--interval", contig}), dir, contig);
}

// Records of a VCF by "contig:position:REF:ALT"; a key met again goes to twice.
std::map<std::string, std::string> recordsByKey(const std::string& vcf, std::vector<std::string>& twice)
{
    std::map<std::string, std::string> out;
    for (const std::string& line : splitLines(mustRun({"/usr/bin/bcftools", "view", "-H", vcf}))) {
        const std::vector<std::string> c = splitTabs(line);
        if (!out.emplace(c[0] + ":" + c[1] + ":" + c[3] + ":" + c[4], line).second)
            twice.push_back(c[0] + ":" + c[1]);
    }
    return out;
}

// A seam at the start of a call (the first on "a" past 95 kb): the shard
// holding the start writes it, once, with the driver's shards and with a
// run split by --shard and merged; records away from the seam are the
// single run's, ECNT included.
TEST(TNhaplotyper2Kit, ShardsMeetingAtACallWriteItOnce)
{
    const KtFixture fx(buildDir() + "/test-fixtures/kt-tn-150000-7", 150000, 7, "tn");
    ScratchDir dir;
    auto run = [&](const std::vector<std::string>& driver, const std::string& out) {
        std::vector<std::string> argv = {DRIVER_PATH, "-t", "4", "-r", fx.ref, "-i", fx.tumorBam, "-i", fx.normalBam};
        argv.insert(argv.end(), driver.begin(), driver.end());
        argv.insert(argv.end(), {"--algo", "TNhaplotyper2", "--tumor_sample", "T", "--normal_sample", "N", out});
        const CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        return out;
    };
    std::vector<std::string> twice;
    const auto single = recordsByKey(run({}, dir.file("single.vcf.gz")), twice);
    ASSERT_TRUE(twice.empty());
    long seam = 0; // 1-based start of the call
    for (const auto& [key, line] : single) {
        const std::vector<std::string> c = splitTabs(line);
        if (c[0] == "a" && std::atol(c[1].c_str()) > 95000 && (seam == 0 || std::atol(c[1].c_str()) < seam))
            seam = std::atol(c[1].c_str());
    }
    ASSERT_GT(seam, 95000);
    const long size = seam - 1; // the call's 0-based start begins the second shard

    const std::string p1 = run({"--shard", "a:1-" + std::to_string(size)}, dir.file("p1.vcf.gz"));
    const std::string p2 = run({"--shard", "a:" + std::to_string(seam) + "-150000"}, dir.file("p2.vcf.gz"));
    const std::string merged = dir.file("merged.vcf.gz");
    const CommandResult m = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", merged, p1, p2});
    ASSERT_EQ(m.status, 0) << m.err;
    const struct {
        std::string what, vcf;
        std::set<std::string> contigs;
    } cases[] = {
        {"traverse_param", run({"--traverse_param", std::to_string(size) + "/1000"}, dir.file("seams.vcf.gz")),
         {"a", "b"}},
        {"shard and merge", merged, {"a"}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        twice.clear();
        const auto got = recordsByKey(t.vcf, twice);
        EXPECT_TRUE(twice.empty()) << testing::PrintToString(twice);
        size_t away = 0, atSeam = 0;
        for (const auto& [key, line] : single) {
            const std::vector<std::string> c = splitTabs(line);
            const long offset = (std::atol(c[1].c_str()) - 1) % size;
            if (!t.contigs.count(c[0]) || std::min(offset, size - offset) < 1000)
                continue;
            ++away;
            const auto it = got.find(key);
            EXPECT_EQ(it == got.end() ? "" : it->second, line);
        }
        EXPECT_GT(away, 20u);
        for (const auto& [key, line] : got)
            atSeam += key.rfind("a:" + std::to_string(seam) + ":", 0) == 0;
        EXPECT_EQ(atSeam, 1u);
    }
}

} // namespace
