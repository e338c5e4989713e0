// The Haplotyper end to end on a simulated diploid sample (mason SNPs and
// indels on 200 kb of chromosome 20, 2x150 pairs at 30x, bwa mem): accuracy
// next to bcftools call, outputs the usual tools read, gVCF coverage and its
// genotypes, the realigned-read BAM, given alleles, and the same bytes for
// any thread count, queue, chunk size, shard size and sharded runs merged.
// Hand-made reads show a weak site in gVCF mode and phasing; denser SNPs
// show phasing against the simulated haplotypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/CallerSims.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const char* kSamtools = "/usr/bin/samtools";
const std::string kSupport = VARIANT_TEST_SOURCE_DIR + "/support/";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The record lines of a VCF (any compression bcftools reads).
std::vector<std::string> records(const std::string& vcf)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(mustRun({kBcftools, "view", "-H", vcf})))
        if (!line.empty())
            out.push_back(line);
    return out;
}

struct Accuracy {
    double precision = 0, recall = 0, f1 = 0, concordance = 0;
};

SharedSimulation callsSlice() { return sharedMasonChr20Simulation(30000000, 200000, 7); }

// The calls of the whole slice that most tests read, made once per build.
std::string wholeSliceCalls()
{
    return sharedDriverRuns("haplotyper-calls", DRIVER_PATH, callsSlice(),
                            {{{"-t", "8", "--algo", "Haplotyper"}, "calls.vcf.gz"},
                             {{"-t", "8", "--algo", "Haplotyper", "--emit_mode", "gvcf"}, "calls.g.vcf.gz"}});
}

TEST(CallerData, MakeHaplotyperCalls) { EXPECT_FALSE(wholeSliceCalls().empty()); }

class HaplotyperCalls : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const SharedSimulation sim = callsSlice();
        const std::string calls = wholeSliceCalls();
        ref_ = sim.ref;
        bam_ = sim.bam;
        truth_ = sim.dir + "/truth.vcf.gz";
        vcf_ = calls + "/calls.vcf.gz";
        gvcf_ = calls + "/calls.g.vcf.gz";
    }

    static CommandResult run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs,
                             const std::string& out)
    {
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", ref_, "-i", bam_}, driverArgs);
        argv = with(with(argv, {"--algo", "Haplotyper"}), stageArgs);
        argv.push_back(out);
        return runCommand(argv);
    }
    // SNP and INDEL rows of call_accuracy.sh.
    static std::map<std::string, Accuracy> accuracy(const std::string& calls)
    {
        std::map<std::string, Accuracy> out;
        const std::string text = mustRun({"/bin/sh", kSupport + "call_accuracy.sh", "x", ref_, truth_, calls});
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
    // Record lines without the header, whose dates differ from run to run.
    static std::string body(const std::string& vcf)
    {
        std::string out;
        for (const std::string& line : records(vcf))
            out += line + "\n";
        return out;
    }

    static std::string ref_, bam_, truth_, vcf_, gvcf_;
    ScratchDir dir;
};

std::string HaplotyperCalls::ref_, HaplotyperCalls::bam_, HaplotyperCalls::truth_, HaplotyperCalls::vcf_,
    HaplotyperCalls::gvcf_;

// Floors that catch a broken caller; the targets live in the benchmark.
TEST_F(HaplotyperCalls, AccuracyNextToBcftools)
{
    const std::string peer = dir.file("bcftools.vcf.gz");
    mustRun({"/bin/sh", "-c",
             std::string(kBcftools) + " mpileup -f '" + ref_ + "' -a AD,DP '" + bam_ + "' 2>/dev/null | " + kBcftools +
                 " call -mv -Oz -o '" + peer + "'"});
    std::map<std::string, Accuracy> ours = accuracy(vcf_), theirs = accuracy(peer);
    for (const char* cls : {"SNP", "INDEL"}) {
        SCOPED_TRACE(cls);
        const Accuracy& a = ours[cls];
        printf("%s Haplotyper precision %.4f recall %.4f F1 %.4f GT %.4f | bcftools F1 %.4f\n", cls, a.precision,
               a.recall, a.f1, a.concordance, theirs[cls].f1);
        EXPECT_GE(a.f1, 0.95);
        EXPECT_GE(a.concordance, 0.95);
    }
}

