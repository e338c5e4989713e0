// Reference confidence by the Quenlith caller's rules next to the
// Haplotyper's (the code is shared; each difference is a setting): the base
// before an indel, a clip lying before its read's aligned start, padded
// clips, homopolymer bases, the chimeric mask; and the "<NON_REF>" value of a
// read.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/HaplotyperSites.h"
#include "algo/vcall/PositionWalks.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"

namespace {

// Position 29 is the only 'A' near the stretch that follows it, so a base
// there disagrees with every shift of 1 to 10 and is informative on its own.
std::string referenceText()
{
    std::string ref = "ACGTTGCAACGTAGCTAGCTAGGATCCAT";   // 0..28
    ref += "A";                                        // 29
    ref += "CG";                                       // 30, 31
    ref += "CGTTGCCTGGTCTCGGTTCGCTGTCCGTGCTTGCGTCTGGCTCGTTGCTCGGTGCTCCGTG";
    ref += "CTGTCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAGCTCGTTGCATCG";
    return ref;
}

struct RefConfRun {
    explicit RefConfRun(bool quenlithRules) : ref(referenceText()), table(2)
    {
        group.sampleIndex = 0;
        walk.readSampleColumn = &columns;
        walk.callReadFlagMask = 0x10000;
        walk.clipBeforeAlignAsStretch = quenlithRules;
        walk.informativeBeforeIndel = !quenlithRules;
    }
    // bases: the reference's along the CIGAR (M and S from their position,
    // soft clips from read start - clip length).
    Read* read(const std::string& cigar, int32_t pos, const std::string& bases, uint8_t marks = 0)
    {
        ReadSpec s;
        s.cigar = cigar;
        s.pos = pos;
        s.bases = bases;
        owned.push_back(buildRead(s));
        owned.back()->readGroup = &group;
        owned.back()->marks = marks;
        return owned.back().get();
    }
    void run(const std::vector<ReadClip>& clips)
    {
        work.reset((int32_t)ref.size(), 1, 2);
        addRefConfidence(clips, 0, (Locus)ref.size(), reinterpret_cast<const uint8_t*>(ref.data()), 0,
                         (Locus)ref.size(), table, walk, work);
    }

    std::string ref;
    PositionQualTable table;
    ReadGroup group;
    std::vector<int32_t> columns{0};
    WalkSettings walk;
    std::vector<std::unique_ptr<BAMRead>> owned;
    PositionWork work;
};

ReadClip clipOf(Read* r, int32_t readStart, int32_t readEnd, Locus refStart, Locus refEnd)
{
    ReadClip c;
    c.read = r;
    c.readStart = readStart;
    c.readEnd = readEnd;
    c.refStart = refStart;
    c.refEnd = refEnd;
    c.alignStart = r->pos;
    c.alignEnd = r->end;
    return c;
}

// The last base before a deletion: informative for the Haplotyper, never for
// the Quenlith caller; the bases before it count the same for both.
TEST(QuenlithRefConfidence, BaseBeforeAnIndelIsNotInformative)
{
    for (bool quenlith : {false, true}) {
        SCOPED_TRACE(quenlith);
        RefConfRun t(quenlith);
        Read* r = t.read("30M2D30M", 0, t.ref.substr(0, 30) + t.ref.substr(32, 30));
        t.run({clipOf(r, 0, 60, 0, 62)});
        EXPECT_EQ(t.work.counts[29], quenlith ? 0 : 1);
        EXPECT_EQ(t.work.depth[29], 1);
        EXPECT_EQ(t.work.depth[30], 1);   // the deletion
    }
    RefConfRun h(false), q(true);
    for (RefConfRun* t : {&h, &q}) {
        Read* r = t->read("30M2D30M", 0, t->ref.substr(0, 30) + t->ref.substr(32, 30));
        t->run({clipOf(r, 0, 60, 0, 62)});
    }
    int32_t before = 0;
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(h.work.counts[(size_t)i], q.work.counts[(size_t)i]) << i;
        before += q.work.counts[(size_t)i];
    }
    EXPECT_GT(before, 0);
}

