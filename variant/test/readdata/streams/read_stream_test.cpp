// Read streams and ordered merging: the three orders on hand-made records,
// the edges of a merge, merges of simulated inputs against samtools merge in
// coordinate, name and tag order, contig renumbering and read errors.
#include "readdata/cram/OpenAlignment.h"
#include "readdata/streams/ReadStream.h"

#include "readdata/reads/ReadFileHeader.h"
#include "stream_test_util.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace streamtest;
using variant::bam1_t;

namespace {

TEST(ReadStreamOrder, ComparatorsPutRecordsInTheirOrder)
{
    // The second argument holds SAM flag bits: 4 is unmapped, 0x41 is paired plus first of pair,
    // 0x81 is paired plus last of pair, and 0x1 is paired with neither end marked. The third and
    // fourth are contig and position, -1 for a record without a place.
    Record placed = makeRecord("a", 0, 2, 100);
    Record unplaced = makeRecord("a", 4, -1, -1);
    Record lowBases = makeRecord("a", 0, 2, 100, nullptr, nullptr, "AAAA");
    Record first = makeRecord("q", 0x41, 0, 5);
    Record last = makeRecord("q", 0x81, 0, 5);
    Record neither = makeRecord("q", 0x1, 0, 5);
    Record otherName = makeRecord("p", 0x81, 0, 5);
    // Names run against the tag values on purpose: "z" carries AAA and "a" carries AAB, so an
    // order that looked at names before values would fail the tag cases.
    Record aaa = makeRecord("z", 0x41, 0, 1, "XT", "AAA");
    Record aab = makeRecord("a", 0x41, 0, 1, "XT", "AAB");
    Record aaaMate = makeRecord("z", 0x81, 0, 1, "XT", "AAA");
    Record untagged = makeRecord("zz", 0x41, 0, 1);
    Record untagged2 = makeRecord("a", 0x41, 0, 1);

    BamCoordLess coord;
    BamQnameLess qname;
    BamTagLess tag("XT");
    // The table refers to the comparators through their common base, so one loop covers all three
    // orders; the objects above must outlive it.
    struct Case {
        const char* what;
        const BamLess& less;
        const bam1_t* before;
        const bam1_t* after;
    } cases[] = {
        {"unplaced records come after placed ones", coord, placed.get(), unplaced.get()},
        {"equal core fields fall to the body bytes", coord, lowBases.get(), placed.get()},
        {"names in strcmp order", qname, otherName.get(), first.get()},
        {"last-of-pair before first-of-pair", qname, last.get(), first.get()},
        {"first-of-pair before neither", qname, first.get(), neither.get()},
        {"records without the tag first", tag, untagged.get(), aab.get()},
        {"values as text: AAA before AAB", tag, aaa.get(), aab.get()},
        {"equal values: first-of-pair before its mate", tag, aaa.get(), aaaMate.get()},
    };
    // The comparators answer in the sense of the standard heap functions, which keep the greatest
    // element on top: true means that the first argument comes out later. Each pair is therefore
    // asked as (after, before) for true, and the other way round for false.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.less(c.after, c.before)) << c.what;
        EXPECT_FALSE(c.less(c.before, c.after)) << c.what;
    }
    // Two records without the tag are equivalent even though their names "zz" and "a" differ:
    // neither call returns true, so the name does not break this tie.
    EXPECT_FALSE(tag(untagged.get(), untagged2.get()));
    EXPECT_FALSE(tag(untagged2.get(), untagged.get()));
    // The free function has the same sense as BamQnameLess: true for (first, last), because
    // last-of-pair comes out earlier.
    EXPECT_TRUE(bam_qname_less(first.get(), last.get()));
    EXPECT_FALSE(bam_qname_less(last.get(), first.get()));
}

