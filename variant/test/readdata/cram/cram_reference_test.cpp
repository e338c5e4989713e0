// The CRAM reference cache (hits, partial overlaps, purges, clones on
// threads), the reference digests against samtools dict, and the CRAI and
// container parsers on samtools' files and on malformed text.
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/ReferenceDigests.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/FAHandle.h"

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

#include "base/Exception.h"
#include "base/thread_coop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace {

// Absolute path, so the run does not depend on PATH; the tests below use this binary for FASTA
// indexing, dictionaries, CRAM files and read counts.
const std::string kSamtools = "/usr/bin/samtools";

// Returns the what() text of whatever std::exception f throws, or an empty string when f returns
// normally. Comparing the result with a non-empty message therefore also fails when nothing was
// thrown. Exceptions not derived from std::exception pass through.
std::string exceptionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Fetches the half-open, 0-based range [start, end) straight from the FASTA handle, bypassing
// CramRef, so that the result can serve as the expected value for cached bases. A short fetch is
// reported but does not stop the caller, because the fatal gtest assertions need a void function.
std::string bases(FAHandle& fa, const char* contig, int start, int end)
{
    std::string s((size_t)(end - start), '\0');
    EXPECT_EQ(fa.fetch(contig, (uint32_t)start, (uint32_t)end, s.data()), end - start);
    return s;
}

// A FASTA with a contig of two load chunks (16,777,216 bases and 1000 more)
// and a short one, indexed by samtools faidx.
std::string writeLongReference(const ScratchDir& dir)
{
    const std::string path = dir.file("long.fa");
    std::ofstream out(path);
    // The fixed seed makes the file identical on every run, which the byte offsets used for
    // truncation in later tests rely on.
    std::mt19937 rng(7);
    auto contig = [&](const char* name, int64_t length) {
        out << '>' << name << '\n';
        std::string line;
        for (int64_t i = 0; i < length; ++i) {
            line.push_back("ACGTN"[rng() % 5]);
            // Flushes at 80 bases and also at the last base, so a partial final line is not lost:
            // chrA has 16778216 bases, which is 209727 full lines and one of 56.
            if (line.size() == 80 || i + 1 == length) {
                out << line << '\n';
                line.clear();
            }
        }
    };
    contig("chrA", 16777216 + 1000);
    contig("chrB", 5000);
    // Must be closed before faidx runs, otherwise buffered bases would be absent from the file
    // that samtools indexes.
    out.close();
    EXPECT_EQ(runCommand({kSamtools, "faidx", path}).status, 0);
    return path;
}

}  // namespace

