// TNhaplotyper2's region steps without a run: pieces cut from a region and
// admitted at shard edges, the distant-mate filter, the given alleles of a
// record, the assembler steps and given-allele splicing, the site map and
// per-allele likelihoods, the likelihood chunks and short clips, and the
// realignment choice, CIGARs and well-modelled threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/thread_coop.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"

namespace {

using E = TNhaplotyper2Base::Engine;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string text(const uint8_t* b, int32_t n) { return std::string((const char*)b, (size_t)n); }

// A haplotype over its own text, located at start, with a CIGAR text.
std::unique_ptr<Haplotype> hap(const std::string& bases, int32_t start, const std::string& cigar, bool isRef = false)
{
    // The bases go into a buffer of the haplotype's own; the closing zero byte is copied but not
    // counted in len. loc spans the CIGAR's reference length, not the number of bases: 11M2D47M
    // has 58 bases yet ends 60 past start.
    auto h = std::make_unique<Haplotype>();
    char* b = (char*)std::malloc(bases.size() + 1);
    std::memcpy(b, bases.c_str(), bases.size() + 1);
    h->bases = b;
    h->ownsBases = true;
    h->len = bases.size();
    h->loc = GenomeLoc{start, start + (int32_t)(Cigar::parse(cigar).getReferenceLength()), "c"};
    h->isRef = isRef;
    h->cigar = Cigar::parse(cigar);
    return h;
}

// ---- region pieces and admission

TEST(TNhaplotyper2Regions, PiecesFromTheIntervalsBeforeTheCurrentOne)
{
    // EXPECT_EQ on two const char* compares addresses, so a piece has to carry this very pointer,
    // not just an equal name.
    static const char* a = "a";
    static const char* b = "b";
    // Half-open intervals, in order within a contig. Region 150-800 at index 3 uses 300-1000 and
    // steps back over 200-260 and 100-180 until it meets the other contig at index 0. Pieces come
    // out in ascending order, cut to the region and to at most 300 bases, so 300-800 becomes
    // 300-600 and 600-800.
    const Interval list[] = {{b, 0, 5000}, {a, 100, 180}, {a, 200, 260}, {a, 300, 1000}, {a, 2000, 3000}};
    struct Case {
        Locus begin, end;
        int32_t index;
        std::vector<std::pair<Locus, Locus>> pieces;
    } cases[] = {
        // Walks back over the intervals that end after the region's begin.
        {150, 800, 3, {{150, 180}, {200, 260}, {300, 600}, {600, 800}}},
        {250, 400, 3, {{250, 260}, {300, 400}}},
        // An interval that ends at the region's begin yields nothing.
        {260, 320, 3, {{300, 320}}},
        // No walk back past the first interval of the list or another contig.
        {0, 200, 1, {{100, 180}}},
        {1500, 2400, 4, {{2000, 2300}, {2300, 2400}}},
        {100, 200, -1, {}},
    };
    for (const Case& c : cases) {
        std::vector<Interval> pieces;
        // An index of -1 means there is no current interval. The pointer passed with it is still a
        // valid one, so the empty result has to come from the index alone.
        E::regionPieces(a, c.begin, c.end, &list[c.index < 0 ? 1 : c.index], c.index, pieces);
        std::vector<std::pair<Locus, Locus>> got;
        for (const Interval& p : pieces) {
            EXPECT_EQ(p.contig, a);
            got.emplace_back(p.start, p.end);
        }
        EXPECT_EQ(got, c.pieces) << c.begin << "-" << c.end << " at " << c.index;
    }
    std::vector<Interval> none;
    // list[0] lies on this contig and covers 0-100, but the walk starts from index 3 on the other
    // contig and gives up there instead of searching on.
    E::regionPieces(b, 0, 100, &list[3], 3, none);
    EXPECT_TRUE(none.empty()) << "the current interval lies on another contig";
}

// A region that begins at or past the shard's end is taken only if it starts exactly where the
// last one ended and that one began inside the shard. So 2050-2150 follows 1950-2050, while 2151
// leaves a gap. In the last chain 2000-2100 follows 1990-2000, but 2100-2200 is refused although
// it touches, because its predecessor began at 2000. A region ending at the shard's start,
// 900-1000, is refused as well.
TEST(TNhaplotyper2Regions, RegionsPastTheShardEndFollowOnlyATouchingChain)
{
    // Shard [1000, 2000): each row is processed in order.
    struct Step {
        Locus begin, end;
        bool accepted;
    };
    const std::vector<std::vector<Step>> chains = {
        {{900, 1000, false}, {1000, 1100, true}, {1950, 2050, true}, {2050, 2150, true}, {2151, 2200, false}},
        {{2000, 2100, false}},
        {{1900, 1990, true}, {2000, 2100, false}},
        {{1990, 2000, true}, {2000, 2100, true}, {2100, 2200, false}},
    };
    for (const auto& chain : chains) {
        // admitRegion takes these two by reference and carries the chain in them from step to
        // step, so they are reset to the shard's start for each chain and the steps cannot be
        // reordered.
        Locus lastBegin = 1000, lastEnd = 1000;
        for (const Step& s : chain)
            EXPECT_EQ(E::admitRegion(s.begin, s.end, 1000, 2000, lastBegin, lastEnd), s.accepted)
                << s.begin << "-" << s.end;
    }
}

// ---- distant mates

struct MateReads {
    // group points at header and every read at group, all inside this object. A copied or moved
    // MateReads would leave those pointers aimed at the old one, so it is used in place.
    MateReads() : header({}, nullptr)
    {
        header.contigs = {{"c1", 0, 10000000}, {"c2", 0, 10000000}, {"c3", 0, 10000000}};
        group.sampleIndex = 0;
        group.header = &header;
    }
    // The returned pointer stays owned by the reads member, so the MateReads must outlive the
    // lists built from it.
    Read* add(const std::string& name, int32_t pos, uint16_t flag, int32_t mateContig, int32_t isize,
              const std::string& cigar = "50M")
    {
        ReadSpec s;
        s.cigar = cigar;
        s.pos = pos;
        s.name = name;
        s.flag = flag;
        // The mate position is the same for all reads; they differ to the filter in start, flag,
        // mate contig and insert size.
        s.mpos = 5000;
        s.isize = isize;
        reads.push_back(buildRead(s));
        Read* r = reads.back().get();
        r->readGroup = &group;
        r->tid = 0;
        r->mtid = mateContig;
        return r;
    }
    ReadFileHeader header;
    ReadGroup group;
    std::vector<std::unique_ptr<BAMRead>> reads;
};

std::vector<std::string> names(const std::list<Read*>& list)
{
    std::vector<std::string> out;
    for (const Read* r : list)
        out.push_back(r->qname);
    return out;
}

// Reads with a distant mate are grouped by unclipped start and by first or second of pair, and a
// group keeps one read only if more than half of its mates share a contig. Group "a" has two of
// three on c2 and keeps a1, the first of them in the list. Group "b" is split two and two, so all
// four go. c1 starts at 110 - 5 = 105 and is a majority by itself.
TEST(TNhaplotyper2Regions, DistantMatesKeepOneReadOfAMajorityContig)
{
    MateReads m;
    std::list<Read*> reads;
    // Three first reads at one start: two mates on c2, one on c3.
    reads.push_back(m.add("a1", 100, 0x41, 1, 0));
    reads.push_back(m.add("a2", 100, 0x41, 1, 0));
    reads.push_back(m.add("a3", 100, 0x41, 2, 0));
    // Four second reads at another start, split two and two.
    reads.push_back(m.add("b1", 300, 0x81, 1, 0));
    reads.push_back(m.add("b2", 300, 0x81, 2, 0));
    reads.push_back(m.add("b3", 300, 0x81, 1, 0));
    reads.push_back(m.add("b4", 300, 0x81, 2, 0));
    // A soft clip moves the unclipped start: its own group of one.
    reads.push_back(m.add("c1", 110, 0x41, 1, 0, "5S45M"));
    // Same contig: insert 999,999 is never touched; 1,000,000 takes part.
    reads.push_back(m.add("d1", 400, 0x41, 0, 999999));
    reads.push_back(m.add("d2", 400, 0x41, 0, -999999));
    reads.push_back(m.add("e1", 500, 0x41, 0, 1000000));
    reads.push_back(m.add("e2", 500, 0x41, 0, 1000000));
    reads.push_back(m.add("e3", 500, 0x41, 0, -1000000));
    // Unpaired or with an unmapped mate: never touched.
    reads.push_back(m.add("f1", 600, 0x0, 1, 0));
    reads.push_back(m.add("f2", 600, 0x9, 1, 0));
    // The list is filtered in place and keeps its order. The dropped reads still belong to m.
    filterDistantMates(reads);
    EXPECT_EQ(names(reads), (std::vector<std::string>{"a1", "c1", "d1", "d2", "e1", "f1", "f2"}));
}

// ---- given alleles

TEST(TNhaplotyper2Regions, GivenRecordsTrimmedAndChecked)
{
    // Shared trailing bases go first: ACGT>AT loses its T and becomes ACG>A. Each ALT is then
    // judged alone, so a symbolic one does not take G down with it, and CAT>CGT,CTT gives two SNVs
    // one base further on. Lower case is folded to upper. At the region's end the REF counts in
    // full: 96 + 4 = 100 still fits, 97 + 4 = 101 does not.
    struct Case {
        Locus pos;
        const char* ref;
        const char* alts;
        std::vector<std::string> alleles;   // "pos:REF>ALT"
    } cases[] = {
        {10, "ACGT", "AT", {"10:ACG>A"}},
        {10, "ACGT", "AGG", {}},
        {10, "A", "<DEL>", {}},
        {10, "A", "*", {}},
        {10, "A", ".", {}},
        {10, "A", "<DEL>,G", {"10:A>G"}},
        {10, "acgt", "at", {"10:ACG>A"}},
        {10, "CAT", "CGT,CTT", {"11:A>G", "11:A>T"}},
        {10, "A", "A", {}},
        {10, "", "A", {}},
        {10, "AC", "A,ACC,AN", {"10:AC>A", "10:A>AC", "10:AC>AN"}},
        // The trimmed alleles must end by the extended region's end (100).
        {97, "ACGT", "A", {}},
        {96, "ACGT", "A", {"96:ACGT>A"}},
    };
    for (const Case& c : cases) {
        GivenAlleleMap map;
        E::readGivenRecord(c.pos, c.ref, c.alts, 100, map);
        std::vector<std::string> got;
        for (const auto& [pos, alleles] : map.sites)
            for (const SiteEvent& e : alleles) {
                // A given allele comes from no haplotype, hence -1, and its flags are nonzero
                // exactly when REF and ALT differ in length.
                EXPECT_EQ(e.haplotype, -1);
                EXPECT_EQ(e.flags != 0, e.refLength != e.altLength);
                got.push_back(std::to_string(pos) + ":" + text(e.refBases, e.refLength) + ">" +
                              text(e.altBases, e.altLength));
            }
        EXPECT_EQ(got, c.alleles) << c.ref << " " << c.alts;
    }
}

// ---- assembly

TEST(TNhaplotyper2Assembly, FeatureGraphStepByModeDepthAndFirstResult)
{
    // Depths below, at and above resample_depth 100; haplotypes left by the
    // first step: 1 (reference only) or 3.
    struct Case {
        // Modes 1, 9 and 12 need the depth to reach 100; 2 and 3 run at any depth shown; 0, 8 and
        // 13 do not run at all. Mode 4 also runs below 100, but only when the first step left the
        // reference alone. The "at" and "above" columns agree in every row, so the limit itself
        // counts as reached.
        int32_t mode;
        bool below1, below3, at, above;
    } cases[] = {
        {0, false, false, false, false}, {1, false, false, true, true},  {2, true, true, true, true},
        {3, true, true, true, true},     {4, true, false, true, true},   {12, false, false, true, true},
        {13, false, false, false, false}, {8, false, false, false, false}, {9, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(E::runsFeatureGraph(c.mode, 99, 100, 1), c.below1);
        EXPECT_EQ(E::runsFeatureGraph(c.mode, 99, 100, 3), c.below3);
        EXPECT_EQ(E::runsFeatureGraph(c.mode, 100, 100, 0), c.at);
        EXPECT_EQ(E::runsFeatureGraph(c.mode, 101, 100, 0), c.above);
    }
}

const std::string kRef = "ACGTACGGTCAGTCCATGACTGACCTGATCGATGCATGCAAGTCGTAGCTAGTCAGTGCA";
// Works on a copy, so kRef stays intact. An empty by deletes n bases, and n = 0 inserts before at.
std::string replaced(std::string s, size_t at, size_t n, const std::string& by) { return s.replace(at, n, by); }

// With haplotypes starting at 1000, an index into kRef is the position less 1000. The given
// deletion AGT>A at 1010 removes indices 11 and 12, which leaves the SNV at 1020 untouched, so
// both haplotypes get a copy. The insertion at 1010 goes into the reference only, since the other
// haplotype's deletion ends right there. In the last case the CIGAR tells the two sources apart:
// 60M comes from the reference, where the masked haplotype has 60=.
TEST(TNhaplotyper2Assembly, GivenAllelesSplicedIntoTheTopHaplotypes)
{
    struct Hap {
        std::string bases, cigar;
        bool isRef;
    };
    const Hap ref{kRef, "60M", true};
    const Hap snv{replaced(kRef, 20, 1, "A"), "60M", false};                 // T>A at 1020
    const Hap del{replaced(kRef, 7, 3, ""), "7M3D50M", false};              // GGTC>G at 1006, ends at 1010
    const Hap masked{replaced(kRef, 30, 1, "N"), "60=", false};             // no event: N is no base
    struct Case {
        const char* name;
        std::vector<Hap> haps;
        Locus pos;
        std::string refAllele, altAllele;
        std::vector<std::pair<std::string, std::string>> added;   // bases and CIGAR of the new haplotypes
    } cases[] = {
        {"equal to an assembled event", {ref, snv}, 1020, "T", "A", {}},
        {"a deletion before the SNV goes into both",
         {ref, snv},
         1010,
         "AGT",
         "A",
         {{replaced(kRef, 11, 2, ""), "11M2D47M"}, {replaced(snv.bases, 11, 2, ""), "11M2D47M"}}},
        {"an insertion beside a deletion ending at its position",
         {ref, del},
         1010,
         "A",
         "ATT",
         {{replaced(kRef, 11, 0, "TT"), "11M2I49M"}}},
        // Both give the same bases: the copy made from the reference wins.
        {"the same bases twice", {masked, ref}, 1030, "G", "C", {{replaced(kRef, 30, 1, "C"), "60M"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssemblyResultSet set;
        // Each haplotype is a temporary that dies with its add statement, so the set must not
        // depend on the pointer it was handed.
        for (const Hap& h : c.haps)
            set.add(hap(h.bases, 1000, h.cigar, h.isRef).get());
        ASSERT_NE(set.refHaplotype, nullptr);
        GivenAlleleMap g;
        g.add(c.pos, c.refAllele, c.altAllele);
        E::spliceGivenAlleles(set, g, 1);
        std::vector<std::pair<std::string, std::string>> added;
        // Spliced haplotypes are appended, so whatever lies past the input count is new. This
        // needs the inputs of a case to have distinct bases.
        for (size_t i = c.haps.size(); i < set.haplotypes.size(); ++i)
            added.emplace_back(std::string(set.haplotypes[i]->bases, set.haplotypes[i]->len),
                               set.haplotypes[i]->cigar.toString());
        EXPECT_EQ(added, c.added);
    }
}

// ---- sites

struct Sites {
    // haps owns the haplotypes and list holds plain pointers to them in the same order, so an
    // event's haplotype number is the order of the add calls. build() comes after the last add;
    // the map is empty before it.
    std::unique_ptr<Haplotype> ref = hap(kRef, 1000, "60M", true);
    std::vector<std::unique_ptr<Haplotype>> haps;
    std::vector<const Haplotype*> list;
    SiteMap map;
    std::vector<Allele> alleles;

    void add(const std::string& bases, const std::string& cigar)
    {
        haps.push_back(hap(bases, 1000, cigar));
        list.push_back(haps.back().get());
    }
    void build() { E::haplotypeEvents(*ref, list, 1, map, alleles); }
    // Per position: "h<index>:REF>ALT", spanning records as "h<index>:*".
    std::vector<std::string> at(Locus p)
    {
        // An ALT of length 0 marks a position covered by an event that began further left.
        std::vector<std::string> out;
        for (const SiteEvent& e : map[p])
            out.push_back("h" + std::to_string(e.haplotype) + ":" +
                          (e.altLength == 0 ? std::string("*")
                                            : text(e.refBases, e.refLength) + ">" + text(e.altBases, e.altLength)));
        return out;
    }
};

// An event is written once at its first base, and its haplotype gets a spanning record at every
// further reference base. AGTC>A at 1010 therefore covers 1011 to 1013 and leaves 1014 free. Three
// adjacent substitutions count as one event and span in the same way.
TEST(TNhaplotyper2Sites, EventsAndSpanningRecords)
{
    Sites s;
    s.add(kRef, "60M");
    s.add(replaced(kRef, 11, 3, ""), "11M3D46M");       // AGTC>A at 1010
    s.add(replaced(kRef, 30, 3, "CCC"), "60M");         // GAT>CCC at 1030
    s.add(replaced(kRef, 39, 1, "GTT"), "40M2I20M");    // A>G and an insertion after it at 1039
    s.build();
    ASSERT_EQ(s.alleles.size(), 4u);
    // 60 bases less the 3 deleted.
    EXPECT_EQ(s.alleles[1].length, 57) << "one allele per haplotype, in order";
    EXPECT_EQ(s.at(1010), (std::vector<std::string>{"h1:AGTC>A"}));
    for (Locus p : {1011u, 1012u, 1013u})
        EXPECT_EQ(s.at(p), (std::vector<std::string>{"h1:*"})) << p;
    EXPECT_TRUE(s.at(1014).empty());
    EXPECT_EQ(s.at(1030), (std::vector<std::string>{"h2:GAT>CCC"}));
    EXPECT_EQ(s.at(1031), (std::vector<std::string>{"h2:*"}));
    EXPECT_EQ(s.at(1032), (std::vector<std::string>{"h2:*"}));
    EXPECT_TRUE(s.at(1033).empty());
    // The substitution's record grows into the inserted bases.
    EXPECT_EQ(s.at(1039), (std::vector<std::string>{"h3:A>GTT"}));
}

// Holds the outputs of one alleleLikelihoods call: R is the number of alleles, and lists gives the
// haplotypes carrying each of them.
struct SiteCall {
    SiteAlleles site;
    Allele ref;
    std::vector<std::pair<std::string, int>> names;
    int32_t R = 0;
    std::vector<std::vector<int>> lists;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(256);
    std::vector<char> bits;

    bool run(Locus s, std::vector<SiteEvent>& events, const std::vector<ReadClip>& clips, size_t H,
             const std::vector<double>& lik, std::vector<int32_t>& flags, bool independent,
             const std::vector<SiteEvent>* given = nullptr)
    {
        // bits is cleared and the cursor put back to the start of buffer on every call, so one
        // SiteCall can be run twice. flags belongs to the caller and keeps what the earlier call
        // left in it.
        bits.assign(H, 0);
        uint8_t* cursor = buffer.data();
        return E::alleleLikelihoods(s, clips, H, events, given, nullptr, 0, cursor, lik, {}, {}, flags, bits,
                                    independent, 0, site, ref, names, R, lists);
    }
};

// Alleles of one site need a common REF, here AGT from the deletion, so the SNV A>T is padded to
// TGT. The number beside a name is its index in lists: TGT is 1, carried by haplotype 0, and A is
// 2, carried by haplotype 1. Names and lists are filled even when the call returns false for want
// of reads.
TEST(TNhaplotyper2Sites, AllelesPaddedToTheLongestReference)
{
    Sites s;
    s.add(replaced(kRef, 10, 1, "T"), "60M");       // A>T at 1010
    s.add(replaced(kRef, 11, 2, ""), "11M2D47M");   // AGT>A at 1010
    s.add(kRef, "60M");
    s.build();
    SiteCall c;
    std::vector<ReadClip> clips;
    std::vector<int32_t> flags;
    EXPECT_FALSE(c.run(1010, s.map[1010], clips, 3, {}, flags, false)) << "no read";
    EXPECT_EQ(c.R, 3);
    EXPECT_EQ(text(c.ref.bases, c.ref.length), "AGT");
    EXPECT_EQ(c.names, (std::vector<std::pair<std::string, int>>{{"AGT", 0}, {"A", 2}, {"TGT", 1}}));
    EXPECT_EQ(c.lists, (std::vector<std::vector<int>>{{2}, {0}, {1}}));
    EXPECT_EQ(c.bits, std::vector<char>(3, 0));
    // Inside the deletion the haplotype carries the spanning allele only.
    SiteCall inside;
    // Haplotype 1 has lost this base, so it is missing from the reference list, while the SNV
    // haplotype counts as reference here.
    EXPECT_FALSE(inside.run(1011, s.map[1011], clips, 3, {}, flags, false));
    EXPECT_EQ(inside.lists[0], (std::vector<int>{0, 2}));
}

// Read 0 aligns up to 1028 and its 3 soft-clipped bases carry it to 1031, past the site at 1030.
// Read 1 stops at 1027 and has no clip to reach further. Read 2 covers the site but brings only
// NaN.
TEST(TNhaplotyper2Sites, ReadsOverlapWithTheirSoftClipsAndMatesCountAlone)
{
    Sites s;
    s.add(kRef, "60M");
    s.add(replaced(kRef, 30, 1, "A"), "60M");   // G>A at 1030
    s.build();
    // Read 0 ends 2 bases before the site but soft-clips 3 more bases; read 1
    // stops 3 bases short; read 2 has no likelihoods.
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    for (const auto& [pos, cigar] : std::vector<std::pair<int, std::string>>{{1008, "20M3S"}, {1007, "20M"},
                                                                             {1025, "20M"}}) {
        ReadSpec spec;
        spec.pos = pos;
        spec.cigar = cigar;
        reads.push_back(buildRead(spec));
        ReadClip c;
        c.read = reads.back().get();
        c.readStart = 0;
        c.readEnd = 20;
        c.refStart = (Locus)pos;
        c.refEnd = (Locus)pos + 20;
        clips.push_back(c);
    }
    // One row per read and one column per haplotype; alleleLik below is laid out the same way with
    // R = 2 alleles, so read 1 starts at index 2 and read 2 at index 4.
    const std::vector<double> lik = {-1, -5, -2, -3, kNaN, kNaN};
    {
        // Read 1 enters with the overlap bit already set and must lose it, since the bit is worked
        // out anew for the site.
        std::vector<int32_t> flags = {CLIP_PASS_BASE_FILTER | 0x80, CLIP_PASS_BASE_FILTER | CLIP_OVERLAPS_SITE, 0};
        SiteCall c;
        EXPECT_TRUE(c.run(1030, s.map[1030], clips, 2, lik, flags, false));
        EXPECT_EQ(c.site.alleleLik[0], -1);
        EXPECT_EQ(c.site.alleleLik[1], -5);
        EXPECT_TRUE(std::isnan(c.site.alleleLik[2]));
        EXPECT_TRUE(std::isnan(c.site.alleleLik[4]));
        EXPECT_EQ(flags, (std::vector<int32_t>{CLIP_PASS_BASE_FILTER | CLIP_OVERLAPS_SITE, CLIP_PASS_BASE_FILTER, 0}));
    }
    {
        // Mates counted alone: only well-modelled reads get a row.
        std::vector<int32_t> flags = {CLIP_PASS_BASE_FILTER, CLIP_PASS_BASE_FILTER | CLIP_PASS_ERROR_FILTER, 0};
        SiteCall c;
        // No read qualifies yet: read 0 overlaps but lacks the error filter bit, and read 1 has
        // the bit but does not reach the site. Adding the bit to read 0 is enough for the second
        // call to succeed.
        EXPECT_FALSE(c.run(1030, s.map[1030], clips, 2, lik, flags, true));
        EXPECT_TRUE(std::isnan(c.site.alleleLik[0]));
        EXPECT_TRUE(c.site.fragmentLik.empty());
        flags[0] |= CLIP_PASS_ERROR_FILTER;
        EXPECT_TRUE(c.run(1030, s.map[1030], clips, 2, lik, flags, true));
        EXPECT_EQ(c.site.alleleLik[1], -5);
        EXPECT_EQ(flags[0], CLIP_PASS_BASE_FILTER | CLIP_PASS_ERROR_FILTER | CLIP_OVERLAPS_SITE);
    }
}

// ---- likelihoods

TEST(TNhaplotyper2Likelihoods, ChunksOnlyAboveTheChunkSize)
{
    // Chunking starts only when reads x H exceeds the size: 100 x 10 is exactly 1000 and stays
    // whole, 101 x 10 = 1010 rounds up to 2 chunks. There are never more chunks than reads, so 3 x
    // 2 at size 1 gives 3, not 6. A size of 0 or less, or no pool, turns it off.
    struct Case {
        int32_t size;
        size_t reads, H;
        bool pool;
        size_t chunks;
    } cases[] = {
        {1000, 100, 10, true, 0}, {1000, 101, 10, true, 2}, {0, 101, 10, true, 0}, {-5, 101, 10, true, 0},
        {1000, 101, 10, false, 0}, {1000, 1000, 50, true, 50}, {1, 3, 2, true, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(E::chunkCount(c.size, c.reads, c.H, c.pool), c.chunks) << c.size << " " << c.reads << "x" << c.H;
}

TEST(TNhaplotyper2Likelihoods, ShortClipsStayWithoutLikelihoods)
{
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    for (int len : {10, 9, 30}) {
        ReadSpec spec;
        spec.pos = 1005;
        spec.cigar = std::to_string(len) + "M";
        spec.bases = kRef.substr(5, (size_t)len);
        reads.push_back(buildRead(spec));
        ReadClip c;
        c.read = reads.back().get();
        c.readEnd = len;
        c.refStart = 1005;
        c.refEnd = 1005 + (Locus)len;
        clips.push_back(c);
    }
    const size_t H = 2;
    // Two entries for three clips: the resize adds a zero for the third and keeps the first two.
    // The limit of 10 is inclusive, so the 10-base clip gains bit 0x1 and only the 9-base one goes
    // without.
    std::vector<int32_t> flags = {0x80, 0x2};   // bits already there survive
    flags.resize(clips.size(), 0);
    std::vector<double> lik(clips.size() * H, 0.0);
    E::markShortClips(clips, H, 10, flags, lik);
    EXPECT_EQ(flags, (std::vector<int32_t>{0x81, 0x2, 0x1}));
    // The SNV at index 12 lies inside the 30-base read, which covers indices 5 to 34, so the two
    // haplotypes must score differently.
    const std::string alt = replaced(kRef, 12, 1, "A");
    const std::vector<Allele> haps = {{(const uint8_t*)kRef.data(), (int32_t)kRef.size(), PHMM_HAP_REF},
                                      {(const uint8_t*)alt.data(), (int32_t)alt.size(), 0}};
    PairHMM hmm(3);
    thread_coop pool;
    pool.addThread([] {});
    // markShortClips has to come first: no flags are passed here, and the NaN it wrote to the
    // short clip's row must survive. Entry lik[read x H + haplotype] puts that clip at 2 and the
    // 30-base read at 4 and 5.
    computeReadLikelihoodsInChunks(hmm, clips, haps, lik.data(), &pool, 1, 0);
    pool.shutdown();
    EXPECT_FALSE(std::isnan(lik[0]));
    EXPECT_TRUE(std::isnan(lik[2])) << "the 9-base clip stays without likelihoods";
    EXPECT_GT(lik[4], lik[5]) << "the reference explains the 30-base read";
}

// ---- realignment

TEST(TNhaplotyper2Realign, NearTiesGoToTheSimplerHaplotype)
{
    auto ref = hap(kRef, 1000, "60M", true);
    auto snv = hap(replaced(kRef, 20, 1, "A"), 1000, "60M");
    auto del = hap(replaced(kRef, 11, 2, ""), 1000, "11M2D47M");
    EXPECT_EQ(E::realignCost(*ref), 1);
    EXPECT_EQ(E::realignCost(*snv), 0);
    EXPECT_EQ(E::realignCost(*del), -2);
    // Despite the name, the larger cost wins. Haplotypes within 0.2 of the best likelihood compete
    // on it, and the distance is measured from the best, not from one to the next: in the fourth
    // case the reference is 0.15 below the SNV but 0.3 below the deletion, so it is out.
    const std::vector<int32_t> costs = {0, 1, -2};   // SNV, reference, deletion
    struct Case {
        std::vector<double> row;
        int32_t chosen;
    } cases[] = {
        {{-10.0, -10.1, -30}, 1},   // the runner-up is within 0.2: larger cost
        {{-10.0, -10.3, -30}, 0},   // clearly the best
        {{-12, -30, -10.0}, 2},     // the deletion wins, nothing near it
        {{-10.15, -10.3, -10.0}, 0},  // the SNV is near, the reference is not
        {{-10.0, -10.00005, -30}, 1},  // a tie within 0.0001 still is a near runner-up
    };
    for (const Case& c : cases)
        EXPECT_EQ(E::chooseHaplotype(c.row.data(), c.row.size(), costs), c.chosen) << c.row[0] << " " << c.row[1];
}

// The read's best likelihood has to reach the threshold, and equality is enough: -8.0 passes for
// 150 bases, -8.5 does not. A row that starts with NaN fails whatever follows it, even a 0.
TEST(TNhaplotyper2Realign, WellModelledThreshold)
{
    // -4 x min(ceil(0.02 x length), 2.0): -8 for 150 bases, -4 for 50.
    struct Case {
        double row[2];
        int32_t length;
        bool flagged;
    } cases[] = {
        {{-8.5, -20}, 150, false}, {{-20, -8.0}, 150, true}, {{kNaN, 0}, 150, false},
        {{-4.0, -9}, 50, true},    {{-4.1, -9}, 50, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TNhaplotyper::explainedRead(c.row, 2, c.length, 2.0), c.flagged) << c.row[0] << " " << c.length;
}

// The deletion removes the last two of seven C at indices 8 to 14. The clip begins at index 8 of
// the haplotype, so once the deletion is shifted to the front and dropped, its five C fit
// reference indices 10 to 14 and the start becomes 2010 instead of 2008.
TEST(TNhaplotyper2Realign, CigarsCoverTheWholeReadAndLeadingDeletionsMoveTheStart)
{
    // A run of C before a 2-base deletion: left alignment moves it to the
    // read's start, where it is dropped and the start moves past it.
    const std::string ref = "ATGTCAGTCCCCCCCGTACGATCGGATCCATGCATTGACGTAGCTAGCAAGTC";
    auto refHap = hap(ref, 2000, std::to_string(ref.size()) + "M", true);
    const std::string delBases = replaced(ref, 13, 2, "");
    auto del = hap(delBases, 2000, "13M2D" + std::to_string(ref.size() - 15) + "M");
    // The read: 3 low-quality bases trimmed at each end of its clip.
    const std::string kept = delBases.substr(8, 30);
    ReadSpec spec;
    spec.pos = 2008;
    spec.cigar = "36M";
    spec.bases = "GGG" + kept + "TTT";
    auto read = buildRead(spec);
    ReadClip clip;
    clip.read = read.get();
    clip.readStart = 3;
    clip.readEnd = 33;
    clip.refStart = 2008;
    clip.refEnd = 2038;
    std::unique_ptr<RealignedRead> out;
    // Starts as true, so the check below shows that realignClip really wrote false.
    bool misfit = true;
    ASSERT_TRUE(E::realignClip(*refHap, *del, 1, clip, out, misfit));
    EXPECT_FALSE(misfit);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->haplotypeIndex, 1);
    const std::string cigar = out->cigarString();
    EXPECT_EQ(cigar.substr(0, 2), "3H") << cigar;
    EXPECT_EQ(cigar.substr(cigar.size() - 2), "3H") << cigar;
    EXPECT_EQ(Cigar::parse(cigar).getReadLength() + 6, 36) << cigar;
    // Every aligned base sits on its reference base.
    Cigar c = Cigar::parse(cigar);
    Locus p = out->pos;
    // q counts within kept, not the whole read: hard clips take no bases, so the loop passes over
    // them without moving either index.
    size_t q = 0;
    for (uint32_t e : c) {
        const CigarOperator op = Cigar::getOp(e);
        const uint32_t n = Cigar::getLen(e);
        if (op == CigarOperator::M) {
            for (uint32_t j = 0; j < n; ++j)
                EXPECT_EQ(kept[q + j], ref[p - 2000 + j]) << cigar << " at " << q + j;
        }
        if (op == CigarOperator::M || op == CigarOperator::I)
            q += n;
        if (op == CigarOperator::M || op == CigarOperator::D)
            p += n;
    }
    // c[0] is the leading 3H, so c[1] is the first operator that says anything about the
    // alignment.
    EXPECT_NE(Cigar::getOp(c[1]), CigarOperator::D) << cigar;
}

} // namespace
