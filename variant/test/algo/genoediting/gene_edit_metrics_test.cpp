// GeneEditEvaluator's per-target measures on a hand-made BAM: which reads
// count as edited, the window one base past the target, deletions reaching
// into it, reads with several edits, N bases, a target without reads, and
// the report tables of each.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gene_edit_support.h"

namespace {

std::string mutate(std::string s, size_t at, char base = 0)
{
    s[at] = base ? base : (s[at] == 'A' ? 'C' : 'A');
    return s;
}

// The lines of a report after its header, by their first field.
std::map<std::string, std::vector<std::string>> rowsOf(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> rows;
    std::vector<std::string> lines = splitLines(text);
    for (size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty())
            rows[splitTabs(lines[i])[0]] = splitTabs(lines[i]);
    return rows;
}

class GeneEditMetrics : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string& ref = in.ref;
        for (int i = 0; i < 10; ++i) {
            const std::string n = std::to_string(i);
            // "ins": GG inserted after 1099, the target's last base.
            if (i < 4)
                in.read("i" + n, "T", 0, 950, "150M2I48M", ref.substr(950, 150) + "GG" + ref.substr(1100, 48));
            else
                in.read("i" + n, "T", 0, 950, "200M", ref.substr(950, 200));
            in.read("mi" + n, "M", 0, 950, "200M", ref.substr(950, 200));
            // "del": [1295, 1305) deleted, reaching 5 bases into the target.
            if (i < 4)
                in.read("d" + n, "T", 0, 1250, "45M10D105M", ref.substr(1250, 45) + ref.substr(1305, 105));
            else
                in.read("d" + n, "T", 0, 1250, "150M", ref.substr(1250, 150));
            in.read("md" + n, "M", 0, 1250, "150M", ref.substr(1250, 150));
            // "mix": reads 0-2 with a substitution at 1620 and 2 bases deleted
            // after 1650, 3-4 with the substitution only, 5-6 with N at 1680.
            std::string seq = ref.substr(1560, 150);
            if (i < 5)
                seq = mutate(seq, 60);
            if (i == 5 || i == 6)
                seq = mutate(seq, 120, 'N');
            if (i < 3)
                in.read("x" + n, "T", 0, 1560, "91M2D59M", seq.substr(0, 91) + ref.substr(1653, 59));
            else
                in.read("x" + n, "T", 0, 1560, "150M", seq);
            in.read("mx" + n, "M", 0, 1560, "150M", ref.substr(1560, 150));
        }
        // "high": at 2050 10 of 20 treated reads and 18 of 20 mock reads
        // carry the substitution: the edited reads are those without it.
        for (int i = 0; i < 20; ++i) {
            const std::string n = std::to_string(i);
            in.read("h" + n, "T", 0, 1950, "150M", i < 10 ? mutate(ref.substr(1950, 150), 100) : ref.substr(1950, 150));
            in.read("mh" + n, "M", 0, 1950, "150M",
                    i < 18 ? mutate(ref.substr(1950, 150), 100) : ref.substr(1950, 150));
        }
        in.writeBam();
        bed = in.bed("c1\t1000\t1100\tins\nc1\t1300\t1400\tdel\nc1\t1600\t1700\tmix\nc1\t2000\t2100\thigh\n"
                     "c1\t2600\t2650\tempty\n");
    }

    // Ten reads a sample are too few for the Fisher test at 0.05 (4 edited
    // treated reads against none of the mock's are not significant): these
    // cases show the measures, so every difference passes.
    CommandResult runStage()
    {
        return in.run({"--treated_sample", "T", "--mock_sample", "M", "--max_fisher_pv", "1", "--target_list", bed});
    }

    GeneEditInputs in;
    std::string bed;
};

