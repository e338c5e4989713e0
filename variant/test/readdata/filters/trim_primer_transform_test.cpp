// Primer trimming as reads load, run through the real driver: a proper pair
// spanning an amplicon has its primer bases masked or clipped and carries
// the amplicon id; unmatched and unmapped reads are dropped unless
// discard_unmatched=0; the same output for 1 and 8 threads.
#include "readdata/filters/read_transform_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

using namespace transformtest;

namespace {

// Holds a small BAM with one pair on an amplicon, one pair away from both amplicons and one
// unmapped read, together with the table. run() sends it through the driver with the given filter
// options, and summary() reduces the output to the fields that trimming may change.
struct AmpliconRun {
    AmpliconRun() : bam(bases(), records())
    {
        table = bam.dir.file("amplicons.txt");
        std::ofstream(table) << "chr1\t1000\t1200\tamp0\t0\t+\t1020\t1180\n"
                                "chr1\t3000\t3200\tamp1\t0\t+\t3025\t3170\n";
    }
    // Static, like records(), because both are called while bam, the first member, is still being
    // built.
    static std::string bases()
    {
        std::string b;
        // A fixed formula, so each call yields the same 4000 bases and the reads match the
        // reference.
        for (int i = 0; i < 4000; ++i)
            b += "ACGT"[(i * 3 + i / 5) % 4];
        return b;
    }
    static std::vector<std::string> records()
    {
        const std::string ref = bases();
        auto rec = [&](const std::string& name, int flag, int pos0, const std::string& cigar, int length, int mpos0,
                       int isize) {
            return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + cigar +
                   "\t=\t" + std::to_string(mpos0 + 1) + "\t" + std::to_string(isize) + "\t" +
                   ref.substr((size_t)pos0, (size_t)length) + "\t" + std::string((size_t)length, 'I') +
                   "\tRG:Z:g1\tNM:i:0";
        };
        // Listed in coordinate order with the unmapped read last.
        return {
            rec("p", 99, 1002, "100M", 100, 1098, 196),      // fragment [1002, 1198)
            rec("p", 147, 1098, "100M", 100, 1002, -196),
            rec("far", 99, 2000, "50M", 50, 2100, 150),       // no amplicon there
            rec("far", 147, 2100, "50M", 50, 2000, -150),
            "u\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g1",
        };
    }
    // Options are appended straight to the table path and need a leading comma. The run counter
    // gives each output its own name, so a later run does not overwrite an earlier one.
    std::vector<std::string> run(const std::string& options, const std::string& threads = "1")
    {
        return runReadWriter(bam,
                             {"-t", threads, "--read_filter",
                              "TrimPrimerReadTransform,amplicon_table=" + table + options},
                             bam.dir.file("out" + std::to_string(++runs) + ".bam"));
    }
    BamFixture bam;
    std::string table;
    int runs = 0;
};

// name/flag -> "pos cigar quals-prefix... ZA"
std::map<std::string, std::string> summary(const std::vector<std::string>& lines)
{
    std::map<std::string, std::string> out;
    for (const std::string& line : lines) {
        std::vector<std::string> f = splitTabs(line);
        // The flag is part of the key because both reads of a pair share a name. The min keeps the
        // tail's start from going below zero for reads under 22 bases, such as "u" with 4.
        out[f[0] + "/" + f[1]] = f[3] + " " + f[5] + " " + std::to_string(f[9].size()) + " " + f[10].substr(0, 22) +
                                 " " + f[10].substr(f[10].size() - std::min<size_t>(22, f[10].size())) + " " + samTag(line, "ZA") + " " +
                                 samTag(line, "NM");
    }
    return out;
}

}  // namespace

TEST(TrimPrimerTransform, PairOnAnAmpliconIsTrimmed)
{
    AmpliconRun r;
    // '!' is quality 0, the mark of a masked base. The window of 22 shows the 18 primer bases and
    // the 4 after them, so masking one base too many or too few would be seen.
    const std::string q18 = std::string(18, '!') + "IIII", q22 = std::string(22, 'I');
    const std::string t18 = "IIII" + std::string(18, '!');
    // Forward read [1002, 1102): 18 bases on the left primer; reverse read
    // [1098, 1198): 18 bases on the right primer.
    const std::map<std::string, std::string> masked = {
        {"p/99", "1003 100M 100 " + q18 + " " + q22 + " 0 0"},
        {"p/147", "1099 100M 100 " + q22 + " " + t18 + " 0 0"},
    };
    // Masking is the default: start, CIGAR, length and NM stay as they were, and only the
    // qualities on the primers change.
    EXPECT_EQ(summary(r.run("")), masked);
    EXPECT_EQ(summary(r.run("", "8")), masked);
    const std::map<std::string, std::string> soft = {
        {"p/99", "1021 18S82M 100 " + q22 + " " + q22 + " 0 (none)"},
        {"p/147", "1099 82M18S 100 " + q22 + " " + q22 + " 0 (none)"},
    };
    // Soft clipping moves the start of the forward read from 1003 to 1021 and leaves all 100 bases
    // and their qualities; NM is gone, as the aligned part has changed.
    EXPECT_EQ(summary(r.run(",clip=soft")), soft);
    // Hard clipping removes the bases, 100 - 18 = 82. With discard_unmatched=0 all five input
    // records come through, the unmapped one included.
    std::map<std::string, std::string> kept = summary(r.run(",clip=hard,discard_unmatched=0"));
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept["p/99"], "1021 18H82M 82 " + q22 + " " + q22 + " 0 (none)");
    EXPECT_EQ(kept["far/99"].substr(0, 9), "2001 50M ");
    EXPECT_EQ(kept.count("u/4"), 1u);
}