// mason's SNPs are mostly homozygous, so most phased records are too: their
// PGT keeps the record's own alleles (1|1), as for every other record.
TEST_F(HaplotyperCalls, PhaseTagsAgreeWithTheGenotypes)
{
    size_t phased = 0, homozygous = 0;
    for (const std::string& line :
         splitLines(mustRun({kBcftools, "query", "-i", "FMT/PGT!=\".\"", "-f", "%POS[\t%GT\t%PGT\t%PID]\n", gvcf_}))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() < 4)
            continue;
        SCOPED_TRACE(line);
        ++phased;
        ASSERT_EQ(f[2].size(), 3u);
        EXPECT_EQ(f[2][1], '|');
        std::string gt = f[1], pgt = f[2];
        pgt[1] = '/';
        if (gt.size() == 3 && gt[0] > gt[2])
            std::swap(gt[0], gt[2]);
        if (pgt[0] > pgt[2])
            std::swap(pgt[0], pgt[2]);
        EXPECT_EQ(pgt, gt);
        EXPECT_FALSE(f[3].empty());
        homozygous += f[1][0] == f[1][2];
    }
    printf("%zu phased records, %zu of them homozygous\n", phased, homozygous);
    EXPECT_GT(phased, 10u);
    EXPECT_GT(homozygous, 0u);
}

TEST_F(HaplotyperCalls, OutputsReadByTheUsualTools)
{
    for (const std::string& out : {vcf_, gvcf_}) {
        SCOPED_TRACE(out);
        EXPECT_FALSE(mustRun({kBcftools, "stats", out}).empty());
        mustRun({"/usr/bin/tabix", out, "chr20slice:1-1000"});
        CommandResult norm = runCommand({kBcftools, "norm", "-c", "e", "-f", ref_, "-o", "/dev/null", out});
        EXPECT_EQ(norm.status, 0) << norm.err;
    }
    ASSERT_GT(records(vcf_).size(), 200u);
}

