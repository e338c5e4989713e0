// AlignmentStat and InsertSizeMetricAlgo against picard's
// CollectAlignmentSummaryMetrics and CollectInsertSizeMetrics on simulated,
// duplicate-marked pairs with unmapped reads that start with adapter
// sequence, and on the same pairs with some rewritten to RF and tandem
// orientation; and the same tables for any thread count and shard size.
#include "algo/metrics/AlignmentStat.h"
#include "algo/metrics/metrics_test_util.h"
#include "support/MetricsData.h"
#include "support/MetricsTables.h"
#include "support/PicardRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace metrics_test;

namespace {

// Comparing against this empty list makes a failed expectation print the differences themselves.
const std::vector<std::string> kNoDifferences;

// Letters other than upper-case A, C, G and T, lower-case ones included, become N.
std::string reverseComplement(const std::string& s)
{
    std::string rc(s.rbegin(), s.rend());
    for (char& c : rc)
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
    return rc;
}

// The input's records plus 300 unmapped reads (half single, half first reads
// of unmapped pairs) starting with a 16-base adapter window, some reverse
// complemented, some with one substitution, some only 15 bases of it; with
// rewriteOrientation, the strand bits of about one mapped pair in ten are
// flipped (RF) and of another one in ten cleared (tandem).
std::string withAdaptersAndOrientations(const std::string& input, const std::string& path, bool rewriteOrientation)
{
    std::string header;
    std::vector<std::string> records;
    splitSam(mustRun({"/usr/bin/samtools", "view", "-h", input}), header, records);
    std::string sam = header;
    for (std::string r : records) {
        std::vector<std::string> f = splitTabs(r);
        // The decision hangs on a hash of the read name, so both records of a pair get the same
        // treatment. Unsigned arithmetic lets the hash wrap for long names.
        unsigned h = 0;
        for (char c : f[0])
            h = h * 31 + (unsigned char)c;
        int flag = std::stoi(f[1]);
        // Paired (0x1) with neither the read (0x4) nor its mate (0x8) unmapped; the other records
        // keep their flags.
        if (rewriteOrientation && (flag & 0xd) == 1) {
            // Flipping 0x30 swaps the strands of read and mate: flag 99 becomes 83 and its mate's
            // 147 becomes 163. Positions and TLEN stay, so an inward pair now points outward.
            // Clearing both bits puts both reads on the forward strand.
            if (h % 10 == 0)
                flag ^= 0x30;
            else if (h % 10 == 1)
                flag &= ~0x30;
        }
        f[1] = std::to_string(flag);
        for (size_t i = 0; i < f.size(); ++i)
            sam += f[i] + (i + 1 < f.size() ? "\t" : "\n");
    }
    // The fixed seed makes the added reads the same in each run.
    std::mt19937 rng(3);
    auto random = [&](size_t n) {
        std::string s;
        while (s.size() < n)
            s += "ACGT"[rng() & 3];
        return s;
    };
    const std::vector<std::string>& adapters = AlignmentStat::defaultAdapters();
    const std::string qual(100, 'I');
    for (int i = 0; i < 300; ++i) {
        const std::string& a = adapters[rng() % adapters.size()];
        // The start is drawn from 0 to size - 17, so an adapter must be longer than 16 bases; with
        // 20 bases the starts are 0 to 3.
        std::string w = a.substr(rng() % (a.size() - 16), 16);
        // An N of the adapter gets a random base, so the read itself has no no-calls.
        for (char& c : w)
            c = c == 'N' ? "ACGT"[rng() & 3] : c;
        if (rng() % 3 == 0)
            w = reverseComplement(w);
        // The replacement differs from the old base in either case: A becomes C, anything else
        // becomes A.
        if (rng() % 3 == 0) {
            const size_t k = rng() % 16;
            w[k] = w[k] == 'A' ? 'C' : 'A';
        }
        if (rng() % 5 == 0)
            w[15] = w[15] == 'A' ? 'C' : 'A';   // with the substitution above, often two differences
        // 16 adapter bases and 84 random ones give the 100 bases that the quality string covers.
        const std::string seq = w + random(84), name = "adapter" + std::to_string(i);
        // Flag 4 is a single unmapped read; 77 and 141 are the first and second read of a pair
        // with both ends unmapped. The second read is random, so the adapter start is in the
        // first.
        if (i % 2)
            sam += name + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:rg1\n";
        else
            sam += name + "\t77\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:rg1\n" + name +
                   "\t141\t*\t0\t0\t*\t*\t0\t0\t" + random(100) + "\t" + qual + "\tRG:Z:rg1\n";
    }
    // No position was changed, and the added reads have none, so they belong after the mapped
    // records in coordinate order.
    samToIndexedBam(sam, path);
    return path;
}

// peer's rows put in the order of ours by the key column (missing rows left out).
MetricsTable inOrderOf(const MetricsTable& ours, const MetricsTable& peer, const std::string& key)
{
    MetricsTable t;
    t.columns = peer.columns;
    // The key may stand at a different index in the two tables, so it is looked up in both.
    const size_t a = ours.column(key), b = peer.column(key);
    // Peer rows whose key is not in ours are dropped as well. A comparison on the result therefore
    // can't show a row that only the peer has, which is why the test checks the categories and the
    // number of orientations separately.
    for (const auto& row : ours.rows)
        for (const auto& p : peer.rows)
            if (b < p.size() && a < row.size() && p[b] == row[a])
                t.rows.push_back(p);
    return t;
}

// One driver run writes both outputs, told apart by the suffixes .aln and .is.
std::vector<StageRun> bothStages(const std::string& prefix)
{
    return {{"AlignmentStat", {}, prefix + ".aln"}, {"InsertSizeMetricAlgo", {}, prefix + ".is"}};
}

// Hands Picard the same adapter list that AlignmentStat uses by default, one argument per adapter.
std::vector<std::string> adapterArguments()
{
    std::vector<std::string> args;
    for (const std::string& a : AlignmentStat::defaultAdapters())
        args.push_back("ADAPTER_SEQUENCE=" + a);
    return args;
}

}  // namespace

