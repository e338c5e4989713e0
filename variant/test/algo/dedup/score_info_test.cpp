// The record pass of the score file: which reads of a processing call get a
// record (mask, pairing, far mate, window, reduce neighbours), the record
// text, and the records as the per-engine buffer writes them.
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/ScoreInfo.h"
#include "readdata/vcf/VcfLineRecordHelper.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Paired (0x1) and first of pair (0x40). The cases OR further SAM flag bits onto it, so a failing
// case points at the bit it added.
constexpr uint16_t kPairedFirst = 0x41;

// Runs selectScoreReads with a fresh DedupImpl and keeps the read names alone. The set drops order
// and repeats, so a test that cares about either calls selectScoreReads itself. The default window
// [0, 1000000) takes in the read positions of the tests that leave it out.
std::set<std::string> chosenNames(const std::vector<Read*>& reads, uint32_t mask, int32_t fixmate, int32_t reduce,
                                  Locus begin = 0, Locus end = 1000000)
{
    DedupImpl impl;
    impl.score_info_reduce = reduce;
    std::set<std::string> names;
    for (auto& [r, info] : selectScoreReads(nullptr, begin, end, reads, mask, impl, fixmate))
        names.insert(r->qname);
    return names;
}

TEST(ScoreInfoSelection, FarMatesAreOnOtherContigsOrAtLeastTheThresholdAway)
{
    // One read at 10000 is judged per case. With mate contig 0 the distance decides in either
    // direction: 10599 - 10000 = 599 is too near, while 10600 and 9400 are exactly 600 away and
    // count. On contig 1 the distance plays no part, but a mate lacking a contig or a position
    // (-1) is still refused.
    struct Case {
        const char* what;
        int32_t mtid;
        int32_t mpos;
        bool chosen;
    } cases[] = {
        {"599 bases apart", 0, 10599, false},
        {"600 bases apart", 0, 10600, true},
        {"600 bases before", 0, 9400, true},
        {"another contig, same position", 1, 10000, true},
        {"another contig, 10 bases away", 1, 10010, true},
        {"mate without a contig", -1, 20000, false},
        {"mate contig without a position", 1, -1, false},
    };
    for (const Case& c : cases) {
        TestReads reads;
        reads.add({.name = "r", .flag = kPairedFirst, .pos = 10000, .mtid = c.mtid, .mpos = c.mpos});
        EXPECT_EQ(chosenNames(reads.list(), kScoreInfoMask, 0, 0).count("r"), c.chosen ? 1u : 0u) << c.what;
    }
}

TEST(ScoreInfoSelection, MaskPairingAndWindowDecideWithAndWithoutFixmate)
{
    struct Case {
        const char* what;
        uint16_t flag;
        uint32_t pos;
        bool plain;     // chosen with the default mask
        bool fixmate;   // chosen with a fixmate word
    } cases[] = {
        {"paired primary", kPairedFirst, 10000, true, true},
        {"unpaired", 0x40, 10000, false, false},
        {"secondary", kPairedFirst | 0x100, 10000, false, false},
        {"supplementary", kPairedFirst | 0x800, 10000, false, false},
        {"QC failure", kPairedFirst | 0x200, 10000, false, true},
        {"unmapped", kPairedFirst | 0x4, 10000, false, true},
        {"duplicate", kPairedFirst | 0x400, 10000, true, true},
        {"start before the window", kPairedFirst, 9999, false, false},
        {"start at the window end", kPairedFirst, 20000, false, false},
        {"last base of the window", kPairedFirst, 19999, true, true},
    };
    for (const Case& c : cases) {
        TestReads reads;
        // The mate sits on contig 1, so the far-mate rule is met in all cases and just the flags
        // and the start can turn a read down. The window end is exclusive: 19999 is in, 20000 is
        // out.
        reads.add({.name = "r", .flag = c.flag, .pos = c.pos, .mtid = 1, .mpos = 500});
        EXPECT_EQ(chosenNames(reads.list(), kScoreInfoMask, 0, 0, 10000, 20000).size(), c.plain ? 1u : 0u) << c.what;
        // The fixmate call differs in the mask and in the word 1. QC failures and unmapped reads
        // pass here but not above; secondary, supplementary and unpaired reads fail both.
        EXPECT_EQ(chosenNames(reads.list(), kScoreInfoFixmateMask, 1, 0, 10000, 20000).size(), c.fixmate ? 1u : 0u)
            << c.what << " (fixmate)";
    }
}

