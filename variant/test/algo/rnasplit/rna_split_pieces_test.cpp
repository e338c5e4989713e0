// Cutting spliced reads into exon pieces and clipping overhangs, on reads made
// by hand: the pieces' CIGARs, positions, bases and copied fields; the split
// and output windows; overhangs into another read's intron clipped or kept by
// length and mismatches, whichever comes first, the junction or the piece;
// the order pieces come back in; the per-step counts; and the histogram text.
#include "algo/rnasplit/RNASplitPieces.h"
#include "algo/rnasplit/RNASplitReadsAtJunction.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> parseCigar(const std::string& text)
{
    std::vector<uint32_t> ops;
    uint32_t n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        uint32_t op = (uint32_t)(std::string(variant::kCigarLetters).find(c));
        ops.push_back(n << 4 | op);
        n = 0;
    }
    return ops;
}

uint32_t queryLength(const std::vector<uint32_t>& cigar)
{
    return variant::cigar_query_length(cigar.data(), (uint32_t)cigar.size());
}

// Aux bytes of an "NM:i:3" and an "MC:Z:20M" tag, copied byte for byte.
const std::vector<uint8_t> kAux = {'N', 'M', 'C', 3, 'M', 'C', 'Z', '2', '0', 'M', 0};

struct ReadSpec {
    std::string name = "r1";
    int32_t pos = 1000;
    std::string cigar;
    std::string bases;   // empty: "ACGT" repeated over the query length
    uint16_t flag = 0x63;
    uint8_t mapq = 255;
};

ReadSpec spec(const std::string& name, int32_t pos, const std::string& cigar)
{
    ReadSpec s;
    s.name = name;
    s.pos = pos;
    s.cigar = cigar;
    return s;
}

std::unique_ptr<BAMRead> makeRead(const ReadSpec& s)
{
    std::vector<uint32_t> cigar = parseCigar(s.cigar);
    std::string bases = s.bases;
    if (bases.empty())
        for (uint32_t i = 0; i < queryLength(cigar); ++i)
            bases += "ACGT"[i % 4];
    std::vector<uint8_t> quals(bases.size());
    for (size_t i = 0; i < quals.size(); ++i)
        quals[i] = (uint8_t)(10 + i % 30);
    const uint32_t end = (uint32_t)s.pos + variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
    variant::bam1_t* b = variant::bam1_init();
    EXPECT_EQ(variant::bam1_build(b, s.name.c_str(), s.name.size(), s.flag, 0, s.pos, end, s.mapq,
                                  (uint16_t)cigar.size(), cigar.data(), 0, 5000, 4200, (int32_t)bases.size(),
                                  bases.c_str(), quals.data(), (int32_t)kAux.size(), kAux.data()),
              0);
    std::unique_ptr<BAMRead> read(new BAMRead(b, nullptr, 0));
    variant::bam1_destroy(b);
    return read;
}

std::string basesOf(Read& r) { return std::string((const char*)r.getBases(), (size_t)r.len); }

struct Split {
    std::vector<std::unique_ptr<BAMRead>> inputs;
    std::vector<SplitOutput> out;
    ReadSplitter::Counts counts;
    std::string reference;   // bases of [0, reference.size())

    Split& add(const ReadSpec& s)
    {
        inputs.push_back(makeRead(s));
        return *this;
    }
    Split& run(Locus begin, Locus end, SplitSettings settings = {}, int64_t refStart = 0, int64_t refEnd = -1)
    {
        std::vector<Read*> reads;
        for (auto& r : inputs)
            reads.push_back(r.get());
        static ReadSplitter splitter;
        if (refEnd < 0)
            refEnd = (int64_t)reference.size();
        ReferenceWindow window{reference.data() + refStart, refStart, refEnd};
        counts = splitter.splitReads(begin, end, reads, settings, window, out);
        return *this;
    }
    std::vector<std::string> shown() const
    {
        std::vector<std::string> s;
        for (const SplitOutput& o : out)
            s.push_back(std::to_string(o.read->pos) + " " + o.read->cigarString());
        return s;
    }
};

SplitSettings noOverhang()
{
    SplitSettings s;
    s.ignoreOverhang = true;
    return s;
}

