// The Genotyper's standard annotations end to end on three samples of reads
// simulated by dwgsim on a slice of human chromosome 20 and aligned by bwa
// mem: DP and MQ0 against samtools depth, AC/AN/AF against bcftools
// +fill-tags, FS and SOR against bcftools mpileup's strand counts tested by
// scipy, MQ, rank sums and the read means against a pysam pileup oracle,
// and every annotation the same for any thread count and shard size.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/CallerSims.h"
#include "support/MadeOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const char* kSamtools = "/usr/bin/samtools";
const std::string kOracle = VARIANT_TEST_SOURCE_DIR + "/algo/vcall/annotation_oracle.py";
const int kSamples = 3;

// Every name the standard annotators serve.
const char* kEveryAnnotation =
    "AC,AF,AN,DP,UDP,MQ,RAW_MQ,RAW_MQandDP,QD,AS_MQ,AS_RAW_MQ,AS_QD,MIN_DP,CCC,NCC,GQ_MEAN,GQ_STDDEV,"
    "InbreedingCoeff,AS_InbreedingCoeff,ExcessHet,MQ0,BaseQRankSum,ClippingRankSum,MQRankSum,ReadPosRankSum,"
    "ReadPosEndDist,NBQ,AS_BaseQRankSum,AS_MQRankSum,AS_ReadPosRankSum,AS_RAW_BaseQRankSum,AS_RAW_MQRankSum,"
    "AS_RAW_ReadPosRankSum,FS,SOR,AS_FS,AS_SOR,AS_SB_TABLE,SB,SAC,RPA,RU,STR,GC,MBQ,MPOS,MFRL,MMQ,PGT,PID,"
    "Entropy,MLEAC,MLEAF";

// Three samples on one slice, each its own simulation with its own
// variants, read group and BAM; made once per build tree (a ctest setup test).
struct ThreeSamples {
    ThreeSamples()
    {
        std::vector<SharedSimulation> sims;
        std::string stamp = "addreplacerg";
        for (int s = 0; s < kSamples; ++s) {
            sims.push_back(sharedChr20Simulation(2000000, 60000, 9000, 21 + s));
            stamp += " " + madeStamp(sims.back().dir);
        }
        const std::string dir = madeOnce("genotyper-three-samples", stamp, [&](const std::string& dir) {
            for (int s = 0; s < kSamples; ++s) {
                const std::string id = "s" + std::to_string(s + 1), bam = dir + "/" + id + ".bam";
                mustRun({kSamtools, "addreplacerg", "-m", "overwrite_all", "-r", "ID:rg" + id, "-r", "SM:" + id, "-o",
                         bam, sims[(size_t)s].bam});
                mustRun({kSamtools, "index", bam});
            }
        });
        for (int s = 0; s < kSamples; ++s)
            bams.push_back(dir + "/s" + std::to_string(s + 1) + ".bam");
        ref = sims[0].ref;
        contig = sims[0].contig;
    }

    std::vector<std::string> bams;
    std::string ref, contig;
};

TEST(CallerData, MakeGenotyperThreeSamples) { EXPECT_EQ(ThreeSamples().bams.size(), (size_t)kSamples); }

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Tab-separated lines by their first field; the first line of a key wins.
std::map<long, std::vector<std::string>> byPosition(const std::string& text)
{
    std::map<long, std::vector<std::string>> rows;
    for (const std::string& line : splitLines(text)) {
        std::vector<std::string> f = splitTabs(line);
        rows.emplace(std::stol(f[0]), f);
    }
    return rows;
}

class GenotyperAnnotations : public testing::Test {
protected:
    static void SetUpTestSuite() { data = new ThreeSamples; }
    static void TearDownTestSuite() { delete data; }