TEST(ScoreInfoSelection, ReduceModeNeedsAnotherFetchedReadWithTheSameKey)
{
    // The far-mate read "far" and one neighbour; the neighbour counts whatever
    // its flags or position, but only with the same 5' position, mate contig
    // and orientation bits.
    struct Case {
        const char* what;
        // The mate position 900 against the 500 of "far" shows that the mate's position is not
        // part of the key. For the soft-clipped neighbour the 5' end is 10005 - 5 = 10000, the
        // same as that of "far".
        ReadFields neighbour;
        bool chosen;
    } cases[] = {
        {"masked neighbour", {.name = "n", .flag = kPairedFirst | 0x100, .pos = 10000, .mtid = 1, .mpos = 900}, true},
        {"neighbour outside the window, same 5' end through a soft clip",
         {.name = "n", .flag = kPairedFirst, .pos = 10005, .cigar = "5S95M", .mtid = 1, .mpos = 900}, true},
        {"unpaired neighbour (no mate contig)", {.name = "n", .flag = 0, .pos = 10000}, false},
        {"mate on another contig", {.name = "n", .flag = kPairedFirst, .pos = 10000, .mtid = 2, .mpos = 500}, false},
        {"other orientation", {.name = "n", .flag = kPairedFirst | 0x20, .pos = 10000, .mtid = 1, .mpos = 500},
         false},
        {"other 5' end", {.name = "n", .flag = kPairedFirst, .pos = 10001, .mtid = 1, .mpos = 500}, false},
    };
    for (const Case& c : cases) {
        TestReads reads;
        reads.add({.name = "far", .flag = kPairedFirst, .pos = 10000, .mtid = 1, .mpos = 500});
        reads.add(c.neighbour);
        // The window holds only "far": a neighbour elsewhere still counts.
        std::set<std::string> reduced = chosenNames(reads.list(), kScoreInfoMask, 0, 1, 10000, 10001);
        EXPECT_EQ(reduced.count("far"), c.chosen ? 1u : 0u) << c.what;
        // With reduce 0 the neighbour has no say. This shows that a "far" missing above was
        // dropped by the reduce rule and not by the mask, the mate or the window.
        EXPECT_EQ(chosenNames(reads.list(), kScoreInfoMask, 0, 0, 10000, 10001).count("far"), 1u) << c.what;
        EXPECT_EQ(chosenNames(reads.list(), kScoreInfoFixmateMask, 2, 1, 10000, 10001).count("far"), 1u)
            << c.what << ": a fixmate word switches the rule off";
    }
    // A read does not count as its own neighbour: by itself it shares its key with no other read
    // and gets no record.
    TestReads alone;
    alone.add({.name = "far", .flag = kPairedFirst, .pos = 10000, .mtid = 1, .mpos = 500});
    EXPECT_TRUE(chosenNames(alone.list(), kScoreInfoMask, 0, 1).empty());
}

TEST(ScoreInfoSelection, OrdinalsAreFetchPositionsAndTheOrderIsByKey)
{
    TestReads reads;
    reads.add({.name = "a", .flag = kPairedFirst | 0x10, .pos = 100, .mtid = 1, .mpos = 5});    // 5' 199
    reads.add({.name = "b", .flag = kPairedFirst, .pos = 150, .mtid = 1, .mpos = 5});           // 5' 150
    reads.add({.name = "c", .flag = 0, .pos = 160});
    reads.add({.name = "d", .flag = kPairedFirst, .pos = 170, .cigar = "30S70M", .mtid = 0, .mpos = 9000});  // 140
    DedupImpl impl;
    // Ordinals count from 1 over the whole fetched list, before any read is turned down: "c" is
    // unpaired and gets no record but still uses up 3, so "d" has 4. The result comes out with the
    // 5' ends rising, 140, 150, 199, not in fetch order. "d" has its mate on contig 0 and passes
    // by distance, 9000 - 170 = 8830.
    auto chosen = selectScoreReads(nullptr, 0, 1000, reads.list(), kScoreInfoMask, impl, 0);
    std::vector<std::pair<std::string, int32_t>> got;
    for (auto& [r, info] : chosen)
        got.emplace_back(r->qname, info.ordinal);
    std::vector<std::pair<std::string, int32_t>> expected = {{"d", 4}, {"b", 2}, {"a", 1}};
    EXPECT_EQ(got, expected);
}

