// Selection of UMI model data on hand-built windows: which reads train the
// model, which FR pairs and singles enter in DNA and RNA mode, with and
// without a model minimum base quality, and their clusters.
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/ScoreInfo.h"
#include "algo/dedup/UmiModelData.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Holds names instead of keys, so a test can compare plain sets. Two entries of one template
// collapse into a single name here; where the number of entries matters, a test has to look at
// UmiModelData itself.
struct Selection {
    std::set<std::string> pairs;     // by the name of end 1's read
    std::set<std::string> singles;
};

// Runs the two steps in the order they depend on: selectModelReads drops the unfit reads, then
// buildModelKeys forms pairs and singles from the rest for the window from begin to end. A
// minBaseQual of -1 means no model minimum; 20 is used where one is set.
Selection select(const std::vector<Read*>& reads, const DedupImpl& impl, int32_t minBaseQual, Locus begin = 0,
                 Locus end = 100000)
{
    std::vector<Read*> model = selectModelReads(reads, kScoreInfoMask);
    UmiModelData data;
    // Read group 0 belongs to library 0, so the library never separates reads in these tests.
    std::vector<int32_t> rgToLib = {0};
    buildModelKeys(impl, begin, end, model, rgToLib, minBaseQual, data);
    Selection s;
    for (const PairInfo& p : data.pairs)
        s.pairs.insert(p.read1->qname);
    for (const SingleInfo& k : data.singles)
        s.singles.insert(k.read->qname);
    return s;
}

// An FR pair whose 5' ends lie span bases apart: forward read at 1000, reverse
// mate ending at 1000 + span (100-base reads).
void addFrPair(TestReads& reads, const std::string& name, int32_t span)
{
    // A 100-base read ends 99 bases after its start. For span 600 the mate starts at 1501 and its
    // last base, which is the 5' end of a reverse read, is at 1600.
    int32_t mate = 1000 + span - 99;
    reads.add({.name = name, .flag = 0x1 | 0x40 | 0x20, .pos = 1000, .mtid = 0, .mpos = mate, .isize = span});
    reads.add({.name = name, .flag = 0x1 | 0x80 | 0x10, .pos = (uint32_t)mate, .mtid = 0, .mpos = 1000,
               .isize = -span});
}

TEST(UmiModelData, PairSpanRulesInDnaAndRnaMode)
{
    // The spans 599 and 600 sit on either side of the limit: where the limit applies, 599 enters
    // and 600 does not. Plain DNA mode has no such limit and takes even 5000.
    TestReads reads;
    addFrPair(reads, "wide", 5000);
    addFrPair(reads, "near", 599);
    addFrPair(reads, "edge", 600);
    DedupImpl dna, rna;
    rna.rna = 1;
    EXPECT_EQ(select(reads.list(), dna, -1).pairs, (std::set<std::string>{"wide", "near", "edge"}));
    EXPECT_EQ(select(reads.list(), rna, -1).pairs, (std::set<std::string>{"near"}));
    // A model minimum base quality narrows DNA mode as well.
    EXPECT_EQ(select(reads.list(), dna, 20).pairs, (std::set<std::string>{"near"}));
}

TEST(UmiModelData, OnlyForwardReversePairsEnter)
{
    // Positions stay at 1000 and 1200, so orientation alone decides. Reverse then forward, with
    // the reads facing apart, is refused just like two reads on one strand.
    struct Case {
        bool rev1, rev2;
        bool enters;
    } cases[] = {{false, true, true}, {false, false, false}, {true, false, false}, {true, true, false}};
    for (const Case& c : cases) {
        TestReads reads;
        reads.addPair("p", 1000, c.rev1, 1200, c.rev2);
        DedupImpl impl;
        EXPECT_EQ(select(reads.list(), impl, -1).pairs.size(), c.enters ? 1u : 0u) << c.rev1 << c.rev2;
    }
}

