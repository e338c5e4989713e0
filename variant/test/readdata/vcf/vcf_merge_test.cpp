// The k-way merge of sorted VCF inputs: the record order, byte ranges of plain
// and block-gzipped files, the header choice, grouping over reader threads
// (same output for any thread count), errors raised on reader threads, the
// output's index, and the settings read from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLineRecordHelper.h"
#include "readdata/vcf/VcfMerge.h"
#include "readdata/vcf/VcfRecordStream.h"
#include "readdata/vcf/vcf_sort_test_util.h"
#include "support/RunCommand.h"

namespace {

using namespace vcfsort;

// Writes the lines as sorted runs of the given size into one file through a
// VcfLineRecordHelper; returns its runs.
VcfRangeMap writeRuns(const std::string& name, const std::vector<std::string>& lines, int64_t threshold)
{
    VcfLineRecordHelper helper("merge", name, "", threshold);
    for (const std::string& l : lines) {
        // The position lies between the first two tabs, and stoi stops at the second by itself.
        size_t tab = l.find('\t');
        helper.add(contigRank(l), std::stoi(l.substr(tab + 1)), l.data(), (int32_t)l.size());
    }
    // runs() is asked for after close(), when the ranges cover all the lines added, including the
    // last ones that did not reach the threshold.
    helper.close();
    return helper.runs();
}

// Gives the text of a RuntimeError, or an empty string when nothing was thrown, so callers can
// compare failure and success in one check. Other exceptions pass through and fail the test.
std::string message(const std::function<void()>& run)
{
    try {
        run();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}

TEST(VcfRecordOrder, ContigByListThenPosByNumberThenLineBytes)
{
    VcfContigIndex index(sortContigs());
    struct Case {
        std::string a, b;
        // The order is strict: for identical lines it must be false in both directions, as sorting
        // and merging require.
        bool less;
    } cases[] = {
        {"chr1\t9\t.\tA\tC\n", "chr1\t10\t.\tA\tC\n", true},    // POS as a number
        {"chr2\t900\t.\tA\tC\n", "chr10\t5\t.\tA\tC\n", true},  // list order, not name order
        {"chr10\t5\t.\tA\tC\n", "chr2\t900\t.\tA\tC\n", false},
        {"chr1\t5\t.\tA\tG\n", "chr1\t5\t.\tA\tC\n", false},    // equal keys: line bytes
        {"chr1\t5\t.\tA\tC\n", "chr1\t5\t.\tA\tG\n", true},
        {"chr1\t5\t.\tA\tC\n", "chr1\t5\t.\tA\tC\n", false},    // identical
        {"chr1\t0\t.\tA\tC\n", "chr1\t1\t.\tA\tC\n", true},     // POS 0 (a telomere) is kept
    };
    for (const Case& c : cases) {
        std::string a = c.a, b = c.b;
        VcfLineRecord ra, rb;
        // A result of 1 means a record on a listed contig. The test after this one covers 0 for an
        // unknown contig and -1 for a line that cannot be split.
        ASSERT_EQ(VcfLineRecord::parse(ra, index, a.data(), (int32_t)a.size()), 1) << a;
        ASSERT_EQ(VcfLineRecord::parse(rb, index, b.data(), (int32_t)b.size()), 1) << b;
        EXPECT_EQ(vcfRecordLess(ra, rb), c.less) << c.a << " vs " << c.b;
    }
}

TEST(VcfRecordOrder, ParseFindsContigPosAndRefLength)
{
    // chr1 is listed at places 0 and 2, so its expected contig number is 2.
    std::vector<Contig> contigs = {{"chr1", 0, 10}, {"chrX", 0, 10}, {"chr1", 0, 10}};
    VcfContigIndex index(contigs);
    struct Case {
        std::string line;
        int rc;
        // pos keeps the 1-based number as written and is held at 2147483647 when the text is
        // larger. refLength counts the letters of REF, which is 4 for ACGT.
        int32_t contig, pos, refLength;
    } cases[] = {
        {"chr1\t123\trs1\tACGT\tA\t.\n", 1, 2, 123, 4},  // a repeated name takes its later place
        {"chrX\t7\t.\tG\n", 1, 1, 7, 1},                 // REF ends the line
        {"chrX\t99999999999\t.\tG\tT\n", 1, 1, 2147483647, 1},
        {"chr9\t5\t.\tA\tC\n", 0, 0, 0, 0},              // unknown contig
        {"chr1 5 . A C\n", -1, 0, 0, 0},                 // no tab after CHROM
        {"chr1\t5\n", -1, 0, 0, 0},                      // no tab after POS
        {"chr1\t5\trs1\n", -1, 0, 0, 0},                 // no tab after ID
    };
    for (Case& c : cases) {
        VcfLineRecord r;
        int rc = VcfLineRecord::parse(r, index, c.line.data(), (int32_t)c.line.size());
        ASSERT_EQ(rc, c.rc) << c.line;
        // Without a parsed record there are no fields to compare, and the zeros in those rows are
        // fillers.
        if (rc != 1)
            continue;
        EXPECT_EQ(r.contig, c.contig) << c.line;
        EXPECT_EQ(r.pos, c.pos) << c.line;
        EXPECT_EQ(r.refLength, c.refLength) << c.line;
        // The length includes the newline, so the record can be written out with its line end.
        EXPECT_EQ(r.length, (int32_t)c.line.size());
    }
}

TEST(VcfMerge, GroupsSplitConsecutiveRangesOverHalfTheThreads)
{
    using Groups = std::vector<std::pair<size_t, size_t>>;
    // There are at most threads / 2 groups and at least one if there is input. The group size is
    // rounded up: 10 inputs with 8 threads make 4 groups of up to 3, and the last one gets the
    // single input left over. 9 inputs with 4 threads split into 5 and 4.
    struct Case {
        size_t n;
        int threads;
        Groups groups;
    } cases[] = {
        {5, 0, {{0, 5}}},
        {5, 1, {{0, 5}}},
        {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
        {10, 8, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {0, 8, {}},
        {9, 4, {{0, 5}, {5, 9}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vcfMergeGroups(c.n, c.threads), c.groups) << c.n << " inputs, " << c.threads << " threads";
}

TEST(VcfMerge, RunsOfOneFileGiveTheSortedUnionWithAnyThreadCount)
{
    ScratchDir dir;
    std::vector<std::string> lines = randomRecords(3000, 7);
    std::string expected = joined(sortedRecords(lines));
    // Plain runs, and block-gzipped ones whose ranges are virtual offsets.
    VcfRangeMap plain = writeRuns(dir.file("runs"), lines, 4000);
    // The .gz ending is what makes the helper write block-gzipped data, which the bgzip check
    // below confirms.
    VcfRangeMap packed = writeRuns(dir.file("runs.gz"), lines, 4000);
    for (const VcfRangeMap* runs : {&plain, &packed}) {
        ASSERT_EQ(runs->size(), 1u);
        // Many ranges in one file are needed; with a single run there would be nothing to merge.
        ASSERT_GT(runs->begin()->second.size(), 10u);
    }
    EXPECT_TRUE(IOHandle::hasGzExtension(packed.begin()->first.c_str()));
    EXPECT_EQ(runCommand({"/usr/bin/bgzip", "-t", packed.begin()->first}).status, 0);

    // Holds the first output as text, header included. Later ones must equal it whatever the
    // thread count, the pool or the compression of the inputs.
    std::string first;
    for (const VcfRangeMap* runs : {&plain, &packed}) {
        // 0 and 1 leave the inputs in one group, 8 gives up to four groups, and 64 allows more
        // groups than a typical machine has cores.
        for (int threads : {0, 1, 8, 64}) {
            for (bool withPool : {false, true}) {
                SortPool pool(withPool ? 4 : 0);
                std::string out = dir.file("out" + std::to_string(threads) + (withPool ? "p" : "") + ".vcf.gz");
                mergeSortedVcfs("merge", sortContigs(), *runs, out, nullptr, threads,
                                withPool ? &pool.pool : nullptr);
                std::string text = fileText(out);
                EXPECT_EQ(recordsOf(text), expected) << threads << " threads";
                if (first.empty())
                    first = text;
                EXPECT_EQ(text, first) << threads << " threads";
            }
        }
    }
}

TEST(VcfMerge, BlockGzippedRangesStopWhereTheNextBegins)
{
    ScratchDir dir;
    std::string path = dir.file("runs.vcf.gz");
    std::vector<std::vector<std::string>> runs = {sortedRecords(randomRecords(400, 1)),
                                                  sortedRecords(randomRecords(300, 2)),
                                                  sortedRecords(randomRecords(500, 3))};
    // Entry i is the offset just after run i, which is also where run i + 1 begins.
    std::vector<int64_t> ends;
    {
        std::unique_ptr<IOHandle> out(IOHandle::createGz(path.c_str(), "w"));
        ASSERT_TRUE(out);
        std::string header = kSortHeader;
        ASSERT_EQ(out->write(header.data(), header.size()), (ssize_t)header.size());
        for (const auto& run : runs) {
            std::string text = joined(run);
            ASSERT_EQ(out->write(text.data(), text.size()), (ssize_t)text.size());
            // The flush ends the current compressed block, so the offset taken next is a clean
            // boundary between two runs.
            ASSERT_EQ(out->flush(), 0);
            // For a block-gzipped stream this is a virtual offset, which combines the place of the
            // block in the file with the place inside the block. It cannot be computed from the
            // text sizes.
            ends.push_back(out->seek(0, SEEK_CUR));
        }
        ASSERT_EQ(out->close(), 0);
    }
    std::string out = dir.file("middle.vcf");
    // The range from ends[0] to ends[1] holds just the second run. Reading on to the end of a
    // block too many would bring in records of the third.
    mergeVcfFiles("merge", sortContigs(), {{path, {{ends[0], ends[1]}}}}, out, nullptr, 2, nullptr);
    EXPECT_EQ(recordsOf(fileText(out)), joined(runs[1]));

    std::vector<std::string> all;
    for (const auto& run : runs)
        all.insert(all.end(), run.begin(), run.end());
    // The first range starts before the header, the last runs to the end.
    mergeVcfFiles("merge", sortContigs(), {{path, {{0, ends[0]}, {ends[0], ends[1]}, {ends[1], -1}}}}, out, nullptr,
                  8, nullptr);
    EXPECT_EQ(recordsOf(fileText(out)), joined(sortedRecords(all)));
}

TEST(VcfMerge, HeaderComesFromThePathFirstInByteOrder)
{
    ScratchDir dir;
    std::string a = dir.file("a.vcf"), b = dir.file("b.vcf");
    // A header line longer than a reading batch is read through whole.
    const std::string longMeta = "##long=" + std::string(1500000, 'L') + "\n";
    // 21 is the length of "##fileformat=VCFv4.2" and its newline, so the new lines go in right
    // after the first one.
    std::string headerA = std::string(kSortHeader).insert(21, "##source=A\n" + longMeta);
    std::string headerB = std::string(kSortHeader).insert(21, "##source=B\n");
    // b is written first and also listed first in the call, so neither age nor argument order can
    // explain why the header of a is chosen.
    writeTextFile(b, headerB + "chr1\t5\t.\tA\tC\t.\t.\t.\n");
    writeTextFile(a, headerA + "chr1\t6\t.\tA\tC\t.\t.\t.\n");
    std::string out = dir.file("out.vcf");
    mergeVcfFileGroups("merge", sortContigs(), {b, a}, out, nullptr, 4, nullptr);
    std::string text = fileText(out);
    EXPECT_NE(text.find("##source=A\n" + longMeta), std::string::npos);
    EXPECT_EQ(text.find("##source=B"), std::string::npos);
    EXPECT_EQ(recordsOf(text), "chr1\t5\t.\tA\tC\t.\t.\t.\nchr1\t6\t.\tA\tC\t.\t.\t.\n");

    VCFHeader given;
    given.setMeta("source", "given");
    // A header passed in takes the place of the ones in the inputs.
    mergeVcfFileGroups("merge", sortContigs(), {b, a}, out, &given, 4, nullptr);
    EXPECT_NE(fileText(out).find("##source=given\n"), std::string::npos);
}

TEST(VcfMerge, PathListedTwiceAndIdenticalLinesAreAllWritten)
{
    ScratchDir dir;
    std::string a = dir.file("a.vcf"), b = dir.file("b.vcf");
    const std::string same = "chr1\t5\t.\tA\tC\t.\t.\t.\n";
    writeTextFile(a, std::string(kSortHeader) + same + "chr2\t1\t.\tA\tC\t.\t.\t.\n");
    writeTextFile(b, std::string(kSortHeader) + same);
    std::string out = dir.file("out.vcf");
    // Listing a twice reads it twice: the shared line comes from a, b and a, three times in all,
    // and the chr2 line twice. The merge does not remove duplicates.
    mergeVcfFileGroups("merge", sortContigs(), {a, b, a}, out, nullptr, 8, nullptr);
    EXPECT_EQ(recordsOf(fileText(out)), same + same + same + "chr2\t1\t.\tA\tC\t.\t.\t.\n" +
                                            "chr2\t1\t.\tA\tC\t.\t.\t.\n");
}

TEST(VcfMerge, InputsWithoutKnownRecordsContributeNothing)
{
    ScratchDir dir;
    std::string empty = dir.file("empty.vcf"), header = dir.file("header.vcf"), other = dir.file("other.vcf"),
                real = dir.file("real.vcf");
    // A file of zero bytes has no header either and is still accepted as an input without records.
    writeTextFile(empty, "");
    writeTextFile(header, kSortHeader);
    // chrUn is not in the contig list, so its record is left out without an error.
    writeTextFile(other, std::string(kSortHeader) + "chrUn\t5\t.\tA\tC\t.\t.\t.\n#a comment\n");
    // Comment lines inside the data and a last line without its newline.
    writeTextFile(real, std::string(kSortHeader) + "chr1\t5\t.\tA\tC\t.\t.\t.\n#inside\nchr2\t3\t.\tA\tC\t.\t.\t.");
    std::string out = dir.file("out.vcf");
    // The file with the unterminated last line is given twice. If the newline were not added, its
    // two chr2 records would run together in the output.
    mergeVcfFileGroups("merge", sortContigs(), {empty, header, other, real, real}, out, nullptr, 2, nullptr);
    EXPECT_EQ(recordsOf(fileText(out)), "chr1\t5\t.\tA\tC\t.\t.\t.\nchr1\t5\t.\tA\tC\t.\t.\t.\n"
                                        "chr2\t3\t.\tA\tC\t.\t.\t.\nchr2\t3\t.\tA\tC\t.\t.\t.\n");
}

TEST(VcfMerge, IndexCoversEachRecordsRefSpan)
{
    ScratchDir dir;
    std::string in = dir.file("in.vcf"), out = dir.file("out.vcf.gz");
    // Dense records over several blocks; the deletion at 16380 reaches into
    // the next 16 kb window of the index, where only its REF span finds it.
    struct Rec {
        uint32_t pos, refLength;
        std::string line;
    };
    std::vector<Rec> recs;
    std::mt19937 rng(3);
    // Random INFO text keeps every window's bin above the size at which the
    // index would fold it into its parent.
    auto add = [&](uint32_t pos, uint32_t refLength) {
        std::string info(40, 'A');
        for (char& c : info)
            c = "ACGT"[rng() % 4];
        recs.push_back({pos, refLength, "chr1\t" + std::to_string(pos) + "\t.\t" + std::string(refLength, 'A') +
                                            "\tC\t.\t.\tX=" + info + "\n"});
    };
    for (uint32_t p = 1; p < 16380; ++p)
        add(p, 1);
    // The deletion covers 16380 to 16389. Counted from 1, the second 16 kb window begins at 16385,
    // so the record starts in one window and ends in the next.
    add(16380, 10);
    // Starting at 16400 leaves 16390 to 16399 uncovered, which gives one query that must find
    // nothing.
    for (uint32_t p = 16400; p < 40000; ++p)
        add(p, 1);
    std::string text = kSortHeader;
    for (const Rec& r : recs)
        text += r.line;
    // The record on a second contig shows that the index keeps the contigs apart.
    writeTextFile(in, text + "chr10\t7\t.\tA\tC\t.\t.\t.\n");
    mergeVcfFileGroups("merge", sortContigs(), {in}, out, nullptr, 0, nullptr);
    ASSERT_TRUE(std::ifstream(out + ".tbi").good());
    // Regions are 1-based with both ends included. 16389-16395 meets the last base of the deletion
    // and nothing else, while 16390-16399 begins just behind it.
    for (auto [begin, end] : std::vector<std::pair<uint32_t, uint32_t>>{
             {16386, 16386}, {16389, 16395}, {16390, 16399}, {16385, 16402}, {1, 3}, {39990, 50000}}) {
        std::string expected;
        // A record belongs to the region if it starts no later than the end and its last base, pos
        // + refLength - 1, is not before the beginning.
        for (const Rec& r : recs)
            if (r.pos <= end && r.pos + r.refLength - 1 >= begin)
                expected += r.line;
        std::string region = "chr1:" + std::to_string(begin) + "-" + std::to_string(end);
        CommandResult r = runCommand({"/usr/bin/tabix", out, region});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected) << region;
    }
    EXPECT_EQ(runCommand({"/usr/bin/tabix", out, "chr10"}).out, "chr10\t7\t.\tA\tC\t.\t.\t.\n");
    // chr2 is in the contig list but has no records, and the query for it prints nothing.
    EXPECT_EQ(runCommand({"/usr/bin/tabix", out, "chr2"}).out, "");
}

TEST(VcfMerge, ErrorsEndTheMergeWithoutAnOutput)
{
    ScratchDir dir;
    std::string out = dir.file("out.vcf.gz");
    // Past the first batch (1 MiB), so the reader thread meets the bad line.
    std::string big = kSortHeader;
    for (int i = 1; big.size() < 1500000; ++i)
        big += "chr1\t" + std::to_string(i) + "\t.\tA\tC\t.\t.\t.\n";
    std::string corrupted = dir.file("corrupted.vcf"), unsorted = dir.file("unsorted.vcf");
    // The line stops after POS, which the record parser refuses with -1.
    writeTextFile(corrupted, big + "chr2\t5\n");
    // Position 3 comes after thousands of higher positions on the same contig.
    writeTextFile(unsorted, big + "chr1\t3\t.\tA\tC\t.\t.\t.\n");
    struct Case {
        std::string input;
        std::string text;
    } cases[] = {
        {corrupted, "Error: merge: " + corrupted + " is corrupted"},
        {unsorted, "Error: merge: " + unsorted + " is not sorted"},
        {dir.file("missing.vcf"), "Error: merge: Cannot not open file " + dir.file("missing.vcf") +
                                      ", No such file or directory"},
    };
    for (const Case& c : cases) {
        // With 0 threads and with 8 the caller must get the same message, so an error met on a
        // reader thread has to be carried over to the calling one.
        for (int threads : {0, 8}) {
            EXPECT_EQ(message([&] {
                          // Giving the input twice makes two sources, so with 8 threads another
                          // reader is at work when one fails.
                          mergeVcfFileGroups("merge", sortContigs(), {c.input, c.input}, out, nullptr, threads,
                                             nullptr);
                      }),
                      c.text);
            EXPECT_FALSE(std::ifstream(out).good());
        }
    }
    // Nothing is left, not even a hidden temporary file.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // missing.vcf is absent because it was never written, so just the two prepared inputs remain.
    EXPECT_EQ(left, (std::vector<std::string>{"corrupted.vcf", "unsorted.vcf"}));
}

// Runs with whatever the environment sets; the next test runs it again in a
// fresh process with every setting changed.
TEST(VcfMergeSettings, FollowTheEnvironment)
{
    const char* oneFile = std::getenv("vcf_merge_one_file_per_worker");
    // Separate files are used when the variable is set and reads as 0. Unset, or with another
    // number, the runs share one file.
    const bool separateFiles = oneFile && std::atoi(oneFile) == 0;
    // The presence of the variable is enough; an empty value switches it on as well.
    const bool skipWrite = std::getenv("VcfMergeSkipWrite") != nullptr;
    const char* maxLen = std::getenv("VCF_MAX_LEN");
    const bool smallArena = maxLen && std::string(maxLen) == "64k";

    ScratchDir dir;
    std::vector<std::string> lines = randomRecords(300, 5);
    VcfRangeMap runs = writeRuns(dir.file("runs"), lines, 3000);
    size_t runCount = 0;
    for (const auto& [path, ranges] : runs)
        runCount += ranges.size();
    ASSERT_GE(runCount, 3u);
    // VcfRangeMap has one key per file, so its size is the number of files, either one per run or
    // a single one.
    EXPECT_EQ(runs.size(), separateFiles ? runCount : 1u);

    std::string out = dir.file("out.vcf.gz");
    mergeSortedVcfs("merge", sortContigs(), runs, out, nullptr, 4, nullptr);
    std::string text = fileText(out);
    // Skipping drops the records but not the header, which is checked next in both modes.
    EXPECT_EQ(recordsOf(text), skipWrite ? "" : joined(sortedRecords(lines)));
    EXPECT_EQ(headerOf(text), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");

    // A line of 70,000 bytes fits the default arena but not one of 64 KiB.
    std::string longLine = "chr1\t5\t.\tA\tC\t.\t.\t" + std::string(70000, 'X') + "\n";
    std::string in = dir.file("long.vcf");
    writeTextFile(in, std::string(kSortHeader) + longLine);
    std::string result = message([&] { mergeVcfFileGroups("merge", sortContigs(), {in}, out, nullptr, 0, nullptr); });
    EXPECT_EQ(vcfMaxLen(), smallArena ? 65536u : 1048576u);
    // A line that does not fit the arena is reported with the same text as a malformed one.
    EXPECT_EQ(result, smallArena ? "Error: merge: " + in + " is corrupted" : "");
}

TEST(VcfMergeSettings, ChangedInAFreshProcess)
{
    // The child inherits these values, and its copy of the test above reads the same variables to
    // decide what to expect.
    setenv("vcf_merge_one_file_per_worker", "0", 1);
    setenv("VcfMergeSkipWrite", "", 1);
    setenv("VCF_MAX_LEN", "64k", 1);
    // /proc/self/exe is this test program itself, so the filter runs that one test in a new
    // process without knowing where the binary lies.
    CommandResult r = runCommand({"/proc/self/exe", "--gtest_filter=VcfMergeSettings.FollowTheEnvironment"});
    // The variables are removed before the checks, so tests that run later in this process find
    // the defaults whatever the outcome.
    unsetenv("vcf_merge_one_file_per_worker");
    unsetenv("VcfMergeSkipWrite");
    unsetenv("VCF_MAX_LEN");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The exit status is also 0 when a filter matches no test, so the count of passed tests has to
    // be checked too.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

} // namespace
