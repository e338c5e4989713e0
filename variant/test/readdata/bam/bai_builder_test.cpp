// The BAI builder: hand-made record streams with known bins and chunks, the
// seam between shard parts, and whole-file indexes against samtools index.
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/io/IoTestUtil.h"
#include "support/BaiBytes.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

// The contig count is set by hand because the tests feed records straight to BamIndexHelper, with
// no BAM header to take it from. bins and linear are not sized here, so read them only after a
// helper has worked on the index.
BamIndex freshIndex(int32_t contigs)
{
    BamIndex index("x.bai", "0");
    index.n_ref = contigs;
    index.enabled = 1;
    return index;
}

// htslib writes a contig's bins in hash-table order, so the file goes through canonicalBai before
// anyone compares its bytes with ours. A second call with the same dir overwrites samtools.bai.
std::string samtoolsBai(const std::string& bam, const ScratchDir& dir)
{
    std::string bai = dir.file("samtools.bai");
    mustRun({"/usr/bin/samtools", "index", bam, bai});
    return canonicalBai(bai, dir);
}

// Returns the saved bytes as they are, to be compared with the canonical form of the samtools
// file. The check is EXPECT rather than ASSERT because gtest's ASSERT macros need a function
// returning void.
std::string ourBai(const std::string& bam, const ScratchDir& dir)
{
    BamIndex index(bam, "0");
    EXPECT_EQ(index.buildFromFile(bam), 0);
    std::string bai = dir.file("ours.bai");
    index.save(bai);
    return readFile(bai);
}

}  // namespace

TEST(BaiBuilder, ChunksPseudoBinAndLinearIndexOfOneContig)
{
    // Virtual offsets: the compressed position of a block in the upper 48 bits, the position
    // inside the unpacked block in the lower 16. A, B and C are bytes 0, 300 and 600 of one block;
    // D lies in a far later one.
    const uint64_t A = 100 << 16, B = (100 << 16) + 300, C = (100 << 16) + 600, D = 5000ull << 16;
    BamIndex index = freshIndex(1);
    {
        BamIndexHelper b(&index, A, true);
        // The first two records end inside the first 16 kb window, bin 4681. The third starts at
        // 20000, and 20000 / 16384 = 1, so it falls in bin 4682.
        EXPECT_EQ(b.add(0, 0, 100, 0, A, nullptr), 0);
        EXPECT_EQ(b.add(0, 50, 120, 0, B, nullptr), 0);
        EXPECT_EQ(b.add(0, 20000, 20100, 0, C, nullptr), 0);
        b.finish(D, false);
    }
    const BamIndex::BinMap& m = index.bins[0];
    // Bin 4681 spans only a few bytes and its parent does not exist: it stays.
    ASSERT_EQ(m.count(4681), 1u);
    // A bin's chunk runs from its first record to the first record of another bin, here from A to
    // C. The last open chunk is closed by the offset given to finish(), here D.
    EXPECT_EQ(m.at(4681), (BamChunkList{{A, C}}));
    EXPECT_EQ(m.at(4682), (BamChunkList{{C, D}}));
    // Bin 37450 is the pseudo-bin of the BAI format: its first pair is the contig's offset range,
    // its second the counts of mapped and unmapped records, here 3 and 0.
    EXPECT_EQ(m.at(37450), (BamChunkList{{A, D}, {3, 0}}));
    EXPECT_EQ(index.linear[0], (std::vector<uint64_t>{A, C}));
    EXPECT_EQ(index.n_no_coor, 0u);
}

TEST(BaiBuilder, LinearGapsTakeTheWindowAfterThem)
{
    // The starts 100, 50000 and 90000 lie in windows 0, 3 and 5. Windows 1 and 2 hold no read and
    // take B from window 3; window 4 takes C from window 5.
    const uint64_t A = 100 << 16, B = 200 << 16, C = 300 << 16, D = 5000ull << 16;
    BamIndex index = freshIndex(1);
    {
        BamIndexHelper b(&index, A, true);
        EXPECT_EQ(b.add(0, 100, 150, 0, A, nullptr), 0);
        EXPECT_EQ(b.add(0, 50000, 50100, 0, B, nullptr), 0);
        EXPECT_EQ(b.add(0, 90000, 90100, 0, C, nullptr), 0);
        b.finish(D, false);
    }
    // samtools index writes the same for windows holding no read.
    EXPECT_EQ(index.linear[0], (std::vector<uint64_t>{A, B, B, B, C, C}));
}

