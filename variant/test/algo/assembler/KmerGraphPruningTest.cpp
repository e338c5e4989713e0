// Numeric helpers of adaptive pruning, chain pruning of the k-mer graph (fixed
// factor, marking, adaptive test) and its conversion to a sequence graph.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "algo/assembler/GraphMath.h"
#include "algo/assembler/GraphTestUtil.h"
#include "algo/assembler/KmerGraphPruning.h"
#include "base/SpecialFunctions.h"

using namespace graphtest;

namespace {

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

}  // namespace
