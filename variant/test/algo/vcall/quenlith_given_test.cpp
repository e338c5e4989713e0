// Given alleles of the Quenlith caller: how the records of the given VCF
// become the alleles of a region (symbolic and "*" ALTs dropped, shared
// ends trimmed, lower case read as upper case, ALTs equal to REF dropped,
// filtered records ignored) and what is then written.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Contig "c" of 3000 random bases with a few fixed stretches, covered 40x
// by 100-base reads from 300 to 2700; half of the reads carry a SNP at 1500
// (0-based).
class QuenlithGiven : public testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(17);
        for (int i = 0; i < 3000; ++i)
            ref_ += "ACGT"[random() % 4];
        ref_.replace(1000, 1, "A");
        ref_.replace(1200, 4, "ACGT");
        ref_.replace(1300, 3, "GAC");
        ref_.replace(1400, 1, "A");
        ref_.replace(1500, 1, "C");
        ref_.replace(1600, 1, "G");
        ref_.replace(1700, 1, "C");
        ref_.replace(2000, 1, "T");
        {
            std::ofstream fa(dir_.file("ref.fa"));
            fa << ">c\n";
            for (size_t i = 0; i < ref_.size(); i += 60)
                fa << ref_.substr(i, 60) << "\n";
        }
        mustRun({"/usr/bin/samtools", "faidx", dir_.file("ref.fa")});
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:3000\n@RG\tID:r\tSM:s\n";
        int n = 0;
        for (long start = 300; start + 100 <= 2700; start += 5)
            for (int carrier = 0; carrier < 2; ++carrier) {
                std::string seq = ref_.substr((size_t)start, 100);
                if (carrier && start <= 1500 && 1500 < start + 100)
                    seq[(size_t)(1500 - start)] = 'T';
                sam += "r" + std::to_string(++n) + "\t0\tc\t" + std::to_string(start + 1) + "\t60\t100M\t*\t0\t0\t" +
                       seq + "\t" + std::string(100, 'I') + "\tRG:Z:r\n";
            }
        samToIndexedBam(sam, dir_.file("in.bam"));
    }

    // Runs "_QuenlithGiven" with the records (POS, REF, ALT, FILTER) as the
    // given VCF; the listed alleles by 1-based position, and the VCF records.
    std::map<long, std::string> run(const std::vector<std::vector<std::string>>& records,
                                    std::vector<std::vector<std::string>>& written)
    {
        std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=c,length=3000>\n"
                          "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (const std::vector<std::string>& r : records)
            vcf += "c\t" + r[0] + "\t.\t" + r[1] + "\t" + r[2] + "\t.\t" + r[3] + "\t.\n";
        const std::string given = dir_.file("given.vcf");
        std::ofstream(given) << vcf;
        mustRun({"/usr/bin/bgzip", "-f", given});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", given + ".gz"});
        const std::string out = dir_.file("out.vcf");
        CommandResult r = runCommand({DRIVER_TEST_PATH, "-r", dir_.file("ref.fa"), "-i", dir_.file("in.bam"), "-t", "4",
                                      "--algo", "_QuenlithGiven", "--given", given + ".gz", out});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<long, std::string> listed;
        for (const std::string& line : splitLines(r.err))
            if (line.rfind("G\tc\t", 0) == 0) {
                const std::vector<std::string> f = splitTabs(line);
                const size_t blank = f[2].find(' ');
                const long pos = std::stol(f[2].substr(0, blank));
                EXPECT_EQ(listed.count(pos), 0u) << line;
                listed[pos] = blank == std::string::npos ? "" : f[2].substr(blank + 1);
            }
        written.clear();
        for (const std::string& line : splitLines(readFile(out)))
            if (!line.empty() && line[0] != '#')
                written.push_back(splitTabs(line));
        return listed;
    }

    ScratchDir dir_;
    std::string ref_;
};

TEST_F(QuenlithGiven, RecordsBecomeRegionAlleles)
{
    const std::vector<std::vector<std::string>> records = {
        {"1001", "A", "<DEL>", "PASS"},        // only a symbolic ALT: the REF alone
        {"1201", "ACGT", "AGT", "."},          // shared last bases trimmed
        {"1301", "GAC", "GTC", "PASS"},        // then the shared first base: one position on
        {"1401", "A", "t", "PASS"},            // lower case
        {"1501", "C", "T,*,<DEL>", "PASS"},    // the SNP the reads carry
        {"1601", "G", "g", "PASS"},            // no variant: the position without alleles
        {"1701", "C", "A,C", "PASS"},
        {"2001", "T", "G", "LowQual"},
    };
    std::vector<std::vector<std::string>> written;
    const std::map<long, std::string> listed = run(records, written);
    const std::map<long, std::string> expected = {
        {1001, "A>."}, {1201, "AC>A"}, {1302, "A>T"}, {1401, "A>T"}, {1501, "C>T"}, {1601, ""}, {1701, "C>A"},
    };
    EXPECT_EQ(listed, expected);

    std::map<long, std::vector<std::string>> byPos;
    for (const std::vector<std::string>& f : written) {
        ASSERT_GE(f.size(), 10u);
        byPos[std::stol(f[1])] = f;
        for (const std::string& alt : splitByChar(f[4], ','))
            EXPECT_NE(alt, f[3]) << "ALT equal to REF at " << f[1];
    }
    ASSERT_EQ(byPos.count(1501), 1u);
    EXPECT_EQ(byPos[1501][4], "T");
    EXPECT_EQ(byPos[1501][9].substr(0, 3), "0/1");
    EXPECT_EQ(byPos.count(2001), 0u);
}

} // namespace
