// Read-end keys: 5' positions and scores, the four key builders, equality,
// orderings, signatures, the library table, intron lists and clusters.
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/LibraryTable.h"
#include "algo/dedup/MateInfo.h"
#include "algo/umi/Nsections.h"
#include "algo/umi/ReadCluster.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

// ---- 5' position and score ----

TEST(DedupReadEnds, FivePrimeStepsOverHardClipsAndUsesSoftClipsOnlyWhenUnclipped)
{
    // Positions are 0-based. A forward read's 5' end is its start less the leading soft clips, and
    // a reverse read's is its last aligned base plus the trailing ones. So 90M4S2S6H at 100 ends
    // at 189 and gives 189 + 4 + 2 = 195, while 2S3H4S90M at 100 gives 100 - 2 - 4 = 94. The
    // result must be signed, since clips can reach past the contig start.
    struct Case {
        const char* cigar;
        uint16_t flag;
        uint32_t pos;
        bool unclipped;
        int32_t expected;
    } cases[] = {
        {"5S90M5S", 0x10, 999, true, 1093},    // end 1089: 1088 + trailing 5
        {"5S90M5S", 0x10, 999, false, 1088},
        {"5H3S92M", 0, 500, true, 497},        // the hard clip is not a soft clip
        {"5H3S92M", 0, 500, false, 500},
        {"90M4S2S6H", 0x10, 100, true, 195},   // soft clips add up across S operations
        {"2S3H4S90M", 0, 100, true, 94},
        {"10M", 0, 3, true, 3},
        {"10S10M", 0, 3, true, -7},            // before the contig start
    };
    for (const Case& c : cases) {
        TestReads reads;
        BAMRead* r = reads.add({.flag = c.flag, .pos = c.pos, .cigar = c.cigar});
        EXPECT_EQ(r->fivePrime(c.unclipped), c.expected) << c.cigar << " at " << c.pos;
    }
}

// A quality of 14 adds nothing and 15 adds its full value, so {14, 15, 40} gives 15 + 40 = 55.
// Read as signed bytes, 200 and 128 would be negative and fall below the threshold.
TEST(DedupReadEnds, QualScoreSumsQualitiesAbove14AsUnsignedBytes)
{
    struct Case {
        std::vector<uint8_t> quals;
        int32_t expected;
    } cases[] = {
        {{14, 15, 40}, 55},
        {std::vector<uint8_t>(100, 0xff), 25500},   // missing qualities count 255 each
        {{0, 2, 14}, 0},
        {{200, 128}, 328},                          // high bytes read unsigned
        // long reads: whole 16-byte runs and a tail
        {std::vector<uint8_t>(1000, 15), 15000},
        {std::vector<uint8_t>(33, 14), 0},
        {std::vector<uint8_t>(40, 200), 8000},
        {[] {
             // 200 qualities, which are twelve 16-byte runs and a tail of 8. Each group of four
             // adds 15 + 255 = 270, and 50 groups make 13500.
             std::vector<uint8_t> q;
             for (int i = 0; i < 50; ++i)
                 q.insert(q.end(), {14, 15, 0, 255});
             return q;
         }(),
         13500},
    };
    for (const Case& c : cases) {
        TestReads reads;
        // The M length is taken from the quality count because add throws when the two differ.
        BAMRead* r = reads.add({.cigar = std::to_string(c.quals.size()) + "M", .quals = c.quals});
        EXPECT_EQ(r->qualScore(), c.expected);
    }
}

// ---- key builders ----

TEST(DedupKeys, SingleKeyModes)
{
    // The read covers 200..293. Its reverse 5' end is 293 with clipping ignored and 293 + 3 = 296
    // with the soft clip added, which is the default. In two-end mode pos holds the left end, 200
    // - 3 = 197, and pos2 is filled; in the other modes pos2 stays 0. A paired read or
    // coord_end5_only turns two-end mode off despite coord_tol.
    struct Case {
        const char* what;
        DedupImpl impl;
        uint16_t flag;
        int32_t pos, pos2;
        uint8_t strand;
    } cases[] = {
        // reverse 3S94M3S at 200: start 200, end 294
        {"exact 5' position", {}, 0x10, 296, 0, 1},
        {"unclipped off", {.clip = 0}, 0x10, 293, 0, 1},
        {"two-end mode for an unpaired read", {.coord_tol = 5}, 0x10, 197, 291, 1},
        {"a paired read keeps the 5' end", {.coord_tol = 5}, 0x11, 296, 0, 1},
        {"coord_end5_only keeps the 5' end", {.coord_tol = 5, .coord_end5_only = 1}, 0x10, 296, 0, 1},
        {"single_ended drops the strand", {.single_ended = 1}, 0x10, 296, 0, 0},
        {"coord_end5_only keeps the strand", {.single_ended = 1, .coord_end5_only = 1}, 0x10, 296, 0, 1},
    };
    for (const Case& c : cases) {
        TestReads reads;
        BAMRead* r = reads.add({.flag = c.flag, .pos = 200, .cigar = "3S94M3S", .qual = 20});
        SingleInfo k;
        // The last argument is UMI mode. It is off here, so mapped stays 0 even though the read is
        // mapped.
        c.impl.singleKey(k, r, 7, {0}, false);
        EXPECT_EQ(k.pos, c.pos) << c.what;
        EXPECT_EQ(k.pos2, c.pos2) << c.what;
        EXPECT_EQ(k.strand, c.strand) << c.what;
        // 100 bases of quality 20; soft-clipped bases count as well.
        EXPECT_EQ(k.score, 2000) << c.what;
        EXPECT_EQ(k.order, 7) << c.what;
        EXPECT_EQ(k.read, r) << c.what;
        EXPECT_EQ(k.cluster, -1) << c.what;
        EXPECT_EQ(k.mapped, 0) << c.what;
    }
}

