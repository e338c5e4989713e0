// UMI read helpers: repeat categories and marks, event tallies, majority
// events, consensus CIGARs, predicates, the mate fix-up against samtools
// fixmate and picard, soft-clip polishing and its picture.
#include "algo/dedup/DedupTestReads.h"
#include "algo/umi/UmiTestRecords.h"
#include "algo/umi/umi.h"
#include "base/BaseCodes.h"
#include "readdata/bam/BamWriter.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using variant::bam1_t;

// Runs small synthetic families through the helpers step by step: reads are tallied per reference
// position, majority events and insertions are chosen, and a consensus CIGAR is built from them,
// with repeat marks laid over its bases. The later part edits BAM records in place, first
// polishing soft clips against a reference and then fixing mate fields, which must come second
// because polishing moves positions and changes CIGARs. Windows are half-open throughout, and
// consensus_events narrows the start and end it is given, so later steps must use the narrowed
// values. Results are checked against literals and against external tools run as child processes.
std::string cigarText(const std::vector<uint32_t>& ops) { return cigarToString((const uint8_t*)ops.data(), (uint32_t)ops.size()); }

std::vector<uint8_t> marksOf(const std::string& seq, int minLength, int maxUnit, int* count = nullptr)
{
    // The marks start at 0, which is also the value for a base outside any repeat.
    std::vector<uint8_t> marks(seq.size(), 0);
    int n = mark_repeats(seq.c_str(), (int)seq.size(), marks.data(), minLength, maxUnit);
    if (count)
        *count = n;
    return marks;
}

// ---- repeats ----