TEST(SummaryInsertPeer, AdapterReadsAndPairOrientationsMatchPicard)
{
    const SharedMetricsData data = sharedMetricsData(10000, 7);
    ScratchDir dir;
    const struct {
        const char* what;
        bool rewrite;
    } inputs[] = {{"FR pairs and adapter reads", false}, {"RF and tandem pairs too", true}};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.what);
        const std::string tag = in.rewrite ? "rewritten" : "plain";
        const std::string bam = withAdaptersAndOrientations(data.bam, dir.file(tag + ".bam"), in.rewrite);
        CommandResult run = runStages(DRIVER_PATH, {"-r", data.ref, "-i", bam}, bothStages(dir.file(tag)));
        ASSERT_EQ(run.status, 0) << run.err;

        // 100000 is also the stage's own limit for |TLEN|, above which a pair is chimeric.
        std::vector<std::string> args = {"I=" + bam, "O=" + dir.file(tag + ".p.aln"), "R=" + data.ref,
                                         "MAX_INSERT_SIZE=100000"};
        for (const std::string& a : adapterArguments())
            args.push_back(a);
        runPicard("CollectAlignmentSummaryMetrics", args);
        // The stages run without options here, so these two values have to agree with the defaults
        // of InsertSizeMetricAlgo.
        runPicard("CollectInsertSizeMetrics", {"I=" + bam, "O=" + dir.file(tag + ".p.is"),
                                               "H=" + dir.file(tag + ".p.pdf"), "DEVIATIONS=10", "MINIMUM_PCT=0.05"});

        const MetricsTable ours = readOurMetrics(dir.file(tag + ".aln")).at(0);
        const MetricsTable peer = readPicardMetrics(dir.file(tag + ".p.aln")).metrics;
        std::vector<std::string> categories;
        for (size_t r = 0; r < ours.rows.size(); ++r)
            categories.push_back(ours.cell(r, "CATEGORY"));
        // The row numbers used below rest on this order: 2 is PAIR and 3 is UNPAIRED, the category
        // of the single adapter reads.
        EXPECT_EQ(categories, (std::vector<std::string>{"FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR", "UNPAIRED"}));
        EXPECT_EQ(compareMetricTables(ours, inOrderOf(ours, peer, "CATEGORY")), kNoDifferences);
        // The data does exercise adapters and chimeras.
        EXPECT_NE(ours.cell(3, "PCT_ADAPTER"), "0.000000");
        // Strictly between 0 and 1, so the category holds both reads that match an adapter and
        // reads that don't.
        EXPECT_NE(ours.cell(3, "PCT_ADAPTER"), "1.000000");
        if (in.rewrite) {
            EXPECT_NE(ours.cell(2, "PCT_CHIMERAS"), "0.000000");
        }

        const std::vector<MetricsTable> ourIs = readOurMetrics(dir.file(tag + ".is"));
        const PicardMetrics peerIs = readPicardMetrics(dir.file(tag + ".p.is"));
        // Stops here on a wrong count, since the lines below index both tables.
        ASSERT_EQ(ourIs.size(), 2u);
        // Rewriting about a tenth of the pairs each way puts TANDEM and RF above the 5 percent
        // share an orientation needs to be reported.
        EXPECT_EQ(ourIs[0].rows.size(), in.rewrite ? 3u : 1u);
        EXPECT_EQ(compareMetricTables(ourIs[0], inOrderOf(ourIs[0], peerIs.metrics, "PAIR_ORIENTATION")),
                  kNoDifferences);
        // Picard orders the count columns differently.
        std::vector<std::string> ourColumns = ourIs[1].columns, peerColumns = peerIs.histogram.columns;
        std::sort(ourColumns.begin(), ourColumns.end());
        std::sort(peerColumns.begin(), peerColumns.end());
        EXPECT_EQ(ourColumns, peerColumns);
        // Histogram rows are matched by insert size, so a size missing on Picard's side leaves our
        // row without a partner.
        EXPECT_EQ(compareMetricTables(ourIs[1], inOrderOf(ourIs[1], peerIs.histogram, "insert_size")), kNoDifferences);
    }

    // Read groups, samples and libraries do not split these tables.
    const std::string single = dir.file("single"), multi = dir.file("multi");
    for (const auto& [bam, prefix] : {std::pair{data.bam, single}, std::pair{data.multiSampleBam(), multi}}) {
        CommandResult run = runStages(DRIVER_PATH, {"-r", data.ref, "-i", bam}, bothStages(prefix));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // The first line holds the command line, whose paths differ between the two runs.
    EXPECT_EQ(afterFirstLine(multi + ".aln"), afterFirstLine(single + ".aln"));
    EXPECT_EQ(afterFirstLine(multi + ".is"), afterFirstLine(single + ".is"));
}

