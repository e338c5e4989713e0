// Assembly graphs, cleaned: pruning of the k-mer graph and its numeric
// helpers, dangling-chain recovery, and sequence-graph simplification. One
// file, so Boost Graph is compiled once for these tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "algo/assembler/GraphMath.h"
#include "algo/assembler/GraphTestUtil.h"
#include "algo/assembler/KmerGraphPruning.h"
#include "algo/assembler/SeqGraphSimplify_internal.h"
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"
#include "algo/assembler/SplitSharedSequence.h"
#include "base/Digamma.h"

using namespace graphtest;

// Numeric helpers of adaptive pruning, chain pruning of the k-mer graph (fixed
// factor, marking, adaptive test) and its conversion to a sequence graph.
namespace graph_pruning {

constexpr double kGamma = 0.5772156649015329;

TEST(GraphMath, Digamma) {
    EXPECT_NEAR(GRAPH::digamma(1), -kGamma, 1e-14);
    EXPECT_NEAR(GRAPH::digamma(0.5), -kGamma - 2 * std::log(2.0), 1e-14);
    EXPECT_DOUBLE_EQ(GRAPH::digamma(1e-6), -kGamma - 1e6);
    // Against the independent SLATEC routine over both the recursion and the series.
    for (double x : {2e-5, 0.3, 1.7, 12.25, 48.9, 49.0, 300.0})
        EXPECT_NEAR(GRAPH::digamma(x), DPSI(x), 1e-13 * std::max(1.0, std::fabs(DPSI(x)))) << x;
}

TEST(GraphMathDeathTest, DigammaNeedsAPositiveArgument) {
    EXPECT_DEATH(GRAPH::digamma(0), "x > 0\\.");
    EXPECT_DEATH(GRAPH::digamma(std::numeric_limits<double>::quiet_NaN()), "x > 0\\.");
    EXPECT_DEATH(GRAPH::log10OddsRealVsError(-1, 3, 0.01), "x > 0\\.");
}

TEST(GraphMath, RealVersusErrorScore) {
    struct Case {
        int other, count;
        double errorRate, want, tolerance;
    } cases[] = {
        {0, 0, 0.01, 0.0, 1e-12},
        {10, 0, 0.01, std::log10(1.0 / 11), 1e-12},
        {0, 1, 0.01, 1.6958, 5e-5},
        {10, 5, 0.01, 5.3051, 5e-5},
        {100, 10, 0.01, 3.8020, 5e-5},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(GRAPH::log10OddsRealVsError(c.other, c.count, c.errorRate), c.want, c.tolerance)
            << c.other << " " << c.count;
    EXPECT_GT(GRAPH::log10OddsRealVsError(10, 10, 0.01), GRAPH::log10OddsRealVsError(100, 10, 0.01));
}

// ---- chains ----

std::vector<std::string> chainTexts(const SeqKmerGraph& g, const std::vector<const Chain*>& chains) {
    std::vector<std::string> out;
    for (const Chain* c : chains) {
        std::string s = g.kmerText(c->first());
        for (const Chain::Link& l : c->edges) s += ">" + g.kmerText(l.target);
        out.push_back(s);
    }
    return out;
}

std::vector<const Chain*> all(const std::vector<Chain>& chains) {
    std::vector<const Chain*> out;
    for (const Chain& c : chains) out.push_back(&c);
    return out;
}

TEST(KmerChains, CollectedFromSourcesThenChainEnds) {
    KmerGraph kg(3);
    KV s = kg.add("AAA"), a = kg.add("AAC"), b = kg.add("ACC"), c = kg.add("CCA"), d = kg.add("CAT");
    KV x = kg.add("ACG"), island1 = kg.add("GGG"), island2 = kg.add("GGT");
    kg.edge(s, a, 1);
    kg.edge(a, b, 1);
    kg.edge(a, x, 1);
    kg.edge(b, c, 1);
    kg.edge(c, d, 1);
    kg.edge(x, c, 1);
    kg.edge(island1, island2, 1);
    kg.edge(island2, island1, 1);  // a cycle without entry yields no chain
    std::vector<Chain> chains;
    collectChains(*kg.g, chains);
    EXPECT_EQ(chainTexts(*kg.g, all(chains)),
              (std::vector<std::string>{"AAA>AAC", "AAC>ACC>CCA", "AAC>ACG>CCA", "CCA>CAT"}));
    EXPECT_EQ(chains[1].end, c);
    EXPECT_EQ(chains[1].graph, kg.g.get());
}

// A reference path r0 ... r3 (weight refWeight) with a two-edge side branch
// leaving r1 and ending in a dead end.
struct SideBranch {
    KmerGraph kg{3};
    std::vector<KV> ref;
    KV s1, s2;
    SideBranch(size_t refWeight, size_t w1, size_t w2) {
        ref = kg.path("ACGTCA", refWeight, true);
        s1 = kg.add("CGA");
        s2 = kg.add("GAA");
        kg.edge(ref[1], s1, w1);
        kg.edge(s1, s2, w2);
    }
};

TEST(KmerChains, PruneLowWeightChains) {
    struct Case {
        size_t refWeight, w1, w2;
        size_t vertices;
    } cases[] = {
        {5, 1, 1, 4},  // weak branch removed with its vertices
        {5, 2, 1, 6},  // one edge at the factor keeps it
        {5, 1, 2, 6},
        {1, 1, 1, 4},  // reference edges stay whatever their count
    };
    for (const Case& c : cases) {
        SideBranch sb(c.refWeight, c.w1, c.w2);
        pruneLowWeightChains(*sb.kg.g, 2);
        EXPECT_EQ(sb.kg.g->vertexCount(), c.vertices) << c.w1 << " " << c.w2;
        EXPECT_EQ(sb.kg.g->edgeCount(), c.vertices - 1);
    }
}

TEST(KmerChains, PrunedVerticesGoButTheStoredSourceStays) {
    KmerGraph kg(3);
    KV src = kg.add("AAA"), x = kg.add("AAC"), y = kg.add("TTT"), z = kg.add("TTG");
    kg.edge(src, x, 1);
    kg.edge(y, z, 1);
    kg.g->setRefSource(src);
    pruneLowWeightChains(*kg.g, 2);
    ASSERT_EQ(kg.g->vertexCount(), 1u);
    EXPECT_EQ(*kg.g->vertexList().begin(), src);
}

TEST(KmerChains, MarkLowWeightChainsColoursTheKeptOnes) {
    SideBranch sb(1, 1, 1);
    KmerGraph& kg = sb.kg;
    KV strong = kg.add("CGG");
    kg.edge(sb.ref[1], strong, 5);
    KV u = kg.add("TTT"), w = kg.add("TTA");
    kg.edge(u, w, 9);
    kg.edge(w, u, 9);  // no chain reaches this cycle
    for (auto e : kg.g->edgeList()) kg.g->color(e) = boost::white_color;
    const size_t before = kg.g->edgeCount();
    markLowWeightChains(*kg.g, 2);
    EXPECT_EQ(kg.g->edgeCount(), before);
    std::vector<std::string> kept;
    for (auto e : kg.g->edgeList())
        if (kg.g->color(e) == boost::black_color)
            kept.push_back(kg.g->kmerText(kg.g->source(e)) + ">" + kg.g->kmerText(kg.g->target(e)));
    EXPECT_EQ(kept, (std::vector<std::string>{"ACG>CGT", "CGT>GTC", "GTC>TCA", "CGT>CGG"}));
}

// S -> A, A -> B and A -> D (40 each), then two dead-end chains of 20 from each of B and D.
struct TwoBranchPoints {
    KmerGraph kg{3};
    std::vector<Chain> chains;
    TwoBranchPoints(const std::string& bText, const std::string& dText) {
        KV s = kg.add("AAA"), a = kg.add("AAC"), b = kg.add(bText), d = kg.add(dText);
        kg.edge(s, a, 100);
        kg.edge(a, b, 40);
        kg.edge(a, d, 40);
        kg.edge(b, kg.add("CAA"), 20);
        kg.edge(b, kg.add("CAC"), 20);
        kg.edge(d, kg.add("CCA"), 20);
        kg.edge(d, kg.add("CCC"), 20);
        collectChains(*kg.g, chains);
    }
    std::vector<std::string> pruned(int maxVariants) {
        std::vector<const Chain*> out;
        adaptivePruneChains(*kg.g, chains, out, maxVariants, 0.001, 1.0, 4.0);
        return chainTexts(*kg.g, out);
    }
};

TEST(KmerChains, AdaptiveTestStopsAtTheVariantBudget) {
    TwoBranchPoints g("TTT", "GGG");
    // The second good chain leaving A exceeds a budget of 0.
    EXPECT_EQ(g.pruned(0), (std::vector<std::string>{"TTT>CAA", "TTT>CAC", "GGG>CCA", "GGG>CCC"}));
    // With 1, equal scores go to the smaller first k-mer: GGG's chains are
    // taken (although TTT's were added first), and the second of them exceeds
    // the budget.
    EXPECT_EQ(g.pruned(1), (std::vector<std::string>{"TTT>CAA", "TTT>CAC"}));
    // Not insertion order: GGG's chains come out first also when added last.
    TwoBranchPoints swapped("GGG", "TTT");
    EXPECT_EQ(swapped.pruned(1), (std::vector<std::string>{"TTT>CCA", "TTT>CCC"}));
    EXPECT_TRUE(g.pruned(10).empty());
}

TEST(KmerChains, AdaptiveTestRejectsAWeakBubbleBranch) {
    KmerGraph kg(3);
    auto head = kg.path("AAACG", 30, true);   // AAA AAC ACG
    auto refMid = kg.path("CGTTA", 30, true);  // CGT GTT TTA
    auto errMid = kg.path("CGCCA", 1);         // CGC GCC CCA
    auto tail = kg.path("TAGGC", 30, true);    // TAG AGG GGC
    kg.edge(head.back(), refMid.front(), 30, true);
    kg.edge(head.back(), errMid.front(), 1);
    kg.edge(refMid.back(), tail.front(), 30, true);
    kg.edge(errMid.back(), tail.front(), 1);
    std::vector<Chain> chains;
    collectChains(*kg.g, chains);
    std::vector<const Chain*> out;
    adaptivePruneChains(*kg.g, chains, out, 100, 0.001, 1.0, 4.0);
    EXPECT_EQ(chainTexts(*kg.g, out), (std::vector<std::string>{"ACG>CGC>GCC>CCA>TAG"}));
    const size_t vertices = kg.g->vertexCount();
    deleteChains(*kg.g, out);
    EXPECT_EQ(kg.g->vertexCount(), vertices - 3);

    std::vector<const Chain*> none;
    adaptivePruneChains(*kg.g, {}, none, 100, 0.001, 1.0, 4.0);
    EXPECT_TRUE(none.empty());
}

TEST(KmerChains, AdaptiveTestIsolatedChainsAreGoodOnlyAsTheSeed) {
    KmerGraph kg(3);
    kg.path("AAAC", 3);
    kg.path("GGGT", 5);
    std::vector<Chain> chains;
    collectChains(*kg.g, chains);
    std::vector<const Chain*> out;
    adaptivePruneChains(*kg.g, chains, out, 100, 0.001, 1.0, 4.0);
    EXPECT_EQ(chainTexts(*kg.g, out), (std::vector<std::string>{"AAA>AAC"}));
}

TEST(KmerChains, ToSequenceGraph) {
    KmerGraph kg(3);
    auto path = kg.path("ACGTTA", 4, true);
    KV side = kg.add("CGG");
    kg.edge(path[0], side, 2);
    kg.g->data(path[2]).marker = '+';
    IdFactory ids(100);
    auto seq = toSequenceGraph(*kg.g, ids);
    EXPECT_EQ(sequencesOf(*seq), (std::vector<std::string>{"ACG", "T", "T", "A", "G"}));
    EXPECT_EQ(edgesOf(*seq), (std::vector<std::string>{"ACG->T:4R", "T->T:4R", "T->A:4R", "ACG->G:2"}));
    int32_t id = 100;
    for (auto v : seq->vertexList()) {
        EXPECT_EQ(seq->data(v).id, id++);
        EXPECT_EQ(seq->data(v).isRef, seq->data(v).sequence != "G");
    }
    EXPECT_EQ(seq->data(*std::next(seq->vertexList().begin(), 2)).marker, '+');
    EXPECT_EQ(seq->storedRefSource(), SeqStringGraph::null_vertex());
    EXPECT_EQ(seq->kmerSize(), 3);
}

}  // namespace graph_pruning

// Dangling tails and heads of a threaded k-mer graph joined back to the
// reference path; the merge rules on hand-made alignments; no hang on cycles.
namespace graph_dangling {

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

TEST(DanglingHeads, AForkedHeadFollowsItsHeavierBranchToTheReference) {
    // Reads starting two bases before a SNP at 12; three of them carry a
    // second SNP at 15, so the head forks before either branch meets the
    // reference. The heavier branch (the SNP at 12 alone) leads down.
    Region r;
    r.ref(R);
    const std::string first = withBase(R, 12, 'C');
    r.read(first.substr(10, 25), 4);
    r.read(withBase(first, 15, 'T').substr(10, 25), 3);
    auto g = r.build(5);
    ASSERT_TRUE(g);
    auto intoChains = [&] {
        int n = 0;
        for (auto e : g->edgeList()) n += g->data(g->source(e)).isRef && !g->data(g->target(e)).isRef;
        return n;
    };
    ASSERT_EQ(intoChains(), 0);
    Merger m(r.factory, *g);
    m.recoverDanglingHeads(2, 2);
    EXPECT_EQ(intoChains(), 1);
    EXPECT_TRUE(hasEdge(*g, R.substr(7, 5), "CTGAC"));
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
        // The farthest mismatch has none above it: joined at the nearer one.
        {"ACGTACGTAC", "ACTTACGTAG", -1, name('R', 3) + "->" + name('D', 2)},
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

}  // namespace graph_dangling

// Shared-sequence transformations (diamonds, tails, suffix split and merge),
// linear-chain zipping and the simplification loop with its guards.
namespace graph_simplify {

using Strings = std::vector<std::string>;

// top -> each middle -> bottom, with the given in and out multiplicities.
struct Diamond {
    SeqGraph s;
    SV top, bottom;
    Diamond(const Strings& middles, const std::vector<int>& in, const std::vector<int>& out) {
        top = s.add("GGG");
        bottom = s.add("CCC");
        for (size_t i = 0; i < middles.size(); ++i) {
            SV m = s.add(middles[i]);
            s.edge(top, m, in[i]);
            s.edge(m, bottom, out[i]);
        }
    }
};

int32_t idOf(const SeqStringGraph& g, const std::string& seq) {
    for (auto v : g.vertexList())
        if (g.data(v).sequence == seq) return g.data(v).id;
    return -1;
}

TEST(SharedSequence, DiamondGivesItsPrefixAndSuffixToSharedVertices) {
    Diamond d({"ACGTA", "ACCTA"}, {3, 5}, {4, 6});
    EXPECT_TRUE(mergeDiamonds(d.s.g));
    EXPECT_EQ(sequencesOf(d.s.g), (Strings{"GGG", "CCC", "G", "C", "AC", "TA"}));
    EXPECT_EQ(edgesOf(d.s.g), (Strings{"GGG->AC:1", "TA->CCC:1", "AC->G:3", "AC->C:5", "G->TA:4", "C->TA:6"}));
    // Split vertices keep the ids drawn in the split graph; the remaining
    // G / C diamond shares nothing and draws two more.
    EXPECT_EQ(idOf(d.s.g, "AC"), 4);
    EXPECT_EQ(idOf(d.s.g, "TA"), 5);
    EXPECT_EQ(idOf(d.s.g, "G"), 6);
    EXPECT_EQ(idOf(d.s.g, "C"), 7);
    EXPECT_EQ(d.s.ids.peek(), 10);
}

TEST(SharedSequence, DiamondSharingNothingOnlyDrawsIds) {
    Diamond d({"ACGTA", "TTTTT"}, {1, 1}, {1, 1});
    const Strings edges = edgesOf(d.s.g);
    EXPECT_FALSE(mergeDiamonds(d.s.g));
    EXPECT_EQ(edgesOf(d.s.g), edges);
    EXPECT_EQ(d.s.ids.peek(), 4 + 2);
}

TEST(SharedSequence, MiddleMadeOfPrefixAndSuffixSumsIntoOneEdge) {
    Diamond d({"ACGT", "ACAAGT"}, {2, 4}, {3, 5});
    EXPECT_TRUE(mergeDiamonds(d.s.g));
    EXPECT_EQ(sequencesOf(d.s.g), (Strings{"GGG", "CCC", "AA", "AC", "GT"}));
    EXPECT_EQ(edgesOf(d.s.g), (Strings{"GGG->AC:1", "GT->CCC:1", "AC->GT:5", "AC->AA:4", "AA->GT:5"}));
}

TEST(SharedSequence, TailsNeedTenSharedBases) {
    struct Case {
        std::string a, b;
        Strings edges;  // empty: unchanged
    } cases[] = {
        {"AAAAAAAAAC", "AAAAAAAAAG", {}},
        {"AAAAAAAAAAC", "AAAAAAAAAAG",
         {"T->AAAAAAAAAA:1", "AAAAAAAAAA->C:2", "AAAAAAAAAA->G:3", "C->:0", "G->:0"}},
        {"CTTTTTTTTTT", "GTTTTTTTTTT",
         {"T->C:2", "T->G:3", "C->TTTTTTTTTT:0", "G->TTTTTTTTTT:0"}},
    };
    for (const Case& c : cases) {
        SeqGraph s;
        SV top = s.add("T");
        s.edge(top, s.add(c.a), 2);
        s.edge(top, s.add(c.b), 3);
        const Strings before = edgesOf(s.g);
        EXPECT_EQ(mergeTails(s.g), !c.edges.empty()) << c.a;
        EXPECT_EQ(edgesOf(s.g), c.edges.empty() ? before : c.edges) << c.a;
    }
}

TEST(SharedSequence, SuffixSplitThenMergedIntoTheVertex) {
    SeqGraph s;
    SV a = s.add("A"), b = s.add("B"), q1 = s.add("GGTAC"), q2 = s.add("CCTAC"), v = s.add("V");
    s.edge(a, q1, 2);
    s.edge(b, q2, 3);
    s.edge(q1, v, 4);
    s.edge(q2, v, 5);
    EXPECT_TRUE(splitSuffixes(s.g));
    EXPECT_EQ(sequencesOf(s.g), (Strings{"A", "B", "V", "TAC", "GG", "TAC", "CC"}));
    EXPECT_EQ(edgesOf(s.g), (Strings{"GG->TAC:1", "TAC->V:4", "A->GG:2", "CC->TAC:1", "TAC->V:5", "B->CC:3"}));
    EXPECT_FALSE(splitSuffixes(s.g));
    EXPECT_TRUE(mergeSuffixes(s.g));
    EXPECT_EQ(sequencesOf(s.g), (Strings{"A", "B", "GG", "CC", "TACV"}));
    EXPECT_EQ(edgesOf(s.g), (Strings{"A->GG:2", "B->CC:3", "GG->TACV:1", "CC->TACV:1"}));
}

TEST(SharedSequence, SuffixSplitRefusals) {
    // The reference source made only of the shared suffix blocks the split.
    for (bool ref : {true, false}) {
        SeqGraph s;
        SV src = s.add("TAC"), x = s.add("X"), q = s.add("GGTAC"), v = s.add("V"), w = s.add("W");
        s.edge(src, v, 1, ref);
        s.edge(x, q, 1);
        s.edge(q, v, 1);
        s.edge(v, w, 1, ref);
        EXPECT_EQ(SplitCommonSuffix::split(s.g, v), !ref);
    }
    struct Case {
        const char* what;
        bool extraOut, backEdge;
    } cases[] = {{"a predecessor with a second successor", true, false},
                 {"a predecessor that also follows", false, true}};
    for (const Case& c : cases) {
        SeqGraph s;
        SV q1 = s.add("GTAC"), q2 = s.add("CTAC"), v = s.add("V");
        s.edge(q1, v);
        s.edge(q2, v);
        if (c.extraOut) s.edge(q1, s.add("Z"));
        if (c.backEdge) s.edge(v, q2);
        const int32_t next = s.ids.peek();
        EXPECT_FALSE(SplitCommonSuffix::split(s.g, v)) << c.what;
        EXPECT_EQ(s.ids.peek(), next) << c.what;
    }
}

TEST(SharedSequence, PredecessorsWithoutIncomingEdgesNeverMerge) {
    SeqGraph s;
    SV p1 = s.add("AC"), p2 = s.add("AC"), v = s.add("V");
    s.edge(p1, v);
    s.edge(p2, v);
    EXPECT_FALSE(SeqStringGraph::mergeSharedPredecessors(s.g, v));
    s.edge(s.add("X"), p1, 2);
    EXPECT_FALSE(SeqStringGraph::mergeSharedPredecessors(s.g, v));
    s.edge(s.add("Y"), p2, 3);
    EXPECT_TRUE(SeqStringGraph::mergeSharedPredecessors(s.g, v));
    EXPECT_EQ(edgesOf(s.g), (Strings{"X->ACV:2", "Y->ACV:3"}));
}

// ---- zipping ----

TEST(ZipLinearChains, Chains) {
    SeqGraph whole;
    whole.refPath({"A", "C", "G", "T"});
    EXPECT_TRUE(SeqStringGraph::zipLinearChains(whole.g));
    EXPECT_EQ(sequencesOf(whole.g), (Strings{"ACGT"}));
    EXPECT_FALSE(whole.g.data(*whole.g.vertexList().begin()).isRef);  // no edge left to flag it

    SeqGraph flagChange;
    auto ref = flagChange.refPath({"R", "A"});
    flagChange.edge(ref[1], flagChange.add("B"));
    EXPECT_TRUE(SeqStringGraph::zipLinearChains(flagChange.g));
    EXPECT_EQ(sequencesOf(flagChange.g), (Strings{"B", "RA"}));
    EXPECT_EQ(edgesOf(flagChange.g), (Strings{"RA->B:1"}));

    SeqGraph loop;
    SV a = loop.add("A"), b = loop.add("B"), c = loop.add("C");
    loop.edge(a, b);
    loop.edge(b, c);
    loop.edge(c, c);
    EXPECT_TRUE(SeqStringGraph::zipLinearChains(loop.g));
    EXPECT_EQ(edgesOf(loop.g), (Strings{"C->C:1", "AB->C:1"}));

    SeqGraph none;
    none.add("A");
    EXPECT_FALSE(SeqStringGraph::zipLinearChains(none.g));
}

// ---- the loop ----

TEST(SimplifyGraph, StableGraphRunsOnePassAfterTheInitialZip) {
    SeqGraph s;
    s.edge(s.add("A"), s.add("C"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SeqStringGraph::simplifyGraph(true, s.g, "p.", 10));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sequencesOf(s.g), (Strings{"AC"}));
    EXPECT_NE(err.find("p.simplifyGraph.0.1.dot\ndigraph assemblyGraphs {\n"), std::string::npos);
    EXPECT_EQ(err.find("simplifyGraph.1.1.dot"), std::string::npos);
    expectDotAccepts(err.substr(err.find('\n') + 1, err.find("}\n") + 2 - err.find('\n') - 1));
}

// A diamond sharing a prefix, and elsewhere a chain to zip.
struct DiamondAndChain {
    Diamond d{{"ACGTA", "ACCTA"}, {1, 1}, {1, 1}};
    DiamondAndChain() { d.s.edge(d.s.add("X"), d.s.add("Y")); }
};

TEST(SimplifyGraph, OnePassEndsAtTheFirstChangeUnlessDebugging) {
    DiamondAndChain quiet;
    EXPECT_TRUE(SeqStringGraph::simplifyOnce(quiet.d.s.g, 0, "", false));
    EXPECT_EQ(idOf(quiet.d.s.g, "XY"), -1);

    DiamondAndChain debug;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SeqStringGraph::simplifyOnce(debug.d.s.g, 3, "q", true));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(idOf(debug.d.s.g, "XY"), -1);
    size_t at = 0;
    for (const char* name : {"qsimplifyGraph.3.1.dot\n", "qsimplifyGraph.3.2.diamonds.dot\n",
                             "qsimplifyGraph.3.2.tails.dot\n", "qsimplifyGraph.3.3.split_suffix.dot\n",
                             "qsimplifyGraph.3.4.merge_suffix.dot\n"}) {
        size_t found = err.find(name, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + 1;
    }
}

TEST(SimplifyGraph, MaxCyclesLimitsThePasses) {
    DiamondAndChain g;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SeqStringGraph::simplifyGraph(true, g.d.s.g, "", 1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("simplifyGraph.0.1.dot"), std::string::npos);
    EXPECT_EQ(err.find("simplifyGraph.1.1.dot"), std::string::npos);
}

TEST(SimplifyGraph, LoopGuards) {
    enum Pass { kStable, kTenChanges, kAlwaysChanges, kClaimsChange };
    struct Case {
        Pass pass;
        int maxCycles;
        bool result;
        int calls;
    } cases[] = {
        {kStable, 100000, true, 1},
        {kTenChanges, 100000, true, 11},
        {kAlwaysChanges, 100000, false, 101},
        {kAlwaysChanges, 101, true, 101},
        {kAlwaysChanges, 1, true, 1},
        {kAlwaysChanges, 0, true, 0},
        // Unchanged by a pass that claims a change: caught from the eighth pass.
        {kClaimsChange, 100000, true, 8},
    };
    for (const Case& c : cases) {
        SeqGraph s;
        int calls = 0;
        auto pass = [&](SeqStringGraph& g, int iteration) {
            EXPECT_EQ(iteration, calls);
            ++calls;
            switch (c.pass) {
            case kStable: return false;
            case kTenChanges:
                if (iteration >= 10) return false;
                g.addVertex("A");
                return true;
            case kAlwaysChanges: g.addVertex("A"); return true;
            case kClaimsChange: return true;
            }
            return false;
        };
        EXPECT_EQ(simplifyLoop(s.g, "", false, c.maxCycles, pass), c.result) << c.pass << " " << c.maxCycles;
        EXPECT_EQ(calls, c.calls) << c.pass << " " << c.maxCycles;
    }
}

TEST(SimplifyGraph, GuardWritesTheGraphWhenDebugging) {
    ScratchDir dir;
    auto grow = [](SeqStringGraph& g, int) {
        g.addVertex("A");
        return true;
    };
    SeqGraph quiet;
    EXPECT_FALSE(simplifyLoop(quiet.g, dir.file("quiet."), false, 1000, grow));
    EXPECT_TRUE(listDir(dir.path()).empty());

    SeqGraph loud;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(simplifyLoop(loud.g, dir.file("loud."), true, 1000, grow));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SeqGraphUtil WARN :Infinite loop detected in simpliciation routines.  Writing current graph "
                       "to debugMeMark.dot"),
              std::string::npos)
        << err;
    EXPECT_EQ(readFile(dir.file("loud.debugMeMark.dot")), dotOf(loud.g, 0));
    EXPECT_EQ(loud.g.vertexCount(), 101u);
}

TEST(SimplifyGraph, CopiesKeepIdsAndCompareByStructure) {
    SeqGraph s;
    auto ref = s.refPath({"A", "C", "G"}, 2);
    s.edge(ref[0], s.add("T"), 1);
    const int32_t next = s.ids.peek();
    auto copy = SeqStringGraph::copyGraph(s.g);
    EXPECT_EQ(s.ids.peek(), next);
    EXPECT_TRUE(SeqStringGraph::sameStructure(s.g, *copy));
    EXPECT_EQ(edgesOf(*copy), edgesOf(s.g));
    EXPECT_EQ(dotOf(*copy), dotOf(s.g));
    copy->data(*copy->edgeList().begin()).multiplicity = 3;
    EXPECT_FALSE(SeqStringGraph::sameStructure(s.g, *copy));

    SeqGraph otherK(4);
    auto one = SeqStringGraph::copyGraph(otherK.g);
    SeqGraph empty;
    EXPECT_FALSE(SeqStringGraph::sameStructure(*one, empty.g));
}

}  // namespace graph_simplify
