// Consensus-mode Dedup end to end: LocusCollector trains the UMI error
// models on simulated UMI pairs (umi_training_sim.py) and stores them in the
// score file; Dedup then writes one consensus record or pair per family of
// umi_min_reads pairs or more beside the flagged members (or without them
// with --rmdup). umi_consensus_check.py compares the output with the input;
// samtools, picard and one against eight threads check the file itself.
#include "support/BaiBytes.h"
#include "support/PicardRunner.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char* kPython = "/usr/bin/python3";
const char* kSamtools = "/usr/bin/samtools";
const std::string kSim = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/umi/umi_training_sim.py";
const std::string kCheck = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/dedup/umi_consensus_check.py";

// Header and records; the @PG line holds the command line, which names the
// thread count and the output.
std::string withoutProgramLines(const std::string& bam)
{
    std::string out;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", "-h", bam})))
        if (line.compare(0, 4, "@PG\t") != 0)
            out += line + "\n";
    return out;
}

std::map<std::string, std::string> checkOutput(const std::string& ref, const std::string& in, const std::string& out,
                                               const std::string& minReads, bool rmdup)
{
    std::map<std::string, std::string> values;
    for (const std::string& line : splitLines(mustRun({kPython, kCheck, ref, in, out, minReads, rmdup ? "1" : "0"}))) {
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            values[line.substr(0, space)] = line.substr(space + 1);
    }
    return values;
}

TEST(UmiConsensusDedup, WritesOneConsensusPerFamilyBesideItsFlaggedMembers)
{
    ScratchDir dir;
    const std::string sim = dir.file("sim");
    mustRun({"/bin/mkdir", "-p", sim});
    // A low PCR rate: errors inherited by a whole family are the molecule's,
    // and no consensus can remove them.
    mustRun({kPython, kSim, sim, "7", "--loci", "30", "--pcr-cycles", "5", "--pcr-error", "1e-4"});
    const std::string ref = sim + "/ref.fa", bam = sim + "/umi.bam";

    // At 1, singletons are called too: the families of one thread share a
    // workspace, and none may leave an insertion behind for the next.
    for (const std::string minReads : {"3", "1"}) {
        const std::string score = dir.file("score" + minReads + ".txt.gz");
        CommandResult r = runCommand({DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "LocusCollector", "--consensus",
                                      "--umi_tag", "RX", "--umi_min_reads", minReads, score});
        ASSERT_EQ(r.status, 0) << r.err;
        for (bool rmdup : {false, true}) {
            SCOPED_TRACE("umi_min_reads " + minReads + (rmdup ? " --rmdup" : ""));
            std::string firstRecords;
            for (const char* threads : {"1", "8"}) {
                const std::string out = dir.file("out" + minReads + threads + (rmdup ? "r" : "") + ".bam");
                std::vector<std::string> argv = {DRIVER_PATH, "-r", ref,  "-i",           bam,  "-t",
                                                 threads,     "--algo", "Dedup", "--score_info", score};
                if (rmdup)
                    argv.push_back("--rmdup");
                argv.push_back(out);
                r = runCommand(argv);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.err.find("Dedup is in consensus mode (reference required)\n"), std::string::npos) << r.err;
                if (!firstRecords.empty()) {
                    EXPECT_EQ(withoutProgramLines(out), firstRecords) << "-t " << threads;
                    continue;
                }
                firstRecords = withoutProgramLines(out);
                EXPECT_EQ(mustRun({kSamtools, "quickcheck", "-v", out}), "");
                mustRun({kSamtools, "index", out, dir.file("peer.bai")});
                EXPECT_EQ(canonicalBai(out + ".bai", dir), canonicalBai(dir.file("peer.bai"), dir));
                // The simulated input carries no NM either.
                EXPECT_NO_THROW(
                    runPicard("ValidateSamFile", {"I=" + out, "R=" + ref, "MODE=SUMMARY", "IGNORE=MISSING_TAG_NM"}));

                std::map<std::string, std::string> v = checkOutput(ref, bam, out, minReads, rmdup);
                EXPECT_EQ(v["grouped_ok"], "1");
                EXPECT_EQ(v["other_ok"], "1");
                EXPECT_GT(std::stoi(v["molecules_expected"]), 1000);
                EXPECT_EQ(v["molecules_ok"], v["molecules_expected"]);
                EXPECT_EQ(v["stray"], "0");
                // Singletons and two-pair families keep their errors.
                if (minReads == "3") {
                    EXPECT_LE(std::stod(v["cons_rate"]), std::stod(v["raw_rate"]) / 10) << v["raw_rate"];
                }
            }
        }
    }
}

}  // namespace
