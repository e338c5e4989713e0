// Assembly graphs, built: the graph base (reference ends, clean-up,
// Graphviz text and dumps, cycle test), best paths, the assembly input and
// k-mer dictionary, read threading, and the whole pipeline on a simulated
// region. One file, so Boost Graph is compiled once for these tests.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "algo/assembler/BestPaths.h"
#include "algo/assembler/GraphTestUtil.h"
#include "algo/assembler/KmerGraphPruning.h"
#include "algo/assembler/KmerPathGraph.h"
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"
#include "readdata/reads/Read.h"

using namespace graphtest;

// Graph base: reference ends, clean-up around them, Graphviz text and dumps,
// cycle test; best source-to-sink paths.
namespace graph_base {

// With nothing stored, the accessors work out each end from the edges. A stored end wins over that
// rule, even when it is a vertex like X that no reference edge touches.
TEST(GraphRefEnds, FoundByRuleOrStored) {
    {
        // A vertex on its own counts as both the source and the sink of the reference, although no
        // edge marks it as reference.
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
        // Two vertices joined by a plain edge give the rule nothing to choose, so both accessors
        // return the null vertex. Callers have to check for it.
        SeqGraph s;
        s.edge(s.add("A"), s.add("C"));
        EXPECT_EQ(s.g.get_ref_source(), SeqStringGraph::null_vertex());
        EXPECT_EQ(s.g.get_ref_sink(), SeqStringGraph::null_vertex());
    }
}

// A stored end is a vertex handle, so removing that vertex must also clear the handle, or a dead
// vertex would be returned. After both removals the rule takes over on the remaining C->G and
// finds its two ends.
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
    // storedRefSource shows the stored value without the fallback. Null here proves that the
    // handle was cleared, which the next check alone would not show.
    EXPECT_EQ(kg.g->storedRefSource(), SeqKmerGraph::null_vertex());
    EXPECT_EQ(kg.g->get_ref_source(), path[1]);
    // Removing the null vertex is a refusal reported by the return value, not a crash.
    EXPECT_FALSE(kg.g->removeVertex(SeqKmerGraph::null_vertex()));
}

// An orphan is a vertex without edges. The lone A survives because a single vertex is its own
// reference source by rule, and C in the last block survives because it is stored as the source.
// G, and A in the last block, have neither excuse.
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

// Only what lies before the reference source or after the sink is cut, so X and Y go. Z is a dead
// start too, but it joins the path at C, between the ends, and this step leaves it alone.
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

    // Without reference ends there is nothing to trim against, so the graph stays whole, including
    // the unconnected G.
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
    // ACGTT gives the 3-mers ACG, CGT and GTT. GTC branches off CGT and leads nowhere, so three
    // vertices remain.
    auto path = kg.path("ACGTT", 2, true);
    KV tail = kg.add("GTC");
    kg.edge(path[1], tail, 1);
    SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>::removePathsNotConnectedToRef(*kg.g);
    EXPECT_EQ(kg.g->vertexCount(), 3u);
}

// Unlike trimNonReferenceEnds, this clean-up treats the presence of reference ends as a
// precondition and ends the process without them. The pattern matches the text of the failed
// condition, so renaming the variable there breaks this test.
TEST(GraphCleanupDeathTest, NeedsBothReferenceEnds) {
    SeqGraph s;
    s.edge(s.add("A"), s.add("C"));
    // The call sits in a lambda because the comma between its template arguments would otherwise
    // split the arguments of the EXPECT_DEATH macro.
    auto clean = [&] { SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>::removePathsNotConnectedToRef(s.g); };
    EXPECT_DEATH(clean(), "refSourceVertex != graph.null_vertex\\(\\)");
}

// The exact text is fixed here. A reference edge is written twice, first with its label and then
// in red. With a prune factor of 3 the edges of multiplicity 1 and 2 are dotted, while the one of
// multiplicity 0 is drawn plain.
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
    // Passing false leaves out the digraph header, so the result is not a complete document by
    // itself.
    EXPECT_EQ(dotOf(s.g, 3, false).find("digraph"), std::string::npos);
    expectDotAccepts(dotOf(s.g, 3));
}

// An edge is dotted when its multiplicity is above zero and below the factor: 1 of 2 and 3 of 5
// are, 2 of 2 is not. Zero is exempt, and a factor of 0 dots nothing.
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

