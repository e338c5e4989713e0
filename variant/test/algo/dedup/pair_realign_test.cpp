// Mate-indel projection, read-pair realignment and consensus-record
// realignment of UMI families, on hand-made reads over a random reference.
#include <gtest/gtest.h>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/PairRealign.h"
#include "algo/dedup/PairRealign_internal.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiTestRecords.h"
#include "readdata/bam/bam1.h"
#include "support/TestReference.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace variant;

namespace {

char otherBase(char c) { return c == 'A' ? 'C' : 'A'; }

constexpr uint16_t kFirstForward = 0x1 | 0x2 | 0x20 | 0x40;
constexpr uint16_t kSecondReverse = 0x1 | 0x2 | 0x10 | 0x80;

RecordFields fields(const std::string& name, uint16_t flag, int32_t pos, const std::string& cigar,
                    const std::string& bases, uint8_t qual = 30, const std::string& aux = {})
{
    RecordFields f;
    f.name = name;
    f.flag = flag;
    f.pos = pos;
    f.cigar = cigar;
    f.bases = bases;
    f.qual = qual;
    f.aux = aux;
    return f;
}

std::string cigarText(const Read* r) { return r->cigarString(); }

RefWindow windowOf(const std::string& ref) { return RefWindow{ref.data(), 0, (int64_t)ref.size()}; }

// Every kept read, clips included, lies inside the family's new region.
void expectRegionCovers(const ReadPairList& pairs, int64_t start, int64_t end)
{
    for (const auto& [a, b] : pairs)
        for (const Read* r : {(const Read*)a, (const Read*)b}) {
            int32_t lead = 0, trail = 0;
            r->clipLengths(lead, trail);
            EXPECT_LE(start, (int64_t)r->pos - lead) << r->qname;
            EXPECT_GE(end, (int64_t)r->end + trail) << r->qname;
        }
}

}  // namespace

// A forward mate clipped where its reverse mate shows an indel takes the
// indel when its clip matches the mate's bases closely enough: at most
// min(4, clip / 3) mismatches.
TEST(MateIndelProjection, ClipMismatchLimits)
{
    const std::string ref = randomBases(400, 11);
    const std::string ins = "TTG";
    struct Case {
        char op;
        int clip;
        int mismatches;
        const char* projected;   // the forward mate's new CIGAR, "" when refused
    } cases[] = {
        {'D', 12, 4, "100M2D12M"}, {'D', 12, 5, ""}, {'D', 9, 3, "100M2D9M"},
        {'D', 9, 4, ""},           {'I', 12, 4, "100M3I9M"}, {'I', 12, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.op) + " clip " + std::to_string(c.clip) + " mismatches " +
                     std::to_string(c.mismatches));
        // The molecule lacks ref[200, 202) or carries ins before ref[200].
        const std::string after = c.op == 'D' ? ref.substr(202) : ins + ref.substr(200);
        std::string clip = after.substr(0, (size_t)c.clip);
        for (int k = 0; k < c.mismatches; ++k)
            clip[(size_t)(c.clip - 1 - 2 * k)] = otherBase(clip[(size_t)(c.clip - 1 - 2 * k)]);
        TestFamily family;
        BAMRead* f = family.add(fields("p", kFirstForward, 100, "100M" + std::to_string(c.clip) + "S",
                                       ref.substr(100, 100) + clip));
        BAMRead* r = c.op == 'D' ? family.add(fields("p", kSecondReverse, 150, "50M2D60M",
                                                     ref.substr(150, 50) + ref.substr(202, 60)))
                                 : family.add(fields("p", kSecondReverse, 150, "50M3I60M",
                                                     ref.substr(150, 50) + ins + ref.substr(200, 60)));
        ReadPairList pairs = {{f, r}};
        OwnedReads owned;
        UMIParam param;
        int64_t start = 100, end = 260;
        const uint32_t n = projectMateIndels(param, start, end, pairs, owned, windowOf(ref));
        if (*c.projected) {
            EXPECT_EQ(n, 1u);
            ASSERT_EQ(owned.size(), 1u);
            EXPECT_EQ(pairs[0].first, owned[0].get());
            EXPECT_EQ(cigarText(pairs[0].first), c.projected);
            EXPECT_EQ(pairs[0].first->pos, 100u);
            EXPECT_EQ(pairs[0].second, r);
        } else {
            EXPECT_EQ(n, 0u);
            EXPECT_TRUE(owned.empty());
            EXPECT_EQ(pairs[0].first, f);
        }
    }
}

