// Duplicate metrics: the library-size estimate, the table and partial forms
// of the metrics file, the merge of partial files with its refusals, and the
// end-of-run report.
#include "algo/Algo.h"
#include "algo/dedup/DedupMetrics.h"
#include "algo/demo/LocusStat.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Value-initialisation below starts the unlisted counters at zero, so a test names just the ones
// it needs. An index listed twice keeps its last value, because the loop assigns instead of
// adding.
DedupCounter counter(std::initializer_list<std::pair<DedupCounterIndex, int64_t>> values)
{
    DedupCounter c{};
    for (auto [k, v] : values)
        c[k] = v;
    return c;
}

std::string reportOf(const DedupMetrics& m, const std::vector<Histogram>* h, bool withHistogram)
{
    // open_memstream allocates the buffer and brings text and size up to date on fflush or fclose.
    // The stream therefore has to be closed before the string is built, and the buffer is the
    // caller's to free afterwards.
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    printDedupReport(out, m, h, withHistogram);
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
}

// Turns a refusal into a comparable string: the message of an InvalidArgument, or an empty string
// when the text was accepted. Another exception type is not caught here and fails the calling
// test.
std::string addError(DedupMetrics& m, const std::string& path, const std::string& text)
{
    try {
        addPartialMetrics(m, path, text);
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "";
}

TEST(DedupLibrarySize, EstimateTable)
{
    // The estimate is the root x of c / x = 1 - exp(-n / x), with n pairs and c unique pairs. For
    // 1000 and 500, x = 627.5 gives 1000 / 627.5 = 1.594, 1 - exp(-1.594) = 0.797, and 627.5 *
    // 0.797 is about 500. The degenerate inputs are told apart by result: 0 when c is not below n,
    // -1 when c is zero or negative and n is positive.
    struct Case {
        int64_t n, c, expected;
    } cases[] = {
        {1000, 500, 627},             // root 627.50..., truncated as Picard does
        {19067, 19059, 22715549},     // picard MarkDuplicates on the same counts
        {1000, 1000, 0},              // no duplicates: nothing to estimate
        {1000, 1200, 0},
        {0, 0, 0},
        {1000, 0, -1},                // every pair a duplicate
        {1000, -3, -1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(estimateLibrarySize(k.n, k.c), k.expected) << k.n << " " << k.c;
}

// Picard's own estimate of the same counts, from its library: pairs from ten to
// a billion, duplicate fractions from one in a million to 98 percent. Equal
// whenever the library is less than a hundred times the unique pairs; above,
// where the equation's value is down at the last bit of exp, Java's exp and
// the C library's may differ there and move the result by a few parts in a
// billion.
TEST(DedupLibrarySize, EqualsPicardsEstimate)
{
    ScratchDir dir;
    // A fixed seed repeats the same pairs on each run with the same standard library, so a failing
    // pair named by the trace can be reproduced.
    std::mt19937_64 rng(80);
    std::vector<std::pair<int64_t, int64_t>> counts;
    for (int i = 0; i < 3000; ++i) {
        // Drawing the exponent uniformly spreads n evenly over the decades from 10 to 1e9; drawing
        // n itself uniformly would leave hardly any small counts. The duplicate fraction below is
        // drawn the same way.
        const int64_t n = (int64_t)std::pow(10.0, std::uniform_real_distribution<double>(1, 9)(rng));
        const double fraction = std::pow(10.0, std::uniform_real_distribution<double>(-6, std::log10(0.98))(rng));
        // At least one duplicate is taken off, so c stays below n and the equation has a root to
        // find. Small n can lose all its pairs: n = 10 with a fraction of 0.98 rounds 9.8 up to 10
        // and leaves c = 0, which the next test drops.
        const int64_t c = n - std::max<int64_t>(1, (int64_t)std::llround((double)n * fraction));
        if (c > 0)
            counts.emplace_back(n, c);
    }
    {
        std::ofstream in(dir.file("counts.txt"));
        for (const auto& [n, c] : counts)
            in << n << " " << c << "\n";
    }
    // A small heap, one collector thread and the quick compiler, as picard's runs in tests have.
    const CommandResult r = runCommand({"/usr/bin/java", "-Xmx768m", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1",
                                        "-cp", "/usr/share/java/picard.jar",
                                        VARIANT_TEST_SOURCE_DIR + "/algo/dedup/PicardLibrarySize.java",
                                        dir.file("counts.txt")});
    // The two assertions stop the test before the loop, which pairs output line i with counts[i]
    // and would otherwise read past the output or compare unrelated pairs.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> picard = splitLines(r.out);
    ASSERT_EQ(picard.size(), counts.size());
    size_t equal = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const auto [n, c] = counts[i];
        const int64_t theirs = std::stoll(picard[i]), ours = estimateLibrarySize(n, c);
        SCOPED_TRACE(std::to_string(n) + " pairs, " + std::to_string(c) + " unique");
        // With c = 1000 unique pairs, an estimate of 99,999 must match exactly, while one of
        // 100,000 may differ by one part in ten million.
        if (theirs < 100 * c)
            ASSERT_EQ(ours, theirs);
        else
            ASSERT_NEAR((double)ours / (double)theirs, 1.0, 1e-7);
        equal += ours == theirs;
    }
    // The loop tolerates tiny differences for large libraries one by one; this bounds how many
    // there may be, at most five among all the pairs.
    EXPECT_GE(equal, counts.size() - 5);
}

TEST(DedupLibrarySize, NoBracketBelowAboutOneIn745IsReportedAsMinusOne)
{
    // The message goes to stderr as well as being signalled by -1, so stderr is captured around
    // this one call. GetCapturedStderr ends the capture, and the later estimate runs with stderr
    // restored.
    testing::internal::CaptureStderr();
    // Here c / n is 0.001. At x = c the exponential is exp(-1000), which is zero in a double, so
    // the lower end of the range shows no sign change. The upper end in the message is -1 /
    // ln(0.001) = 0.144765. With 1400 unique pairs the exponent is about -714, and exp of that is
    // still a positive denormal.
    EXPECT_EQ(estimateLibrarySize(1000000, 1000), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "range (0.001000, 0.144765) doesn't bracket a root for c = 0.001000\n");
    // Just above the limit the bracket holds.
    EXPECT_GT(estimateLibrarySize(1000000, 1400), 0);
}

TEST(DedupLibrarySize, HugeRootsAreFound)
{
    const int64_t n = 1000000000;
    // One duplicate in a billion pairs puts the root near 5e17, which still fits in int64_t. A
    // ratio is checked because the absolute error allowed at that size would be unreadable.
    const int64_t size = estimateLibrarySize(n, n - 1);
    // c / x = 1 - exp(-n / x) with c = n - 1 puts x near n^2 / 2.
    EXPECT_NEAR((double)size / ((double)n * (double)n / 2), 1.0, 1e-3);
}

TEST(DedupMetricsFile, TableWithQcColumnAndUnknownLibrary)
{
    DedupMetrics m;
    m.libraries = {"lib1", ""};
    // Paired counters count reads while the table counts pairs, so 2000 becomes 1000 and 1000
    // duplicates become 500; OPTICAL_DUP is printed unhalved. The duplication fraction is per
    // read: 1002 / (2000 + 10) = 0.498507. One library with QC failures is enough to give the
    // column to both rows, the second showing 0.
    m.counters = {counter({{PAIRED, 2000}, {UNPAIRED, 10}, {DUPED, 1002}, {DUPED_PAIRED, 1000}, {DUPED_UNPAIRED, 2},
                           {OPTICAL_DUP, 20}, {QCFAIL, 3}, {SECONDARY_SUPPLEMENTARY, 4}, {UNMAPPED, 5}}),
                  counter({{UNPAIRED, 7}})};
    const std::string text = formatDedupMetrics(m, false, "driver --algo Dedup m.txt");
    // Optical duplicates are taken off the examined pairs but not off the unique ones, so the
    // estimate is made from 980 and 500.
    const int64_t size = estimateLibrarySize(1000 - 20, 1000 - 500);
    EXPECT_EQ(text, "#MirovaneCommandLine: driver --algo Dedup m.txt\n"
                    "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\t"
                    "SECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\t"
                    "READ_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n"
                    "lib1\t10\t1000\t3\t4\t5\t2\t500\t20\t0.498507\t" +
                        std::to_string(size) +
                        "\n"
                        "Unknown Library\t7\t0\t0\t0\t0\t0\t0\t0\t0.000000\t0\n");
}

TEST(DedupMetricsFile, SingleLibraryGetsTheHistogramAndNoQcColumn)
{
    DedupMetrics m;
    m.libraries = {"lib1"};
    m.counters = {counter({{PAIRED, 2000}, {DUPED, 1000}, {DUPED_PAIRED, 1000}})};
    std::vector<std::string> lines = splitLines(formatDedupMetrics(m, false, "cl"));
    // Two lines are the command line and the column names, one is the library row, three are the
    // blank line and the two histogram headings, and the last hundred are the bins.
    ASSERT_EQ(lines.size(), 2u + 1 + 3 + 100);
    EXPECT_EQ(lines[1], "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
                        "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\t"
                        "PERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE");
    EXPECT_EQ(lines[2], "lib1\t0\t1000\t0\t0\t0\t500\t0\t0.500000\t627");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "#HISTOGRAM");
    EXPECT_EQ(lines[5], "BIN\tVALUE");
    char expected[64];
    // Bin k is the expected number of unique pairs after k times the sequencing, relative to the
    // 500 seen now. It uses the truncated estimate 627, so bin 1 comes out near 0.9995 and not
    // exactly 1; bin 100 is practically saturated at 627 / 500 = 1.254.
    snprintf(expected, sizeof expected, "1.0\t%f", 627 * (1 - std::exp(-1000.0 / 627)) / 500);
    EXPECT_EQ(lines[6], expected);
    snprintf(expected, sizeof expected, "100.0\t%f", 627 * (1 - std::exp(-100 * 1000.0 / 627)) / 500);
    EXPECT_EQ(lines.back(), expected);

    // No estimate, no histogram; two libraries, no histogram.
    m.counters[0][DUPED_PAIRED] = 0;
    // Without duplicate pairs the unique count equals the examined count, the estimate is 0, and
    // two heading lines plus one row remain.
    EXPECT_EQ(splitLines(formatDedupMetrics(m, false, "cl")).size(), 3u);
    m.libraries.push_back("lib2");
    // Restoring the duplicates gives lib1 an estimate again, so the missing histogram in the next
    // check is due to the second library alone.
    m.counters[0][DUPED_PAIRED] = 1000;
    m.counters.push_back(counter({{PAIRED, 2}}));
    EXPECT_EQ(splitLines(formatDedupMetrics(m, false, "cl")).size(), 4u);
}

TEST(DedupMetricsFile, PartialFilesMergeIntoTheUnshardedTable)
{
    DedupMetrics whole, first, second;
    whole.libraries = first.libraries = second.libraries = {"lib1", "", "lib3"};
    first.counters = {counter({{PAIRED, 1200}, {DUPED_PAIRED, 300}, {DUPED, 300}, {OPTICAL_DUP, 7}}),
                      counter({{UNMAPPED, 4}}), DedupCounter{}};
    second.counters = {counter({{PAIRED, 800}, {DUPED_PAIRED, 100}, {DUPED, 101}, {DUPED_UNPAIRED, 1}, {UNPAIRED, 9}}),
                       DedupCounter{}, DedupCounter{}};
    whole.counters = first.counters;
    // Adds the second shard's rows onto the copy of the first, giving the counts one unsharded run
    // would hold: lib1 has 2000 paired reads and 401 duplicates.
    addCounterRows(whole.counters, second.counters);

    const std::string part1 = formatDedupMetrics(first, true, "cl1");
    // Counter lines carry the library's index, the counter's name and its value, and zero counters
    // are left out. Libraries are listed even when unnamed or without counts, as lib3 is, because
    // the merge compares the lists and the indexes refer to them.
    EXPECT_EQ(part1, "#MirovaneCommandLine: cl1\n#LIBRARY lib1\n#LIBRARY \n#LIBRARY lib3\n"
                     "0 duped 300\n0 duped_paired 300\n0 optical_dup 7\n0 paired 1200\n1 unmapped 4\n");
    DedupMetrics merged;
    addPartialMetrics(merged, "p1", part1);
    addPartialMetrics(merged, "p2", formatDedupMetrics(second, true, "cl2"));
    EXPECT_EQ(merged.libraries, whole.libraries);
    // Comparing the formatted tables also shows that fractions and estimates are worked out from
    // the summed counts, for instance 401 / 2009 for lib1, since such values cannot be added
    // across shards.
    EXPECT_EQ(formatDedupMetrics(merged, false, "cl"), formatDedupMetrics(whole, false, "cl"));

    // The same through files.
    ScratchDir dir;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the merge opens it.
    std::ofstream(dir.file("a.txt")) << part1;
    std::ofstream(dir.file("b.txt")) << formatDedupMetrics(second, true, "cl2");
    DedupMetrics fromFiles;
    mergePartialMetricsFiles(fromFiles, {dir.file("a.txt"), dir.file("b.txt")});
    EXPECT_EQ(formatDedupMetrics(fromFiles, false, "cl"), formatDedupMetrics(whole, false, "cl"));
}

TEST(DedupMetricsFile, PartialFileRefusals)
{
    const std::string libs = "#MirovaneCommandLine: x\n#LIBRARY a\n#LIBRARY b\n";
    struct Case {
        const char* name;
        std::string second;   // the text after a good first file
        const char* error;
    } cases[] = {
        {"value missing", libs + "0 duped\n", "Dedup: cannot read file p2, line 4"},
        {"not a number", libs + "0 duped 1x\n", "Dedup: cannot read file p2, line 4"},
        {"beyond 64 bits", libs + "0 duped 9223372036854775808\n", "Dedup: cannot read file p2, line 4"},
        {"empty line", libs + "\n", "Dedup: cannot read file p2, line 4"},
        {"library past the list", libs + "0 duped 1\n2 duped 1\n", "Dedup: cannot read file p2, line 5"},
        {"negative library", libs + "-1 duped 1\n", "Dedup: cannot read file p2, line 4"},
        {"negative count", libs + "0 duped -3\n", "Dedup: cannot read file p2, line 4"},
        {"sum past 64 bits", libs + "1 reads 9223372036854775803\n", "Dedup: counts of file p2 overflow at line 4"},
        {"unknown counter", libs + "0 dupes 1\n", "Dedup: cannot merge file p2"},
        {"another library list", "#LIBRARY a\n0 duped 1\n", "Dedup: cannot merge file p2"},
        {"more libraries", libs + "#LIBRARY c\n2 duped 1\n", "Dedup: cannot merge file p2"},
    };
    // The first file leaves 5 in a counter, so adding 9223372036854775803 gives
    // 9223372036854775808, one past the int64_t maximum, although the value parses by itself.
    // Unreadable lines are reported with their number; an unknown counter or a different library
    // list refuses the file as a whole. In the case with library c, index 2 is valid in its own
    // file, so the list is what refuses it.
    for (const Case& k : cases) {
        DedupMetrics m;
        ASSERT_EQ(addError(m, "p1", libs + "1 reads 5\n"), "") << k.name;
        EXPECT_EQ(addError(m, "p2", k.second), k.error) << k.name;
    }
    // The first file's own list bounds its indexes too.
    DedupMetrics m;
    EXPECT_EQ(addError(m, "p1", "#LIBRARY a\n1 reads 5\n"), "Dedup: cannot read file p1, line 2");

    DedupMetrics none;
    try {
        mergePartialMetricsFiles(none, {"/nonexistent/partial.txt"});
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Dedup: cannot open file /nonexistent/partial.txt, No such file or directory");
    }
}

TEST(DedupMetricsFile, WriterMessagesAndCommit)
{
    ScratchDir dir;
    DedupMetrics m;
    m.libraries = {"lib1"};
    m.counters = {counter({{PAIRED, 4}})};
    // The run mode picks the form: a plain traversal writes the table, a sharded one the partial
    // form.
    writeDedupMetrics(m, dir.file("m.txt"), RUN_TRAVERSAL, "cl");
    EXPECT_EQ(readFile(dir.file("m.txt")), formatDedupMetrics(m, false, "cl"));
    writeDedupMetrics(m, dir.file("p.txt"), RUN_SHARDED_TRAVERSAL, "cl");
    EXPECT_EQ(readFile(dir.file("p.txt")), formatDedupMetrics(m, true, "cl"));
    // The exact listing also shows that no temporary file stays behind after the writes.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"m.txt", "p.txt"}));
    try {
        writeDedupMetrics(m, dir.file("missing/m.txt"), RUN_TRAVERSAL, "cl");
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        // This message ends with a newline, unlike the InvalidArgument messages of the merge.
        EXPECT_EQ(std::string(e.what()), "Failed to open file " + dir.file("missing/m.txt") +
                                             " for write, No such file or directory\n");
    }
}

TEST(DedupReport, CountersThatAreNotZeroThenOpticalSummary)
{
    DedupMetrics m;
    m.libraries = {"lib1", ""};
    m.counters = {counter({{PAIRED, 10}, {OPTICAL_DUP, 3}}), counter({{UNMAPPED, 2}})};
    // Histograms run parallel to the libraries, so h[0] belongs to lib1. Three values are added
    // there, giving 3 clusters with 2 as the largest; the reported total of 3 is not their sum,
    // which would be 4.
    std::vector<Histogram> h(2);
    h[0].add(1);
    h[0].add(2);
    h[0].add(1);
    EXPECT_EQ(reportOf(m, &h, false), "library lib1:\noptical_dup 3\npaired 10\n"
                                      "optical dup clusters 3, maxdup 2, total optical dup pairs 3\n"
                                      "library :\nunmapped 2\n"
                                      "optical dup clusters 0, maxdup 0, total optical dup pairs 0\n");
    // The flag adds the bins as value and count, and an empty histogram still prints its heading.
    // The unnamed library stays blank here, whereas the table calls it Unknown Library.
    EXPECT_EQ(reportOf(m, &h, true), "library lib1:\noptical_dup 3\npaired 10\n"
                                     "optical dup clusters 3, maxdup 2, total optical dup pairs 3\n"
                                     "optical duplicates histogram:\n1.000000 2\n2.000000 1\n"
                                     "library :\nunmapped 2\n"
                                     "optical dup clusters 0, maxdup 0, total optical dup pairs 0\n"
                                     "optical duplicates histogram:\n");
    // A merge run has no histograms.
    EXPECT_EQ(reportOf(m, nullptr, true), "library lib1:\noptical_dup 3\npaired 10\nlibrary :\nunmapped 2\n");
}

}  // namespace
