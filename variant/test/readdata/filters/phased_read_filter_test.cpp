// Haplotype selection from a bcftools-made, tabix-indexed phased VCF: reads
// are assigned by quality-weighted mismatches at phased sites, kept by
// haplotype number or tagged with PS and HP (stale tags removed), with the
// same output for 1 and 8 threads; unphased genotypes and phase sets "."
// take no part; option errors.
#include "readdata/filters/read_filter_test_util.h"
#include "readdata/filters/read_transform_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

using namespace transformtest;

namespace {

// Cycles through ACGT and skips one base at each multiple of 7, since i * 5 equals i modulo 4 and
// i / 7 adds a shift: index 6 gives G, index 7 gives A instead of T. The result is the same on
// each call, so the VCF's REF bases and the reads built in records() agree.
std::string referenceBases()
{
    std::string b;
    for (int i = 0; i < 2000; ++i)
        b += "ACGT"[(i * 5 + i / 7) % 4];
    return b;
}

// The result differs from the argument for any base, so it can serve both as the ALT allele in the
// VCF and as the mismatch planted in a read.
char other(char base) { return base == 'A' ? 'C' : 'A'; }

struct PhasedFixture {
    // bam is built in the initialiser list, which calls records() before vcf and runs are
    // initialised; records() must therefore not use those two members.
    PhasedFixture()
        : bases(referenceBases()), bam(bases, records())
    {
        const std::string text = bam.dir.file("phased.vcf");
        {
            // The inner block closes the stream, so the whole text is on disk before bcftools
            // opens it.
            std::ofstream vcf(text);
            vcf << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n"
                   "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                   "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">\n"
                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
            // Takes a 0-based position and writes the 1-based POS: site(100, ...) becomes POS 101,
            // with REF G taken from the reference and ALT A from other().
            auto site = [&](int pos0, const char* gt, const char* ps) {
                vcf << "chr1\t" << pos0 + 1 << "\t.\t" << bases[pos0] << "\t" << other(bases[pos0])
                    << "\t50\tPASS\t.\tGT:PS\t" << gt << ":" << ps << "\n";
            };
            site(100, "0|1", "50");
            site(150, "1|0", "50");
            site(300, "0/1", "50");   // unphased
            site(400, "0|1", ".");    // no phase set
        }
        vcf = bam.dir.file("phased.vcf.gz");
        // -Oz writes block-compressed output, which tabix needs to build its index; the order of
        // the two commands matters.
        mustRun({"/usr/bin/bcftools", "view", "-Oz", "-o", vcf, text});
        mustRun({"/usr/bin/tabix", "-p", "vcf", vcf});
    }

    // Reads of 50 bases (100 for "both") from the reference, with the
    // alternate base at the given sites.
    std::vector<std::string> records()
    {
        const std::string ref = referenceBases();
        // pos0 and altSites are 0-based, and each alternate site must lie in [pos0, pos0 +
        // length), because s - pos0 indexes seq directly.
        auto read = [&](const std::string& name, int pos0, int length, std::vector<int> altSites, char qual,
                        const std::string& tags = "") {
            std::string seq = ref.substr((size_t)pos0, (size_t)length);
            for (int s : altSites)
                seq[(size_t)(s - pos0)] = other(ref[(size_t)s]);
            return name + "\t0\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + std::to_string(length) +
                   "M\t*\t0\t0\t" + seq + "\t" + std::string((size_t)length, qual) + "\tRG:Z:g1" + tags;
        };
        // The first three reads end before site 150 and so see only site 100. At 0|1 the reference
        // base fits haplotype 1 and the alternate fits haplotype 2. "both" spans 93 to 192: its
        // reference base at 100 and its alternate at 150, where the genotype is 1|0, both point to
        // haplotype 1.
        return {
            read("h1", 90, 50, {}, 'I'),
            read("h2", 91, 50, {100}, 'I'),
            read("low", 92, 50, {}, '4'),   // quality 19: the margin stays below 100
            read("both", 93, 100, {150}, 'I'),
            read("unph", 290, 50, {300}, 'I', "\tPS:i:7\tHP:i:1"),
            read("psdot", 390, 50, {400}, 'I'),
            "unm\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g1",
        };
    }

    // Maps each output read's name to its "PS/HP/XP" values, with "(none)" for an absent tag.
    // Dropped reads have no entry, and names must be unique or later records would overwrite
    // earlier ones. The counter gives each run its own output file.
    std::map<std::string, std::string> run(const std::string& options, const std::string& threads = "1")
    {
        std::vector<std::string> lines =
            runReadWriter(bam, {"-t", threads, "--read_filter", "PhasedReadFilter,phased_vcf=" + vcf + options},
                          bam.dir.file("out" + std::to_string(++runs) + ".bam"));
        std::map<std::string, std::string> tags;
        for (const std::string& line : lines)
            tags[splitTabs(line)[0]] = samTag(line, "PS") + "/" + samTag(line, "HP") + "/" + samTag(line, "XP");
        return tags;
    }

