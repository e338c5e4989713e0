// Graph base: reference ends, clean-up around them, Graphviz text and dumps,
// cycle test; best source-to-sink paths.
#include <gtest/gtest.h>

#include <cmath>

#include "algo/assembler/BestPaths.h"
#include "algo/assembler/GraphTestUtil.h"

using namespace graphtest;

namespace {

TEST(GraphRefEnds, FoundByRuleOrStored) {
    {
        SeqGraph s;
        SV only = s.add("ACG");
        EXPECT_EQ(s.g.get_ref_source(), only);
        EXPECT_EQ(s.g.get_ref_sink(), only);
    }
    {
        SeqGraph s;
        SV x = s.add("X");
        auto ref = s.refPath({"A", "C", "G"});
        s.edge(x, ref[1]);  // a non-reference edge does not make a source
        EXPECT_EQ(s.g.get_ref_source(), ref[0]);
        EXPECT_EQ(s.g.get_ref_sink(), ref[2]);
        s.g.setRefSource(ref[1]);
        s.g.setRefSink(x);
        EXPECT_EQ(s.g.get_ref_source(), ref[1]);
        EXPECT_EQ(s.g.get_ref_sink(), x);
    }
    {
        SeqGraph s;
        s.edge(s.add("A"), s.add("C"));
        EXPECT_EQ(s.g.get_ref_source(), SeqStringGraph::null_vertex());
        EXPECT_EQ(s.g.get_ref_sink(), SeqStringGraph::null_vertex());
    }
}

TEST(GraphRefEnds, RemovedStoredEndIsNeverReturned) {
    SeqGraph s;
    auto ref = s.refPath({"A", "C", "G", "T"});
    s.g.setRefSource(ref[0]);
    s.g.setRefSink(ref[3]);
    s.g.removeVertex(ref[0]);
    s.g.removeVertex(ref[3]);
    EXPECT_EQ(s.g.get_ref_source(), ref[1]);
    EXPECT_EQ(s.g.get_ref_sink(), ref[2]);

    KmerGraph kg(3);
    auto path = kg.path("ACGTA", 1, true);
    kg.g->setRefSource(path[0]);
    kg.g->removeVertex(path[0]);
    EXPECT_EQ(kg.g->storedRefSource(), SeqKmerGraph::null_vertex());
    EXPECT_EQ(kg.g->get_ref_source(), path[1]);
    EXPECT_FALSE(kg.g->removeVertex(SeqKmerGraph::null_vertex()));
}

TEST(GraphCleanup, OrphansGoExceptTheReferenceSource) {
    {
        SeqGraph s;
        s.add("A");
        s.g.removeSingletonOrphanVertices();
        EXPECT_EQ(s.g.vertexCount(), 1u);
    }
    {
        SeqGraph s;
        SV a = s.add("A"), b = s.add("C");
        s.add("G");
        s.edge(a, b);
        s.g.removeSingletonOrphanVertices();
        EXPECT_EQ(sequencesOf(s.g), (std::vector<std::string>{"A", "C"}));
    }
    {
        SeqGraph s;
        s.add("A");
        SV keep = s.add("C");
        s.g.setRefSource(keep);
        s.g.removeSingletonOrphanVertices();
        EXPECT_EQ(sequencesOf(s.g), (std::vector<std::string>{"C"}));
    }
}

TEST(GraphCleanup, TrimNonReferenceEnds) {
    SeqGraph s;
    SV x = s.add("X"), z = s.add("Z");
    auto ref = s.refPath({"A", "C", "G"});
    SV y = s.add("Y");
    s.edge(x, ref[0]);  // enters the source
    s.edge(ref[2], y);  // leaves the sink
    s.edge(z, ref[1]);  // inside: stays
    s.g.trimNonReferenceEnds();
    EXPECT_EQ(sequencesOf(s.g), (std::vector<std::string>{"Z", "A", "C", "G"}));
    EXPECT_EQ(edgesOf(s.g), (std::vector<std::string>{"A->C:1R", "C->G:1R", "Z->C:1"}));

    SeqGraph noRef;
    SV a = noRef.add("A"), b = noRef.add("C");
    noRef.edge(a, b);
    noRef.add("G");
    noRef.g.trimNonReferenceEnds();
    EXPECT_EQ(noRef.g.vertexCount(), 3u);
}

TEST(GraphCleanup, KeepsOnlyPathsBetweenTheReferenceEnds) {
    SeqGraph s;
    auto ref = s.refPath({"A", "C", "G"});
    SV dead = s.add("D"), head = s.add("E"), bubble = s.add("F"), island = s.add("I");
    s.edge(ref[1], dead);
    s.edge(head, ref[1]);
    s.edge(ref[0], bubble);
    s.edge(bubble, ref[2]);
    s.edge(island, island);
    SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>::removePathsNotConnectedToRef(s.g);
    EXPECT_EQ(sequencesOf(s.g), (std::vector<std::string>{"A", "C", "G", "F"}));

    KmerGraph kg(3);
    auto path = kg.path("ACGTT", 2, true);
    KV tail = kg.add("GTC");
    kg.edge(path[1], tail, 1);
    SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>::removePathsNotConnectedToRef(*kg.g);
    EXPECT_EQ(kg.g->vertexCount(), 3u);
}

TEST(GraphCleanupDeathTest, NeedsBothReferenceEnds) {
    SeqGraph s;
    s.edge(s.add("A"), s.add("C"));
    auto clean = [&] { SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>::removePathsNotConnectedToRef(s.g); };
    EXPECT_DEATH(clean(), "refSourceVertex != graph.null_vertex\\(\\)");
}

TEST(GraphDot, SequenceGraphText) {
    SeqGraph s;
    SV a = s.add("ACG"), b = s.add("T"), c = s.add("GA");
    s.g.data(c).marker = '*';
    s.edge(a, b, 1, true);
    s.edge(b, c, 2);
    s.edge(a, c, 0);
    EXPECT_EQ(dotOf(s.g, 3),
              "digraph assemblyGraphs {\n"
              "\tSV_0_ACG -> SV_1_T [style=dotted,color=grey,label=\"1\"];\n"
              "\tSV_0_ACG -> SV_1_T [color=red];\n"
              "\tSV_1_T -> SV_2_GA [style=dotted,color=grey,label=\"2\"];\n"
              "\tSV_0_ACG -> SV_2_GA [label=\"0\"];\n"
              "\tSV_0_ACG [label=\"ACG\",shape=box]\n"
              "\tSV_1_T [label=\"T\",shape=box]\n"
              "\tSV_2_GA [label=\"GA*\",shape=box]\n"
              "}\n");
    EXPECT_EQ(dotOf(s.g, 3, false).find("digraph"), std::string::npos);
    expectDotAccepts(dotOf(s.g, 3));
}

TEST(GraphDot, DottedOnlyBelowThePruneFactor) {
    struct Case {
        int multiplicity, pruneFactor;
        bool dotted;
    } cases[] = {{0, 2, false}, {1, 2, true}, {2, 2, false}, {3, 5, true}, {1, 0, false}};
    for (const Case& c : cases) {
        SeqGraph s;
        s.edge(s.add("A"), s.add("C"), c.multiplicity);
        EXPECT_EQ(dotOf(s.g, c.pruneFactor).find("dotted") != std::string::npos, c.dotted)
            << c.multiplicity << " " << c.pruneFactor;
    }
}

TEST(GraphDot, KmerGraphLabels) {
    KmerGraph kg(3, 2);
    KV a = kg.add("ACG"), b = kg.add("CGT");
    kg.g->data(b).marker = '+';
    kg.edge(a, b, 4, true);
    EXPECT_EQ(dotOf(*kg.g, 0),
              "digraph assemblyGraphs {\n"
              "\tMV_0_ACG -> MV_1_CGT [label=\"4/4\"];\n"
              "\tMV_0_ACG -> MV_1_CGT [color=red];\n"
              "\tMV_0_ACG [label=\"ACG\",shape=box]\n"
              "\tMV_1_CGT [label=\"T+\",shape=box]\n"
              "}\n");
    expectDotAccepts(dotOf(*kg.g, 0));
}

TEST(GraphDot, DumpsGoToTheirFileOrStandardError) {
    SeqGraph s;
    s.edge(s.add("A"), s.add("C"), 1);
    const std::string text = dotOf(s.g, 5);
    ScratchDir dir;

    GraphDumpSettings toFile{true, 0, 5};
    dumpSeqStringGraph(toFile, s.g, dir.file("seq.dot"));
    EXPECT_EQ(readFile(dir.file("seq.dot")), text);
    dumpSeqStringGraph(toFile, s.g, dir.file("seq.dot"));  // truncated, not appended
    EXPECT_EQ(readFile(dir.file("seq.dot")), text);

    testing::internal::CaptureStderr();
    dumpSeqStringGraph(GraphDumpSettings{false, 4, 5}, s.g, "name.dot");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "C name.dot\n" + text);