TEST(BaiBuilder, RecordsOutOfRangeUnsortedAndUnplaced)
{
    BamIndex index = freshIndex(3);
    BamIndexHelper b(&index, 0, true);
    testing::internal::CaptureStderr();
    // The message counts from 1 with an inclusive end: begin 2^29 + 16384 = 536887296 is printed
    // as 536887297, while the half-open end 536887396 stays as it is. The null name prints as
    // nothing, hence the two blanks after "Read".
    EXPECT_EQ(b.add(0, (1 << 29) + 16384, (1 << 29) + 16484, 0, 10, nullptr), -2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Read  with refID 0 alignments (536887297, 536887396) "
                                                          "are out of range for bam index"),
              std::string::npos);
    // Past 2^29 a 16-bit bin would wrap to a bin of the first window: refused
    // before the bin is taken, as samtools does.
    const std::pair<uint32_t, uint32_t> wrapping[] = {
        {1u << 30, (1u << 30) + 100}, {(1u << 29) + 1, (1u << 29) + 2}, {1u << 29, (1u << 29) + 20000}};
    // By the usual bin formula 2^30 gives 4681 + 65536, which is 4681 again in 16 bits. The third
    // range spans two windows, so it moves up a level to 585 + 4096, also 4681. The middle one
    // shows that a begin past 2^29 is refused even for a single base.
    for (const auto& [begin, end] : wrapping) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(b.add(0, (int32_t)begin, (int32_t)end, 0, 10, nullptr), -2) << begin;
        testing::internal::GetCapturedStderr();
    }
    // A record beginning exactly at 2^29 and staying in that window is still taken, in bin 4681 +
    // 32768 = 37449.
    EXPECT_EQ(b.add(0, 1 << 29, (1 << 29) + 10, 0, 20, nullptr), 0);
    // Going from contig 0 to contig 2 closes contig 0 at offset 30 and leaves contig 1 without any
    // bin, the pseudo-bin included.
    EXPECT_EQ(b.add(2, 5, 10, 0, 30, nullptr), 0);
    try {
        (void)b.add(1, 5, 10, 0, 40, nullptr);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Read  is not sorted: refID 2 > refID 1\n");
    }
    // Same contig but position 4 after 5: order is checked on the position too, not just on the
    // contig number.
    EXPECT_THROW((void)b.add(2, 4, 10, 0, 40, "r"), RuntimeError);
    // Unplaced reads: the first one closes the contig; later ones, whatever
    // their position, only count.
    EXPECT_EQ(b.add(-1, -1, 0, 4, 50, nullptr), -1);
    // Only the first unplaced read returns -1; the next ones return 0, so a caller must not take
    // -1 for a failure. Refusals are -2.
    EXPECT_EQ(b.add(-1, 7000000, 7000001, 4, 60, nullptr), 0);
    EXPECT_EQ(b.add(-1, -1, 0, 4, 70, nullptr), 0);
    // A placed read after the unplaced ones is out of order.
    EXPECT_THROW((void)b.add(2, 20, 30, 0, 80, nullptr), RuntimeError);
    b.finish(100, false);
    EXPECT_EQ(index.bins[1].size(), 0u);
    // The chunk ends at 50, the offset of the first unplaced read, and not at the 100 given to
    // finish(). The count of one mapped record below shows that the adds which threw left nothing
    // behind.
    EXPECT_EQ(index.bins[2].at(4681), (BamChunkList{{30, 50}}));
    EXPECT_EQ(index.bins[2].at(37450), (BamChunkList{{30, 50}, {1, 0}}));
    // The chunk starts at 20 although four records were offered at offset 10 before it: a refused
    // record opens no chunk.
    EXPECT_EQ(index.bins[0].at(37449), (BamChunkList{{20, 30}}));
    EXPECT_EQ(b.noCoorCount(), 3u);
}

TEST(BaiBuilder, EqualStartOffsetsGiveNonEmptyChunk)
{
    BamIndex index = freshIndex(1);
    {
        BamIndexHelper b(&index, 0, true);
        EXPECT_EQ(b.add(0, 0, 10, 0, 1 << 16, nullptr), 0);
        EXPECT_EQ(b.add(0, 20000, 20010, 0, 1 << 16, nullptr), 0);
        b.finish(9 << 16, true);
    }
    // Both records claim offset 65536, so the chunk of the first bin would be empty, [65536,
    // 65536). Its end is moved on by one to keep it non-empty.
    EXPECT_EQ(index.bins[0].at(4681), (BamChunkList{{1 << 16, (1 << 16) + 1}}));
}

