// The Haplotyper where the reads are harder: every read that carries an ALT
// counts for it as in a pileup, also with ordinary sequencing errors (dwgsim
// reads whose error rate rises along each read).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const std::string kSupport = VARIANT_TEST_SOURCE_DIR "/support/";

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
        std::string gt;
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
