// The Haplotyper where the reads are harder: every read that carries an ALT
// counts for it as in a pileup, also with ordinary sequencing errors (dwgsim
// reads whose error rate rises along each read); variants at the end of a
// long tandem repeat, which the assembly graph can reach from one side only;
// a deletion with a SNP beside it, written as that deletion and that SNP.
// The hand-made samples are pairs of perfect 150-base reads drawn from two
// haplotypes of a small reference, aligned by bwa mem.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const std::string kSupport = VARIANT_TEST_SOURCE_DIR + "/support/";

// GT with its alleles in increasing order and "/" between them.
std::string unphased(std::string gt)
{
    for (char& c : gt)
        if (c == '|')
            c = '/';
    if (gt.size() == 3 && gt[0] > gt[2])
        std::swap(gt[0], gt[2]);
    return gt;
}

// A small generator of bases and positions, the same on every platform.
struct Lcg {
    uint64_t state;
    uint32_t next()
    {
        state = state * 48271 % 2147483647;
        return (uint32_t)state;
    }
    std::string bases(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += "ACGT"[next() % 4];
        return s;
    }
};

// One variant of a hand-made sample: REF at 0-based pos, its ALT on the
// haplotypes marked in gt ("1|1", "1|0" or "0|1").
struct Edit {
    size_t pos;
    std::string ref, alt, gt;
};

std::string applyEdits(const std::string& ref, const std::vector<Edit>& edits, int side)
{
    std::string out;
    size_t at = 0;
    for (const Edit& e : edits) {
        if (e.gt[(size_t)side * 2] != '1')
            continue;
        out += ref.substr(at, e.pos - at) + e.alt;
        at = e.pos + e.ref.size();
    }
    return out + ref.substr(at);
}

std::string reverseComplement(const std::string& s)
{
    std::string out(s.rbegin(), s.rend());
    for (char& c : out)
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
}

// A diploid sample of perfect 2x150 pairs (inserts 340 to 460) at about the
// given depth over contig "c" (edits in position order), aligned and
// indexed: DIR/ref.fa and DIR/in.bam. The Haplotyper's gVCF records by
// 1-based position.
struct HandMadeSample {
    ScratchDir dir;

    HandMadeSample(const std::string& ref, const std::vector<Edit>& edits, int depth, uint64_t seed)
    {
        {
            std::ofstream fa(dir.file("ref.fa"));
            fa << ">c\n";
            for (size_t i = 0; i < ref.size(); i += 60)
                fa << ref.substr(i, 60) << "\n";
        }
        mustRun({"/usr/bin/samtools", "faidx", dir.file("ref.fa")});
        const std::string haps[2] = {applyEdits(ref, edits, 0), applyEdits(ref, edits, 1)};
        Lcg rng{seed};
        std::ofstream r1(dir.file("r1.fq")), r2(dir.file("r2.fq"));
        const std::string quals(150, 'I');
        const size_t pairs = ref.size() * (size_t)depth / 300;
        for (size_t i = 0; i < pairs; ++i) {
            const std::string& hap = haps[rng.next() % 2];
            const size_t insert = 340 + rng.next() % 121, start = rng.next() % (hap.size() - insert);
            std::string a = hap.substr(start, 150), b = reverseComplement(hap.substr(start + insert - 150, 150));
            if (rng.next() % 2)
                std::swap(a, b);
            r1 << "@p" << i << "/1\n" << a << "\n+\n" << quals << "\n";
            r2 << "@p" << i << "/2\n" << b << "\n+\n" << quals << "\n";
        }
        r1.close();
        r2.close();
        mustRun({"/usr/bin/bwa", "index", dir.file("ref.fa")});
        samToIndexedBam(mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-K", "10000000", "-R", "@RG\\tID:r\\tSM:s",
                                 dir.file("ref.fa"), dir.file("r1.fq"), dir.file("r2.fq")}),
                        dir.file("in.bam"));
    }

    std::map<long, std::vector<std::string>> gvcfRecords()
    {
        const std::string out = dir.file("calls.g.vcf.gz");
        const CommandResult r = runCommand({DRIVER_PATH, "-t", "2", "-r", dir.file("ref.fa"), "-i",
                                            dir.file("in.bam"), "--algo", "Haplotyper", "--emit_mode", "gvcf", out});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<long, std::vector<std::string>> byPos;
        for (const std::string& line : splitLines(mustRun({kBcftools, "view", "-H", out})))
            if (!line.empty()) {
                std::vector<std::string> f = splitTabs(line);
                byPos[std::stol(f[1])] = f;
            }
        return byPos;
    }
};