TEST(DedupKeys, SingleKeyMateAndUmiFields)
{
    // flagBits packs three flags into one byte: first-of-pair stays 0x40, secondary (0x100)
    // becomes 0x10 and supplementary (0x800) becomes 0x80. So 0x1 | 0x100 | 0x40 gives 0x50, and
    // second-of-pair on its own gives 0. mateMapped needs both a mate contig and a clear 0x8 bit.
    struct Case {
        uint16_t flag;
        int32_t mtid;
        uint8_t mateMapped, mapped, flagBits;
    } cases[] = {
        {0x1 | 0x40, 0, 1, 1, 0x40},
        {0x1 | 0x8 | 0x80, 0, 0, 1, 0},
        {0x1, -1, 0, 1, 0},                 // no mate contig
        {0x1 | 0x100 | 0x40, 2, 1, 1, 0x50},
        {0x1 | 0x800, 2, 1, 1, 0x80},
        {0x1 | 0x4, 0, 1, 0, 0},
    };
    DedupImpl impl;
    for (const Case& c : cases) {
        TestReads reads;
        BAMRead* r = reads.add({.flag = c.flag, .pos = 10, .mtid = c.mtid, .mpos = 500});
        // The same read is keyed with and without UMI mode, to show that mapped and flagBits are
        // filled in the first alone.
        SingleInfo umi, plain;
        impl.singleKey(umi, r, 0, {0}, true);
        impl.singleKey(plain, r, 0, {0}, false);
        EXPECT_EQ(umi.mateMapped, c.mateMapped) << std::hex << c.flag;
        EXPECT_EQ(umi.mapped, c.mapped) << std::hex << c.flag;
        EXPECT_EQ(umi.flagBits, c.flagBits) << std::hex << c.flag;
        // The OR is zero just when both fields are zero.
        EXPECT_EQ(plain.mapped | plain.flagBits, 0) << std::hex << c.flag;
    }
}

TEST(DedupKeys, PairKeyPutsTheLower5PrimeEndFirst)
{
    DedupImpl impl;
    TestReads reads;
    // Created first, so rg2 has index 0 and is also the default group for the reads added below
    // without one.
    ReadGroup* other = reads.group("rg2", "lib2");
    reads.group("rg1", "lib1");
    // a forward at 300, b reverse at 100..200: b's 5' end (199) is lower.
    BAMRead* a = reads.add({.name = "t", .flag = 0x1 | 0x40 | 0x20, .tid = 1, .pos = 300, .mtid = 1, .mpos = 100,
                            .qual = 20}, other);
    BAMRead* b = reads.add({.name = "t", .flag = 0x1 | 0x80 | 0x10, .tid = 1, .pos = 100, .mtid = 1, .mpos = 300,
                            .qual = 30}, other);
    PairInfo k;
    // The table {1, 0} turns a read group index into a library number: both reads are in group 0,
    // hence library 1.
    impl.pairKey(k, a, 4, b, 9, {1, 0}, false);
    EXPECT_EQ(k.read1, b);
    EXPECT_EQ(k.read2, a);
    EXPECT_EQ(k.pos1, 199);
    EXPECT_EQ(k.pos2, 300);
    EXPECT_EQ(k.orient, 1);   // end 1 reverse, end 2 forward
    // The order is that of the read placed at end 1, here b with 9, not that of the first
    // argument.
    EXPECT_EQ(k.order, 9);
    // Both mates count: 100 * 20 + 100 * 30.
    EXPECT_EQ(k.score, 5000);
    EXPECT_EQ(k.lib, 1);
    EXPECT_EQ(k.mateTid, 1);
    EXPECT_EQ(k.unique, 0);

    // Equal 5' ends keep the read that comes first.
    BAMRead* c = reads.add({.name = "u", .flag = 0x1 | 0x80, .pos = 50, .mtid = 0, .mpos = 50});
    BAMRead* d = reads.add({.name = "u", .flag = 0x1 | 0x40, .pos = 50, .mtid = 0, .mpos = 50});
    impl.pairKey(k, c, 0, d, 1, {1, 0}, false);
    EXPECT_EQ(k.read1, c);
    EXPECT_EQ(k.orient, 0);

    // UMI mode: an unmapped first read goes to end 2 whatever its position.
    BAMRead* e = reads.add({.name = "v", .flag = 0x1 | 0x40 | 0x4, .pos = 10, .mtid = 0, .mpos = 20});
    BAMRead* f = reads.add({.name = "v", .flag = 0x1 | 0x80 | 0x8 | 0x10, .pos = 20, .mtid = 0, .mpos = 10});
    // f is reverse over 20..119, so its 5' end 119 lies above e's 10; it becomes end 1 just
    // because e is unmapped.
    impl.pairKey(k, e, 0, f, 1, {1, 0}, true);
    EXPECT_EQ(k.read1, f);
    // Bit 0 stands for end 1 and bit 1 for end 2.
    EXPECT_EQ(k.mapped, 1);   // end 1 mapped, end 2 not
    // End 1 is f, the second-of-pair, so the first-of-pair bit stays clear.
    EXPECT_EQ(k.flagBits, 0);
    EXPECT_EQ(k.orient, 1);
    // Without UMI mode position decides again, 10 before 119. k is reused, so mapped, left at 1 by
    // the call before, has to be written back to 0.
    impl.pairKey(k, e, 0, f, 1, {1, 0}, false);
    EXPECT_EQ(k.read1, e);
    EXPECT_EQ(k.mapped | k.flagBits, 0);
}