TEST(ReadStreamMerge, EmptyMergesAndAnEmptyInput)
{
    AggregateReadStream<BamCoordLess> none(nullptr, {});
    // -2 is what topSource gives when no record is waiting, both for a merge without inputs and,
    // further down, for one that has been drained.
    EXPECT_EQ(none.topSource(), -2);
    bam1_t* b = nullptr;
    EXPECT_FALSE(none.next(b));
    EXPECT_EQ(b, nullptr);

    Record a1 = makeRecord("a1", 0, 0, 10), a2 = makeRecord("a2", 0, 0, 30);
    Record c1 = makeRecord("c1", 0, 0, 20), c2 = makeRecord("c2", 0, 1, 0);
    // The number given to each stream is the source the merge reports, not the slot in its list: c
    // sits in slot 3, after the null entry, yet its records carry 2.
    VectorStream a({a1.get(), a2.get()}, 0), empty({}, 1), c({c1.get(), c2.get()}, 2);
    AggregateReadStream<BamCoordLess> merge(nullptr, {&a, &empty, nullptr, &c});
    EXPECT_EQ(merge.topSource(), 0);
    // Contig decides before position: a1 (0:10), c1 (0:20) and a2 (0:30) precede c2 (1:0),
    // although c2 has the smallest position.
    std::vector<std::pair<std::string, int32_t>> want = {{"a1", 0}, {"c1", 2}, {"a2", 0}, {"c2", 2}};
    EXPECT_EQ(drain(merge), want);
    // The single call is the one that finds the stream empty. After that the input takes no
    // further part, however many records the others deliver.
    EXPECT_EQ(empty.calls, 1) << "an empty input is not read again";
    EXPECT_EQ(merge.topSource(), -2);

    VectorStream e1({}, 0), e2({}, 1);
    AggregateReadStream<BamCoordLess> allEmpty(nullptr, {&e1, &e2});
    EXPECT_TRUE(drain(allEmpty).empty());
}

// The pointer is null only for the first call. Later calls get the same variable back, each result
// replaces the previous one, and a single destroy after the end releases what is left.
TEST(ReadStreamMerge, NullRecordIsAllocatedAndItsBufferReused)
{
    Record r1 = makeRecord("x", 0, 0, 1), r2 = makeRecord("y", 0, 0, 2), r3 = makeRecord("z", 0, 0, 3);
    VectorStream s({r1.get(), r2.get(), r3.get()}, 0);
    AggregateReadStream<BamCoordLess> merge(nullptr, {&s});
    bam1_t* b = nullptr;
    ASSERT_TRUE(merge.next(b));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(variant::bam1_qname(b), "x");
    ASSERT_TRUE(merge.next(b));
    EXPECT_STREQ(variant::bam1_qname(b), "y");
    ASSERT_TRUE(merge.next(b));
    EXPECT_STREQ(variant::bam1_qname(b), "z");
    EXPECT_FALSE(merge.next(b));
    variant::bam1_destroy(b);
}

// Parts of an ordered file: every record goes to a random part, keeping
// the file's order, so each part is in that order.
std::vector<std::string> splitIntoParts(const std::string& sorted, int parts, const ScratchDir& dir,
                                        const std::string& stem)
{
    // The parts hold bare pointers into these records, so the vector must stay alive and unchanged
    // until the last part is written.
    std::vector<Record> records = readRecords(sorted);
    std::vector<std::vector<const bam1_t*>> byPart((size_t)parts);
    // A fixed seed makes the split identical on every run, so a failure can be repeated.
    std::mt19937 rng(99);
    for (const Record& r : records)
        byPart[rng() % (unsigned)parts].push_back(r.get());
    std::string header = headerText(sorted);
    std::vector<std::string> paths;
    for (int p = 0; p < parts; ++p) {
        paths.push_back(dir.file(stem + std::to_string(p) + ".bam"));
        writeBam(paths.back(), header, byPart[(size_t)p]);
    }
    return paths;
}

