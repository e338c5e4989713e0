// Quenlith end to end on a simulated diploid sample (mason SNPs and indels
// on 200 kb of chromosome 20, 2x150 pairs at 30x, bwa mem): accuracy beside
// the Haplotyper and bcftools on the same BAM, outputs the usual tools read,
// variant types, given alleles, the ALT limit, the haplotype BAM, and the
// same records for any thread count, queue, shard size and merged shards.
// The assembler choice by assembly mode is a table. A long insertion on its
// own slice is called as a breakend.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/quenlith_slice_support.h"
#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const char* kSamtools = "/usr/bin/samtools";
const std::string kSupport = VARIANT_TEST_SOURCE_DIR + "/support/";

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

struct Accuracy {
    double precision = 0, recall = 0, f1 = 0, concordance = 0;
};

class QuenlithCalls : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim_ = new SharedSimulation(quenlithSlice());
        vcf_ = quenlithSliceCalls(DRIVER_PATH) + "/quenlith.vcf.gz";
    }
    static void TearDownTestSuite() { delete sim_; }

    static CommandResult run(const char* algo, const std::vector<std::string>& driverArgs,
                             const std::vector<std::string>& stageArgs, const std::string& out)
    {
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", sim_->ref, "-i", sim_->bam}, driverArgs);
        argv = with(with(argv, {"--algo", algo}), stageArgs);
        argv.push_back(out);
        return runCommand(argv);
    }
    static std::map<std::string, Accuracy> accuracy(const std::string& calls)
    {
        std::map<std::string, Accuracy> out;
        const std::string text = mustRun({"/bin/sh", kSupport + "call_accuracy.sh", "x", sim_->ref, sim_->truth, calls});
        for (const std::string& line : splitLines(text)) {
            std::istringstream in(line);
            std::string name, cls;
            long tp, fp, fn;
            Accuracy a;
            if (in >> name >> cls >> tp >> fp >> fn >> a.precision >> a.recall >> a.f1 >> a.concordance)
                out[cls] = a;
        }
        return out;
    }

    static SharedSimulation* sim_;
    static std::string vcf_;
    ScratchDir dir;
};

SharedSimulation* QuenlithCalls::sim_ = nullptr;
std::string QuenlithCalls::vcf_;

// Floors that catch a broken caller and the Haplotyper as the yardstick;
// the targets live in the benchmark.
TEST_F(QuenlithCalls, AccuracyNextToTheHaplotyperAndBcftools)
{
    const std::string hap = dir.file("haplotyper.vcf.gz"), peer = dir.file("bcftools.vcf.gz");
    ASSERT_EQ(run("Haplotyper", {"-t", "8"}, {}, hap).status, 0);
    mustRun({"/bin/sh", "-c",
             std::string(kBcftools) + " mpileup -f '" + sim_->ref + "' -a AD,DP '" + sim_->bam + "' 2>/dev/null | " +
                 kBcftools + " call -mv -Oz -o '" + peer + "'"});
    std::map<std::string, Accuracy> ours = accuracy(vcf_), haplotyper = accuracy(hap), theirs = accuracy(peer);
    for (const char* cls : {"SNP", "INDEL"}) {
        SCOPED_TRACE(cls);
        const Accuracy& a = ours[cls];
        printf("%s Quenlith precision %.4f recall %.4f F1 %.4f GT %.4f | Haplotyper F1 %.4f GT %.4f | bcftools F1 "
               "%.4f\n",
               cls, a.precision, a.recall, a.f1, a.concordance, haplotyper[cls].f1, haplotyper[cls].concordance,
               theirs[cls].f1);
        EXPECT_GE(a.f1, 0.95);
        EXPECT_GE(a.concordance, 0.95);
        EXPECT_GE(a.f1, haplotyper[cls].f1 - 0.005);
    }
}

TEST_F(QuenlithCalls, OutputsReadByTheUsualTools)
{
    const std::vector<std::string> lines = records(vcf_);
    ASSERT_GT(lines.size(), 100u);
    // No REF that differs from the reference.
    CommandResult norm = runCommand({kBcftools, "norm", "-c", "e", "-f", sim_->ref, "-o", "/dev/null", vcf_});
    EXPECT_EQ(norm.status, 0) << norm.err;
    // Our index serves region queries as bcftools reads them (bcftools
    // reformats numbers, so sites are compared).
    const std::string region = "chr20slice:50000-90000";
    auto sites = [](const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : splitLines(text))
            if (!line.empty()) {
                const std::vector<std::string> f = splitTabs(line);
                out.push_back(f[0] + ":" + f[1] + ":" + f[3] + ":" + f[4]);
            }
        return out;
    };
    const std::vector<std::string> queried = sites(mustRun({"/usr/bin/tabix", vcf_, region}));
    EXPECT_GT(queried.size(), 10u);
    EXPECT_EQ(queried, sites(mustRun({kBcftools, "view", "-H", "-r", region, vcf_})));
}

