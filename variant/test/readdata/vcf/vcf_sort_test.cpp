// The external VCF sort: a shuffled real VCF comes out as bcftools sorts it,
// indexed so that tabix accepts it; the same bytes for any pool size, chunk
// size and bucket count; buckets and chunks as laid out; what is dropped; the
// output's kind by its name (inputs of either kind); a sorter that is only
// destroyed; a failing bucket task failing the sort; and memory bounded on ten
// million lines.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfMerge.h"
#include "readdata/vcf/VcfSorter.h"
#include "readdata/vcf/vcf_sort_test_util.h"
#include "support/RunCommand.h"

namespace {

using namespace vcfsort;

const char kHtslibVcf[] = "/usr/share/htslib-test/test/index.vcf";

// Every name in a directory, hidden ones included.
std::vector<std::string> allNames(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, and the callers compare with sorted lists.
    std::sort(names.begin(), names.end());
    return names;
}

// The contigs of a header's ##contig lines, in order (names kept in storage).
std::vector<Contig> headerContigs(const std::string& text, std::vector<std::string>& storage)
{
    for (const std::string& l : splitLines(text)) {
        // The prefix is 13 characters long, so the name runs from index 13 to the next comma:
        // "##contig=<ID=1,length=5>" gives "1".
        if (l.compare(0, 13, "##contig=<ID=") != 0)
            continue;
        size_t comma = l.find(',', 13);
        storage.push_back(l.substr(13, comma - 13));
    }
    // The pointers are taken only once storage is complete. A later push_back could reallocate it
    // and leave every name dangling, so the caller must keep storage alive and unchanged while it
    // uses the contigs.
    std::vector<Contig> contigs;
    for (const std::string& name : storage)
        contigs.push_back(Contig{name.c_str(), 0, 0});
    return contigs;
}

// Records of a text ordered by (position in contigs, POS, line bytes).
std::string orderedAs(const std::string& records, const std::vector<Contig>& contigs)
{
    std::map<std::string, int> rank;
    for (size_t i = 0; i < contigs.size(); ++i)
        rank[contigs[i].name] = (int)i;
    std::vector<std::string> lines = splitLines(records);
    // This is an independent statement of the expected order. stol stops at the tab after POS, and
    // rank.at throws for a contig outside the list. Comparing the whole line on equal keys leaves
    // only identical lines as ties, so the result is unique even though std::sort is not stable.
    std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        auto key = [&](const std::string& l) {
            return std::make_pair(rank.at(l.substr(0, l.find('\t'))), std::stol(l.substr(l.find('\t') + 1)));
        };
        return key(a) != key(b) ? key(a) < key(b) : a < b;
    });
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// Runs one sort through the class itself, in the order set up, feed, finish. The inner block
// destroys the sorter before the pool it points to and before the output is read. A pool size of 0
// hands over no pool at all.
std::string runSorter(const std::string& input, const std::string& output, int64_t linesPerChunk, int32_t buckets,
                      int poolSize, const std::string& tempDir)
{
    SortPool pool(poolSize);
    {
        VcfSorter sorter("sort", sortContigs(), output, linesPerChunk, buckets);
        sorter.setTempDir(tempDir);
        sorter.setPool(poolSize ? &pool.pool : nullptr);
        VCFHeader header;
        readVcfHeader(input, header);
        sorter.setHeader(header);
        sorter.addFile(input);
        sorter.finish();
    }
    return fileText(output);
}

