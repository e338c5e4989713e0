// CollectVCMetrics against picard CollectVariantCallingMetrics on calls made
// by bcftools and by freebayes from simulated two-sample reads, with every second site of the
// simulation's truth as the known sites.
#include "algo/metrics/metrics_test_util.h"
#include "support/MetricsData.h"
#include "support/MetricsTables.h"
#include "support/PicardRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace metrics_test;

namespace {

// The table's rows whose first column is the sample; the rest dropped.
MetricsTable rowsOf(const MetricsTable& table, const std::string& sample)
{
    MetricsTable out;
    out.columns = table.columns;
    for (const auto& row : table.rows)
        if (row.at(table.column("SAMPLE_ALIAS")) == sample)
            out.rows.push_back(row);
    return out;
}

// picard prints "?" for a ratio without a denominator, which is 0 here.
MetricsTable questionMarksAsZero(MetricsTable table)
{
    for (auto& row : table.rows)
        for (std::string& cell : row)
            if (cell == "?")
                cell = "0";
    return table;
}

// Our tables and picard's for one call set: every shared column of the
// summary and of each sample's row agrees.
void expectSameAsPicard(const ScratchDir& dir, const std::string& ref, const std::string& calls,
                        const std::string& known, const std::string& tag)
{
    const std::string ours = dir.file(tag + ".ours");
    CommandResult run =
        runStages(DRIVER_PATH, {"-r", ref, "-t", "4"}, {{"CollectVCMetrics", {"-v", calls, "-d", known}, ours}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string dict = dir.file(tag + ".dict");
    mustRun({"/usr/bin/samtools", "dict", "-o", dict, ref});
    const std::string peer = dir.file(tag + ".peer");
    runPicard("CollectVariantCallingMetrics",
              {"INPUT=" + calls, "DBSNP=" + known, "SEQUENCE_DICTIONARY=" + dict, "OUTPUT=" + peer});

    const MetricsTable ourSummary = readOurMetrics(ours + ".variant_calling_summary_metrics").at(0);
    const MetricsTable peerSummary =
        questionMarksAsZero(readPicardMetrics(peer + ".variant_calling_summary_metrics").metrics);
    EXPECT_EQ(joinLines(compareMetricTables(ourSummary, peerSummary)), "") << tag;
    EXPECT_GT(std::stoll(ourSummary.cell(0, "TOTAL_SNPS")), 20) << tag;
    EXPECT_GT(std::stoll(ourSummary.cell(0, "NUM_IN_DB_SNP")), 5) << tag;

    const MetricsTable ourDetail = readOurMetrics(ours + ".variant_calling_detail_metrics").at(0);
    const MetricsTable peerDetail =
        questionMarksAsZero(readPicardMetrics(peer + ".variant_calling_detail_metrics").metrics);
    ASSERT_EQ(ourDetail.rows.size(), 2u) << tag;
    for (const char* sample : {"s1", "s2"})
        EXPECT_EQ(joinLines(compareMetricTables(rowsOf(ourDetail, sample), rowsOf(peerDetail, sample))), "")
            << tag << " " << sample;
}

}  // namespace

TEST(CollectVCMetricsPeer, BcftoolsAndFreebayesCallsMatchPicard)
{
    // The calls need no duplicate marks: the simulated pairs as they are aligned.
    const SimulatedReads sim(20000, 5);
    ScratchDir dir;
    const std::string bam = splitIntoThreeReadGroups(sim.bam, sim.dir, "multi.bam");

    const std::string pileup = dir.file("pileup.bcf");
    mustRun({"/usr/bin/bcftools", "mpileup", "-a", "AD", "-f", sim.ref, "-Ob", "-o", pileup, bam});
    const std::string calls = dir.file("calls.vcf.gz");
    mustRun({"/usr/bin/bcftools", "call", "-mv", "-Oz", "-o", calls, pileup});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", calls});

    // Every second truth site, under a header naming the reference's contigs.
    const std::string truth = sim.dir.file("sim.mutations.vcf");
    std::string header = "##fileformat=VCFv4.2\n";
    for (const auto& [name, length] : sim.contigs)
        header += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ">\n";
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::string body;
    int n = 0;
    for (const std::string& line : splitLines(readFile(truth))) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f = splitTabs(line);
        if (n++ % 2 == 0)
            body += f[0] + "\t" + f[1] + "\t.\t" + f[3] + "\t" + f[4] + "\t.\t.\t.\n";
    }
    ASSERT_GT(n, 50);
    const std::string unsorted = dir.file("known.unsorted.vcf");
    std::ofstream(unsorted) << header << body;
    const std::string known = dir.file("known.vcf.gz");
    mustRun({"/usr/bin/bcftools", "sort", "-Oz", "-o", known, unsorted});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", known});

    expectSameAsPicard(dir, sim.ref, calls, known, "bcftools");
    const std::string ours = dir.file("bcftools.ours");
    const MetricsTable ourSummary = readOurMetrics(ours + ".variant_calling_summary_metrics").at(0);
    EXPECT_GT(std::stoll(ourSummary.cell(0, "TOTAL_INDELS")), 2);

    // TOTAL_SNPS: the passing biallelic SNP records with a non-reference genotype.
    const std::string counted = mustRun({"/usr/bin/bcftools", "view", "-H", "-f", "PASS,.", "-m2", "-M2", "-v",
                                         "snps", "-i", "GT=\"alt\"", calls});
    EXPECT_EQ(std::to_string(splitLines(counted).size()), ourSummary.cell(0, "TOTAL_SNPS"));

    // In one pass with a read-metrics stage the tables are the same.
    const std::string withReads = dir.file("with_reads");
    CommandResult run = runStages(DRIVER_PATH, {"-r", sim.ref, "-i", bam, "-t", "8"},
                    {{"CollectVCMetrics", {"-v", calls, "-d", known}, withReads},
                     {"QualityYield", {}, dir.file("qy.txt")}});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* ext : {".variant_calling_summary_metrics", ".variant_calling_detail_metrics"})
        EXPECT_EQ(afterFirstLine(withReads + ext), afterFirstLine(ours + ext)) << ext;

    // freebayes writes complex and multi-allelic records with allele depths;
    // one contig holds dozens of the latter, and freebayes costs the test most.
    const std::string fbPlain = dir.file("freebayes.vcf");
    std::ofstream(fbPlain) << mustRun({"/usr/bin/freebayes", "-f", sim.ref, "-r", "chrB", bam});
    mustRun({"/usr/bin/bgzip", "-f", fbPlain});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", fbPlain + ".gz"});
    expectSameAsPicard(dir, sim.ref, fbPlain + ".gz", known, "freebayes");
}