// Parts of one contig cut at arbitrary records and merged with their shifts
// give the index of the whole stream, seams inside one bin included.
TEST(BaiBuilder, MergedPartsEqualTheWholeStream)
{
    struct Rec {
        int32_t tid, begin, end;
        uint32_t flag;
    };
    // A fixed seed gives the same records and the same cuts on every run, so a failure can be
    // repeated.
    std::mt19937 rng(5);
    std::vector<Rec> recs;
    for (int32_t tid = 0; tid < 3; ++tid) {
        int32_t pos = (int32_t)(rng() % 30000);
        for (int i = 0; i < 3000; ++i) {
            // The step may be 0 but is not negative, which keeps each contig sorted as add()
            // demands. One read in 50 is 30,000 bases long, so it crosses windows and lands in a
            // higher-level bin; one in 20 is placed but unmapped.
            pos += (int32_t)(rng() % 60);
            int32_t len = rng() % 50 == 0 ? 30000 : 100;
            recs.push_back({tid, pos, pos + len, rng() % 20 == 0 ? 4u : 0u});
        }
    }
    for (int i = 0; i < 50; ++i)
        recs.push_back({-1, -1, 0, 4});
    // Record k starts at byte 37 k of the stream, 800 bytes per block.
    auto voff = [](uint64_t byte) { return (byte / 800 * 20000) << 16 | byte % 800; };
    // Example: byte 5000 is in block 5000 / 800 = 6 at offset 200, so voff gives (120000 << 16) |
    // 200.
    const uint64_t header = 5000;
    const uint64_t total = header + 37 * recs.size();

    BamIndex whole = freshIndex(3);
    {
        BamIndexHelper b(&whole, voff(header), true);
        for (size_t k = 0; k < recs.size(); ++k)
            ASSERT_GE(b.add(recs[k].tid, recs[k].begin, recs[k].end, recs[k].flag, voff(header + 37 * k), nullptr),
                      -1);
        // Closes at the start of the block after the last one. With 9,050 records total is 339850,
        // so the last block is 424 and the end is block 425. The merged index below must be closed
        // with the same value.
        b.finish(((total / 800 + 1) * 20000) << 16, false);
    }

    // Parts: cut at contig changes and at random records; each part's
    // offsets start at 0 and its blocks are where they are in the whole.
    std::vector<size_t> cuts = {0};
    // The step from contig 2 to the unplaced reads counts as a contig change, and no cut is made
    // among the unplaced ones, so they form one last part.
    for (size_t k = 1; k < recs.size(); ++k)
        if (recs[k].tid != recs[k - 1].tid || (rng() % 700 == 0 && recs[k].tid >= 0))
            cuts.push_back(k);
    // With 0 first and the record count last, each neighbouring pair of cuts is one part and
    // together the parts cover the stream without gap or overlap.
    cuts.push_back(recs.size());
    BamIndex merged = freshIndex(3);
    {
        BamIndexHelper out(&merged, voff(header), true);
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            uint64_t partStart = voff(header + 37 * cuts[c]);
            const Rec& first = recs[cuts[c]];
            // A part is told its contig and the start of the 16 kb window of its first record: a
            // begin of 20000 becomes 16384.
            BamIndexHelper part(first.tid, first.begin & ~16383);
            // Offsets are shifted by plain 64-bit subtraction. This may borrow from the block
            // half, yet adding the same shift back restores the exact offset.
            uint64_t shift = partStart;
            for (size_t k = cuts[c]; k < cuts[c + 1]; ++k)
                ASSERT_GE(part.add(recs[k].tid, recs[k].begin, recs[k].end, recs[k].flag,
                                   voff(header + 37 * k) - shift, nullptr),
                          -1);
            // A part ends where the next one begins, so chunks meeting at the seam can join as
            // they do in the unbroken stream.
            uint64_t endVoff = cuts[c + 1] < recs.size() ? voff(header + 37 * cuts[c + 1]) : voff(total);
            part.finish(endVoff - shift, true);
            // Parts are merged in stream order, each with the shift that was taken from its
            // offsets.
            out.merge_one(&part, part.baseTid(), shift, true);
        }
        out.finish(((total / 800 + 1) * 20000) << 16, false);
    }
    EXPECT_EQ(merged.n_no_coor, whole.n_no_coor);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(merged.bins[(size_t)i], whole.bins[(size_t)i]) << "contig " << i;
        EXPECT_EQ(merged.linear[(size_t)i], whole.linear[(size_t)i]) << "contig " << i;
    }
}

// The simulated reads are made once for the suite and shared, so tests write only to dir, which is
// new for each test because gtest builds a fixture object per test.
class BaiAgainstSamtools : public testing::Test {
protected:
    static void SetUpTestSuite() { sim = new SimulatedReads(20000, 3); }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    static SimulatedReads* sim;
    ScratchDir dir;
};
SimulatedReads* BaiAgainstSamtools::sim = nullptr;