// The mirror: a reverse mate whose leading clip hides a deletion the forward
// mate shows starts earlier, with the deletion in its CIGAR.
TEST(MateIndelProjection, LeadingClipOfReverseMate)
{
    const std::string ref = randomBases(400, 12);
    TestFamily family;
    BAMRead* f = family.add(fields("p", kFirstForward, 100, "60M2D40M", ref.substr(100, 60) + ref.substr(162, 40)));
    BAMRead* r = family.add(fields("p", kSecondReverse, 166, "12S50M",
                                   ref.substr(152, 8) + ref.substr(162, 4) + ref.substr(166, 50)));
    ReadPairList pairs = {{r, f}};   // the forward mate need not come first
    OwnedReads owned;
    UMIParam param;
    int64_t start = 100, end = 216;
    EXPECT_EQ(projectMateIndels(param, start, end, pairs, owned, windowOf(ref)), 1u);
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(pairs[0].first, owned[0].get());
    EXPECT_EQ(pairs[0].first->pos, 152u);
    EXPECT_EQ(cigarText(pairs[0].first), "8M2D54M");
    EXPECT_TRUE(mates_agree_in_overlap(pairs[0].first, pairs[0].second));
}

// Without a clip, bases a mate aligns past the other mate's deletion, or
// before its insertion, with mismatches are laid around the event instead.
TEST(MateIndelProjection, AlignedBasesInPlaceOfAClip)
{
    const std::string ref = randomBases(400, 20);
    const std::string ins = "TTG";
    struct Case {
        const char* what;
        int32_t fPos;
        std::string fCigar, fBases;
        int32_t rPos;
        std::string rCigar, rBases;
        bool forwardChanges;
        int32_t newPos;
        const char* newCigar;
    } cases[] = {
        {"forward mate runs past a deletion", 100, "103M", ref.substr(100, 100) + ref.substr(202, 3), 150,
         "50M2D60M", ref.substr(150, 50) + ref.substr(202, 60), true, 100, "100M2D3M"},
        {"reverse mate starts before an insertion", 100, "60M3I40M", ref.substr(100, 60) + ins + ref.substr(160, 40),
         153, "60M", ref.substr(156, 4) + ins + ref.substr(160, 53), false, 156, "4M3I53M"},
        {"bases that already match stay", 100, "103M", ref.substr(100, 103), 150, "50M2D60M",
         ref.substr(150, 50) + ref.substr(202, 60), true, 100, "103M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFamily family;
        BAMRead* f = family.add(fields("p", kFirstForward, c.fPos, c.fCigar, c.fBases));
        BAMRead* r = family.add(fields("p", kSecondReverse, c.rPos, c.rCigar, c.rBases));
        ReadPairList pairs = {{f, r}};
        OwnedReads owned;
        UMIParam param;
        int64_t start = 100, end = 262;
        const bool changes = std::string(c.newCigar) != (c.forwardChanges ? c.fCigar : c.rCigar);
        EXPECT_EQ(projectMateIndels(param, start, end, pairs, owned, windowOf(ref)), changes ? 1u : 0u);
        const Read* changed = c.forwardChanges ? pairs[0].first : pairs[0].second;
        EXPECT_EQ(cigarText(changed), c.newCigar);
        EXPECT_EQ((int32_t)changed->pos, c.newPos);
    }
}

TEST(MatesAgreeInOverlap, IndelsInsideTheCommonSpan)
{
    const std::string bases(200, 'A');
    struct Case {
        const char* what;
        int32_t posA;
        const char* cigarA;
        int32_t posB;
        const char* cigarB;
        bool agree;
    } cases[] = {
        {"same 2-base deletion", 100, "50M2D50M", 120, "30M2D50M", true},
        {"2-base against 3-base deletion", 100, "50M2D50M", 120, "30M3D50M", false},
        {"deletion in one mate only", 100, "50M2D50M", 120, "82M", false},
        {"same insertion", 100, "50M2I50M", 120, "30M2I50M", true},
        {"insertion of another length", 100, "50M2I50M", 120, "30M1I50M", false},
        {"mates apart", 100, "50M2D50M", 300, "50M", true},
        {"deletion outside the common span", 100, "20M2D80M", 130, "60M", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFamily family;
        const std::vector<uint32_t> a = parseCigarText(c.cigarA), b = parseCigarText(c.cigarB);
        BAMRead* ra = family.add(fields("p", kFirstForward, c.posA, c.cigarA,
                                        bases.substr(0, cigar_query_length(a.data(), (uint32_t)a.size()))));
        BAMRead* rb = family.add(fields("p", kSecondReverse, c.posB, c.cigarB,
                                        bases.substr(0, cigar_query_length(b.data(), (uint32_t)b.size()))));
        EXPECT_EQ(mates_agree_in_overlap(ra, rb), c.agree);
        EXPECT_EQ(mates_agree_in_overlap(rb, ra), c.agree);
    }
}

// Among overlapping pairs the representative comes from the signatures with
// the fewest outer clips, then the smallest distance to the others; then the
// largest mate overlap and the larger quality sum.
TEST(ReadPairRealignment, Representative)
{
    const std::string bases(100, 'A');
    for (uint8_t secondQual : {30, 35}) {
        SCOPED_TRACE(secondQual);
        TestFamily family;
        ReadPairList pairs;
        auto add = [&](const char* name, int32_t pa, const char* ca, int32_t pb, const char* cb, uint8_t qual) {
            const std::vector<uint32_t> a = parseCigarText(ca), b = parseCigarText(cb);
            BAMRead* ra = family.add(fields(name, kFirstForward, pa, ca,
                                            bases.substr(0, cigar_query_length(a.data(), (uint32_t)a.size())), qual));
            BAMRead* rb = family.add(fields(name, kSecondReverse, pb, cb,
                                            bases.substr(0, cigar_query_length(b.data(), (uint32_t)b.size())), qual));
            pairs.emplace_back(ra, rb);
        };
        add("p0", 100, "50M", 140, "50M", 30);
        add("p1", 100, "50M", 140, "50M", secondQual);
        add("p2", 100, "50M", 140, "20M2D30M", 40);   // farther from the rest
        add("p3", 100, "5S70M", 140, "50M", 40);      // a forward leading clip, largest overlap
        add("p4", 100, "50M", 300, "50M", 40);        // mates apart: not a candidate
        size_t index = 99;
        uint32_t overlapping = 0;
        EXPECT_EQ(overlappingRepresentative(pairs, index, overlapping), 0);
        EXPECT_EQ(overlapping, 4u);
        EXPECT_EQ(index, secondQual > 30 ? 1u : 0u);
    }
}

TEST(ReadPairRealignment, SignatureGroupingUniformWithoutEvents)
{
    const std::string bases(100, 'A');
    TestFamily family;
    std::vector<ReadSignature> sigs(3);
    for (int i = 0; i < 3; ++i)
        addReadToSignature(family.add(fields("r", kFirstForward, 100 + i, "50M", bases.substr(0, 50))), sigs[(size_t)i]);
    std::vector<size_t> members;
    EXPECT_EQ(groupReadSignatures(sigs, members), 1);
    EXPECT_EQ(members, (std::vector<size_t>{0, 1, 2}));
    // More signatures than the matrix holds: only the first ones compete,
    // though those past them are as good as the best.
    std::vector<ReadSignature> many(kMaxGroupedSignatures + 5);
    for (size_t i = 0; i < many.size(); ++i)
        addReadToSignature(family.add(fields("r", kFirstForward, 100, "50M", bases.substr(0, 50))), many[i]);
    many[0].keys.insert(-7);   // one event key breaks uniformity
    many[0].eventKeys = 1;
    EXPECT_EQ(groupReadSignatures(many, members), 0);
    ASSERT_FALSE(members.empty());
    EXPECT_LT(*std::max_element(members.begin(), members.end()), kMaxGroupedSignatures);
    EXPECT_EQ(members.size(), kMaxGroupedSignatures - 1);
}

// Mates that place a deletion in a tandem repeat differently come out of the
// realignment agreeing, inside a region that covers every kept read.
TEST(ReadPairRealignment, OverlappingMatesAgreeAfterwards)
{
    std::string ref = randomBases(400, 13);
    ref.replace(200, 8, "ACACACAC");
    ref[208] = 'G';
    ref[199] = 'T';
    const std::string hap = ref.substr(0, 200) + ref.substr(202);   // one "AC" fewer
    TestFamily family;
    ReadPairList pairs;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "p" + std::to_string(i);
        BAMRead* a = family.add(fields(name, kFirstForward, 150, "50M2D50M", hap.substr(150, 100)));
        // The first pair's reverse mate puts the deletion two units later.
        BAMRead* b = i == 0 ? family.add(fields(name, kSecondReverse, 180, "24M2D46M", hap.substr(180, 70)))
                            : family.add(fields(name, kSecondReverse, 180, "20M2D50M", hap.substr(180, 70)));
        pairs.emplace_back(a, b);
    }
    ASSERT_FALSE(mates_agree_in_overlap(pairs[0].first, pairs[0].second));
    UMIParam param;
    param.debug = 3;
    OwnedReads owned;
    int64_t start = 150, end = 252;
    testing::internal::CaptureStderr();
    EXPECT_EQ(realignReadPairs(param, start, end, pairs, owned, windowOf(ref)), 3u);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("XR  raw data\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("XR  realigned data rlen 102 150 252\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("new read_pairs: p0\t150\t50M2D50M\t180\t20M2D50M\n"), std::string::npos) << trace;
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(owned.size(), 6u);
    for (const auto& [a, b] : pairs) {
        EXPECT_TRUE(mates_agree_in_overlap(a, b)) << a->qname << " " << cigarText(a) << " " << cigarText(b);
        EXPECT_EQ(cigarText(a), cigarText(pairs[1].first));
    }
    expectRegionCovers(pairs, start, end);
    EXPECT_EQ(start, 150);
    EXPECT_EQ(end, 252);
}

// Realigning pairs that all overlap and show no event changes nothing.
TEST(ReadPairRealignment, UniformOverlappingFamilyUnchanged)
{
    const std::string ref = randomBases(400, 14);
    TestFamily family;
    ReadPairList pairs;
    for (int i = 0; i < 2; ++i)
        pairs.emplace_back(family.add(fields("p", kFirstForward, 100, "60M", ref.substr(100, 60))),
                           family.add(fields("p", kSecondReverse, 130, "60M", ref.substr(130, 60))));
    const ReadPairList before = pairs;
    UMIParam param;
    OwnedReads owned;
    int64_t start = 100, end = 190;
    EXPECT_EQ(realignReadPairs(param, start, end, pairs, owned, windowOf(ref)), 2u);
    EXPECT_EQ(pairs, before);
    EXPECT_TRUE(owned.empty());
}

// A family with an unmapped read is left as it is.
TEST(ReadPairRealignment, UnmappedReadLeavesFamilyAlone)
{
    const std::string ref = randomBases(400, 18);
    TestFamily family;
    ReadPairList pairs = {
        {family.add(fields("p", kFirstForward, 100, "50M2D30M", ref.substr(100, 50) + ref.substr(152, 30))),
         family.add(fields("p", kSecondReverse | 0x4, 120, "60M", ref.substr(120, 60)))},
        {family.add(fields("q", kFirstForward, 100, "50M2D30M", ref.substr(100, 50) + ref.substr(152, 30))),
         family.add(fields("q", kSecondReverse, 120, "30M2D30M", ref.substr(120, 30) + ref.substr(152, 30)))}};
    const ReadPairList before = pairs;
    UMIParam param;
    OwnedReads owned;
    int64_t start = 100, end = 182;
    EXPECT_EQ(realignReadPairs(param, start, end, pairs, owned, windowOf(ref)), 0u);
    EXPECT_EQ(projectMateIndels(param, start, end, pairs, owned, windowOf(ref)), 0u);
    EXPECT_EQ(pairs, before);
    EXPECT_TRUE(owned.empty());
}

namespace {

// Three pairs whose mates never overlap; the second's first mate has a
// trailing clip reaching the second mates, the third's first mate starts 5
// bases before the others and carries the UMI tag.
struct NonOverlappingFamily {
    std::string ref = randomBases(400, 15);
    TestFamily family;
    ReadPairList pairs;

    NonOverlappingFamily()
    {
        const std::string rx = auxZ("RX", "ACGT");
        pairs.emplace_back(family.add(fields("p0", kFirstForward, 100, "50M", ref.substr(100, 50), 35, rx)),
                           family.add(fields("p0", kSecondReverse, 155, "50M", ref.substr(155, 50), 35, rx)));
        pairs.emplace_back(family.add(fields("p1", kFirstForward, 100, "50M10S", ref.substr(100, 60), 30, rx)),
                           family.add(fields("p1", kSecondReverse, 160, "5S45M", ref.substr(155, 50), 30, rx)));
        pairs.emplace_back(family.add(fields("p2", kFirstForward, 95, "50M", ref.substr(95, 50), 30, rx)),
                           family.add(fields("p2", kSecondReverse, 155, "50M", ref.substr(155, 50), 30, rx)));
    }
};

}  // namespace

TEST(ReadPairRealignment, NonOverlappingOutlierPairSkipped)
{
    NonOverlappingFamily f;
    UMIParam param;
    param.umi_tag = "RX";
    param.local_realign_nonoverlap = 1;
    OwnedReads owned;
    int64_t start = 95, end = 205;
    testing::internal::CaptureStderr();
    const uint32_t n = realignReadPairs(param, start, end, f.pairs, owned, windowOf(f.ref));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(f.pairs.size(), 2u);
    EXPECT_STREQ(f.pairs[0].first->qname, "p0");
    EXPECT_STREQ(f.pairs[1].first->qname, "p1");
    EXPECT_NE(err.find("outlier read tag ACGT, skip read pair p2\n"), std::string::npos) << err;
    // Clipped bases that match the representative join the alignment.
    EXPECT_EQ(cigarText(f.pairs[1].first), "60M");
    EXPECT_EQ(cigarText(f.pairs[1].second), "50M");
    EXPECT_EQ(f.pairs[1].second->pos, 155u);
    expectRegionCovers(f.pairs, start, end);
}

// Without overlapping mates each side follows its representative: a first
// mate clipped where the representative shows a deletion takes it, while a
// clip that matches nothing stays.
TEST(ReadPairRealignment, NonOverlappingSideFollowsItsRepresentative)
{
    const std::string ref = randomBases(400, 19);
    const std::string del = ref.substr(100, 30) + ref.substr(132, 40);   // 2 bases missing at 130
    std::string junk = ref.substr(160, 5);
    for (char& c : junk)
        c = otherBase(c);
    TestFamily family;
    ReadPairList pairs = {
        {family.add(fields("p0", kFirstForward, 100, "30M2D20M", del.substr(0, 50), 35)),
         family.add(fields("p0", kSecondReverse, 160, "50M", ref.substr(160, 50), 35))},
        {family.add(fields("p1", kFirstForward, 100, "30M40S", del)),
         family.add(fields("p1", kSecondReverse, 160, "50M", ref.substr(160, 50)))},
        {family.add(fields("p2", kFirstForward, 100, "30M2D20M", del.substr(0, 50))),
         family.add(fields("p2", kSecondReverse, 165, "5S45M", junk + ref.substr(165, 45)))}};
    UMIParam param;
    OwnedReads owned;
    int64_t start = 100, end = 210;
    EXPECT_EQ(realignReadPairs(param, start, end, pairs, owned, windowOf(ref)), 3u);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(cigarText(pairs[1].first), "30M2D40M");
    EXPECT_EQ(pairs[1].first->pos, 100u);
    EXPECT_EQ(cigarText(pairs[2].second), "5S45M");
    EXPECT_EQ(pairs[2].second->pos, 165u);
    expectRegionCovers(pairs, start, end);
}

TEST(ReadPairRealignment, NonOverlappingPathSwitchedOff)
{
    for (size_t keep : {3u, 1u}) {
        SCOPED_TRACE(keep);
        NonOverlappingFamily f;
        // The single pair's first mate clips past its mate's start, so that
        // only the pair count keeps it off the path.
        if (keep == 1)
            f.pairs = {{f.family.add(fields("p3", kFirstForward, 100, "50M12S", f.ref.substr(100, 62))),
                        f.pairs[1].second}};
        const ReadPairList before = f.pairs;
        UMIParam param;
        param.umi_tag = "RX";
        param.local_realign_nonoverlap = keep == 1 ? 1 : 0;   // one pair: the path never runs
        OwnedReads owned;
        int64_t start = 95, end = 205;
        EXPECT_EQ(realignReadPairs(param, start, end, f.pairs, owned, windowOf(f.ref)), 0u);
        EXPECT_EQ(f.pairs, before);
        EXPECT_TRUE(owned.empty());
        EXPECT_EQ(start, 95);
        EXPECT_EQ(end, 205);
    }
}

TEST(RealignHelpers, ScoreAndAlignedLength)
{
    SMITHWATERMAN::Parameters plain(1, -2, -6, -1);
    const std::string ref = "ACGTACGTAC";
    AlignmentScore s;
    // 2 clipped, 3 aligned (1 mismatch), 2-base deletion, 2 aligned, 1 clipped.
    EXPECT_EQ(scoreAlignment(plain, ref.data(), (int32_t)ref.size(), "NNACTCGN", 0, Cigar::parse("2S3M2D2M1S"), s),
              1 + 1 - 2 - 7 + 2);
    EXPECT_EQ(s.matches, 4);
    EXPECT_EQ(s.mismatches, 1);
    EXPECT_EQ(s.leadingClip, 2);
    EXPECT_EQ(s.trailingClip, 1);
    EXPECT_EQ(alignedLength(Cigar::parse("2S3M2D2=1X3I1S")), 6);
}

TEST(RealignHelpers, RunSmithWatermanRefusesEmptyInputAndUnknownStrategy)
{
    SMITHWATERMAN::Parameters plain(1, -2, -6, -1);
    Cigar cigar;
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&cigar);
    EXPECT_EQ(runSmithWaterman("ACGT", 0, "ACGT", 4, plain, result, SMITHWATERMAN::OVERHANG_CLIP), -1);
    EXPECT_EQ(runSmithWaterman("ACGT", 4, "ACGT", 4, plain, result, 7), -1);
    EXPECT_EQ(runSmithWaterman("ACGTTTGCA", 9, "GTTTG", 5, plain, result, SMITHWATERMAN::OVERHANG_CLIP), 0);
    EXPECT_EQ(result.offset, 2);
    EXPECT_EQ(cigar.toString(), "5M");
}

