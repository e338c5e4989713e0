// Consensus haplotypes of read clips: clips aligned to a consensus, leading
// indels anchored, and windows called from cluster consensuses (alleles,
// haplotype lists, support, the re-expression of one haplotype through the
// other, base checks and the haplotype-BAM records with their ZH names).
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/sv/longread/SvCaller.h"
#include "algo/vcall/HapBamWriter.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"

namespace {

const std::string kDir = VARIANT_TEST_SOURCE_DIR + "/algo/sv/longread";

// A read holding bases, with qualities so that records can be made of it.
struct TestRead {
    // The read's pointers lead into the strings of this same object. A copied TestRead would still
    // point into the first one's strings, so each test builds its reads in place and keeps them
    // alive as long as the clips made from them.
    Read read;
    std::string bases, quals, name;
    TestRead(const std::string& b, const std::string& n = "r") : bases(b), quals(b.size(), 30), name(n)
    {
        read.bases = (const uint8_t*)bases.data();
        read.quals = (const uint8_t*)quals.data();
        read.len = (int32_t)bases.size();
        read.qname = name.c_str();
        read.tid = 0;
    }
};

// Takes n draws from rng, so what a test gets depends on its seed and on every draw made before.
// Adding or reordering a call shifts all later sequences of that test, and the expected positions
// that hang on chance matches with them.
std::string randomSeq(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// ref without [at, at + n).
std::string deleted(const std::string& ref, size_t at, size_t n) { return ref.substr(0, at) + ref.substr(at + n); }

// The clip spans the whole read, [0, len), and keeps a pointer to r.read without owning it, so r
// has to outlive the clip.
AlignedClip clipOf(TestRead& r, bool bothEnds = true)
{
    AlignedClip c;
    c.read = &r.read;
    c.soff = 0;
    c.eoff = r.read.len;
    c.bothEnds = bothEnds;
    return c;
}

// What one alignment must yield. nGap counts the gaps, nExt sums their bases and maxGap is the
// longest: 10D30M20D gives 2, 30 and 20. Clipped bases count as a gap too, so 8S40M gives 1, 8 and
// 8. [cstart, cend) is the stretch of the consensus covered, which takes in the overhangs when
// they are written as deletions.
struct AlignCase {
    const char* what;
    std::string clip;
    bool asIndel;
    const char* cigar;
    int32_t cstart, cend, nMatch, nMismatch, nGap, nExt, maxGap;
};

TEST(SvCallAlignToConsensus, CigarAnchorAndCounts)
{
    std::mt19937 rng(11);
    std::string cons = randomSeq(rng, 60);
    // A chance match of the last bases would give the trailing gap a second place.
    cons[59] = cons[39] == 'A' ? 'C' : 'A';
    // The first 40 bases with the one at offset 20 changed: 39 matches and 1 mismatch. The change
    // lies far enough from both ends that clipping it away would cost more matches than the
    // mismatch does.
    std::string mismatched = cons.substr(0, 40);
    mismatched[20] = mismatched[20] == 'A' ? 'C' : 'A';
    const std::string extra = "GGGGGGGG";
    // The numbers follow from the slices. Leaving out offsets 25 to 27 makes a clip of 57 bases,
    // hence 25M3D32M with cend still 60. An insertion loses no consensus base, so 30M5I30M keeps
    // 60 matches.
    const AlignCase cases[] = {
        {"whole", cons, false, "60M", 0, 60, 60, 0, 0, 0, 0},
        {"inside", cons.substr(10, 30), false, "30M", 10, 40, 30, 0, 0, 0, 0},
        {"inside, overhangs as indels", cons.substr(10, 30), true, "10D30M20D", 0, 60, 30, 0, 2, 30, 20},
        {"one mismatch", mismatched, false, "40M", 0, 40, 39, 1, 0, 0, 0},
        {"deletion", cons.substr(0, 25) + cons.substr(28), false, "25M3D32M", 0, 60, 57, 0, 1, 3, 3},
        {"insertion", cons.substr(0, 30) + "TTTTT" + cons.substr(30), false, "30M5I30M", 0, 60, 60, 0, 1, 5, 5},
        {"leading overhang clipped", extra + cons.substr(0, 40), false, "8S40M", 0, 40, 40, 0, 1, 8, 8},
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestRead r(c.clip);
        AlignedClip a = clipOf(r);
        alignToConsensus(cons, a, false, c.asIndel);
        EXPECT_EQ(a.cigar.toString(), c.cigar);
        EXPECT_EQ(a.cstart, c.cstart);
        EXPECT_EQ(a.cend, c.cend);
        EXPECT_EQ(a.nMatch, c.nMatch);
        EXPECT_EQ(a.nMismatch, c.nMismatch);
        EXPECT_EQ(a.nGap, c.nGap);
        EXPECT_EQ(a.nExt, c.nExt);
        EXPECT_EQ(a.maxGap, c.maxGap);
    }
}

// A clip equal to its consensus is aligned without the engine: the result
// must be the engine's own, under both strategies, at lengths the banded
// fills take, and with a base (N) the engines may not score as a match.
TEST(SvCallAlignToConsensus, AClipEqualToTheConsensusAlignsAsTheEngineDoes)
{
    std::mt19937 rng(21);
    std::vector<std::string> sequences;
    for (int length : {1, 7, 300, 5000})
        sequences.push_back(randomSeq(rng, length));
    // A 40-base sequence with an N in the middle, so that a shortcut writing one long match is
    // held against whatever the engine makes of an N opposite an N.
    sequences.push_back(randomSeq(rng, 40));
    sequences.back()[20] = 'N';
    for (const std::string& cons : sequences)
        for (bool asIndel : {false, true}) {
            const int32_t length = (int32_t)cons.size();
            SCOPED_TRACE(cons.substr(0, 50) + (asIndel ? " overhangs as indels" : " clipped"));
            TestRead r(cons);
            AlignedClip a = clipOf(r);
            alignToConsensus(cons, a, false, asIndel);
            Cigar engine;
            // asIndel picks the same overhang strategy here as it does inside alignToConsensus;
            // with the two out of step, the comparison below would set different alignments
            // against each other.
            SMITHWATERMAN::SWPairwiseAlignment sw(asIndel ? SMITHWATERMAN::OVERHANG_GAP : SMITHWATERMAN::OVERHANG_CLIP);
            SMITHWATERMAN::SWPairwiseAlignmentResult res(&engine);
            // The stage's clip scoring.
            SMITHWATERMAN::Parameters scoring(1, -4, -6, -1);
            scoring.skipFarCells = true;
            sw.align(res, (const uint8_t*)cons.data(), length, (const uint8_t*)cons.data(), length, scoring);
            EXPECT_EQ(a.cigar.toString(), engine.toString());
            EXPECT_EQ(a.cstart, res.offset);
        }
}

TEST(SvCallAlignToConsensus, ReverseClipsAndClipsWithoutBases)
{
    std::mt19937 rng(12);
    const std::string cons = randomSeq(rng, 50);
    // The read holds the reverse complement of the consensus. With rev set the clip is turned back
    // before it is aligned, which is why all 50 bases match.
    TestRead r(reverseComplement(cons), "rc");
    AlignedClip a = clipOf(r);
    a.rev = true;
    alignToConsensus(cons, a, false, true);
    EXPECT_EQ(a.cigar.toString(), "50M");
    EXPECT_EQ(a.nMatch, 50);

    // No bases: the statistics are cleared and the last cigar stays.
    a.soff = 10;
    // With soff 10 and eoff 5 the range is empty. A cigar read after such a call still belongs to
    // the earlier alignment, so the zero match count is what tells the two situations apart.
    a.eoff = 5;
    a.rev = false;
    alignToConsensus(cons, a, false, true);
    EXPECT_EQ(a.cigar.toString(), "50M");
    EXPECT_EQ(a.nMatch, 0);
    EXPECT_EQ(a.cstart, 0);

    testing::internal::CaptureStderr();
    AlignedClip b = clipOf(r);
    b.rev = true;
    // The third argument asks for the report on stderr, which the other calls in these tests leave
    // off. The text carries the read's name, the covered range and every counter, and is compared
    // in full.
    alignToConsensus(cons, b, true, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Clip rc align to anchor at 0-50, cigar 50M, nMatch=50 nMismatch=0 nGap=0 nExt=0 maxGap=0\n");
}

// cons with one base inserted and one deleted in turn every gap bases: the
// clip whose matches break into the most runs for their count.
std::string spacedIndels(const std::string& cons, size_t gap)
{
    // At odd multiples of gap a base unlike the next one is inserted, at even multiples the base
    // is left out. With gap 12 and 700 bases there are 58 such places, 29 of each kind, so the
    // length stays 700 while the diagonal moves by one base and back.
    std::string out;
    for (size_t i = 0; i < cons.size(); ++i) {
        if (i > 0 && i % gap == 0 && (i / gap) % 2 == 0)
            continue;
        if (i > 0 && i % gap == 0)
            out += cons[i] == 'A' ? 'C' : 'A';
        out += cons[i];
    }
    return out;
}

// cons with each base changed at rate sub and an indel started at rate gap.
std::string mutated(std::mt19937& rng, const std::string& cons, double sub, double gap)
{
    // One draw decides the indel: below gap / 2 the base is dropped, from there up to gap a random
    // base goes in before it. A second draw decides the substitution. Adding 1 to 3 to the base's
    // index modulo 4 always lands on another base: C, index 1, becomes G, T or A.
    std::uniform_real_distribution<double> u(0, 1);
    std::string out;
    for (size_t i = 0; i < cons.size(); ++i) {
        const double r = u(rng);
        if (r < gap / 2)
            continue;
        if (r < gap)
            out += "ACGT"[rng() % 4];
        out += u(rng) < sub ? "ACGT"[(std::string("ACGT").find(cons[i]) + 1 + rng() % 3) % 4] : cons[i];
    }
    return out;
}

// The bound never undercuts the matches of the alignment itself, whatever
// the overhangs; so a clip it rejects at the clip-matching threshold is one
// the alignment rejects too. Spaced indels break the most q-grams for their
// matches (the bound comes within a few matches of theirs); the sweep of
// divergences crosses the threshold.
TEST(SvCallConsensusGrams, NeverExcludesTheMatchesOfTheAlignment)
{
    std::mt19937 rng(21);
    const std::string cons = randomSeq(rng, 700);
    // A run of 120 Ns inside otherwise random sequence, given as both consensus and clip further
    // down. The bound has to hold there whether or not the aligner counts N against N as a match.
    std::string withN = cons;
    withN.replace(200, 120, std::string(120, 'N'));
    std::string lower = cons;
    for (char& c : lower)
        c = (char)tolower(c);
    struct Pair {
        std::string what, cons, clip;
    };
    std::vector<Pair> pairs = {
        {"identical", cons, cons},
        {"indels every 12 bases", cons, spacedIndels(cons, 12)},
        {"indels every 30 bases", cons, spacedIndels(cons, 30)},
        {"indels every 40 bases", cons, spacedIndels(cons, 40)},
        {"clip inside", cons, cons.substr(100, 450)},
        {"clip past the end", cons, cons.substr(300) + randomSeq(rng, 300)},
        {"unrelated", cons, randomSeq(rng, 700)},
        {"unrelated, shorter", cons, randomSeq(rng, 300)},
        {"one base repeated", std::string(500, 'A'), std::string(520, 'A')},
        {"Ns on both", withN, withN},
        {"other case", lower, cons},
    };
    // Divergence grows with k: k = 0 gives an unchanged copy, k = 39 a substitution rate of 0.156
    // and an indel rate of 0.078. The steps are small so that some clips fall close to the
    // threshold on either side.
    for (int k = 0; k < 40; ++k)
        pairs.push_back({"mutated " + std::to_string(k), cons, mutated(rng, cons, 0.004 * k, 0.002 * k)});
    const double identity = 0.95;
    int rejected = 0, passed = 0;
    for (const Pair& pr : pairs) {
        const ConsensusGrams grams(pr.cons);
        TestRead r(pr.clip);
        const int32_t n = (int32_t)pr.clip.size();
        // The threshold is taken from the longer of the two sequences. For 700 bases it is 665
        // matches, so the 450-base clip from inside the consensus cannot reach it although every
        // one of its bases fits.
        const int64_t least = (int64_t)std::ceil(identity * (double)std::max<size_t>(pr.clip.size(), pr.cons.size()));
        // True means that the alignment is sure to have fewer than least matches. False promises
        // nothing: such a clip may still turn out below the threshold once it is aligned.
        const bool excluded = grams.fewerMatches(pr.clip.data(), n, least);
        (excluded ? rejected : passed)++;
        for (bool asIndel : {false, true}) {
            SCOPED_TRACE(pr.what + (asIndel ? ", overhangs as indels" : ""));
            AlignedClip a = clipOf(r);
            alignToConsensus(pr.cons, a, false, asIndel);
            // Asked about the very number of matches the alignment found, the bound must not claim
            // that there are fewer. This is the strict half of the test, as it applies to every
            // pair and not just to the rejected ones.
            EXPECT_FALSE(grams.fewerMatches(pr.clip.data(), n, a.nMatch)) << a.cigar.toString();
            if (excluded) {
                EXPECT_LT(a.nMatch, least) << a.cigar.toString();
            }
        }
    }
    // Of the 51 pairs a fair number has to land on each side. A bound that rejected nothing would
    // meet the checks above without being of any use.
    EXPECT_GT(rejected, 5);
    EXPECT_GT(passed, 5);
}

TEST(SvCallCigars, LeadingIndelsAnchorAndLinkedIndels)
{
    // A leading indel changes places with one base of the match after it: 3I10M becomes 1M3I9M,
    // and a 1M is used up whole, as in 2I1M3D5M. Without a leading indel, or with no match
    // directly behind it, the cigar stays as it is.
    const std::pair<const char*, const char*> anchors[] = {
        {"5D1M40M", "1M5D40M"}, {"3I10M", "1M3I9M"}, {"2I1M3D5M", "1M2I3D5M"},
        {"10M5D", "10M5D"},     {"5D", "5D"},        {"5D3I10M", "5D3I10M"},
    };
    for (const auto& [in, want] : anchors) {
        Cigar c = Cigar::parse(in);
        anchorLeadingIndel(c);
        EXPECT_EQ(c.toString(), want) << in;
    }
    // Linked means an insertion and a deletion side by side, in either order, both at least m
    // long. 40I39D fails at 40 by one base, and 40I10M40D fails because a match lies between the
    // two.
    const std::tuple<const char*, int32_t, bool> linked[] = {
        {"10M40I40D10M", 40, true}, {"10M40I39D10M", 40, false}, {"10M40D45I10M", 40, true},
        {"40I10M40D", 40, false},   {"10M5I50D10M", 5, true},
    };
    for (const auto& [text, m, want] : linked)
        EXPECT_EQ(hasLinkedIndel(Cigar::parse(text), m), want) << text << " " << m;
}

// A window [1000, 1000 + ref length) of contig "1" called from consensuses.
class SvCallFromConsensus : public ::testing::Test {
protected:
    SvCallFromConsensus()
    {
        contigs.list.push_back({"1", 0, 100000});
        contigs.index["1"] = 0;
    }

    // Consensus k becomes a cluster whose clips carry nothing but their bothEnds flag, one for
    // each entry of clips[k], so clips needs an entry for every consensus. The reference bases
    // come in as a string, so the caller gets no reference handle. A new caller is built from
    // param on each call; settings changed between calls therefore take effect.
    std::deque<SVCalledCandidate> call(const std::string& ref, const std::vector<std::string>& consensuses,
                                       const std::vector<std::vector<bool>>& clips, bool combine = true,
                                       bool noBaseCheck = false, bool halfWeight = false)
    {
        SvCaller caller(param, nullptr, contigs);
        SvCaller::Engine engine(caller);
        std::vector<ClipCluster> clusters;
        for (size_t k = 0; k < consensuses.size(); ++k) {
            clusters.emplace_back(consensuses[k], std::vector<AlignedClip>());
            for (bool both : clips[k]) {
                AlignedClip c;
                c.bothEnds = both;
                clusters.back().second.push_back(c);
            }
        }
        std::deque<SVCalledCandidate> out;
        engine.callFromConsensus(0, 1000, 1000 + (int64_t)ref.size(), ref, {}, clusters, {}, combine, noBaseCheck,
                                 halfWeight, out);
        return out;
    }

    LongReadSV::Param param;
    SvContigs contigs;
    std::mt19937 rng{21};
};

TEST_F(SvCallFromConsensus, DeletionRecordFields)
{
    const std::string ref = randomSeq(rng, 400);
    // The first cluster equals the reference and is counted as haplotype 0, which gives the
    // reference allele its support of 2. The deletion's cluster is then haplotype 1 with support
    // 3, and phaseMode is 2 for the two haplotypes.
    const std::deque<SVCalledCandidate> out = call(ref, {ref, deleted(ref, 200, 60)}, {{true, true}, {true, true, true}});
    ASSERT_EQ(out.size(), 1u);
    const SVCalledCandidate& r = out[0];
    EXPECT_EQ(r.bnds[0].tid, 0);
    // Positions are 0-based. The deletion starts at offset 200, so the last base before it is 1000
    // + 199 = 1199, and the first base after its 60 bases is 1260, which is 61 further on.
    EXPECT_EQ(r.bnds[0].pos, 1199u);
    EXPECT_TRUE(r.bnds[0].ori);
    EXPECT_EQ(r.bnds[1].pos, 1199u + 61);
    EXPECT_FALSE(r.bnds[1].ori);
    EXPECT_TRUE(r.isSplit);
    EXPECT_EQ(r.len, 0);
    EXPECT_EQ(r.consensuses, std::vector<std::string>{ref.substr(199, 1)});
    EXPECT_EQ(r.alleleDepths, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(r.alleleHaps, (std::vector<std::vector<int32_t>>{{0}, {1}}));
    EXPECT_EQ(r.phaseSetId, "1_1000_1400");
    EXPECT_EQ(r.phaseMode, 2);
    EXPECT_EQ(r.callFlags, 0);
    EXPECT_EQ(r.clusterId, -1);
    EXPECT_EQ(r.regionId, -1);
}

TEST_F(SvCallFromConsensus, AllelesAndSupport)
{
    const std::string ref = randomSeq(rng, 400);
    std::string withN = ref, lower = ref;
    // Offset 230 lies within the deleted stretch [200, 260), so the odd base is part of the
    // reference allele but missing from the consensus.
    withN[230] = 'N';
    lower[230] = 'a';
    struct Case {
        const char* what;
        std::string ref;
        std::vector<std::string> consensuses;
        std::vector<std::vector<bool>> clips;
        bool noBaseCheck, halfWeight;
        // Per record: position, alleles, haplotype lists, support.
        std::vector<std::tuple<uint32_t, std::vector<std::string>, std::vector<std::vector<int32_t>>,
                               std::vector<int32_t>>>
            records;
    };
    const std::string ins = randomSeq(rng, 45);
    // Alleles at one position are written over the same reference span. With deletions of 60 and
    // 50 bases the span is 61, the anchor and 60 more, so the shorter deletion keeps the anchor
    // and the ten bases from offset 250. In the half-weight mode a clip with both ends counts 2
    // and another counts 1, and the sum is halved in integers: (3 + 2) / 2 = 2, and a single clip
    // with both ends gives 1.
    const Case cases[] = {
        {"two clusters equal to the reference", ref, {ref, ref}, {{true}, {true, true}}, false, false, {}},
        {"shared deletion: one allele", ref, {deleted(ref, 200, 60), deleted(ref, 200, 60)},
         {{true}, {true, true}}, false, false, {{1199, {ref.substr(199, 1)}, {{0}, {1, 2}}, {0, 3}}}},
        {"50 and 60 bases: L = 61, the shorter padded", ref, {deleted(ref, 200, 60), deleted(ref, 200, 50)},
         {{true}, {true}}, false, false,
         {{1199, {ref.substr(199, 1), ref.substr(199, 1) + ref.substr(250, 10)}, {{0}, {1}, {2}}, {0, 1, 1}}}},
        {"insertion", ref, {ref.substr(0, 300) + ins + ref.substr(300)}, {{true}}, false, false,
         {{1299, {ref.substr(299, 1) + ins}, {{0}, {1}}, {0, 1}}}},
        {"below min_sv_size", ref, {deleted(ref, 200, 39)}, {{true}}, false, false, {}},
        {"half weight: (3 + 2) / 2", ref, {deleted(ref, 200, 60)}, {{false, false, false, true}}, false, true,
         {{1199, {ref.substr(199, 1)}, {{0}, {1}}, {0, 2}}}},
        {"full weight counts clips", ref, {deleted(ref, 200, 60)}, {{false, false, false, true}}, false, false,
         {{1199, {ref.substr(199, 1)}, {{0}, {1}}, {0, 4}}}},
        {"N in the deleted bases: dropped", withN, {deleted(withN, 200, 60)}, {{true}}, false, false, {}},
        {"lower case in the deleted bases: dropped", lower, {deleted(lower, 200, 60)}, {{true}}, false, false, {}},
        {"N kept without the base check", withN, {deleted(withN, 200, 60)}, {{true}}, true, true,
         {{1199, {withN.substr(199, 1)}, {{0}, {1}}, {0, 1}}}},
        {"leading deletion anchored on the first base", ref, {ref.substr(60)}, {{true}}, false, false,
         {{1000, {ref.substr(0, 1)}, {{0}, {1}}, {0, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::deque<SVCalledCandidate> out = call(c.ref, c.consensuses, c.clips, true, c.noBaseCheck, c.halfWeight);
        // Has to stop the test on a mismatch, since the loop below indexes c.records by the number
        // of calls returned.
        ASSERT_EQ(out.size(), c.records.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const auto& [pos, alleles, haps, support] = c.records[i];
            EXPECT_EQ(out[i].bnds[0].pos, pos);
            EXPECT_EQ(out[i].consensuses, alleles);
            EXPECT_EQ(out[i].alleleHaps, haps);
            EXPECT_EQ(out[i].alleleDepths, support);
            // One for each consensus and one for the reference haplotype. The case whose clusters
            // equal the reference has no records, so it does not come this far.
            EXPECT_EQ(out[i].phaseMode, (int32_t)c.consensuses.size() + 1);
        }
    }
}

TEST_F(SvCallFromConsensus, OneHaplotypeReexpressedThroughTheOther)
{
    const std::string ref = randomSeq(rng, 800);
    // Deletions of 50 and 45 bases at 100: the 45-base haplotype aligns better
    // to the other (a 5-base gap) than to the reference, giving 5I 50D.
    const std::vector<std::string> near = {deleted(ref, 100, 50), deleted(ref, 100, 45)};
    // Each with one deletion of 50 and one of 45, swapped at 600.
    const std::vector<std::string> swapped = {deleted(deleted(ref, 600, 45), 100, 50),
                                              deleted(deleted(ref, 600, 50), 100, 45)};
    using Records = std::vector<std::pair<uint32_t, std::vector<std::vector<int32_t>>>>;
    // Taken alone, haplotype 2's 45-base deletion is placed one base further left, at 1098, and
    // splits the call into two records. Through haplotype 1 its cigar becomes 100M5I50D650M, which
    // starts at the same place as 100M50D650M, and the two share one record at 1099. These
    // positions depend on the bases the seed gives.
    struct Case {
        const char* what;
        std::vector<std::string> consensuses;
        int32_t minSvSize;
        bool combine;
        Records records;
        const char* line;
    } cases[] = {
        {"accepted: both at one position", near, 40, true, {{1099, {{0}, {1}, {2}}}},
         "comine hap2tohap1(100M5I650M) on hap1 cigar(100M50D650M) and get final hap2 cigar 100M5I50D650M\n"},
        {"refused: 5I next to 50D is linked at min_sv_size 5", near, 5, true,
         {{1098, {{0, 1}, {2}}}, {1099, {{0, 2}, {1}}}}, "newStart!=0 or hasLinkedIndel in combined cigar, skip\n"},
        {"not combined", near, 40, false, {{1098, {{0, 1}, {2}}}, {1099, {{0, 2}, {1}}}}, ""},
        // Haplotype 2 takes haplotype 1's deletion at 598, not the reverse.
        {"equal longest indels: haplotype 2 re-expressed", swapped, 40, true,
         {{1099, {{0}, {1}, {2}}}, {1598, {{0}, {1, 2}}}}, "hap 2 align to hap1 at 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the call, because the caller is built from param there. The debug level is
        // what brings out the messages that are compared below.
        param.min_sv_size = c.minSvSize;
        param.debug = 2;
        testing::internal::CaptureStderr();
        const std::deque<SVCalledCandidate> out = call(ref, c.consensuses, {{true}, {true}}, c.combine);
        const std::string err = testing::internal::GetCapturedStderr();
        Records got;
        for (const SVCalledCandidate& r : out)
            got.emplace_back(r.bnds[0].pos, r.alleleHaps);
        EXPECT_EQ(got, c.records);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(err.find("align to hap") != std::string::npos, c.combine);
    }
}

TEST_F(SvCallFromConsensus, DebugLines)
{
    const std::string ref = randomSeq(rng, 300);
    param.debug = 2;
    testing::internal::CaptureStderr();
    call(ref, {deleted(ref, 100, 40)}, {{true, false}});
    const std::string err = testing::internal::GetCapturedStderr();
    // The score is made of 260 matched bases at 4 each, 50 for the first deleted base and 1 for
    // each of the 39 others: 1040 - 50 - 39 = 951.
    const std::string expected = "hap 1 align to ref at 0, cigar 100M40D160M, matching score (" +
                                 std::to_string(4 * 260 - 50 - 39) + ") \nH0 : bases=" + ref;
    EXPECT_EQ(err.substr(0, expected.size()), expected);
    // The event is printed 1-based, so the anchor at 1099 appears as 1100. The reference allele is
    // the anchor and the 40 deleted bases with a star after it, the other allele the anchor alone.
    // Just the head and the tail of the output are compared, so lines between them may change.
    const std::string events = "Events at loc 1100\n[" + ref.substr(99, 41) + "*, " + ref.substr(99, 1) +
                               "]\n0\t: 0\n1\t: 2\n";
    EXPECT_EQ(err.substr(err.size() - events.size()), events);
}

// The haplotype-BAM records of a call over the hand-made reads of
// svcaller_clips.py: reads over [1000, 5000), some missing [3000, 4000).
class SvCallHaplotypeBam : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the tests share the files that the script
    // writes.
    static void SetUpTestSuite()
    {
        const CommandResult r = runCommand({"/usr/bin/python3", kDir + "/svcaller_clips.py", dir().path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // A function-local static: it is created on first use, in time for the suite's set-up, and
    // lasts until the program ends, so every fixture finds the same directory.
    static ScratchDir& dir()
    {
        static ScratchDir d;
        return d;
    }

    SvCallHaplotypeBam()
        : bams({dir().file("clips.bam")}), cache(bams.handles, {}), reference(dir().file("ref.fa").c_str()),
          edit(cache.getHeader())
    {
        // The contigs have to be filled in before the caller is made with them. The caller's
        // hapBam is a plain pointer; the fixture keeps ownership of the writer.
        reference.getContigs(contigs.list, contigs.index);
        writer = std::make_unique<HapBamWriter>(cache.getHeader(), edit, WriterOptions());
        caller = std::make_unique<SvCaller>(param, &reference, contigs, &cache);
        caller->hapBam = writer.get();
        engine = std::make_unique<SvCaller::Engine>(*caller);
        // Contig first, then the window, then the clips: the reads have to be loaded over [1000,
        // 5000) before getReadClips can cut pieces from them.
        engine->reads->setContig("1");
        engine->reads->advance(1000, 5000);
        engine->getReadClips(*engine->reads, 1000, 5000, false, {}, 1000, 5000, reads, names, pieces);
    }
    // Returns a copy of the first piece cut from the named read. A missing name is recorded with
    // ADD_FAILURE, as the fatal assertions cannot be used in a function that returns a value; the
    // test then goes on with an empty clip.
    AlignedClip piece(const std::string& name)
    {
        for (const AlignedClip& p : pieces)
            if (name == p.read->qname)
                return p;
        ADD_FAILURE() << name;
        return AlignedClip();
    }
    // Bases of [from, to), 0-based. The string is sized beforehand because fetch writes straight
    // into it. The difference is unsigned, so from must not lie beyond to.
    std::string refBases(uint32_t from, uint32_t to)
    {
        std::string s(to - from, 'N');
        EXPECT_EQ(reference.fetch("1", from, to, s.data()), (int64_t)(to - from));
        return s;
    }

    // Members are built in the order declared here and destroyed in reverse: the cache needs the
    // open handles and the header edit needs the cache's header, while the engine goes before the
    // caller, and the caller before the writer and the cache it points to.
    OpenedBams bams;
    ReadCache cache;
    FAHandle reference;
    BamHeaderEdit edit;
    SvContigs contigs;
    LongReadSV::Param param;
    std::unique_ptr<HapBamWriter> writer;
    std::unique_ptr<SvCaller> caller;
    std::unique_ptr<SvCaller::Engine> engine;
    std::vector<Read*> reads;
    std::map<std::string, ReadSvClip> names;
    std::vector<AlignedClip> pieces;
};

TEST_F(SvCallHaplotypeBam, RecordsAndTheirZhNames)
{
    const std::string window = refBases(1000, 5000);
    std::vector<ClipCluster> clusters(2);
    // The window without [3000, 4000), 3000 bases long. Its alignment, 1999M1000D1001M, uses those
    // 3000 bases and spans the window's 4000, with the deletion placed one base to the left of the
    // cut.
    clusters[0].first = refBases(1000, 3000) + refBases(4000, 5000);
    for (const char* name : {"split1", "split2", "split3"})
        clusters[0].second.push_back(piece(name));
    // The second cluster equals the window, so it is counted as haplotype 0 and its two clips
    // support the reference allele, though it comes after the deletion's cluster.
    clusters[1].first = window;
    for (const char* name : {"fwd900", "rev900"})
        clusters[1].second.push_back(piece(name));
    // This clip goes to neither allele: the depths stay at 2 and 3. It still gets a record, under
    // haplotype -1.
    const std::vector<AlignedClip> unsupporting = {piece("ns4990")};

    // Both modes run on the same engine. Mode 1 comes first, so that hapRecords is seen to stay
    // empty before mode 0 fills it.
    for (int32_t mode : {1, 0}) {
        SCOPED_TRACE(mode);
        caller->param.group_mode = mode;
        std::deque<SVCalledCandidate> out;
        engine->callFromConsensus(0, 1000, 5000, window, reads, clusters, unsupporting, true, false, false, out);
        ASSERT_EQ(out.size(), 1u);
        // 1000 deleted bases lie between the two positions, which are the last base before the
        // deletion and the first one after it.
        EXPECT_EQ(out[0].bnds[1].pos - out[0].bnds[0].pos, 1001u);
        EXPECT_EQ(out[0].alleleDepths, (std::vector<int32_t>{2, 3}));
        EXPECT_EQ(out[0].phaseSetId, "1_1000_5000");
        if (mode != 0) {
            EXPECT_TRUE(engine->hapRecords.empty());
            continue;
        }
        // Haplotypes, the unsupporting clip, then each haplotype's clips.
        const std::vector<std::string> zh = {"A1000_5000_H0",  "A1000_5000_H1", "A1000_5000_H-1",
                                             "A1000_5000_H0",  "A1000_5000_H0", "A1000_5000_H1",
                                             "A1000_5000_H1", "A1000_5000_H1"};
        // Two haplotypes, one unsupporting clip, two clips of haplotype 0 and three of haplotype 1
        // make eight records. The order matters, since the checks below pick records by index.
        ASSERT_EQ(engine->hapRecords.size(), zh.size());
        for (size_t i = 0; i < zh.size(); ++i) {
            const variant::bam1_t* b = engine->hapRecords[i];
            const uint8_t* tag = variant::bam1_aux_find(b, "ZH");
            ASSERT_NE(tag, nullptr);
            // The pointer leads to the tag's type byte, Z for a string; the text itself starts one
            // byte later and ends in a null byte.
            EXPECT_EQ(tag[0], 'Z');
            EXPECT_EQ(std::string((const char*)tag + 1), zh[i]) << i;
            EXPECT_GE(b->core.pos, 1000) << i;
            EXPECT_EQ(b->core.tid, 0) << i;
        }
        // Haplotype 1 carries the deletion; its clips are placed through it.
        EXPECT_EQ(cigarToString(variant::bam1_cigar(engine->hapRecords[1]), engine->hapRecords[1]->core.n_cigar_op),
                  "1999M1000D1001M");
        // Index 5 is the first clip of haplotype 1, after the two haplotypes, the unsupporting
        // clip and haplotype 0's two clips.
        EXPECT_EQ(engine->hapRecords[5]->core.pos, 1000);
    }
}

} // namespace
