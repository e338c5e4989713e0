// Kaltrin on a disk that fills up while it writes the calls it keeps in the
// temporary folder for its structural-variant pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

namespace {

// A failed write of the working copy of the calls is a failure of the
// output the user named, with the system's reason, on one line.
TEST(KaltrinFullDisk, AFailedWorkingFileNamesTheOutput)
{
    TestReference ref(3);
    ScratchDir dir;
    const std::string bam = dir.file("t.bam");
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:25000\n@SQ\tSN:chr2\tLN:13001\n"
                      "@SQ\tSN:chrM\tLN:700\n@RG\tID:t\tSM:TUMOR\n";
    for (int i = 0; i < 200; ++i)
        sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1001 + 20 * i) + "\t60\t100M\t*\t0\t0\t" +
               std::string(100, 'A') + "\t" + std::string(100, 'I') + "\tRG:Z:t\n";
    samToIndexedBam(sam, bam);
    size_t failed = 0;
    for (const char* blocks : {"1", "2", "4"})
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string("limit ") + blocks + " -t " + threads);
            ScratchDir out, temp;
            const std::string output = out.file("o.vcf.gz");
            const CommandResult r =
                runWithFileSizeLimit(blocks, {DRIVER_PATH, "-t", threads, "--temp_dir", temp.path(), "-r", ref.path,
                                              "-i", bam, "--algo", "Kaltrin", "--tumor_sample", "TUMOR", output});
            ASSERT_EQ(r.status, 0) << r.err;
            if (r.out.find("exit 0\n") != std::string::npos)
                continue;
            ++failed;
            std::vector<std::string> reports;
            for (const std::string& line : splitLines(r.out))
                if (line.find("File too large") != std::string::npos)
                    reports.push_back(line);
            ASSERT_EQ(reports.size(), 1u) << r.out;
            EXPECT_EQ(reports[0].find("Error: Kaltrin: "), 0u) << r.out;
            EXPECT_NE(reports[0].find(output), std::string::npos) << r.out;
            EXPECT_EQ(reports[0].find(temp.path()), std::string::npos) << r.out;
            EXPECT_TRUE(listDir(out.path()).empty()) << r.out;
        }
    EXPECT_GT(failed, 0u);
}

} // namespace