TEST_F(BaiAgainstSamtools, SimulatedReadsWithUnplacedReadsAndAnEmptyContig)
{
    // An empty contig between two with reads, and one at the end.
    std::string sam = mustRun({"/usr/bin/samtools", "view", "-h", sim->bam});
    // Editing the SAM text keeps the records valid, since they name their contig instead of
    // numbering it. samtools then gives chrB number 2 and chrEmpty number 1.
    size_t at = sam.find("@SQ\tSN:chrB");
    sam.insert(at, "@SQ\tSN:chrEmpty\tLN:7000\n");
    at = sam.find("@SQ\tSN:chrC");
    // Moves from the start of the chrC line to just past its line break, so that chrLast becomes
    // the final contig.
    at = sam.find('\n', at) + 1;
    sam.insert(at, "@SQ\tSN:chrLast\tLN:100\n");
    std::string bam = dir.file("empty_contig.bam");
    samToIndexedBam(sam, bam);
    std::string ours = ourBai(bam, dir);
    EXPECT_TRUE(sameBytes(ours, samtoolsBai(bam, dir)));

    BamIndex loaded(bam, "0");
    // Loading our own bytes again shows the empty contig keeps its slot: three simulated contigs
    // plus two give 5, and slot 1 has no bins.
    loaded.loadFromBytes("ours", ours);
    EXPECT_EQ(loaded.n_ref, 5);
    EXPECT_TRUE(loaded.bins[1].empty());
    EXPECT_GT(loaded.n_no_coor, 0u);
    std::string idx = mustRun({"/usr/bin/samtools", "idxstats", bam});
    EXPECT_NE(idx.find("chrEmpty\t7000\t0\t0\n"), std::string::npos);
}

// Peer files of varied shapes, re-sorted by samtools: each index equals
// samtools index bin by bin.
TEST_F(BaiAgainstSamtools, PeerTestFiles)
{
    const char* files[] = {
        "/usr/share/samtools/test/mpileup/mpileup.1.bam",
        "/usr/share/samtools/test/mpileup/ce#unmap.bam",
        "/usr/share/samtools/test/mpileup/ce#large_seq.bam",
        "/usr/share/samtools/test/stat/12_overlaps.bam",
        "/usr/share/htslib-test/test/range.bam",
        "/usr/share/doc/python-pysam/tests/pysam_data/ex3.bam",
        "/usr/share/doc/python-pysam/tests/pysam_data/test_mapped_unmapped.bam",
        "/usr/share/doc/python-pysam/tests/pysam_data/example_empty_with_header.bam",
    };
    // Files that are not installed, or that samtools cannot sort, are skipped. The sorted copy and
    // both index files are overwritten on each round.
    for (const char* f : files) {
        SCOPED_TRACE(f);
        std::ifstream probe(f);
        if (!probe)
            continue;
        std::string bam = dir.file("sorted.bam");
        CommandResult r = runCommand({"/usr/bin/samtools", "sort", "-o", bam, f});
        if (r.status != 0)
            continue;
        EXPECT_TRUE(sameBytes(ourBai(bam, dir), samtoolsBai(bam, dir)));
    }
}

TEST_F(BaiAgainstSamtools, UnsortedAndCorruptFilesFail)
{
    std::string sam = mustRun({"/usr/bin/samtools", "view", "-h", sim->bam});
    std::string header;
    std::vector<std::string> records;
    splitSam(sam, header, records);
    // Puts a much later record near the front. samtools view converts without sorting, so the
    // disorder reaches the BAM file.
    std::swap(records[10], records[2000]);
    std::string text = header;
    for (const std::string& r : records)
        text += r + "\n";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // samtools reads it.
    std::ofstream(dir.file("unsorted.sam")) << text;
    std::string bam = dir.file("unsorted.bam");
    mustRun({"/usr/bin/samtools", "view", "-b", "-o", bam, dir.file("unsorted.sam")});
    BamIndex index(bam, "0");
    try {
        index.buildFromFile(bam);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("is not sorted"), std::string::npos) << e.what();
    }

    // A file cut inside a record.
    std::string bytes = readFile(sim->bam);
    std::string cut = dir.file("cut.bam");
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    BamIndex second(cut, "0");
    try {
        second.buildFromFile(cut);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to read " + cut), std::string::npos) << e.what();
    }
    BamIndex missing(dir.file("none.bam"), "0");
    EXPECT_THROW(missing.buildFromFile(dir.file("none.bam")), RuntimeError);
}

TEST_F(BaiAgainstSamtools, LoadOrBuildBuildsAMissingIndexInModeOne)
{
    std::string bam = dir.file("copy.bam");
    // The index is built next to the BAM file, so the test works on a copy in its own directory,
    // where no index exists yet.
    std::ofstream(bam, std::ios::binary) << readFile(sim->bam);
    BamIndex index(bam, "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(index.loadOrBuild(bam), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Build the index file automatically"), std::string::npos);
    // Without x.bam.bai the second candidate, x.bai, is the one built.
    EXPECT_TRUE(sameBytes(canonicalBai(dir.file("copy.bai"), dir), samtoolsBai(bam, dir)));
}