TEST_F(QuenlithCalls, SameRecordsForThreadsQueueAndShards)
{
    const std::string expected = body(vcf_);
    const std::vector<std::vector<std::string>> runs[] = {
        {{"-t", "1"}, {}},
        {{"-t", "8"}, {"--assemble_qlen", "0"}},
        {{"-t", "8", "--traverse_param", "1000000/1000"}, {}},
        {{"-t", "8", "--traverse_param", "100000/1000"}, {}},
    };
    for (const auto& args : runs) {
        std::string name;
        for (const auto& part : args)
            for (const std::string& a : part)
                name += a + " ";
        SCOPED_TRACE(name);
        const std::string out = dir.file("d.vcf.gz");
        CommandResult r = run("Quenlith", args[0], args[1], out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(body(out) == expected);
    }
    std::vector<std::string> parts;
    for (const char* shard : {"chr20slice:1-100000", "chr20slice:100001-200000"}) {
        parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
        CommandResult r = run("Quenlith", {"-t", "4", "--shard", shard}, {}, parts.back());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string merged = dir.file("merged.vcf.gz");
    CommandResult r = runCommand(with({DRIVER_PATH, "--algo", "Quenlith", "--merge", merged}, parts));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(body(merged) == expected);
}

// "--var_type snp" writes no indel; "--max_alt_alleles 1" one ALT per record.
TEST_F(QuenlithCalls, VariantTypesAndAltLimit)
{
    const std::string snps = dir.file("snp.vcf.gz"), one = dir.file("one.vcf.gz");
    ASSERT_EQ(run("Quenlith", {"-t", "8"}, {"--var_type", "snp"}, snps).status, 0);
    ASSERT_EQ(run("Quenlith", {"-t", "8"}, {"--max_alt_alleles", "1"}, one).status, 0);
    size_t snpRecords = 0;
    for (const std::string& line : records(snps)) {
        const std::vector<std::string> f = splitTabs(line);
        for (const std::string& alt : splitByChar(f[4], ','))
            EXPECT_EQ(alt.size(), f[3].size()) << line;
        ++snpRecords;
    }
    EXPECT_GT(snpRecords, 100u);
    for (const std::string& line : records(one))
        EXPECT_EQ(splitTabs(line)[4].find(','), std::string::npos) << line;
}

// With given alleles only PASS (or ".") given positions are called.
TEST_F(QuenlithCalls, GivenAllelesCallOnlyGivenPassSites)
{
    const std::string given = dir.file("given.vcf");
    std::set<long> pass;
    {
        std::string text;
        long n = 0;
        for (const std::string& line : splitLines(mustRun({kBcftools, "view", sim_->truth}))) {
            if (line.empty())
                continue;
            if (line[0] == '#') {
                if (line.rfind("#CHROM", 0) == 0)
                    text += "##FILTER=<ID=Weak,Description=\"Left out\">\n";
                text += line + "\n";
                continue;
            }
            std::vector<std::string> f = splitTabs(line);
            if (++n % 3 == 0)
                f[6] = "Weak";
            else
                pass.insert(std::stol(f[1]));
            std::string joined;
            for (size_t i = 0; i < f.size(); ++i)
                joined += (i ? "\t" : "") + f[i];
            text += joined + "\n";
        }
        FILE* out = fopen(given.c_str(), "w");
        ASSERT_NE(out, nullptr);
        fputs(text.c_str(), out);
        fclose(out);
    }
    mustRun({"/bin/sh", "-c", "bcftools view -Oz -o '" + given + ".gz' '" + given + "' && tabix -p vcf '" + given + ".gz'"});
    const std::string out = dir.file("given_out.vcf.gz");
    CommandResult r = run("Quenlith", {"-t", "8"}, {"--given", given + ".gz"}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = records(out);
    EXPECT_GT(lines.size(), pass.size() / 2);
    for (const std::string& line : lines)
        EXPECT_TRUE(pass.count(std::stol(splitTabs(line)[1]))) << line;
}

// The haplotype BAM: valid for samtools, each haplotype once with its ZH,
// every read with ZH and ZR.
TEST_F(QuenlithCalls, HaplotypeBam)
{
    const std::string bam = dir.file("hap.bam");
    CommandResult r = run("Quenlith", {"-t", "8", "--interval", "chr20slice:1-60000"}, {"--bam_output", bam},
                          dir.file("o.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    mustRun({kSamtools, "quickcheck", bam});
    mustRun({kSamtools, "index", bam, dir.file("again.bai")});
    std::map<std::string, int> haplotypes;
    long reads = 0;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", bam}))) {
        if (line.empty())
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const size_t zh = line.find("\tZH:Z:A");
        ASSERT_NE(zh, std::string::npos) << line;
        if (f[0] == "HAPLOTYPE") {
            ++haplotypes[line.substr(zh, line.find('\t', zh + 1) - zh)];
            continue;
        }
        ++reads;
        EXPECT_NE(line.find("\tZR:Z:A"), std::string::npos) << line;
    }
    EXPECT_GT(haplotypes.size(), 10u);
    for (const auto& [tag, count] : haplotypes)
        EXPECT_EQ(count, 1) << tag;
    EXPECT_GT(reads, 1000);
}

TEST(AssemblyModes, AssemblersByModeDepthAndGivenAlleles)
{
    struct Case {
        int32_t mode;
        int32_t depth;   // resample depth 100
        bool given;
        bool readThreading, multiK, feature, fallback;
    };
    const Case cases[] = {
        {8, 30, false, true, true, false, false},     // the default: multi-k only
        {0, 30, false, true, false, false, false},    // read threading
        {2, 30, false, false, false, true, false},    // feature graph only
        {3, 30, false, true, false, true, false},     // both into one result set
        {4, 30, false, true, false, false, true},     // falls back below 2 haplotypes
        {1, 30, false, true, false, false, false},
        {1, 100, false, false, false, true, false},   // deep regions: the feature graph
        {4, 100, false, false, false, true, true},
        {12, 100, false, false, true, true, true},
        {2, 30, true, true, false, false, false},     // given alleles: read threading only
        {5, 30, false, false, false, false, false},   // no assembler
        {16, 30, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " depth " + std::to_string(c.depth) + (c.given ? " given" : ""));
        const AssemblerChoice got = chooseAssemblers(c.mode, c.depth, 100, c.given);
        EXPECT_EQ(got.readThreading, c.readThreading);
        EXPECT_EQ(got.multiK, c.multiK);
        EXPECT_EQ(got.featureGraph, c.feature);
        EXPECT_EQ(got.featureFallback, c.fallback);
    }
}

// A homozygous insertion of 184 bases (random bases after base 4000 of an
// 8 kb slice; dwgsim pairs of the altered slice at about 40x, bwa mem). It is
// longer than any indel the multi-k assembler lets a path imply, so the
// insertion stays a soft clip of one haplotype, and the path of its first
// part falls wholly inside that clip. Quenlith must finish, and with
// breakends called report the insertion as a breakend carrying the inserted
// bases, the same for 1 and 8 threads.
TEST(QuenlithLongInsertion, CalledAsABreakendWithoutAbort)
{
    ScratchDir dir;
    const long start = 30000000;
    const int length = 8000, at = 4000;
    const std::string ref = dir.file("ref.fa"), alt = dir.file("alt.fa"), sim = dir.file("sim"),
                      bam = dir.file("sim.bam");
    writeChr20Slice(start, length, "slice", ref);
    const std::string bases = chr20Bases(start, length);
    std::minstd_rand random(114);
    std::string insertion;
    for (int i = 0; i < 184; ++i)
        insertion += "ACGT"[random() % 4];
    std::ofstream(alt) << ">alt\n" << bases.substr(0, at) << insertion << bases.substr(at) << "\n";
    mustRun({"/usr/bin/dwgsim", "-N", "1100", "-1", "150", "-2", "150", "-z", "114", "-e", "0.002-0.01", "-E",
             "0.002-0.01", "-r", "0", "-y", "0", alt, sim});
    mustRun({"/usr/bin/bwa", "index", ref});
    samToIndexedBam(mustRun({"/usr/bin/bwa", "mem", "-K", "10000000", "-R", "@RG\\tID:rg1\\tSM:s1", ref,
                             sim + ".bwa.read1.fastq.gz", sim + ".bwa.read2.fastq.gz"}),
                    bam);
    auto call = [&](const char* threads, const char* types, const std::string& out) {
        return runCommand({DRIVER_PATH, "-t", threads, "-r", ref, "-i", bam, "--algo", "Quenlith", "--var_type",
                           types, out});
    };

    const CommandResult plain = call("1", "snp,indel", dir.file("plain.vcf.gz"));
    EXPECT_EQ(plain.status, 0) << plain.err;

    const std::string one = dir.file("bnd1.vcf.gz"), eight = dir.file("bnd8.vcf.gz");
    for (const auto& [threads, out] : {std::pair{"1", one}, std::pair{"8", eight}}) {
        const CommandResult r = call(threads, "snp,indel,bnd", out);
        ASSERT_EQ(r.status, 0) << threads << " threads\n" << r.err;
    }
    EXPECT_EQ(body(one), body(eight));
    const std::vector<std::string> lines = records(one);
    ASSERT_EQ(lines.size(), 1u) << body(one);
    const std::vector<std::string> f = splitTabs(lines[0]);
    ASSERT_GE(f.size(), 10u);
    const std::string anchor = bases.substr(at - 1, 1);
    EXPECT_EQ(f[1], std::to_string(at));
    EXPECT_EQ(f[3], anchor);
    // The anchor, the inserted bases and the reference after them, joined
    // to the rest of the genome elsewhere.
    EXPECT_EQ(f[4].substr(0, 1 + insertion.size()), anchor + insertion);
    EXPECT_EQ(f[4].back(), '.');
    EXPECT_EQ(f[4].substr(1 + insertion.size(), 10), bases.substr(at, 10));
    EXPECT_NE(f[7].find("SVTYPE=BND"), std::string::npos);
    EXPECT_EQ(f[9].substr(0, 3), "1/1");
}

} // namespace
