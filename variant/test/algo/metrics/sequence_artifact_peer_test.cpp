// SequenceArtifactMetricsAlgo against picard CollectSequencingArtifactMetrics
// (and ConvertSequencingArtifactToOxoG for the oxidation table) on simulated
// reads of a chromosome-20 slice in three libraries of two samples, with
// every second simulated site as known sites; and the same files for any
// thread count and shard size.
#include "algo/metrics/metrics_test_util.h"
#include "support/MadeOnce.h"
#include "support/MetricsData.h"
#include "support/PicardRunner.h"
#include "support/ProgramStamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

// Made once per build of this program and shared by its test processes,
// which read the files only.
struct Data {
    Data()
        : dir(madeOnce("sequence-artifact-chr20", "Chr20Simulation 30000000 60000 12000 3 0.01; " + programStamp(),
                       make)),
          ref(dir + "/ref.fa"), bam(dir + "/three.bam"), known(dir + "/known.vcf.gz")
    {
    }

    static void make(const std::string& dir)
    {
        const Chr20Simulation sim(30000000, 60000, 12000, 3, 0.01);
        splitIntoThreeReadGroups(sim.bam, sim.dir, "three.bam");
        const std::string all = mustRun({"/usr/bin/bcftools", "view", sim.truth});
        std::string kept;
        int n = 0;
        for (const std::string& line : splitLines(all))
            if (line[0] == '#' || n++ % 2 == 0)
                kept += line + "\n";
        const std::string plain = sim.dir.file("known.vcf"), known = sim.dir.file("known.vcf.gz");
        std::ofstream(plain) << kept;
        mustRun({"/usr/bin/bcftools", "view", "-Oz", "-o", known, plain});
        mustRun({"/usr/bin/bcftools", "index", "-t", known});
        copyFiles(sim.dir.path(), dir,
                  {"ref.fa", "ref.fa.fai", "three.bam", "three.bam.bai", "known.vcf.gz", "known.vcf.gz.tbi"});
    }

    std::string dir, ref, bam, known;
};

const Data& data()
{
    static const Data d;
    return d;
}

using Row = std::map<std::string, std::string>;

struct Rows {
    std::vector<std::string> columns;
    std::vector<Row> rows;
};

// Our file: command line, header, rows. picard's: the table after
// "## METRICS CLASS" up to the first empty line.
Rows readRows(const std::string& path, bool picard)
{
    const std::vector<std::string> lines = splitLines(readFile(path));
    size_t at = 1;
    if (picard) {
        at = 0;
        while (at < lines.size() && lines[at].rfind("## METRICS CLASS", 0) != 0)
            ++at;
        ++at;
    }
    Rows out;
    if (at >= lines.size())
        return out;
    out.columns = splitTabs(lines[at]);
    for (size_t i = at + 1; i < lines.size() && !lines[i].empty(); ++i) {
        const std::vector<std::string> cells = splitTabs(lines[i]);
        Row r;
        for (size_t k = 0; k < cells.size() && k < out.columns.size(); ++k)
            r[out.columns[k]] = cells[k];
        out.rows.push_back(r);
    }
    return out;
}

// Rates: picard prints up to six decimals without trailing zeros, rounding
// halves to even after binary conversion; ours rounds halves away from zero
// through single precision (0.0078125 gives 0.007813, picard 0.007812). So
// rates agree within one unit of the sixth decimal; everything else exactly.
bool sameCell(const std::string& ours, const std::string& peer, bool rate)
{
    if (!rate)
        return ours == peer;
    return std::abs(std::stod(ours) - std::stod(peer)) < 1.0000001e-6;
}

// Matches rows by the key columns and compares the given columns (all of
// ours when empty); returns the differences.
std::string compareRows(const Rows& ours, const Rows& peer, const std::vector<std::string>& key,
                        const std::vector<std::string>& only = {})
{
    std::string diffs;
    if (ours.columns != peer.columns && only.empty())
        diffs += "columns differ\n";
    if (ours.rows.size() != peer.rows.size())
        diffs += "row counts " + std::to_string(ours.rows.size()) + " " + std::to_string(peer.rows.size()) + "\n";
    std::map<std::string, const Row*> byKey;
    auto keyOf = [&](const Row& r) {
        std::string k;
        for (const std::string& c : key)
            k += r.at(c) + "|";
        return k;
    };
    for (const Row& r : peer.rows)
        byKey[keyOf(r)] = &r;
    for (const Row& r : ours.rows) {
        const auto it = byKey.find(keyOf(r));
        if (it == byKey.end()) {
            diffs += "no peer row " + keyOf(r) + "\n";
            continue;
        }
        for (const std::string& c : only.empty() ? ours.columns : only) {
            const bool rate = c.find("RATE") != std::string::npos;
            if (!sameCell(r.at(c), it->second->at(c), rate))
                diffs += keyOf(r) + " " + c + ": " + r.at(c) + " vs " + it->second->at(c) + "\n";
        }
    }
    return diffs;
}