TEST(DedupKeys, FarPairKeySwapsWhenTheMateComesFirst)
{
    DedupImpl impl;
    // In a far pair one mate is a BAMRead and the other is known just through its MateInfo. The
    // missing mate's read pointer stays null, so a null read1 means that the read at hand is end
    // 2.
    struct Case {
        const char* what;
        int32_t mtid;
        uint32_t pos5;
        int32_t clip;
        bool swapped;
        int32_t pos1, pos2;
        uint8_t orient;
        int32_t order;
    } cases[] = {
        // r: forward 100M at 1000 on contig 1, its mate reverse at 5001..5100.
        {"mate on a later contig", 2, 5000, 1, false, 1000, 5000, 2, 3},
        {"mate on the same contig, after", 1, 5000, 1, false, 1000, 5000, 2, 3},
        {"mate on an earlier contig", 0, 5000, 1, true, 5000, 1000, 1, 42},
        {"mate on the same contig, before", 1, 400, 1, true, 400, 1000, 1, 42},
        {"without clip a reverse mate ends the key", 2, 0, 0, false, 1000, 5099, 2, 3},
    };
    // The mate's start field stays at 5001 in each case, so on the same contig the ends are
    // ordered by the 5' positions: 400 comes before 1000 whatever mpos says.
    for (const Case& c : cases) {
        TestReads reads;
        BAMRead* r = reads.add({.flag = 0x1 | 0x40 | 0x20, .tid = 1, .pos = 1000, .mtid = c.mtid, .mpos = 5001,
                                .qual = 10});
        MateInfo m;
        // With clip on, pos5 is used as the mate's 5' end. With clip off, a reverse mate gives end
        // - 1 = 5099 instead, which is why that case can leave pos5 at 0.
        m.pos5 = c.pos5;
        m.score = 1234;
        // Becomes the key's order when the mate takes end 1; otherwise the read's own 3 is kept.
        m.ordinal = 42;
        m.end = 5100;
        // impl outlives the loop body, so clip has to be set for each case.
        impl.clip = c.clip;
        PairInfo k;
        impl.farPairKey(k, r, 3, m, 1, {0}, true);
        EXPECT_EQ(k.pos1, c.pos1) << c.what;
        EXPECT_EQ(k.pos2, c.pos2) << c.what;
        EXPECT_EQ(k.orient, c.orient) << c.what;
        EXPECT_EQ(k.order, c.order) << c.what;
        EXPECT_EQ(k.read1, c.swapped ? nullptr : r) << c.what;
        EXPECT_EQ(k.read2, c.swapped ? r : nullptr) << c.what;
        EXPECT_EQ(k.score, 1234) << c.what;   // qualities of 10 add nothing
        EXPECT_EQ(k.mateTid, c.mtid) << c.what;
        EXPECT_EQ(k.mapped, 3) << c.what;
        // First-of-pair r: at end 2 it stands for the mate of end 1.
        EXPECT_EQ(k.flagBits, c.swapped ? 0 : 0x40) << c.what;
    }
}

