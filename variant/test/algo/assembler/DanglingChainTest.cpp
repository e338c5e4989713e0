// Dangling tails and heads of a threaded k-mer graph joined back to the
// reference path; the merge rules on hand-made alignments; no hang on cycles.
#include <gtest/gtest.h>

#include "algo/assembler/GraphTestUtil.h"
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"

using namespace graphtest;

namespace {

using Merger = SeqKmerGraphDanglingChainMerger;

// 40 bases, every 5-mer distinct.
const std::string R = "ATGCGTACCTGAGTCAAGCTTGGCATCGATTACGGTCAGC";

std::string withBase(std::string s, size_t at, char base) {
    s.replace(at, 1, 1, base);
    return s;
}

bool hasEdge(const SeqKmerGraph& g, const std::string& from, const std::string& to) {
    for (auto e : g.edgeList())
        if (g.kmerText(g.source(e)) == from && g.kmerText(g.target(e)) == to) return true;
    return false;
}

KV vertexOf(const SeqKmerGraph& g, const std::string& kmer) {
    for (auto v : g.vertexList())
        if (g.kmerText(v) == kmer) return v;
    return SeqKmerGraph::null_vertex();
}

// Reads ending three bases after a SNP at 29 leave a tail of three k-mers
// below the branch vertex at 24.
const std::string kSnpRead = withBase(R, 29, 'A').substr(5, 27);
const std::string kTail25 = R.substr(25, 4) + "A";

TEST(DanglingTails, JoinedWhereTheReferenceAgreesAgain) {
    struct Case {
        int minDanglingLength;
        bool joined;
    } cases[] = {{0, true}, {3, true}, {4, false}};  // the path holds the branch and 3 tail vertices
    for (const Case& c : cases) {
        Region r;
        r.ref(R);
        r.read(kSnpRead, 3);
        auto g = r.build(5);
        ASSERT_TRUE(g);
        const size_t edges = g->edgeCount();
        Merger m(r.factory, *g);
        m.recoverDanglingTails(2, c.minDanglingLength);
        EXPECT_EQ(g->edgeCount(), edges + (c.joined ? 1 : 0)) << c.minDanglingLength;
        EXPECT_EQ(hasEdge(*g, kTail25, R.substr(26, 5)), c.joined);
    }
}

TEST(DanglingTails, AWeakEdgeCutsTheChain) {
    // One longer read carries a second SNP at 33: its two extra tail edges
    // have count 1, and with them the tail no longer matches the reference.
    struct Case {
        int pruneFactor;
        bool joined;
    } cases[] = {{2, true}, {1, false}};
    for (const Case& c : cases) {
        Region r;
        r.ref(R);
        r.read(kSnpRead, 3);
        r.read(withBase(withBase(R, 29, 'A'), 33, 'T').substr(5, 29));
        auto g = r.build(5);
        Merger m(r.factory, *g);
        m.recoverDanglingTails(c.pruneFactor, 3);
        EXPECT_EQ(hasEdge(*g, kTail25, R.substr(26, 5)), c.joined) << c.pruneFactor;
    }
}

TEST(DanglingHeads, ShortHeadIsExtendedFromTheReference) {
    // Reads starting two bases before a SNP at 12.
    Region r;
    r.ref(R);
    r.read(withBase(R, 12, 'C').substr(10, 25), 3);
    auto g = r.build(5);
    ASSERT_TRUE(g);
    KV head = vertexOf(*g, "GACTC");
    ASSERT_NE(head, SeqKmerGraph::null_vertex());
    Merger m(r.factory, *g);
    m.recoverDanglingHeads(2, 2);
    // Joined after the reference k-mer at 7; the head was rebuilt from three
    // new vertices (the first repeats the old head's k-mer) and the old one
    // is left without edges.
    EXPECT_TRUE(hasEdge(*g, R.substr(7, 5), "CTGAC"));
    EXPECT_TRUE(hasEdge(*g, "CTGAC", "TGACT"));
    EXPECT_TRUE(hasEdge(*g, "TGACT", "GACTC"));
    EXPECT_TRUE(hasEdge(*g, "GACTC", "ACTCA"));
    EXPECT_EQ(g->in_degree(head) + g->out_degree(head), 0u);
    int copies = 0;
    for (auto v : g->vertexList()) copies += g->kmerText(v) == "GACTC";
    EXPECT_EQ(copies, 2);
    for (auto e : g->edgeList()) {
        if (g->kmerText(g->target(e)) == "GACTC") {
            EXPECT_EQ(g->data(e).multiplicity, 3);
        }
    }

    Region tooLong;
    tooLong.ref(R);
    tooLong.read(withBase(R, 12, 'C').substr(10, 25), 3);
    auto h = tooLong.build(5);
    const size_t edges = h->edgeCount();
    Merger(tooLong.factory, *h).recoverDanglingHeads(2, 4);  // the path holds 4 vertices
    EXPECT_EQ(h->edgeCount(), edges);
}

// Hand-made alignment records on vertices whose k-mers do not matter.
struct Record {
    KmerGraph kg{3};
    Merger::DanglingChainMergeHelper h;
    Record(const std::string& ref, const std::string& dangling, const char* cigar) {
        for (size_t i = 0; i < ref.size(); ++i) h.referencePath.push_back(kg.add("R" + std::to_string(10 + i)));
        for (size_t i = 0; i < dangling.size(); ++i) h.danglingPath.push_back(kg.add("D" + std::to_string(10 + i)));
        h.referenceBases = ref;
        h.danglingBases = dangling;
        h.cigar = Cigar::parse(cigar);
    }
    // "Dx->Ry" / "Ry->Dx" (path indices) of the one added edge, or "" for none.
    std::string added() const {
        std::string out;
        for (auto e : kg.g->edgeList())
            out += kg.g->kmerText(kg.g->source(e)) + "->" + kg.g->kmerText(kg.g->target(e));
        return out;
    }
};

std::string name(char side, int index) { return side + std::to_string(10 + index); }

TEST(DanglingMerge, TailRules) {
    struct Case {
        const char* ref;
        const char* dangling;
        const char* cigar;
        std::string edge;
    } cases[] = {
        {"ACGTTT", "AGGT", "4M", name('D', 1) + "->" + name('R', 2)},
        // The suffix runs into the inserted base; the last M element limits it.
        {"ACGTA", "ACGGTA", "3M1I2M", name('D', 3) + "->" + name('R', 3)},
        // A deletion from the branch point on: one reference vertex further down.
        {"ACGT", "CGT", "1D3M", name('D', 0) + "->" + name('R', 2)},
        {"AC", "GGGA", "3I1M", ""},   // back to the branch point: no edge
        {"ACGT", "ACGA", "4M", ""},   // no matching suffix
        {"AC", "GC", "1D1I1M", ""},  // the deletion rule would step beyond the reference path
    };
    for (const Case& c : cases) {
        Record rec(c.ref, c.dangling, c.cigar);
        Merger m(rec.kg.factory, *rec.kg.g);
        EXPECT_EQ(m.mergeDanglingTail(rec.h), c.edge.empty() ? 0 : 1) << c.cigar;
        EXPECT_EQ(rec.added(), c.edge) << c.cigar;
    }
    // An existing edge counts as merged and changes nothing.
    Record twice("ACGTTT", "AGGT", "4M");
    Merger m(twice.kg.factory, *twice.kg.g);
    EXPECT_EQ(m.mergeDanglingTail(twice.h), 1);
    EXPECT_EQ(m.mergeDanglingTail(twice.h), 1);
    EXPECT_EQ(twice.kg.g->edgeCount(), 1u);
}

TEST(DanglingMerge, HeadRules) {
    struct Case {
        const char* ref;
        const char* dangling;
        int maxHeadMismatches;
        std::string edge;
    } cases[] = {
        {"ACGTACGT", "ACGTACGT", -1, ""},                               // no mismatch
        {"ACGTACGT", "ACTTAGGT", -1, name('R', 6) + "->" + name('D', 5)},  // 8 / 3 = 2 allowed
        {"ACGTACGT", "ACTTAGGT", 1, ""},                                // too many
        {"ACGTACGT", "TCGTACGT", -1, ""},                               // only at index 0
        {"ACGTAC", "ACGTAG", -1, ""},                                   // no reference vertex above
    };
    for (const Case& c : cases) {
        std::string cigar = std::to_string(strlen(c.dangling)) + "M";
        Record rec(c.ref, c.dangling, cigar.c_str());
        Merger m(rec.kg.factory, *rec.kg.g);
        m.maxHeadMismatches = c.maxHeadMismatches;
        EXPECT_EQ(m.mergeDanglingHead(rec.h), c.edge.empty() ? 0 : 1) << c.dangling;
        EXPECT_EQ(rec.added(), c.edge) << c.dangling;
    }
}

TEST(DanglingMerge, MergeableCigars) {
    struct Case {
        const char* cigar;
        bool tail, head;
    } cases[] = {{"5M", true, true},      {"2M1I2M", true, true}, {"1D4M", true, false},
                 {"4M1I", false, true},   {"1M1I1M1I1M", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Merger::isMergeableCigar(Cigar::parse(c.cigar), false, true), c.tail) << c.cigar;
        EXPECT_EQ(Merger::isMergeableCigar(Cigar::parse(c.cigar), true, false), c.head) << c.cigar;
    }
    EXPECT_FALSE(Merger::isMergeableCigar(Cigar(), false, false));
}

TEST(DanglingChains, CyclesDoNotHang) {
    // A tail whose branch point continues into a cycle without reference edges.
    KmerGraph tail(3);
    KV b = tail.add("AAC");
    auto t = tail.path("ACGTT", 3);
    tail.edge(b, t[0], 3);
    KV c1 = tail.add("ACA"), c2 = tail.add("CAC");
    tail.edge(b, c1, 3);
    tail.edge(c1, c2, 3);
    tail.edge(c2, c1, 3);
    Merger(tail.factory, *tail.g).recoverDanglingTails(1, 1);

    // A head that runs into a cycle before any reference vertex.
    KmerGraph head(3);
    head.path("GGGAT", 3, true);
    KV h = head.add("TTT"), a = head.add("TTA"), z = head.add("TAT");
    head.edge(h, a, 3);
    head.edge(a, z, 3);
    head.edge(z, a, 3);
    Merger(head.factory, *head.g).recoverDanglingHeads(1, 0);
    SUCCEED();
}

}  // namespace
