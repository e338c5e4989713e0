// A given record with more ALTs than the caller's ALT maximum (the
// max_alt_alleles option, or its value derived from the ploidy): both
// haplotype callers take its first ALTs up to the maximum, in the record's
// order, and warn once naming the record; a record within the maximum is
// taken whole and not named.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Contig "c" of 3000 random bases covered 40x by 100-base reads from 300 to
// 2700; half of the reads over 1500 (0-based) carry the insertion of the
// record's second ALT there.
class GivenManyAlts : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir();
        std::mt19937 random(23);
        for (int i = 0; i < 3000; ++i)
            ref_ += "ACGT"[random() % 4];
        {
            std::ofstream fa(dir_->file("ref.fa"));
            fa << ">c\n";
            for (size_t i = 0; i < ref_.size(); i += 60)
                fa << ref_.substr(i, 60) << "\n";
        }
        mustRun({"/usr/bin/samtools", "faidx", dir_->file("ref.fa")});
        // The thousand 5-base insertions after the base at 1500, in
        // lexicographic order of the inserted bases.
        for (int k = 0; k < 1000; ++k) {
            std::string bases;
            for (int i = 4; i >= 0; --i)
                bases += "ACGT"[(k >> (2 * i)) & 3];
            manyAlts_.push_back(ref_.substr(1500, 1) + bases);
        }
        const std::string carried = manyAlts_[1].substr(1);
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:3000\n@RG\tID:r\tSM:s\n";
        int n = 0;
        for (long start = 300; start + 100 <= 2700; start += 5)
            for (int carrier = 0; carrier < 2; ++carrier) {
                const long before = 1501 - start;
                std::string seq = ref_.substr((size_t)start, 100), cigar = "100M";
                if (carrier && before >= 10 && before <= 85) {
                    seq = ref_.substr((size_t)start, (size_t)before) + carried +
                          ref_.substr(1501, (size_t)(95 - before));
                    cigar = std::to_string(before) + "M5I" + std::to_string(95 - before) + "M";
                }
                sam += "r" + std::to_string(++n) + "\t0\tc\t" + std::to_string(start + 1) + "\t60\t" + cigar +
                       "\t*\t0\t0\t" + seq + "\t" + std::string(100, 'I') + "\tRG:Z:r\n";
            }
        samToIndexedBam(sam, dir_->file("in.bam"));
        // Two SNP ALTs at 2000: within any maximum used here.
        std::string fewAlts;
        for (char b : std::string("ACGT"))
            if (b != ref_[2000] && fewAlts.size() < 3)
                fewAlts += fewAlts.empty() ? std::string(1, b) : std::string(",") + b;
        fewAlts_ = fewAlts;
        std::string joined;
        for (const std::string& a : manyAlts_)
            joined += (joined.empty() ? "" : ",") + a;
        const std::string given = dir_->file("given.vcf");
        std::ofstream(given) << "##fileformat=VCFv4.2\n##contig=<ID=c,length=3000>\n"
                             << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                             << "c\t1501\t.\t" << ref_[1500] << "\t" << joined << "\t.\tPASS\t.\n"
                             << "c\t2001\t.\t" << ref_[2000] << "\t" << fewAlts_ << "\t.\tPASS\t.\n";
        mustRun({"/usr/bin/bgzip", "-f", given});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", given + ".gz"});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
        ref_.clear();
        manyAlts_.clear();
    }

    static ScratchDir* dir_;
    static std::string ref_, fewAlts_;
    static std::vector<std::string> manyAlts_;
};

ScratchDir* GivenManyAlts::dir_ = nullptr;
std::string GivenManyAlts::ref_;
std::string GivenManyAlts::fewAlts_;
std::vector<std::string> GivenManyAlts::manyAlts_;

TEST_F(GivenManyAlts, FirstAltsUpToTheMaximumWithOneWarning)
{
    struct Case {
        std::string algo;
        std::vector<std::string> options;
        size_t most;
    };
    const std::vector<Case> cases = {
        {"Haplotyper", {"--max_alt_alleles", "3"}, 3},
        {"Quenlith", {"--max_alt_alleles", "3"}, 3},
        // Derived from the ploidy: 67 ALTs keep a tetraploid site under a
        // million genotypes.
        {"Haplotyper", {"--ploidy", "4"}, 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algo + " " + c.options[0]);
        const std::string out = dir_->file(c.algo + c.options[0].substr(2) + ".vcf");
        std::vector<std::string> argv = {DRIVER_PATH, "-t", "4", "--traverse_param", "1000/100", "-r",
                                         dir_->file("ref.fa"), "-i", dir_->file("in.bam"), "--algo", c.algo};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"--given", dir_->file("given.vcf.gz"), out});
        const CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> warnings;
        for (const std::string& line : splitLines(r.err))
            if (line.find("Warning") != std::string::npos)
                warnings.push_back(line);
        const std::vector<std::string> expectedWarnings = {
            "Warning: " + c.algo + ": given record c:1501 has 1000 alternate alleles; only the first " +
            std::to_string(c.most) + " are genotyped (max_alt_alleles)"};
        EXPECT_EQ(warnings, expectedWarnings) << r.err;

        std::string expectedAlts;
        for (size_t i = 0; i < c.most; ++i)
            expectedAlts += (i ? "," : "") + manyAlts_[i];
        std::vector<std::vector<std::string>> records;
        for (const std::string& line : splitLines(readFile(out)))
            if (!line.empty() && line[0] != '#')
                records.push_back(splitTabs(line));
        ASSERT_EQ(records.size(), 2u) << readFile(out);
        ASSERT_EQ(records[0].size(), 10u);
        EXPECT_EQ(records[0][1], "1501");
        EXPECT_EQ(records[0][4], expectedAlts);
        // The carried insertion is the second ALT and is called.
        EXPECT_NE(records[0][9].substr(0, records[0][9].find(':')).find('2'), std::string::npos) << records[0][9];
        EXPECT_EQ(records[1][1], "2001");
        EXPECT_EQ(records[1][4], fewAlts_);
    }
}

} // namespace