TEST(SummaryInsertDeterminism, SameTablesForAnyThreadCountAndShardSize)
{
    MetricsData data(4000, 9);
    ScratchDir dir;
    const std::string bam = withAdaptersAndOrientations(data.bam, dir.file("in.bam"), true);
    // The first entry, one thread with the default shards, gives the tables the others must
    // reproduce.
    const std::vector<std::vector<std::string>> settings = {
        {"-t", "1"},
        {"-t", "8"},
        {"-t", "8", "--traverse_param", "50000/100"},
        {"-t", "3", "--traverse_param", "2000/300"},
    };
    std::string first[2];
    for (size_t k = 0; k < settings.size(); ++k) {
        std::vector<std::string> args = {"-r", data.ref, "-i", bam};
        args.insert(args.end(), settings[k].begin(), settings[k].end());
        const std::string prefix = dir.file("run" + std::to_string(k));
        CommandResult run = runStages(DRIVER_PATH, args, bothStages(prefix));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string texts[2] = {afterFirstLine(prefix + ".aln"), afterFirstLine(prefix + ".is")};
        for (int i = 0; i < 2; ++i) {
            // Run 0 only records its texts; index 0 is the alignment summary, 1 the insert sizes.
            if (k == 0)
                first[i] = texts[i];
            else
                EXPECT_EQ(texts[i], first[i]) << (i ? "InsertSizeMetricAlgo" : "AlignmentStat") << " with "
                                              << settings[k][1];
        }
    }
    // Guards the test data: the compared tables must contain more than the usual FR orientation.
    EXPECT_NE(first[1].find("\tTANDEM\t"), std::string::npos) << first[1];
}