namespace {

// Two failing local alignments (the queries' first bases match nothing)
// around a successful one; returns what they wrote to standard error.
std::string alignmentsWithDebugOutput()
{
    SMITHWATERMAN::Parameters plain(1, -2, -6, -1);
    Cigar cigar;
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&cigar);
    const std::string ref = "TTACGTACCGATGCAGGTCA";
    testing::internal::CaptureStderr();
    const bool failed = runSmithWaterman(ref.data(), 20, "GGGGGGGTACCGATGCAGG", 19, plain, result,
                                         SMITHWATERMAN::OVERHANG_LOCAL) == -1 &&
                        runSmithWaterman(ref.data(), 20, "ACCGATGCAG", 10, plain, result,
                                         SMITHWATERMAN::OVERHANG_LOCAL) == 0 &&
                        runSmithWaterman(ref.data(), 12, "TTTTTTACGTAC", 12, plain, result,
                                         SMITHWATERMAN::OVERHANG_LOCAL) == -1;
    const std::string text = testing::internal::GetCapturedStderr();
    return failed ? text : "alignments did not fail as expected\n";
}

// The debug switch is read once per process: each setting runs in a child,
// which reports a difference on standard error.
int dbgSwChild(bool set, const std::string& expected)
{
    if (set)
        setenv("dbg_sw", "1", 1);
    else
        unsetenv("dbg_sw");
    const std::string text = alignmentsWithDebugOutput();
    if (text == expected)
        return 0;
    std::fputs(text.c_str(), stderr);
    return 1;
}

}  // namespace