// Follows a single cache through its window mode, where the fourth argument of get is 0, and then
// its whole-contig mode, where it is 1. The counter and segment checks depend on the exact
// sequence of gets and releases, so inserting a call in between changes the expected numbers.
TEST(CramRef, WindowHitsPartialOverlapsAndPurges)
{
    TestReference t(3);
    FAHandle fa(t.path.c_str());
    CramRef* ref = CramRef::forHandle(&fa);
    EXPECT_EQ(CramRef::forHandle(&fa), ref);

    char* a = ref->get("chr1", 100, 200, 0, nullptr);
    char* b = ref->get("chr1", 100, 200, 0, nullptr);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::string(a, 100), bases(fa, "chr1", 100, 200));
    CramRef::Counters c = ref->counters();
    EXPECT_EQ(c.gets, 2);
    EXPECT_EQ(c.reads, 1);
    // The window is 16384 bases: [100, 16484). A request running past it
    // copies the overlap and reads only the rest, up to the contig end.
    int length = 0;
    // The held window ends at 16484, so 484 of the 1000 bases are copied from it. The new window
    // would run from 16000 to 32384 but is cut at the contig end 25000, which leaves 8516 bases to
    // read.
    char* p = ref->get("chr1", 16000, 17000, 0, &length);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(p, 1000), bases(fa, "chr1", 16000, 17000));
    c = ref->counters();
    EXPECT_EQ(c.reads, 2);
    EXPECT_EQ(c.readBases, 16384 + (25000 - 16484));
    EXPECT_EQ(length, 25000);
    // Past the contig end: the window is cut there and the length says so.
    char* tail = ref->get("chr2", 12000, 20000, 0, &length);
    ASSERT_TRUE(tail);
    // The length counts from the start of the contig, not from the returned pointer: only 1001
    // bases follow tail.
    EXPECT_EQ(length, 13001);
    EXPECT_EQ(std::string(tail, 1001), bases(fa, "chr2", 12000, 13001));
    // The same request again reuses that segment instead of a second copy.
    EXPECT_EQ(ref->get("chr2", 12000, 20000, 0, nullptr), tail);
    // Base 13000 is the last one, so a request starting at 13001 holds nothing and yields null,
    // unlike an unknown contig name, which throws.
    EXPECT_EQ(ref->get("chr2", 13001, 13100, 0, nullptr), nullptr);
    // A contig shorter than a window, from 0: freed at its last release.
    char* m = ref->get("chrM", 0, 10, 0, nullptr);
    ASSERT_TRUE(m);
    const size_t held = ref->cachedSegments();
    ref->release(m);
    EXPECT_EQ(ref->cachedSegments(), held - 1);
    // Null, and an address that no get returned, must both be accepted without an exception.
    ref->release(nullptr);
    ref->release(m + 1);
    // One release for each get: a and b are the same pointer obtained twice, and tail was handed
    // out twice as well.
    for (char* q : {a, b, p, tail, tail})
        ref->release(q);
    // With nothing held, the next miss frees every segment first.
    ASSERT_TRUE(ref->get("chr2", 0, 100, 0, nullptr));
    EXPECT_EQ(ref->cachedSegments(), 1u);
    EXPECT_GE(ref->counters().purges, 3);
    // The message is compared letter by letter, including its spelling. For the same unknown name
    // getLength answers -1 instead of throwing.
    EXPECT_EQ(exceptionText([&] { ref->get("chrX", 0, 10, 0, nullptr); }), "Error: CramRef: Unknow reference chrX\n");
    EXPECT_EQ(ref->getLength("chr2"), 13001);
    EXPECT_EQ(ref->getLength("chrX"), -1);
    // Whole contigs are loaded once, by the registered cache, for every clone.
    CramRef* clone = ref->clone();
    char* whole = clone->get("chr2", 5, 10, 1, &length);
    ASSERT_TRUE(whole);
    EXPECT_EQ(length, 13001);
    EXPECT_EQ(std::string(whole, 5), bases(fa, "chr2", 5, 10));
    // The clone's pointer was to base 5, so base 0 lies five bytes before it. Equality shows that
    // the clone and the registered cache hand out the same buffer.
    EXPECT_EQ(ref->get("chr2", 0, 13001, 1, nullptr), whole - 5);
    // Unregistering a second time must be harmless. Some pointers from get are still held at this
    // point, so they must not be used afterwards.
    CramRef::unregister(&fa);
    CramRef::unregister(&fa);
}

