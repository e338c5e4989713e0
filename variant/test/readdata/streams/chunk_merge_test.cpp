// Chunk files and their merge: the ".chunks.idx" list (round trip, whole-file
// lines, malformed lists), runs read by one handle each, tag-ordered chunk
// files read as one stream, and merges of 16 chunk files against samtools
// merge and samtools index, identical for every thread count and "rs_grp"
// shape; cut and corrupt chunk files fail cleanly.
#include "readdata/cram/OpenAlignment.h"
#include "readdata/streams/BamChunkImpl.h"
#include "readdata/streams/ChunkIndex.h"
#include "readdata/streams/ChunkMerge.h"
#include "readdata/streams/MultiChunkStream.h"

#include "base/Exception.h"
#include "base/TempFile.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamIndex.h"
#include "stream_test_util.h"
#include "support/BaiBytes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace streamtest;
using variant::bam1_t;

namespace {

// Stands in for the callback that opens whole files, in lists that must not need it; any call
// fails the test.
uint64_t noWholeFiles(const std::string& path)
{
    ADD_FAILURE() << "opened " << path;
    return 0;
}

TEST(ChunkIndex, WrittenListsReadBack)
{
    ScratchDir dir;
    // n offsets describe n - 1 runs, each reaching from one offset to the next: {100, 200, 300} is
    // 100-200 and 200-300. The single offset of one.bam makes no run, so it gets no line and does
    // not come back on loading.
    std::vector<MultiChunkFileInfo> chunks = {
        {"/tmp/f.bam", {100, 200, 300}},
        {"/tmp/one.bam", {5}},
        {"/tmp/g.bam", {7, 9223372036854775807ull}},
    };
    std::string path = dir.file("x.chunks.idx");
    ASSERT_TRUE(saveChunkIndex(chunks, path));
    EXPECT_EQ(readFile(path), "/tmp/f.bam[0] 100 200\n/tmp/f.bam[1] 200 300\n/tmp/g.bam[0] 7 9223372036854775807\n");
    // The stale entry must be gone afterwards, which shows that loading replaces the vector's
    // contents.
    std::vector<MultiChunkFileInfo> back = {{"stale", {1, 2}}};
    ASSERT_TRUE(loadChunkIndex(back, path));
    std::vector<MultiChunkFileInfo> want = {chunks[0], chunks[2]};
    EXPECT_EQ(back, want);

    EXPECT_FALSE(saveChunkIndex(chunks, dir.file("missing/dir/x.chunks.idx")));
    EXPECT_FALSE(loadChunkIndex(back, dir.file("absent.chunks.idx")));

    // Failures name the file with its secrets hidden.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadChunkIndex(back, dir.file("absent.chunks.idx?X-Amz-Signature=s3cret")));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("absent.chunks.idx"), std::string::npos) << said;
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
}

TEST(ChunkIndex, ParserTable)
{
    // Replaces opening a BAM file. Only w.bam gets 4242, so a 1 in a result would show that the
    // callback was given another path.
    auto firstRecord = [](const std::string& path) -> uint64_t { return path == "w.bam" ? 4242 : 1; };
    // The largest signed 64-bit number, the end offset that a whole-file entry gets.
    const uint64_t kEnd = 9223372036854775807ull;
    // Lines of one path join into one entry when each starts where the last ended: 1-2 and 2-3
    // become {1, 2, 3}. The bracketed number may be missing, text after the second offset is
    // ignored, and the last line needs no newline. An offset of -1 becomes all 64 bits set. A path
    // that returns after another entry starts a new one.
    struct Case {
        const char* text;
        std::vector<MultiChunkFileInfo> entries;
    } good[] = {
        {"", {}},
        {"\n\n", {}},
        {"a[0] 1 2\na[1] 2 3\nb[0] 3 4\n", {{"a", {1, 2, 3}}, {"b", {3, 4}}}},
        {"a[0]\t1\t2 extra\n", {{"a", {1, 2}}}},
        {"w.bam\n", {{"w.bam", {4242, kEnd}}}},
        // The run list being built is finished before a whole file.
        {"a[0] 1 2\nw.bam\na[0] 5 6\n", {{"a", {1, 2}}, {"w.bam", {4242, kEnd}}, {"a", {5, 6}}}},
        {"a[0] 1 -1\n", {{"a", {1, ~0ull}}}},
        {"a 1 2", {{"a", {1, 2}}}},
    };
    for (const Case& c : good) {
        std::vector<MultiChunkFileInfo> got;
        EXPECT_EQ(parseChunkIndex(c.text, got, firstRecord), "") << c.text;
        EXPECT_EQ(got, c.entries) << c.text;
    }
    struct Bad {
        const char* text;
        // Part of the expected message; lines count from 1. In the last case a[1] starts at 3
        // although a[0] ended at 2. Such a gap cannot be stored, because an inner offset serves as
        // the end of one run and the start of the next.
        const char* message;
    } bad[] = {
        {"a[0] 1\n", "line 1 has a path and one offset"},
        {"a[0] 1 2\na[1] x 3\n", "line 2 has an offset that is not a decimal integer"},
        {"a[0] 1 2z\n", "not a decimal integer"},
        {"a[0] 1 99999999999999999999\n", "not a decimal integer"},
        {"a[0] 1 2\na[1] 3 4\n", "line 2 does not start where the previous run ended"},
    };
    for (const Bad& c : bad) {
        std::vector<MultiChunkFileInfo> got;
        std::string problem = parseChunkIndex(c.text, got, noWholeFiles);
        EXPECT_NE(problem.find(c.message), std::string::npos) << c.text << " -> " << problem;
    }
    // Paths of any length.
    std::string longPath(5000, 'p');
    // 5000 characters exceed the Linux PATH_MAX of 4096, so a path buffer of that size would cut
    // the name.
    std::vector<MultiChunkFileInfo> got;
    EXPECT_EQ(parseChunkIndex(longPath + "[0] 1 2\n", got, noWholeFiles), "");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, longPath);
}

