// The amplicon table: accepted and rejected lines, option errors (an
// existing metrics file survives option parsing), matching by start, end or
// both ends within the tolerance, and counts from clones reported once.
#include "readdata/filters/ReadLite.h"
#include "readdata/filters/TrimPrimer.h"
#include "readdata/filters/read_transform_test_util.h"
#include "readdata/reference/FAHandle.h"

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Gives each test a scratch directory with an indexed one-contig reference and numbered table
// files. load() below writes a table there, runs option parsing and then init on a new TrimPrimer,
// and returns it with the messages printed; tests that need clones, metrics or single reads drive
// TrimPrimer directly.
struct Tables {
    Tables()
    {
        ref = dir.file("ref.fa");
        std::ofstream fa(ref);
        fa << ">chr1\n";
        // 50 lines of 60 bases make chr1 3000 long; the amplicons in the tests have to lie within
        // that.
        for (int i = 0; i < 50; ++i)
            fa << std::string(60, "ACGT"[i % 4]) << "\n";
        // Closed by hand because the stream is still in scope when samtools reads the file;
        // unflushed bases would be missing from the index.
        fa.close();
        mustRun({"/usr/bin/samtools", "faidx", ref});
    }
    std::string write(const std::string& text)
    {
        // A new number for each call keeps an earlier table from being overwritten.
        std::string path = dir.file("t" + std::to_string(++count) + ".txt");
        std::ofstream(path) << text;
        return path;
    }
    ScratchDir dir;
    std::string ref;
    int count = 0;
};

// The trimmer is kept even when loading failed, so that a test can see how many amplicons had been
// taken in by then.
struct Loaded {
    std::unique_ptr<TrimPrimer> trim;
    bool ok = false;
    std::string err;
};

// Init is skipped when the options are refused. The reference handle ends with this function, so
// tests should use only what init has stored in the trimmer.
Loaded load(Tables& t, const std::string& table, const std::string& options = "")
{
    Loaded l;
    FAHandle reference(t.ref.c_str());
    l.trim = std::make_unique<TrimPrimer>("TrimPrimerReadTransform");
    testing::internal::CaptureStderr();
    l.ok = l.trim->setOptions(("amplicon_table=" + t.write(table) + options + ",calc_stat=0").c_str()) &&
           l.trim->init(&reference);
    l.err = testing::internal::GetCapturedStderr();
    return l;
}

// One line is separated by spaces and the other by tabs, on opposite strands. The amplicons
// overlap: [1000, 1200) and [1100, 1300).
const char* kTwo = "chr1 1000 1200 a1 0 + 1020 1180\nchr1\t1100\t1300\ta2\t0\t-\t1125\t1280\n";

}  // namespace

TEST(AmpliconTable, LinesAcceptedAndRejected)
{
    Tables t;
    struct Case {
        std::string table;
        std::string want;   // empty: loads
        size_t amplicons;
    };
    // Runs of spaces count as one separator, while two tabs in a row fail to parse. The first bad
    // line ends the loading: the good line after "PCR start > PCR end" is not taken in.
    const std::vector<Case> cases = {
        {std::string("track x\nbrowser y\n#c\n\n   \n") + kTwo, "", 2},
        {"chr1   1000   1200  a 0 + 1020 1180\n", "", 1},
        {"chr1\t\t1000\t1200\ta\t0\t+\t1020\t1180\n", "Failed to parse line 1\n", 0},
        {"chr1 1000 1200 a 0 + 1020\n", "Failed to parse line 1\n", 0},
        {"chr1 100 90 a 0 + 95 95\nchr1 1000 1200 a 0 + 1020 1180\n", "PCR start > PCR end at line 1\n", 0},
        {"chr1 x 1200 a 0 + 1020 1180\n", "Invalid PCR start value x at line 1\n", 0},
        {"chr1 1000 1200 a 0 + -1 1180\n", "Invalid insert start value -1 at line 1\n", 0},
        {"chr1 1000 1200 a 0 + 990 1180\n", "insert start < PCR start at line 1\n", 0},
        {"chr1 1000 1200 a 0 + 1020 1210\n", "PCR end < insert end at line 1\n", 0},
        {"chr1 1000 1200 a 0 + 1020 1180\nchr1 1000 1200 b 0 + 1030 1170\n", "Duplictated amplicon at line 2\n", 1},
        {"chr2 1000 1200 a 0 + 1020 1180\n", "contig chr2 in the amplicon table don't match the reference", 1},
        // A line longer than any fixed buffer is one line.
        {"chr1 1000 1200 a 0 + 1020 1180 " + std::string(0, ' ') + "\n# " + std::string(3000, 'x') +
             "\nchr1 1300 1400 " + std::string(2000, 'n') + " 0 + 1320 1380\n",
         "", 2},
    };
    for (const Case& c : cases) {
        Loaded l = load(t, c.table);
        EXPECT_EQ(l.ok, c.want.empty()) << c.table << l.err;
        if (!c.want.empty()) {
            EXPECT_NE(l.err.find(c.want), std::string::npos) << c.table << l.err;
        }
        EXPECT_EQ(l.trim->amplicons.size(), c.amplicons) << c.table;
    }
    Loaded good = load(t, kTwo);
    ASSERT_TRUE(good.ok);
    // The stored bases span the whole amplicon with its primers, 1300 - 1100 = 200, not just the
    // insert.
    EXPECT_EQ(good.trim->amplicons[1].bases.size(), 200u);
    // Ids count from 0 in table order.
    EXPECT_EQ(good.trim->amplicons[1].id, 1);
}