    testing::internal::CaptureStderr();
    dumpSeqStringGraph(GraphDumpSettings{false, 3, 5}, s.g, dir.file("none.dot"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"seq.dot"}));

    KmerGraph kg(3);
    kg.path("ACGT", 1, true);
    dumpSeqKmerGraph(GraphDumpSettings{true, 0, 2}, *kg.g, dir.file("kmer.dot"));
    EXPECT_EQ(readFile(dir.file("kmer.dot")), dotOf(*kg.g, 2));

    testing::internal::CaptureStderr();
    dumpSeqStringGraph(toFile, s.g, dir.file("missing/seq.dot"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write graph file"), std::string::npos);
}

TEST(GraphCycles, DetectsBackEdgesOnly) {
    SeqGraph diamond;
    SV a = diamond.add("A"), b = diamond.add("C"), c = diamond.add("G"), d = diamond.add("T");
    diamond.edge(a, b);
    diamond.edge(a, c);
    diamond.edge(b, d);
    diamond.edge(c, d);
    EXPECT_FALSE(diamond.g.hasCycles());
    diamond.edge(d, b);
    EXPECT_TRUE(diamond.g.hasCycles());

    SeqGraph self;
    SV x = self.add("A");
    self.edge(x, x);
    EXPECT_TRUE(self.g.hasCycles());
}

// ---- best paths ----

std::vector<std::pair<std::string, double>> bestPaths(SeqStringGraph& g, int K) {
    std::vector<HaplotypeInfo> r;
    findKBestPaths(g, K, r);
    std::vector<std::pair<std::string, double>> out;
    for (const HaplotypeInfo& h : r) out.emplace_back(h.bases, h.score);
    return out;
}

// Source A, sink T, one branch per multiplicity (branch i holds letter i).
std::unique_ptr<SeqGraph> bubble(const std::vector<int>& multiplicities) {
    auto p = std::make_unique<SeqGraph>();
    SeqGraph& s = *p;
    SV src = s.add("A"), sink = s.add("T");
    for (size_t i = 0; i < multiplicities.size(); ++i) {
        SV m = s.add(std::string(1, "CGNRY"[i]));
        s.edge(src, m, multiplicities[i], i == 0);
        s.edge(m, sink, 1, i == 0);
    }
    return p;
}

TEST(BestPaths, ScoresAreLogSharesHeavierFirst) {
    auto sGraph = bubble({1, 3});
    SeqGraph& s = *sGraph;
    std::vector<HaplotypeInfo> r;
    findKBestPaths(s.g, 10, r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].bases, "AGT");
    EXPECT_NEAR(r[0].score, std::log10(0.75), 1e-12);
    EXPECT_FALSE(r[0].isRef);
    EXPECT_EQ(r[1].bases, "ACT");
    EXPECT_NEAR(r[1].score, std::log10(0.25), 1e-12);
    EXPECT_TRUE(r[1].isRef);
    EXPECT_TRUE(r[0].is_start && r[0].is_end);
}