TEST(VcfSort, ShuffledHtslibVcfComesOutAsBcftoolsSortsIt)
{
    std::string source = readFile(kHtslibVcf);
    // A missing package fails the test instead of skipping it.
    ASSERT_FALSE(source.empty()) << "htslib-test is not installed";
    ScratchDir dir;
    std::string header = headerOf(source);
    std::vector<std::string> records = splitLines(recordsOf(source));
    // Ties: other alleles at taken positions, and one identical line.
    for (size_t i = 0; i < records.size(); i += 97) {
        std::string tie = records[i];
        // The new line keeps CHROM and POS and differs in ALT, so only the byte comparison can
        // place it. replace would throw if a chosen record had no "<*>".
        tie.replace(tie.find("<*>"), 3, "T,<*>");
        records.push_back(tie);
    }
    // Both copies must come out, since sorting does not remove duplicates.
    records.push_back(records[5]);
    // The fixed seed repeats the same shuffle on each run with a given standard library.
    std::shuffle(records.begin(), records.end(), std::mt19937(11));
    std::string shuffled = dir.file("shuffled.vcf");
    std::string body;
    for (const std::string& r : records)
        body += r + "\n";
    writeTextFile(shuffled, header + body);

    std::vector<std::string> names;
    std::vector<Contig> contigs = headerContigs(header, names);
    std::string ours = dir.file("ours.vcf.gz");
    {
        SortPool pool(8);
        sortVcfFile("sort", contigs, {shuffled}, ours, dir.path(), nullptr, &pool.pool);
    }
    std::string bcftools = dir.file("bcftools.vcf");
    CommandResult sorted = runCommand({"/usr/bin/bcftools", "sort", "-T", dir.file("bcf"), "-o", bcftools, shuffled});
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    std::string oursRecords = recordsOf(fileText(ours));
    // bcftools may order records at one position differently, so its output goes through the same
    // ordering before the comparison. What this shows is that both tools kept the same records
    // with the same text; the next check ties the result to the original lines.
    EXPECT_EQ(oursRecords, orderedAs(recordsOf(readFile(bcftools)), contigs));
    EXPECT_EQ(oursRecords, orderedAs(body, contigs));

    // tabix accepts the file, and our index answers regions as its own does.
    std::string copy = dir.file("copy.vcf.gz");
    // tabix looks for an index beside the file it reads. Indexing a copy leaves the sorter's own
    // index in place, so each query below uses a different one.
    std::filesystem::copy_file(ours, copy);
    CommandResult indexed = runCommand({"/usr/bin/tabix", "-p", "vcf", copy});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    for (const char* region : {"1", "2:10000000-10000050", "10:1-10000010", "1:9999930-9999931", "X"}) {
        CommandResult a = runCommand({"/usr/bin/tabix", ours, region});
        CommandResult b = runCommand({"/usr/bin/tabix", copy, region});
        EXPECT_EQ(a.out, b.out) << region;
    }
    // The full listing also shows that the sort left no temporary behind.
    EXPECT_EQ(allNames(dir.path()), (std::vector<std::string>{"bcftools.vcf", "copy.vcf.gz", "copy.vcf.gz.tbi",
                                                               "ours.vcf.gz", "ours.vcf.gz.tbi", "shuffled.vcf"}));
}

TEST(VcfSort, SameBytesForAnyPoolChunkSizeAndBucketCount)
{
    ScratchDir dir;
    std::vector<std::string> lines = randomRecords(5000, 3);
    std::string input = dir.file("in.vcf");
    writeTextFile(input, kSortHeader + joined(lines));
    std::string expected = joined(sortedRecords(lines));
    std::string first;
    // A limit of 1000000 lines exceeds the 5000 records, so no bucket needs a second chunk,
    // whereas a limit of 40 needs at least 125 chunks. One bucket puts all contigs together, and
    // pool 0 runs without a pool.
    struct Case {
        int64_t linesPerChunk;
        int32_t buckets;
        int pool;
    } cases[] = {{1000000, 256, 0}, {1000000, 256, 8}, {40, 256, 8}, {100, 1, 0}, {100, 2, 8}, {50, 3, 1}};
    for (const Case& c : cases) {
        for (const char* name : {"out.vcf", "out.vcf.gz"}) {
            std::string text = runSorter(input, dir.file(name), c.linesPerChunk, c.buckets, c.pool, dir.path());
            EXPECT_EQ(recordsOf(text), expected) << c.linesPerChunk << " " << c.buckets << " " << c.pool;
            // The first run's full text, header included, becomes the reference for all later
            // runs, both plain and compressed.
            if (first.empty())
                first = text;
            EXPECT_EQ(text, first) << c.linesPerChunk << " " << c.buckets << " " << c.pool;
        }
    }
}