// Merges the files with our stream in the given order and writes the result
// as BAM; checks that every record reports the file it came from.
template <class Less>
std::string mergeWithStreams(const std::vector<std::string>& paths, const ScratchDir& dir, Less less)
{
    // The streams use the handles without owning them. Declared before the merge, the handles are
    // destroyed after it.
    std::vector<std::unique_ptr<BAMHandle>> handles;
    std::vector<ReadStream*> streams;
    std::vector<size_t> perFile(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        handles.emplace_back(openBAMHandle(paths[i], nullptr, false));
        // Reading the header first leaves the handle at its first alignment record, where the
        // stream starts.
        EXPECT_EQ(handles.back()->readHeader(), 0);
        streams.push_back(new BamStream(handles.back().get(), (int32_t)i));
        perFile[i] = readRecords(paths[i]).size();
    }
    // No merged header is given: the parts come from splitIntoParts, which writes one header to
    // all of them, so their contig numbers already agree.
    AggregateReadStream<Less> merge(nullptr, streams, 0, less);
    std::vector<Record> out;
    std::vector<size_t> seen(paths.size());
    for (;;) {
        // A fresh null pointer in each round makes the merge allocate a new record every time.
        // Reusing one would overwrite records already collected in out.
        bam1_t* b = nullptr;
        int32_t src = -1;
        if (!merge.next(b, src)) {
            variant::bam1_destroy(b);
            break;
        }
        EXPECT_GE(src, 0);
        if (src >= 0 && (size_t)src < seen.size())
            ++seen[(size_t)src];
        out.emplace_back(b);
    }
    EXPECT_EQ(seen, perFile);
    std::vector<const bam1_t*> ptrs;
    for (const Record& r : out)
        ptrs.push_back(r.get());
    std::string path = dir.file("ours.bam");
    // The first file's header serves for the whole result because all parts share it; the list of
    // paths must not be empty.
    writeBam(path, headerText(paths[0]), ptrs);
    return path;
}

TEST(ReadStreamMerge, CoordinateOrderEqualsSamtoolsMerge)
{
    ScratchDir dir;
    std::vector<std::string> parts = splitIntoParts(simulated().bam, 5, dir, "part");
    std::string ours = mergeWithStreams(parts, dir, BamCoordLess());
    std::vector<std::string> args = {kSamtools, "merge", "-c", "-p", "-f", dir.file("peer.bam")};
    args.insert(args.end(), parts.begin(), parts.end());
    mustRun(args);
    std::vector<std::string> mine = samLines(ours), peer = samLines(dir.file("peer.bam"));
    ASSERT_EQ(mine.size(), readRecords(simulated().bam).size());
    // Records at one coordinate may come out in different orders, since BamCoordLess settles ties
    // by the body bytes. Sorting within equal keys removes that difference but still exposes a
    // record at the wrong coordinate.
    EXPECT_TRUE(sameLines(sortWithinKeys(mine, coordinateKey), sortWithinKeys(peer, coordinateKey)));
    EXPECT_EQ(splitTabs(mine.back())[2], "*") << "unplaced records come last";
}

// samtools puts first-of-pair first and this order last-of-pair first (the
// inputs keep samtools' order), so records of one name compare as a set.
TEST(ReadStreamMerge, NameOrderEqualsSamtoolsMergeByName)
{
    ScratchDir dir;
    std::string renamed = renamedTaggedBam(dir);
    // samtools compares digit runs in names as numbers (r9 before r10), while strcmp puts r10
    // before r9. The renamed reads have to sort alike under both rules, or the parts would not be
    // in the order that BamQnameLess merges by.
    mustRun({kSamtools, "sort", "-n", "-o", dir.file("byname.bam"), renamed});
    std::vector<std::string> parts = splitIntoParts(dir.file("byname.bam"), 4, dir, "name");
    std::string ours = mergeWithStreams(parts, dir, BamQnameLess());
    std::vector<std::string> args = {kSamtools, "merge", "-c", "-p", "-n", "-f", dir.file("peer.bam")};
    args.insert(args.end(), parts.begin(), parts.end());
    mustRun(args);
    std::vector<std::string> mine = samLines(ours), peer = samLines(dir.file("peer.bam"));
    EXPECT_TRUE(sameLines(sortWithinKeys(mine, nameKey), sortWithinKeys(peer, nameKey)));
}

TEST(ReadStreamMerge, TagOrderEqualsSamtoolsMergeByTag)
{
    ScratchDir dir;
    std::string renamed = renamedTaggedBam(dir);
    // With -t, samtools sorts by tag value and uses the name only for ties. BamTagLess does not
    // order by name, so the comparison below is by tag key, with any order inside one value.
    mustRun({kSamtools, "sort", "-n", "-t", "XT", "-o", dir.file("bytag.bam"), renamed});
    std::vector<std::string> parts = splitIntoParts(dir.file("bytag.bam"), 4, dir, "tag");
    std::string ours = mergeWithStreams(parts, dir, BamTagLess("XT"));
    std::vector<std::string> args = {kSamtools, "merge", "-c", "-p", "-n", "-t", "XT", "-f", dir.file("peer.bam")};
    args.insert(args.end(), parts.begin(), parts.end());
    mustRun(args);
    std::vector<std::string> mine = samLines(ours), peer = samLines(dir.file("peer.bam"));
    EXPECT_TRUE(sameLines(sortWithinKeys(mine, tagKey), sortWithinKeys(peer, tagKey)));
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(tagKey(mine.front()), "-") << "records without the tag come first";
}