// A clip of kept soft-clipped bases before the read's aligned start: both
// rules add its bases at the same positions, only the Quenlith caller tests
// them as one stretch for informativeness.
TEST(QuenlithRefConfidence, ClipBeforeTheAlignedStartIsOneStretch)
{
    for (bool quenlith : {false, true}) {
        SCOPED_TRACE(quenlith);
        RefConfRun t(quenlith);
        Read* r = t.read("20S30M", 40, t.ref.substr(20, 50));
        t.run({clipOf(r, 0, 20, 20, 40)});
        int32_t informative = 0;
        for (int i = 20; i < 40; ++i) {
            EXPECT_EQ(t.work.depth[(size_t)i], 1) << i;
            informative += t.work.counts[(size_t)i];
        }
        EXPECT_EQ(t.work.depth[40], 0);
        if (quenlith)
            EXPECT_GT(informative, 0);
        else
            EXPECT_EQ(informative, 0);
    }
}

// Bases whose stretch runs on inside a homopolymer align as well shifted:
// none of them is informative, the bases before it are.
TEST(QuenlithRefConfidence, HomopolymerBasesAreNotInformative)
{
    RefConfRun t(true);
    const size_t run = t.ref.find("AAAAAAAAAA");
    ASSERT_NE(run, std::string::npos);
    const int32_t pos = (int32_t)run - 8;
    Read* r = t.read("26M", pos, t.ref.substr((size_t)pos, 26));
    t.run({clipOf(r, 0, 26, (Locus)pos, (Locus)pos + 26)});
    int32_t before = 0;
    for (int32_t i = pos; i < pos + 8; ++i)
        before += t.work.counts[(size_t)i];
    EXPECT_GT(before, 0);
    for (int32_t i = pos + 8; i < pos + 26; ++i)
        EXPECT_EQ(t.work.counts[(size_t)i], 0) << i;
}

// Padding (anchored clips) widens the clip's bases (the buffers must hold
// it) but adds no evidence: depth only over the clip's own span, the same as
// without padding.
TEST(QuenlithRefConfidence, PaddedClipsAddOnlyTheirOwnBases)
{
    RefConfRun plain(true), padded(true);
    for (RefConfRun* t : {&plain, &padded}) {
        Read* r = t->read("60M", 0, t->ref.substr(0, 60));
        ReadClip c = clipOf(r, 20, 40, 20, 40);
        if (t == &padded)
            c.leftPad = c.rightPad = 5;
        t->run({c});
    }
    for (size_t i = 0; i < plain.ref.size(); ++i) {
        EXPECT_EQ(padded.work.depth[i], plain.work.depth[i]) << i;
        EXPECT_EQ(padded.work.depth[i], i >= 20 && i < 40 ? 1 : 0) << i;
    }
}

// Reads of a chimeric pair (mark bit 16) are left out while the genotyping
// mask holds the bit, and count otherwise.
TEST(QuenlithRefConfidence, ChimericReadsFollowTheGenotypingMask)
{
    for (uint32_t mask : {0x10000u, 0u}) {
        RefConfRun t(true);
        t.walk.callReadFlagMask = mask;
        Read* r = t.read("40M", 0, t.ref.substr(0, 40), 1);
        t.run({clipOf(r, 0, 40, 0, 40)});
        EXPECT_EQ(t.work.depth[10], mask ? 0 : 1) << mask;
    }
}

TEST(QuenlithRefConfidence, NonRefIsTheSecondBestAllele)
{
    const double inf = INFINITY;
    struct Case {
        std::vector<double> values;
        double expected;
    };
    const Case cases[] = {
        {{-1, -3, -2}, -2},
        {{-2, -0.5, -0.5, -9}, -0.5},   // two share the best
        {{-4}, -inf},                   // REF alone
        {{-inf, -2}, -inf},
        {{-7, -1}, -7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nonRefLikelihood(c.values.data(), c.values.size()), c.expected) << c.values.size();
}

} // namespace