TEST(VcfSorter, BucketsTakeConsecutiveContigsInListOrder)
{
    struct Case {
        int contigs;
        int32_t buckets;
        std::vector<int> sizes; // contigs per bucket, in bucket order, up to the last non-empty one
    } cases[] = {
        {25, 256, std::vector<int>(25, 1)},
        {1000, 256, [] {
             // 1000 contigs over 256 buckets is 3 each with 232 left over, so the first 232
             // buckets take 4 and the other 24 take 3. In the same way, 7 over 3 gives 3, 2, 2.
             std::vector<int> s(232, 4);
             s.insert(s.end(), 24, 3);
             return s;
         }()},
        {7, 3, {3, 2, 2}},
        {2, 1, {2}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (int i = 0; i < c.contigs; ++i)
            names.push_back("c" + std::to_string(i));
        // Each contig points into names, so names is filled first. Both are declared ahead of the
        // sorter and therefore outlive it.
        std::vector<Contig> contigs;
        for (const std::string& n : names)
            contigs.push_back(Contig{n.c_str(), 0, 1000});
        VcfSorter sorter("sort", contigs, dir.file("out.vcf"), 1000000, c.buckets);
        std::vector<int> sizes;
        for (int i = 0; i < c.contigs; ++i) {
            int32_t b = sorter.bucketOf(i);
            // A contig belongs to the bucket in progress or opens the next one. Bucket numbers
            // thus never skip or go back, and counting per bucket is enough to check the layout.
            ASSERT_TRUE(b == (int32_t)sizes.size() - 1 || b == (int32_t)sizes.size()) << "contig " << i;
            if (b == (int32_t)sizes.size())
                sizes.push_back(0);
            ++sizes.back();
        }
        EXPECT_EQ(sizes, c.sizes) << c.contigs << " contigs";
    }
}

TEST(VcfSorter, AFullChunkStartsTheBucketsNextChunk)
{
    ScratchDir dir;
    std::string out = dir.file("out.vcf");
    // With a limit of 3 lines, the first three chr1 records fill chunk 0 of bucket 0 and the
    // fourth opens chunk 1. chr2 goes to bucket 1 and does not count towards bucket 0's limit.
    VcfSorter sorter("sort", sortContigs(), out, 3, 256);
    sorter.setTempDir(dir.path());
    std::string input = dir.file("in.vcf");
    writeTextFile(input, "chr1\t4\t.\tA\tC\nchr1\t3\t.\tA\tC\nchr2\t1\t.\tA\tC\nchr1\t2\t.\tA\tC\nchr1\t1\t.\tA\tC\n");
    sorter.addFile(input);
    // Paths are listed by bucket and then by chunk, not by creation: the chr2 chunk is begun
    // before the second chr1 chunk but comes last.
    std::vector<std::string> paths = sorter.chunkPaths();
    ASSERT_EQ(paths.size(), 3u);
    // The name carries the bucket and chunk numbers followed by a part that is not fixed here, so
    // only the prefix is compared.
    EXPECT_EQ(paths[0].rfind(dir.file("out.vcf_tmp_0_0_"), 0), 0u) << paths[0];
    EXPECT_EQ(paths[1].rfind(dir.file("out.vcf_tmp_0_1_"), 0), 0u) << paths[1];
    EXPECT_EQ(paths[2].rfind(dir.file("out.vcf_tmp_1_0_"), 0), 0u) << paths[2];
    // The full chunk is already readable before finish and still in arrival order, 4, 3, 2, so its
    // sorting comes later.
    EXPECT_EQ(readFile(paths[0]), "chr1\t4\t.\tA\tC\nchr1\t3\t.\tA\tC\nchr1\t2\t.\tA\tC\n");
    sorter.finish();
    EXPECT_EQ(recordsOf(fileText(out)),
              "chr1\t1\t.\tA\tC\nchr1\t2\t.\tA\tC\nchr1\t3\t.\tA\tC\nchr1\t4\t.\tA\tC\nchr2\t1\t.\tA\tC\n");
    // No chunk or bucket file is left.
    EXPECT_EQ(allNames(dir.path()), (std::vector<std::string>{"in.vcf", "out.vcf", "out.vcf.idx"}));
}

TEST(VcfSort, KeepsOnlyRecordLinesOfKnownContigsInOrder)
{
    ScratchDir dir;
    std::string input = dir.file("in.vcf");
    // The comment, the line without a tab and the chrUn record are to be dropped. The repeated
    // chr1 record stays twice, and the last line lacks its newline on purpose.
    writeTextFile(input, std::string(kSortHeader) +
                             "chr10\t5\t.\tA\tC\t.\t.\t.\n"
                             "chr1\t10\t.\tA\tC\t.\t.\t.\n"
                             "#a comment between records\n"
                             "a line without any tab\n"
                             "chrUn\t1\t.\tA\tC\t.\t.\t.\n"
                             "chr1\t9\t.\tA\tC\t.\t.\t.\n"
                             "chr2\t7\t.\tA\tC\t.\t.\t.\n"
                             "chr1\t10\t.\tA\tC\t.\t.\t.\n"
                             "chr2\t7\t.\tA\tA\t.\t.\t.");
    std::string out = dir.file("out.vcf");
    sortVcfFile("sort", sortContigs(), {input}, out, "", nullptr, nullptr);
    std::string text = fileText(out);
    // chr10 follows chr2 because the contig list decides, not the spelling. At chr2 position 7 the
    // bytes decide, so ALT A precedes ALT C, and the unterminated last line has gained its
    // newline.
    EXPECT_EQ(recordsOf(text), "chr1\t9\t.\tA\tC\t.\t.\t.\n"
                               "chr1\t10\t.\tA\tC\t.\t.\t.\n"
                               "chr1\t10\t.\tA\tC\t.\t.\t.\n"
                               "chr2\t7\t.\tA\tA\t.\t.\t.\n"
                               "chr2\t7\t.\tA\tC\t.\t.\t.\n"
                               "chr10\t5\t.\tA\tC\t.\t.\t.\n");
    EXPECT_NE(headerOf(text).find("##contig=<ID=chr10,length=100000>\n"), std::string::npos);
    // Scratch files went beside the output and are gone.
    EXPECT_EQ(allNames(dir.path()), (std::vector<std::string>{"in.vcf", "out.vcf", "out.vcf.idx"}));
}

TEST(VcfSort, OutputKindFollowsItsName)
{
    ScratchDir dir;
    std::string input = dir.file("in.vcf");
    writeTextFile(input, kSortHeader + joined(randomRecords(50, 9)));
    sortVcfFile("sort", sortContigs(), {input}, dir.file("a.vcf"), dir.path(), nullptr, nullptr);
    sortVcfFile("sort", sortContigs(), {input}, dir.file("b.vcf.gz"), dir.path(), nullptr, nullptr);
    // Read raw, so a compressed file under this name would fail here.
    EXPECT_EQ(readFile(dir.file("a.vcf")).compare(0, 2, "##"), 0);
    EXPECT_EQ(runCommand({"/usr/bin/bgzip", "-t", dir.file("b.vcf.gz")}).status, 0);
    // The plain file is read raw and the other one decompressed, so the two kinds must hold the
    // same text.
    EXPECT_EQ(readFile(dir.file("a.vcf")), fileText(dir.file("b.vcf.gz")));
    // A block-gzipped input is read as text.
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-k", input}).status, 0);
    // The -k option kept in.vcf, which is why both inputs appear in the listing below. The listing
    // also shows the index following the output's kind: .idx beside plain text, .tbi beside block
    // gzip.
    sortVcfFile("sort", sortContigs(), {input + ".gz"}, dir.file("c.vcf"), dir.path(), nullptr, nullptr);
    EXPECT_EQ(readFile(dir.file("c.vcf")), readFile(dir.file("a.vcf")));
    EXPECT_EQ(allNames(dir.path()), (std::vector<std::string>{"a.vcf", "a.vcf.idx", "b.vcf.gz", "b.vcf.gz.tbi",
                                                               "c.vcf", "c.vcf.idx", "in.vcf", "in.vcf.gz"}));
}

TEST(VcfSorter, DestroyedWithoutFinishStillWritesItsOutput)
{
    ScratchDir dir;
    VCFHeader header;
    header.setMeta("source", "test");
    {
        // The destructor has to do the work of finish, so the output is read only after this block
        // has closed.
        VcfSorter sorter("sort", sortContigs(), dir.file("fed.vcf"), 1000000, 256);
        sorter.setHeader(header);
        // A stdio stream whose last line lacks its newline.
        char text[] = "chr2\t5\t.\tA\tC\nchr1\t5\t.\tA\tC";
        // The size leaves out the array's terminating NUL, which would otherwise be read as part
        // of the last record.
        FILE* in = fmemopen(text, sizeof text - 1, "r");
        ASSERT_TRUE(in);
        sorter.addStream(in);
        // The stream stays the caller's to close. It is closed while the sorter still lives, so
        // addStream must have read everything by the time it returns.
        fclose(in);
    }
    // Only what was set in the header is written, so no contig lines appear. The five-column
    // records pass through without being padded to the eight columns named above them.
    EXPECT_EQ(fileText(dir.file("fed.vcf")),
              "##fileformat=VCFv4.2\n##source=test\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
              "chr1\t5\t.\tA\tC\nchr2\t5\t.\tA\tC\n");
    {
        // With no input at all, the destructor still writes a file that holds just the header.
        VcfSorter sorter("sort", sortContigs(), dir.file("empty.vcf"), 1000000, 256);
        sorter.setHeader(header);
    }
    EXPECT_EQ(fileText(dir.file("empty.vcf")),
              "##fileformat=VCFv4.2\n##source=test\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
}

TEST(VcfSort, FailuresFailTheSortWithoutAnOutput)
{
    ScratchDir dir;
    std::string good = dir.file("good.vcf");
    writeTextFile(good, kSortHeader + joined(randomRecords(2000, 4)));
    // Lines a chunk could not be sorted with are refused where they are read,
    // naming the input and the line (the header takes lines 1 to 5).
    auto bad = [&](const std::string& name, const std::string& line) {
        writeTextFile(dir.file(name), std::string(kSortHeader) + line);
        return dir.file(name);
    };
    const std::string columns = bad("columns.vcf", "chr2\t5\n");
    const std::string pos = bad("pos.vcf", "chr1\tabc\t.\tA\tC\n");
    const std::string zero = bad("zero.vcf", "chr1\t0\t.\tA\tC\n");
    // 1100000 bases put the line over the limit of 1048576 bytes, while its columns and POS are
    // valid, so length is the only reason to refuse it.
    const std::string longLine = bad("long.vcf", "chr1\t5\t.\t" + std::string(1100000, 'A') + "\tC\n");
    std::string out = dir.file("out.vcf.gz");
    std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    // The good file comes first in each case, so the failure strikes when 2000 records have
    // already been taken in and there is work to clean up.
    struct Case {
        std::vector<std::string> inputs;
        std::string text;
    } cases[] = {
        {{good, columns}, "Error: sort: line 6 of " + columns + " has fewer than 4 columns\n"},
        {{good, pos}, "Error: sort: line 6 of " + pos + " has a POS that is not a position: abc\n"},
        {{good, zero}, "Error: sort: line 6 of " + zero + " has a POS that is not a position: 0\n"},
        {{good, longLine}, "Error: sort: line 6 of " + longLine + " is longer than VCF_MAX_LEN (1048576 bytes)\n"},
        {{good, dir.file("missing.vcf")}, "Error: sort: Cannot not open file " + dir.file("missing.vcf")},
    };
    for (const Case& c : cases) {
        // Each case runs without a pool and with one of eight; either way the exception must reach
        // the caller with the same text.
        for (int poolSize : {0, 8}) {
            SortPool pool(poolSize);
            std::string text;
            try {
                sortVcfFile("sort", sortContigs(), c.inputs, out, tmp, nullptr, poolSize ? &pool.pool : nullptr);
            } catch (const RuntimeError& e) {
                text = e.what();
            }
            // Only the beginning is compared, since the message may go on after it. If nothing was
            // thrown, text is still empty and this fails as well.
            EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
            EXPECT_FALSE(std::ifstream(out).good());
            // No temporary of the failed sort is left.
            EXPECT_EQ(allNames(tmp), std::vector<std::string>{}) << c.text;
        }
    }
}

// Ten million records sorted by a child process: its peak resident memory,
// reported by the kernel, stays far below the input's size.
TEST(VcfSort, MemoryStaysBoundedOnTenMillionLines)
{
    const long kLines = 10000000;
    ScratchDir dir;
    std::string input = dir.file("in.vcf");
    {
        FILE* f = fopen(input.c_str(), "w");
        ASSERT_TRUE(f);
        fputs(kSortHeader, f);
        uint64_t x = 88172645463325252ull;
        for (long i = 0; i < kLines; ++i) {
            // This xorshift generator gives the same input on each run. Its state must not start
            // at zero, as it would then stay zero.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // Shifting by 40 leaves 24 bits, and the remainder plus 1 gives a POS from 1 to
            // 100000.
            fprintf(f, "%s\t%u\t.\tA\tC\t.\t.\t.\n", sortContigs()[x % 3].name, (unsigned)(x >> 40) % 100000 + 1);
        }
        // The last buffered bytes are written only by fclose, so its result is checked before the
        // size is taken.
        ASSERT_EQ(fclose(f), 0);
    }
    const long inputBytes = (long)std::filesystem::file_size(input);
    std::string output = dir.file("out.vcf");
    // Sorting in a child gives the sort a memory figure of its own, apart from whatever earlier
    // tests made this process use.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            sortVcfFile("sort", sortContigs(), {input}, output, dir.path(), nullptr, nullptr);
        } catch (...) {
            // An exception must not travel up into the child's copy of the test runner, so it
            // becomes an exit status that the parent checks.
            status = 1;
        }
        // Unlike a return, _exit runs no destructors, and unlike exit it does not flush stdio
        // buffers inherited from the parent, which would print their content twice.
        _exit(status);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the resource usage of this one child.
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Linux gives ru_maxrss in kilobytes.
    long peak = usage.ru_maxrss * 1024;
    RecordProperty("peak_rss_bytes", std::to_string(peak));
    RecordProperty("input_bytes", std::to_string(inputBytes));
    printf("sort of %ld lines (%ld bytes): child peak RSS %ld bytes\n", kLines, inputBytes, peak);
    // A record takes about 23 bytes, so the input is roughly 230 MB and the limit roughly 77 MB.
    // Holding all the lines in memory would go over it.
    EXPECT_LT(peak, inputBytes / 3);
    // Equal sizes show that no record was lost or added, without loading the output. The order is
    // left to the smaller tests.
    EXPECT_EQ((long)std::filesystem::file_size(output), inputBytes);
}

} // namespace