    // driver -r ref -i BAMs driverArgs --algo Genotyper stageArgs OUT; OUT.
    std::string genotyper(const std::string& name, const std::vector<std::string>& stageArgs,
                          const std::vector<std::string>& driverArgs = {"-t", "4"})
    {
        const std::string out = dir.file(name);
        std::vector<std::string> argv = {DRIVER_PATH, "-r", data->ref};
        for (const std::string& b : data->bams)
            argv.insert(argv.end(), {"-i", b});
        argv = with(with(with(argv, driverArgs), {"--algo", "Genotyper", "--var_type", "both"}), stageArgs);
        CommandResult r = runCommand(with(argv, {out}));
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // The calls with the default annotations and those of the oracle (once per test).
    const std::string& calls()
    {
        if (calls_.empty())
            calls_ = genotyper("calls.vcf", {"--annotation", "ReadPosEndDist,NBQ"});
        return calls_;
    }
    std::string query(const std::string& format, const std::vector<std::string>& filter = {})
    {
        return mustRun(with(with({kBcftools, "query"}, filter), {"-f", format, calls()}));
    }
    // One "CHROM POS" line per record of the given type, for targets files.
    std::string sitesFile(const char* type)
    {
        const std::string path = dir.file(std::string(type) + ".tsv");
        std::ofstream(path) << query("%CHROM\t%POS\n", {"-i", std::string("TYPE=\"") + type + "\""});
        return path;
    }

    static ThreeSamples* data;
    ScratchDir dir;
    std::string calls_;
};

ThreeSamples* GenotyperAnnotations::data = nullptr;

// Lines whose fields all have a value.
void expectNoMissingValue(const std::string& text)
{
    for (const std::string& line : splitLines(text))
        for (const std::string& field : splitTabs(line))
            EXPECT_NE(field, ".") << line;
}

// A number of ours equals the peer's within the last printed digit.
void expectClose(const std::string& ours, const std::string& peer, double tolerance, const std::string& what)
{
    if (peer == ".") {
        return;
    }
    ASSERT_NE(ours, ".") << what << ": the peer has " << peer;
    EXPECT_NEAR(std::stod(ours), std::stod(peer), tolerance) << what;
}

TEST_F(GenotyperAnnotations, DepthAndZeroMappingQualityMatchSamtoolsDepth)
{
    const std::string bed = dir.file("sites.bed");
    {
        std::ofstream out(bed);
        for (const std::string& line : splitLines(query("%CHROM\t%POS0\t%END\n")))
            out << line << '\n';
    }
    // Reads with deletions at the site count (-J); overlapping mates twice.
    auto depth = [&](const char* minMapq) {
        std::map<long, long> sum;
        for (const std::string& bam : data->bams)
            for (const std::string& line :
                 splitLines(mustRun({kSamtools, "depth", "-a", "-J", "-Q", minMapq, "-b", bed, bam}))) {
                std::vector<std::string> f = splitTabs(line);
                sum[std::stol(f[1])] += std::stol(f[2]);
            }
        return sum;
    };
    std::map<long, long> all = depth("0"), mapped = depth("1");
    size_t sites = 0;
    for (const auto& [pos, f] : byPosition(query("%POS\t%DP\t%MQ0\t%TYPE\n"))) {
        SCOPED_TRACE(pos);
        ASSERT_TRUE(all.count(pos));
        EXPECT_EQ(std::stol(f[1]), all[pos]);
        // At SNPs MQ0 counts the reads at the site.
        if (f[3] == "SNP") {
            EXPECT_EQ(std::stol(f[2]), all[pos] - mapped[pos]);
        }
        ++sites;
    }
    EXPECT_GT(sites, 150u);
}

TEST_F(GenotyperAnnotations, AlleleCountsMatchFillTags)
{
    const std::string filled = dir.file("filled.vcf");
    mustRun({kBcftools, "+fill-tags", calls(), "-o", filled, "--", "-t", "AC,AN,AF"});
    const std::string format = "%POS\t%REF\t%ALT\t%AC\t%AN\t%AF\n";
    std::vector<std::string> ours = splitLines(query(format)),
                             peer = splitLines(mustRun({kBcftools, "query", "-f", format, filled}));
    ASSERT_EQ(ours.size(), peer.size());
    size_t multiSample = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        std::vector<std::string> a = splitTabs(ours[i]), b = splitTabs(peer[i]);
        SCOPED_TRACE(ours[i]);
        EXPECT_EQ(a[3], b[3]);
        EXPECT_EQ(a[4], b[4]);
        std::vector<std::string> af = splitByChar(a[5], ','), peerAf = splitByChar(b[5], ',');
        ASSERT_EQ(af.size(), peerAf.size());
        for (size_t k = 0; k < af.size(); ++k)
            EXPECT_NEAR(std::stod(af[k]), std::stod(peerAf[k]), 0.0005 + 0.001 * std::stod(peerAf[k]));
        multiSample += std::stoi(a[4]) > 2;
    }
    EXPECT_GT(multiSample, 10u);
}

