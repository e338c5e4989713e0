// The detection core, tumor-only in read-pair mode, on the simulated
// structural-variant BAM of Debian's lumpy-sv-examples, scored against the
// package's truth beside delly. The package ships the BAM without the
// reference it was aligned to; without that reference the run is skipped and
// the test says why.
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const std::string kKitDir = VARIANT_TEST_SOURCE_DIR "/algo/sv";
const std::string kData = "/usr/share/doc/lumpy-sv/examples/data";

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SVDetectLumpyExamples, TumorOnlyRunBesideDelly)
{
    const CommandResult listed = runCommand({"/usr/bin/dpkg", "-L", "lumpy-sv-examples"});
    if (listed.status != 0)
        GTEST_SKIP() << "lumpy-sv-examples is not installed";
    std::string reference;
    for (const std::string& f : splitLines(listed.out))
        for (const char* tail : {".fa", ".fasta", ".fa.gz", ".fasta.gz"})
            if (endsWith(f, tail))
                reference = f;
    if (reference.empty())
        GTEST_SKIP() << "lumpy-sv-examples ships no reference for " << kData
                     << "/pe.pos_sorted.bam.gz (chr10), so its reads cannot be scored";

    ScratchDir dir;
    const std::string ref = dir.file("ref.fa"), bam = dir.file("sv.bam");
    mustRun({"/bin/sh", "-c", "zcat -f \"$1\" > \"$2\" && samtools faidx \"$2\"", "sh", reference, ref});
    mustRun({"/bin/sh", "-c",
             "zcat \"$1\" | samtools addreplacerg -r '@RG\\tID:t\\tSM:TUMOR' -o \"$2\" - && samtools index \"$2\"",
             "sh", kData + "/pe.pos_sorted.bam.gz", bam});
    // Truth in the kit's form: one line per event, its class first in the name.
    std::ofstream truth(dir.file("truth.bedpe"));
    for (const std::string& l : splitLines(mustRun({"/bin/sh", "-c", "zcat \"$1\"", "sh", kData + "/sim.bedpe.gz"}))) {
        const std::vector<std::string> c = splitTabs(l);
        if (c.size() < 7)
            continue;
        std::string kind = c[6].substr(0, 3);
        for (char& ch : kind)
            ch = char(tolower(ch));
        truth << c[0] << '\t' << c[1] << '\t' << c[2] << '\t' << c[3] << '\t' << c[4] << '\t' << c[5] << '\t' << kind
              << "_" << c[6] << '\n';
    }
    truth.close();
    std::ofstream(dir.file("germline.bed")).close();

    const std::string ours = dir.file("ours.vcf.gz");
    const CommandResult run = runCommand({DRIVER_TEST_PATH, "-t", "8", "-r", ref, "-i", bam, "--algo", "_SVDetect",
                                          "--tumor_sample", "TUMOR", ours});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string delly = dir.file("delly.bcf");
    mustRun({"/usr/bin/delly", "call", "-g", ref, "-o", delly, bam});
    const std::string score = kKitDir + "/svdetect_score.py";
    std::cout << "ours:\n"
              << mustRun({"/usr/bin/python3", score, dir.file("truth.bedpe"), dir.file("germline.bed"), ours})
              << "delly:\n"
              << mustRun({"/usr/bin/python3", score, dir.file("truth.bedpe"), dir.file("germline.bed"), delly});
}

} // namespace