TEST(CramRef, ClonesOnFourThreadsReadTheSameBases)
{
    TestReference t(4);
    FAHandle fa(t.path.c_str());
    CramRef* ref = CramRef::forHandle(&fa);
    // Read before the threads start and only read by them, so it needs no lock.
    const std::string want = bases(fa, "chr1", 0, 25000);
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop changes it while earlier threads are running.
        // Each thread writes only its own element of bad, and the result is checked after the
        // joins.
        threads.emplace_back([&, i] {
            CramRef* c = ref->clone();
            for (int k = 0; k < 300; ++k) {
                // The largest start is 23999, so a request ends at 24699 at the latest, inside the
                // 25000 bases of chr1. Steps of 977 mix hits with partial overlaps of the previous
                // window, and the modulo makes the start jump back.
                int start = (k * 977 + i * 131) % 24000;
                char* p = c->get("chr1", start, start + 700, 0, nullptr);
                if (!p || std::memcmp(p, want.data() + start, 700) != 0)
                    ++bad[(size_t)i];
                c->release(p);
            }
            // Clones of odd threads are destroyed explicitly while the others stay until the cache
            // is unregistered, so both ways of ending are exercised.
            if (i % 2)
                CramRef::destroyClone(c);
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
    CramRef::unregister(&fa);
}

TEST(CramRef, WholeContigLoadersServeEveryCloneOnce)
{
    ScratchDir dir;
    const std::string path = writeLongReference(dir);
    FAHandle fa(path.c_str());
    CramRef* ref = CramRef::forHandle(&fa);
    const std::string want = bases(fa, "chrA", 0, 16777216 + 1000);
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            CramRef* c = ref->clone();
            for (int k = 0; k < 50; ++k) {
                // The largest start is 49 * 335557 + 3 * 7919 = 16466050, so these requests stay
                // in the first chunk. The second chunk is reached by the tail request after the
                // joins.
                const int start = (int)(((int64_t)k * 335557 + i * 7919) % (16777216 + 900));
                int length = 0;
                char* p = c->get("chrA", start, start + 100, 1, &length);
                // The null test comes first so that memcmp is not reached without a buffer. The
                // length must cover the requested end, since it counts from the contig start.
                if (!p || length < start + 100 || std::memcmp(p, want.data() + start, 100) != 0)
                    ++bad[(size_t)i];
                c->release(p);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
    // The tail waits for the second chunk; each chunk is read once, whatever
    // the number of clones.
    char* tail = ref->get("chrA", 16777216 + 900, 16777216 + 1000, 1, nullptr);
    ASSERT_TRUE(tail);
    EXPECT_EQ(std::string(tail, 100), want.substr(16777216 + 900));
    EXPECT_EQ(ref->counters().reads, 2);
    // Once loaders run, window requests are served from whole contigs too.
    int length = 0;
    char* b = ref->get("chrB", 10, 20, 0, &length);
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(b, 10), bases(fa, "chrB", 10, 20));
    EXPECT_EQ(length, 5000);
    // No window segment was created although the fourth argument was 0, which proves the bases
    // came from the loaded contig.
    EXPECT_EQ(ref->cachedSegments(), 0u);
    EXPECT_EQ(ref->get("chrB", 5000, 5010, 0, nullptr), nullptr);
    CramRef::unregister(&fa);
}

TEST(CramRef, SharedPoolPreloadsEveryContigOnce)
{
    ScratchDir dir;
    const std::string path = writeLongReference(dir);
    FAHandle fa(path.c_str());
    ScopedPool pool(8);
    // The pool has to be set before forHandle creates the cache, as this is what turns preloading
    // on.
    setCramRefThreads(&pool.pool);
    testing::internal::CaptureStderr();
    CramRef* ref = CramRef::forHandle(&fa);
    int length = 0;
    char* p = ref->get("chrB", 4000, 4100, 0, &length);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(p, 100), bases(fa, "chrB", 4000, 4100));
    // Element 99 of a request that starts at 16777216 + 900 is base 16777216 + 999, the last of
    // chrA, so the second chunk must have been loaded.
    EXPECT_EQ(ref->get("chrA", 16777216 + 900, 16777216 + 1000, 0, &length)[99],
              bases(fa, "chrA", 16777216 + 999, 16777216 + 1000)[0]);
    EXPECT_EQ(length, 16777216 + 1000);
    CramRef::unregister(&fa);
    // The pool setting is global, so it is cleared before the pool goes out of scope and before
    // other tests create caches.
    setCramRefThreads(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CramRef preloads all references\n");
    // Two chunks of chrA and one of chrB.
    EXPECT_EQ(CramRef::statistics()[path].reads, 3);
    // Preloading is off again: a new cache starts in window mode.
    CramRef* again = CramRef::forHandle(&fa);
    char* w = again->get("chrB", 0, 10, 0, nullptr);
    ASSERT_TRUE(w);
    EXPECT_EQ(again->cachedSegments(), 1u);
    again->release(w);
    CramRef::unregister(&fa);
}

TEST(CramRef, FailedLoaderReachesTheWaitingGet)
{
    ScratchDir dir;
    const std::string path = writeLongReference(dir);
    // The index still promises bases that the file lost.
    ASSERT_EQ(truncate(path.c_str(), 16777216), 0);
    FAHandle fa(path.c_str());
    CramRef* ref = CramRef::forHandle(&fa);
    testing::internal::CaptureStderr();
    // The failed range in the message is 1-based and inclusive, and covers the whole contig rather
    // than the chunk or the ten bases asked for.
    EXPECT_EQ(exceptionText([&] { ref->get("chrA", 16777216 + 10, 16777216 + 20, 1, nullptr); }),
              "Error: Failed to fetch reference chrA:1-16778216\n");
    testing::internal::GetCapturedStderr();
    CramRef::unregister(&fa);
}

TEST(ReferenceDigests, EqualSamtoolsDict)
{
    TestReference t(5);
    FAHandle fa(t.path.c_str());
    std::vector<std::pair<std::string, int64_t>> refs;
    std::vector<std::string> want;
    for (const std::string& line : splitLines(mustRun({kSamtools, "dict", t.path}))) {
        // Only @SQ lines describe sequences; the header line of the dictionary is passed over.
        if (line.rfind("@SQ", 0) != 0)
            continue;
        std::string name, m5;
        int64_t length = 0;
        for (const std::string& f : splitTabs(line)) {
            if (f.rfind("SN:", 0) == 0)
                name = f.substr(3);
            else if (f.rfind("LN:", 0) == 0)
                length = std::stoll(f.substr(3));
            else if (f.rfind("M5:", 0) == 0)
                m5 = f.substr(3);
        }
        refs.push_back({name, length});
        want.push_back(m5);
    }
    ASSERT_EQ(refs.size(), 3u);
    CramRef* ref = CramRef::forHandle(&fa);
    EXPECT_EQ(referenceDigests(ref, refs), want);
    // More sequences than threads, an empty one among them.
    std::vector<std::pair<std::string, int64_t>> many;
    std::vector<std::string> manyWant;
    // Every contig appears several times, so the digests must come back in input order with
    // duplicates kept.
    for (int i = 0; i < 20; ++i) {
        many.push_back(refs[(size_t)i % 3]);
        manyWant.push_back(want[(size_t)i % 3]);
    }
    // The length passed in decides how much is digested: chrM has bases, but with 0 none of them
    // count.
    many.push_back({"chrM", 0});
    manyWant.push_back("d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(referenceDigests(ref, many), manyWant);
    // An error on a digest thread reaches the caller.
    EXPECT_EQ(exceptionText([&] { referenceDigests(ref, {{"chr1", 25000}, {"nope", 10}}); }),
              "Error: CramRef: Unknow reference nope\n");
    CramRef::unregister(&fa);
}

// A contig of several windows is read ahead while it is digested; a window
// that cannot be read fails the digest, whichever thread read it.
TEST(ReferenceDigests, ContigOfManyWindowsAndItsLostTail)
{
    ScratchDir dir;
    const std::string path = writeLongReference(dir);
    std::map<std::string, std::string> want;
    for (const std::string& line : splitLines(mustRun({kSamtools, "dict", path}))) {
        std::string name, m5;
        for (const std::string& f : splitTabs(line))
            if (f.rfind("SN:", 0) == 0)
                name = f.substr(3);
            else if (f.rfind("M5:", 0) == 0)
                m5 = f.substr(3);
        // A line without an SN field, such as the @HD header, leaves the name empty and must not
        // add an entry, or the size check would fail.
        if (!name.empty())
            want[name] = m5;
    }
    ASSERT_EQ(want.size(), 2u);
    {
        // This scope ends the handle and its cache before the file is truncated, so nothing cached
        // from the intact file can satisfy the failing cases.
        FAHandle fa(path.c_str());
        CramRef* ref = CramRef::forHandle(&fa);
        EXPECT_EQ(referenceDigests(ref, {{"chrA", 16777216 + 1000}, {"chrB", 5000}}),
                  (std::vector<std::string>{want["chrA"], want["chrB"]}));
        CramRef::unregister(&fa);
    }
    struct Case {
        int64_t keep;  // bytes of the file kept
        std::string error;
    };
    // The digest reads windows of 4194304 bases. A file of 12000000 bytes ends after base
    // 11851846, inside the third window, 8388609-12582912. One of 16987000 bytes ends 63 bases
    // into the last window, which holds just 1000.
    const Case cases[] = {
        {12000000, "Error: Failed to fetch reference chrA:8388609-12582912\n"},
        {16987000, "Error: Failed to fetch reference chrA:16777217-16778216\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(truncate(path.c_str(), c.keep), 0);
        FAHandle fa(path.c_str());
        CramRef* ref = CramRef::forHandle(&fa);
        testing::internal::CaptureStderr();
        EXPECT_EQ(exceptionText([&] { referenceDigests(ref, {{"chrA", 16777216 + 1000}}); }), c.error) << c.keep;
        testing::internal::GetCapturedStderr();
        CramRef::unregister(&fa);
    }
}

TEST(CraiIndex, ParsesLinesAndRefusesBadReferenceIds)
{
    struct Case {
        std::string text;
        size_t entries;
        bool ok;
    };
    // The six fields are reference id, start, span, container offset, slice offset and slice size.
    // A line that is not six numbers is skipped, while a well-formed line with an id below -1 or a
    // negative container offset refuses the whole text.
    const Case cases[] = {
        {"0\t1\t100\t500\t10\t300\n0\t90\t50\t500\t310\t200\n", 2, true},
        {"0 1 100 500 10 300", 1, true},          // spaces, no final newline
        {"0\t1\t100\n\nx\t1\t2\t3\t4\t5\n", 0, true},  // short and non-numeric lines are skipped
        {"-1\t0\t0\t900\t20\t40\n", 1, true},
        {"-2\t0\t0\t900\t20\t40\n", 0, false},
        {"0\t1\t100\t-5\t10\t300\n", 0, false},
        {"0\t1\t99999999999999999999\t5\t10\t300\n", 0, true},  // overflow: not six numbers
    };
    for (const Case& c : cases) {
        std::vector<CraiEntry> out;
        std::string error;
        EXPECT_EQ(parseCraiText(c.text.data(), c.text.size(), out, error), c.ok) << c.text;
        // The entry count is compared only after success, so the 0 in the refused rows is not
        // checked.
        if (c.ok) {
            EXPECT_EQ(out.size(), c.entries) << c.text;
        }
    }
    std::vector<CraiEntry> out;
    std::string error;
    std::string bad = "-3\t0\t0\t1\t1\t1\n";
    EXPECT_FALSE(parseCraiText(bad.data(), bad.size(), out, error));
    EXPECT_EQ(error, "Malformed index file, refid -3\n");
}

TEST(CraiIndex, SliceRangesMergeAndCover)
{
    // Container at 1000 with three slices, container at 5000 with one, then unmapped.
    std::vector<CraiEntry> lines = {
        {0, 1, 100, 1000, 10, 100},  {0, 90, 100, 1000, 110, 100}, {0, 180, 100, 1000, 210, 100},
        {0, 400, 100, 5000, 10, 100}, {1, 1, 50, 5000, 10, 100},   {-1, 0, 0, 9000, 10, 100},
    };
    CraiSlots slots(lines);
    // A position is the container's file offset shifted left by 16, with the slice's number inside
    // the container in the low bits. The end of a chunk is exclusive, so v to v + 3 means slices
    // 0, 1 and 2.
    const uint64_t v = 1000ull << 16;
    struct Case {
        int tid;
        uint32_t begin, end;
        BamChunkList want;
    };
    // Index starts are 1-based and queries are 0-based and half-open. The slices at 1, 90 and 180
    // cover [0, 100), [89, 189) and [179, 279), so 95-200 touches all three and merges them, while
    // 300-390 ends before the slice at 400. Chunks of different containers stay separate. Unmapped
    // reads run to the end of the file, and ids without entries give an empty list.
    const Case cases[] = {
        {0, 95, 200, {{v, v + 3}}},                              // three consecutive slices
        {0, 0, 1000, {{v, v + 3}, {5000ull << 16, (5000ull << 16) + 1}}},
        {0, 300, 390, {}},                                       // between slices
        {1, 0, 10, {{5000ull << 16, (5000ull << 16) + 1}}},      // a multi-reference slice
        {-1, 0, 0, {{9000ull << 16, ~0ull}}},
        {-2, 0, 10, {}},
        {7, 0, 10, {}},
    };
    for (const Case& c : cases) {
        BamChunkList got;
        slots.query(c.tid, c.begin, c.end, got);
        EXPECT_EQ(got, c.want) << c.tid << ":" << c.begin << "-" << c.end;
    }
}

// Our container walk finds every slice samtools indexes, with its size.
TEST(CraiIndex, ContainerHeadersMatchSamtoolsIndex)
{
    SimulatedReads sim(3000, 31);
    for (const char* version : {"3.0", "2.1"}) {
        std::string cram = sim.dir.file(std::string("c") + version + ".cram");
        // Small slices, four to a container, make the walk meet containers with several landmarks.
        mustRun({kSamtools, "view", "-C", "-T", sim.ref, "--output-fmt-option", std::string("version=") + version,
                 "--output-fmt-option", "seqs_per_slice=250", "--output-fmt-option", "slices_per_container=4", "-o",
                 cram, sim.bam});
        mustRun({kSamtools, "index", cram});
        // The shell receives the path as $0, so it needs no quoting of its own.
        std::string text = mustRun({"/bin/sh", "-c", "gzip -dc \"$0\"", cram + ".crai"});
        std::vector<CraiEntry> want;
        std::string error;
        ASSERT_TRUE(parseCraiText(text.data(), text.size(), want, error));
        CramLayout layout(IOHandle::create(cram.c_str(), "r"));
        ASSERT_TRUE(layout.open()) << layout.error();
        std::vector<CraiEntry> got;
        int64_t records = 0;
        // The walk ends at a null container or at one without slices, such as the end-of-file
        // container.
        for (const CramContainer* c = layout.at(layout.firstContainer()); c && !c->slices.empty();
             c = layout.at(c->next())) {
            for (const CramSlice& s : c->slices) {
                records += s.records;
                // For unplaced slices start and span are set to 0 rather than taken from the slice
                // header.
                got.push_back({s.refId, s.refId == -1 ? 0 : s.start, s.refId == -1 ? 0 : s.span, c->offset,
                               s.landmark, s.size});
            }
        }
        // The record total guards against a walk that stops early, which the slice comparison
        // below would not notice. The newline is there because samtools prints one after the
        // count.
        EXPECT_EQ(std::to_string(records) + "\n", mustRun({kSamtools, "view", "-c", "-T", sim.ref, cram}));
        // Multi-reference slices give one line per reference: compare the single-reference ones.
        const std::vector<CraiEntry>& wantSingle = want;
        size_t j = 0;
        for (const CraiEntry& g : got) {
            if (g.refId == -2)
                continue;
            // Both lists are in file order, so j only moves forward, stepping over index lines
            // that belong to multi-reference slices. A slice that samtools did not index drives j
            // to the end and trips the assertion.
            while (j < wantSingle.size() && (wantSingle[j].containerOffset != g.containerOffset ||
                                             wantSingle[j].sliceOffset != g.sliceOffset))
                ++j;
            ASSERT_LT(j, wantSingle.size()) << version;
            const CraiEntry& w = wantSingle[j];
            // samtools gives unplaced slices the span 1.
            const int32_t span = g.refId == -1 ? w.span : g.span;
            EXPECT_EQ(std::make_tuple(g.refId, g.start, span, g.sliceSize),
                      std::make_tuple(w.refId, w.start, w.span, w.sliceSize))
                << version << " container " << g.containerOffset << " slice " << g.sliceOffset;
        }
    }
}