    // bases must stay declared before bam, because members are initialised in declaration order
    // and bam's initialiser reads it.
    std::string bases;
    BamFixture bam;
    std::string vcf;
    int runs = 0;
};

std::set<std::string> names(const std::map<std::string, std::string>& tags)
{
    std::set<std::string> out;
    for (const auto& entry : tags)
        out.insert(entry.first);
    return out;
}

}  // namespace

TEST(PhasedReadFilter, TagsAssignedReadsAndRemovesStaleTags)
{
    PhasedFixture f;
    // All seven reads are expected: in tag mode a read without a haplotype is still written, just
    // without tags. "unph" enters with PS 7 and HP 1 and must lose both.
    const std::map<std::string, std::string> want = {
        {"h1", "50/1/(none)"},   {"h2", "50/2/(none)"},       {"low", "(none)/(none)/(none)"},
        {"both", "50/1/(none)"}, {"unph", "(none)/(none)/(none)"}, {"psdot", "(none)/(none)/(none)"},
        {"unm", "(none)/(none)/(none)"},
    };
    EXPECT_EQ(f.run(""), want);
    EXPECT_EQ(f.run("", "8"), want);
    // With another tag name the haplotype number goes to XP, while the phase set stays in PS.
    std::map<std::string, std::string> xp = f.run(",phase_select=tag:XP");
    EXPECT_EQ(xp["h2"], "50/(none)/2");
    EXPECT_EQ(xp["unph"], "7/1/(none)");   // only a PS and XP pair counts as stale
    EXPECT_EQ(f.run(",phase_select=tag"), want);
}

TEST(PhasedReadFilter, SelectsByHaplotypeNumber)
{
    PhasedFixture f;
    struct Case {
        std::string select;
        std::set<std::string> kept;
    };
    // 0 selects the reads that got no haplotype, including the unmapped one; + joins several
    // numbers, and hexadecimal notation is accepted.
    const std::vector<Case> cases = {
        {"1", {"h1", "both"}},
        {"2", {"h2"}},
        {"1+2", {"h1", "h2", "both"}},
        {"0", {"low", "unph", "psdot", "unm"}},
        {"0x2", {"h2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names(f.run(",phase_select=" + c.select)), c.kept) << c.select;
        EXPECT_EQ(names(f.run(",phase_select=" + c.select, "8")), c.kept) << c.select;
    }
}

TEST(PhasedReadFilter, OptionErrors)
{
    PhasedFixture f;
    const std::string vcf = "phased_vcf=" + f.vcf;
    // Each non-empty option string brings its own leading comma, as it is appended straight to the
    // filter name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "PhasedReadFilter: missing option phased_vcf\n"},
        {",phase_select=1", "PhasedReadFilter: missing option phased_vcf\n"},
        {"," + vcf + ",phase_select=32", "PhasedReadFilter: Invalid phase 32\n"},
        {"," + vcf + ",phase_select=-1", "PhasedReadFilter: Invalid phase -1\n"},
        {"," + vcf + ",phase_select=1+", "PhasedReadFilter: Invalid phase_select 1+\n"},
        {"," + vcf + ",phase_select=1x", "PhasedReadFilter: Invalid phase_select 1x\n"},
        {"," + vcf + ",phase_select=tag:X", "PhasedReadFilter: wrong format for phase_select=tag:TAG (default : HP)\n"},
        {"," + vcf + ",phase=1", "PhasedReadFilter: Unknown option phase\n"},
    };
    for (const auto& [options, message] : cases) {
        Created c = create("PhasedReadFilter" + options);
        EXPECT_FALSE(c.filter) << options;
        EXPECT_EQ(c.err, message) << options;
    }
    // The counterpart to the failures: a joined selection and the bare dbg key, which has no
    // value, are accepted.
    EXPECT_TRUE(create("PhasedReadFilter," + vcf + ",phase_select=1+2,dbg").filter);
}

TEST(PhasedReadFilter, IncompatibleContigsFailTheRun)
{
    PhasedFixture f;
    const std::string text = f.bam.dir.file("other.vcf");
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before bcftools reads it. The contig has the BAM's name, chr1, but length 999 instead of
    // 2000, so only the length can reveal the mismatch.
    std::ofstream(text) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=999>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n"
                           "chr1\t5\t.\tA\tC\t50\tPASS\t.\tGT:PS\t0|1:5\n";
    const std::string other = f.bam.dir.file("other.vcf.gz");
    mustRun({"/usr/bin/bcftools", "view", "-Oz", "-o", other, text});
    mustRun({"/usr/bin/tabix", "-p", "vcf", other});
    CommandResult result;
    runReadWriter(f.bam, {"--read_filter", "PhasedReadFilter,phased_vcf=" + other}, f.bam.dir.file("x.bam"),
                  &result);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("PhasedReadFilter: contigs in phased vcf are not compatible with the bam/cram input"),
              std::string::npos)
        << result.err;
}