TEST(AmpliconTable, OptionErrorsKeepAnExistingMetricsFile)
{
    Tables t;
    const std::string metrics = t.dir.file("metrics.txt");
    std::ofstream(metrics) << "keep me\n";
    const std::string table = "amplicon_table=" + t.write(kTwo);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"clip=Soft", "X: Unknown clip value Soft\n"},
        {"amplicon_tag=ABC", "Invalid amplicon_tag 'ABC': 2 bytes exact\n"},
        {"align_tol=101", "X: align_tol val 101 is out of range [0, 100]\n"},
        {"trim_base_qual=-1", "X: trim_base_qual val -1 is out of range [0, 255]\n"},
        {"bogus=1", "X: Unknown option bogus\n"},
        {"metrics=" + t.dir.file("no/such/dir/m.txt"), "Failed to open file "},
    };
    for (const auto& [option, message] : cases) {
        TrimPrimer trim("X");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(trim.setOptions((table + "," + option).c_str())) << option;
        std::string err = testing::internal::GetCapturedStderr();
        // Only the start of the output is compared, since the message about opening a file goes on
        // after the expected text.
        EXPECT_EQ(err.substr(0, message.size()), message) << option;
    }
    {
        TrimPrimer trim("X");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(trim.setOptions("clip=soft"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "X: requires amplicon_table\n");
    }
    TrimPrimer trim("X");
    EXPECT_TRUE(trim.setOptions((table + ",metrics=" + metrics + ",calc_stat=0").c_str()));
    // Asking for a metrics file keeps counting on, even though calc_stat=0 follows it in the
    // options.
    EXPECT_EQ(trim.calc_stat, 1);
    // Read while the trimmer is still alive, because its destruction is what writes the report.
    std::ifstream in(metrics);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep me");
}

TEST(AmpliconTable, FindsNearestWithinTolerance)
{
    Tables t;
    Loaded l = load(t, kTwo + std::string("chr1 3 150 a3 0 + 20 130\nchr1 1102 1302 a4 0 + 1120 1280\n"));
    ASSERT_TRUE(l.ok) << l.err;
    TrimPrimer& trim = *l.trim;
    trim.currentContig = "chr1";
    struct Case {
        uint32_t b, e;
        // Which ends must match: 1 the start b, 2 the end e, 3 both.
        int mode;
        int want;   // amplicon id, -1 none
    };
    // 1003-1198 is 3 and 2 bases off and matches; 1006-1200 fails on its start despite an exact
    // end. For start 1104 alone, a4 at distance 2 beats a2 at distance 4. Position 0 must still
    // reach a3's start at 3, where subtracting the tolerance from an unsigned value would wrap.
    const std::vector<Case> cases = {
        {1003, 1198, 3, 0}, {1006, 1200, 3, -1}, {1000, 1200, 3, 0},
        {1100, 1300, 3, 1}, {1101, 1301, 3, 1},   // a2 (distance 2) and a4 (2): the first met
        {1104, 1104, 1, 3}, {1104, 1104, 2, -1}, {1301, 1301, 2, 1},
        {0, 0, 1, 2},                            // a start below the tolerance
        {1000, 1000, 2, -1},
    };
    for (const Case& c : cases) {
        const Amplicon* a = trim.findAmplicon(c.b, c.e, c.mode);
        EXPECT_EQ(a ? a->id : -1, c.want) << c.b << "-" << c.e << " mode " << c.mode;
    }
    // A contig without amplicons gives no match, and neither does a null contig below.
    trim.currentContig = "chr2";
    EXPECT_EQ(trim.findAmplicon(1000, 1200, 3), nullptr);
    trim.currentContig = nullptr;
    EXPECT_EQ(trim.findAmplicon(1000, 1200, 3), nullptr);
}

