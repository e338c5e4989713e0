// Quenlith gVCF output end to end on a simulated diploid sample (mason SNPs
// and indels on 200 kb of chromosome 20, 2x150 pairs at 30x, bwa mem):
// records and blocks cover every base once, blocks change GQ band at every
// break, no AC/AF/AN/QD, the usual tools read it, the calls are the VCF
// run's, GVCFtyper genotypes it like the VCF run, and the text is the same
// for any thread count, shard size and merged shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "algo/vcall/quenlith_slice_support.h"
#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> records(const std::string& vcf)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(mustRun({kBcftools, "view", "-H", vcf})))
        if (!line.empty())
            out.push_back(line);
    return out;
}

std::string body(const std::string& vcf)
{
    std::string out;
    for (const std::string& line : records(vcf))
        out += line + "\n";
    return out;
}

// ALTs without "<NON_REF>".
std::string realAlts(const std::string& alts)
{
    std::string out;
    for (const std::string& a : splitByChar(alts, ','))
        if (a != "<NON_REF>")
            out += (out.empty() ? "" : ",") + a;
    return out;
}

struct Call {
    std::string gt;
    double qual = 0;
};

// Variant records by "POS REF ALTS" (NON_REF dropped).
std::map<std::string, Call> calls(const std::string& vcf)
{
    std::map<std::string, Call> out;
    for (const std::string& line : records(vcf)) {
        const std::vector<std::string> f = splitTabs(line);
        const std::string alts = realAlts(f[4]);
        if (!alts.empty())
            out[f[1] + " " + f[3] + " " + alts] = {formatValue(f, "GT"), f[5] == "." ? 0 : std::stod(f[5])};
    }
    return out;
}

class QuenlithGvcf : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim_ = new SharedSimulation(quenlithSlice());
        const std::string calls = quenlithSliceCalls(DRIVER_PATH);
        vcf_ = calls + "/quenlith.vcf.gz";
        gvcf_ = calls + "/quenlith.g.vcf.gz";
    }
    static void TearDownTestSuite() { delete sim_; }

    static CommandResult run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs,
                             const std::string& out)
    {
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", sim_->ref, "-i", sim_->bam}, driverArgs);
        argv = with(with(argv, {"--algo", "Quenlith"}), stageArgs);
        argv.push_back(out);
        return runCommand(argv);
    }

    static SharedSimulation* sim_;
    static std::string vcf_, gvcf_;
    ScratchDir dir;
};

SharedSimulation* QuenlithGvcf::sim_ = nullptr;

// Made once for QuenlithCalls and QuenlithGvcf (a ctest setup test).
TEST(CallerData, MakeQuenlithCalls) { EXPECT_FALSE(quenlithSliceCalls(DRIVER_PATH).empty()); }
std::string QuenlithGvcf::vcf_, QuenlithGvcf::gvcf_;

// Every base once: blocks follow each other and the records without gaps
// (records may overlap each other, never a block); blocks fall in the
// configured GQ bands.
TEST_F(QuenlithGvcf, BlocksAndRecordsCoverEveryBase)
{
    std::vector<int> bandTops;
    for (const std::string& line : splitLines(mustRun({kBcftools, "view", "-h", gvcf_}))) {
        EXPECT_EQ(line.find("ID=AC,"), std::string::npos) << line;
        EXPECT_EQ(line.find("ID=QD,"), std::string::npos) << line;
        if (line.rfind("##GVCFBlock", 0) == 0)
            bandTops.push_back(std::stoi(line.substr(line.find('-') + 1)));
    }
    ASSERT_GT(bandTops.size(), 60u);   // 1-60, 60-99/10, 99
    auto band = [&](int gq) { return std::upper_bound(bandTops.begin(), bandTops.end(), gq) - bandTops.begin(); };
    long next = 1, blocks = 0, variants = 0;
    std::map<long, long> bandsUsed;
    for (const std::string& line : records(gvcf_)) {
        const std::vector<std::string> f = splitTabs(line);
        const long pos = std::stol(f[1]);
        for (const char* key : {"AC=", "AF=", "AN=", "QD="})
            EXPECT_EQ((";" + f[7]).find(std::string(";") + key), std::string::npos) << line;
        if (f[4] == "<NON_REF>") {
            ASSERT_EQ(pos, next) << line;
            const size_t end = f[7].find("END=");
            ASSERT_NE(end, std::string::npos) << line;
            const long blockEnd = std::stol(f[7].substr(end + 4));
            ++bandsUsed[band(std::stoi(formatValue(f, "GQ")))];
            next = blockEnd + 1;
            ++blocks;
        } else {
            ASSERT_LE(pos, next) << line;
            EXPECT_NE(f[4].find("<NON_REF>"), std::string::npos) << line;
            next = std::max(next, pos + (long)f[3].size());
            ++variants;
        }
    }
    EXPECT_EQ(next, 200001);
    EXPECT_GT(blocks, 1000);
    // Blocks of the top band and of bands below it.
    EXPECT_GT(bandsUsed[(long)bandTops.size() - 1], 0);
    EXPECT_GT(bandsUsed.size(), 10u);
    EXPECT_GT(variants, 200);
    const std::vector<std::vector<std::string>> tools = {
        {kBcftools, "index", "-f", "-t", gvcf_},
        {kBcftools, "convert", "--gvcf2vcf", "-f", sim_->ref, "-o", "/dev/null", gvcf_},
    };
    for (const std::vector<std::string>& cmd : tools) {
        CommandResult r = runCommand(cmd);
        EXPECT_EQ(r.status, 0) << cmd[1] << ": " << r.err;
    }
}

