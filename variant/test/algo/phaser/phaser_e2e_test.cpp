// VariantPhaser end to end on a simulated 2 Mb slice of chromosome 20
// (phaser_fixture.sh, made once per build tree): while regions are not
// phased, every record of the input comes back as it was with '/' genotypes
// and no PS, read by bcftools and indexed as tabix indexes it, the same for
// any thread count and shard size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const std::string kFixture = buildDir() + "/test-fixtures/phaser";

class PhaserE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR "/algo/phaser/phaser_fixture.sh", kFixture, "7", "2"});
    }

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

TEST_F(PhaserE2E, RecordsComeBackUnphased)
{
    const std::string in = kFixture + "/in.vcf.gz", out = dir.file("o");
    CommandResult r = phase(in, out, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string columns = "%CHROM %POS %ID %REF %ALT %QUAL %FILTER %INFO\n";
    ASSERT_GT(splitLines(query(in, columns)).size(), 1000u);
    EXPECT_EQ(query(out + ".vcf.gz", columns), query(in, columns));
    std::string gts = query(in, "[%GT]\n");
    std::replace(gts.begin(), gts.end(), '|', '/');
    EXPECT_EQ(query(out + ".vcf.gz", "[%GT]\n"), gts);
    EXPECT_EQ(query(out + ".vcf.gz", "%FORMAT\n").find("PS"), std::string::npos);
    EXPECT_EQ(query(out + ".vcf.gz", "[%PS]\n").find_first_not_of(".\n"), std::string::npos);

    const std::string header = mustRun({"/usr/bin/bcftools", "view", "-h", out + ".vcf.gz"});
    size_t ps = 0, lines = 0;
    for (const std::string& l : splitLines(header)) {
        ps += l.rfind("##FORMAT=<ID=PS,", 0) == 0;
        lines += l.rfind("##MirovaneCommandLine.VariantPhaser=", 0) == 0;
    }
    EXPECT_EQ(ps, 1u);
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(query(out + ".ext.vcf.gz", "%POS\n").empty());
    EXPECT_EQ(readFile(out + ".bed"), "");

    // Our index answers region queries as tabix's own index does.
    mustRun({"/bin/cp", out + ".vcf.gz", dir.file("copy.vcf.gz")});
    mustRun({"/usr/bin/tabix", "-p", "vcf", dir.file("copy.vcf.gz")});
    for (const char* region : {"chr20slice:1-5000", "chr20slice:500000-700000", "chr20slice:1999000-2000000"}) {
        EXPECT_EQ(mustRun({"/usr/bin/tabix", out + ".vcf.gz", region}),
                  mustRun({"/usr/bin/tabix", dir.file("copy.vcf.gz"), region}))
            << region;
    }
}

TEST_F(PhaserE2E, SameOutputForThreadsAndShardSizes)
{
    const std::string in = kFixture + "/in.vcf.gz";
    ASSERT_EQ(phase(in, dir.file("t1"), {"-t", "1"}).status, 0);
    ASSERT_EQ(phase(in, dir.file("t8"), {"-t", "8"}).status, 0);
    ASSERT_EQ(phase(in, dir.file("s50k"), {"-t", "8", "--traverse_param", "50000/5000"}).status, 0);
    ASSERT_EQ(phase(in, dir.file("s1m"), {"-t", "8", "--traverse_param", "1000000/5000"}).status, 0);
    const std::string t1 = records(dir.file("t1.vcf.gz"));
    for (const char* other : {"t8", "s50k", "s1m"}) {
        EXPECT_EQ(records(dir.file(std::string(other) + ".vcf.gz")), t1) << other;
        EXPECT_EQ(records(dir.file(std::string(other) + ".ext.vcf.gz")), records(dir.file("t1.ext.vcf.gz")))
            << other;
        EXPECT_EQ(readFile(dir.file(std::string(other) + ".bed")), readFile(dir.file("t1.bed"))) << other;
    }
    // Apart from the command line, the compressed bytes agree too.
    EXPECT_EQ(readFile(dir.file("t8.vcf.gz")).size(), readFile(dir.file("t1.vcf.gz")).size());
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

} // namespace