TEST(ReadStreamMerge, InputsWithFewerContigsAreRenumbered)
{
    ScratchDir dir;
    const std::string rg = "@RG\tID:g\tSM:s\n";
    std::string full = "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:1000\n@SQ\tSN:c3\tLN:1000\n" + rg;
    std::string onlyC3 = "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:c3\tLN:1000\n" + rg;
    Record onC1 = makeRecord("x", 0, 0, 3), onC3a = makeRecord("y", 0, 2, 5), onC3b = makeRecord("z", 0, 0, 7);
    // The mate's contig must be renumbered along with the record's own: 0 in the second file
    // becomes 2, while the -1 of the other records stays.
    onC3b->core.mtid = 0;
    writeBam(dir.file("full.bam"), full, {onC1.get(), onC3a.get()});
    writeBam(dir.file("c3.bam"), onlyC3, {onC3b.get()});
    std::unique_ptr<BAMHandle> h1(openBAMHandle(dir.file("full.bam"), nullptr, false));
    std::unique_ptr<BAMHandle> h2(openBAMHandle(dir.file("c3.bam"), nullptr, false));
    ReadFileHeader header({h1.get(), h2.get()}, nullptr);
    BamStream s1(h1.get(), 0), s2(h2.get(), 1);
    AggregateReadStream<BamCoordLess> merge(&header, {&s1, &s2});
    // Only the second file needs a map. The first one lists c1, c2, c3 exactly as the merged
    // header does.
    EXPECT_EQ(merge.remapCount(), 1);
    std::vector<std::pair<std::string, int32_t>> tids;
    bam1_t* b = nullptr;
    while (merge.next(b))
        tids.emplace_back(std::string(variant::bam1_qname(b)) + ":" + std::to_string(b->core.mtid), b->core.tid);
    variant::bam1_destroy(b);
    // z (c3 of the second file, tid 0 there) comes out on merged contig 2;
    // the merge orders by each file's own numbering, before renumbering.
    std::vector<std::pair<std::string, int32_t>> want = {{"x:-1", 0}, {"z:2", 2}, {"y:-1", 2}};
    EXPECT_EQ(tids, want);
}

TEST(ReadStreamErrors, TruncatedFileNamesFileAndOffset)
{
    ScratchDir dir;
    std::vector<Record> records = readRecords(simulated().bam);
    std::vector<const bam1_t*> ptrs;
    // The index is unchecked, so the simulated file must hold at least 2000 records.
    for (size_t i = 0; i < 2000; ++i)
        ptrs.push_back(records[i].get());
    std::string path = dir.file("cut.bam");
    writeBam(path, headerText(simulated().bam), ptrs);
    std::string bytes = readFile(path);
    // The temporary stream is flushed and closed at the end of this statement, so the shortened
    // file is complete on disk before it is opened. Half the size keeps the header readable and
    // cuts into the records.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);

    std::unique_ptr<BAMHandle> h(openBAMHandle(path, nullptr, false));
    ASSERT_EQ(h->readHeader(), 0);
    BamStream s(h.get(), 0);
    bam1_t* b = nullptr;
    try {
        // The loop must end by an exception. If next returned false here, a damaged file would
        // look like a shorter valid one.
        while (s.next(b)) {
        }
        ADD_FAILURE() << "a truncated file read to its end";
    } catch (const RuntimeError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("Failed to read " + path + ": "), std::string::npos) << what;
        EXPECT_NE(what.find(" off "), std::string::npos) << what;
    }
    // The records read before the error used this buffer, so it is released after the catch.
    variant::bam1_destroy(b);

    // A file that ends cleanly just ends.
    std::string whole = dir.file("whole.bam");
    writeBam(whole, headerText(simulated().bam), ptrs);
    std::unique_ptr<BAMHandle> w(openBAMHandle(whole, nullptr, false));
    ASSERT_EQ(w->readHeader(), 0);
    BamStream ws(w.get(), 3);
    // The same records in an uncut file give the full count without an exception, which ties the
    // error above to the cut alone.
    EXPECT_EQ(drain(ws).size(), ptrs.size());
}

}  // namespace
