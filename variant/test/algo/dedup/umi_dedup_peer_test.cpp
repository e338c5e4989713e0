// Duplicate marking by UMI family without consensus, end to end:
// LocusCollector with a UMI tag and exact UMI matching, then Dedup, on
// simulated pairs with UMIs (umi_dedup_fixture.py). The reads flagged equal
// those of picard MarkDuplicates and samtools markdup with the same barcode
// tag; every read is written once, or not at all with --rmdup when flagged;
// one and eight threads, and other shard sizes, write the same records.
#include "support/PicardRunner.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char* kSamtools = "/usr/bin/samtools";
const std::string kFixture = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/dedup/umi_dedup_fixture.py";

struct UmiPairs {
    UmiPairs()
    {
        mustRun({"/usr/bin/python3", kFixture, dir.path()});
        ref = dir.file("ref.fa");
        mustRun({kSamtools, "faidx", ref});
        bam = dir.file("in.bam");
        mustRun({kSamtools, "sort", "-o", bam, dir.file("in.sam")});
        mustRun({kSamtools, "index", bam});
        score = dir.file("score.txt.gz");
        CommandResult r = runCommand({DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "LocusCollector", "--umi_tag", "RX",
                                      "--umi_ecc_dist", "0", score});
        if (r.status != 0)
            throw std::runtime_error("LocusCollector failed: " + r.err);
    }
    CommandResult dedup(const std::string& out, const std::vector<std::string>& extra) const
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref, "-i", bam};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (const std::string& a : {std::string("--algo"), std::string("Dedup"), std::string("--score_info"), score})
            argv.push_back(a);
        argv.push_back(out);
        return runCommand(argv);
    }

    ScratchDir dir;
    std::string ref, bam, score;
};

// "name TAB flag" of the records with 0x400 ("-f") or without it ("-F").
std::set<std::string> records(const std::string& bam, const char* filter)
{
    std::set<std::string> out;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", filter, "0x400", bam})))
        if (!line.empty()) {
            std::vector<std::string> f = splitTabs(line);
            out.insert(f[0] + "\t" + f[1]);
        }
    return out;
}

// name -> flags without 0x400, every record.
std::multimap<std::string, int> flagsByName(const std::string& bam)
{
    std::multimap<std::string, int> out;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", bam})))
        if (!line.empty()) {
            std::vector<std::string> f = splitTabs(line);
            out.emplace(f[0], std::stoi(f[1]) & ~0x400);
        }
    return out;
}

TEST(UmiDedupPeer, GroupingWithoutConsensusFlagsWhatPicardAndSamtoolsFlag)
{
    UmiPairs s;
    const std::string ours = s.dir.file("ours.bam");
    CommandResult r = s.dedup(ours, {"-t", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Dedup is in non-consensus mode with umi_tag"), std::string::npos) << r.err;
    const std::set<std::string> flagged = records(ours, "-f");
    ASSERT_GT(flagged.size(), 500u);

    const std::string picard = s.dir.file("picard.bam");
    runPicard("MarkDuplicates", {"I=" + s.bam, "O=" + picard, "M=" + s.dir.file("picard.metrics"), "BARCODE_TAG=RX",
                                 "READ_NAME_REGEX=null", "QUIET=true"});
    EXPECT_EQ(flagged, records(picard, "-f"));

    const std::string byName = s.dir.file("n.bam"), fixed = s.dir.file("fm.bam"), sorted = s.dir.file("fms.bam"),
                      marked = s.dir.file("md.bam");
    mustRun({kSamtools, "sort", "-n", "-o", byName, s.bam});
    mustRun({kSamtools, "fixmate", "-m", byName, fixed});
    mustRun({kSamtools, "sort", "-o", sorted, fixed});
    mustRun({kSamtools, "markdup", "--barcode-tag", "RX", sorted, marked});
    EXPECT_EQ(flagged, records(marked, "-f"));

    // Every read once, unchanged but for the duplicate flag.
    EXPECT_EQ(flagsByName(ours), flagsByName(s.bam));

    // Eight threads and other shard sizes write the same records.
    const std::string records1 = mustRun({kSamtools, "view", ours});
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-t", "8"}, std::vector<std::string>{"-t", "8", "--traverse_param", "20000/1000"},
          std::vector<std::string>{"-t", "3", "--traverse_param", "7000/300"}}) {
        const std::string other = s.dir.file("other.bam");
        r = s.dedup(other, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mustRun({kSamtools, "view", other}), records1) << options.back();
    }

    // With --rmdup the flagged reads are left out, the others written once.
    const std::string removed = s.dir.file("rmdup.bam");
    r = runCommand({DRIVER_PATH, "-r", s.ref, "-i", s.bam, "-t", "8", "--algo", "Dedup", "--score_info", s.score,
                    "--rmdup", removed});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(records(removed, "-f").empty());
    EXPECT_EQ(records(removed, "-F"), records(ours, "-F"));
}

}  // namespace