TEST(ChunkIndex, WholeFileLinesOpenTheFile)
{
    ScratchDir dir;
    std::vector<Record> records = readRecords(simulated().bam);
    std::string bam = dir.file("whole.bam");
    // offsets[0] is where the first record starts, behind the header. Loading a line with the bare
    // path must find the same offset by opening the file.
    std::vector<uint64_t> offsets = writeBam(bam, headerText(simulated().bam), {records[0].get()});
    std::ofstream(dir.file("l.chunks.idx")) << bam << "\n";
    std::vector<MultiChunkFileInfo> got;
    ASSERT_TRUE(loadChunkIndex(got, dir.file("l.chunks.idx")));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, (std::vector<uint64_t>{offsets[0], 9223372036854775807ull}));

    std::ofstream(dir.file("text.txt")) << "not a bam file\n";
    std::ofstream(dir.file("bad.chunks.idx")) << dir.file("text.txt") << "\n";
    testing::internal::CaptureStderr();
    // The list itself is well formed, but its one file is not BAM, so the search for the first
    // record fails. The message must name the list.
    EXPECT_FALSE(loadChunkIndex(got, dir.file("bad.chunks.idx")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid chunk list " + dir.file("bad.chunks.idx")), std::string::npos) << err;
}

// Chunk files cut from the simulated reads: each record goes to a random
// file and run, keeping the sorted order inside each run. Every run is also
// written as a BAM file of its own for samtools.
struct ChunkFiles {
    ChunkFiles(const ScratchDir& dir, int files, int runsPerFile, const std::string& sorted, bool viaTempFiles = false)
    {
        std::vector<Record> all = readRecords(sorted);
        std::string header = headerText(sorted);
        // Indexed by file, then by run. The pointers refer to records owned by all, which
        // therefore has to live until the files are written.
        std::vector<std::vector<std::vector<const bam1_t*>>> parts(
            (size_t)files, std::vector<std::vector<const bam1_t*>>((size_t)runsPerFile));
        // The fixed seed deals the records out the same way each time, so a failure can be
        // repeated.
        std::mt19937 rng(17);
        for (const Record& r : all)
            parts[rng() % (unsigned)files][rng() % (unsigned)runsPerFile].push_back(r.get());
        total = all.size();
        for (int f = 0; f < files; ++f) {
            std::string name = "chunk" + std::to_string(f) + ".bam";
            // Files from makeTempFile count as made by this process, which decides later whether a
            // merge may remove them. Files named through dir.file do not.
            std::string path = viaTempFiles ? makeTempFile(dir.path(), name, 4) : dir.file(name);
            std::vector<const bam1_t*> records;
            std::vector<size_t> sizes;
            for (int r = 0; r < runsPerFile; ++r) {
                const auto& run = parts[(size_t)f][(size_t)r];
                records.insert(records.end(), run.begin(), run.end());
                // Tells writeBam where one run stops and the next begins. Three runs give four
                // offsets, the form that the merge expects in list.
                sizes.push_back(run.size());
                std::string runBam = dir.file("run" + std::to_string(f) + "_" + std::to_string(r) + ".bam");
                writeBam(runBam, header, run);
                runBams.push_back(runBam);
            }
            list.emplace_back(path, writeBam(path, header, records, sizes));
        }
    }
    std::vector<MultiChunkFileInfo> list;
    std::vector<std::string> runBams;
    size_t total = 0;
};

// The raw header of a BAM file, kept open for the writer.
struct RawHeader {
    explicit RawHeader(const std::string& path) : handle(openBAMHandle(path, nullptr, false))
    {
        // Reading the header leaves the handle at the first record, so tell() can then be used as
        // a run offset.
        EXPECT_EQ(handle->readHeader(), 0);
    }
    variant::bam_header_t* get() const { return handle->getHeader(); }
    std::unique_ptr<BAMHandle> handle;
};

// Returns the result of merge_chunkfiles, which the tests compare with the number of records dealt
// out. The header is that of the simulated file, so the chunks must have the same contigs.
int64_t merge(const ChunkFiles& chunks, const std::string& out, int threads, bool remove = false)
{
    RawHeader header(simulated().bam);
    return merge_chunkfiles("", chunks.list, out, header.get(), {}, "bam", threads, remove);
}

TEST(ChunkMerge, SixteenChunkFilesEqualSamtoolsMergeAndIndex)
{
    ScratchDir dir;
    ChunkFiles chunks(dir, 16, 3, simulated().bam);
    std::string out = dir.file("merged.bam");
    EXPECT_EQ(merge(chunks, out, 2), (int64_t)chunks.total);

    // The runs share their read group and program IDs. Without -c and -p samtools would rename the
    // colliding ones, and the lines would differ from those of the merge under test.
    std::vector<std::string> args = {kSamtools, "merge", "-c", "-p", "-f", dir.file("peer.bam")};
    args.insert(args.end(), chunks.runBams.begin(), chunks.runBams.end());
    mustRun(args);
    std::vector<std::string> mine = samLines(out);
    // Records at the same coordinate may come out in a different order from the two programs, so
    // ties are sorted before comparing.
    EXPECT_TRUE(sameLines(sortWithinKeys(mine, coordinateKey), sortWithinKeys(samLines(dir.file("peer.bam")), coordinateKey)));
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(splitTabs(mine.back())[2], "*") << "unplaced records come last";

    mustRun({kSamtools, "index", out, dir.file("peer.bai")});
    EXPECT_EQ(canonicalBai(out + ".bai", dir), canonicalBai(dir.file("peer.bai"), dir));
    EXPECT_EQ(mustRun({kSamtools, "quickcheck", "-v", out}), "");
}

TEST(ChunkMerge, SameBytesForEveryThreadCount)
{
    ScratchDir dir;
    ChunkFiles chunks(dir, 16, 2, simulated().bam);
    std::string first, firstBai;
    // The round with one thread supplies the reference. Raw bytes are compared, not decoded lines,
    // so even the borders of the compressed blocks must not depend on the thread count.
    for (int threads : {1, 2, 3, 8}) {
        std::string out = dir.file("t" + std::to_string(threads) + ".bam");
        EXPECT_EQ(merge(chunks, out, threads), (int64_t)chunks.total);
        if (first.empty()) {
            first = readFile(out);
            firstBai = readFile(out + ".bai");
            continue;
        }
        EXPECT_TRUE(readFile(out) == first) << threads << " threads";
        EXPECT_TRUE(readFile(out + ".bai") == firstBai) << threads << " threads";
    }
}

// Run by SameBytesForEveryGroupSetting in a child process, where "rs_grp"
// is read afresh.
TEST(ChunkMerge, ChildMerge)
{
    const char* list = std::getenv("STREAM_TEST_CHUNK_LIST");
    const char* out = std::getenv("STREAM_TEST_CHUNK_OUT");
    if (!list || !out)
        GTEST_SKIP() << "runs as the child of SameBytesForEveryGroupSetting";
    std::vector<MultiChunkFileInfo> chunks;
    // The chunks arrive through a list file, because the vector of the parent process cannot be
    // seen here.
    ASSERT_TRUE(loadChunkIndex(chunks, list));
    // The simulation of this process would carry other paths in its header.
    RawHeader header(chunks.front().first);
    // An exception fails this test and makes the child exit with a non-zero status, which the
    // parent checks. The format name in capitals must work like the "bam" of the other tests.
    merge_chunkfiles("", chunks, out, header.get(), {}, "BAM", 3, false);
}

std::string selfPath()
{
    char buf[PATH_MAX];
    // readlink does not add a terminating NUL, so the string is built from the returned length. On
    // failure the path is empty.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

TEST(ChunkMerge, SameBytesForEveryGroupSetting)
{
    ScratchDir dir;
    ChunkFiles chunks(dir, 16, 3, simulated().bam);
    ASSERT_TRUE(saveChunkIndex(chunks.list, dir.file("list.chunks.idx")));
    std::string reference;
    // The empty setting means no variable at all: env -u removes an inherited one and nothing sets
    // it again. It runs first, so its output is the reference for the others.
    for (const char* setting : {"", "4", "4/1", "32", "1"}) {
        std::string name = std::string("g") + (setting[0] ? setting : "unset") + ".bam";
        // A slash would turn part of the name into a directory: g4/1.bam becomes g4_1.bam.
        std::replace(name.begin(), name.end(), '/', '_');
        std::string out = dir.file(name);
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "rs_grp"};
        if (setting[0])
            argv.push_back(std::string("rs_grp=") + setting);
        argv.insert(argv.end(), {"STREAM_TEST_CHUNK_LIST=" + dir.file("list.chunks.idx"), "STREAM_TEST_CHUNK_OUT=" + out,
                                 selfPath(), "--gtest_filter=ChunkMerge.ChildMerge"});
        CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string bytes = readFile(out);
        // A child that skipped its test would also exit with status 0, so the output must be
        // checked for content as well.
        ASSERT_FALSE(bytes.empty()) << setting;
        if (reference.empty())
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference) << "rs_grp " << setting;
    }
}