TEST(RnaSplitPieces, CutsAtEverySkipWithHardClipsOverTheRestOfTheAlignment)
{
    struct Case {
        const char* cigar;
        std::vector<std::string> pieces;   // "position CIGAR"
        std::vector<int32_t> baseOffsets;  // where each piece's bases start in the read
    };
    const Case cases[] = {
        {"10M100N20M", {"1000 10M120H", "1110 110H20M"}, {0, 10}},
        {"5S10M100N20M3S", {"1000 5S10M123H", "1110 115H20M3S"}, {0, 15}},
        // A deletion next to the cut joins the hard clip and moves the piece.
        {"10M100N2D20M", {"1000 10M122H", "1112 112H20M"}, {0, 10}},
        {"10M2D100N20M", {"1000 10M122H", "1112 112H20M"}, {0, 10}},
        {"5M10N5M10N5M", {"1000 5M30H", "1015 15H5M15H", "1030 30H5M"}, {0, 5, 10}},
        {"4M1I5M50N6M2I4M", {"1000 4M1I5M60H", "1059 59H6M2I4M"}, {0, 10}},
        // Segments without a reference span (an N at an end, only a clip or
        // a deletion between cuts) make no record.
        {"100N20M", {"1100 100H20M"}, {0}},
        {"20M100N", {"1000 20M"}, {0}},
        {"20M100N10S", {"1000 20M110H"}, {0}},
        {"10S100N20M", {"1100 110H20M"}, {10}},
        {"10M100N2D100N20M", {"1000 10M222H", "1212 212H20M"}, {0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        Split s;
        s.add(spec("r1", 1000, c.cigar));
        s.run(0, 100000, noOverhang());
        ASSERT_EQ(s.shown(), c.pieces);
        Read& in = *s.inputs[0];
        for (size_t i = 0; i < s.out.size(); ++i) {
            Read& p = *s.out[i].read;
            EXPECT_TRUE(s.out[i].owned);
            EXPECT_EQ(basesOf(p), basesOf(in).substr((size_t)c.baseOffsets[i], (size_t)p.len));
            EXPECT_EQ(std::string((const char*)p.getQuals(), (size_t)p.len),
                      std::string((const char*)in.getQuals() + c.baseOffsets[i], (size_t)p.len));
            EXPECT_STREQ(p.qname, in.qname);
            EXPECT_EQ(p.flag, in.flag);
            EXPECT_EQ(p.qual, in.qual);
            EXPECT_EQ(p.tid, in.tid);
            EXPECT_EQ(p.mtid, in.mtid);
            EXPECT_EQ(p.mpos, in.mpos);
            EXPECT_EQ(p.isize, in.isize);
            const BAMRead& piece = static_cast<const BAMRead&>(p);
            EXPECT_EQ(std::vector<uint8_t>(variant::bam1_aux(&piece.bam), variant::bam1_aux(&piece.bam) + piece.bam.aux_len),
                      kAux);
        }
    }
}

TEST(RnaSplitPieces, UnsplicedReadsPassAsThemselves)
{
    Split s;
    s.add(spec("r1", 1000, "5S30M"));
    s.run(0, 100000, noOverhang());
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_EQ(s.out[0].read, s.inputs[0].get());
    EXPECT_FALSE(s.out[0].owned);
}

TEST(RnaSplitPieces, OnlyPiecesOverlappingTheStepComeBack)
{
    // Pieces [1000,1010), [1110,1130), [1230,1240).
    const char* cigar = "10M100N20M100N10M";
    struct Case {
        Locus begin, end;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {0, 1000, {}},
        {1009, 1110, {"1000 10M230H"}},
        {1010, 1110, {}},
        {1129, 1230, {"1110 110H20M110H"}},
        {1200, 5000, {"1230 230H10M"}},
        {0, 100000, {"1000 10M230H", "1110 110H20M110H", "1230 230H10M"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + "-" + std::to_string(c.end));
        Split s;
        s.add(spec("r1", 1000, cigar));
        s.run(c.begin, c.end, noOverhang());
        EXPECT_EQ(s.shown(), c.pieces);
    }
    // A zero-length read covers its one base.
    Split zero;
    zero.add(spec("z", 1500, "8S"));
    EXPECT_EQ(zero.run(1500, 1600, noOverhang()).out.size(), 1u);
    Split past;
    past.add(spec("z", 1499, "8S"));
    EXPECT_EQ(past.run(1500, 1600, noOverhang()).out.size(), 0u);
}

// A spliced read a with the junction [2000, 2500) and a read b whose end (or
// start) runs a few bases into that intron, over a reference whose bases
// both reads copy except where a mismatch is planted.
class RnaSplitOverhang : public testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(11);
        for (int i = 0; i < 4000; ++i)
            reference += "ACGT"[rng() % 4];
    }
    std::string refBases(int64_t from, const std::string& cigar, std::vector<int> mismatchesAt = {})
    {
        std::string s = reference.substr((size_t)from, queryLength(parseCigar(cigar)));
        for (int i : mismatchesAt)
            s[(size_t)i] = s[(size_t)i] == 'A' ? 'C' : 'A';
        return s;
    }
    ReadSpec spliced() { return {"a", 1950, "50M500N50M", refBases(1950, "50M") + refBases(2500, "50M")}; }
    // Read b: 40 bases ending overhang bases past the junction start.
    ReadSpec rightOverhang(int overhang, std::vector<int> mismatchesAt, int length = 40)
    {
        std::string cigar = std::to_string(length) + "M";
        int64_t from = 2000 + overhang - length;
        for (int& m : mismatchesAt)
            m += length - overhang;
        return {"b", (int32_t)from, cigar, refBases(from, cigar, mismatchesAt)};
    }
    std::vector<std::string> run(std::vector<ReadSpec> reads, SplitSettings settings = {})
    {
        Split s;
        s.reference = reference;
        for (const ReadSpec& r : reads)
            s.add(r);
        s.run(0, 4000, settings);
        counts = s.counts;
        std::vector<std::string> shownB;
        for (const SplitOutput& o : s.out)
            if (std::string(o.read->qname) == "b")
                shownB.push_back(std::to_string(o.read->pos) + " " + o.read->cigarString() + " " + basesOf(*o.read));
        return shownB;
    }
    std::string reference;
    ReadSplitter::Counts counts;
};

TEST_F(RnaSplitOverhang, MismatchingShortEndsIntoAnIntronAreClipped)
{
    struct Case {
        const char* what;
        int overhang;
        std::vector<int> mismatches;   // offsets inside the overhang
        int length;
        int maxBases;
        bool clipped;
    };
    const Case cases[] = {
        {"5 bases, 2 mismatches", 5, {1, 3}, 40, 40, true},
        {"5 bases, 1 mismatch", 5, {2}, 40, 40, false},
        {"1 base, 1 mismatch (half of it)", 1, {0}, 40, 40, true},
        {"4 bases, 2 mismatches (half of them)", 4, {0, 3}, 40, 40, true},
        {"41 bases over overhang_max_bases 40", 41, {0, 5, 10, 20}, 100, 40, false},
        {"41 bases under overhang_max_bases 50", 41, {0, 5, 10, 20}, 100, 50, true},
        {"11 bases, more than half of a 20-base read", 11, {0, 5, 8}, 20, 40, false},
        {"10 bases, half of a 20-base read", 10, {0, 5, 8}, 20, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplitSettings settings;
        settings.overhangMaxBases = c.maxBases;
        ReadSpec b = rightOverhang(c.overhang, c.mismatches, c.length);
        const int kept = c.clipped ? c.length - c.overhang : c.length;
        std::string want = std::to_string(b.pos) + " " + std::to_string(kept) + "M" +
                           (c.clipped ? std::to_string(c.overhang) + "H" : "") + " " + b.bases.substr(0, (size_t)kept);
        // Whether the junction or the piece comes first.
        EXPECT_EQ(run({spliced(), b}, settings), std::vector<std::string>{want});
        EXPECT_EQ(run({b, spliced()}, settings), std::vector<std::string>{want});
    }
}

TEST_F(RnaSplitOverhang, StartsInsideAnIntronAreClippedToItsEnd)
{
    // b starts 5 bases before the junction end with 3 of them mismatching.
    std::string bases = refBases(2495, "40M", {0, 2, 4});
    ReadSpec b{"b", 2495, "40M", bases};
    EXPECT_EQ(run({spliced(), b}), std::vector<std::string>{"2500 5H35M " + bases.substr(5)});
    // With a soft clip the clip counts in the overhang and is cut first.
    ReadSpec clipped{"b", 2497, "2S38M", bases};
    EXPECT_EQ(run({clipped, spliced()}), std::vector<std::string>{"2500 5H35M " + bases.substr(5)});
}

TEST_F(RnaSplitOverhang, NoClipWithoutTheReferenceOrWhenTurnedOff)
{
    ReadSpec b = rightOverhang(5, {0, 1, 2});
    const std::string whole = std::to_string(b.pos) + " 40M " + b.bases;
    SplitSettings off;
    off.ignoreOverhang = true;
    EXPECT_EQ(run({spliced(), b}, off), std::vector<std::string>{whole});
    EXPECT_EQ(counts.pieces, 0);
    EXPECT_EQ(counts.junctions, 0);

    Split s;
    s.reference = reference;
    s.add(spliced()).add(b);
    // The fetched window ends inside the overhang.
    s.run(0, 4000, {}, 0, 2003);
    ASSERT_EQ(s.out.size(), 3u);
    EXPECT_EQ(s.out[1].read->cigarString(), "40M");
}

TEST_F(RnaSplitOverhang, OfTwoJunctionsThatWouldClipAPieceTheFirstOneWins)
{
    // A piece already there meets junctions as they come; a new piece meets
    // the known ones in junction order. Either way the first one to clip
    // decides: the other then sees bases that match, or no overhang at all.
    auto splicedAt = [&](const char* name, int32_t pos, int32_t skip) {
        const std::string n = std::to_string(skip);
        return ReadSpec{name, pos, "50M" + n + "N50M", refBases(pos, "50M") + refBases(pos + 50 + skip, "50M")};
    };
    struct Case {
        const char* order;   // a: [2000,2500); c: [2003,2600); e: [2010,2497); b: the piece
        bool endSide;        // b ends at 2005, else starts at 2495, mismatching next to its end
        const char* want;
    };
    const Case cases[] = {
        {"acb", true, "1965 35M5H"}, {"cab", true, "1965 35M5H"}, {"bac", true, "1965 35M5H"},
        {"bca", true, "1965 38M2H"}, {"cba", true, "1965 38M2H"}, {"aeb", false, "2500 5H35M"},
        {"eab", false, "2500 5H35M"}, {"bae", false, "2500 5H35M"}, {"bea", false, "2497 2H38M"},
        {"eba", false, "2497 2H38M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const ReadSpec b = c.endSide ? ReadSpec{"b", 1965, "40M", refBases(1965, "40M", {38, 39})}
                                     : ReadSpec{"b", 2495, "40M", refBases(2495, "40M", {0, 1})};
        std::vector<ReadSpec> reads;
        for (const char* k = c.order; *k; ++k)
            reads.push_back(*k == 'a'   ? spliced()
                            : *k == 'c' ? splicedAt("c", 1953, 597)
                            : *k == 'e' ? splicedAt("e", 1960, 487)
                                        : b);
        const std::vector<std::string> shown = run(reads);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].substr(0, shown[0].rfind(' ')), c.want);
    }
}

TEST_F(RnaSplitOverhang, CountsPiecesAndDistinctJunctions)
{
    ReadSpec again = spliced();
    again.name = "a2";
    run({spliced(), again, rightOverhang(5, {})});
    EXPECT_EQ(counts.pieces, 5);
    EXPECT_EQ(counts.junctions, 1);
}

TEST(RnaSplitOrder, PiecesComeBackInRecordOrderAndEqualOnesKeepTheirs)
{
    Split s;
    s.add(spec("x", 1000, "10M100N20M")).add(spec("y", 1050, "30M")).add(spec("w", 1110, "20M"));
    s.run(0, 100000, noOverhang());
    EXPECT_EQ(s.shown(), (std::vector<std::string>{"1000 10M120H", "1050 30M", "1110 20M", "1110 110H20M"}));

    // Two reads that compare equal stay in list order.
    Split same;
    same.add(spec("q", 1000, "30M")).add(spec("q", 1000, "30M"));
    same.run(0, 100000, noOverhang());
    ASSERT_EQ(same.out.size(), 2u);
    EXPECT_EQ(same.out[0].read, same.inputs[0].get());
    EXPECT_EQ(same.out[1].read, same.inputs[1].get());
    std::swap(same.inputs[0], same.inputs[1]);
    same.out.clear();
    same.run(0, 100000, noOverhang());
    EXPECT_EQ(same.out[0].read, same.inputs[0].get());
}

TEST(RnaSplitHistogram, BinWidthFollowsTheLargestKey)
{
    struct Case {
        int32_t largest;
        size_t width;
        size_t lines;
    };
    const Case cases[] = {{7, 0, 1}, {45, 2, 23}, {150, 10, 16}, {1000, 50, 21}, {5000, 200, 26}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.largest);
        RNASplitReadsAtJunction::StepHistogram h{{0, 3}, {c.largest / 2, 4}, {c.largest, 5}};
        std::string text = stepHistogramText(h);
        std::vector<std::string> lines;
        size_t at = 0;
        int64_t total = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = text.substr(at, nl - at);
            size_t i = lines.size();
            EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(i * c.width));
            total += std::stoll(line.substr(line.find(' ') + 1));
            lines.push_back(line);
        }
        EXPECT_EQ(at, text.size());
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(total, 12);
        if (c.width == 0) {
            EXPECT_EQ(text, "0 12\n");
        }
    }
    // Largest key 50: width 5, keys 0 and 4 share bin 0.
    std::string want = "0 3\n5 1\n";
    for (int start = 10; start < 50; start += 5)
        want += std::to_string(start) + " 0\n";
    want += "50 3\n";
    EXPECT_EQ(stepHistogramText({{0, 2}, {4, 1}, {5, 1}, {50, 3}}), want);
    EXPECT_EQ(stepHistogramText({}), "");
}

}  // namespace
