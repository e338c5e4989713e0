// The somatic callers given one sample name for the tumor and the normal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

namespace {

// The tumor's reads would all be taken for the tumor and the normal said to
// be missing from the BAM, which holds it: the run is refused at start-up on
// one line naming both options and the sample, and writes nothing.
TEST(TumorNormalSamples, OneSampleNamedAsTumorAndNormalIsRefused)
{
    TestReference ref(11);
    ScratchDir dir;
    const std::string bam = dir.file("t.bam");
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:25000\n@SQ\tSN:chr2\tLN:13001\n"
                      "@SQ\tSN:chrM\tLN:700\n@RG\tID:t\tSM:TUMOR\n";
    for (int i = 0; i < 40; ++i)
        sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1001 + 10 * i) + "\t60\t50M\t*\t0\t0\t" +
               std::string(50, 'A') + "\t" + std::string(50, 'I') + "\tRG:Z:t\n";
    samToIndexedBam(sam, bam);
    for (const char* stage : {"TNsnv", "TNhaplotyper", "TNhaplotyper2", "Kaltrin2", "Kaltrin", "TNsv"}) {
        SCOPED_TRACE(stage);
        ScratchDir out;
        const CommandResult r =
            runCommand({DRIVER_PATH, "-r", ref.path, "-i", bam, "--algo", stage, "--tumor_sample", "TUMOR",
                        "--normal_sample", "TUMOR", out.file("o.vcf.gz")});
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> errors;
        for (const std::string& line : splitLines(r.err))
            if (line.find("Error") != std::string::npos)
                errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << r.err;
        EXPECT_EQ(errors[0], std::string("Error: ") + stage +
                                 ": --tumor_sample and --normal_sample name one sample \"TUMOR\"; the normal must "
                                 "be another sample, or leave out --normal_sample for a tumor-only run")
            << r.err;
        EXPECT_TRUE(listDir(out.path()).empty());
    }
}

} // namespace