TEST(UmiRepeats, CategoryOfUnits)
{
    struct Case {
        const char* unit;
        int category;
    };
    // The values follow from reading the unit as base-4 digits with A, C, G, T as 1 to 4 and
    // taking the smallest over its rotations: AC is 1*4 + 2 = 6 and CA would be 9, so both give 6.
    // ACG is 16 + 8 + 3 = 27. Any letter outside upper-case ACGT gives 0.
    const Case cases[] = {{"A", 1},   {"T", 4},    {"AC", 6},   {"CA", 6},   {"TT", 20}, {"GT", 16},
                          {"ACG", 27}, {"CGA", 27}, {"GAC", 27}, {"TTT", 84}, {"AN", 0},  {"N", 0},
                          {"a", 0},    {"ACN", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(UMI_RepeatingPatternCategory::getCategory(c.unit, (int)std::strlen(c.unit)), c.category) << c.unit;
    // Rotations of one unit share a category, other units do not.
    std::set<int> trinucleotides;
    const char* letters = "ACGT";
    for (int i = 0; i < 64; ++i) {
        // The six bits of i spell three letters, two bits each: 27 is 01 10 11, hence CGT. There
        // is no terminator, so the length must be passed.
        char u[3] = {letters[i >> 4], letters[(i >> 2) & 3], letters[i & 3]};
        // One rotation step is enough, because the rotated unit comes up in the loop as well and
        // links to the third.
        char r[3] = {u[1], u[2], u[0]};
        EXPECT_EQ(UMI_RepeatingPatternCategory::getCategory(u, 3), UMI_RepeatingPatternCategory::getCategory(r, 3));
        trinucleotides.insert(UMI_RepeatingPatternCategory::getCategory(u, 3));
    }
    EXPECT_EQ(trinucleotides.size(), 24u);   // 20 rotation classes of mixed units + 4 one-letter units
    // Units longer than three letters abort; they do not return 0.
    EXPECT_DEATH(UMI_RepeatingPatternCategory::getCategory("ACGT", 4), "len <= 3 && len > 0");
}

TEST(UmiRepeats, MarksOfSequences)
{
    struct Case {
        const char* seq;
        int minLength, maxUnit;
        std::vector<uint8_t> marks;
    };
    const std::vector<uint8_t> none12(12, 0);
    // minLength is compared with the whole copies: 12 bases of AC pass 10 but not 13. In ACACACAT
    // three copies reach 6, and the A after them is marked too, so seven bases carry 6. A maxUnit
    // of 0 looks for nothing.
    const Case cases[] = {
        {"AAAAAAAAAAAA", 10, 3, std::vector<uint8_t>(12, 1)},
        {"ACACACACACAC", 10, 3, std::vector<uint8_t>(12, 6)},
        {"ACACACACACAC", 13, 3, none12},
        {"ACGACGACGACG", 10, 3, std::vector<uint8_t>(12, 27)},
        // A copy that ends the sequence does not start a run; one more base does.
        {"GACAC", 3, 2, {0, 0, 0, 0, 0}},
        {"ACACG", 3, 2, {6, 6, 6, 6, 0}},
        // Whole copies, then the part of the unit that follows.
        {"ACACACAT", 6, 2, {6, 6, 6, 6, 6, 6, 6, 0}},
        // Units of one letter are the homopolymer's.
        {"AAAAAAAAAA", 4, 3, std::vector<uint8_t>(10, 1)},
        {"AAAAAAAAAA", 4, 0, std::vector<uint8_t>(10, 0)},
        // The shorter unit marks first and keeps its positions.
        {"CCCCCCACACAC", 6, 2, {2, 2, 2, 2, 2, 2, 6, 6, 6, 6, 6, 6}},
        {"ACGTNNNNNNNN", 4, 3, std::vector<uint8_t>(12, 0)},
        {"", 4, 3, {}},
    };
    for (const Case& c : cases) {
        int count = -1;
        EXPECT_EQ(marksOf(c.seq, c.minLength, c.maxUnit, &count), c.marks) << c.seq << " min " << c.minLength;
        // The return value is the number of marked bases, so it must agree with the non-zero
        // marks.
        EXPECT_EQ(count, (int)std::count_if(c.marks.begin(), c.marks.end(), [](uint8_t m) { return m; })) << c.seq;
    }
}

TEST(UmiRepeats, FamilyMarksSpanTheFirstReadAndStopAtShorterReads)
{
    TestFamily family;
    // The first read sets the length of 16 and has no repeat itself, as its unit ACGT has four
    // letters. The second marks 12 bases with 3, which stay although the third read has C there;
    // the third fills the last four with 2.
    family.add({.cigar = "16M", .bases = "ACGTACGTACGTACGT"});
    family.add({.cigar = "12M", .bases = "GGGGGGGGGGGG"});
    family.add({.cigar = "20M", .bases = "CCCCCCCCCCCCCCCCCCCT"});
    // Old contents of another size show that the vector is resized and cleared.
    std::vector<uint8_t> marks(3, 9);
    EXPECT_EQ(mark_family_repeats(family.reads, marks, 10, 3), 16);
    std::vector<uint8_t> expected(12, 3);
    expected.resize(16, 2);
    EXPECT_EQ(marks, expected);
    EXPECT_EQ(mark_family_repeats({}, marks, 10, 3), 0);
    EXPECT_TRUE(marks.empty());
}

// ---- events ----

TEST(UmiEvents, TallyWeighsReadsByGroupSizeAndSplitsInsertionsByMate)
{
    TestFamily f;
    // The tag XZ gives the weight, as text or as an integer of any of the types used here. Read d
    // has no tag and counts 1.
    f.add({.name = "a", .pos = 100, .cigar = "3S5M2D5M", .aux = auxZ("XZ", "3")});
    f.add({.name = "b", .flag = 0x41, .pos = 100, .cigar = "5M1I5M", .aux = auxInt("XZ", 'C', 2)});
    f.add({.name = "c", .flag = 0x81, .pos = 102, .cigar = "10M1I", .aux = auxInt("XZ", 'i', 0)});
    f.add({.name = "d", .flag = 0x81, .pos = 102, .cigar = "2M2I1M"});
    const ReadClips clips = {{3, 0}, {0, 0}, {0, 0}, {0, 0}};
    std::vector<EventTally> tally;
    // A stale entry shows that the map is emptied before the tally.
    InsertionMap insertions{{{1, 1}, {9, 9}}};
    // The window starts at 97 to take in the three clipped bases of read a, which give the first
    // three entries.
    tally_read_events(f.reads, clips, 97, 113, tally, insertions);
    ASSERT_EQ(tally.size(), 16u);
    // position -> aligned, deleted, clipped
    std::map<int, std::vector<int>> expected;
    for (int p = 97; p < 113; ++p)
        expected[p] = {0, 0, 0};
    for (int p : {97, 98, 99})
        expected[p][2] = 3;
    // Reads a and b both align here, with weights 3 and 2.
    for (int p = 100; p < 105; ++p)
        expected[p][0] += 3 + 2;
    for (int p : {105, 106})
        expected[p][1] += 3;
    for (int p = 107; p < 112; ++p)
        expected[p][0] += 3;
    // The insertion of read b uses no reference position, so its second 5M goes on at 105.
    for (int p = 105; p < 110; ++p)
        expected[p][0] += 2;
    for (int p = 102; p < 112; ++p)
        expected[p][0] += 1;   // a weight of 0 counts 1
    // Read d covers 102 and 103, then 104 after its insertion, with weight 1.
    for (int p : {102, 103, 104})
        expected[p][0] += 1;
    for (int p = 97; p < 113; ++p) {
        const EventTally& t = tally[(size_t)(p - 97)];
        EXPECT_EQ((std::vector<int>{t.aligned, t.deleted, t.clipped}), expected[p]) << p;
    }
    // Keys are the position after the insertion and its length; values are the weights of first
    // and second mates. Read b adds its weight 2 to the first, c and d add 1 each to the second.
    // The insertion of c at its very end is filed at 112.
    EXPECT_EQ(insertions, (InsertionMap{{{104, 2}, {0, 1}}, {{105, 1}, {2, 0}}, {{112, 1}, {0, 1}}}));

    // An empty window leaves no tally, not the one from the call before.
    tally_read_events(f.reads, clips, 100, 100, tally, insertions);
    EXPECT_TRUE(tally.empty());
}

// Reads named in pairs make pair mode; every read carries weight 1.
ReadArray namedReads(TestFamily& f, const std::vector<std::string>& names)
{
    for (const std::string& n : names)
        f.add({.name = n});
    return f.reads;
}

struct EventsResult {
    std::vector<uint8_t> events;
    int64_t start, end;
    InsertionSet chosen;
};

// The window is as long as the tally. start and end go in as the full window and come back
// narrowed to the consensus, which is why they live in the result. The insertion map is taken by
// value, so the caller's copy stays as it was.
EventsResult runEvents(const std::vector<std::string>& names, const std::vector<EventTally>& tally,
                       InsertionMap insertions, int64_t start = 100)
{
    TestFamily f;
    ReadArray reads = namedReads(f, names);
    EventsResult r{{}, start, start + (int64_t)tally.size(), {}};
    consensus_events(reads, tally, insertions, r.start, r.end, r.events, r.chosen);
    return r;
}

TEST(UmiEvents, MajorityTrimmingAndClipRuns)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<EventTally> tally;
        // 0 is aligned, 2 deleted and 4 clipped, as in the operation codes of a BAM CIGAR.
        std::vector<uint8_t> events;
        int64_t start, end;
    };
    const EventTally A3{3, 0, 0}, none{0, 0, 0}, one{1, 0, 0};
    // In the trimming case the ends lose positions that are unset or deleted, while 104, with 1 of
    // 3 reads, lies inside and becomes aligned. In the clip case {1, 0, 2} turns into 0 and {0, 1,
    // 2} into 2, but the outer clips stay. Four reads in two pairs accept a weight of 1, a
    // quarter; four different names need 2, so only the first position remains.
    const Case cases[] = {
        {"ties go aligned, deleted, clipped", {"a", "b", "c"},
         {{1, 1, 1}, {0, 2, 2}, {3, 0, 0}, {0, 1, 2}}, {0, 2, 0, 4}, 100, 104},
        {"unset and deleted ends trimmed", {"a", "b", "c"},
         {none, {1, 0, 0}, {0, 3, 0}, A3, {1, 0, 0}, A3, {0, 2, 1}, {0, 2, 0}, none}, {0, 0, 0}, 103, 106},
        {"interior clips become the heavier of aligned and deleted", {"a", "b", "c"},
         {{0, 0, 3}, A3, {1, 0, 2}, {0, 1, 2}, A3, {0, 0, 3}}, {4, 0, 0, 2, 0, 4}, 100, 106},
        {"a window without majority is empty", {"a", "b", "c"}, {one, one, one}, {}, 100, 100},
        {"single coverage is a majority of two mates", {"m", "m"}, {one, {0, 1, 0}, one}, {0, 2, 0}, 100, 103},
        {"pair mode needs a quarter of the reads", {"a", "a", "b", "b"}, {{2, 0, 0}, one, one}, {0, 0, 0}, 100, 103},
        {"other names need half", {"a", "b", "c", "d"}, {{2, 0, 0}, one, one}, {0}, 100, 101},
        {"no reads, no events", {}, {none, none}, {}, 100, 100},
    };
    for (const Case& c : cases) {
        EventsResult r = runEvents(c.names, c.tally, {});
        EXPECT_EQ(r.events, c.events) << c.what;
        EXPECT_EQ(r.start, c.start) << c.what;
        EXPECT_EQ(r.end, c.end) << c.what;
        EXPECT_TRUE(r.chosen.empty());
    }
}