TEST(DedupKeys, UnresolvedPairKeys)
{
    DedupImpl impl;
    TestReads reads;
    BAMRead* r = reads.add({.flag = 0x1 | 0x80 | 0x10, .tid = 1, .pos = 1000, .mtid = 2, .mpos = 77, .qual = 20});
    PairInfo k;
    // The fourth argument marks the key unique. Such a key describes the read alone: pos1 is its
    // 5' end 1099, pos2 stays 0 although the mate starts at 77, and the score is its own 2000.
    impl.unresolvedPairKey(k, r, 5, true, 1, {0}, false);
    EXPECT_EQ(k.unique, 1);
    EXPECT_EQ(k.pos1, 1099);
    EXPECT_EQ(k.pos2, 0);
    EXPECT_EQ(k.orient, 1);
    EXPECT_EQ(k.order, 5);
    EXPECT_EQ(k.read1, r);
    EXPECT_EQ(k.score, 2000);

    // A mate on an earlier contig swaps the ends and zeroes the order.
    BAMRead* s = reads.add({.flag = 0x1 | 0x80 | 0x800, .tid = 1, .pos = 1000, .mtid = 0, .mpos = 77});
    // Without a MateInfo the mate's start, 77, stands in for its 5' end.
    impl.unresolvedPairKey(k, s, 5, false, 1, {0}, true);
    EXPECT_EQ(k.unique, 0);
    EXPECT_EQ(k.pos1, 77);
    EXPECT_EQ(k.pos2, 1000);
    EXPECT_EQ(k.order, 0);
    EXPECT_EQ(k.read1, nullptr);
    EXPECT_EQ(k.read2, s);
    EXPECT_EQ(k.mapped, 3);
    // As s is end 2, 0x40 speaks for its mate at end 1, and 0x80 is the packed form of 0x800.
    EXPECT_EQ(k.flagBits, 0x40 | 0x80);   // s is second-of-pair and supplementary
}

TEST(DedupKeys, RnaKeysCarryTheIntronsOfBothEnds)
{
    DedupImpl impl;
    impl.rna = 1;
    TestReads reads;
    // 10M from 100 reaches 110, so the 50N gap is the half-open interval [110, 160).
    BAMRead* r = reads.add({.flag = 0x1 | 0x40, .pos = 100, .cigar = "10M50N10M", .mtid = 0, .mpos = 1000});
    MateInfo m;
    // 5M20N5M spans 30 reference bases. With its end at 1030 the mate starts at 1000, the same as
    // mpos, and its gap is [1005, 1025).
    m.cigar = parseCigarText("5M20N5M");
    m.end = 1030;
    m.pos5 = 1029;
    PairInfo k;
    impl.farPairKey(k, r, 0, m, 0, {0}, false);
    EXPECT_EQ(k.introns, (IntronList{{110, 160}, {1005, 1025}}));
    SingleInfo s;
    // A single key carries the introns of its own read and leaves out the mate's.
    impl.singleKey(s, r, 0, {0}, false);
    EXPECT_EQ(s.introns, (IntronList{{110, 160}}));
}

// ---- equality and orderings ----

PairInfo pairKey(int32_t pos1, int32_t pos2, int32_t score, Read* read1, int32_t order)
{
    // Builds a key by hand with forward-reverse orientation, so that tests can vary one field at a
    // time.
    PairInfo k;
    k.pos1 = pos1;
    k.pos2 = pos2;
    k.score = score;
    k.read1 = read1;
    k.order = order;
    k.orient = 2;
    return k;
}

TEST(DedupKeys, EqualityIgnoresScoreOrderAndReadsButNeverJoinsUniqueKeys)
{
    TestReads reads;
    Read* a = reads.add({.name = "a"});
    Read* b = reads.add({.name = "b"});
    // Score, read and order differ here while positions and orientation agree.
    PairInfo x = pairKey(10, 300, 100, a, 1), y = pairKey(10, 300, 900, b, 5);
    EXPECT_TRUE(x.sameKey(y));
    y.mapped = 1;
    EXPECT_FALSE(x.sameKey(y));   // part of the orientation word
    y.mapped = 0;
    y.unique = 1;
    EXPECT_FALSE(x.sameKey(y));
    // A unique key does not even equal itself, so it cannot join a group with another key.
    EXPECT_FALSE(y.sameKey(y));
    y.unique = 0;
    // A UMI text against none counts as a difference; the keys match again once both carry the
    // same text.
    y.umi = "ACGT";
    EXPECT_FALSE(x.sameKey(y));
    x.umi = "ACGT";
    EXPECT_TRUE(x.sameKey(y));

    SingleInfo s, t;
    s.pos = t.pos = 5;
    t.pos2 = 1;
    EXPECT_FALSE(s.sameKey(t));
    // pos2 still differs (0 against 1), yet the shared cluster number makes the keys equal.
    // mateMapped goes on counting.
    s.cluster = t.cluster = 3;   // with a cluster, positions no longer count
    EXPECT_TRUE(s.sameKey(t));
    t.mateMapped = 1;
    EXPECT_FALSE(s.sameKey(t));
}