TEST_F(GenotyperAnnotations, StrandBiasMatchesBcftoolsCountsAndScipy)
{
    const std::string targets = sitesFile("SNP");
    // The pileup rules of the strand table: no BAQ, both mates, any pair,
    // mapping quality above 0; all bases of quality 6 on, and those with
    // base and mapping quality 17 on.
    auto counts = [&](const std::string& name, const char* minBaseq, const char* minMapq) {
        std::vector<std::string> argv = {kBcftools, "mpileup", "-B", "-x", "-A", "-d", "100000", "-Q", minBaseq, "-q",
                                         minMapq, "-a", "FORMAT/ADF,FORMAT/ADR", "-f", data->ref, "-T", targets,
                                         "-Ou"};
        const std::string bcf = dir.file(name + ".bcf"), text = dir.file(name + ".txt");
        mustRun(with(with(argv, data->bams), {"-o", bcf}));
        std::ofstream(text) << mustRun({kBcftools, "query", "-f", "%POS\t%REF\t%ALT[\t%ADF\t%ADR]\n", bcf});
        return text;
    };
    const std::string called = dir.file("called.txt");
    std::ofstream(called) << query("%POS\t%ALT\n", {"-i", "TYPE=\"SNP\""});
    std::map<long, std::vector<std::string>> peer = byPosition(
        mustRun({"/usr/bin/python3", kOracle, "strand", called, counts("all", "6", "1"), counts("good", "17", "17")}));
    size_t biased = 0;
    const auto ours = byPosition(query("%POS\t%FS\t%SOR\n", {"-i", "TYPE=\"SNP\""}));
    ASSERT_GT(ours.size(), 100u);
    for (const auto& [pos, f] : ours) {
        SCOPED_TRACE(pos);
        ASSERT_TRUE(peer.count(pos));
        expectClose(f[1], peer[pos][1], 0.0015, "FS");
        expectClose(f[2], peer[pos][2], 0.0015, "SOR");
        biased += std::stod(f[1]) > 3;
    }
    EXPECT_GT(biased, 5u);
}

TEST_F(GenotyperAnnotations, ReadAnnotationsMatchAPileupOracle)
{
    std::vector<std::string> argv = {"/usr/bin/python3", kOracle, "reads", calls()};
    std::map<long, std::vector<std::string>> peer = byPosition(mustRun(with(argv, data->bams)));
    const char* names[] = {"MQ", "BaseQRankSum", "MQRankSum", "ReadPosRankSum", "ReadPosEndDist", "NBQ"};
    const auto ours = byPosition(query("%POS\t%MQ\t%BaseQRankSum\t%MQRankSum\t%ReadPosRankSum\t%ReadPosEndDist\t%NBQ\n",
                                       {"-i", "TYPE=\"SNP\""}));
    size_t scored = 0;
    for (const auto& [pos, f] : ours) {
        SCOPED_TRACE(pos);
        if (!peer.count(pos))
            continue;   // several ALTs
        for (size_t k = 0; k < 6; ++k)
            expectClose(f[k + 1], peer[pos][k + 1], 0.0015, names[k]);
        scored += peer[pos][2] != ".";
    }
    EXPECT_GT(scored, 50u);
}

// GC without its value: GC is that of the engine's whole reference window,
// which follows the step of the walk (not the shard size).
std::string withoutGC(const std::string& text) { return std::regex_replace(text, std::regex("GC=[0-9.]+;"), ""); }

TEST_F(GenotyperAnnotations, EveryAnnotationIsTheSameForAnyThreadCountAndShardSize)
{
    std::string first;
    for (const char* sizes : {"1000000/1000", "20000/1000", "7000/1000", "7000/300"})
        for (const char* threads : {"1", "8"}) {
            const std::string out = genotyper("all.vcf.gz", {"--annotation", kEveryAnnotation},
                                              {"-t", threads, "--traverse_param", sizes});
            const std::string text = withoutCommandLine(vcfText(out));
            if (first.empty())
                first = text;
            if (std::string(sizes).find("/1000") != std::string::npos)
                EXPECT_TRUE(text == first) << threads << " threads, " << sizes;
            else
                EXPECT_TRUE(withoutGC(text) == withoutGC(first)) << threads << " threads, " << sizes;
        }
    // Every key written has its header line (bcftools refuses others), and
    // the record keys of each site kind are there.
    const std::string out = dir.file("all.vcf.gz");
    const std::string indels = mustRun({kBcftools, "query", "-i", "TYPE=\"INDEL\" && STR=1", "-f",
                                        "%RU\t%RPA\t%AS_FS\t%SOR\t%ReadPosEndDist[\t%SAC\t%MFRL\t%MBQ]\n", out});
    EXPECT_GT(splitLines(indels).size(), 5u);
    expectNoMissingValue(indels);
    const std::string snps = mustRun({kBcftools, "query", "-i", "TYPE=\"SNP\" && AC>0", "-f",
                                      "%DP\t%UDP\t%MQ\t%QD\t%FS\t%SOR\t%GC\t%NCC\t%GQ_MEAN\t%ExcessHet\n", out});
    EXPECT_GT(splitLines(snps).size(), 100u);
    expectNoMissingValue(snps);
}

} // namespace