TEST(UmiEvents, InsertionChoice)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        int32_t h;   // total weight at the insertion's position
        InsertionMap insertions;
        InsertionSet chosen;
    };
    // Four reads under two names switch on pair mode, which has its own thresholds.
    const std::vector<std::string> three = {"a", "b", "c"}, pairs = {"a", "a", "b", "b"};
    // Both mates' weights are added, so {1, 1} is 2 of 3. A rejected length passes its weight
    // down: 1 for length 3 and 1 for length 2 make 2, enough for length 2. In pair mode with
    // weight 6, {2, 0} is taken because one mate side alone needs less, while {1, 1} has the same
    // sum and fails.
    const Case cases[] = {
        {"2 of 3", three, 3, {{{103, 2}, {1, 1}}}, {{103, 2}}},
        {"1 of 3", three, 3, {{{103, 2}, {0, 1}}}, {}},
        {"a rejected longer one feeds the shorter", three, 3, {{{103, 3}, {0, 1}}, {{103, 2}, {1, 0}}}, {{103, 2}}},
        {"it skips missing lengths", three, 3, {{{103, 4}, {0, 1}}, {{103, 1}, {1, 0}}}, {{103, 1}}},
        {"half of the weight and more than one", {"a", "b"}, 4, {{{103, 1}, {1, 1}}}, {{103, 1}}},
        {"half of the weight but only one", {"a", "b"}, 2, {{{103, 1}, {0, 1}}}, {}},
        {"pair mode, high cover, more than half the reads", pairs, 5, {{{103, 1}, {2, 1}}}, {{103, 1}}},
        {"pair mode, high cover, half the weight", pairs, 4, {{{103, 1}, {1, 1}}}, {{103, 1}}},
        {"pair mode, one mate side, a third of the reads", pairs, 6, {{{103, 1}, {2, 0}}}, {{103, 1}}},
        {"pair mode, both sides, too light", pairs, 6, {{{103, 1}, {1, 1}}}, {}},
        {"at the window start", three, 3, {{{100, 1}, {3, 0}}}, {}},
        {"beyond the window", three, 3, {{{106, 1}, {3, 0}}}, {}},
    };
    for (const Case& c : cases) {
        // Aligned weight is the same at all six positions, so only the insertion entries decide.
        // The window is [100, 106): 100 has no consensus base before it and 106 is its end.
        std::vector<EventTally> tally(6, EventTally{c.h, 0, 0});
        EventsResult r = runEvents(c.names, tally, c.insertions);
        EXPECT_EQ(r.chosen, c.chosen) << c.what;
    }
    // An insertion before a deleted position of the trimmed window is not taken.
    std::vector<EventTally> tally = {{3, 0, 0}, {0, 3, 0}, {3, 0, 0}};
    // The insertion has the full weight of 3, so it is the deletion at 101 that rules it out.
    EventsResult r = runEvents({"a", "b", "c"}, tally, {{{101, 1}, {3, 0}}});
    EXPECT_TRUE(r.chosen.empty());
}

TEST(UmiEvents, FamiliesToConsensusCigar)
{
    struct Case {
        const char* what;
        std::vector<std::string> cigars;   // every read at 100
        const char* cigar;
        int64_t start;
    };
    // In the case with 3 and 2 inserted bases neither length has a majority alone. The read with 3
    // is counted towards length 2, which then has 2 of 3.
    const Case cases[] = {
        {"a deletion in 1 of 3", {"10M", "4M2D4M", "10M"}, "10M", 100},
        {"a deletion in 2 of 3", {"4M2D4M", "4M2D4M", "10M"}, "4M2D4M", 100},
        {"an insertion in 2 of 3", {"5M2I5M", "5M2I5M", "10M"}, "5M2I5M", 100},
        {"an insertion in 1 of 3", {"5M2I5M", "10M", "10M"}, "10M", 100},
        {"3 and 2 bases combine into 2", {"5M3I5M", "5M2I5M", "10M"}, "5M2I5M", 100},
        {"shared clips", {"3S10M", "3S10M", "10M"}, "3S10M", 97},
        {"lone clips are trimmed", {"3S10M", "10M", "10M2S"}, "10M", 100},
    };
    for (const Case& c : cases) {
        TestFamily f;
        ReadClips clips;
        // Starting values for a minimum and a maximum, so that the first read sets both.
        int64_t start = INT64_MAX, end = 0;
        for (size_t i = 0; i < c.cigars.size(); ++i) {
            BAMRead* read = f.add({.name = "r" + std::to_string(i), .cigar = c.cigars[i]});
            int32_t lead, trail;
            read->clipLengths(lead, trail);
            clips.emplace_back(lead, trail);
            // The window has to include the clipped bases: 3S10M at 100 starts at 97. Without
            // that, shared clips could not appear in the consensus.
            start = std::min(start, (int64_t)read->pos - lead);
            end = std::max(end, (int64_t)read->end + trail);
        }
        std::vector<EventTally> tally;
        InsertionMap insertions;
        tally_read_events(f.reads, clips, start, end, tally, insertions);
        std::vector<uint8_t> events;
        InsertionSet chosen;
        // start and end are narrowed here, and the CIGAR builder below needs the new values to
        // match the events.
        consensus_events(f.reads, tally, insertions, start, end, events, chosen);
        std::vector<uint32_t> cigar;
        build_consensus_cigar(events, chosen, start, end, cigar);
        EXPECT_EQ(cigarText(cigar), c.cigar) << c.what;
        EXPECT_EQ(start, c.start) << c.what;
    }
}

