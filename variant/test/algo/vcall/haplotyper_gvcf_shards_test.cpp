// The Haplotyper's gVCF on reads shaped like real ones (support/
// real_read_shapes.sh: mason pairs at 80x with adapter read-through,
// chimeric heads that leave supplementary records, junk heads and tails of
// more than 100 bases, low-quality tails, aligned again by bwa mem): the
// confidence of a position comes from the reads covering it alone, never
// from where an inactive piece, a step or a shard starts, so the file is
// the same for every shard size and step.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// The records of a gVCF, headers left out.
std::string body(const std::string& path)
{
    std::string out;
    for (const std::string& line : splitLines(readGzipFile(path)))
        if (!line.empty() && line[0] != '#')
            out += line + "\n";
    return out;
}

// The first line where two bodies differ, with its number.
std::string firstDifference(const std::string& a, const std::string& b)
{
    const std::vector<std::string> x = splitLines(a), y = splitLines(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const std::string u = i < x.size() ? x[i] : "(none)", v = i < y.size() ? y[i] : "(none)";
        if (u != v)
            return "line " + std::to_string(i + 1) + ":\n" + u + "\n" + v;
    }
    return "";
}

// Reads of every shape at 80x, and reads all reshaped: the latter puts an
// active region with no call across the seam at 37000, whose sites the next
// shard covered again with blocks the writer joined by their PL minimum.
TEST(HaplotyperGvcfShards, ReferenceBlocksOfRealShapedReadsIgnoreShardsAndSteps)
{
    struct Case {
        const char* what;
        const char* length;
        const char* every;
        std::vector<const char*> shards;
    } cases[] = {
        {"some reads reshaped", "60000", "", {"37000/500", "15000/700", "7000/300"}},
        {"every read reshaped", "120000", "every", {"37000/500", "37000/1000"}},
    };
    chr20Fasta();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string data = dir.file("reads");
        mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/real_read_shapes.sh", data, "30000000", c.length, "3",
                 "2", "80", c.every});
        const std::string ref = data + "/ref.fa", bam = data + "/sim.bam";
        // The shapes that made blocks move: supplementary records and soft
        // clips longer than the read window's extension.
        EXPECT_GT(std::stol(mustRun({"/usr/bin/samtools", "view", "-c", "-f", "2048", bam})), 100);
        const std::regex longClip("(^|[A-Z])1[0-9][0-9]S");
        size_t longClips = 0;
        for (const std::string& line : splitLines(mustRun({"/usr/bin/samtools", "view", "-q", "20", bam}))) {
            const std::vector<std::string> f = splitTabs(line);
            longClips += f.size() > 5 && std::regex_search(f[5], longClip);
        }
        EXPECT_GT(longClips, 100u);

        auto run = [&](const std::vector<std::string>& driverArgs) {
            std::vector<std::string> argv = {DRIVER_PATH, "-t", "2"};
            argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
            const std::string out = dir.file("g" + std::to_string(driverArgs.size()) + ".g.vcf.gz");
            argv.insert(argv.end(), {"-r", ref, "-i", bam, "--algo", "Haplotyper", "--emit_mode", "gvcf", out});
            CommandResult r = runCommand(argv);
            EXPECT_EQ(r.status, 0) << r.err;
            return body(out);
        };
        const std::string whole = run({});
        ASSERT_GT(splitLines(whole).size(), 500u);
        for (const char* shards : c.shards) {
            SCOPED_TRACE(shards);
            const std::string other = run({"--traverse_param", shards});
            EXPECT_TRUE(other == whole) << firstDifference(whole, other);
        }
    }
}

} // namespace
