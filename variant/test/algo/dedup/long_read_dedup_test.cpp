// Long-read duplicate marking: the connected components, the keys and their
// grouping on hand-built reads, the cluster signature, the barcode
// superlist and the "UB"/barcode step; end to end, the LongReadDedup stage
// on pbsim reads aligned by minimap2 with duplicates planted by
// long_read_fixture.py (its truth, --rmdup, threads and shard sizes, CRAM,
// picard MarkDuplicates and samtools markdup in 5'-only mode, UMI mode with
// its "UB" tags and barcode counts, copies across range edges against the
// rule at several readaheads and shard sizes), duplicate pairs at every
// offset around a range edge, and its refused command lines.
#include "algo/dedup/BarcodeSuperlist.h"
#include "algo/dedup/ConnectedComponents.h"
#include "algo/dedup/DedupTestOutput.h"
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/LongReadDedupMark.h"
#include "algo/dedup/LongReadDedupUmi.h"
#include "algo/umi/TagStat.h"
#include "base/Exception.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/bam1.h"
#include "support/MadeOnce.h"
#include "support/PicardRunner.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks duplicate marking at two levels. Tables of small cases call the grouping, superlist and
// barcode functions directly, while the stage tests start the driver as a child process and read
// its output back through samtools, picard or the Python fixture script. The stage tests share one
// LongReads object, created before the first of them and only read afterwards; what a test writes
// goes into a scratch directory of its own. Expected marks come from a hand-written table, the
// planted truth, the script's own rule or another tool, so they do not depend on the code under
// test.
const char* kPython = "/usr/bin/python3";
const char* kSamtools = "/usr/bin/samtools";
// The script's first argument picks its job: marks, peer, umi and straddle write input files while
// the shared data is made; oracle and umi-check run inside tests and print expectations or a
// report.
const std::string kFixture = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/dedup/long_read_fixture.py";

// ---- connected components ----