// Records and blocks cover every base once (variants may overlap each
// other, never a block); the variant records carry the VCF run's genotypes;
// bcftools turns the gVCF back into a VCF.
TEST_F(HaplotyperCalls, GvcfCoversEveryBaseAndMatchesTheVcf)
{
    std::map<std::string, std::string> gtOfVcf;
    for (const std::string& line : records(vcf_)) {
        const std::vector<std::string> f = splitTabs(line);
        gtOfVcf[f[1] + " " + f[3] + " " + f[4]] = formatValue(f, "GT");
    }
    long next = 1, last = 0, shared = 0, same = 0;
    for (const std::string& line : records(gvcf_)) {
        const std::vector<std::string> f = splitTabs(line);
        const long pos = std::stol(f[1]);
        if (f[4] == "<NON_REF>") {
            ASSERT_EQ(pos, next) << line;
            const size_t end = f[7].find("END=");
            ASSERT_NE(end, std::string::npos) << line;
            next = std::stol(f[7].substr(end + 4)) + 1;
        } else {
            ASSERT_LE(pos, next) << line;
            ASSERT_GE(pos, last) << line;
            next = std::max(next, pos + (long)f[3].size());
            std::string alts = f[4];
            const size_t nonRef = alts.find(",<NON_REF>");
            if (nonRef != std::string::npos)
                alts.resize(nonRef);
            auto it = gtOfVcf.find(f[1] + " " + f[3] + " " + alts);
            if (it != gtOfVcf.end()) {
                ++shared;
                same += it->second == formatValue(f, "GT");
            }
        }
        last = pos;
    }
    EXPECT_EQ(next, 200001);
    EXPECT_GT(shared, (long)gtOfVcf.size() * 9 / 10);
    EXPECT_GE(same, shared * 99 / 100);
    CommandResult r = runCommand({kBcftools, "convert", "--gvcf2vcf", "-f", ref_, "-o", "/dev/null", gvcf_});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The gVCF genotyped alone by GVCFtyper gives the VCF run's sites and
// genotypes. QUAL is recomputed from the gVCF record's PL, so it equals that
// record's QUAL; it may differ from the VCF run's, because gVCF mode trims
// active regions to the events' span and a read near a region edge can
// count in one mode and not in the other. A site held by only one output
// must be a weak one, below twice the call confidence.
TEST_F(HaplotyperCalls, GvcfGenotypedAloneMatchesTheVcf)
{
    const std::string joint = dir.file("joint.vcf.gz");
    CommandResult r = runCommand({DRIVER_PATH, "-r", ref_, "-t", "8", "--algo", "GVCFtyper", "-v", gvcf_, joint});
    ASSERT_EQ(r.status, 0) << r.err;
    struct Call {
        std::string gt;
        double qual = 0;
    };
    // Keyed by position, REF and ALTs (NON_REF dropped).
    auto calls = [](const std::string& vcf) {
        std::map<std::string, Call> out;
        for (const std::string& line : records(vcf)) {
            const std::vector<std::string> f = splitTabs(line);
            std::string alts = f[4];
            const size_t nonRef = alts.find("<NON_REF>");
            if (nonRef != std::string::npos)
                alts.resize(nonRef == 0 ? 0 : nonRef - 1);
            if (!alts.empty())
                out[f[1] + " " + f[3] + " " + alts] = {formatValue(f, "GT"), f[5] == "." ? 0 : std::stod(f[5])};
        }
        return out;
    };
    const std::map<std::string, Call> vcf = calls(vcf_), gvcf = calls(gvcf_), jointCalls = calls(joint);
    long shared = 0;
    for (const auto& [site, call] : jointCalls) {
        SCOPED_TRACE(site);
        auto own = gvcf.find(site);
        ASSERT_NE(own, gvcf.end());
        EXPECT_NEAR(call.qual, own->second.qual, 0.01);
        auto it = vcf.find(site);
        if (it == vcf.end()) {
            printf("only in the joint output: %s QUAL %.2f GT %s\n", site.c_str(), call.qual, call.gt.c_str());
            EXPECT_LT(call.qual, 60);
            continue;
        }
        ++shared;
        EXPECT_EQ(call.gt, it->second.gt);
    }
    for (const auto& [site, call] : vcf)
        if (!jointCalls.count(site)) {
            printf("only in the VCF: %s QUAL %.2f GT %s\n", site.c_str(), call.qual, call.gt.c_str());
            EXPECT_LT(call.qual, 60) << site;
        }
    printf("%ld sites in both, %zu in the VCF, %zu in the joint output\n", shared, vcf.size(), jointCalls.size());
    EXPECT_GT(shared, (long)vcf.size() * 95 / 100);
}

// The realigned-read output: samtools reads and indexes it, records sorted,
// every CIGAR as long as its sequence, ZH and ZR tags, mapping qualities
// below 255.
TEST_F(HaplotyperCalls, RealignedReadOutput)
{
    const std::string bam = dir.file("hap.bam");
    CommandResult r = run({"-t", "8", "--interval", "chr20slice:1-60000"}, {"--bam_output", bam},
                          dir.file("o.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    mustRun({kSamtools, "quickcheck", bam});
    mustRun({kSamtools, "index", bam, dir.file("again.bai")});
    long previous = 0, reads = 0, haplotypes = 0;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", bam}))) {
        if (line.empty())
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const long pos = std::stol(f[3]);
        ASSERT_GE(pos, previous) << line;
        previous = pos;
        EXPECT_LT(std::stoi(f[4]), 255) << line;
        EXPECT_NE(line.find("\tZH:Z:A"), std::string::npos) << line;
        if (f[0] == "HAPLOTYPE") {
            ++haplotypes;
            continue;
        }
        ++reads;
        EXPECT_NE(line.find("\tZR:Z:A"), std::string::npos) << line;
        long length = 0, n = 0;
        for (char c : f[5]) {
            if (isdigit((unsigned char)c)) {
                n = n * 10 + (c - '0');
                continue;
            }
            if (c == 'M' || c == 'I' || c == 'S' || c == '=' || c == 'X')
                length += n;
            n = 0;
        }
        EXPECT_EQ(length, (long)f[9].size()) << line;
    }
    EXPECT_GT(haplotypes, 10);
    EXPECT_GT(reads, 1000);
}

// Given alleles in emit mode "all": a record at every PASS given position of
// the interval; one whose ALTs were all dropped is REF-only with QUAL ".".
TEST_F(HaplotyperCalls, GivenAllelesWriteEveryPosition)
{
    const std::string given = dir.file("given.vcf");
    std::string text;
    long inside = 0;
    for (const std::string& line : splitLines(mustRun({kBcftools, "view", truth_}))) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            text += line + "\n";
            continue;
        }
        const std::vector<std::string> f = splitTabs(line);
        const long pos = std::stol(f[1]);
        if (pos > 50000)
            break;
        inside += pos <= 50000;
        text += line + "\n";
    }
    // A symbolic ALT is dropped: the position keeps a REF-only record.
    const std::string base = splitLines(mustRun({kSamtools, "faidx", ref_, "chr20slice:49990-49990"}))[1];
    text += "chr20slice\t49990\t.\t" + base + "\t<DEL>\t.\tPASS\t.\tGT\t0/1\n";
    {
        FILE* f = fopen(given.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    mustRun({"/bin/sh", "-c", "bcftools sort -Oz -o '" + given + ".gz' '" + given + "' && tabix -p vcf '" + given + ".gz'"});
    const std::string out = dir.file("given_out.vcf.gz");
    CommandResult r = run({"-t", "4", "--interval", "chr20slice:1-50000"},
                          {"--given", given + ".gz", "--emit_mode", "all"}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<long, std::string> written;
    for (const std::string& line : records(out)) {
        const std::vector<std::string> f = splitTabs(line);
        written[std::stol(f[1])] = line;
    }
    ASSERT_GT(inside, 20);
    for (const std::string& line : splitLines(mustRun({kBcftools, "view", "-H", given + ".gz"}))) {
        if (line.empty())
            continue;
        const long pos = std::stol(splitTabs(line)[1]);
        EXPECT_TRUE(written.count(pos)) << line;
    }
    ASSERT_TRUE(written.count(49990));
    const std::vector<std::string> f = splitTabs(written[49990]);
    EXPECT_EQ(f[4], ".");
    EXPECT_EQ(f[5], ".");
}

// The same records for every thread count, queue length, PairHMM chunking
// and shard size, and for two shard runs merged.
TEST_F(HaplotyperCalls, SameOutputForThreadsChunksAndShards)
{
    const std::string expected = body(vcf_);
    const std::vector<std::vector<std::string>> runs[] = {
        {{"-t", "1"}, {}},
        {{"-t", "8"}, {"--assemble_qlen", "0"}},
        {{"-t", "8"}, {"--phmm_chunk_size", "0"}},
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
        CommandResult r = run(args[0], args[1], out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(body(out) == expected);
    }
    std::vector<std::string> parts;
    for (const char* shard : {"chr20slice:1-100000", "chr20slice:100001-200000"}) {
        parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
        CommandResult r = run({"-t", "4", "--shard", shard}, {}, parts.back());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string merged = dir.file("merged.vcf.gz");
    CommandResult r = runCommand(with({DRIVER_PATH, "--algo", "Haplotyper", "--merge", merged}, parts));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(body(merged) == expected);
}

// 40x of 100-base reads, both strands, over one random 3000-base contig
// "c" written to dir: reads starting at every fifth base, the forward ones
// from haplotype a and the reverse ones from haplotype b (each a list of
// 0-based SNP positions), each ALT base with quality qual; with every > 1
// only reads with the site at an offset of every / 2 modulo every, and at
// most maxAltReads of them, carry it. The reference.
std::string haplotypeBam(const ScratchDir& dir, const std::vector<long>& a, const std::vector<long>& b, char qual,
                         long every = 1, int maxAltReads = 1000)
{
    std::mt19937 random(3);
    std::string ref;
    for (int i = 0; i < 3000; ++i)
        ref += "ACGT"[random() % 4];
    {
        std::ofstream fa(dir.file("ref.fa"));
        fa << ">c\n";
        for (size_t i = 0; i < ref.size(); i += 60)
            fa << ref.substr(i, 60) << "\n";
    }
    mustRun({kSamtools, "faidx", dir.file("ref.fa")});
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:3000\n@RG\tID:r\tSM:s\n";
    int n = 0, altReads = 0;
    for (long start = 400; start < 2500; start += 5)
        for (int strand = 0; strand < 2; ++strand) {
            std::string seq = ref.substr((size_t)start, 100), quals(100, 'I');
            bool alt = false;
            for (long site : strand ? b : a)
                if (start <= site && site < start + 100 && (site - start) % every == every / 2 &&
                    altReads < maxAltReads) {
                    seq[(size_t)(site - start)] = ref[(size_t)site] == 'C' ? 'G' : 'C';
                    quals[(size_t)(site - start)] = qual;
                    alt = true;
                }
            altReads += alt;
            sam += "r" + std::to_string(++n) + "\t" + (strand ? "16" : "0") + "\tc\t" + std::to_string(start + 1) +
                   "\t60\t100M\t*\t0\t0\t" + seq + "\t" + quals + "\tRG:Z:r\n";
        }
    samToIndexedBam(sam, dir.file("in.bam"));
    return ref;
}

std::vector<std::string> callHandMade(const ScratchDir& dir, const std::vector<std::string>& extra,
                                      const std::string& out)
{
    std::vector<std::string> argv = {DRIVER_PATH, "-r", dir.file("ref.fa"), "-i", dir.file("in.bam"), "--algo",
                                     "Haplotyper"};
    argv = with(argv, extra);
    argv.push_back(dir.file(out));
    CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return records(dir.file(out));
}

// Eight reads carry a C at 1501 with quality 15: enough to make the region
// active, too weak to pass the confidences.
TEST(HaplotyperHandMade, WeakSiteOnlyInGvcfWithBlocksAround)
{
    ScratchDir dir;
    haplotypeBam(dir, {}, {1500}, '0', 10, 8);
    EXPECT_TRUE(callHandMade(dir, {}, "v.vcf").empty());
    const std::vector<std::string> gvcf = callHandMade(dir, {"--emit_mode", "gvcf"}, "g.vcf");
    size_t at = gvcf.size();
    for (size_t i = 0; i < gvcf.size(); ++i)
        if (splitTabs(gvcf[i])[1] == "1501")
            at = i;
    ASSERT_LT(at, gvcf.size());
    ASSERT_GT(at, 0u);
    ASSERT_LT(at + 1, gvcf.size());
    const std::vector<std::string> f = splitTabs(gvcf[at]);
    EXPECT_NE(f[4].find(",<NON_REF>"), std::string::npos) << gvcf[at];
    EXPECT_LT(std::stod(f[5]), 30.0);
    EXPECT_EQ(splitTabs(gvcf[at - 1])[4], "<NON_REF>");
    EXPECT_NE(gvcf[at - 1].find("END=1500\t"), std::string::npos) << gvcf[at - 1];
    EXPECT_EQ(splitTabs(gvcf[at + 1])[1], "1502");
}

// Two heterozygous SNPs 6 bases apart (one bubble of the assembly graph),
// on one haplotype or on different ones: one phase group, PGT equal exactly
// when they share a haplotype.
TEST(HaplotyperHandMade, PhasingFollowsTheHaplotypes)
{
    struct Case {
        std::vector<long> a, b;
        bool samePgt;
    };
    const Case cases[] = {{{1500, 1506}, {}, true}, {{1500}, {1506}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samePgt);
        ScratchDir dir;
        haplotypeBam(dir, c.a, c.b, 'I');
        std::map<std::string, std::vector<std::string>> byPos;
        for (const std::string& line : callHandMade(dir, {"--emit_mode", "gvcf"}, "g.vcf")) {
            std::vector<std::string> f = splitTabs(line);
            byPos[f[1]] = f;
        }
        ASSERT_TRUE(byPos.count("1501") && byPos.count("1507"));
        const std::vector<std::string>&x = byPos["1501"], &y = byPos["1507"];
        EXPECT_EQ(formatValue(x, "GT"), "0/1");
        EXPECT_EQ(formatValue(y, "GT"), "0/1");
        EXPECT_FALSE(formatValue(x, "PID").empty());
        EXPECT_EQ(formatValue(x, "PID"), formatValue(y, "PID"));
        EXPECT_EQ(formatValue(x, "PGT") == formatValue(y, "PGT"), c.samePgt)
            << formatValue(x, "PGT") << " " << formatValue(y, "PGT");
    }
}


// Heterozygous SNPs with a known phase, ten times as dense as the accuracy
// data, so that many fall within one read of each other and get phased
// together.
TEST(HaplotyperSimulated, PhasingAgreesWithTheTruthHaplotypes)
{
    ScratchDir dir;
    mustRun({"/bin/sh", kSupport + "mason_chr20.sh", dir.path(), "30000000", "150000", "7", "3", "1e-2", "het"});
    const std::string gvcf = dir.file("calls.g.vcf.gz");
    const CommandResult r = runCommand({DRIVER_PATH, "-t", "3", "-r", dir.file("ref.fa"), "-i", dir.file("sim.bam"),
                                        "--algo", "Haplotyper", "--emit_mode", "gvcf", gvcf});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(
        mustRun({"/bin/sh", kSupport + "phasing_agreement.sh", dir.file("truth.vcf.gz"), gvcf}));
    long pairs = 0, agreeing = 0;
    double fraction = 0;
    ASSERT_TRUE(in >> pairs >> agreeing >> fraction);
    printf("phasing: %ld of %ld neighbouring pairs agree (%.4f)\n", agreeing, pairs, fraction);
    EXPECT_GE(pairs, 30);
    EXPECT_GE(fraction, 0.95);
}

} // namespace