TEST(RealignHelpersDeathTest, DbgSwPrintsNumberedFailingInputs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string expected = "dbg_sw: >ref0 20 1,-2,-6,-1 1024\n"
                                 "dbg_sw: TTACGTACCGATGCAGGTCA\n"
                                 "dbg_sw: >seq0 6S13M 4,17,6,19\n"
                                 "dbg_sw: GGGGGGGTACCGATGCAGG\n"
                                 "dbg_sw: >ref1 12 1,-2,-6,-1 1024\n"
                                 "dbg_sw: TTACGTACCGAT\n"
                                 "dbg_sw: >seq1 4S8M 0,8,4,12\n"
                                 "dbg_sw: TTTTTTACGTAC\n";
    EXPECT_EXIT(std::exit(dbgSwChild(true, expected)), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(dbgSwChild(false, "")), testing::ExitedWithCode(0), "");
}

TEST(ConsensusRecordRealignment, CigarEdges)
{
    struct Case {
        const char* in;
        int32_t offset;
        const char* out;
        int32_t outOffset;
    } cases[] = {
        {"5S3D20M", 10, "5S20M", 13},   // the position moves past the deletion
        {"3I20M", 0, "3S20M", 0},       // a leading insertion is a clip
        {"20M3I", 0, "20M3S", 0},
        {"20M3D5S", 4, "20M5S", 4},
        {"5S3D", 7, "5S3D", 7},         // two operations stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<uint32_t> ops;
        for (uint32_t w : Cigar::parse(c.in))
            ops.push_back(w);
        int32_t offset = c.offset;
        tidyRealignedEdges(ops, offset);
        Cigar out;
        for (uint32_t w : ops)
            out.pushBack(w);
        EXPECT_EQ(out.toString(), c.out);
        EXPECT_EQ(offset, c.outOffset);
    }
}