TEST(ConnectedComponents, ComponentsAreNumberedByTheirSmallestItem)
{
    struct Case {
        const char* name;
        // The item count is not passed in; it follows from the largest index linked. The one link
        // 3-4 implies items 0 to 4, so 0, 1 and 2 come back as components of one item each, and no
        // links give no components.
        std::deque<std::pair<int, int>> links;
        // Both the order inside a component and the order of the components matter. Links 5-1, 1-5
        // and 4-0 must give {0,4}, {1,5}, {2}, {3}, sorted by their smallest items 0, 1, 2 and 3.
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {"no links", {}, {}},
        {"joined through a third link", {{0, 1}, {2, 3}, {1, 3}}, {{0, 1, 2, 3}}},
        {"unlinked items below the largest", {{3, 4}}, {{0}, {1}, {2}, {3, 4}}},
        {"self link", {{2, 2}, {0, 1}}, {{0, 1}, {2}}},
        {"repeated and reversed links", {{5, 1}, {1, 5}, {4, 0}}, {{0, 4}, {1, 5}, {2}, {3}}},
    };
    for (const Case& c : cases) {
        // The output starts with a leftover component, so a call that appends to the vector
        // instead of replacing its content fails, even in the case without links.
        std::vector<std::vector<int>> out = {{99}};
        EXPECT_EQ(connectedComponents(c.links, out), (int)c.expected.size()) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// ---- keys and grouping ----

struct Spec {
    // The case tables fill these fields by position and leave the tail to the defaults, so a new
    // field belongs at the end; one put in the middle would shift the values of existing rows.
    const char* name;
    uint32_t pos;
    std::string cigar = "100M";
    uint8_t qual = 30;
    uint16_t flag = 0;
    // Null means the read carries no CB tag at all, which is a key of its own: a read with a
    // barcode and one without must not group.
    const char* cb = nullptr;
    int library = 0;
};

// The names of the reads marked among the specs.
std::set<std::string> marked(const std::vector<Spec>& specs, int32_t tolerance, bool end5Only = false,
                             bool umi = false)
{
    TestReads reads;
    ReadGroup* groups[2] = {reads.group("rg1", "lib1"), reads.group("rg2", "lib2")};
    // Indexed by read group and giving its library. The two groups map to different libraries, so
    // library 1 in a spec moves a read out of reach of reads at the same place in library 0.
    const std::vector<int32_t> libraryOfReadGroup = {0, 1};
    std::vector<LongReadInfo> entries;
    for (const Spec& s : specs) {
        // A fresh object for each spec, so that the CB text of one read cannot carry over to the
        // next, whose cb may be null.
        ReadFields f;
        f.name = s.name;
        f.pos = s.pos;
        f.cigar = s.cigar;
        f.qual = s.qual;
        f.flag = s.flag;
        if (s.cb)
            f.aux = auxText("CB", s.cb);
        reads.add(f, groups[s.library]);
    }
    std::vector<Read*> list = reads.list();
    for (size_t i = 0; i < list.size(); ++i)
        entries.push_back(makeLongReadInfo(list[i], (int32_t)i, libraryOfReadGroup, end5Only, "LongReadDedup"));
    LongReadInfoCmp cmp;
    // UMI mode leaves the score out of the ordering, so the name alone decides which read of a
    // group is kept.
    cmp.noScore = umi;
    // The coordinate range grows with the tolerance, 40 for a tolerance of 4 and 0 for 0. The
    // following 0 keeps debug lines off; the test of those lines passes 1 there.
    groupLongReads(entries, cmp, tolerance, 10 * tolerance, 0, nullptr);
    std::set<std::string> out;
    // A set sameAsNext is what marks a duplicate. The tables expect it on all members of a group
    // but one, so the kept read is the one without it, and a read that grouped with nothing has it
    // clear too.
    for (const LongReadInfo& e : entries)
        if (e.sameAsNext)
            out.insert(e.read->qname);
    return out;
}

// The key is the pair of reference ends plus library, CB and splice sections. 100M at 1000 spans
// 1000 to 1100, so a copy at 1004 is 4 off at both ends and joins at tolerance 4, while 105M at
// 1000 is 5 off at its end alone and does not. Joining is transitive: starts 1000, 1004 and 1008
// form one group although the outer two are 8 apart. 20S80M at 1000 counts as 980 to 1080, because
// soft-clipped bases are added back; hard-clipped ones are not.
TEST(LongReadGrouping, AllButTheBestReadOfEachGroupAreMarked)
{
    using Names = std::set<std::string>;
    struct Case {
        const char* name;
        // For spliced reads the gap has to agree as well as the ends. 50M100N50M at 1000 and
        // 48M100N52M at 1002 both skip 1050 to 1150 and group; 60M100N40M at 1000 skips 1060 to
        // 1160 and stays apart, though it ends at 1200 just like the first.
        std::vector<Spec> reads;
        int32_t tolerance;
        // In this mode one coordinate is the key: the start of a forward read, the end of a
        // reverse one. A forward read at 1100 therefore meets a reverse 100M at 1000, whose end is
        // 1100, even at tolerance 0.
        bool end5Only;
        // Names of the duplicates, not of the kept read; an empty set says that the reads must not
        // group. With equal scores the smallest name is kept, so b and c are marked beside a.
        Names expected;
    } cases[] = {
        {"exact copy with the lower score", {{"a", 1000, "100M", 30}, {"b", 1000, "100M", 20}}, 4, false, {"b"}},
        {"ends 4 apart", {{"a", 1000, "100M", 30}, {"b", 1004, "100M", 20}}, 4, false, {"b"}},
        {"ends 5 apart", {{"a", 1000, "100M", 30}, {"b", 1005, "100M", 20}}, 4, false, {}},
        {"end alone 5 apart", {{"a", 1000, "100M", 30}, {"b", 1000, "105M", 20}}, 4, false, {}},
        {"chain 0-4-8 is one group", {{"a", 1000, "100M", 20}, {"b", 1004, "100M", 25}, {"c", 1008, "100M", 40}},
         4, false, {"a", "b"}},
        {"tolerance 0 needs exact ends", {{"a", 1000, "100M", 30}, {"b", 1001, "100M", 20}}, 0, false, {}},
        {"the best read is kept whatever its ends",
         {{"a", 1000, "100M", 40}, {"b", 1002, "100M", 20}, {"c", 1004, "100M", 30}}, 4, false, {"b", "c"}},
        {"strand is not part of the key", {{"a", 1000, "100M", 30}, {"b", 1000, "100M", 20, 0x10}}, 0, false, {"b"}},
        {"5' mode: forward start meets reverse end",
         {{"a", 1100, "50M", 30}, {"b", 1000, "100M", 10, 0x10}}, 0, true, {"b"}},
        {"5' mode: other ends ignored", {{"a", 1000, "100M", 30}, {"b", 1000, "300M", 10}}, 0, true, {"b"}},
        {"soft clips widen the key", {{"a", 1000, "20S80M", 30}, {"b", 980, "100M", 20}}, 0, false, {"b"}},
        {"hard clips do not", {{"a", 1000, "20H80M", 30}, {"b", 980, "100M", 20}}, 0, false, {}},
        {"other library", {{"a", 1000, "100M", 30}, {"b", 1000, "100M", 20, 0, nullptr, 1}}, 4, false, {}},
        {"same CB", {{"a", 1000, "100M", 30, 0, "ACGT"}, {"b", 1002, "100M", 20, 0, "ACGT"}}, 4, false, {"b"}},
        {"other CB", {{"a", 1000, "100M", 30, 0, "ACGT"}, {"b", 1000, "100M", 20, 0, "ACGA"}}, 4, false, {}},
        {"CB and none", {{"a", 1000, "100M", 30, 0, "ACGT"}, {"b", 1000, "100M", 20}}, 4, false, {}},
        {"same sections", {{"a", 1000, "50M100N50M", 30}, {"b", 1002, "48M100N52M", 20}}, 4, false, {"b"}},
        {"other sections, same ends", {{"a", 1000, "50M100N50M", 30}, {"b", 1000, "60M100N40M", 20}}, 4, false,
         {}},
        {"spliced and plain", {{"a", 1000, "50M100N50M", 30}, {"b", 1000, "200M", 20}}, 4, false, {}},
        {"equal scores: the smallest name is kept",
         {{"b", 1000, "100M", 30}, {"a", 1000, "100M", 30}, {"c", 1000, "100M", 30}}, 4, false, {"b", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marked(c.reads, c.tolerance, c.end5Only), c.expected) << c.name;
}

TEST(LongReadGrouping, DebugLinesReportLargeGraphsAndGroupsWiderThanTheRange)
{
    // 11 x 11 distinct (start, end) runs, all within a tolerance of 10: one
    // group, 7,260 edges; starts spread 10 against an assumed range of 8.
    TestReads reads;
    for (int s = 0; s <= 10; ++s)
        for (int e = 0; e <= 10; ++e) {
            ReadFields f;
            f.name = "r" + std::to_string(s) + "_" + std::to_string(e);
            f.pos = 1000 + (uint32_t)s;
            // The length makes up for the start, so the end depends on e alone: 1000 + s + 100 + e
            // - s = 1100 + e. With s = 10 and e = 0 the read is 90M from 1010 to 1100. No two
            // reads share both ends, hence 121 representatives, and 121 * 120 / 2 = 7260 pairs lie
            // within the tolerance.
            f.cigar = std::to_string(100 + e - s) + "M";
            reads.add(f);
        }
    std::vector<LongReadInfo> entries;
    std::vector<Read*> list = reads.list();
    for (size_t i = 0; i < list.size(); ++i)
        entries.push_back(makeLongReadInfo(list[i], (int32_t)i, {0}, false, "LongReadDedup"));
    testing::internal::CaptureStderr();
    // Tolerance 10 links all the reads, while the assumed range of 8 is set below the real spread
    // of starts so that the warning appears. The 1 turns the debug lines on.
    groupLongReads(entries, LongReadInfoCmp{}, 10, 8, 1, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 can match only at the start of the text, so the summary has to come
    // before the warnings.
    EXPECT_EQ(err.rfind("121 reads 121 rep 7260 edges 1 comps ", 0), 0u) << err;
    size_t warnings = 0;
    // Moving one character past each match finds the next one; without that step the search would
    // return the same place for ever.
    for (size_t at = 0; (at = err.find("coord_range ", at)) != std::string::npos; ++at)
        ++warnings;
    EXPECT_EQ(warnings, 22u) << err;   // starts 9 and 10 above the smallest, 11 reads each
    EXPECT_NE(err.find("coord_range 10 greater than assumed 8\n"), std::string::npos) << err;
}

TEST(LongReadGrouping, UmiModeOrdersGroupsByNameAlone)
{
    // The read with quality 40 is the one marked: a sorts before b, and in this mode quality has
    // no say.
    EXPECT_EQ(marked({{"b", 1000, "100M", 40}, {"a", 1000, "100M", 20}}, 4, false, true),
              std::set<std::string>{"b"});
}

TEST(LongReadGrouping, ACellBarcodeThatIsNotTextIsRefused)
{
    TestReads reads;
    ReadFields f;
    f.name = "numeric";
    // A binary BAM tag: the name CB, type i and the number 5 in four little-endian bytes. The
    // explicit length 4 is needed because a string built from the bare literal would stop at its
    // first zero byte.
    f.aux = std::string("CBi") + std::string("\x05\x00\x00\x00", 4);
    BAMRead* r = reads.add(f);
    try {
        makeLongReadInfo(r, 0, {0}, false, "LongReadDedup");
        FAIL() << "accepted";
    } catch (const RuntimeError& e) {
        // The message has to name the read as well as the tag, so that a user can find the bad
        // record in the input.
        EXPECT_NE(std::string(e.what()).find("numeric"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("LongReadDedup: Invalid CB tag value"), std::string::npos) << e.what();
    }
}

TEST(LongReadGrouping, SignatureIsTheCrcWrittenLeastSignificantNibbleFirst)
{
    LongReadInfo e;
    e.library = 1;
    e.start = 1000;
    e.end = 2000;
    e.nSections = {{1100, 1200}};
    // zlib crc32 of those 22 bytes is 0x2a461f5f.
    EXPECT_EQ(longReadSignature(e), "f5f164a2");
}

// ---- superlist ----

std::string gzipText(const std::string& text)
{
    // compressBound allows for the zlib wrapper; the extra 64 bytes leave room for the longer gzip
    // header and trailer. With space for the worst case, a single deflate call with Z_FINISH can
    // write the whole stream.
    uLongf size = compressBound(text.size()) + 64;
    std::string out(size, '\0');
    z_stream z{};
    // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip
    // wrapper instead of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    z.next_in = (Bytef*)text.data();
    z.avail_in = (uInt)text.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case, so it is cut to the bytes written; trailing zeros
    // would otherwise end up in the file after the gzip member.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(BarcodeSuperlist, PlainAndGzipListsLoadAlike)
{
    ScratchDir dir;
    // The text also holds a comment line and AAAC twice. Barcodes are counted by line, so the
    // report says 4 although only three are distinct, and AAAC gets a count of 2.
    const std::string text = "# header\nAAAC\nAAAG\r\nAAAC\nCCCT";   // CRLF and no final newline
    const std::string plain = dir.file("wl.txt"), gz = dir.file("wl.txt.gz"), twoMembers = dir.file("two.gz");
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before it is loaded below.
    std::ofstream(plain, std::ios::binary) << text;
    std::ofstream(gz, std::ios::binary) << gzipText(text);
    // Two gzip members in a row are one valid gzip file. A reader that stops at the first trailer
    // would miss the second AAAC and CCCT and report 2 barcodes.
    std::ofstream(twoMembers, std::ios::binary) << gzipText("# header\nAAAC\nAAAG\r\n") << gzipText("AAAC\nCCCT");
    for (const std::string& path : {plain, gz, twoMembers}) {
        TagStat stat;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(loadBarcodeSuperlist(path, stat, 4)) << path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "4 barcodes in superlist " + path + "\n");
        std::map<std::string, int64_t> got;
        for (const auto& [barcode, count] : stat)
            got[barcode] = count;
        EXPECT_EQ(got, (std::map<std::string, int64_t>{{"AAAC", 2}, {"AAAG", 1}, {"CCCT", 1}})) << path;
    }
}

TEST(BarcodeSuperlist, BadListsFailWithTheirReason)
{
    ScratchDir dir;
    // The truncated case drops the last 6 bytes. The gzip trailer is 8 bytes long, so the
    // compressed data is whole and only the trailer is short; the loader must still refuse the
    // file rather than accept the lines it could decode.
    const std::string full = gzipText("AAAC\nAAAG\nAAAT\n");
    struct Case {
        const char* name;
        std::string bytes;   // empty: no file
        std::string message;
    } cases[] = {
        {"missing file", "", "Failed to open "},
        {"wrong length", "AAAC\nAAAGT\n", "barcode AAAGT len 5 not equal to 4\n"},
        {"blank line", "AAAC\n\nAAAG\n", "barcode  len 0 not equal to 4\n"},
        {"truncated gzip", full.substr(0, full.size() - 6), "Failed to read "},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".txt");
        if (!c.bytes.empty())
            std::ofstream(path, std::ios::binary) << c.bytes;
        TagStat stat;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(loadBarcodeSuperlist(path, stat, 4)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
    // A list with comments alone is not an error: it loads as an empty superlist and reports 0
    // barcodes.
    TagStat onlyComments;
    const std::string comments = dir.file("comments.txt");
    std::ofstream(comments) << "#a\n#b\n";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loadBarcodeSuperlist(comments, onlyComments, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "0 barcodes in superlist " + comments + "\n");
    EXPECT_EQ(onlyComments.size(), 0u);
}

// ---- UB tag and barcode counts ----

struct RecordHolder {
    // Owns one record with two bases, built around the given raw tag bytes, so the cases differ
    // only in their tags and the duplicate flag. The destructor frees the record.
    explicit RecordHolder(const std::string& aux, uint16_t flag = 0)
    {
        record = variant::bam1_init();
        const uint8_t quals[] = {30, 30};
        // BAM packs a CIGAR operation with its length above the low four bits and its code in
        // them; code 0 is M, so this is 2M, which agrees with the span 10 to 12 and the two bases.
        const uint32_t cigar[] = {2u << 4};
        if (variant::bam1_build(record, "r1", 2, flag, 0, 10, 12, 60, 1, cigar, -1, -1, 0, 2, "AC", quals,
                                (int32_t)aux.size(), (const uint8_t*)aux.data()) != 0)
            throw std::runtime_error("bam1_build failed");
    }
    ~RecordHolder() { variant::bam1_destroy(record); }
    std::string ub() const
    {
        const uint8_t* t = variant::bam1_aux_find(record, "UB");
        // The found tag points at its type byte, so the text starts one byte later and runs to its
        // terminating zero.
        return t ? std::string((const char*)t + 1) : "<none>";
    }
    variant::bam1_t* record;
};

TEST(LongReadUmi, UbIsTheTextAfterTheBarcodeAndBarcodesAreCounted)
{
    TagStat superlist;
    superlist.count("AAAA");
    superlist.count("CCCC");
    struct Case {
        const char* name;
        std::string value;
        // Counts bases after the barcode, which is 4 long here. AAAAGGTTCCAA with 4 gives UB GGTT;
        // AAAAGGTTCC with 0 has no limit and gives GGTTCC.
        int32_t umiLen;
        uint16_t flag;
        // A superlist limits the counting but not the tagging: GGGG is not listed, so it is left
        // out of the counts while the record still gets its UB.
        bool useSuperlist;
        std::string ub;
        std::string counted;   // empty: nothing counted
    } cases[] = {
        {"cut to umi_len", "AAAAGGTTCCAA", 4, 0, false, "GGTT", "AAAA"},
        {"umi_len 0 keeps the rest", "AAAAGGTTCC", 0, 0, false, "GGTTCC", "AAAA"},
        {"no longer than the barcode", "AAAA", 4, 0, false, "<none>", ""},
        {"duplicates are not counted", "AAAAGGTT", 4, 0x400, false, "GGTT", ""},
        {"listed barcode", "CCCCGGTT", 4, 0, true, "GGTT", "CCCC"},
        {"unlisted barcode", "GGGGGGTT", 4, 0, true, "GGTT", ""},
    };
    for (const Case& c : cases) {
        // The record already has a UB tag, so a case shows whether the old value is replaced. When
        // the XR text is no longer than the barcode there is no UMI to write.
        RecordHolder h(auxText("XR", c.value) + auxText("UB", "old"), c.flag);
        TagStat counts;
        BarcodeSplit split{4, c.umiLen, true, c.useSuperlist ? &superlist : nullptr};
        tagUmiAndCountBarcode(h.record, "XR", split, counts, "LongReadDedup");
        EXPECT_EQ(h.ub(), c.ub == "<none>" ? "old" : c.ub) << c.name;
        std::string counted;
        for (const auto& [barcode, n] : counts)
            counted += barcode;
        EXPECT_EQ(counted, c.counted) << c.name;
    }
    // An XR tag holding a number cannot be split into barcode and UMI, so it must raise an error
    // instead of being passed over.
    RecordHolder numeric(std::string("XRi") + std::string("\x05\x00\x00\x00", 4));
    TagStat counts;
    EXPECT_THROW(tagUmiAndCountBarcode(numeric.record, "XR", BarcodeSplit{4, 4, true, nullptr}, counts, "LongReadDedup"),
                 RuntimeError);
}

TEST(LongReadUmi, CountsAreWrittenByCountThenBarcodeBothDescending)
{
    ScratchDir dir;
    TagStat counts;
    counts.count("AAC", 3);
    counts.count("AAA", 3);
    counts.count("CCC", 5);
    const std::string path = dir.file("cb.tsv");
    writeCellBarcodeCounts(counts, path, "LongReadDedup");
    // CCC leads with 5. AAC and AAA tie at 3, and the tie is broken by the barcode in descending
    // order, so the file does not depend on the order in which they were counted.
    EXPECT_EQ(readFile(path), "CCC\t5\nAAC\t3\nAAA\t3\n");
    struct Case {
        // /dev/full opens normally and fails only when data reaches it, so this case needs the
        // writer to check the write or close as well as the open. The second path fails at the
        // open, because its directory does not exist.
        std::string path, message;
    } cases[] = {
        {"/dev/full", "LongReadDedup: Failed to write to /dev/full: No space left on device"},
        {dir.file("none/cb.tsv"), "LongReadDedup: Failed to open " + dir.file("none/cb.tsv") + ": No such file"},
    };
    for (const Case& c : cases) {
        try {
            writeCellBarcodeCounts(counts, c.path, "LongReadDedup");
            // ADD_FAILURE records the failure and lets the loop go on to the next case, where FAIL
            // would leave the test.
            ADD_FAILURE() << c.path << " accepted";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// ---- the stage end to end ----

// The names of the records flagged 0x400.
std::set<std::string> flaggedNames(const std::string& bam)
{
    // A set of names, so several flagged records of one read count once. Comparisons built on it
    // say which reads are flagged, not how many records; record contents are compared separately.
    std::set<std::string> out;
    for (const std::string& line : splitLines(mustRun({kSamtools, "view", "-f", "0x400", bam})))
        if (!line.empty())
            out.insert(line.substr(0, line.find('\t')));
    return out;
}

// pbsim CCS reads of 200 kb of chromosome 20, aligned by minimap2 and sorted;
// the marking fixture with its truth and the 5'-only peer fixture.
// Made once per build of this program and shared by its test processes,
// which read the files only.
struct LongReads {
    // The text given to madeOnce describes the simulation and includes the program stamp. When the
    // simulation settings change, change this text too, so that it still tells one data set from
    // another.
    LongReads()
        : dir(madeOnce("long-read-dedup", "pbsim CCS depth 6 seed 7; " + programStamp(), make)),
          ref(dir + "/ref.fa"), bam(dir + "/marks.bam"), peerBam(dir + "/peer.bam"), umiBam(dir + "/umi.bam"),
          superlist(dir + "/wl.txt"), superlistGz(dir + "/wl.txt.gz"), straddleBam(dir + "/straddle.bam"),
          crossing(std::stoi(readFile(dir + "/crossing.txt")))
    {
        for (const std::string& name : splitLines(readFile(dir + "/truth.txt")))
            if (!name.empty())
                truth.insert(name);
    }

    // Works in a scratch directory and copies only the finished files to the shared one. Four
    // inputs are derived from the same alignment, so they differ only in what the script plants or
    // changes.
    static void make(const std::string& shared)
    {
        ScratchDir dir;
        const std::string ref = dir.file("ref.fa");
        writeChr20Slice(32000000, 200000, "chr20slice", ref);
        const std::string prefix = dir.file("sim");
        // The fixed seed makes pbsim draw the same reads for each build, which the minimum counts
        // asserted in the tests rely on.
        mustRun({"/usr/bin/pbsim", "--data-type", "CCS", "--model_qc", "/usr/share/pbsim/models/model_qc_ccs",
                 "--depth", "6", "--length-mean", "2000", "--length-sd", "400", "--seed", "7", "--prefix", prefix,
                 ref});
        const std::string sam = mustRun({"/usr/bin/minimap2", "-t", "1", "-ax", "map-pb", ref, prefix + "_0001.fastq"});
        const std::string aligned = dir.file("aligned.bam");
        samToIndexedBam(sam, aligned);
        mustRun({kPython, kFixture, "marks", aligned, dir.file("marks.sam"), dir.file("truth.txt")});
        samToIndexedBam(readFile(dir.file("marks.sam")), dir.file("marks.bam"));
        mustRun({kPython, kFixture, "peer", aligned, dir.file("peer.sam")});
        samToIndexedBam(readFile(dir.file("peer.sam")), dir.file("peer.bam"));
        mustRun({kPython, kFixture, "umi", aligned, dir.file("umi.sam"), dir.file("wl.txt"), dir.file("wl.txt.gz")});
        samToIndexedBam(readFile(dir.file("umi.sam")), dir.file("umi.bam"));
        // The straddle mode prints how many copies it planted across range edges. That output is
        // the file's whole content, and the constructor reads it back as a number.
        std::ofstream(dir.file("crossing.txt"))
            << mustRun({kPython, kFixture, "straddle", aligned, dir.file("straddle.sam")});
        samToIndexedBam(readFile(dir.file("straddle.sam")), dir.file("straddle.bam"));
        std::vector<std::string> kept = {"ref.fa", "ref.fa.fai", "truth.txt", "crossing.txt", "wl.txt", "wl.txt.gz"};
        for (const char* name : {"marks", "peer", "umi", "straddle"})
            for (const char* suffix : {".bam", ".bam.bai"})
                kept.push_back(std::string(name) + suffix);
        // copy_file throws if a source is missing or the target already exists, so each file
        // listed in kept has to be made by now and the shared directory must not hold these names
        // yet.
        for (const std::string& name : kept)
            std::filesystem::copy_file(dir.file(name), shared + "/" + name);
    }

    // dir has to stay the first member: members are initialised in the order of declaration, and
    // the other paths and the crossing count are built from it.
    std::string dir, ref, bam, peerBam, umiBam, superlist, superlistGz, straddleBam;
    std::set<std::string> truth;
    int crossing = 0;
};

class LongReadDedupStage : public testing::Test {
protected:
    // Runs once before the first test of the suite. The object is only read after that, so the
    // tests can run in any order.
    static void SetUpTestSuite() { data = new LongReads(); }
    static void TearDownTestSuite()
    {
        delete data;
        data = nullptr;
    }

    // Driver options have to come before --algo and the stage's own after its name; the output
    // path is the last of args.
    CommandResult run(const std::string& input, const std::vector<std::string>& args,
                      const std::vector<std::string>& driverArgs = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", data->ref, "-i", input};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("LongReadDedup");
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv);
    }
    // ASSERT_EQ needs a function returning void and leaves only this helper. After a failed run
    // the calling test goes on with its next line.
    void mustMark(const std::string& input, const std::vector<std::string>& args,
                  const std::vector<std::string>& driverArgs = {})
    {
        CommandResult r = run(input, args, driverArgs);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static LongReads* data;
    // Belongs to the test object, which gtest creates anew for each test, so the same name out.bam
    // in two tests means two different files.
    ScratchDir dir;
};

LongReads* LongReadDedupStage::data = nullptr;

// Under ctest a setup test makes the reads before the tests below; run
// alone, the first of them does.
TEST(SharedData, MakeLongReadDedupData) { EXPECT_GT(LongReads().truth.size(), 0u); }

TEST_F(LongReadDedupStage, DuplicatesEqualTheTruthAndOtherRecordsStayAsTheyWere)
{
    const std::string out = dir.file("out.bam");
    mustMark(data->bam, {out});
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
    // Guards against an empty truth, with which a stage that marks nothing would pass.
    ASSERT_GT(data->truth.size(), 50u) << "duplicates planted";
    const std::set<std::string> ours = flaggedNames(out);
    EXPECT_TRUE(ours == data->truth) << "only ours:\n" << difference(ours, data->truth) << "only the truth's:\n"
                                     << difference(data->truth, ours);
    // Apart from the duplicate flag, the output must hold the same records as the input, so a
    // changed tag, base or order fails here.
    EXPECT_TRUE(recordsWithoutDupFlag(out) == recordsWithoutDupFlag(data->bam));

    // The stage writes its own index beside its output. A copy of the BAM indexed by samtools
    // gives a second index to compare with, and the different file name keeps samtools from
    // overwriting the first.
    const std::string copy = dir.file("copy.bam");
    std::ofstream(copy, std::ios::binary) << readFile(out);
    mustRun({kSamtools, "index", copy});
    BamIndex a(out + ".bai", "0"), b(copy + ".bai", "0");
    a.loadFromBytes(out + ".bai", readFile(out + ".bai"));
    b.loadFromBytes(copy + ".bai", readFile(copy + ".bai"));
    EXPECT_TRUE(a.bins == b.bins);
    EXPECT_TRUE(a.linear == b.linear);

    const std::string removed = dir.file("rmdup.bam");
    mustMark(data->bam, {"--rmdup", removed});
    EXPECT_TRUE(flaggedNames(removed).empty());
    // With --rmdup the duplicates are left out instead of flagged, so the expected records are
    // those of the input without the reads named in the truth.
    EXPECT_TRUE(recordsWithoutDupFlag(removed) == recordsWithoutDupFlag(data->bam, data->truth));
}

TEST_F(LongReadDedupStage, SameOutputAcrossThreadsAndShardSizes)
{
    std::string first;
    for (std::vector<std::string> options :
         {std::vector<std::string>{"-t", "1"}, std::vector<std::string>{"-t", "8"},
          std::vector<std::string>{"-t", "8", "--traverse_param", "20000/1000"},
          std::vector<std::string>{"-t", "3", "--traverse_param", "50000/1000"}}) {
        // The last option tells the runs apart in a failure message: 1, 8, 20000/1000 and
        // 50000/1000.
        SCOPED_TRACE(options.back());
        const std::string out = dir.file("out.bam");
        mustMark(data->bam, {out}, options);
        const std::string records = mustRun({kSamtools, "view", "--no-PG", out});
        // The first run, with one thread, becomes the reference; the later ones must give the same
        // records in the same order.
        if (first.empty()) {
            first = records;
            continue;
        }
        EXPECT_TRUE(records == first);
    }
}

// SAM lines with their tags sorted: CRAM stores the read group apart and
// gives it back last.
std::vector<std::string> withSortedTags(const std::string& sam)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(sam)) {
        if (line.empty())
            continue;
        std::vector<std::string> f = splitTabs(line);
        // A SAM line has 11 mandatory fields, and the tags start at the twelfth. Sorting only from
        // there leaves the fixed columns in place; a line with fewer than 11 fields would break
        // this.
        std::sort(f.begin() + 11, f.end());
        std::string joined;
        for (const std::string& x : f)
            joined += (joined.empty() ? "" : "\t") + x;
        out.push_back(joined);
    }
    return out;
}

// Copies whose aligned start lies past a range edge, their originals before
// it: at three readahead values and two shard sizes, the duplicates are the
// rule's over whole shards (reads starting up to a coordinate range past a
// shard's end join its groups; none before its begin).
TEST_F(LongReadDedupStage, CopiesAcrossRangeEdgesEqualTheRuleForAnyReadaheadAndShardSize)
{
    // Makes sure that enough copies lie across an edge; otherwise the comparisons below could
    // agree without testing one.
    EXPECT_GT(data->crossing, 40) << "copies planted across range edges";
    // The shard length is given to the script as text and to the driver through its options, and
    // the two have to describe the same shards. The reference is 200,000 bases long, so a shard of
    // 1,000,000 holds all of it.
    for (const auto& [shard, driverArgs] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"1000000", {"-t", "4"}},
                                                                       {"20000", {"-t", "4", "--traverse_param", "20000/1000"}}}) {
        std::set<std::string> expected;
        for (const std::string& name : splitLines(mustRun({kPython, kFixture, "oracle", data->straddleBam, shard})))
            expected.insert(name);
        EXPECT_GT(expected.size(), 60u);
        // The rule's answer is computed once for each shard size and compared with three runs,
        // because readahead may change how the work is cut but not which reads are flagged.
        for (const char* readahead : {"37", "100", "250"}) {
            SCOPED_TRACE(shard + " " + readahead);
            const std::string out = dir.file("out.bam");
            mustMark(data->straddleBam, {"--readahead", readahead, out}, driverArgs);
            const std::set<std::string> ours = flaggedNames(out);
            EXPECT_TRUE(ours == expected) << "only ours:\n" << difference(ours, expected) << "only the rule's:\n"
                                          << difference(expected, ours);
        }
    }
}

TEST_F(LongReadDedupStage, CramOutputReadsBackAsTheBam)
{
    const std::string bam = dir.file("out.bam"), cram = dir.file("out.cram");
    mustMark(data->bam, {bam});
    mustMark(data->bam, {cram});
    // Decoding needs the reference to rebuild the bases. decode_md=0 keeps samtools from
    // generating MD and NM tags during decoding, which the BAM side would not have.
    const std::vector<std::string> fromCram = withSortedTags(
        mustRun({kSamtools, "view", "--no-PG", "--input-fmt-option", "decode_md=0", "-T", data->ref, cram}));
    const std::vector<std::string> fromBam = withSortedTags(mustRun({kSamtools, "view", "--no-PG", bam}));
    // The loop below indexes both lists by the same position, so it must not run when the sizes
    // differ. It stops at the first differing record and prints only 200 characters, as a long
    // read's line runs to thousands.
    ASSERT_EQ(fromCram.size(), fromBam.size());
    for (size_t i = 0; i < fromBam.size(); ++i)
        ASSERT_TRUE(fromCram[i] == fromBam[i]) << "record " << i << ": " << fromBam[i].substr(0, 200);
}

TEST_F(LongReadDedupStage, FivePrimeModeAgreesWithPicardAndSamtools)
{
    const std::string out = dir.file("out.bam");
    // Exact coordinates and the 5' end alone bring the stage's key close to the one the two peer
    // tools use for single reads; with a tolerance or both ends compared the results would differ
    // by design.
    mustMark(data->peerBam, {"--coord_tol", "0", "--coord_end5_only", out});
    const std::set<std::string> ours = flaggedNames(out);
    EXPECT_GT(ours.size(), 50u);

    const std::string picard = dir.file("picard.bam");
    // READ_NAME_REGEX=null switches off the search for optical duplicates, which would otherwise
    // try to read tile positions from the simulated names.
    mustRun(picardCommand("MarkDuplicates", {"I=" + data->peerBam, "O=" + picard,
             "M=" + dir.file("picard.txt"), "READ_NAME_REGEX=null", "VALIDATION_STRINGENCY=SILENT", "QUIET=true"}));
    EXPECT_TRUE(ours == flaggedNames(picard)) << "only ours:\n" << difference(ours, flaggedNames(picard))
                                              << "only picard's:\n" << difference(flaggedNames(picard), ours);

    const std::string samtools = dir.file("samtools.bam");
    mustRun({kSamtools, "markdup", "-s", data->peerBam, samtools});
    EXPECT_TRUE(ours == flaggedNames(samtools)) << "only ours:\n" << difference(ours, flaggedNames(samtools))
                                                << "only samtools':\n" << difference(flaggedNames(samtools), ours);
}

TEST_F(LongReadDedupStage, UmiModeTagsUbAndCountsListedBarcodesOfKeptRecords)
{
    std::string first, counts;
    // Several shards at 8 threads: engines' counts meet in the stage's.
    struct Run {
        std::string list;
        // The runs differ in threads, shard size and the form of the superlist, gzip or plain. The
        // comparison at the end of the loop therefore also shows that both forms lead to the same
        // result.
        std::vector<std::string> driverArgs;
    } runs[] = {{data->superlistGz, {"-t", "1"}}, {data->superlist, {"-t", "8", "--traverse_param", "20000/1000"}}};
    for (const Run& each : runs) {
        SCOPED_TRACE(each.list + " " + each.driverArgs[1]);
        const std::string out = dir.file("out.bam"), tsv = dir.file("cb.tsv");
        mustMark(data->umiBam,
                 {"--umi_tag", "XR", "--cell_barcode_len", "16", "--umi_len", "12", "--cell_barcode_counts", tsv,
                  "--cell_barcode_superlist", each.list, out},
                 each.driverArgs);
        const std::string expected = dir.file("expected.tsv");
        // The script prints one summary line, then a line for each record whose UB is wrong, and
        // writes the counts it expects to a file. A report of one line therefore means that no
        // wrong record was found.
        const std::vector<std::string> report = splitLines(mustRun({kPython, kFixture, "umi-check", out,
                                                                     data->superlist, expected}));
        ASSERT_FALSE(report.empty());
        int checked = 0, unlisted = 0;
        ASSERT_EQ(sscanf(report[0].c_str(), "checked %d unlisted %d", &checked, &unlisted), 2) << report[0];
        // Comparing with the input's record count shows that no record was lost and that the
        // script checked them all.
        EXPECT_EQ(checked, std::stoi(mustRun({kSamtools, "view", "-c", data->umiBam})));
        EXPECT_GT(unlisted, 0);
        EXPECT_EQ(report.size(), 1u) << "records with a wrong UB, first: " << report.back();
        EXPECT_GT(flaggedNames(out).size(), 50u);
        const std::string expectedCounts = readFile(expected);
        EXPECT_EQ(std::count(expectedCounts.begin(), expectedCounts.end(), '\n'), 8) << "every listed barcode kept";
        EXPECT_EQ(readFile(tsv), expectedCounts);
        const std::string records = mustRun({kSamtools, "view", "--no-PG", out});
        if (first.empty()) {
            first = records;
            counts = readFile(tsv);
            continue;
        }
        EXPECT_TRUE(records == first);
        EXPECT_EQ(readFile(tsv), counts);
    }
}

// A copy starting 3 bases after its better original, or before it, at every
// offset from 12 bases before to 8 after a range edge (steps of 1000 bases
// end ranges readahead bases early): the worse read of each pair, and only
// it, is flagged, whatever side of the edge the pair falls on; in UMI mode
// the pair is one family.
TEST(LongReadDedupRangeEdges, PairsAtEveryOffsetAroundAnEdge)
{
    for (int readahead : {100, 250}) {
        SCOPED_TRACE(readahead);
        ScratchDir dir;
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chrE\tLN:100000\n@RG\tID:rg1\tSM:s1\tLB:lib1\n";
        std::set<std::string> expected;
        int pair = 0;
        for (int offset = -12; offset <= 8; ++offset) {
            for (bool worseFirst : {false, true}) {
                // The pair number is raised first, so each pair gets an edge of its own, 1000
                // bases from the last. With readahead 100, pair 1 sits at 1000 + 1000 - 100 = 1900
                // and pair 2 at 2900. The spacing also keeps neighbouring pairs from grouping. The
                // 21 offsets in two orders make 42 pairs, which fit well inside the 100,000 bases.
                const int edge = 1000 * ++pair + 1000 - readahead;
                const std::string id = "p" + std::to_string(pair);
                // The better read also has the smaller name, which UMI mode keeps.
                const struct {
                    std::string name;
                    int pos;
                    char qual;
                } reads[] = {{id + "a", edge + offset + (worseFirst ? 3 : 0), 'I'},
                             {id + "b", edge + offset + (worseFirst ? 0 : 3), '5'}};
                // SAM positions count from 1, hence the added 1. The a read is written first even
                // when b starts earlier, so the text is not in coordinate order and has to be
                // sorted before it can be indexed.
                for (const auto& r : reads)
                    sam += r.name + "\t0\tchrE\t" + std::to_string(r.pos + 1) + "\t60\t300M\t*\t0\t0\t" +
                           std::string(300, 'A') + "\t" + std::string(300, r.qual) + "\tRG:Z:rg1\tXR:Z:ACGTACGT\n";
                expected.insert(id + "b");
            }
        }
        const std::string bam = dir.file("edges.bam");
        samToIndexedBam(sam, bam);
        for (bool umi : {false, true}) {
            SCOPED_TRACE(umi ? "umi" : "plain");
            const std::string out = dir.file(umi ? "umi.bam" : "plain.bam");
            // No tolerance is given, so the stage's default has to cover the 3 bases between the
            // two starts.
            std::vector<std::string> argv = {DRIVER_PATH, "-i", bam, "--algo", "LongReadDedup", "--readahead",
                                             std::to_string(readahead)};
            if (umi)
                argv.insert(argv.end(), {"--umi_tag", "XR"});
            argv.push_back(out);
            const CommandResult r = runCommand(argv);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::set<std::string> flagged = flaggedNames(out);
            EXPECT_TRUE(flagged == expected) << "only flagged:\n" << difference(flagged, expected)
                                             << "only expected:\n" << difference(expected, flagged);
            const std::vector<std::string> lines = splitLines(mustRun({kSamtools, "view", out}));
            // Two records for each pair, 84 in all: a read near an edge is seen by more than one
            // range and must be written once, neither dropped nor repeated.
            EXPECT_EQ(lines.size(), 2u * (size_t)pair);
            if (!umi)
                continue;
            std::map<std::string, std::set<std::string>> families;
            for (const std::string& line : lines) {
                const size_t at = line.find("\tMI:Z:");
                ASSERT_NE(at, std::string::npos) << line;
                // The key is the name without its last letter, so p7a and p7b both file under p7.
                // The value starts 6 characters after the match, past the tab and MI:Z:, and ends
                // at the next tab; if MI is the last tag, find returns npos and substr takes the
                // rest of the line.
                families[line.substr(0, line.find('\t') - 1)].insert(line.substr(at + 6, line.find('\t', at + 1) - at - 6));
            }
            // One distinct value means that both reads of the pair carry the same family
            // identifier, even when an edge lies between their starts.
            for (const auto& [id, mi] : families)
                EXPECT_EQ(mi.size(), 1u) << id << " is one family";
        }
    }
}

// ---- command line ----

// Two reads at one position, for the command-line checks.
struct TinyInput {
    TinyInput()
    {
        // r2 differs from r1 in its last base quality alone, 20 instead of 40, so it has the lower
        // score as well as the later name and is the duplicate with or without a UMI tag.
        bam = dir.file("tiny.bam");
        samToIndexedBam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr20a\tLN:150000\n"
                        "@RG\tID:rg1\tSM:s1\tLB:lib1\n"
                        "r1\t0\tchr20a\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\tXR:Z:AAAACCCC\n"
                        "r2\t0\tchr20a\t100\t60\t4M\t*\t0\t0\tACGT\tIII5\tRG:Z:rg1\tXR:Z:AAAACCCC\n",
                        bam);
    }
    CommandResult run(const std::vector<std::string>& args, const std::vector<std::string>& driverArgs = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-i", bam};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back("LongReadDedup");
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv);
    }

    ScratchDir dir;
    std::string bam;
};

TEST(LongReadDedupCommandLine, RefusedCommandLines)
{
    TinyInput in;
    const std::string out = in.dir.file("out.bam");
    const std::string counts = in.dir.file("cb.tsv");
    const std::string badList = in.dir.file("bad.txt");
    // The first line has the right length of 4 and the second is one too long, so the list fails
    // part way through rather than on its first line.
    std::ofstream(badList) << "AAAA\nAAAAA\n";
    struct Case {
        const char* name;
        std::vector<std::string> driver;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"unknown option", {}, {"--bogus", out}, "LongReadDedup: invalid option ?"},
        {"no output", {}, {}, "LongReadDedup: missing output file"},
        {"two outputs", {}, {out, out}, "LongReadDedup: extra argument after output"},
        {"interval", {"--interval", "chr20a:1-1000"}, {out}, "LongReadDedup: interval not supported."},
        {"merge with inputs", {}, {"--merge", out, out},
         "LongReadDedup: --merge must not have input reference or bam files"},
        {"counts without lengths", {}, {"--cell_barcode_counts", counts, "--umi_len", "4", out},
         "LongReadDedup: cell_barcode_counts requires positive cell_barcode_len and umi_len"},
        {"negative barcode length", {}, {"--cell_barcode_len", "-4", out}, "--cell_barcode_len value -4 is negative"},
        {"negative umi length", {}, {"--umi_len", "-1", out}, "--umi_len value -1 is negative"},
        {"negative tolerance", {}, {"--coord_tol", "-2", out}, "--coord_tol value -2 is negative"},
        {"text for a number", {}, {"--coord_tol", "4x", out}, "LongReadDedup: Invalid --coord_tol value 4x."},
        {"output format the writer refuses", {}, {"--output_format", "sam", out},
         "LongReadDedup: Invalid output_format sam"},
        {"missing superlist", {},
         {"--umi_tag", "XR", "--cell_barcode_len", "4", "--umi_len", "4", "--cell_barcode_counts", counts,
          "--cell_barcode_superlist", in.dir.file("none.txt"), out},
         "LongReadDedup: Failed to load barcode superlist file " + in.dir.file("none.txt")},
        {"superlist line of the wrong length", {},
         {"--umi_tag", "XR", "--cell_barcode_len", "4", "--umi_len", "4", "--cell_barcode_counts", counts,
          "--cell_barcode_superlist", badList, out},
         "barcode AAAAA len 5 not equal to 4\n"},
        {"unwritable counts file", {},
         {"--cell_barcode_len", "4", "--umi_len", "4", "--cell_barcode_counts", "/nonexistent/cb.tsv", out},
         "LongReadDedup: Cannot write output file /nonexistent/cb.tsv: No such file or directory"},
    };
    for (const Case& k : cases) {
        CommandResult r = in.run(k.args, k.driver);
        EXPECT_EQ(r.status, 1) << k.name;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.name << ":\n" << r.err;
        // A refused command must leave no output behind. The files are then deleted so that one
        // left by a failing case does not make the following cases fail as well.
        EXPECT_FALSE(std::ifstream(out).good()) << k.name;
        std::remove(out.c_str());
        std::remove((out + ".bai").c_str());
    }

    struct Merge {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } merges[] = {
        {"only the output", {"--merge", out}, "LongReadDedup: no partial files for merge"},
        {"partial files", {"--merge", out, in.dir.file("p1.bam")}, "LongReadDedup: --merge is not supported"},
        {"no inputs", {out}, "Error: LongReadDedup: Missing bam input"},
    };
    for (const Merge& k : merges) {
        // Built without TinyInput::run, which always passes an input BAM: --merge refuses inputs,
        // and the last case is about having none.
        std::vector<std::string> argv = {DRIVER_PATH, "--algo", "LongReadDedup"};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 1) << k.name;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.name << ":\n" << r.err;
    }
}

TEST(LongReadDedupCommandLine, UmiFamiliesKeepOneReadAndFlagTheOthers)
{
    TinyInput in;
    const std::string out = in.dir.file("out.bam");
    CommandResult r = in.run({"--umi_tag", "XR", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("LongReadDedup is in non-consensus mode with umi_tag\n"), std::string::npos) << r.err;
    // One family: the first read by name kept, the other a duplicate; both
    // carry the family identifier.
    std::vector<std::string> lines = splitLines(mustRun({"/usr/bin/samtools", "view", out}));
    // Stops here if a record is missing, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> first = splitTabs(lines[0]), second = splitTabs(lines[1]);
    EXPECT_EQ(first[0] + " " + first[1], "r1 0");
    // 1024 is 0x400, the duplicate flag. The family keeps both records in the output, the second
    // only flagged.
    EXPECT_EQ(second[0] + " " + second[1], "r2 1024");
    EXPECT_NE(lines[1].find("\tMI:Z:"), std::string::npos) << lines[1];
}

TEST(LongReadDedupCommandLine, OptionsThatDoNothingWarnAndAnEmptyCountsFileIsWritten)
{
    TinyInput in;
    const std::string out = in.dir.file("out.bam"), counts = in.dir.file("cb.tsv");
    // Without --umi_tag no barcode can be read, so the counts option is accepted with a warning.
    // The run still marks by position and score, which is why r2 is expected among the flagged
    // reads.
    CommandResult r = in.run({"--readahead", "0", "--readbehind", "0", "--consensus", "--umi_polish_sc", "1",
                              "--cell_barcode_len", "4", "--umi_len", "4", "--cell_barcode_counts", counts, out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* warning : {"--consensus has no effect", "--umi_polish_sc has no effect",
                                "--cell_barcode_counts without --umi_tag counts nothing"})
        EXPECT_NE(r.err.find(warning), std::string::npos) << warning << ":\n" << r.err;
    // Tests that the file exists before its content is compared, so a missing file is not mistaken
    // for an empty one.
    EXPECT_TRUE(std::ifstream(counts).good());
    EXPECT_EQ(readFile(counts), "");
    EXPECT_EQ(flaggedNames(out), std::set<std::string>{"r2"});
}

TEST(LongReadDedupCommandLine, HelpShowsTheStageButTheAlgoListDoesNot)
{
    CommandResult r = runCommand({DRIVER_PATH, "--help", "--algo", "LongReadDedup"});
    EXPECT_EQ(r.status, 0);
    // The stage's help goes to the error stream although the exit status is 0, so the text is
    // looked for there.
    EXPECT_NE(r.err.find("Usage for LongReadDedup:\n  driver -i input.bam [driver_options] \\\n         --algo "
                         "LongReadDedup [algo_options] output.bam\n\nOptions for LongReadDedup:\n"),
              std::string::npos)
        << r.err;
    for (const char* row : {"--bam_compression", "--cram_write_options", "--rmdup", "--consensus", "--umi_tag",
                            "--umi_ecc_dist", "--umi_ecc_lev_dist", "--cell_barcode_len", "--umi_len",
                            "--cell_barcode_counts", "--cell_barcode_superlist", "--coord_tol", "--coord_end5_only"})
        EXPECT_NE(r.err.find(row), std::string::npos) << row;
    // These options are accepted on the command line but not shown. The search is for a substring,
    // so a shown option whose name begins with one of these would fail here too.
    for (const char* hidden : {"--readahead", "--coord_range", "--merge", "--debug", "--umi_ecc_mode"})
        EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
    CommandResult all = runCommand({DRIVER_PATH, "--help"});
    // Both streams are searched, so the check holds whichever of them the general help is written
    // to.
    EXPECT_EQ(all.out.find("LongReadDedup"), std::string::npos);
    EXPECT_EQ(all.err.find("LongReadDedup"), std::string::npos);
}

}  // namespace