// A vertex with no incoming edge shows its whole k-mer, ACG. One with a predecessor shows only the
// base it adds, so CGT becomes T, followed by its marker. The edge label is the multiplicity, a
// slash and the pruning count.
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

    // The three settings are whether to write files, the level for standard error, and the prune
    // factor used in the text. The factor has to equal the one given to dotOf above for the texts
    // to match.
    GraphDumpSettings toFile{true, 0, 5};
    dumpSeqStringGraph(toFile, s.g, dir.file("seq.dot"));
    EXPECT_EQ(readFile(dir.file("seq.dot")), text);
    dumpSeqStringGraph(toFile, s.g, dir.file("seq.dot"));  // truncated, not appended
    EXPECT_EQ(readFile(dir.file("seq.dot")), text);

    testing::internal::CaptureStderr();
    // With files off, level 4 sends the graph to standard error after a heading line that carries
    // the file name. Level 3, tried next, writes nothing anywhere.
    dumpSeqStringGraph(GraphDumpSettings{false, 4, 5}, s.g, "name.dot");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "C name.dot\n" + text);

    testing::internal::CaptureStderr();
    dumpSeqStringGraph(GraphDumpSettings{false, 3, 5}, s.g, dir.file("none.dot"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The listing proves that the two calls with files off created no file, not even none.dot,
    // whose path lies in this directory.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"seq.dot"}));

    KmerGraph kg(3);
    kg.path("ACGT", 1, true);
    dumpSeqKmerGraph(GraphDumpSettings{true, 0, 2}, *kg.g, dir.file("kmer.dot"));
    EXPECT_EQ(readFile(dir.file("kmer.dot")), dotOf(*kg.g, 2));

    // The parent directory does not exist, so the file cannot be opened. The dump reports that on
    // standard error and returns, and the caller carries on.
    testing::internal::CaptureStderr();
    dumpSeqStringGraph(toFile, s.g, dir.file("missing/seq.dot"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write graph file"), std::string::npos);
}

// In the diamond, T is reached through both C and G. Meeting a finished vertex again is not a
// cycle. The edge T->C is one, because it leads back to a vertex on the path that reached T, and
// so is a self-loop.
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
        // The literal holds five letters, so callers may pass at most five multiplicities.
        SV m = s.add(std::string(1, "CGNRY"[i]));
        // Branch 0 is the reference. Each middle vertex has one edge to the sink, a share of 1
        // with a log of 0, so a path's score depends only on its edge out of the source.
        s.edge(src, m, multiplicities[i], i == 0);
        s.edge(m, sink, 1, i == 0);
    }
    return p;
}

// Each step scores the log10 of the edge's share of the weight leaving its vertex: 3 of 4 and 1 of
// 4 here. The heavier path comes first even though the other one is the reference, so callers must
// look at isRef and not at the position.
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
    // The weights 0.5 and 1 add up to 1.5, which gives shares of 1/3 and 2/3. An edge without
    // support can therefore still be part of a path.
    EXPECT_NEAR(p[0].second, std::log10(2.0 / 3), 1e-12);
    EXPECT_NEAR(p[1].second, std::log10(1.0 / 3), 1e-12);

    // A dead end (not the sink) yields nothing and weighs nothing.
    auto deadGraph = bubble({1});
    SeqGraph& dead = *deadGraph;
    SV d = dead.add("D");
    // The list begins with A, the first vertex bubble adds. If the dead end counted, the edge to C
    // would have a share of 1/101. The expected score of exactly 0.0 shows that it has the whole
    // weight.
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
    // The path is extended from T to Z instead of being reported at T, and Z is not the sink, so
    // nothing is left to return.
    EXPECT_TRUE(bestPaths(open.g, 5).empty());
}

// The multiplicities 2, 5 and 3 give shares of 0.2, 0.5 and 0.3, hence the order G, N, C. Lowering
// K shortens the list without changing its head.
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
    // The scores differ by log10(100000001/100000000), about 4.3e-9, which is under the tolerance.
    // Only the ordering treats them as equal; the reported values keep the difference, so a result
    // list need not be strictly sorted by score.
    EXPECT_LT(tied[0].second, tied[1].second);
}

TEST(BestPaths, OneVertexRenumberingAndReferenceFlag) {
    SeqGraph one;
    one.add("ACGT");
    // The only vertex is source and sink at once. No step is taken, so the score is 0.
    EXPECT_EQ(bestPaths(one.g, 3), (std::vector<std::pair<std::string, double>>{{"ACGT", 0.0}}));

    auto sGraph = bubble({1, 1});
    SeqGraph& s = *sGraph;
    // The search renumbers the vertices from 0 in list order as a side effect, so ids read before
    // the call are no longer valid after it. The odd value 77 makes that visible.
    s.g.data(*s.g.vertexList().begin()).id = 77;
    std::vector<HaplotypeInfo> r;
    findKBestPaths(s.g, 5, r);
    int32_t expect = 0;
    for (auto v : s.g.vertexList()) EXPECT_EQ(s.g.data(v).id, expect++);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].isRef + r[1].isRef, 1);  // only the all-reference branch

    SeqGraph none;
    // No reference ends means an empty result here, whereas removePathsNotConnectedToRef stops the
    // process on the same kind of graph.
    none.edge(none.add("A"), none.add("C"));
    EXPECT_TRUE(bestPaths(none.g, 5).empty());
}

// K leaves room for walks round the loop, such as ACGCT, and the loop edge is heavier than the one
// to T. Still only the path that visits each vertex once is returned, which is what makes the
// search end.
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

}  // namespace graph_base