namespace {

std::string recordBases(const bam1_t* b)
{
    std::string s((size_t)b->core.l_seq, 'N');
    bam1_seq_unpack(s.size(), bam1_seq(b), s.data(), false);
    return s;
}

}  // namespace

TEST(ConsensusRecordRealignment, StrategiesAndWindow)
{
    const std::string ref = randomBases(1000, 16);
    UmiContext ctx(nullptr);
    ctx.refStart = 200;
    ctx.refEnd = 600;
    ctx.refBases.assign(ref.begin() + 200, ref.begin() + 600);
    // 90 bases of the reference, 8 that match nothing, then the 2 bases that
    // follow the 90: the clipped strategy keeps them aligned behind an
    // insertion (92 of 100 aligned, over 85%), where the local one would
    // have clipped the last 10 bases.
    const std::string junkTail = ref.substr(300, 90) + "GGGGGGGG" + ref.substr(390, 2);
    RecordPtr r = makeRecord(fields("c", 0, 280, "100M", junkTail));
    ctx.realignConsensusRecord(r.get(), 250, 450);
    EXPECT_EQ(r->core.pos, 300);
    EXPECT_EQ(bam1_cigar_string(r.get()), "90M8I2M");
    EXPECT_EQ(r->cached_end, 392u);
    EXPECT_EQ(r->core.bin, reg2bin(300, 392));
    // A deletion: the record grows a CIGAR word; bases and aux data follow.
    const std::string del = ref.substr(300, 50) + ref.substr(353, 50);
    RecordFields withTag = fields("d", 0, 300, "100M", del);
    withTag.aux = auxZ("RX", "ACGT");
    RecordPtr d = makeRecord(withTag);
    ctx.realignConsensusRecord(d.get(), 250, 450);
    EXPECT_EQ(d->core.pos, 300);
    EXPECT_EQ(bam1_cigar_string(d.get()), "50M3D50M");
    EXPECT_EQ(recordBases(d.get()), del);
    EXPECT_EQ(tagText(d.get(), "RX"), "RX:Z:ACGT");
    EXPECT_EQ(d->cached_end, 403u);
    // 40 bases that match nothing before 60 of the reference: neither
    // strategy aligns 85%, and the leading insertion is written as a clip.
    std::string junkHead = ref.substr(360, 40);
    for (char& c : junkHead)
        c = otherBase(c);
    RecordPtr h = makeRecord(fields("h", 0, 360, "100M", junkHead + ref.substr(400, 60)));
    ctx.realignConsensusRecord(h.get(), 250, 550);
    EXPECT_EQ(h->core.pos, 400);
    EXPECT_EQ(bam1_cigar_string(h.get()), "40S60M");
    // 43 bases of the reference, 9 that match nothing, then the 43rd base
    // again: the clipped strategy aligns the last base behind an insertion,
    // the local one clips the 10; 43 of 53 aligned either way, under 85%,
    // and the tie keeps the clipped alignment.
    std::string foreign = ref.substr(353, 9);
    for (char& c : foreign)
        c = otherBase(c);
    RecordPtr tie = makeRecord(fields("t", 0, 310, "53M", ref.substr(310, 43) + foreign + ref.substr(352, 1)));
    ctx.realignConsensusRecord(tie.get(), 250, 450);
    EXPECT_EQ(tie->core.pos, 310);
    EXPECT_EQ(bam1_cigar_string(tie.get()), "42M10I1M");
    // The request reaches past the fetched bases: only those are used, and
    // the overhang is clipped.
    RecordPtr edge = makeRecord(fields("e", 0, 560, "80M", ref.substr(560, 80)));
    ctx.realignConsensusRecord(edge.get(), 500, 700);
    EXPECT_EQ(edge->core.pos, 560);
    EXPECT_EQ(bam1_cigar_string(edge.get()), "40M40S");
    // Outside the fetched window: left as it was.
    RecordPtr outside = makeRecord(fields("o", 0, 700, "50M", ref.substr(700, 50)));
    ctx.realignConsensusRecord(outside.get(), 650, 800);
    EXPECT_EQ(outside->core.pos, 700);
    EXPECT_EQ(bam1_cigar_string(outside.get()), "50M");
}