TEST(ScoreInfoRecord, LineCarriesTheReadsKeyDataAtItsMatesLocus)
{
    TestReads reads;
    // A reverse read, so its 5' end is the far one: 999 + 90 - 1 = 1088 is the last aligned base
    // and the trailing 5S moves it to 1093. The quality sum is 100 * 255 = 25500, and the 0-based
    // mate position 41 is written as 42.
    BAMRead* r = reads.add({.name = "read/1",
                            .flag = 0x1 | 0x10 | 0x80,
                            .pos = 999,
                            .cigar = "5S90M5S",
                            .mtid = 1,
                            .mpos = 41,
                            .quals = std::vector<uint8_t>(100, 0xff)});
    std::string line;
    formatScoreRecord(line, "chrB", *r, 7);
    // The mate on another contig sets the badmate mark (bit 16) in the flag word.
    EXPECT_EQ(line, "chrB\t42\t*\t*\t*\t*\t*\t1093;25500;" + std::to_string(0x10000 | 0x91) + ";7;5S90M5S;read/1\n");

    BAMRead* noCigar = reads.add({.name = "u", .flag = 0x1 | 0x40 | 0x8, .pos = 10, .cigar = "", .mtid = 0,
                                  .mpos = 3000, .quals = {}});
    formatScoreRecord(line, "chrA", *noCigar, 1);
    // Looks at the last column alone. Without a CIGAR the 5' end is the start, 10, and the CIGAR
    // field stays empty between its semicolons; without qualities the sum is 0.
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), "10;0;" + std::to_string((int)noCigar->flagWord()) + ";1;;u\n");
}

TEST(ScoreInfoRecord, BufferedRecordsComeOutByMateContigPositionThenBytes)
{
    ScratchDir dir;
    std::vector<Contig> contigs = {{"chrA", 0, 100000}, {"chrB", 0, 100000}};
    TestReads reads;
    // Same mate locus, 5' ends 999 and 1000: "1000;" sorts before "999;".
    reads.add({.name = "x", .flag = kPairedFirst, .pos = 999, .mtid = 1, .mpos = 20});
    reads.add({.name = "y", .flag = kPairedFirst, .pos = 1000, .mtid = 1, .mpos = 20});
    reads.add({.name = "z", .flag = kPairedFirst, .pos = 1001, .mtid = 1, .mpos = 19});
    reads.add({.name = "w", .flag = kPairedFirst, .pos = 1002, .mtid = 0, .mpos = 50000});
    DedupImpl impl;
    VcfLineRecordHelper buffer("LocusCollector", dir.file("score.txt"), dir.path(), 1 << 20);
    // The reads go in as x, y, z, w and must come out as w, z, y, x. The mate contig outranks the
    // position, so w at 50001 on chrA leads; z at 20 follows; x and y share 21 and fall back to
    // the record text.
    collectScoreInfo(contigs, nullptr, 0, 100000, reads.list(), kScoreInfoMask, impl, 0, buffer);
    buffer.close();
    // With all four records in one run, the order checked below is that of a single sorted file.
    ASSERT_EQ(buffer.runs().size(), 1u);
    std::vector<std::string> lines = splitLines(readFile(buffer.runs().begin()->first));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 11), "chrA\t50001\t");
    EXPECT_EQ(lines[1].substr(0, 8), "chrB\t20\t");
    EXPECT_EQ(lines[2].substr(0, 8), "chrB\t21\t");
    EXPECT_NE(lines[2].find("\t1000;"), std::string::npos);
    EXPECT_NE(lines[3].find("\t999;"), std::string::npos);
}

}  // namespace