TEST_F(GeneEditMetrics, SummaryCountsTheEditedReadsOfEachTarget)
{
    const CommandResult r = runStage();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(in.report("_summary.txt"));
    ASSERT_EQ(lines.size(), 6u);
    // In target order: name, totals, then the treated and control counts.
    const std::vector<std::string> want = {
        "ins\t10\t10\t0\t0\t4\t4\t0\t4\t4\t0.00\t0.00\t40.00\t40.00\t40.00\t40.00\t0\t0\t0\t0\t0\t0\t0\t0.00\t0.00\t0.00"
        "\t0.00\t0.00\t0.00",
        "del\t10\t10\t0\t4\t0\t4\t0\t4\t4\t0.00\t40.00\t0.00\t40.00\t40.00\t40.00\t0\t0\t0\t0\t0\t0\t0\t0.00\t0.00\t0.00"
        "\t0.00\t0.00\t0.00",
        // Reads 0-2 carry two edits and count once.
        "mix\t10\t10\t7\t3\t0\t3\t0\t7\t7\t70.00\t30.00\t0.00\t30.00\t70.00\t70.00\t0\t0\t0\t0\t0\t0\t0\t0.00\t0.00"
        "\t0.00\t0.00\t0.00\t0.00",
        "high\t20\t20\t10\t0\t0\t0\t0\t10\t10\t50.00\t0.00\t0.00\t0.00\t50.00\t50.00\t2\t0\t0\t0\t0\t2\t2\t10.00\t0.00"
        "\t0.00\t0.00\t10.00\t10.00",
        "empty\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0\t0\t0\t0\t0\t0\t0\t0.00\t0.00\t0.00"
        "\t0.00\t0.00\t0.00",
    };
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(lines[i + 1], want[i]);
}

TEST_F(GeneEditMetrics, ReportTablesShowTheWindowPositions)
{
    const CommandResult r = runStage();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& ref = in.ref;

    // The window ends one base past the target: the insertion after its last
    // base is at 1100.
    auto freq = rowsOf(in.report("_ins_mutations_frequency_treatment.txt"));
    ASSERT_EQ(freq.size(), 101u);
    EXPECT_EQ(freq["1100"], (std::vector<std::string>{"1100", "0", "4", "0", "4", "4", "0.00", "40.00", "0.00",
                                                      "40.00", "40.00"}));
    EXPECT_EQ(in.report("_ins_normalized_indel_size_ratio_treatment.txt"), "Indel size\tNormalized ratio%\n2\t100.00\n");

    // A deletion from before the window counts at the positions it covers.
    freq = rowsOf(in.report("_del_mutations_frequency_treatment.txt"));
    EXPECT_EQ(freq["1300"][3], "4");
    EXPECT_EQ(freq["1304"][3], "4");
    EXPECT_EQ(freq["1305"][3], "0");
    auto nucleotide = rowsOf(in.report("_del_nucleotide_frequency_treatment.txt"));
    EXPECT_EQ(nucleotide["1304"][6], "4");
    EXPECT_EQ(nucleotide["1304"][11], "40.00");
    EXPECT_EQ(nucleotide["1305"][6], "0");

    // An N base changes no nucleotide count: all ten reads show the reference.
    nucleotide = rowsOf(in.report("_mix_nucleotide_frequency_treatment.txt"));
    const std::string columns = "AGCT";
    const size_t refColumn = 2 + columns.find(ref[1680]);
    EXPECT_EQ(nucleotide["1680"][1], ref.substr(1680, 1));
    EXPECT_EQ(nucleotide["1680"][refColumn], "10");
    const size_t altColumn = 2 + columns.find(mutate(ref.substr(1620, 1), 0)[0]);
    EXPECT_EQ(rowsOf(in.report("_mix_nucleotide_frequency_treatment.txt"))["1620"][altColumn], "5");
    EXPECT_EQ(rowsOf(in.report("_mix_nucleotide_frequency_control.txt"))["1620"][altColumn], "0");

    // Candidates with their own supporting reads; none of the mock's: ".".
    const std::vector<std::string> mutations = splitLines(in.report("_mix_mutations.txt"));
    ASSERT_EQ(mutations.size(), 4u);
    for (size_t i = 1; i < mutations.size(); ++i) {
        std::vector<std::string> f = splitTabs(mutations[i]);
        ASSERT_EQ(f.size(), 14u);
        EXPECT_EQ(f[6], ".");
        EXPECT_EQ(f[7], "mix");
    }
    EXPECT_EQ(splitTabs(mutations[1])[1], "1620");
    EXPECT_EQ(splitTabs(mutations[2])[1], "1651");
    EXPECT_EQ(splitTabs(mutations[2])[2], "1652");
    EXPECT_EQ(splitTabs(mutations[2])[4], "-");
    EXPECT_EQ(splitTabs(mutations[2])[13], "-2");
    EXPECT_EQ(splitTabs(mutations[3])[4], "N");

    // A target without reads: headers, rows of zeros, no indel sizes.
    EXPECT_EQ(splitLines(in.report("_empty_mutations.txt")).size(), 1u);
    EXPECT_EQ(splitLines(in.report("_empty_non_ref.txt")).size(), 1u);
    freq = rowsOf(in.report("_empty_mutations_frequency_control.txt"));
    ASSERT_EQ(freq.size(), 51u);
    EXPECT_EQ(freq["2650"], (std::vector<std::string>{"2650", "0", "0", "0", "0", "0", "0.00", "0.00", "0.00", "0.00",
                                                      "0.00"}));
    nucleotide = rowsOf(in.report("_empty_nucleotide_frequency_treatment.txt"));
    EXPECT_EQ(nucleotide["2600"][2] + nucleotide["2600"][3] + nucleotide["2600"][11], "000.00");
    EXPECT_EQ(readFile(in.out.file("o_empty_normalized_indel_size_ratio_treatment.txt")), "");
}