// The matrices are shared and the record workspace is per thread: eight
// threads at once give the single thread's alignments.
TEST(ConsensusRecordRealignment, SameOnEightThreads)
{
    const std::string ref = randomBases(1000, 17);
    UmiContext ctx(nullptr);
    ctx.refStart = 0;
    ctx.refEnd = 1000;
    ctx.refBases.assign(ref.begin(), ref.end());
    expectSameOnEightThreads([&](std::vector<double>& out) {
        for (int i = 0; i < 20; ++i) {
            const int32_t at = 100 + 30 * i;
            const std::string del = ref.substr((size_t)at, 40) + ref.substr((size_t)at + 42 + i % 3, 60);
            RecordPtr r = makeRecord(fields("c", 0, at, "100M", del));
            ctx.realignConsensusRecord(r.get(), (uint32_t)at - 20, (uint32_t)at + 130);
            out.push_back(r->core.pos);
            for (uint32_t k = 0; k < r->core.n_cigar_op; ++k)
                out.push_back(bam1_cigar_word(bam1_cigar(r.get()), k));
            // A family of pairs disagreeing on the same deletion.
            TestFamily family;
            ReadPairList pairs = {
                {family.add(fields("p", kFirstForward, at, "40M2D40M", ref.substr((size_t)at, 40) +
                                                                           ref.substr((size_t)at + 42, 40))),
                 family.add(fields("p", kSecondReverse, at + 20, "20M60S", ref.substr((size_t)at + 20, 20) +
                                                                               ref.substr((size_t)at + 42, 60)))},
                {family.add(fields("q", kFirstForward, at, "40M2D40M", ref.substr((size_t)at, 40) +
                                                                           ref.substr((size_t)at + 42, 40))),
                 family.add(fields("q", kSecondReverse, at + 20, "20M2D60M", ref.substr((size_t)at + 20, 20) +
                                                                                 ref.substr((size_t)at + 42, 60)))}};
            UMIParam param;
            OwnedReads owned;
            int64_t start = at, end = at + 102;
            out.push_back(realignReadPairs(param, start, end, pairs, owned, windowOf(ref)));
            out.push_back((double)start);
            out.push_back((double)end);
            for (const auto& [a, b] : pairs)
                out.push_back((double)a->pos * 1000 + b->pos);
        }
    });
}