// A read whose leading primer bases the aligner soft-clipped is matched by the
// rescue and trimmed up to the insert; the trace switch is read at start-up.
TEST(TrimPrimerTransform, RescuedReadIsTrimmedAndTraced)
{
    const std::string ref = randomBases(3000, 5);
    // 15 clipped bases: the left primer's last 10 and 5 of the insert.
    const std::string seq = ref.substr(1010, 188);
    // The aligned part starts at 1025, 25 bases past the amplicon's start, and ends at 1025 + 173
    // = 1198, 2 short of its end. Only the end is close enough without the rescue.
    BamFixture bam(ref, {"resc\t0\tchr1\t1026\t60\t15S173M\t*\t0\t0\t" + seq + "\t" + std::string(188, 'I') +
                         "\tRG:Z:g1"});
    const std::string table = bam.dir.file("amplicons.txt");
    std::ofstream(table) << "chr1\t1000\t1200\tamp0\t0\t+\t1020\t1180\n";
    const std::string out = bam.dir.file("out.bam");
    CommandResult result;
    // env sets the switch for the driver process alone, before it starts, and leaves the test's
    // own environment as it was.
    std::vector<std::string> argv = {"/usr/bin/env", "dbg_amplicon_sw=1", DRIVER_PATH, "-r", bam.ref, "-i", bam.bam,
                                     "--read_filter", "TrimPrimerReadTransform,amplicon_table=" + table, "--algo",
                                     "ReadWriter", out};
    result = runCommand(argv);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("L 25\tresc new cigar 10S10M wr1 0 match len 10\n"), std::string::npos) << result.err;
    std::vector<std::string> lines = splitLines(mustRun({"/usr/bin/samtools", "view", out}));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = splitTabs(lines[0]);
    // The 188 bases from 1010 split into 10 on the left primer, 160 of insert and 1198 - 1180 = 18
    // on the right primer. The 5 clipped insert bases keep their quality.
    EXPECT_EQ(f[10], std::string(10, '!') + std::string(160, 'I') + std::string(18, '!'));
    EXPECT_EQ(samTag(lines[0], "ZA"), "0");

    // Without the rescue the same read matches nothing and is discarded, so the output is empty
    // while the run still succeeds.
    std::vector<std::string> off =
        runReadWriter(bam, {"--read_filter", "TrimPrimerReadTransform,amplicon_table=" + table + ",advanced_match=0"},
                      bam.dir.file("off.bam"), &result);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(off.empty());
}

// Clipping a primer moves a read's start past reads that follow it in the
// input; the output stays sorted, alike for 1 and 8 threads.
TEST(TrimPrimerTransform, MovedStartsStaySorted)
{
    const std::string ref = randomBases(3000, 5);
    auto rec = [&](const std::string& name, int pos0, int length) {
        return name + "\t0\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + std::to_string(length) + "M\t*\t0\t0\t" +
               ref.substr((size_t)pos0, (size_t)length) + "\t" + std::string((size_t)length, 'I') + "\tRG:Z:g1";
    };
    // Only "a", [1000, 1200), fits the amplicon. The others start or end too far from it and pass
    // through because the run sets discard_unmatched=0.
    BamFixture bam(ref, {rec("a", 1000, 200), rec("b", 1010, 50), rec("c", 1015, 50), rec("d", 1030, 50)});
    const std::string table = bam.dir.file("amplicons.txt");
    std::ofstream(table) << "chr1\t1000\t1200\tamp0\t0\t+\t1020\t1180\n";
    std::vector<std::string> runs[2];
    int i = 0;
    for (const char* threads : {"1", "8"}) {
        CommandResult result;
        runs[i] = runReadWriter(bam,
                                {"-t", threads, "--read_filter",
                                 "TrimPrimerReadTransform,amplicon_table=" + table + ",clip=soft,discard_unmatched=0"},
                                bam.dir.file(std::string("out") + threads + ".bam"), &result);
        // A failed run ends the test here, so two empty outputs cannot pass as equal.
        ASSERT_EQ(result.status, 0) << result.err;
        ++i;
    }
    std::vector<std::string> order;
    for (const std::string& line : runs[0])
        order.push_back(splitTabs(line)[0] + ":" + splitTabs(line)[3] + ":" + splitTabs(line)[5]);
    // Read "a" loses 20 bases at each end and now starts at 1020, written 1021. It therefore has
    // to wait behind "b" and "c", which came after it in the input, and still precede "d".
    EXPECT_EQ(order, (std::vector<std::string>{"b:1011:50M", "c:1016:50M", "a:1021:20S160M20S", "d:1031:50M"}));
    EXPECT_EQ(runs[0], runs[1]);
}