TEST(UmiEvents, ConsensusCigarRuns)
{
    struct Case {
        std::vector<uint8_t> events;
        InsertionSet chosen;
        const char* cigar;
    };
    // An insertion goes before its position, so {102, 3} and {102, 1} compete for one place, and
    // the shorter is written.
    const Case cases[] = {
        {{0, 0, 0, 2, 2, 0, 0}, {}, "3M2D2M"},
        {{4, 4, 0, 0, 0, 4}, {}, "2S3M1S"},
        {{0, 0, 0, 0}, {{102, 3}, {102, 1}}, "2M1I2M"},
        {{0, 0}, {{100, 2}}, "2I2M"},
        {{0, 0}, {{102, 2}}, "2M"},   // after the last position: nowhere to go
        {{}, {{100, 1}}, ""},
    };
    for (const Case& c : cases) {
        // An operation holds its length above the low four bits and its code in them, so this is
        // 7S. The builder adds after it and does not merge: a consensus that opens with 2S gives
        // 7S2S.
        std::vector<uint32_t> cigar = {7u << 4 | 4};   // appended to
        build_consensus_cigar(c.events, c.chosen, 100, 100 + (int64_t)c.events.size(), cigar);
        EXPECT_EQ(cigarText(cigar), std::string("7S") + c.cigar);
    }
}

TEST(UmiEvents, ConsensusMarksCarryEachReadsRepeats)
{
    // Consensus 2S4M1I3M from 98: offsets 0-1 clipped (98, 99), 2-5 at
    // 100-103, 6 the insertion, 7-9 at 104-106.
    TestFamily f;
    f.add({.name = "a", .cigar = "2S4M1I3M", .bases = "CCCCCCGTTT"});   // C run: category 2
    f.add({.name = "b", .cigar = "4M1I3M", .bases = "AAAAAAAT"});       // A run: category 1
    f.add({.name = "c", .cigar = "4M2I3M", .bases = "GTGTGTGTG"});      // GT repeat: 16; its insertion is its own
    const ReadClips clips = {{2, 0}, {0, 0}, {0, 0}};
    // Nine events for the nine positions 98 to 106. The insertion is known from the CIGAR alone,
    // which makes ten offsets.
    const std::vector<uint8_t> events = {4, 4, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint32_t> cigar = {2u << 4 | 4, 4u << 4, 1u << 4 | 1, 3u << 4};
    std::vector<uint8_t> marks;
    // Read b's seven A bases fill offsets 2 to 8 with 1, which beats a's 2 and c's 16. Offsets 0
    // and 1 keep a's 2. Offset 9 is T in a and b, in runs too short for the minimum of 4, so c's
    // 16 stays. Offset 6 gets nothing from c, whose insertion has another length.
    EXPECT_EQ(mark_reads_common_repeating(f.reads, clips, 98, 107, 10, events, cigar, marks, 4, 2), 10);
    // Where marks meet the smaller category stays.
    EXPECT_EQ(marks, (std::vector<uint8_t>{2, 2, 1, 1, 1, 1, 1, 1, 1, 16}));

    // Clipped bases land only where the consensus is clipped; N bases never.
    TestFamily g;
    g.add({.name = "d", .cigar = "2S4M1I3M", .bases = "CCCCNNGTTT"});
    const std::vector<uint8_t> aligned = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The events say aligned at offsets 0 and 1 although the CIGAR still has 2S, and the events
    // decide: the two clipped C bases are dropped. The other two C bases land at offsets 2 and 3,
    // giving a count of 2.
    EXPECT_EQ(mark_reads_common_repeating(g.reads, {{2, 0}}, 98, 107, 10, aligned, cigar, marks, 4, 2), 2);
    EXPECT_EQ(marks, (std::vector<uint8_t>{0, 0, 2, 2, 0, 0, 0, 0, 0, 0}));
}

// ---- predicates ----

TEST(UmiPredicates, OverlapAndOrder)
{
    struct Case {
        RecordFields a, b;
        bool opposite, overlap;
    };
    // The end is exclusive, so a read ending at 150 does not overlap one starting there. Another
    // contig or an unmapped read rules out overlap, and with opposite set the two strands must
    // differ as well.
    const Case cases[] = {
        {{.pos = 100, .cigar = "50M"}, {.pos = 150, .cigar = "50M"}, false, false},   // touching
        {{.pos = 100, .cigar = "50M"}, {.pos = 149, .cigar = "50M"}, false, true},
        {{.pos = 100, .cigar = "50M"}, {.tid = 1, .pos = 120, .cigar = "50M"}, false, false},
        {{.flag = 0x4, .pos = 100, .cigar = "50M"}, {.pos = 120, .cigar = "50M"}, false, false},
        {{.pos = 100, .cigar = "50M"}, {.pos = 120, .cigar = "50M"}, true, false},
        {{.pos = 100, .cigar = "50M"}, {.flag = 0x10, .pos = 120, .cigar = "50M"}, true, true},
        {{.flag = 0x10, .pos = 100, .cigar = "50M"}, {.flag = 0x10, .pos = 120, .cigar = "50M"}, true, false},
    };
    for (const Case& c : cases) {
        TestFamily f;
        BAMRead* a = f.add(c.a);
        BAMRead* b = f.add(c.b);
        EXPECT_EQ(reads_overlap(a, b, c.opposite), c.overlap) << a->pos << " " << b->pos;
        // The answer must not depend on which read is passed first.
        EXPECT_EQ(reads_overlap(b, a, c.opposite), c.overlap);
    }
    RecordPtr r = makeRecord({.cigar = "2H3S5M1I2D4M1=1X"});
    EXPECT_EQ(bam1_cigar_string(r.get()), "2H3S5M1I2D4M1=1X");
    // A record without CIGAR gives an empty string, not the "*" of SAM text. Its bases must be
    // given, since there is no CIGAR to take a length from.
    EXPECT_EQ(bam1_cigar_string(makeRecord({.cigar = "", .bases = "ACGT"}).get()), "");

    std::vector<RecordPtr> records;
    records.push_back(makeRecord({.name = "b", .pos = 200}));
    records.push_back(makeRecord({.name = "a", .flag = 0x10, .pos = 100}));
    records.push_back(makeRecord({.name = "z", .pos = 100}));
    records.push_back(makeRecord({.name = "a", .tid = 1, .pos = 5}));
    std::vector<bam1_t*> sorted;
    for (auto& p : records)
        sorted.push_back(p.get());
    std::sort(sorted.begin(), sorted.end(), bam1_coord_less);
    std::vector<std::string> order;
    for (bam1_t* b : sorted)
        order.push_back(std::string(variant::bam1_qname(b)) + ":" + std::to_string(b->core.pos));
    // Contig comes first, then position, then strand: z precedes a at 100 because it is on the
    // forward strand, whatever the names.
    EXPECT_EQ(order, (std::vector<std::string>{"z:100", "a:100", "b:200", "a:5"}));
    // std::sort needs a strict order, so no record may come before itself.
    EXPECT_FALSE(bam1_coord_less(sorted[0], sorted[0]));
}

}  // namespace

