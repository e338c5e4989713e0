// Mate fixing in UMI mode, end to end: pairs whose mate bits and template
// lengths were broken after simulation go through LocusCollector and Dedup
// with --fixmate --fixisize, grouped by UMI (with and without a consensus
// model) and without UMIs. Every record made from an input read carries the
// same mate fields in both modes, the error counters agree, and one and
// eight threads and two shard sizes write the same records.
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char* kPython = "/usr/bin/python3";
const char* kSamtools = "/usr/bin/samtools";
const std::string kGrouping = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/dedup/umi_dedup_fixture.py";
const std::string kTraining = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/umi/umi_training_sim.py";

// Flips the mate-reverse bit, sets the mate-unmapped bit or zeroes the
// template length of some primary reads of mapped pairs, and unmaps the
// second read of some pairs (placed at its mate, whose mate fields are left
// as they were).
void breakMates(const std::string& in, const std::string& out)
{
    const std::string unsorted = out + ".unsorted.bam";
    mustRun({kPython, "-c",
             "import pysam, sys, zlib\n"
             "i = pysam.AlignmentFile(sys.argv[1]); o = pysam.AlignmentFile(sys.argv[2], 'wb', template=i)\n"
             "for n, r in enumerate(i):\n"
             "    if r.is_paired and not r.is_unmapped and not r.mate_is_unmapped and not (r.flag & 0x900):\n"
             "        if zlib.crc32(r.query_name.encode()) % 9 == 0:\n"
             "            if r.is_read2:\n"
             "                r.reference_start = r.next_reference_start\n"
             "                r.flag = (r.flag | 0x4) & ~0x12\n"
             "                r.cigarstring = None\n"
             "                r.mapping_quality = 0\n"
             "            else:\n"
             "                r.next_reference_start = r.reference_start\n"
             "            r.template_length = 0\n"
             "        else:\n"
             "            if n % 7 == 0: r.flag ^= 0x20\n"
             "            if n % 11 == 0: r.flag |= 0x8\n"
             "            if n % 5 == 0: r.template_length = 0\n"
             "    o.write(r)\n"
             "o.close()\n",
             in, unsorted});
    mustRun({kSamtools, "sort", "-o", out, unsorted});
    mustRun({kSamtools, "index", out});
}

CommandResult driver(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {DRIVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

// "name/first-second/secondary-supplementary" -> "flag TLEN" of the records
// made from input reads (consensus records have names of their own), the
// duplicate bit left out; a second record under one key is an error.
std::map<std::string, std::string> mateFields(const std::string& bam, const std::map<std::string, std::string>* names,
                                              std::string& error)
{
    std::map<std::string, std::string> out;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", bam}))) {
        if (line.empty())
            continue;
        std::vector<std::string> f = splitTabs(line);
        const int flag = std::stoi(f[1]);
        const std::string key = f[0] + "/" + std::to_string(flag & 0x9C0);
        if (names && !names->count(key))
            continue;
        if (!out.emplace(key, std::to_string(flag & ~0x400) + " " + f[8]).second)
            error += "twice: " + key + "\n";
    }
    return out;
}

// A counter's line of the end-of-run report, which leaves out zeros.
std::string counter(const std::string& err, const std::string& name)
{
    const size_t at = err.find("\n" + name + " ");
    return at == std::string::npos ? name + " 0" : err.substr(at + 1, err.find('\n', at + 1) - at - 1);
}

void expectSameFix(const std::string& ref, const std::string& bam, const std::vector<std::string>& umiOptions,
                   ScratchDir& dir)
{
    const std::string plainScore = dir.file("plain.txt.gz"), umiScore = dir.file("umi.txt.gz");
    CommandResult r = driver({"-r", ref, "-i", bam, "--algo", "LocusCollector", "--fixmate", plainScore});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> args = {"-r", ref, "-i", bam, "--algo", "LocusCollector", "--fixmate"};
    args.insert(args.end(), umiOptions.begin(), umiOptions.end());
    args.push_back(umiScore);
    r = driver(args);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string plain = dir.file("plain.bam");
    const CommandResult p = driver({"-r", ref, "-i", bam, "--algo", "Dedup", "--fixmate", "--fixisize",
                                    "--score_info", plainScore, plain});
    ASSERT_EQ(p.status, 0) << p.err;
    std::string error;
    const std::map<std::string, std::string> expected = mateFields(plain, nullptr, error);
    ASSERT_EQ(error, "");
    ASSERT_NE(counter(p.err, "u_errors"), "u_errors 0") << p.err;
    ASSERT_NE(counter(p.err, "r_errors"), "r_errors 0");
    ASSERT_NE(counter(p.err, "isize_errors"), "isize_errors 0");

    std::string first;
    // Threads and shard sizes: "-t N" alone, then with shards of 20 kb.
    for (const std::vector<std::string>& run :
         {std::vector<std::string>{"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "20000/1000"}}) {
        SCOPED_TRACE(run.back());
        const std::string out = dir.file("umi" + std::to_string(run.size()) + run[1] + ".bam");
        args = {"-r", ref, "-i", bam};
        args.insert(args.end(), run.begin(), run.end());
        for (const char* a : {"--algo", "Dedup", "--fixmate", "--fixisize", "--score_info"})
            args.push_back(a);
        args.push_back(umiScore);
        args.push_back(out);
        r = driver(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<std::string, std::string> got = mateFields(out, &expected, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(got.size(), expected.size());
        size_t differ = 0;
        for (const auto& [key, value] : got)
            if (expected.at(key) != value && differ++ < 5)
                ADD_FAILURE() << key << ": " << value << ", without UMIs " << expected.at(key);
        EXPECT_EQ(differ, 0u);
        for (const char* name : {"u_errors", "r_errors", "isize_errors"})
            EXPECT_EQ(counter(r.err, name), counter(p.err, name));
        const std::string records = mustRun({kSamtools, "view", out});
        if (first.empty())
            first = records;
        else
            EXPECT_TRUE(records == first);
    }
}

}  // namespace

TEST(UmiDedupFixmate, GroupingWithoutConsensusFixesEveryReadAsWithoutUmis)
{
    ScratchDir dir;
    mustRun({kPython, kGrouping, dir.path(), "--templates", "1500", "--length", "100000"});
    const std::string ref = dir.file("ref.fa"), sorted = dir.file("in.bam"), bam = dir.file("broken.bam");
    mustRun({kSamtools, "faidx", ref});
    mustRun({kSamtools, "sort", "-o", sorted, dir.file("in.sam")});
    breakMates(sorted, bam);
    expectSameFix(ref, bam, {"--umi_tag", "RX", "--umi_ecc_dist", "0"}, dir);
}

TEST(UmiDedupFixmate, ConsensusMembersCarryTheirFix)
{
    ScratchDir dir;
    const std::string sim = dir.file("sim");
    mustRun({"/bin/mkdir", "-p", sim});
    mustRun({kPython, kTraining, sim, "11", "--loci", "20", "--pcr-cycles", "5", "--pcr-error", "1e-4"});
    const std::string ref = sim + "/ref.fa", bam = dir.file("broken.bam");
    breakMates(sim + "/umi.bam", bam);
    expectSameFix(ref, bam, {"--consensus", "--umi_tag", "RX"}, dir);
}