TEST(AmpliconTable, CloneCountsReportedOnce)
{
    Tables t;
    const std::string metrics = t.dir.file("m.txt");
    FAHandle reference(t.ref.c_str());
    auto main = std::make_unique<TrimPrimer>("X");
    ASSERT_TRUE(main->setOptions(("amplicon_table=" + t.write(kTwo) + ",metrics=" + metrics).c_str()));
    ASSERT_TRUE(main->init(&reference));
    for (int k = 0; k < 2; ++k) {
        // Each clone is destroyed at the end of its pass, before main, and its counts must appear
        // in main's single report.
        std::unique_ptr<TrimPrimer> clone(main->clone(&reference));
        // The arguments are the amplicons matched by start and by end. The same one twice counts
        // as one match of both ends.
        clone->countMatch(&main->amplicons[0], &main->amplicons[0], 1, 3);
        // Different amplicons count as a start match for the first and as a cross match of the
        // pair; the second gets no end match from this call.
        clone->countMatch(&main->amplicons[0], &main->amplicons[1], 0, 1);
        clone->countMatch(nullptr, &main->amplicons[1], 0, 1);
        ++clone->stats.unmatched;
    }
    testing::internal::CaptureStderr();
    // Destroying the trimmer prints the report and writes the metrics file, so the capture has to
    // surround it.
    main.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Amplicon stat:\ntotal_matched : 6\nmatch_start : 2\nmatch_end : 2\nmatch_both_ends : 2\n"
                   "unmatched : 2\nskipped : 0\ncross_matched : 2\n");
    std::ifstream in(metrics);
    std::stringstream text;
    text << in.rdbuf();
    const std::string dashes(67, '-');
    // The metrics file repeats the stderr report without its title line, then adds a row per
    // amplicon. Starts are written 1-based and ends unchanged, so [1000, 1200) becomes 1001 1200.
    EXPECT_EQ(text.str(), err.substr(err.find('\n') + 1) + dashes +
                              "\nid total_matches match_start match_end match_both chr pcr_start pcr_end "
                              "insert_start insert_end\n0 4 2 0 2 chr1 1001 1200 1021 1180\n"
                              "1 2 0 2 0 chr1 1101 1300 1126 1280\n" +
                              dashes + "\ncross matched:\namp1 amp2 matches\n0 1 2\n");
}

// The per-read decision: an unpaired read whose start matches one amplicon
// and whose end matches another is trimmed only with match_mode=0, against
// the first, on its start side or (trim_mode=1) both sides, and counts a
// cross match; skipped reads count as skipped and unmatched.
TEST(AmpliconTable, PerReadDecision)
{
    Tables t;
    FAHandle reference(t.ref.c_str());
    const std::string table = t.write("chr1 1000 1200 A 0 + 1020 1180\nchr1 1300 1500 B 0 + 1320 1480\n");
    std::vector<Contig> contigs = {{"chr1", 0, 3000}};
    struct Case {
        const char* options;
        uint16_t flag;
        int want;   // amplicon id, -1 none
        // Sides to trim: bit 1 is the start side and bit 2 the end side, so 3 means both.
        int mask;
        int64_t unmatched, skipped, cross;
    };
    // With match_mode=1 the read is left unmatched, yet the cross match is still counted.
    // Secondary (0x100) and supplementary (0x800) reads are skipped before any cross match can be
    // counted.
    const std::vector<Case> cases = {
        {"match_mode=0,trim_mode=0", 0, 0, 1, 0, 0, 1},
        {"match_mode=0,trim_mode=1", 0, 0, 3, 0, 0, 1},
        {"match_mode=1", 0, -1, 0, 1, 0, 1},
        {"match_mode=0", 0x100, -1, 0, 1, 1, 0},
        {"match_mode=0", 0x800, -1, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        transformtest::ReadSpec spec;
        spec.flag = c.flag;
        // The start is 1 base from A's start at 1000, and the end, 1498, is 2 bases from B's end
        // at 1500.
        spec.pos = 1001;
        spec.bases = std::string(497, 'A');   // [1001, 1498)
        std::unique_ptr<BAMRead> read = transformtest::makeRead(spec);
        TrimPrimer trim("X");
        ASSERT_TRUE(trim.setOptions(("amplicon_table=" + table + "," + c.options).c_str()));
        ASSERT_TRUE(trim.init(&reference));
        ReadLiteOnBam view(&contigs, &read->bam);
        int mask = 0;
        const Amplicon* a = trim.matchRead(view, mask);
        EXPECT_EQ(a ? a->id : -1, c.want);
        if (a) {
            EXPECT_EQ(mask, c.mask);
        }
        EXPECT_EQ(trim.stats.unmatched, c.unmatched);
        EXPECT_EQ(trim.stats.skipped, c.skipped);
        // Anything other than exactly one amplicon pair reads as 0 here.
        EXPECT_EQ(trim.stats.cross.size() == 1 ? trim.stats.cross.begin()->second : 0, c.cross);
        trim.calc_stat = 0;   // no report
    }
}