// Assembly input (segments, length distribution), the k-mer dictionary with
// its successor cache, and threading sequences into the k-mer graph.
namespace graph_build {

// A half-open range [start, stop) of positions in the read's buffer. The equality operator is
// needed to compare whole vectors of segments.
struct Segment {
    int32_t start, stop;
    bool operator==(const Segment& o) const { return start == o.start && stop == o.stop; }
};

std::vector<Segment> segmentsOf(const ReadSequenceList& list) {
    std::vector<Segment> out;
    for (const auto& e : list.entries()) out.push_back({e.sequence.start, e.sequence.stop});
    return out;
}

// The base that cuts belongs to neither side: a low quality at 3 splits eight bases into [0, 3)
// and [4, 8). Pieces shorter than the minimum are dropped, so with a minimum of 5 the four bases
// before the N disappear and the six after it stay.
TEST(ReadSequenceList, SegmentsStopAtNAndLowQuality) {
    struct Case {
        std::string bases;
        int lowAt;  // a base of quality 5 here (-1: none)
        int minLength;
        std::vector<Segment> want;
    } cases[] = {
        {"ACGTNACGTAC", -1, 3, {{0, 4}, {5, 11}}},
        {"ACGTACGT", 3, 3, {{0, 3}, {4, 8}}},
        {"ACGTNACGTAC", -1, 5, {{5, 11}}},
        {"ACGTnACGTAC", -1, 3, {{0, 11}}},  // only the upper-case N cuts
        {"NNACGTNN", 5, 1, {{2, 5}}},
        {"NNNN", -1, 1, {}},
    };
    for (const Case& c : cases) {
        // Qualities are plain numbers, not text with an offset: 30 passes the minimum of 10 and 5
        // does not.
        std::string quals(c.bases.size(), 30);
        if (c.lowAt >= 0) quals[(size_t)c.lowAt] = 5;
        ReadSequenceList list;
        list.minSegmentLength = c.minLength;
        list.minBaseQuality = 10;
        Read read;
        read.qname = "r1";
        // The last two arguments are the anchors. They are copied unchanged to every segment of
        // the read, however it is cut.
        list.addSegments(read, bytes(c.bases), bytes(quals), (int32_t)c.bases.size(), 2, 9);
        ASSERT_EQ(segmentsOf(list), c.want) << c.bases;
        int64_t total = 0;
        int longest = 0;
        for (const auto& e : list.entries()) {
            EXPECT_EQ(e.sequence.bases, bytes(c.bases));  // one buffer per read
            EXPECT_STREQ(e.sequence.name, "r1");
            EXPECT_EQ(e.sampleKey, ReadSequenceList::kUnnamedSample);
            EXPECT_EQ(e.sequence.count, 1);
            EXPECT_FALSE(e.sequence.isRef);
            EXPECT_EQ(e.sequence.anchorStart, 2);
            EXPECT_EQ(e.sequence.anchorEnd, 9);
            total += e.sequence.stop - e.sequence.start;
            longest = std::max(longest, e.sequence.stop - e.sequence.start);
        }
        EXPECT_EQ(list.segmentCount(), (int)c.want.size());
        EXPECT_EQ(list.totalSegmentBases(), total);
        EXPECT_EQ(list.maxSegmentLength(), longest);
    }
}

// The window [2, 10) is ACGTNACG, and segment positions count from its first base. The anchors 5
// and 8 are given in read coordinates and become 3 and 6, and the bases pointer moves forward by 2
// to match.
TEST(ReadSequenceList, AddReadShiftsToTheWindow) {
    const std::string bases = "TTACGTNACGTT";
    const std::string quals(bases.size(), 40);
    Read read;
    read.qname = "r2";
    read.bases = bytes(bases);
    read.len = (int32_t)bases.size();
    ReadSequenceList list;
    list.minSegmentLength = 2;
    list.addRead(read, 2, 10, bytes(quals), 5, 8);
    ASSERT_EQ(segmentsOf(list), (std::vector<Segment>{{0, 4}, {5, 8}}));
    EXPECT_EQ(list.entries()[0].sequence.bases, bytes(bases) + 2);
    EXPECT_EQ(list.entries()[0].sequence.anchorStart, 3);
    EXPECT_EQ(list.entries()[0].sequence.anchorEnd, 6);
    // The text holds name, range, anchors, count, bases and a last field that is r for the
    // reference and a dash for a read.
    EXPECT_EQ(list.entries()[1].sequence.toString(), "r2:5-8:(3,6):1:ACG:-");
}

// The share is counted in bases, not in sequences. The reads have lengths 2, 4 and 4, so length 2
// covers 2 of 10 bases and length 4 covers all of them. The ten reference bases are left out of
// both sides. An empty list gives 0, a list with only the reference gives 1.
TEST(ReadSequenceList, LengthCdf) {
    ReadSequenceList empty;
    EXPECT_EQ(empty.lengthCdf(3), 0.0);

    const std::string buf = "ACGTACGTAC";
    ReadSequenceList list;
    list.add("ref", ReadSequenceList::kUnnamedSample, bytes(buf), 0, 10, 1, true, 1, 2);
    EXPECT_EQ(list.lengthCdf(3), 1.0);  // no read: no histogram
    EXPECT_EQ(list.entries()[0].sequence.toString(), "ref:0-10:(1,2):1:ACGTACGTAC:r");

    ReadSequenceList reads;
    reads.add("ref", ReadSequenceList::kUnnamedSample, bytes(buf), 0, 10, 1, true, 0, 0);
    reads.add("a", "s", bytes(buf), 0, 2, 1, false, 0, 0);
    reads.add("b", "s", bytes(buf), 1, 5, 1, false, 0, 0);
    reads.add("c", "s", bytes(buf), 6, 10, 1, false, 0, 0);
    // Base shares: 2 of 10 bases lie in sequences of length <= 2 (and <= 3).
    struct Case {
        int length;
        double want;
    } cases[] = {{0, 0.0}, {1, 0.0}, {2, 0.2}, {3, 0.2}, {4, 1.0}, {10, 1.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(reads.lengthCdf(c.length), c.want) << c.length;
}

TEST(KmerDictionary, DenseIdsEqualKmersShareOne) {
    const std::string a = "ACGTACG", b = "TTACGTT";
    KMerFactory f;
    auto id = [&](const std::string& s, size_t at) {
        return f.getOrInsert(bytes(s) + at, 4, KMerFactory::hashOf(bytes(s) + at, 4));
    };
    EXPECT_EQ(id(a, 0), 0);  // ACGT
    EXPECT_EQ(id(a, 1), 1);  // CGTA
    EXPECT_EQ(id(b, 2), 0);  // ACGT again, another buffer
    // The key points into the caller's buffer instead of holding a copy, so the sequence that
    // first showed a k-mer must outlive the dictionary.
    EXPECT_EQ(f.node(0).key->bases, bytes(a));  // the key seen first
    EXPECT_EQ(id(b, 0), 2);
    EXPECT_EQ(f.size(), 3);
    // A value of -1 means that no successor is known yet. Inserting k-mers one by one does not
    // fill these slots, even for neighbours in the same sequence.
    for (int c = 0; c < 6; ++c) EXPECT_EQ(f.node(2).next[c], -1);
}

TEST(KmerDictionary, RollingIdsMatchAMapAcrossBlocks) {
    std::mt19937 rng(3);
    std::string seq;
    for (int i = 0; i < 3000; ++i) seq += "ACGT"[rng() % 4];
    seq += seq.substr(100, 400);  // repeats
    KMerFactory f;
    ReadSequence s;
    s.bases = bytes(seq);
    s.start = 5;
    s.stop = (int32_t)seq.size();
    ReadSequenceWithKmerCache cached(12, s, f);
    ASSERT_EQ(cached.ids.size(), seq.size() - 11);  // from position 0, not start
    // The map hands out the expected ids: a k-mer not seen before gets the current map size, a
    // repeated one keeps its number. That is the dense order of first sight which the dictionary
    // must follow.
    std::map<std::string, int64_t> seen;
    for (size_t p = 0; p < cached.ids.size(); ++p) {
        auto [it, fresh] = seen.emplace(seq.substr(p, 12), (int64_t)seen.size());
        ASSERT_EQ(cached.ids[p], it->second) << p;
    }
    EXPECT_EQ(f.size(), (int64_t)seen.size());
    // A second pass takes every step from the successor cache, with the same ids.
    ReadSequenceWithKmerCache again(12, s, f);
    EXPECT_EQ(again.ids, cached.ids);
}

TEST(KmerDictionary, SuccessorCacheSharesOneSlotPerCode) {
    const std::string r = "AAAR", y = "AAAY", lower = "AAAc", upper = "AAAC";
    // Four bases hold two 3-mers. The first is found by hashing. For a read the second may come
    // from the successor slot of the first, while a reference sequence skips that shortcut.
    auto ids = [](KMerFactory& f, const std::string& s, bool isRef) {
        ReadSequence seq;
        seq.bases = bytes(s);
        seq.stop = (int32_t)s.size();
        seq.isRef = isRef;
        return ReadSequenceWithKmerCache(3, seq, f).ids;
    };
    KMerFactory f;
    EXPECT_EQ(ids(f, r, false), (std::vector<int64_t>{0, 1}));
    // 'Y' has the code of 'R': the cached successor is taken as is.
    EXPECT_EQ(ids(f, y, false), (std::vector<int64_t>{0, 1}));
    // The reference always hashes, so it keeps them apart.
    EXPECT_EQ(ids(f, y, true), (std::vector<int64_t>{0, 2}));

    KMerFactory g;
    EXPECT_EQ(ids(g, upper, false), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(ids(g, lower, false), (std::vector<int64_t>{0, 1}));
    // Hashing the first k-mer keeps cases apart.
    const std::string mixed = "aaaC";
    // The 3-mer aaa is hashed and is new, so it gets id 2. Its own successor slots are still
    // empty, so aaC is hashed as well and gets id 3 instead of sharing the id of AAC.
    EXPECT_EQ(ids(g, mixed, false), (std::vector<int64_t>{2, 3}));
}

// ---- threading ----

const std::string kRef = "ACGTTGCATGAC";

// Twelve bases with ten distinct 3-mers give ten vertices. Each edge counts 1 for the reference
// and 2 for the read, which is added with a count of 2.
TEST(ReadThreading, CountsSupportAndStoresTheReferenceEnds) {
    Region r;
    r.ref(kRef);
    r.read(kRef, 2);
    auto g = r.build(3);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->vertexCount(), kRef.size() - 2);
    for (auto e : g->edgeList()) {
        EXPECT_EQ(g->data(e).multiplicity, 3);
        EXPECT_TRUE(g->data(e).isRef);
    }
    EXPECT_EQ(g->kmerText(g->storedRefSource()), "ACG");
    EXPECT_EQ(g->kmerText(g->storedRefSink()), "GAC");
    EXPECT_EQ(g->refSourceKmerId, 0);
    EXPECT_EQ(g->refSinkKmerId, g->data(g->storedRefSink()).kmerId);
    for (auto v : g->vertexList()) {
        EXPECT_EQ(g->data(v).marker, '+');
        EXPECT_TRUE(g->data(v).isRef);
    }
}

// A repeated k-mer in the reference makes the build return null unless repeats are allowed by the
// third argument, so callers must test the result.
TEST(ReadThreading, ReferenceRepeats) {
    Region r;
    r.ref("ACGTACGTT");  // ACG at 0 and 4
    r.read("TACGTT");
    EXPECT_FALSE(r.build(3));

    Region allowed;
    allowed.ref("ACGTACGTT");
    auto g = allowed.build(3, 1, true);
    ASSERT_TRUE(g);
    int acg = 0;
    for (auto v : g->vertexList()) acg += g->kmerText(v) == "ACG";
    EXPECT_EQ(acg, 2);
    EXPECT_EQ(g->kmerText(g->storedRefSource()), "ACG");
    // The reference has seven 3-mer positions but only five distinct 3-mers. Seven vertices mean
    // that each occurrence got its own, so the repeat does not fold the reference into a cycle.
    EXPECT_EQ(g->vertexCount(), 7u);
    EXPECT_EQ(allowed.builder->nonUniqueCount()[0], 1u);
}

TEST(ReadThreading, RepeatsInsideAReadGetTheirOwnVertices) {
    Region r;
    r.ref(kRef);
    r.read("GGAGGAGGT");  // GGA and GAG repeat
    auto g = r.build(3);
    ASSERT_TRUE(g);
    // Every k-mer before the last repeats, so the read has no start.
    EXPECT_EQ(g->vertexCount(), kRef.size() - 2);

    Region inner;
    inner.ref(kRef);
    // The 3-mers are TTG, TGG, GGA, GAG, AGG, GGA, GAG, AGC. TTG gives the read its start, and
    // from there each repeated k-mer gets a vertex per occurrence.
    inner.read("TTGGAGGAGC");  // starts at TTG (a known unique k-mer), then repeats
    auto h = inner.build(3);
    int ggaCount = 0, agg = 0;
    for (auto v : h->vertexList()) {
        ggaCount += h->kmerText(v) == "GGA";
        agg += h->kmerText(v) == "AGG";
    }
    EXPECT_EQ(ggaCount, 2);
    EXPECT_EQ(agg, 1);  // one occurrence only
}

TEST(ReadThreading, RepeatsCountOverTheWholeBuffer) {
    // The entry starts at 3, but CAT repeats in the buffer before it.
    Region r;
    r.ref(kRef);
    r.buffers.push_back("CATCATGAC");
    r.list.add("read", "s1", bytes(r.buffers.back()), 3, 9, 1, false, 0, 0);
    auto g = r.build(3);
    ASSERT_TRUE(g);
    int64_t cat = -1;
    for (auto v : g->vertexList())
        if (g->kmerText(v) == "CAT") cat = g->data(v).kmerId;
    ASSERT_GE(cat, 0);
    // The counts are indexed by k-mer id, not by vertex, so the id is first read from a CAT
    // vertex.
    EXPECT_EQ(r.builder->nonUniqueCount()[(size_t)cat], 1u);
}

TEST(ReadThreading, BackwardCountsOnlyForBuildGraph) {
    Region r;
    r.ref(kRef);
    r.read(kRef.substr(1));  // starts at CGT; its first bases also support ACG -> CGT
    auto g = r.build(3);
    // The reference and the read each add 1. The read has no ACG k-mer, so its share comes only
    // from counting backwards from its first vertex.
    EXPECT_EQ(edgesOf(*g).front(), "ACG->CGT:2R");

    auto once = r.builder->threadReads(r.ids, 0);
    // threadReads, run on the same builder and list, does not count backwards, so only the
    // reference supports this edge.
    EXPECT_EQ(edgesOf(*once).front(), "ACG->CGT:1R");

    Region k1;
    k1.ref("ACGT");
    k1.read("CGT");
    auto g1 = k1.build(1);
    // With k = 1 the starting k-mer is a single base. No earlier base of the read is left to match
    // backwards, so the edge keeps the count of 1 from the reference.
    EXPECT_EQ(edgesOf(*g1).front(), "A->C:1R");
}

TEST(ReadThreading, StartAtKnownVertex) {
    Region r;
    r.ref(kRef);
    r.read("TTTTTTT");  // no k-mer of it has a vertex yet
    r.read("GCATGGG");
    // The last argument lets a read begin only at a k-mer that already has a vertex. GCATGGG
    // begins at GCA of the reference and then adds TGG and GGG, so new k-mers are still accepted
    // after the start.
    auto g = r.build(3, 1, false, true);
    for (auto v : g->vertexList()) EXPECT_NE(g->kmerText(v), "TTT");
    bool ggg = false;
    for (auto v : g->vertexList()) ggg = ggg || g->kmerText(v) == "GGG";
    EXPECT_TRUE(ggg);
}

// Here a repeated k-mer goes back to its one vertex, so the vertex count equals the dictionary
// size and the repeat of ACG closes a cycle. buildGraph separates such occurrences instead.
TEST(ReadThreading, ThreadReadsMakesOneVertexPerKmer) {
    Region r;
    r.ref("ACGTACGTT");  // a repeated reference k-mer closes a cycle
    r.read("GGAGGAGGT");
    r.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(r.factory, r.list, 3, false, false, 0, 1, false);
    auto g = r.builder->threadReads(r.ids, 0);
    ASSERT_TRUE(g);
    std::map<std::string, int> seen;
    for (auto v : g->vertexList()) ++seen[g->kmerText(v)];
    for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
    EXPECT_EQ((int64_t)g->vertexCount(), r.factory.size());
    EXPECT_TRUE(g->hasCycles());
}

// With room for two samples, the counts 5, 1 and 3 leave 5 and 3. The pruning count is the smaller
// of those, 3, so an edge is judged by its second-best sample. The multiplicity still sums all
// three to 9.
TEST(ReadThreading, PerSampleCountsKeepTheLargest) {
    static const char s1[] = "s1", s2[] = "s2", s3[] = "s3";
    Region r;
    r.ref("GGGCCC");
    r.read("ACGT", 5, s1);
    r.read("ACGT", 1, s2);
    r.read("ACGT", 3, s3);
    auto g = r.build(3, 2);
    SeqKmerGraph::Edge e;
    KV acg = SeqKmerGraph::null_vertex(), cgt = SeqKmerGraph::null_vertex();
    for (auto v : g->vertexList()) {
        if (g->kmerText(v) == "ACG") acg = v;
        if (g->kmerText(v) == "CGT") cgt = v;
    }
    ASSERT_TRUE(g->findEdge(acg, cgt, e));
    // The copy is sorted so that the check depends on which counts were kept and not on the order
    // they are stored in.
    std::vector<size_t> heap(g->data(e).perSample.begin(), g->data(e).perSample.end());
    std::sort(heap.begin(), heap.end());
    EXPECT_EQ(heap, (std::vector<size_t>{3, 5}));
    EXPECT_EQ(g->data(e).pruningCount(), 3u);
    EXPECT_EQ(g->data(e).multiplicity, 9);
    EXPECT_EQ(g->data(e).label(), "9/3");
}

TEST(ReadThreading, DumpsEachThreadedSequence) {
    Region r;
    r.ref("ACGTT");
    r.read("ACGTT");
    r.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(r.factory, r.list, 3, false, false, 0, 1, false);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(r.builder->buildGraph(r.ids, ReadSequenceKmerGraphBuilder::kThreadingDumpFlag));
    std::string err = testing::internal::GetCapturedStderr();
    // The name is built from k, the index of the sequence in the list, its sample, its name and
    // its range. The reference was added first and has index 0, the read index 1.
    EXPECT_NE(err.find("threading_3.0.XXX_UNNAMED_XXX.ref_0_5.dot\ndigraph"), std::string::npos) << err;
    EXPECT_NE(err.find("threading_3.1.s1.read_0_5.dot\n"), std::string::npos);
}

TEST(ReadThreading, MapsOccurrencesToPathRecords) {
    Region r;
    r.ref("ACGTT");
    r.buffers.push_back("GACGTA");
    r.list.add("read", "s1", bytes(r.buffers.back()), 1, 6, 1, false, 0, 0);
    r.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(r.factory, r.list, 3, false, false, 0, 1, false);
    r.builder->threadReads(r.ids, 0);
    // Records for ACG (id 0) and CGT (id 1) only.
    std::vector<int> recordOf(r.factory.size(), -1);
    recordOf[0] = 0;
    recordOf[1] = 1;
    // There is one list for each pair of sequence and record, at index sequence * 2 + record. The
    // read is sequence 1, so its ACG goes to list 2 and its CGT to list 3.
    std::vector<OccurrenceList> lists(4);
    r.builder->mapReadsToKmerPath(recordOf, lists, 2);
    ASSERT_EQ(lists[0].items.size(), 1u);
    EXPECT_EQ(lists[0].items[0].position, 0);
    EXPECT_TRUE(lists[0].items[0].sequence->isRef);
    ASSERT_EQ(lists[2].items.size(), 1u);  // ACG of the read, at 1
    // Positions count from the start of the buffer, not of the entry: the entry begins at 1, and
    // its first k-mer is reported at 1 and not at 0.
    EXPECT_EQ(lists[2].items[0].position, 1);
    ASSERT_EQ(lists[3].items.size(), 1u);
    EXPECT_EQ(lists[3].items[0].position, 2);
}

}  // namespace graph_build

// The graphs end to end on a simulated region: thread, prune, recover dangling
// chains, convert, simplify and take the best paths. Reads carry a SNP and a
// deletion (and sequencing errors); the haplotypes must come out, every stage
// dump must be valid Graphviz, runs must agree, and cyclic input must end.
namespace graph_pipeline {

// The standard fixes the output of mt19937, and the plain remainder avoids library distributions,
// whose results may differ. The same seed thus gives the same bases on every platform.
std::string randomBases(std::mt19937& rng, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
    return s;
}

// The three haplotypes the reads are drawn from, and so the sequences the pipeline has to give
// back.
struct Truth {
    std::string ref, snp, del;
};

Truth makeTruth() {
    std::mt19937 rng(11);
    Truth t;
    t.ref = randomBases(rng, 300);
    t.snp = t.ref;
    // The new base differs from the old one whatever it was: A becomes C and the others become A.
    t.snp[100] = t.ref[100] == 'A' ? 'C' : 'A';
    // Leaves out the four bases at 200 to 203, so this haplotype is 296 long.
    t.del = t.ref.substr(0, 200) + t.ref.substr(204);
    return t;
}

// Reads of 80 bases every 4 bases over each haplotype (the last one flush
// with its end), with 0.5% substitutions.
std::vector<std::string> simulateReads(const std::vector<std::string>& haplotypes, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> reads;
    for (const std::string& h : haplotypes) {
        std::vector<size_t> starts;
        // A haplotype must have at least 80 bases, as the subtraction below would wrap around
        // otherwise. For lengths 300 and 296 the loop already reaches 220 and 216, so the flush
        // start adds a second read at that place.
        for (size_t p = 0; p + 80 <= h.size(); p += 4) starts.push_back(p);
        starts.push_back(h.size() - 80);
        for (size_t p : starts) {
            std::string r = h.substr(p, 80);
            // An error moves the base 1 to 3 places round the four letters, so it never yields the
            // same base. For example G, at index 2, moved by 2 gives index 0, A.
            for (char& c : r)
                if (rng() % 200 == 0) c = "ACGT"[(std::string("ACGT").find(c) + 1 + rng() % 3) % 4];
            reads.push_back(r);
        }
    }
    return reads;
}

struct Outcome {
    bool cyclic = false;       // the threaded graph
    bool finalCyclic = false;  // the simplified sequence graph
    std::vector<std::string> dots;  // every stage
    std::vector<HaplotypeInfo> paths;
};

// The stages in the order the read-threading assembler runs them. Each
// stage's graph is dumped to dumpDir (when given) and kept as text.
Outcome assemble(const std::string& ref, const std::vector<std::string>& reads, int k, const std::string& dumpDir) {
    Outcome out;
    // The segments and the dictionary keys point into these strings, so they must stay alive and
    // unmoved until the function returns.
    std::deque<std::string> buffers(reads.begin(), reads.end());
    // One quality string serves all reads, so no read may be longer than 80 bases. The chimeric
    // reads of 40 + 40 bases respect that.
    const std::string quals(80, 30);
    ReadSequenceList list;
    // A segment shorter than k holds no k-mer and could not be threaded.
    list.minSegmentLength = k;
    list.minBaseQuality = 10;
    list.add("ref", ReadSequenceList::kUnnamedSample, bytes(ref), 0, (int32_t)ref.size(), 1, true, 0, 0);
    std::vector<std::unique_ptr<Read>> owners;
    for (const std::string& b : buffers) {
        owners.push_back(std::make_unique<Read>());
        owners.back()->qname = "read";
        list.addSegments(*owners.back(), bytes(b), bytes(quals), (int32_t)b.size(), 0, 0);
    }

    KMerFactory factory;
    IdFactory ids;
    ReadSequenceKmerGraphBuilder builder(factory, list, k, false, false, 10, 1, false);
    auto kg = builder.buildGraph(ids, 0);
    EXPECT_TRUE(kg);
    // The expectation above only records a failure and goes on, so this return is what prevents
    // the use of a null graph.
    if (!kg) return out;
    GraphDumpSettings dump{!dumpDir.empty(), 0, 2};
    // Works for both graph types. The branch is chosen at compile time because each dump function
    // takes only its own type. Both the kept text and the dump use a prune factor of 2, so they
    // can be compared byte for byte.
    auto stage = [&](const auto& graph, const char* name) {
        out.dots.push_back(dotOf(graph, 2));
        if (!dumpDir.empty()) {
            if constexpr (std::is_same_v<std::decay_t<decltype(graph)>, SeqKmerGraph>)
                dumpSeqKmerGraph(dump, graph, dumpDir + "/" + name + ".dot");
            else
                dumpSeqStringGraph(dump, graph, dumpDir + "/" + name + ".dot");
        }
    };
    // The leading digit matters: the first test pairs the listed files with the kept texts by
    // index, so a new stage needs a name that sorts into its place.
    stage(*kg, "0.raw");
    out.cyclic = kg->hasCycles();
    pruneLowWeightChains(*kg, 2);
    stage(*kg, "1.pruned");
    SeqKmerGraphDanglingChainMerger merger(factory, *kg);
    // Dangling ends have to be joined back before the clean-up below, which drops every vertex
    // that does not lie between the reference ends and would delete them.
    merger.recoverDanglingTails(2, 4);
    merger.recoverDanglingHeads(2, 4);
    stage(*kg, "2.recovered");
    SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>::removePathsNotConnectedToRef(*kg);
    stage(*kg, "3.cleaned");

    auto sg = toSequenceGraph(*kg, ids);
    SeqStringGraph::zipLinearChains(*sg);
    stage(*sg, "4.sequence");
    EXPECT_TRUE(SeqStringGraph::simplifyGraph(false, *sg, "", INT_MAX));
    SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>::removePathsNotConnectedToRef(*sg);
    // Simplified again because removing vertices can leave neighbours that are now plain chains.
    EXPECT_TRUE(SeqStringGraph::simplifyGraph(false, *sg, "", INT_MAX));
    stage(*sg, "5.simplified");
    out.finalCyclic = sg->hasCycles();
    findKBestPaths(*sg, 128, out.paths);
    // Taken after the path search, which renumbers the vertices.
    stage(*sg, "6.final");
    return out;
}

// The first three are compared as a set, since their order depends on the read support. Sequencing
// errors may add further paths behind them, so the size is only bounded from below.
TEST(AssemblyPipeline, SnpAndDeletionHaplotypesComeOut) {
    const Truth t = makeTruth();
    const std::vector<std::string> reads = simulateReads({t.ref, t.snp, t.del}, 5);
    ScratchDir dir;
    Outcome o = assemble(t.ref, reads, 25, dir.path());
    EXPECT_FALSE(o.cyclic || o.finalCyclic);
    ASSERT_GE(o.paths.size(), 3u);
    std::set<std::string> top;
    for (size_t i = 0; i < 3; ++i) top.insert(o.paths[i].bases);
    EXPECT_EQ(top, (std::set<std::string>{t.ref, t.snp, t.del}));
    for (const HaplotypeInfo& h : o.paths) EXPECT_EQ(h.isRef, h.bases == t.ref) << h.bases;

    // Every stage dump is the stage's text and valid Graphviz.
    const std::vector<std::string> files = listDir(dir.path());
    ASSERT_EQ(files.size(), 7u);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(readFile(dir.file(files[i])), o.dots[i]) << files[i];
        // Graphviz itself has to parse the file, so the test needs the dot program at this path.
        CommandResult r = runCommand({"/usr/bin/dot", "-Tsvg", dir.file(files[i])});
        EXPECT_EQ(r.status, 0) << files[i] << r.err;
    }
}

TEST(AssemblyPipeline, RunsAgreeOnEveryThread) {
    const Truth t = makeTruth();
    const std::vector<std::string> reads = simulateReads({t.ref, t.snp, t.del}, 9);
    Outcome first = assemble(t.ref, reads, 25, "");
    Outcome second;
    // The second run has a thread of its own, so a result that leaned on state left by the first
    // run or kept per thread would differ. The join comes before any read of second, so the two
    // threads never touch it at once.
    std::thread other([&] { second = assemble(t.ref, reads, 25, ""); });
    other.join();
    EXPECT_EQ(first.dots, second.dots);  // vertex ids included
    ASSERT_EQ(first.paths.size(), second.paths.size());
    for (size_t i = 0; i < first.paths.size(); ++i) {
        EXPECT_EQ(first.paths[i].bases, second.paths[i].bases);
        // Compared exactly and not within a tolerance: equal input must take the same arithmetic
        // steps in the same order.
        EXPECT_EQ(first.paths[i].score, second.paths[i].score);
    }
}

TEST(AssemblyPipeline, CyclicGraphEnds) {
    // Chimeric reads jump from late in the reference back to early k-mers, so
    // the threaded graph holds a cycle that survives pruning.
    const Truth t = makeTruth();
    std::vector<std::string> reads = simulateReads({t.ref}, 3);
    // Bases 200 to 239 are followed by bases 50 to 89. Both halves are longer than k = 15, so each
    // shares k-mers with the reference, and the junction leads from position 239 back to 50.
    const std::string chimera = t.ref.substr(200, 40) + t.ref.substr(50, 40);
    // Three copies give the junction a support of 3, above the pruning factor of 2. A single copy
    // would fall below it.
    for (int i = 0; i < 3; ++i) reads.push_back(chimera);
    Outcome o = assemble(t.ref, reads, 15, "");
    EXPECT_TRUE(o.cyclic);
    EXPECT_TRUE(o.finalCyclic);
    // The cycle is still in the final graph, yet walks round it are not reported, so the reference
    // is the only path.
    ASSERT_EQ(o.paths.size(), 1u);
    EXPECT_EQ(o.paths[0].bases, t.ref);
}

}  // namespace graph_pipeline
