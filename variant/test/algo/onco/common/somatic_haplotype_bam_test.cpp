// The haplotype BAM of each tumor/normal haplotype caller (--bam_output) on
// the paired reads of the 300 kb tumor/normal kit, judged by picard
// ValidateSamFile: a read falls in several regions and is written once per
// region, cut to its clip, and haplotype records borrow a read's core
// fields, so records kept as pairs would name mates the file does not hold.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/PicardRunner.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const std::string kSamtools = "/usr/bin/samtools";
// Three shards at -t 2, records at both seams.
const std::string kStretch = "chr20slice:1-30000";

const TumorNormalFixture& kit()
{
    static const TumorNormalFixture f(buildDir() + "/test-fixtures/tn-300000-7", 300000, 7);
    return f;
}

// The kit's reads under read groups that name a platform, so that picard's
// only complaint about the input's header cannot hide the records' faults.
std::string inputWithPlatform(const ScratchDir& dir)
{
    std::string header;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", "-H", kit().bam})))
        header += line + (line.rfind("@RG\t", 0) == 0 ? "\tPL:ILLUMINA\n" : "\n");
    const std::string sam = dir.file("header.sam"), bam = dir.file("in.bam");
    FILE* f = fopen(sam.c_str(), "w");
    EXPECT_TRUE(f != nullptr);
    if (f) {
        fputs(header.c_str(), f);
        fclose(f);
    }
    mustRun({"/bin/sh", "-c", "\"$1\" reheader \"$2\" \"$3\" > \"$4\"", "sh", kSamtools, sam, kit().bam, bam});
    mustRun({kSamtools, "index", bam});
    return bam;
}

// Error and warning classes of ValidateSamFile's summary, with their counts.
std::map<std::string, long> picardSummary(const std::string& bam)
{
    const CommandResult r = runCommand(picardCommand("ValidateSamFile", {"I=" + bam, "R=" + kit().ref, "MODE=SUMMARY"}));
    std::map<std::string, long> classes;
    bool judged = false;
    for (const std::string& l : splitLines(r.out)) {
        judged = judged || l.rfind("Error Type", 0) == 0 || l.find("No errors found") != std::string::npos;
        if (l.rfind("ERROR:", 0) == 0 || l.rfind("WARNING:", 0) == 0) {
            const size_t tab = l.find('\t');
            classes[l.substr(0, tab)] = tab == std::string::npos ? 0 : std::atol(l.c_str() + tab + 1);
        }
    }
    if (!judged)
        ADD_FAILURE() << "picard did not judge " << bam << " (status " << r.status << "):\n"
                      << r.out << r.err.substr(0, 3000);
    return classes;
}

TEST(SomaticHaplotypeBam, EveryCallersFilePassesPicard)
{
    ScratchDir dir;
    const std::string input = inputWithPlatform(dir);
    const std::string pairs = mustRun({kSamtools, "view", "-c", "-f", "0x1", input, kStretch});
    ASSERT_GT(std::atol(pairs.c_str()), 1000) << "the stretch holds paired reads";
    for (const char* stage : {"TNhaplotyper", "TNhaplotyper2", "Kaltrin2"}) {
        SCOPED_TRACE(stage);
        const std::string bam = dir.file(std::string(stage) + ".bam");
        const CommandResult run =
            runCommand({DRIVER_PATH, "-t", "2", "-r", kit().ref, "-i", input, "--interval", kStretch, "--algo", stage,
                        "--tumor_sample", "tumor", "--normal_sample", "normal", "--bam_output", bam,
                        dir.file(std::string(stage) + ".vcf.gz")});
        ASSERT_EQ(run.status, 0) << run.err.substr(0, 3000);
        // Haplotypes and the reads realigned to them, both kept.
        const std::string haplotypes = mustRun({kSamtools, "view", "-c", "-e", "qname==\"HAPLOTYPE\"", bam});
        const std::string all = mustRun({kSamtools, "view", "-c", bam});
        EXPECT_GT(std::atol(haplotypes.c_str()), 10);
        EXPECT_GT(std::atol(all.c_str()), 20 * std::atol(haplotypes.c_str()));
        // Haplotype records carry no read group and no record an NM tag:
        // those two warnings are the records' as specified.
        std::string unexpected;
        for (const auto& [kind, count] : picardSummary(bam))
            if (kind != "WARNING:MISSING_TAG_NM" && kind != "WARNING:RECORD_MISSING_READ_GROUP")
                unexpected += kind + " " + std::to_string(count) + "\n";
        EXPECT_EQ(unexpected, "");
    }
}

} // namespace