void expectSameAsPicard(int contextSize)
{
    const Data& d = data();
    ScratchDir dir;
    const std::string ours = dir.file("ours"), peer = dir.file("peer");
    const std::string c = std::to_string(contextSize);
    CommandResult run = runStages(DRIVER_PATH, {"-r", d.ref, "-i", d.bam, "-t", "4"},
                                  {{"SequenceArtifactMetricsAlgo", {"--dbsnp", d.known, "--context_size", c}, ours}});
    ASSERT_EQ(run.status, 0) << run.err;
    runPicard("CollectSequencingArtifactMetrics", {"I=" + d.bam, "O=" + peer, "R=" + d.ref, "DB_SNP=" + d.known,
                                                   "CONTEXT_SIZE=" + c});
    runPicard("ConvertSequencingArtifactToOxoG", {"INPUT_BASE=" + peer, "OUTPUT_BASE=" + peer, "R=" + d.ref});

    const std::vector<std::string> cell = {"LIBRARY", "REF_BASE", "ALT_BASE", "CONTEXT"};
    const std::vector<std::string> sub = {"LIBRARY", "REF_BASE", "ALT_BASE"};
    for (const char* suffix : {".pre_adapter_detail_metrics", ".bait_bias_detail_metrics"}) {
        const Rows o = readRows(ours + suffix, false);
        EXPECT_EQ(o.rows.size(), 3u * 12 * (1u << (4 * contextSize))) << suffix;
        EXPECT_EQ(compareRows(o, readRows(peer + suffix, true), cell), "") << suffix << " c=" << c;
    }
    for (const char* suffix : {".pre_adapter_summary_metrics", ".bait_bias_summary_metrics"})
        EXPECT_EQ(compareRows(readRows(ours + suffix, false), readRows(peer + suffix, true), sub), "")
            << suffix << " c=" << c;
    // picard folds the error summary over all libraries; ours has six rows per
    // library, so their sums are compared.
    const Rows errors = readRows(ours + ".error_summary_metrics", false);
    ASSERT_EQ(errors.rows.size(), 18u);
    Rows summed;
    summed.columns = errors.columns;
    for (size_t j = 0; j < 6; ++j) {
        Row r = errors.rows[j];
        int64_t ref = 0, alt = 0;
        for (size_t lib = 0; lib < 3; ++lib) {
            ref += std::stoll(errors.rows[lib * 6 + j].at("REF_COUNT"));
            alt += std::stoll(errors.rows[lib * 6 + j].at("ALT_COUNT"));
        }
        r["REF_COUNT"] = std::to_string(ref);
        r["ALT_COUNT"] = std::to_string(alt);
        r["SUBSTITUTION_RATE"] = std::to_string((double)alt / (double)(ref + alt));
        summed.rows.push_back(r);
    }
    EXPECT_EQ(compareRows(summed, readRows(peer + ".error_summary_metrics", true), {"SUBSTITUTION"}), "")
        << "c=" << c;
    // The oxidation counts agree; picard's converter derives its rates and
    // scores by its own formulas.
    EXPECT_EQ(compareRows(readRows(ours + ".oxog_metrics", false), readRows(peer + ".oxog_metrics", true),
                          {"LIBRARY", "CONTEXT"},
                          {"SAMPLE_ALIAS", "TOTAL_SITES", "TOTAL_BASES", "REF_NONOXO_BASES", "REF_OXO_BASES",
                           "REF_TOTAL_BASES", "ALT_NONOXO_BASES", "ALT_OXO_BASES", "C_REF_REF_BASES",
                           "G_REF_REF_BASES", "C_REF_ALT_BASES", "G_REF_ALT_BASES"}),
              "")
        << "c=" << c;
}

}  // namespace

// Under ctest a setup test makes the data before the tests below; run alone,
// the first of them does.
TEST(SharedData, MakeSequenceArtifactData) { EXPECT_EQ(access(data().bam.c_str(), R_OK), 0); }

TEST(SequenceArtifactPeer, SameAsPicardAtContextSizeOne) { expectSameAsPicard(1); }
TEST(SequenceArtifactPeer, SameAsPicardAtContextSizesZeroAndTwo)
{
    expectSameAsPicard(0);
    expectSameAsPicard(2);
}

// The six files are the same after their first line for 1 and 8 threads and
// for two shard sizes.
TEST(SequenceArtifactPeer, SameFilesForThreadsAndShards)
{
    const Data& d = data();
    ScratchDir dir;
    const std::vector<std::vector<std::string>> settings = {{"-t", "1"},
                                                            {"-t", "8"},
                                                            {"-t", "8", "--traverse_param", "10000/100"},
                                                            {"-t", "3", "--traverse_param", "2000/300"}};
    const char* suffixes[] = {".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics",
                              ".bait_bias_detail_metrics",   ".bait_bias_summary_metrics",
                              ".error_summary_metrics",      ".oxog_metrics"};
    std::vector<std::string> first;
    for (size_t i = 0; i < settings.size(); ++i) {
        std::vector<std::string> args = {"-r", d.ref, "-i", d.bam};
        args.insert(args.end(), settings[i].begin(), settings[i].end());
        const std::string out = dir.file("run" + std::to_string(i));
        CommandResult run = runStages(
            DRIVER_PATH, args, {{"SequenceArtifactMetricsAlgo", {"--dbsnp", d.known, "--context_size", "2"}, out}});
        ASSERT_EQ(run.status, 0) << run.err;
        for (size_t k = 0; k < 6; ++k) {
            const std::string text = afterFirstLine(out + suffixes[k]);
            if (i == 0)
                first.push_back(text);
            else
                EXPECT_EQ(text, first[k]) << suffixes[k] << " setting " << i;
        }
    }
}
