// The long-read calling helpers on hand-made data: consensus votes, k-mer
// matching of one-sided clips, candidate batches, base helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/sv/longread/SvCaller.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

namespace {

// A read made from bases and a CIGAR text, on contig 0 at position 0.
struct TestRead {
    // The record holds raw pointers into bases, name and cigar below, so a TestRead must stay
    // where it was built. A copy or a move would leave them aimed at the old object, and short
    // strings keep their text inside the object itself. The tests therefore use locals or a deque,
    // not a vector.
    Read read;
    std::string bases;
    std::string name;
    std::vector<uint32_t> cigar;
    TestRead(const std::string& b, const std::string& cigarText, bool reverse = false, const std::string& n = "r")
        : bases(b), name(n)
    {
        // The length of the bases is not checked against the CIGAR, so a test may pair any bases
        // with any text.
        const Cigar c = Cigar::parse(cigarText);
        cigar.assign(c.begin(), c.end());
        read.bases = (const uint8_t*)bases.data();
        read.len = (int32_t)bases.size();
        read.qname = name.c_str();
        read.cigar = (const uint8_t*)cigar.data();
        read.n_cigar_op = (uint32_t)cigar.size();
        // 0x10 is the SAM flag bit of a record on the reverse strand.
        read.flag = reverse ? 0x10 : 0;
        read.tid = 0;
    }
};

// Draws one number per base, so the seed and the order of calls fix the sequences of a test; an
// added call shifts those after it.
std::string randomSeq(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// One clip's vote: its bases, its alignment to the consensus, and the consensus position where
// that alignment starts.
struct Vote {
    const char* bases;
    const char* cigar;
    int32_t cstart;
};

struct ConsensusCase {
    const char* what;
    const char* consensus;
    std::vector<Vote> clips;
    const char* expected;
};

TEST(SvCallerConsensus, VotesPerPositionBuildTheNewConsensus)
{
    // In the insertion case 2M3I2M lays ACTTTGT out as A, C, inserted TTT, G, T. The insertion is
    // held until the next matched base and written after it, so position 2 gets GTTT twice against
    // one G, and the result is AC + GTTT + T. Ties go to the smaller string: GTT comes before T
    // but after G and C, and a deletion, being empty, comes before them all.
    const std::vector<ConsensusCase> cases = {
        {"agreeing clips change nothing", "ACGT", {{"ACGT", "4M", 0}, {"ACGT", "4M", 0}, {"ACGT", "4M", 0}}, "ACGT"},
        {"an insertion joins the next matched base",
         "ACGT",
         {{"ACTTTGT", "2M3I2M", 0}, {"ACTTTGT", "2M3I2M", 0}, {"ACGT", "4M", 0}},
         "ACGTTTT"},
        {"a deletion wins its position", "ACGT", {{"ACT", "2M1D1M", 0}, {"ACT", "2M1D1M", 0}, {"ACGT", "4M", 0}}, "ACT"},
        {"a tie of bases goes to the first in string order", "ACGT", {{"ACCT", "4M", 0}, {"ACAT", "4M", 0}}, "ACAT"},
        {"a tie of a deletion and a base goes to the deletion", "ACGT", {{"ACCT", "4M", 0}, {"ACT", "2M1D1M", 0}},
         "ACT"},
        // Among strings a base with an insertion follows its base alone and
        // the smaller bases, and comes before the larger ones.
        {"a tie of a longer allele and a larger base goes to the longer allele",
         "ACGT",
         {{"ACTTGT", "2M2I2M", 0}, {"ACTT", "4M", 0}},
         "ACGTTT"},
        {"a tie of a longer allele and a smaller base goes to the base", "ACGT",
         {{"ACTTGT", "2M2I2M", 0}, {"ACCT", "4M", 0}}, "ACCT"},
        {"a tie of a base and the same base with an insertion goes to the base alone", "ACGT",
         {{"ACTTGT", "2M2I2M", 0}, {"ACGT", "4M", 0}}, "ACGT"},
        {"letters other than A, C, G, N and T take their string order too", "ACGT",
         {{"ACRT", "4M", 0}, {"ACTT", "4M", 0}, {"ACRT", "4M", 0}, {"ACAT", "4M", 0}, {"ACAT", "4M", 0}}, "ACAT"},
        {"a letter other than A, C, G, N and T before a larger base", "ACGT", {{"ACRT", "4M", 0}, {"ACTT", "4M", 0}},
         "ACRT"},
        {"a pending insertion stands in for a deleted position",
         "ACGT",
         {{"ACGGT", "2M2I1D1M", 0}, {"ACGGT", "2M2I1D1M", 0}},
         "ACGGT"},
        {"soft clips are skipped", "ACGT", {{"TTACCT", "2S4M", 0}}, "ACCT"},
        {"positions before cstart keep their bases", "AAAAAAAAAA", {{"CCCCC", "5M", 5}}, "AAAAACCCCC"},
        {"votes past the consensus are dropped", "AAAA", {{"CCCCCC", "6M", 2}}, "AACC"},
    };
    for (const ConsensusCase& t : cases) {
        // A deque keeps its elements in place when it grows at the end, and the clips hold
        // pointers to the reads in it.
        std::deque<TestRead> reads;
        std::vector<AlignedClip> clips;
        for (const Vote& v : t.clips) {
            // The record's own CIGAR is one plain match over its bases. The alignment that counts
            // for the vote is the clip's, set below.
            reads.emplace_back(v.bases, std::to_string(std::string(v.bases).size()) + "M");
            AlignedClip c;
            c.read = &reads.back().read;
            c.soff = 0;
            // soff and eoff are a half-open range of the stored bases, here the whole read.
            c.eoff = reads.back().read.len;
            c.cigar = Cigar::parse(v.cigar);
            c.cstart = v.cstart;
            clips.push_back(c);
        }
        std::string consensus = t.consensus;
        const bool changed = updateConsensus(consensus, clips, false);
        EXPECT_EQ(consensus, t.expected) << t.what;
        // The return value must be true exactly when the text differs, so votes that confirm the
        // consensus report no change.
        EXPECT_EQ(changed, std::string(t.expected) != t.consensus) << t.what;
    }
}

TEST(SvCallerConsensus, ReverseClipsVoteWithTheirReverseComplement)
{
    TestRead r("ACCT", "4M");   // reverse complement AGGT
    AlignedClip c;
    c.read = &r.read;
    c.soff = 0;
    c.eoff = 4;
    // With rev set the bases are turned before the CIGAR is applied, so the clip votes A, G, G, T
    // and only position 1 changes, from C to G.
    c.rev = true;
    c.cigar = Cigar::parse("4M");
    std::vector<AlignedClip> clips = {c};
    std::string consensus = "ACGT";
    EXPECT_TRUE(updateConsensus(consensus, clips, true));
    EXPECT_EQ(consensus, "AGGT");
}

TEST(SvCallerConsensus, DebugLines)
{
    // The reads have to outlive the clips that point to them, as in the table test above.
    std::deque<TestRead> reads;
    std::vector<AlignedClip> clips;
    for (const char* b : {"ACTTTGT", "ACTTTGT", "ACGT"}) {
        reads.emplace_back(b, "1M");
        // soff and cstart keep their defaults. The expected text needs both to be zero, since it
        // has the votes split at position 2.
        AlignedClip c;
        c.read = &reads.back().read;
        c.eoff = reads.back().read.len;
        // Two of the three clips carry the insertion, which gives the counts G(1) and GTTT(2) in
        // the expected text.
        c.cigar = Cigar::parse(std::string(b).size() == 4 ? "4M" : "2M3I2M");
        clips.push_back(c);
    }
    // One base longer than the clips reach. The last A gets no vote and must survive: A, C, GTTT,
    // T, A makes the eight bases printed.
    std::string consensus = "ACGTA";
    // Capturing has to start before the call, and reading the captured text ends it. The text is
    // compared whole, blanks and line ends included.
    testing::internal::CaptureStderr();
    updateConsensus(consensus, clips, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "2/G(1)/GTTT(2)* Err : allele empty around :0\n"
              "\nChanged:G->GTTT \nnewConsensus len=8 : ACGTTTTA update\n");
}

TEST(SvCallerKmer, RolledHashesEqualDirectHashes)
{
    std::mt19937 rng(115);
    for (int round = 0; round < 20; ++round) {
        // The length runs from 15 to 314, so each round has at least one 15-mer, and a round of
        // exactly 15 bases tests the first hash without a roll.
        const std::string s = randomSeq(rng, 15 + rng() % 300);
        std::vector<uint64_t> rolled;
        forEachKmer(s.data(), (int64_t)s.size(), 15, [&](uint64_t h) { rolled.push_back(h); });
        // A sequence of n bases has n - 14 windows of 15. The check is fatal because the loop
        // below indexes the sequence by the number of hashes.
        ASSERT_EQ(rolled.size(), s.size() - 14);
        for (size_t i = 0; i < rolled.size(); ++i)
            ASSERT_EQ(rolled[i], kmerHash(s.data() + i, 15)) << i;
    }
    // The hash is a base-33 polynomial over the character codes. Fifteen letters overflow 64 bits,
    // so the values agree only when both sides wrap modulo 2^64, which unsigned arithmetic does.
    uint64_t direct = 0;
    for (char c : std::string("ACGTACGTACGTACG"))
        direct = direct * 33 + (uint8_t)c;
    EXPECT_EQ(kmerHash("ACGTACGTACGTACG", 15), direct);
    // A sequence shorter than k has no window, so the callback must not run at all.
    int shortCalls = 0;
    forEachKmer("ACGT", 4, 15, [&](uint64_t) { ++shortCalls; });
    EXPECT_EQ(shortCalls, 0);
}

// One-sided clips against consensus haplotypes.
class SvCallerDangling : public ::testing::Test {
protected:
    // No reference is given: these tests compare reads with the consensus strings they pass in.
    SvCallerDangling() : caller(param, nullptr, contigs), engine(caller) {}

    // Which haplotype got the read (-1: none), after one call with one clip.
    int assign(std::vector<std::string> haps, const ReadSvClip& clip)
    {
        // Each haplotype starts with an empty clip list, so a clip found in one after the call was
        // put there by the matching.
        std::vector<std::pair<std::string, std::vector<AlignedClip>>> h;
        for (std::string& s : haps)
            h.emplace_back(std::move(s), std::vector<AlignedClip>());
        std::map<std::string, ReadSvClip> clips = {{"r", clip}};
        std::vector<AlignedClip> extra;
        engine.matchDanglingReadsByKmer(clips, h, extra);
        int got = -1;
        for (size_t j = 0; j < h.size(); ++j) {
            EXPECT_LE(h[j].second.size(), 1u);
            if (!h[j].second.empty()) {
                // Fails when a second haplotype received the same read, since got was already set
                // by the first.
                EXPECT_EQ(got, -1);
                got = (int)j;
                // Kept so that a test can look at the window that was scored. A call that assigns
                // nothing leaves the clip of an earlier call here.
                last = h[j].second.front();
            }
        }
        return got;
    }

    // Fills the left breakend and leaves the right one empty. The last two values are the clip
    // point counted with hard-clipped bases and the clip point within the stored bases. They
    // differ only for a record with a leading hard clip: 150 and 100 behind 50H.
    static ReadSvClip leftOnly(Read& r, int32_t apos, int32_t off)
    {
        ReadSvClip c;
        c.bnds[0] = {0, &r, 1000, apos, off};
        return c;
    }
    // The mirror case: only the right breakend is filled, and the bases before the clip point are
    // compared.
    static ReadSvClip rightOnly(Read& r, int32_t apos, int32_t off)
    {
        ReadSvClip c;
        c.bnds[1] = {0, &r, 1000, apos, off};
        return c;
    }

    // Members are built in the order they are declared. The caller takes param and contigs, and
    // the engine takes the caller, so this order has to stay.
    LongReadSV::Param param;
    SvContigs contigs;
    SvCaller caller;
    SvCaller::Engine engine;
    AlignedClip last;
    // A fixed seed, and a new fixture for each test, so a test sees the same sequences whichever
    // tests run before it.
    std::mt19937 rng{7};
};

TEST_F(SvCallerDangling, OnlyOneSidedClipsAreScored)
{
    const std::string hap = randomSeq(rng, 200);
    // 100 unrelated bases, then the haplotype, so a left clip point at 100 leaves exactly the
    // haplotype in the window.
    TestRead r(randomSeq(rng, 100) + hap, "300M");
    ReadSvClip both = leftOnly(r.read, 100, 100);
    // A read with both breakends set is not one-sided and is passed over, even though its bases
    // match fully. The empty clip on the next check fails for the opposite reason.
    both.bnds[1] = both.bnds[0];
    EXPECT_EQ(assign({hap}, both), -1);
    EXPECT_EQ(assign({hap}, ReadSvClip()), -1);
    EXPECT_EQ(assign({hap}, leftOnly(r.read, 100, 100)), 0);
    // The window runs from the clip point to the end of the read, 100 to 300.
    EXPECT_EQ(last.soff, 100);
    EXPECT_EQ(last.eoff, 300);
    EXPECT_FALSE(last.rev);
}

TEST_F(SvCallerDangling, BestMustBeatTheRunnerUp)
{
    const std::string hap = randomSeq(rng, 200);
    // Shares the first 100 bases with hap, and so 86 of its 186 k-mers: enough to compete, not
    // enough to win.
    const std::string other = hap.substr(0, 100) + randomSeq(rng, 100);
    TestRead left(randomSeq(rng, 100) + hap, "300M");
    // Identical haplotypes tie.
    EXPECT_EQ(assign({hap, hap}, leftOnly(left.read, 100, 100)), -1);
    // The full match beats the half match, in either order.
    EXPECT_EQ(assign({hap, other}, leftOnly(left.read, 100, 100)), 0);
    // The order is swapped to show that the score decides and not the place in the list.
    EXPECT_EQ(assign({other, hap}, leftOnly(left.read, 100, 100)), 1);
    // A right clip reads the bases before its clip point.
    TestRead right(hap + randomSeq(rng, 100), "300M");
    // The haplotype now lies before the clip point at 200, so the window is 0 to 200.
    EXPECT_EQ(assign({other, hap}, rightOnly(right.read, 200, 200)), 1);
    EXPECT_EQ(last.soff, 0);
    EXPECT_EQ(last.eoff, 200);
}

TEST_F(SvCallerDangling, ShortWindowsNeverScore)
{
    const std::string hap = randomSeq(rng, 200);
    // 14 bases after the clip point: below k.
    TestRead tiny(randomSeq(rng, 100) + hap.substr(0, 14), "114M");
    EXPECT_EQ(assign({hap}, leftOnly(tiny.read, 100, 100)), -1);
    // 99 bases: below half of the shortest consensus (200 / 2).
    TestRead half(randomSeq(rng, 100) + hap.substr(0, 99), "199M");
    EXPECT_EQ(assign({hap}, leftOnly(half.read, 100, 100)), -1);
    // 100 bases are exactly half of 200: the limit itself is accepted, one base fewer is not.
    TestRead enough(randomSeq(rng, 100) + hap.substr(0, 100), "200M");
    EXPECT_EQ(assign({hap}, leftOnly(enough.read, 100, 100)), 0);
    // A clip point outside the record scores nothing.
    EXPECT_EQ(assign({hap}, leftOnly(enough.read, 500, 500)), -1);
    // A negative clip point lies before the first base, as 500 lies past the end of this 200-base
    // read.
    EXPECT_EQ(assign({hap}, rightOnly(enough.read, -50, -50)), -1);
}

TEST_F(SvCallerDangling, HardClippedRecordsWithoutEnoughBasesNeedTheirPrimary)
{
    const std::string hap = randomSeq(rng, 200);
    // The stored bases after the clip point are fewer than the longest
    // consensus and the rest is hard-clipped: without a primary record (no
    // read cache here) the read is skipped, though its bases would match.
    TestRead cut(randomSeq(rng, 100) + hap.substr(0, 150), "250M50H");
    // 150 bases are stored after the clip point, fewer than the 200 of the haplotype, and the
    // trailing 50H says that more existed.
    EXPECT_EQ(assign({hap}, leftOnly(cut.read, 100, 100)), -1);
    // Without the hard clip the same bases are scored.
    TestRead kept(randomSeq(rng, 100) + hap.substr(0, 150), "250M50S");
    // The 150 bases pass the lower limit of 100, so the hard clip alone made the difference above.
    EXPECT_EQ(assign({hap}, leftOnly(kept.read, 100, 100)), 0);
    // A hard clip on the other side does not matter.
    TestRead head(randomSeq(rng, 100) + hap.substr(0, 150), "50H250M");
    // The clip point is 150 with the leading 50 hard-clipped bases counted and 100 in the stored
    // bases. The window opens toward the end without the hard clip.
    EXPECT_EQ(assign({hap}, leftOnly(head.read, 150, 100)), 0);
}

TEST(SvCallerBases, ReverseComplementAndReadSequence)
{
    // The text is reversed and each base complemented; R, D and N all become N. The next check
    // shows that lower case comes back as upper case.
    EXPECT_EQ(reverseComplement("ACGTNDR"), "NNNACGT");
    EXPECT_EQ(reverseComplement("acgtn"), "NACGT");
    EXPECT_EQ(reverseComplement(""), "");
    TestRead r("AACCGGTTAC", "10M");
    struct Case {
        int32_t off, n;
        bool toRight, revcomp, ok;
        const char* expected;
    };
    // Bases are taken from off toward the right or up to off from the left, and revcomp swaps the
    // two directions. So {9, 3, true, true} reads positions 6 to 8, TTA, and returns TAA, while
    // {0, 3, true, true} would start at -3 and fails. A length of zero succeeds with an empty
    // result, a negative one fails.
    const Case cases[] = {
        {2, 4, true, false, true, "CCGG"},     {6, 4, false, false, true, "CCGG"},
        {2, 4, false, true, true, "CCGG"},     {6, 4, true, true, true, "CCGG"},
        {0, 3, true, true, false, ""},         {8, 3, true, false, false, ""},
        {0, 10, true, false, true, "AACCGGTTAC"}, {3, 0, true, false, true, ""},
        {3, -1, true, false, false, ""},       {10, 2, false, false, true, "AC"},
        {9, 3, true, true, true, "TAA"},
    };
    for (const Case& c : cases) {
        // Preset so that a failing call is seen to clear the output and not merely leave it alone.
        std::string out = "junk";
        EXPECT_EQ(readSequence(r.read, c.off, c.n, c.toRight, c.revcomp, out), c.ok)
            << c.off << " " << c.n << " " << c.toRight << c.revcomp;
        EXPECT_EQ(out, c.expected) << c.off << " " << c.n << " " << c.toRight << c.revcomp;
    }
    AlignedClip clip;
    clip.read = &r.read;
    clip.soff = 2;
    clip.eoff = 6;
    int32_t n = 0;
    const char* s = clip.sequence(n);
    EXPECT_EQ(std::string(s, (size_t)n), "CCGG");
    // The offsets still count on the stored bases: positions 0 to 2 are AAC, and only then are
    // they turned into GTT.
    clip.rev = true;
    clip.soff = 0;
    clip.eoff = 3;
    s = clip.sequence(n);
    EXPECT_EQ(std::string(s, (size_t)n), "GTT");
    // An end before the start gives a null pointer, and n, still 3 from the call before, must be
    // reset to 0.
    clip.eoff = -1;
    EXPECT_EQ(clip.sequence(n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(SvCallerBases, SaTagEntries)
{
    struct Case {
        const char* text;
        const char* entries;   // "contig:pos:strand:reference length" joined by blanks
    };
    // An entry needs six fields; a seventh is ignored, and so are empty entries and a missing last
    // semicolon. The position must lie between 1 and 2147483647, or the entry is dropped and
    // reading goes on with the next. For 3S4M2I5D1N2=1X6H the reference length is 4 + 5 + 1 + 2 +
    // 1 = 13.
    const Case cases[] = {
        {"2,101,+,2500S2500M,60,0;1,4001,-,2500H2500M,60,3;", "2:101:+:2500 1:4001:-:2500"},
        {"2,101,+,5M,60,0", "2:101:+:5"},
        {"chrX,7,+,5M,60,0;;2,abc,+,5M,60,0;2,0,+,5M,60,0;2,-3,+,5M,60,0", "chrX:7:+:5"},
        {"2,101,+,5M,60;1,5,+,5M,60,0,extra", "1:5:+:5"},
        {"1,2147483648,+,5M,60,0;1,2147483647,+,5M,60,0;1, 5,+,5M,60,0;1,5x,+,5M,60,0",
         "1:2147483647:+:5 1:5:+:5"},
        {"", ""},
        {";;;", ""},
        // Deletions, skips and =/X count on the reference; insertions and clips do not.
        {"1,9,-,3S4M2I5D1N2=1X6H,60,0", "1:9:-:13"},
        // A CIGAR that cannot be read covers nothing; the entry stays.
        {"1,9,-,M4,60,0;1,9,+,4Q,60,0;1,9,+,,60,0;1,9,+,4M3,60,0;1,9,+,99999999999M,60,0",
         "1:9:-:0 1:9:+:0 1:9:+:0 1:9:+:0 1:9:+:0"},
    };
    for (const Case& t : cases) {
        std::string got;
        for (const SaEntry& e : parseSaTag(t.text))
            got += (got.empty() ? "" : " ") + e.contig + ":" + std::to_string(e.pos) + ":" + (e.reverse ? "-" : "+") +
                   ":" + std::to_string(e.refLength);
        EXPECT_EQ(got, t.entries) << t.text;
    }
}

// A read's other alignments on the opposite strand over a stretch: the mark
// of bases that lie inverted between two alignments of one strand.
TEST(SvCallerBases, OppositeStrandAlignmentOverAStretch)
{
    struct Case {
        bool reverse;      // the record's strand
        const char* sa;    // its "SA" tag, or null
        int64_t from, to;  // the stretch on contig "1"
        bool expected;
    };
    // "1,1051,-,3S50M2I" covers [1050, 1100) of "1".
    const Case cases[] = {
        {false, "1,1051,-,3S50M2I,60,0", 1060, 1070, true},
        {false, "1,1051,-,3S50M2I,60,0", 1040, 1051, true},
        {false, "1,1051,-,3S50M2I,60,0", 1099, 1200, true},
        {false, "1,1051,-,3S50M2I,60,0", 1040, 1050, false},
        {false, "1,1051,-,3S50M2I,60,0", 1100, 1110, false},
        {false, "1,1051,+,3S50M2I,60,0", 1060, 1070, false},
        {true, "1,1051,+,3S50M2I,60,0", 1060, 1070, true},
        {true, "1,1051,-,3S50M2I,60,0", 1060, 1070, false},
        {false, "2,1051,-,3S50M2I,60,0", 1060, 1070, false},
        {false, "1,900,+,20M,60,0;1,1051,-,50X,60,0;", 1060, 1070, true},
        {false, "1,1051,-,50Q,60,0", 1060, 1070, false},
        {false, nullptr, 1060, 1070, false},
    };
    for (const Case& t : cases) {
        // BAM packs a CIGAR operation as length times 16 plus the operation code, and code 0 is M:
        // this is 100M.
        const uint32_t cigar = 100u << 4;
        const std::string bases(100, 'A');
        const std::vector<uint8_t> quals(100, 30);
        variant::bam1_t* b = variant::bam1_init();
        ASSERT_EQ(variant::bam1_build(b, "r", 1, t.reverse ? 0x10 : 0, 0, 1000, 1100, 60, 1, &cigar, -1, -1, 0, 100,
                                      bases.c_str(), quals.data(), 0, nullptr),
                  0);
        if (t.sa) {
            // A Z tag is stored with its closing zero byte, hence the one added to the length.
            ASSERT_TRUE(variant::bam1_aux_add(b, "SA", 'Z', (int32_t)strlen(t.sa) + 1, t.sa));
        }
        const BAMRead read(b, nullptr, 0);
        variant::bam1_destroy(b);
        EXPECT_EQ(hasOppositeAlignmentOver(read, "1", t.from, t.to), t.expected)
            << (t.sa ? t.sa : "no tag") << " " << t.from << "-" << t.to;
    }
}

// Candidates over [first, last] on contig 0.
SVCalledCandidate stretch(uint32_t first, uint32_t last)
{
    // A candidate that is not split uses only the first interval; both breakends get the same
    // position.
    SVCalledCandidate c;
    c.isSplit = false;
    c.lo[0] = first;
    c.hi[0] = last;
    c.bnds[0].pos = c.bnds[1].pos = first;
    return c;
}

// Splits the list and returns the batch sizes. It also checks that no batch is empty and that the
// batches joined together give back the candidates in their order, none lost or repeated.
std::vector<size_t> batchSizes(const SvCaller& caller, std::vector<SVCalledCandidate>& list)
{
    std::vector<SVCalledCandidate*> ptrs;
    for (SVCalledCandidate& c : list)
        ptrs.push_back(&c);
    std::deque<SvBatch> batches;
    caller.splitBatches(ptrs, batches);
    std::vector<size_t> sizes;
    size_t next = 0;
    for (const SvBatch& b : batches) {
        EXPECT_FALSE(b.empty());
        for (SVCalledCandidate* c : b)
            EXPECT_EQ(c, ptrs[next++]);
        sizes.push_back(b.size());
    }
    // Without this a split that dropped the tail of the list would pass the order check above.
    EXPECT_EQ(next, ptrs.size());
    return sizes;
}

class SvCallerBatches : public ::testing::Test {
protected:
    SvCallerBatches() : caller(param, nullptr, contigs) {}
    LongReadSV::Param param;
    SvContigs contigs;
    SvCaller caller;
};

TEST_F(SvCallerBatches, Cases)
{
    std::vector<SVCalledCandidate> one = {stretch(100, 200)};
    EXPECT_EQ(batchSizes(caller, one), std::vector<size_t>{1});

    // Each stretch is widened by 500 on both sides and a batch must span less than 10,000 bases.
    // These two would span 9,500 to 60,700; the near pair spans 9,500 to 12,600 and stays
    // together.
    std::vector<SVCalledCandidate> far = {stretch(10000, 10100), stretch(60100, 60200)};
    EXPECT_EQ(batchSizes(caller, far), (std::vector<size_t>{1, 1}));
    std::vector<SVCalledCandidate> near = {stretch(10000, 10100), stretch(12000, 12100)};
    EXPECT_EQ(batchSizes(caller, near), std::vector<size_t>{2});

    // All overlapping: cut by count only, at the first of the equal overlaps.
    std::vector<SVCalledCandidate> pile(1000, stretch(5000, 5100));
    EXPECT_EQ(batchSizes(caller, pile), (std::vector<size_t>{1, 999}));
    // 999 is the largest count that is left whole.
    std::vector<SVCalledCandidate> under(999, stretch(5000, 5100));
    EXPECT_EQ(batchSizes(caller, under), std::vector<size_t>{999});

    // A deletion's stretch covers both ends below 100,000 bases, only its
    // first end from there on.
    for (uint32_t span : {50000u, 150000u}) {
        SVCalledCandidate del = stretch(1000, 1000);
        del.isSplit = true;
        del.bnds[0] = {0, 1000, true};
        del.bnds[1] = {0, 1000 + span, false};
        del.len = 0;
        del.lo[1] = del.hi[1] = 1000 + span;
        // With span 50,000 the deletion covers 1,000 to 51,000 and cannot share a batch with the
        // second candidate. With 150,000 it counts as position 1,000 alone, so the pair spans only
        // 500 to 5,600.
        std::vector<SVCalledCandidate> list = {del, stretch(5000, 5100)};
        EXPECT_EQ(batchSizes(caller, list), span < 100000 ? (std::vector<size_t>{1, 1}) : std::vector<size_t>{2})
            << span;
    }

    // 2,500 candidates evenly over 2 Mb.
    std::vector<SVCalledCandidate> even;
    // Twelve neighbours span 11 * 800 + 10 + 1,000 = 9,810 bases and a thirteenth would pass
    // 10,000, so at least 209 batches are needed.
    for (uint32_t i = 0; i < 2500; ++i)
        even.push_back(stretch(i * 800, i * 800 + 10));
    const std::vector<size_t> sizes = batchSizes(caller, even);
    EXPECT_GT(sizes.size(), 100u);
    size_t at = 0;
    for (size_t n : sizes) {
        // The start is clamped at 0 because positions are unsigned and a smaller start minus 500
        // would wrap. The last candidate gives the end here, as the ends rise with the starts.
        EXPECT_LT(even[at + n - 1].hi[0] + 500 - (even[at].lo[0] < 500 ? 0 : even[at].lo[0] - 500), 10000u);
        at += n;
    }
}

TEST_F(SvCallerBatches, RandomListsGiveSmallConsecutiveBatches)
{
    std::mt19937 rng(1150);
    for (int round = 0; round < 200; ++round) {
        const size_t n = 1 + rng() % 3000;
        const uint32_t spread = 1 + rng() % 3000000;
        std::vector<uint32_t> starts(n);
        for (uint32_t& s : starts)
            s = rng() % spread;
        // Candidates are handed over ordered by start, as in the cases above.
        std::sort(starts.begin(), starts.end());
        std::vector<SVCalledCandidate> list;
        // About one stretch in four may be up to 19,999 long, so some are wider than a whole batch
        // may be.
        for (uint32_t s : starts)
            list.push_back(stretch(s, s + rng() % (rng() % 4 == 0 ? 20000 : 500)));
        const std::vector<size_t> sizes = batchSizes(caller, list);
        size_t at = 0;
        for (size_t k : sizes) {
            ASSERT_LT(k, 1000u);
            // Sorted starts do not mean sorted ends: an early long stretch can reach past the
            // later ones, so the extremes are taken over the whole batch.
            uint64_t lo = UINT64_MAX, hi = 0;
            for (size_t i = at; i < at + k; ++i) {
                lo = std::min<uint64_t>(lo, list[i].lo[0] <= 500 ? 0 : list[i].lo[0] - 500);
                hi = std::max<uint64_t>(hi, list[i].hi[0] + 500);
            }
            // A single candidate wider than the limit cannot be cut further, so a batch of one is
            // exempt.
            ASSERT_TRUE(k == 1 || hi - lo < 10000) << round << " batch at " << at << " of " << k;
            at += k;
        }
    }
}

} // namespace