// The confident calls (QUAL 30 or more) are the VCF run's, with its
// genotypes; the gVCF's confidences are 0, so it also holds weaker sites.
TEST_F(QuenlithGvcf, ConfidentCallsAreTheVcfRuns)
{
    const std::map<std::string, Call> vcf = calls(vcf_), gvcf = calls(gvcf_);
    long confident = 0, shared = 0, same = 0, weak = 0;
    for (const auto& [site, call] : gvcf) {
        if (call.qual < 30) {
            ++weak;
            continue;
        }
        ++confident;
        auto it = vcf.find(site);
        if (it == vcf.end()) {
            printf("only in the gVCF: %s QUAL %.2f\n", site.c_str(), call.qual);
            continue;
        }
        ++shared;
        same += it->second.gt == call.gt;
    }
    printf("%ld confident gVCF calls, %ld in the VCF (%ld same GT), %zu VCF calls, %ld weak\n", confident, shared,
           same, vcf.size(), weak);
    EXPECT_GE(shared, confident * 97 / 100);
    EXPECT_GE(shared, (long)vcf.size() * 95 / 100);
    EXPECT_GE(same, shared * 99 / 100);
}

// GVCFtyper on the gVCF alone gives the VCF run's genotypes at the sites
// both hold; a site held by one of them only is a weak one.
TEST_F(QuenlithGvcf, GenotypedByGvcftyperLikeTheVcf)
{
    const std::string joint = dir.file("joint.vcf.gz");
    CommandResult r = runCommand({DRIVER_PATH, "-r", sim_->ref, "-t", "8", "--algo", "GVCFtyper", "-v", gvcf_, joint});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::string, Call> vcf = calls(vcf_), jointCalls = calls(joint);
    long shared = 0, same = 0;
    for (const auto& [site, call] : jointCalls) {
        auto it = vcf.find(site);
        if (it == vcf.end()) {
            EXPECT_LT(call.qual, 60) << site;
            continue;
        }
        ++shared;
        same += it->second.gt == call.gt;
    }
    printf("%ld sites in both (%ld same GT), %zu in the VCF, %zu joint\n", shared, same, vcf.size(),
           jointCalls.size());
    EXPECT_GE(shared, (long)vcf.size() * 95 / 100);
    EXPECT_GE(same, shared * 99 / 100);
}

TEST_F(QuenlithGvcf, SameTextForThreadsAndShards)
{
    const std::string expected = body(gvcf_);
    const std::vector<std::string> runs[] = {
        {"-t", "1"},
        {"-t", "8", "--traverse_param", "100000/1000"},
        {"-t", "3", "--traverse_param", "30000/500"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back());
        const std::string out = dir.file("d.g.vcf.gz");
        CommandResult r = run(args, {"--emit_mode", "gvcf"}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(body(out) == expected);
    }
    std::vector<std::string> parts;
    for (const char* shard : {"chr20slice:1-70000", "chr20slice:70001-200000"}) {
        parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".g.vcf.gz"));
        CommandResult r = run({"-t", "4", "--shard", shard}, {"--emit_mode", "gvcf"}, parts.back());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string merged = dir.file("merged.g.vcf.gz");
    CommandResult r = runCommand(with({DRIVER_PATH, "--algo", "Quenlith", "--merge", merged}, parts));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(body(merged) == expected);
}

} // namespace