// Expects a called record for every edit: its REF, its ALT first, its GT.
void expectCalled(std::map<long, std::vector<std::string>>& records, const std::vector<Edit>& edits)
{
    for (const Edit& e : edits) {
        SCOPED_TRACE(std::to_string(e.pos + 1) + " " + e.ref + ">" + e.alt + " " + e.gt);
        ASSERT_TRUE(records.count((long)e.pos + 1));
        const std::vector<std::string>& f = records[(long)e.pos + 1];
        EXPECT_EQ(f[3], e.ref);
        EXPECT_EQ(splitByChar(f[4], ',')[0], e.alt);
        EXPECT_EQ(unphased(formatValue(f, "GT")), unphased(e.gt));
        EXPECT_GE(f[5] == "." ? 0.0 : std::stod(f[5]), 30.0);
    }
}

// A SNP in a tandem repeat longer than any k-mer size but the last one the
// read-threading assembler tries (unit u, n copies after 1000 random bases):
// the ALT's reads start threading at their first k-mer without a repeat, so
// the ALT path begins as a dangling head. With the ALT on the repeat's last
// base and a heterozygous SNP within a k-mer before it, the head leaves the
// reference inside the window's first k-mer; with the SNPs the other way
// round, the head forks before it meets the reference.
TEST(HaplotyperTandemRepeat, SnpsAtTheEndOfALongRepeatAreCalled)
{
    struct Case {
        uint64_t seed;
        size_t unit, copies;
        std::vector<std::pair<size_t, std::string>> snps;   // repeat offset, GT
    } cases[] = {
        {5, 25, 6, {{60, "0|1"}, {149, "1|1"}}},
        {136, 46, 5, {{141, "1|1"}, {229, "0|1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        Lcg rng{c.seed};
        const std::string unit = rng.bases(c.unit);
        std::string ref = rng.bases(1000);
        for (size_t i = 0; i < c.copies; ++i)
            ref += unit;
        ref += rng.bases(1000);
        std::vector<Edit> edits;
        for (const auto& [offset, gt] : c.snps) {
            const size_t pos = 1000 + offset;
            const char base = ref[pos], alt = "CGTA"[std::string("ACGT").find(base)];
            edits.push_back({pos, std::string(1, base), std::string(1, alt), gt});
        }
        HandMadeSample sample(ref, edits, 40, c.seed);
        std::map<long, std::vector<std::string>> records = sample.gvcfRecords();
        expectCalled(records, edits);
    }
}

// Two deletions a few bases apart that one deletion and a SNP explain: the
// path alignment writes the first form, the callers and the truth the
// second, and the SNP's genotype needs every haplotype that carries it.
TEST(HaplotyperSplitIndel, OneDeletionAndTheSnpBesideIt)
{
    struct Case {
        std::string core;   // placed between random flanks at 800
        std::vector<Edit> edits;   // positions within core
    } cases[] = {
        // A 6-base deletion ending right before a SNP, both homozygous.
        {"CATCGTACGTGACAATGCATCCG", {{7, "CGTGACA", "C", "1|1"}, {14, "A", "T", "1|1"}}},
        // A SNP three bases before a heterozygous 12-base deletion.
        {"ACCTCTCCTACCCAAGTTAAGTGTTCAAAGG", {{7, "C", "T", "1|1"}, {9, "ACCCAAGTTAAGT", "A", "1|0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.core);
        Lcg rng{11};
        const std::string ref = rng.bases(800) + c.core + rng.bases(800);
        std::vector<Edit> edits = c.edits;
        for (Edit& e : edits)
            e.pos += 800;
        HandMadeSample sample(ref, edits, 40, 11);
        std::map<long, std::vector<std::string>> records = sample.gvcfRecords();
        expectCalled(records, edits);
    }
}

// dwgsim pairs with per-base error rates rising from 0.002 to 0.01 along each
// read (base qualities mostly 20 to 27): at every simulated SNP the record's
// ALT depth is the number of reads that show the ALT base in a pileup
// (mapping quality 20 or more, any base quality), give or take a read for
// the few reads whose errors exceed what a well-modelled read may carry.
TEST(HaplotyperAltDepth, AltReadsCountAsInAPileup)
{
    ScratchDir dir;
    mustRun({"/bin/sh", kSupport + "dwgsim_chr20.sh", dir.path(), "30000000", "200000", "11", "2", "30"});
    const std::string ref = dir.file("ref.fa"), bam = dir.file("sim.bam"), gvcf = dir.file("calls.g.vcf.gz");
    const CommandResult r = runCommand({DRIVER_PATH, "-t", "2", "-r", ref, "-i", bam, "--algo", "Haplotyper",
                                        "--emit_mode", "gvcf", gvcf});
    ASSERT_EQ(r.status, 0) << r.err;

    struct Site {
        std::string ref, alt;
        long pileup = 0, ad = -1;
        std::string gt{};
        double qual = 0;
    };
    std::map<long, Site> sites;
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-i", "TYPE=\"snp\"", "-f",
                                                       "%POS\t%REF\t%ALT\n", dir.file("truth.vcf.gz")}))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() == 3)
            sites[std::stol(f[0])] = Site{f[1], f[2]};
    }
    ASSERT_GE(sites.size(), 100u);
    {
        std::ofstream list(dir.file("sites.txt"));
        for (const auto& [pos, s] : sites)
            list << "chr20slice\t" << pos << "\n";
    }
    // Read starts and ends and indel texts are not bases.
    for (const std::string& line : splitLines(mustRun({"/usr/bin/samtools", "mpileup", "-B", "-x", "-q", "20", "-Q",
                                                       "0", "-l", dir.file("sites.txt"), "-f", ref, bam}))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() < 5 || !sites.count(std::stol(f[1])))
            continue;
        Site& s = sites[std::stol(f[1])];
        const std::string& p = f[4];
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i] == '^') {
                ++i;
            } else if (p[i] == '+' || p[i] == '-') {
                size_t digits = i + 1, n = 0;
                while (digits < p.size() && isdigit((unsigned char)p[digits]))
                    n = n * 10 + (size_t)(p[digits++] - '0');
                i = digits + n - 1;
            } else if (toupper((unsigned char)p[i]) == s.alt[0]) {
                ++s.pileup;
            }
        }
    }
    for (const std::string& line :
         splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%REF\t%ALT\t%QUAL\t[%GT\t%AD]\n", gvcf}))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() < 6 || !sites.count(std::stol(f[0])))
            continue;
        Site& s = sites[std::stol(f[0])];
        const std::vector<std::string> alts = splitByChar(f[2], ','), ad = splitByChar(f[5], ',');
        for (size_t a = 0; a < alts.size(); ++a)
            if (f[1] == s.ref && alts[a] == s.alt && a + 1 < ad.size()) {
                s.ad = std::stol(ad[a + 1]);
                s.gt = f[4];
                s.qual = std::stod(f[3]);
            }
    }
    size_t within = 0;
    for (const auto& [pos, s] : sites) {
        SCOPED_TRACE(std::to_string(pos) + " " + s.ref + ">" + s.alt + " pileup " + std::to_string(s.pileup) +
                     " AD " + std::to_string(s.ad));
        EXPECT_NE(s.gt.find('1'), std::string::npos) << s.gt;
        EXPECT_GE(s.qual, 30.0);
        EXPECT_LE(std::abs(s.ad - s.pileup), 3);
        within += std::abs(s.ad - s.pileup) <= 1;
    }
    printf("ALT depth within one read of the pileup at %zu of %zu SNPs\n", within, sites.size());
    EXPECT_GE(within * 100, sites.size() * 97);
}

} // namespace