TEST(ChunkMerge, RemovesOnlyItsOwnChunkFiles)
{
    ScratchDir dir;
    ChunkFiles own(dir, 3, 2, simulated().bam, true);
    ChunkFiles foreign(dir, 2, 2, simulated().bam);
    std::vector<MultiChunkFileInfo> both = own.list;
    both.insert(both.end(), foreign.list.begin(), foreign.list.end());
    // The copy only supplies the type. Its list is replaced, while total and runBams still
    // describe own alone; merge reads nothing but the list.
    ChunkFiles all = own;
    all.list = both;

    // With this variable set, the merge keeps its chunk files although removal is asked for, and
    // writes their list beside the output. The second merge below needs it unset again, or nothing
    // would be removed.
    setenv("debug_multichunk", "1", 1);
    std::string out = dir.file("debug.bam");
    merge(all, out, 2, true);
    unsetenv("debug_multichunk");
    for (const MultiChunkFileInfo& c : both)
        EXPECT_EQ(access(c.first.c_str(), F_OK), 0) << "kept with debug_multichunk: " << c.first;
    std::vector<MultiChunkFileInfo> listed;
    ASSERT_TRUE(loadChunkIndex(listed, out + ".chunks.idx"));
    EXPECT_EQ(listed, both);

    merge(all, dir.file("merged.bam"), 2, true);
    for (const MultiChunkFileInfo& c : own.list)
        EXPECT_NE(access(c.first.c_str(), F_OK), 0) << "made by this process: " << c.first;
    for (const MultiChunkFileInfo& c : foreign.list)
        EXPECT_EQ(access(c.first.c_str(), F_OK), 0) << "named by the list only: " << c.first;
}