TEST(UmiModelData, TemplateLengthFilterAndSingleWindowRules)
{
    TestReads reads;
    reads.add({.name = "long", .flag = 0x1 | 0x40 | 0x20, .pos = 1000, .mtid = 0, .mpos = 1700, .isize = 800});
    reads.add({.name = "long", .flag = 0x1 | 0x80 | 0x10, .pos = 1700, .mtid = 0, .mpos = 1000, .isize = -800});
    // The 5' ends are 599 apart (2000 and 2599), which the span limit would let through, but the
    // stored template length is 600. Its sign is negative on the forward read, so only a test of
    // the magnitude keeps this pair out.
    reads.add({.name = "tlen600", .flag = 0x1 | 0x40 | 0x20, .pos = 2000, .mtid = 0, .mpos = 2500, .isize = -600});
    reads.add({.name = "tlen600", .flag = 0x1 | 0x80 | 0x10, .pos = 2500, .mtid = 0, .mpos = 2000, .isize = 600});
    reads.add({.name = "inside", .flag = 0, .pos = 3000});
    reads.add({.name = "outside", .flag = 0, .pos = 9000});
    // Paired, with a mate that is not among the reads: it enters neither as a pair nor as a
    // single.
    reads.add({.name = "lonely", .flag = 0x1 | 0x40, .pos = 3000, .mtid = 0, .mpos = 90000});
    DedupImpl dna;
    // Window [0, 5000): "outside" starts beyond it.
    Selection wide = select(reads.list(), dna, -1, 0, 5000);
    EXPECT_EQ(wide.pairs, (std::set<std::string>{"long", "tlen600"}));
    EXPECT_EQ(wide.singles, (std::set<std::string>{"inside"}));
    // With a minimum base quality the window end no longer holds back singles, so "outside" at
    // 9000 enters although the window stops at 5000. RNA mode below does the same.
    Selection narrow = select(reads.list(), dna, 20, 0, 5000);
    EXPECT_TRUE(narrow.pairs.empty());   // both templates are 600 or more long
    EXPECT_EQ(narrow.singles, (std::set<std::string>{"inside", "outside"}));
    DedupImpl rna;
    rna.rna = 1;
    EXPECT_EQ(select(reads.list(), rna, -1, 0, 5000).singles, (std::set<std::string>{"inside", "outside"}));
}

TEST(UmiModelData, ModelReadsSingleEndedModeAndClusters)
{
    TestReads reads;
    reads.addPair("a", 1000, false, 1200, true);
    reads.addPair("b", 1000, false, 1200, true);   // same key as "a": one cluster
    reads.add({.name = "spliced", .flag = 0, .pos = 1500, .cigar = "50M1000N50M"});
    reads.add({.name = "secondary", .flag = 0x100, .pos = 1500});
    reads.add({.name = "single", .flag = 0x10, .pos = 1600});
    std::vector<Read*> model = selectModelReads(reads.list(), kScoreInfoMask);
    std::set<std::string> names;
    for (Read* r : model)
        names.insert(r->qname);
    // The N in the CIGAR removes "spliced" and flag 0x100 removes "secondary"; a reverse unpaired
    // read is kept.
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "single"}));

    DedupImpl impl;
    UmiModelData data;
    std::vector<int32_t> rgToLib = {0};
    buildModelKeys(impl, 0, 100000, model, rgToLib, -1, data);
    // Equal keys are not merged at this stage: "a" and "b" are still two entries, and only
    // clusterModelKeys joins them.
    ASSERT_EQ(data.pairs.size(), 2u);
    EXPECT_EQ(data.pairs[0].flagBits, 0x40);
    EXPECT_EQ(data.pairs[0].mapped, 3);
    EXPECT_EQ(data.pairs[0].score, 0);
    clusterModelKeys(nullptr, data);
    ASSERT_EQ(data.pairClusters.size(), 1u);
    EXPECT_EQ(data.pairClusters[0].reads.size(), 2u);
    ASSERT_EQ(data.singleClusters.size(), 1u);
    // The serial is 1, not 0, with one pair cluster formed ahead of it.
    EXPECT_EQ(data.singleClusters[0].serial, 1);

    DedupImpl singleEnded;
    singleEnded.single_ended = 1;
    // In single-ended mode the paired reads are left out altogether; they are not turned into
    // singles.
    Selection s = select(reads.list(), singleEnded, -1);
    EXPECT_TRUE(s.pairs.empty());
    EXPECT_EQ(s.singles, (std::set<std::string>{"single"}));
}

}  // namespace