namespace {

// ---- mate fix-up ----

const char* kContig = "chr1";

// Gives the bases in the fields, or as many A as the record built from them has, which keeps the
// sequence and CIGAR lengths of a SAM line equal.
std::string basesOf(const RecordFields& s)
{
    if (!s.bases.empty())
        return s.bases;
    RecordPtr b = makeRecord(s);
    return std::string((size_t)b->core.l_seq, 'A');
}

std::string samLine(const RecordFields& s)
{
    std::ostringstream o;
    // Every mapped record is on the one contig, so the number itself is not looked at.
    auto contig = [](int32_t tid) { return tid < 0 ? std::string("*") : std::string(kContig); };
    std::string bases = basesOf(s);
    // SAM positions count from 1, hence the + 1; an unset position of -1 becomes 0, the SAM value
    // for none. A mate on the same contig is written as "=".
    o << s.name << '\t' << s.flag << '\t' << contig(s.tid) << '\t' << s.pos + 1 << '\t' << (int)s.mapq << '\t'
      << (s.cigar.empty() ? "*" : s.cigar) << '\t' << (s.mtid < 0 ? "*" : s.mtid == s.tid ? "=" : kContig) << '\t'
      << s.mpos + 1 << '\t' << s.isize << '\t' << bases << '\t' << std::string(bases.size(), (char)(s.qual + 33));
    // The tags are raw BAM bytes, so a record is built to list them and print each as text.
    RecordPtr b = makeRecord(s);
    std::vector<uint8_t*> tags;
    variant::bam1_aux_list(b.get(), tags);
    for (uint8_t* t : tags) {
        char buf[1024];
        variant::bam1_aux_format(buf, sizeof buf, t);
        o << '\t' << buf;
    }
    return o.str();
}

// FR pairs whose reverse mate ends last (so that a leftmost-to-rightmost
// template length equals the 5'-based one), with stale mate fields and tags.
// samtools sets a mate-unmapped flag but never clears one: no stale 0x8 here.
std::vector<RecordFields> stalePairs()
{
    // None of these values fits any mate, so a field left unfixed will differ from what samtools
    // writes.
    const std::string stale = auxZ("MC", "1M") + auxInt("MQ", 'i', 3) + auxZ("RG", "g");
    auto fields = [&](const char* name, uint16_t flag, int32_t pos, const char* cigar) {
        return RecordFields{.name = name, .flag = flag, .pos = pos, .cigar = cigar, .mtid = 0, .mpos = 9999,
                          .isize = 777, .aux = stale};
    };
    std::vector<RecordFields> v = {
        fields("p1", 0x1 | 0x40, 100, "50M"),
        fields("p1", 0x1 | 0x80 | 0x10, 300, "40M10S"),
        fields("p2", 0x1 | 0x40 | 0x10, 500, "30M2D20M"),
        fields("p2", 0x1 | 0x80, 400, "50M"),
        fields("p3", 0x1 | 0x40 | 0x20, 700, "50M"),
        fields("p3", 0x1 | 0x80 | 0x4, -1, ""),
        fields("p4", 0x1 | 0x40, 1000, "10S60M"),
        fields("p4", 0x1 | 0x80 | 0x10, 1000, "55M5S"),
    };
    // The unmapped mate of p3 has no contig and no CIGAR, so its 50 bases are given outright.
    v[5].tid = -1;
    v[5].mapq = 0;
    v[5].bases = std::string(50, 'C');
    // A mapping quality of its own shows whether the mate's MQ really comes from this record.
    v[2].mapq = 17;
    return v;
}

// name/end -> what samtools and we compare: RNAME POS RNEXT PNEXT TLEN 0x8 0x20 MC MQ
using MateFields = std::map<std::string, std::vector<std::string>>;

void addFields(MateFields& out, const std::vector<std::string>& f)
{
    const int flag = std::stoi(f[1]);
    std::string mc, mq;
    // The first eleven columns of a SAM line are fixed; tags follow in any order. substr(5) skips
    // the name, the type and both colons.
    for (size_t i = 11; i < f.size(); ++i) {
        if (f[i].compare(0, 5, "MC:Z:") == 0)
            mc = f[i].substr(5);
        if (f[i].compare(0, 3, "MQ:") == 0)
            mq = f[i].substr(5);
    }
    // Both mates share a name, so the 0x40 flag tells them apart in the key.
    out[f[0] + (flag & 0x40 ? "/1" : "/2")] = {f[2], f[3], f[6], f[7], f[8], std::to_string(flag & 0x8),
                                                std::to_string(flag & 0x20), mc, mq};
}

TEST(UmiMateFix, AgreesWithSamtoolsFixmate)
{
    ScratchDir dir;
    const std::vector<RecordFields> specs = stalePairs();
    {
        // The inner block closes the stream, so the file is complete on disk before samtools reads
        // it.
        std::ofstream sam(dir.file("in.sam"));
        // fixmate expects mates next to each other, which is what queryname order says.
        sam << "@HD\tVN:1.6\tSO:queryname\n@SQ\tSN:chr1\tLN:10000\n@RG\tID:g\tSM:s\n";
        for (const RecordFields& s : specs)
            sam << samLine(s) << '\n';
    }
    CommandResult r = runCommand({"/usr/bin/samtools", "fixmate", "-m", "-O", "sam", dir.file("in.sam"), dir.file("out.sam")});
    ASSERT_EQ(r.status, 0) << r.err;
    MateFields peer, ours;
    for (const std::string& line : splitLines(readFile(dir.file("out.sam"))))
        if (!line.empty() && line[0] != '@')
            addFields(peer, splitTabs(line));
    // The specs come in mate pairs, so each step takes two.
    for (size_t i = 0; i < specs.size(); i += 2) {
        RecordPtr a = makeRecord(specs[i]), b = makeRecord(specs[i + 1]);
        bam1_t* pair[2] = {b.get(), a.get()};   // order does not matter
        fix_mate_info(pair, 2);
        for (bam1_t* rec : {a.get(), b.get()}) {
            std::string line = samLine({.name = variant::bam1_qname(rec), .flag = rec->core.flag, .tid = rec->core.tid,
                                        .pos = rec->core.pos, .cigar = bam1_cigar_string(rec),
                                        .bases = std::string((size_t)rec->core.l_seq, 'A'), .mapq = rec->core.qual,
                                        .mtid = rec->core.mtid, .mpos = rec->core.mpos, .isize = rec->core.isize,
                                        .aux = std::string((const char*)variant::bam1_aux(rec), (size_t)rec->aux_len)});
            addFields(ours, splitTabs(line));
        }
    }
    ASSERT_EQ(ours.size(), peer.size());
    for (auto& [key, fields] : ours) {
        SCOPED_TRACE(key);
        std::vector<std::string> want = peer[key];
        // Where the mate is unmapped we drop "MC" and keep the stale "MQ" type; compare the rest.
        if (key == "p3/1") {
            // Index 7 is MC and 8 is MQ, so cutting to 7 drops exactly these two and keeps
            // position, template length and flags.
            EXPECT_EQ(fields[7], "");
            fields.resize(7);
            want.resize(7);
        }
        EXPECT_EQ(fields, want);
    }
    // The unmapped mate takes the contig and position of its mapped mate, 700 or 701 in SAM, which
    // keeps the two together after sorting. With one end unmapped there is no template length.
    EXPECT_EQ(ours["p3/2"][0], "chr1");
    EXPECT_EQ(ours["p3/2"][1], "701");
    EXPECT_EQ(ours["p3/1"][4], "0");
    EXPECT_EQ(ours["p3/2"][4], "0");
    // The pair spans 400 to 552, since 500 plus 30M2D20M ends at 552. The record that lies to the
    // right gets the negative sign.
    EXPECT_EQ(ours["p2/1"][4], "-152");
}

TEST(UmiMateFix, TagsFollowTheMateInTheirOwnTypes)
{
    // 0x49 carries a mate-unmapped flag that no longer holds, and quality 200 needs more than a
    // signed byte, which the MQ of type S in the other record can hold.
    RecordFields first{.name = "t", .flag = 0x49, .pos = 100, .cigar = "4M", .bases = "ACGT", .mapq = 200,
                     .aux = auxInt("MQ", 'c', 5) + auxZ("R2", "GG") + auxZ("Q2", "!!!!!") + auxZ("XX", "k")};
    RecordFields second{.name = "t", .flag = 0x91, .pos = 200, .cigar = "2S3M", .bases = "TTGCA", .mapq = 42,
                      .aux = auxInt("MQ", 'S', 1) + auxZ("MC", "9M") + auxZ("Q2", "#")};
    RecordPtr a = makeRecord(first), b = makeRecord(second);
    RecordPtr secondary = makeRecord({.name = "t", .flag = 0x141, .pos = 5});
    // The secondary record stands between the two ends, so the pair cannot be found by taking
    // neighbours.
    bam1_t* records[3] = {a.get(), secondary.get(), b.get()};
    fix_mate_info(records, 3);
    EXPECT_EQ(tagText(a.get(), "MQ"), "MQ:i:42");
    // The lookup points at the type letter, which shows that the value was replaced without
    // changing its type.
    EXPECT_EQ(*variant::bam1_aux_find(a.get(), "MQ"), 'c');
    // The mate's bases are copied as stored, although that mate is on the reverse strand.
    EXPECT_EQ(tagText(a.get(), "R2"), "R2:Z:TTGCA");
    // '?' is quality 30 plus 33. The new text has the same length as the old, so this tag keeps
    // its place.
    EXPECT_EQ(tagText(a.get(), "Q2"), "Q2:Z:?????");
    EXPECT_EQ(tagText(a.get(), "MC"), "");   // only tags already carried
    // a value of another length moves its tag to the end
    std::vector<uint8_t*> tags;
    variant::bam1_aux_list(a.get(), tags);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(std::string((const char*)tags[3], 2), "R2");
    EXPECT_EQ(*variant::bam1_aux_find(b.get(), "MQ"), 'S');
    EXPECT_EQ(tagText(b.get(), "MQ"), "MQ:i:200");
    EXPECT_EQ(tagText(b.get(), "MC"), "MC:Z:4M");
    EXPECT_EQ(tagText(b.get(), "Q2"), "Q2:Z:????");
    EXPECT_EQ(a->core.mpos, 200);
    EXPECT_EQ(a->core.flag & 0x20, 0x20);
    EXPECT_EQ(a->core.flag & 0x8, 0);   // a stale mate-unmapped flag is cleared
    EXPECT_EQ(b->core.mpos, 100);
    EXPECT_EQ(secondary->core.mpos, -1);   // secondary records are left alone
    // without both ends nothing changes
    RecordPtr lone = makeRecord({.name = "u", .flag = 0x41, .mtid = 3, .mpos = 7});
    bam1_t* one[2] = {lone.get(), secondary.get()};
    fix_mate_info(one, 2);
    // The other record is secondary and does not count as an end, so the mate fields of the lone
    // read survive.
    EXPECT_EQ(lone->core.mpos, 7);
}

// ---- soft-clip polishing ----

// Reference bases of [100, 140).
const std::string kRef = "GATTACAGATCCGGTTAACGTAGCTAGCATGGCCAATTGG";

struct PolishCase {
    const char* what;
    const char* cigar;
    std::string bases;
    // A clip shorter than this that remains after matching is aligned as a whole, mismatches
    // included.
    int minClip;
    bool changed;
    const char* polished;
    int32_t pos;
    // The first reference base available to the polishing; the last two cases move it to 108.
    int64_t windowStart = 100;
};

TEST(UmiPolish, SoftClipsAgainstTheReference)
{
    // CCGGTTAACG. The clip GCGAT ends in the three reference bases before it, while its G and C
    // differ from the C and A at 105 and 106.
    const std::string aligned = kRef.substr(10, 10);   // 110..119
    const std::string lead = "GC" + kRef.substr(7, 3);  // 3 bases next to the alignment match
    // Three clipped bases match, so 5S10M at 110 becomes 2S13M at 107; with a minimum of 3 the
    // remaining 2S is too short and all becomes 15M at 105. Mismatches at the edge go the other
    // way: two of them turn 3S10M into 5S8M at 112. In the last case the 3S left is below the
    // minimum of 4, but aligning it would need bases before 108, so it stays.
    const PolishCase cases[] = {
        {"leading match, minimum 1", "5S10M", lead + aligned, 1, true, "2S13M", 107},
        {"leading match, minimum 3", "5S10M", lead + aligned, 3, true, "15M", 105},
        {"behind hard clips", "2H5S10M", lead + aligned, 1, true, "2H2S13M", 107},
        {"leading mismatch", "3S10M", "TTTAA" + aligned.substr(2), 1, true, "5S8M", 112},
        {"leading mismatch, short clip", "3S10M", "TTTAA" + aligned.substr(2), 10, true, "13M", 107},
        {"trailing match", "10M4S", aligned + "TACC", 1, true, "12M2S", 110},
        {"trailing match, minimum 3", "10M4S", aligned + "TACC", 3, true, "14M", 110},
        {"trailing mismatch", "10M2S", aligned.substr(0, 9) + "TGG", 1, true, "9M3S", 110},
        {"trailing mismatch, short clip", "10M2S", aligned.substr(0, 9) + "TGG", 5, true, "12M", 110},
        {"both ends", "5S10M4S", lead + aligned + "TACC", 1, true, "2S15M2S", 107},
        {"next to an insertion", "3S2I8M", "TTTGG" + aligned.substr(0, 8), 5, false, "3S2I8M", 110},
        {"next to a deletion", "2S1D8M", "TT" + aligned.substr(1, 8), 5, false, "2S1D8M", 110},
        {"no clips", "10M", aligned, 3, false, "10M", 110},
        {"clips only", "5S", "ACGTA", 3, false, "5S", 110},
        {"matching clip beyond the window start", "5S10M", lead + aligned, 1, true, "3S12M", 108, 108},
        {"no whole alignment past the window start", "5S10M", lead + aligned, 4, true, "3S12M", 108, 108},
    };
    for (const PolishCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordPtr b = makeRecord({.pos = 110, .cigar = c.cigar, .bases = c.bases, .aux = auxInt("XZ", 'i', 3)});
        // The pointer must refer to the base at windowStart, so it moves together with it.
        const char* ref = kRef.c_str() + (c.windowStart - 100);
        EXPECT_EQ(polish_soft_clips(b.get(), ref, c.windowStart, 140, c.minClip), c.changed);
        EXPECT_EQ(bam1_cigar_string(b.get()), c.polished);
        EXPECT_EQ(b->core.pos, c.pos);
        const uint32_t end = variant::bam1_calc_end(b.get());
        if (c.changed) {
            // Both values derive from position and CIGAR and must be renewed with them, or index
            // and overlap code would use the old span.
            EXPECT_EQ(b->cached_end, end);
            EXPECT_EQ(b->core.bin, variant::reg2bin((uint32_t)c.pos, end));
        }
        std::string bases((size_t)b->core.l_seq, ' ');
        variant::bam1_seq_unpack(bases.size(), variant::bam1_seq(b.get()), bases.data(), false);
        EXPECT_EQ(bases, c.bases);
        EXPECT_EQ(tagText(b.get(), "XZ"), "XZ:i:3");
        // Name, four bytes per operation, two bases per byte rounded up, one quality per base,
        // then tags. The number of operations can change, so everything behind the CIGAR has to
        // move with it.
        EXPECT_EQ(b->data_len, b->core.l_read_name + 4 * b->core.n_cigar_op + (b->core.l_seq + 1) / 2 +
                                   b->core.l_seq + b->aux_len);
    }
}

TEST(UmiPolish, AlignmentPicture)
{
    // 2S3M1D2M1I1M, which uses all nine bases.
    const std::vector<uint32_t> cigar = {2u << 4 | 4, 3u << 4, 1u << 4 | 2, 2u << 4, 1u << 4 | 1, 1u << 4};
    char buf[256];
    int n = print_alignment(buf, sizeof buf, cigar.data(), 6, "TTACGTAGC", 100, 109, kRef.c_str(), 100, 140);
    // Clips are drawn as ~, matches as * and deletions as -. The inserted G is left out, because
    // columns are reference positions: TTACG, a gap, then TA and C.
    EXPECT_EQ(std::string(buf), "    ~~***-***\nSEQ TTACG-TAC\nREF GATTACAGA\n");
    EXPECT_EQ(n, (int)std::strlen(buf));
    n = print_alignment(buf, sizeof buf, cigar.data(), 6, "TTACGTAGC", 100, 109, kRef.c_str() + 2, 102, 105);
    // Reference is known for 102 to 104 only, so the line is padded by two blanks to keep the
    // columns in step.
    EXPECT_EQ(std::string(buf), "    ~~***-***\nSEQ TTACG-TAC\nREF   TTA\n");
    n = print_alignment(buf, 8, cigar.data(), 6, "TTACGTAGC", 100, 109, kRef.c_str(), 100, 140);
    EXPECT_EQ(std::string(buf), "    ~~*");
    // The result is the number of characters written, cut to fit with the terminator, and not the
    // length that would have been needed as with snprintf.
    EXPECT_EQ(n, 7);
}

// Run in a child with "debug_polish_sc" set (the switch is read once).
TEST(UmiPolish, DISABLED_PolishOneRecord)
{
    RecordPtr b = makeRecord({.pos = 110, .cigar = "5S10M", .bases = "GC" + kRef.substr(7, 13)});
    // Clip and match are such that 5S10M becomes 2S13M, which gives the child something to print.
    EXPECT_TRUE(polish_soft_clips(b.get(), kRef.c_str(), 100, 140, 1));
    // Nothing to change: nothing printed.
    RecordPtr unchanged = makeRecord({.pos = 110, .cigar = "10M2S", .bases = kRef.substr(10, 10) + "GG"});
    // The clipped GG faces TA and the last aligned base matches, so nothing moves at either side.
    EXPECT_FALSE(polish_soft_clips(unchanged.get(), kRef.c_str(), 100, 140, 1));
}

TEST(UmiPolish, DebugPictureOnStandardError)
{
    char self[4096];
    // readlink does not terminate its result, so one byte is kept free for the zero set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // A new process is needed: in this one the switch may have been read already, and setting it
    // would come too late.
    CommandResult r = runCommand({"/usr/bin/env", "debug_polish_sc=1", self, "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=UmiPolish.DISABLED_PolishOneRecord"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The position in the first and last line counts from 1: 111 before and 108 after. The picture
    // shows the record as it was, with the reference from the start of the clip at 105.
    EXPECT_EQ(r.err, "r 0 111 5S10M\n"
                     "    ~~~~~**********\n"
                     "SEQ GCGATCCGGTTAACG\n"
                     "REF CAGATCCGGTTAACG\n"
                     "r 0 108 2S13M (updated)\n\n");
}

// Records that went through polishing and the mate fix-up are valid BAM for
// picard and samtools.
TEST(UmiMateFix, PolishedAndFixedRecordsValidate)
{
    // A fixed seed and plain remainders give the same reference on every platform; the standard
    // fixes this generator's output.
    std::mt19937 rng(61);
    std::string ref;
    for (int i = 0; i < 10000; ++i)
        ref.push_back("ACGT"[rng() % 4]);
    auto from = [&](int pos, int n) { return ref.substr((size_t)pos, (size_t)n); };
    // Changes every base, so none of the result can match the original by accident.
    auto other = [](const std::string& s) {
        std::string o;
        for (char c : s)
            o.push_back(c == 'A' ? 'C' : 'A');
        return o;
    };
    std::vector<RecordFields> specs = stalePairs();
    // p1: a leading clip that matches, a trailing clip that matches.
    specs[0].cigar = "5S45M";
    // The clip covers 95 to 99. Its first two bases are wrong and its last three right, so
    // polishing gives 2S48M from 97.
    specs[0].bases = other(from(95, 2)) + from(97, 48);
    specs[1].bases = from(300, 50);
    // The others read the reference from their unclipped start.
    for (RecordFields& s : specs) {
        if (s.bases.empty() && !s.cigar.empty()) {
            std::vector<uint32_t> ops = parseCigarText(s.cigar);
            // The reference is read from where the clipped bases would lie: 10S60M at 1000 starts
            // at 990. Its clip then matches completely and becomes part of 70M.
            const int lead = (ops[0] & 0xf) == 4 ? (int)(ops[0] >> 4) : 0;
            s.bases = from(s.pos - lead, (int)variant::cigar_query_length(ops.data(), (uint32_t)ops.size()));
        }
    }
    std::vector<RecordPtr> records;
    for (const RecordFields& s : specs)
        records.push_back(makeRecord(s));
    int polished = 0;
    for (auto& r : records)
        if (!(r->core.flag & 0x4))
            polished += polish_soft_clips(r.get(), ref.c_str(), 0, (int64_t)ref.size(), 1);
    EXPECT_GE(polished, 2);
    EXPECT_EQ(bam1_cigar_string(records[0].get()), "2S48M");
    EXPECT_EQ(bam1_cigar_string(records[1].get()), "50M");
    EXPECT_EQ(bam1_cigar_string(records[6].get()), "70M");
    EXPECT_EQ(records[6]->core.pos, 990);
    for (size_t i = 0; i < records.size(); i += 2) {
        bam1_t* pair[2] = {records[i].get(), records[i + 1].get()};
        // This must follow polishing: the mate's MC and position are copied from the record as it
        // is now, 2S48M at 97 and not the 5S45M at 100 it began with.
        fix_mate_info(pair, 2);
    }
    EXPECT_EQ(tagText(records[1].get(), "MC"), "MC:Z:2S48M");
    EXPECT_EQ(records[1]->core.mpos, 97);
    std::vector<bam1_t*> sorted;
    for (auto& r : records)
        sorted.push_back(r.get());
    // The file is written in coordinate order, which indexing requires. The pointers are sorted;
    // the records stay where they are owned.
    std::sort(sorted.begin(), sorted.end(), bam1_coord_less);

    ScratchDir dir;
    const std::string bam = dir.file("fixed.bam");
    writeTestBam(bam, sorted, kContig, 10000, "@RG\tID:g\tSM:s\tLB:l\tPL:ILLUMINA\n");
    EXPECT_EQ(picardErrors(bam), "");
    const std::string copy = dir.file("copy.bam");
    // The temporary stream closes at the end of the statement, so the copy is complete before
    // samtools opens it. The index is written beside the copy, in the scratch directory.
    std::ofstream(copy, std::ios::binary) << readFile(bam);
    CommandResult idx = runCommand({"/usr/bin/samtools", "index", copy});
    EXPECT_EQ(idx.status, 0) << idx.err;
}

}  // namespace