// A failed merge names the file and leaves neither output nor index.
void expectMergeFails(const std::vector<MultiChunkFileInfo>& list, const ScratchDir& dir, const std::string& text,
                      int threads)
{
    RawHeader header(simulated().bam);
    std::string out = dir.file("failed.bam");
    try {
        // Asks for removal, but the chunk files passed here do not come from makeTempFile, so they
        // are still there for the next call.
        merge_chunkfiles("", list, out, header.get(), {}, "bam", threads, true);
        ADD_FAILURE() << "merged: " << text;
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    EXPECT_NE(access((out + ".bai").c_str(), F_OK), 0);
    // Looks through the whole directory, because a leftover temporary file named after the output
    // would escape the two checks above.
    std::vector<std::string> names = listDir(dir.path());
    for (const std::string& n : names)
        EXPECT_EQ(n.find("failed.bam"), std::string::npos) << n;
}

TEST(ChunkMerge, CutAndCorruptChunkFilesFail)
{
    ScratchDir dir;
    ChunkFiles chunks(dir, 4, 3, simulated().bam);
    const std::string victim = chunks.list[2].first;
    // Keeps the intact content, so each kind of damage starts from a good file and not from the
    // previous damage.
    const std::string bytes = readFile(victim);
    for (int threads : {1, 4}) {
        // Cut in the middle of the file: the last runs lose their records.
        std::ofstream(victim, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
        expectMergeFails(chunks.list, dir, victim, threads);
        // A damaged block in the middle.
        std::string bad = bytes;
        // Inverting all bits changes each of the 64 bytes whatever its value, so the damage cannot
        // leave the file as it was.
        for (size_t i = bad.size() / 2; i < bad.size() / 2 + 64; ++i)
            bad[i] = (char)~bad[i];
        std::ofstream(victim, std::ios::binary | std::ios::trunc) << bad;
        expectMergeFails(chunks.list, dir, victim, threads);
        // Cut exactly at a block boundary inside a run: the run ends early.
        std::ofstream(victim, std::ios::binary | std::ios::trunc) << bytes;
        std::vector<MultiChunkFileInfo> longer = chunks.list;
        // The upper 48 bits of a BAM virtual offset are the file position of a compressed block,
        // so adding 1 << 32 moves it by 1 << 16 = 65536 bytes. The last run then claims to end
        // behind the data, and its reader meets the file end too early.
        longer[2].second.back() += (uint64_t)1 << 32;
        expectMergeFails(longer, dir, "corrupted or truncated", threads);
    }
    std::ofstream(victim, std::ios::binary | std::ios::trunc) << bytes;
    expectMergeFails({{dir.file("absent.bam"), {0, 1}}}, dir, "Failed to open " + dir.file("absent.bam"), 2);
    // A single offset makes no run, so there is nothing to merge, although the file exists.
    expectMergeFails({{victim, {5}}}, dir, "no chunk file has a run", 2);

    std::string other = dir.file("other.bam");
    writeBam(other, "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:zz\tLN:10\n@RG\tID:rg1\tSM:s1\n", {});
    std::vector<MultiChunkFileInfo> mixed = chunks.list;
    mixed.emplace_back(other, std::vector<uint64_t>{0, 1});
    RawHeader h(other);
    // Replaces the placeholder offsets with the position behind the header, twice. That is a valid
    // run without records, so the merge gets as far as comparing contigs and fails on zz.
    mixed.back().second = {h.handle->tell(), h.handle->tell()};
    expectMergeFails(mixed, dir, "does not have the contigs of", 2);
}

TEST(ChunkMerge, RunsEndingAtTheFileEnd)
{
    ScratchDir dir;
    ChunkFiles chunks(dir, 2, 2, simulated().bam);
    // Two ways to say "up to the file end": -1, which has all bits set once cast to uint64_t, and
    // the named constant. Both must give the full record count.
    for (int64_t end : {(int64_t)-1, BamChunkImpl::kWholeFileEnd}) {
        std::vector<MultiChunkFileInfo> list = chunks.list;
        for (MultiChunkFileInfo& c : list)
            c.second.back() = (uint64_t)end;
        std::string out = dir.file("end.bam");
        RawHeader header(simulated().bam);
        EXPECT_EQ(merge_chunkfiles("", list, out, header.get(), {}, "bam", 2, false), (int64_t)chunks.total);
    }
}

TEST(ChunkMerge, CramPreloadDecision)
{
    unsetenv("cram_ref_preload");
    // 15 and 16 lie on either side of the default limit. In the two cases with the variable set,
    // its value overrides that limit in both directions: no for 100, yes for 1.
    EXPECT_FALSE(cramRefPreloadWanted(15));
    EXPECT_TRUE(cramRefPreloadWanted(16));
    setenv("cram_ref_preload", "0", 1);
    EXPECT_FALSE(cramRefPreloadWanted(100));
    setenv("cram_ref_preload", "2", 1);
    EXPECT_TRUE(cramRefPreloadWanted(1));
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    unsetenv("cram_ref_preload");
}

TEST(MultiChunk, TagOrderedChunkFileReadsAsOneStream)
{
    ScratchDir dir;
    std::string renamed = renamedTaggedBam(dir);
    // With -n and -t samtools sorts by the XT tag and then by read name. Dealing the sorted
    // records out one by one keeps that order inside each of the five runs, which the merging
    // stream depends on.
    mustRun({kSamtools, "sort", "-n", "-t", "XT", "-o", dir.file("bytag.bam"), renamed});
    // Runs sorted by tag, written under the coordinate header the merged
    // header checks ask for.
    std::vector<Record> all = readRecords(dir.file("bytag.bam"));
    std::vector<std::vector<const bam1_t*>> runs(5);
    std::mt19937 rng(3);
    for (const Record& r : all)
        runs[rng() % 5].push_back(r.get());
    std::vector<const bam1_t*> records;
    std::vector<size_t> sizes;
    std::vector<std::string> runBams;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Puts the runs one after another in a single file; the sizes mark the borders, and the
        // offsets from writeBam later tell the stream where each run lies.
        records.insert(records.end(), runs[i].begin(), runs[i].end());
        sizes.push_back(runs[i].size());
        runBams.push_back(dir.file("tagrun" + std::to_string(i) + ".bam"));
        writeBam(runBams.back(), headerText(dir.file("bytag.bam")), runs[i]);
    }
    MultiChunkFileInfo chunk(dir.file("tagchunk.bam"), writeBam(dir.file("tagchunk.bam"), headerText(renamed), records, sizes));

    for (int threads : {0, 3}) {
        ScopedPool pool(threads);
        std::vector<Record> merged;
        {
            // The inner block destroys the stream before the merged records are used, so those
            // records must not depend on it.
            MultiChunkStream<BamTagLess> stream(chunk, threads ? &pool.pool : nullptr, BamTagLess("XT"));
            EXPECT_NE(stream.header(), nullptr);
            for (;;) {
                bam1_t* b = nullptr;
                int32_t src = -1;
                if (!stream.next(b, src)) {
                    // This loop owns whatever b holds: on success it passes to merged, and at the
                    // end of the stream it is freed here.
                    variant::bam1_destroy(b);
                    break;
                }
                // The source is the number of the chunk file, not of the run. There is one file,
                // so it stays 0 across all five runs.
                EXPECT_EQ(src, 0);
                merged.emplace_back(b);
            }
        }
        std::vector<const bam1_t*> ptrs;
        for (const Record& r : merged)
            ptrs.push_back(r.get());
        writeBam(dir.file("ours.bam"), headerText(dir.file("bytag.bam")), ptrs);
        // Merges the same runs by tag and name. Records with equal tags may still be ordered
        // differently, so both sides are sorted within each tag before comparing.
        std::vector<std::string> args = {kSamtools, "merge", "-c", "-p", "-n", "-t", "XT", "-f", dir.file("peer.bam")};
        args.insert(args.end(), runBams.begin(), runBams.end());
        mustRun(args);
        EXPECT_TRUE(sameLines(sortWithinKeys(samLines(dir.file("ours.bam")), tagKey),
                              sortWithinKeys(samLines(dir.file("peer.bam")), tagKey)));
    }
    // A single offset gives no run to read, and the constructor itself must refuse it.
    EXPECT_THROW(MultiChunkStream<BamTagLess>({chunk.first, {chunk.second[0]}}, nullptr, BamTagLess("XT")),
                 InvalidArgument);
}

}  // namespace