// Keys are ordered by position fields first and then by score and tie-breaks, so the best member
// of a group of equal keys stands at its end.
TEST(DedupKeys, PairOrderingPutsTheRepresentativeLast)
{
    TestReads reads;
    // Starts and names are picked so that one rule decides at a time: late and named share start
    // 200 and differ by name, while early starts lower.
    Read* early = reads.add({.name = "z", .pos = 100});
    Read* late = reads.add({.name = "a", .pos = 200});
    Read* named = reads.add({.name = "m", .pos = 200});
    struct Case {
        const char* what;
        PairInfo low, high;   // low must sort before high
        // The two settings are useName and then ignoreScore, so {1, 0} breaks ties by name and {0,
        // 1} skips the score.
        PairInfoCmp cmp;
    } cases[] = {
        {"better score last", pairKey(1, 2, 280, early, 0), pairKey(1, 2, 300, late, 1), {}},
        {"equal scores: lower end-1 start last", pairKey(1, 2, 300, late, 0), pairKey(1, 2, 300, early, 1), {}},
        {"equal starts: earlier block index last", pairKey(1, 2, 300, late, 2), pairKey(1, 2, 300, named, 1), {}},
        {"names descending under useName", pairKey(1, 2, 300, named, 0), pairKey(1, 2, 300, late, 1), {1, 0}},
        {"ignoreScore leaves the tie-breaks", pairKey(1, 2, 900, late, 0), pairKey(1, 2, 300, early, 1), {0, 1}},
        {"pos1 before score", pairKey(1, 2, 900, late, 0), pairKey(2, 2, 300, early, 1), {}},
        {"mateTid before pos2", pairKey(1, 9, 0, late, 0), [&] {
             // pos2 alone would put this key first, 2 before 9; the higher mateTid moves it last.
             PairInfo k = pairKey(1, 2, 0, late, 0);
             k.mateTid = 1;
             return k;
         }(), {}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.cmp(c.low, c.high)) << c.what;
        // The reverse comparison must fail, or the two keys would have no defined order for a
        // sort.
        EXPECT_FALSE(c.cmp(c.high, c.low)) << c.what;
    }
    // A key without read1 takes its end-1 start from read2's mate position.
    Read* mateOf = reads.add({.name = "q", .pos = 5000, .mtid = 0, .mpos = 50});
    // Score and order equal those of the other key, so the start decides: 50, from the mate
    // position of read2, is lower than 100 and sorts last.
    PairInfo far = pairKey(1, 2, 300, nullptr, 1);
    far.read2 = mateOf;
    EXPECT_TRUE(PairInfoCmp{}(pairKey(1, 2, 300, early, 1), far));
}

TEST(DedupKeys, SingleOrderingAndUmiTexts)
{
    TestReads reads;
    Read* a = reads.add({.name = "a"});
    Read* b = reads.add({.name = "b"});
    // umi may be null, which means no UMI text and is not the same as an empty one.
    auto key = [](int32_t pos, int32_t score, Read* r, int32_t order, const char* umi = nullptr) {
        SingleInfo k;
        k.pos = pos;
        k.score = score;
        k.read = r;
        k.order = order;
        k.umi = umi;
        return k;
    };
    SingleInfoCmp plain, byName{1, 0}, noScore{0, 1};
    EXPECT_TRUE(plain(key(5, 10, a, 0), key(5, 20, b, 1)));
    // Position and score tie, so order 3 sorts before order 1.
    EXPECT_TRUE(plain(key(5, 20, a, 3), key(5, 20, b, 1)));     // earlier block index last
    EXPECT_TRUE(byName(key(5, 20, b, 0), key(5, 20, a, 1)));    // names descending
    // The scores 90 and 20 would give the opposite result, but they are skipped and the block
    // index decides.
    EXPECT_TRUE(noScore(key(5, 90, a, 3), key(5, 20, b, 1)));
    // The UMI text is compared before the score: 99 against 0 would otherwise put the first key
    // last.
    EXPECT_TRUE(plain(key(5, 99, a, 0, nullptr), key(5, 0, a, 0, "AAA")));   // null text first
    EXPECT_TRUE(plain(key(5, 99, a, 0, "TTT"), key(5, 0, a, 0, "AAA")));     // then descending text
    // A key is not less than an equal one, as std::sort requires of its comparison.
    EXPECT_FALSE(plain(key(5, 20, a, 1), key(5, 20, a, 1)));
}

TEST(DedupKeys, CollectorEntriesByPositionOrientationMateContigOrdinal)
{
    // The parameters follow the sort order, but DupInfo takes mateTid before orient, so the two
    // middle values change places in the initializer.
    auto entry = [](int32_t pos5, int32_t orient, int32_t mateTid, int32_t ordinal) {
        return std::make_pair((Read*)nullptr, DupInfo{pos5, mateTid, orient, ordinal});
    };
    std::vector<std::pair<Read*, DupInfo>> entries = {
        entry(5, 0, 0, 1), entry(-3, 3, 0, 2), entry(5, 0, -1, 3), entry(5, 1, -1, 4), entry(5, 0, -1, 0),
    };
    // Position -3 leads despite its orientation of 3. Among the entries at 5, orientation 0
    // precedes 1, mate contig -1 precedes 0, and ordinals 0 and 3 settle the last tie.
    std::sort(entries.begin(), entries.end(), dupInfoLess);
    std::vector<int32_t> ordinals;
    for (const auto& e : entries)
        ordinals.push_back(e.second.ordinal);
    EXPECT_EQ(ordinals, (std::vector<int32_t>{2, 0, 3, 1, 4}));
}