// One target over every case, walked in shards shorter than it: an edit
// whose edited reads are the others (mock "high") counts every other read of
// the window, also reads the walk reaches only long after the edit, and the
// tables do not depend on the shards and steps.
TEST_F(GeneEditMetrics, LongTargetCountsItsWholeWindowInAnyWalk)
{
    bed = in.bed("c1\t900\t2700\tall\n", "all.bed");
    const std::vector<std::string> suffixes = {"_summary.txt",
                                               "_all_mutations.txt",
                                               "_all_normalized_indel_size_ratio_treatment.txt",
                                               "_all_nucleotide_frequency_treatment.txt",
                                               "_all_nucleotide_frequency_control.txt",
                                               "_all_mutations_frequency_treatment.txt",
                                               "_all_mutations_frequency_control.txt"};
    const std::vector<std::vector<std::string>> walks = {
        {}, {"--traverse_param", "400/30"}, {"-t", "3", "--traverse_param", "700/100"}};
    std::vector<std::string> first;
    for (const std::vector<std::string>& walk : walks) {
        const CommandResult r = in.run(
            {"--treated_sample", "T", "--mock_sample", "M", "--max_fisher_pv", "1", "--target_list", bed}, walk);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> reports;
        for (const std::string& suffix : suffixes)
            reports.push_back(in.report(suffix));
        if (first.empty())
            first = reports;
        else
            EXPECT_EQ(reports, first) << walk.back();
    }
    // Treated: the 40 reads without the "high" allele, which hold every other
    // edit; mock: its 32 reads without it.
    EXPECT_EQ(splitLines(first[0])[1], "all\t50\t50\t40\t7\t4\t11\t0\t40\t40\t80.00\t14.00\t8.00\t22.00\t80.00\t80.00\t32"
                                       "\t0\t0\t0\t0\t32\t32\t64.00\t0.00\t0.00\t0.00\t64.00\t64.00");
    EXPECT_EQ(rowsOf(first[5])["2050"][1], "40");
    EXPECT_EQ(rowsOf(first[6])["2050"][1], "32");
}

} // namespace