TEST(BestPaths, WeightRules) {
    // Multiplicity 0 weighs 0.5.
    auto zeroGraph = bubble({0, 1});
    SeqGraph& zero = *zeroGraph;
    auto p = bestPaths(zero.g, 5);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(p[0].second, std::log10(2.0 / 3), 1e-12);
    EXPECT_NEAR(p[1].second, std::log10(1.0 / 3), 1e-12);

    // A dead end (not the sink) yields nothing and weighs nothing.
    auto deadGraph = bubble({1});
    SeqGraph& dead = *deadGraph;
    SV d = dead.add("D");
    dead.edge(*dead.g.vertexList().begin(), d, 100);
    p = bestPaths(dead.g, 5);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], (std::pair<std::string, double>{"ACT", 0.0}));

    // A sink that still has outgoing edges is expanded like any vertex.
    auto openGraph = bubble({1});
    SeqGraph& open = *openGraph;
    SV after = open.add("Z");
    open.edge(*std::next(open.g.vertexList().begin()), after, 1);
    open.g.setRefSink(*std::next(open.g.vertexList().begin()));
    EXPECT_TRUE(bestPaths(open.g, 5).empty());
}

TEST(BestPaths, AtMostKAndTiesInHeapOrder) {
    auto sGraph = bubble({2, 5, 3});
    SeqGraph& s = *sGraph;
    auto all = bestPaths(s.g, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].first, "AGT");
    EXPECT_EQ(all[1].first, "ANT");
    EXPECT_EQ(all[2].first, "ACT");
    auto one = bestPaths(s.g, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], all[0]);

    // Scores closer than 1e-8 tie: the edge added first comes out first,
    // although the second branch is (slightly) heavier.
    auto closeGraph = bubble({100000000, 100000001});
    SeqGraph& close = *closeGraph;
    auto tied = bestPaths(close.g, 10);
    ASSERT_EQ(tied.size(), 2u);
    EXPECT_EQ(tied[0].first, "ACT");
    EXPECT_LT(tied[0].second, tied[1].second);
}

TEST(BestPaths, OneVertexRenumberingAndReferenceFlag) {
    SeqGraph one;
    one.add("ACGT");
    EXPECT_EQ(bestPaths(one.g, 3), (std::vector<std::pair<std::string, double>>{{"ACGT", 0.0}}));

    auto sGraph = bubble({1, 1});
    SeqGraph& s = *sGraph;
    s.g.data(*s.g.vertexList().begin()).id = 77;
    std::vector<HaplotypeInfo> r;
    findKBestPaths(s.g, 5, r);
    int32_t expect = 0;
    for (auto v : s.g.vertexList()) EXPECT_EQ(s.g.data(v).id, expect++);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].isRef + r[1].isRef, 1);  // only the all-reference branch

    SeqGraph none;
    none.edge(none.add("A"), none.add("C"));
    EXPECT_TRUE(bestPaths(none.g, 5).empty());
}

TEST(BestPaths, CycleDoesNotHang) {
    SeqGraph s;
    auto ref = s.refPath({"A", "C", "T"});
    SV loop = s.add("G");
    s.edge(ref[1], loop, 2);
    s.edge(loop, ref[1], 2);
    auto p = bestPaths(s.g, 5);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].first, "ACT");
}

}  // namespace