// ---- signatures ----

std::string lowNibbleFirst(uint32_t crc)
{
    // Eight hex digits, lowest four bits first: 0x12345678 becomes 87654321.
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += "0123456789abcdef"[(crc >> (4 * i)) & 0xf];
    return s;
}

TEST(DedupKeys, SignatureIsZlibCrcWrittenLeastSignificantNibbleFirst)
{
    // A default pair key without introns hashes as 14 bytes: library, pos1 and pos2 with four
    // each, then orientation and flagBits with one each.
    unsigned char zeros[14] = {};
    PairInfo k;
    std::string expected = lowNibbleFirst((uint32_t)crc32(0, zeros, sizeof zeros));
    EXPECT_EQ(pairInfoSignature(k), expected);
    TestReads reads;
    // Mapped state, order, score and reads stay out of the signature. sameKey does compare mapped,
    // so two keys it tells apart can still share a signature.
    PairInfo same = k;
    same.mapped = 3;
    same.order = 17;
    same.score = 4000;
    same.read1 = reads.add({});
    EXPECT_EQ(pairInfoSignature(same), expected);

    // Integers are little-endian: 0x10, 0x27 is 10000 and four 0xff bytes are -1. Each intron
    // appends its start and end as four bytes apiece, which gives 14 + 8 = 22.
    unsigned char bytes[22] = {2, 0, 0, 0, 0x10, 0x27, 0, 0, 0xff, 0xff, 0xff, 0xff, 2, 0x40, 5, 0, 0, 0, 9, 0, 0, 0};
    PairInfo full;
    full.lib = 2;
    full.pos1 = 10000;
    full.pos2 = -1;
    full.orient = 2;
    full.flagBits = 0x40;
    full.introns = {{5, 9}};
    EXPECT_EQ(pairInfoSignature(full), lowNibbleFirst((uint32_t)crc32(0, bytes, sizeof bytes)));

    SingleInfo s;
    s.lib = 1;
    s.strand = 1;
    // Four library bytes, the strand and a zero byte; the key's positions are not among them.
    unsigned char withLib[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(singleInfoSignature(s), lowNibbleFirst((uint32_t)crc32(0, withLib, sizeof withLib)));
    // With pos2 at -2 the library drops out, leaving the last two bytes to be hashed.
    s.pos2 = -2;
    EXPECT_EQ(singleInfoSignature(s), lowNibbleFirst((uint32_t)crc32(0, withLib + 4, 2)));
}

// ---- library table ----

TEST(DedupLibraries, NumberedByFirstAppearanceWithoutLbSharingTheEmptyName)
{
    TestReads reads;
    reads.group("a", "libX");
    reads.group("b", nullptr);
    reads.group("c", "libY");
    reads.group("d", "libX");
    reads.group("e", nullptr);
    // buildLibraryTable takes a vector, whereas TestReads keeps its groups in a deque.
    std::vector<ReadGroup> groups(reads.groups().begin(), reads.groups().end());
    std::vector<int32_t> rgToLib;
    std::vector<std::string> names;
    std::map<std::string, int32_t> index;
    buildLibraryTable(groups, rgToLib, names, index);
    // libX takes 0, the first group without a library takes 1 under the empty name, and libY takes
    // 2; d and e then reuse 0 and 1.
    EXPECT_EQ(rgToLib, (std::vector<int32_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(names, (std::vector<std::string>{"libX", "", "libY"}));
    EXPECT_EQ(index.size(), 3u);

    // Emptied so that the checks below show what the call with no groups leaves behind.
    rgToLib.clear();
    names.clear();
    index.clear();
    buildLibraryTable({}, rgToLib, names, index);
    EXPECT_TRUE(rgToLib.empty());
    EXPECT_TRUE(names.empty());
}

// ---- intron lists ----

TEST(DedupIntrons, SectionsMergeSortedWithoutRepeats)
{
    TestReads reads;
    BAMRead* r = reads.add({.pos = 500, .cigar = "300M500N2S"});   // [800, 1300)
    BAMRead* s = reads.add({.pos = 200, .cigar = "5S100M500N100M2D700M1000N10M"});   // [300, 800) and [1602, 2602)
    // Sections are sorted into the list but not joined: [800, 1300) overlaps [1000, 2000) and both
    // remain.
    IntronList list{{1000, 2000}};
    add_read_Nsections(r, list);
    EXPECT_EQ(list, (IntronList{{800, 1300}, {1000, 2000}}));
    // New sections can land on both sides of one that is already in the list.
    IntronList given{{1000, 2000}};
    BAMRead* t = reads.add({.pos = 0, .cigar = "500M500N100M300N1000M1000N5M"});   // [500,1000) [1100,1400) [2400,3400)
    add_read_Nsections(t, given);
    EXPECT_EQ(given, (IntronList{{500, 1000}, {1000, 2000}, {1100, 1400}, {2400, 3400}}));

    IntronList pair;
    // s is passed first, yet r's section ends up between the two from s. In s the 2D moves the
    // reference position on and the 5S does not: 800 + 100 + 2 + 700 = 1602.
    pair_Nsections(s, r, pair);
    EXPECT_EQ(pair, (IntronList{{300, 800}, {800, 1300}, {1602, 2602}}));
    EXPECT_TRUE(has_Nsection(s));
    // A deletion is not an intron.
    EXPECT_FALSE(has_Nsection(reads.add({.cigar = "50M2D50M"})));
    // Starts non-empty to show that read_Nsections replaces the list, where add_read_Nsections
    // adds to it.
    IntronList none{{1, 2}};
    read_Nsections(reads.add({.cigar = "50M"}), none);
    EXPECT_TRUE(none.empty());

    std::vector<uint32_t> ops = parseCigarText("3S10M5I20N4M");
    // Clips and insertions do not move along the reference, so the gap starts at 100 + 10 = 110
    // and ends at 130.
    cigar_Nsections(ops.data(), (uint32_t)ops.size(), 100, none);
    EXPECT_EQ(none, (IntronList{{110, 130}}));
}

TEST(DedupIntrons, OrderingByStartThenEndThenLength)
{
    // Lists are compared element by element, and length matters just when one is a prefix of the
    // other. In the last case {1, 3} is not less than the longer list because its first end, 3,
    // already exceeds 2.
    struct Case {
        IntronList a, b;
        bool less, equal;
    } cases[] = {
        {{}, {}, false, true},
        {{}, {{1, 2}}, true, false},
        {{{1, 2}}, {{1, 2}, {0, 1}}, true, false},   // a prefix is less
        {{{1, 9}}, {{2, 3}}, true, false},
        {{{1, 2}}, {{1, 3}}, true, false},
        {{{1, 3}}, {{1, 2}, {5, 6}}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intronsLess(c.a, c.b), c.less);
        EXPECT_EQ(intronsEqual(c.a, c.b), c.equal);
        if (c.less) {
            // Less must not hold both ways.
            EXPECT_FALSE(intronsLess(c.b, c.a));
        }
    }
}

// ---- clusters ----

TEST(DedupClusters, SerialsRunOverPairsThenSinglesAndRestartPerCall)
{
    TestReads reads;
    auto [a1, a2] = reads.addPair("a", 100, false, 300, true, 30);
    auto [b1, b2] = reads.addPair("b", 100, false, 300, true, 20);
    auto [c1, c2] = reads.addPair("c", 150, false, 300, true, 20);
    DedupImpl impl;
    // Filled by hand in sorted order: b (score 4000) before a (6000) with the same key, then c,
    // whose first end is at 150.
    std::vector<PairInfo> pairs(3);
    impl.pairKey(pairs[0], b1, 0, b2, 3, {0}, false);
    impl.pairKey(pairs[1], a1, 1, a2, 4, {0}, false);
    impl.pairKey(pairs[2], c1, 2, c2, 5, {0}, false);
    Read* f = reads.add({.name = "f", .pos = 100});
    Read* g = reads.add({.name = "g", .pos = 100});
    Read* h = reads.add({.name = "h", .flag = 0x10, .pos = 100});
    std::vector<SingleInfo> singles(3);
    impl.singleKey(singles[0], f, 6, {0}, false);
    impl.singleKey(singles[1], g, 7, {0}, false);
    impl.singleKey(singles[2], h, 8, {0}, false);
    // Brings f and g, which share position 100, together ahead of h, whose reverse 5' end is 199.
    // Their scores tie, so g with the later index precedes f.
    std::sort(singles.begin(), singles.end(), SingleInfoCmp{});

    // The second round has to give the same serials, so no count may carry over from one call to
    // the next.
    for (int call = 0; call < 2; ++call) {
        PairedReadClusterArray paired;
        SingleReadClusterArray single;
        buildClusters(pairs, singles, paired, single);
        ASSERT_EQ(paired.size(), 2u);
        EXPECT_EQ(paired[0].serial, 0);
        EXPECT_EQ(paired[0].reads.size(), 2u);
        // Members keep the order of the keys, so a, the better-scored pair, comes second.
        EXPECT_EQ(paired[0].reads[1], std::make_pair(a1, a2));
        EXPECT_EQ(paired[0].scores, (std::vector<int32_t>{pairs[0].score, pairs[1].score}));
        EXPECT_EQ(paired[0].molId, pairInfoSignature(pairs[0]));
        EXPECT_EQ(paired[0].pos, 100);      // forward-reverse on one contig: [pos1, pos2 + 1]
        EXPECT_EQ(paired[0].posEnd, 400);
        EXPECT_EQ(paired[1].serial, 1);
        ASSERT_EQ(single.size(), 2u);
        // Singles go on counting after the two paired clusters.
        EXPECT_EQ(single[0].serial, 2);
        EXPECT_EQ(single[0].reads.size(), 2u);
        EXPECT_EQ(single[0].pos, 100);
        EXPECT_EQ(single[0].molId, singleInfoSignature(singles[0]));
        EXPECT_EQ(single[1].serial, 3);
        EXPECT_EQ(single[1].reads, (std::vector<BAMRead*>{static_cast<BAMRead*>(h)}));
        EXPECT_EQ(single[1].pos, 199);
    }

    PairedReadClusterArray paired;
    SingleReadClusterArray single;
    // Empty input gives no clusters.
    buildClusters({}, {}, paired, single);
    EXPECT_TRUE(paired.empty());
    EXPECT_TRUE(single.empty());
}

TEST(DedupClusters, TemplateSpanIsUnboundedUnlessForwardReverseInOrder)
{
    TestReads reads;
    auto [a1, a2] = reads.addPair("a", 100, false, 300, true);
    auto [b1, b2] = reads.addPair("b", 300, false, 100, true);   // read1 starts after read2 ends
    auto [c1, c2] = reads.addPair("c", 100, true, 300, false);
    // The limits of int64_t stand for a span without bounds on either side.
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* what;
        Read* r1;
        Read* r2;
        uint8_t orient;
        int32_t mateTid;
        int64_t pos, posEnd;
    } cases[] = {
        {"forward-reverse", a1, a2, 2, 0, 100, 400},
        {"read1 at or after read2's end", b1, b2, 2, 0, lo, hi},
        {"reverse-forward", c1, c2, 1, 0, lo, hi},
        {"mate on another contig", a1, a2, 2, 1, lo, hi},
    };
    for (const Case& c : cases) {
        PairInfo k;
        // The positions are the same in each case, so the reads, the orientation or mateTid must
        // cause the difference. Pair b has read1 starting at 300, beyond read2's end at 200, and
        // the last case reuses the reads of the first with mateTid changed to 1.
        k.pos1 = 100;
        k.pos2 = 399;
        k.orient = c.orient;
        k.mateTid = c.mateTid;
        k.read1 = c.r1;
        k.read2 = c.r2;
        PairedReadClusterArray paired;
        SingleReadClusterArray single;
        buildClusters({k}, {}, paired, single);
        ASSERT_EQ(paired.size(), 1u) << c.what;
        EXPECT_EQ(paired[0].pos, c.pos) << c.what;
        EXPECT_EQ(paired[0].posEnd, c.posEnd) << c.what;
    }
}

TEST(DedupClusters, GroupsMissingAnEndBecomeSingleClusters)
{
    TestReads reads;
    BAMRead* low1 = reads.add({.name = "x", .pos = 100});
    BAMRead* low2 = reads.add({.name = "y", .pos = 100});
    BAMRead* up1 = reads.add({.name = "z", .pos = 900});
    BAMRead* up2 = reads.add({.name = "w", .pos = 900});
    // The keys differ in reads and score alone, so those of one case form a single group.
    auto key = [](BAMRead* r1, BAMRead* r2, int32_t score) {
        PairInfo k;
        k.pos1 = 100;
        k.pos2 = 999;
        k.orient = 2;
        k.read1 = r1;
        k.read2 = r2;
        k.score = score;
        return k;
    };
    struct Case {
        const char* what;
        std::vector<PairInfo> keys;
        // The expected position comes from the key: pos1 for reads at end 1 and pos2 for reads at
        // end 2, hence 999 although up1 and up2 start at 900.
        std::vector<std::pair<int64_t, std::vector<BAMRead*>>> clusters;   // pos, reads
    } cases[] = {
        {"members without read2", {key(low1, nullptr, 1), key(low2, nullptr, 2)}, {{100, {low1, low2}}}},
        {"members without read1", {key(nullptr, up1, 1), key(nullptr, up2, 2)}, {{999, {up1, up2}}}},
        {"both kinds split by end",
         {key(low1, nullptr, 1), key(nullptr, up1, 2), key(low2, nullptr, 3)},
         {{100, {low1, low2}}, {999, {up1}}}},
    };
    for (const Case& c : cases) {
        PairedReadClusterArray paired;
        SingleReadClusterArray single;
        // In the mixed case up1 stands between low1 and low2, yet the end-1 reads are gathered
        // first and keep their order.
        buildClusters(c.keys, {}, paired, single);
        EXPECT_TRUE(paired.empty()) << c.what;
        ASSERT_EQ(single.size(), c.clusters.size()) << c.what;
        for (size_t i = 0; i < single.size(); ++i) {
            // No paired cluster is made, so the singles number from 0.
            EXPECT_EQ(single[i].serial, (int32_t)i) << c.what;
            EXPECT_EQ(single[i].pos, c.clusters[i].first) << c.what;
            EXPECT_EQ(single[i].reads, c.clusters[i].second) << c.what;
            EXPECT_EQ(single[i].scores.size(), single[i].reads.size()) << c.what;
            // The signature does not depend on reads or score, so both halves of a split group
            // carry the same one and any key of the case can supply it.
            EXPECT_EQ(single[i].molId, pairInfoSignature(c.keys.back())) << c.what;
        }
    }
}

}  // namespace
