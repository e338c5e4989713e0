// TNhaplotyper2's haplotype BAM on the nested tumor/normal kit
// (tn_fixture.sh "nested", made once per build tree): a valid, sorted,
// indexable file whose haplotypes and reads are numbered per region, whose
// haplotypes carry the somatic truth, and whose records do not depend on
// threads, likelihood chunks or shard sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

std::string nestedKit()
{
    const std::string dir = buildDir() + "/test-fixtures/tn-nested-200000-13";
    chr20Fasta();
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/tn_fixture.sh", dir, "200000", "13", "2", "0.1,0.2,0.4,0.8",
             "30", "60", "nested"});
    return dir;
}

TEST(SharedData, MakeTnNestedKit) { EXPECT_FALSE(nestedKit().empty()); }

// One run writing bam, with driver and stage options; the records as text.
std::string haplotypeBam(const std::string& dir, const std::string& bam, const std::vector<std::string>& driver,
                         const std::vector<std::string>& stage = {})
{
    ScratchDir scratch;
    std::vector<std::string> argv = {DRIVER_PATH, "-r", dir + "/ref.fa", "-i", dir + "/tn.bam"};
    argv.insert(argv.end(), driver.begin(), driver.end());
    argv.insert(argv.end(), {"--algo", "TNhaplotyper2", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"});
    argv.insert(argv.end(), stage.begin(), stage.end());
    argv.insert(argv.end(), {"--bam_output", bam, scratch.file("out.vcf.gz")});
    const CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    return mustRun({"/usr/bin/samtools", "view", bam});
}

// "key=value" pairs of the judge's line.
std::map<std::string, long> judge(const std::string& dir, const std::string& bam, const std::string& truth)
{
    const std::string script = VARIANT_TEST_SOURCE_DIR + "/algo/onco/tnhaplotyper2/tnhaplotyper2_hap_events.py";
    const std::string line = mustRun({"/usr/bin/python3", script, bam, dir + "/ref.fa", truth});
    std::map<std::string, long> v;
    for (const std::string& item : splitLines(line)) {
        size_t from = 0;
        while (from < item.size()) {
            const size_t space = std::min(item.find(' ', from), item.size());
            const std::string kv = item.substr(from, space - from);
            const size_t eq = kv.find('=');
            if (eq != std::string::npos)
                v[kv.substr(0, eq)] = std::atol(kv.c_str() + eq + 1);
            from = space + 1;
        }
    }
    return v;
}

TEST(TNhaplotyper2HapBam, ValidSortedNumberedAndCarryingTheTruth)
{
    const std::string dir = nestedKit();
    ScratchDir scratch;
    const std::string bam = scratch.file("hap.bam");
    haplotypeBam(dir, bam, {"-t", "8"});
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", bam}).status, 0);
    EXPECT_EQ(runCommand({"/usr/bin/samtools", "index", bam}).status, 0);
    // A haplotype BAM repeats each read per region, cut to its clip, so its
    // records go out unpaired: only the kit's read groups, which name no
    // platform, may fail.
    const std::set<std::string> pairing = {"MISSING_PLATFORM_VALUE"};
    const CommandResult v = runCommand({"/usr/bin/picard-tools", "ValidateSamFile", "I=" + bam, "MODE=SUMMARY",
                                        "IGNORE_WARNINGS=true"});
    bool histogram = false;
    for (const std::string& l : splitLines(v.out)) {
        histogram = histogram || l.rfind("Error Type", 0) == 0 || l.find("No errors found") != std::string::npos;
        if (l.compare(0, 6, "ERROR:") == 0) {
            EXPECT_TRUE(pairing.count(l.substr(6, l.find('\t') - 6))) << l;
        }
    }
    EXPECT_TRUE(histogram) << v.out << v.err.substr(0, 2000);

    // Truth events of allele fraction 0.1 and above, split and normalised.
    const std::string truth = scratch.file("truth.vcf");
    const std::string norm = mustRun({"/usr/bin/bcftools", "norm", "-f", dir + "/ref.fa", "-m", "-any", "-Ov",
                                      dir + "/somatic.vcf.gz"});
    mustRun({"/bin/sh", "-c", "printf '%s' \"$1\" | /usr/bin/bcftools view -i 'VAF>=0.1' -o \"$2\"", "sh", norm,
             truth});
    auto v0 = judge(dir, bam, truth);
    EXPECT_EQ(v0["sorted"], 1);
    EXPECT_EQ(v0["haplotypes_ok"], 1);
    EXPECT_EQ(v0["reads_ok"], 1);
    EXPECT_GT(v0["haplotypes"], 500);
    EXPECT_GT(v0["truth"], 300);
    // Adaptive pruning (the default) loses some events of fraction 0.1 at
    // this depth; a fixed prune factor of 2 keeps them.
    EXPECT_GE(v0["found"], 0.9 * v0["truth"]) << v0["found"] << " of " << v0["truth"];
    const std::string fixed = scratch.file("fixed.bam");
    haplotypeBam(dir, fixed, {"-t", "8"}, {"--prune_factor", "2"});
    auto v2 = judge(dir, fixed, truth);
    EXPECT_GE(v2["found"], 0.95 * v2["truth"]) << v2["found"] << " of " << v2["truth"];
}

// On the first 100 kb of "a": ten shards at -t 8, one with one thread or
// 1 Mb shards, four with 30 kb shards.
TEST(TNhaplotyper2HapBam, RecordsIndependentOfThreadsChunksAndShards)
{
    const std::string dir = nestedKit();
    const std::string part = "a:1-100000";
    ScratchDir scratch;
    const std::string base = haplotypeBam(dir, scratch.file("t8.bam"), {"-t", "8", "--interval", part});
    EXPECT_GT(splitLines(base).size(), 10000u);
    const struct {
        std::vector<std::string> driver, stage;
    } variants[] = {
        {{"-t", "1", "--interval", part}, {}},
        {{"-t", "8", "--interval", part}, {"--phmm_chunk_size", "0"}},
        {{"-t", "8", "--interval", part}, {"--phmm_chunk_size", "1000"}},
        {{"-t", "8", "--interval", part, "--traverse_param", "1000000/1000"}, {}},
        {{"-t", "8", "--interval", part, "--traverse_param", "30000/1000"}, {}},
    };
    int i = 0;
    for (const auto& v : variants) {
        SCOPED_TRACE(testing::PrintToString(v.driver) + testing::PrintToString(v.stage));
        EXPECT_TRUE(haplotypeBam(dir, scratch.file("v" + std::to_string(i++) + ".bam"), v.driver, v.stage) == base);
    }
}

} // namespace
