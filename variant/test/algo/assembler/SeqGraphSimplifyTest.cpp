// Shared-sequence transformations (diamonds, tails, suffix split and merge),
// linear-chain zipping and the simplification loop with its guards.
#include <gtest/gtest.h>

#include "algo/assembler/GraphTestUtil.h"
#include "algo/assembler/SeqGraphSimplify_internal.h"
#include "algo/assembler/SplitSharedSequence.h"

using namespace graphtest;

namespace {

using Strings = std::vector<std::string>;

// top -> each middle -> bottom, with the given in and out multiplicities.
struct Diamond {
    // top and bottom are added first, so they hold ids 0 and 1 and the middles follow from 2; the
    // expected ids in the tests count on that order.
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

// Returns the first vertex with this sequence, or -1 when there is none; duplicates make the
// answer depend on list order.
int32_t idOf(const SeqStringGraph& g, const std::string& seq) {
    for (auto v : g.vertexList())
        if (g.data(v).sequence == seq) return g.data(v).id;
    return -1;
}

TEST(SharedSequence, DiamondGivesItsPrefixAndSuffixToSharedVertices) {
    Diamond d({"ACGTA", "ACCTA"}, {3, 5}, {4, 6});
    EXPECT_TRUE(mergeDiamonds(d.s.g));
    EXPECT_EQ(sequencesOf(d.s.g), (Strings{"GGG", "CCC", "G", "C", "AC", "TA"}));
    // The middles' counts move to their edges with the shared vertices (3 and 5 in, 4 and 6 out);
    // the new edges from GGG and to CCC start at 1.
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
    // Four vertices plus the two ids drawn for a split that is then given up: later ids shift
    // although the graph stays the same.
    EXPECT_EQ(d.s.ids.peek(), 4 + 2);
}

TEST(SharedSequence, MiddleMadeOfPrefixAndSuffixSumsIntoOneEdge) {
    Diamond d({"ACGT", "ACAAGT"}, {2, 4}, {3, 5});
    EXPECT_TRUE(mergeDiamonds(d.s.g));
    EXPECT_EQ(sequencesOf(d.s.g), (Strings{"GGG", "CCC", "AA", "AC", "GT"}));
    // ACGT is AC + GT with nothing between, so its path becomes the single edge AC->GT with 2 + 3
    // = 5. ACAAGT keeps a middle AA, and its counts 4 and 5 stay on separate edges.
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
    // Nine shared bases leave the graph alone and ten split it. In the second case no suffix is
    // shared, so C and G lead to an empty sequence; in the third no prefix is shared, so T leads
    // straight to C and G. Count 0 marks edges for which the tails had no outgoing edge to take a
    // count from.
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
    // Each predecessor gets its own TAC, so the graph holds two of them until mergeSuffixes runs.
    // A->GG keeps 2 and TAC->V keeps 4, while the new GG->TAC has 1.
    EXPECT_TRUE(splitSuffixes(s.g));
    EXPECT_EQ(sequencesOf(s.g), (Strings{"A", "B", "V", "TAC", "GG", "TAC", "CC"}));
    EXPECT_EQ(edgesOf(s.g), (Strings{"GG->TAC:1", "TAC->V:4", "A->GG:2", "CC->TAC:1", "TAC->V:5", "B->CC:3"}));
    // Both predecessors of V are now nothing but the suffix, so a second split finds no work;
    // otherwise repeated passes would never settle.
    EXPECT_FALSE(splitSuffixes(s.g));
    // Merging needs predecessors with equal sequences, which the split has just made. TAC goes in
    // front of V, and the counts 4 and 5 go with the edges that vanish.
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
        // A refusal has to come before a vertex is made, so that no id is used up; the diamond
        // split above does draw ids when it finds nothing.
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
    // Both predecessors need an incoming edge: with none, and then with one for p1 only, the merge
    // is refused. Once both have one, those edges move to ACV with their counts 2 and 3.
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
    // R->A is a reference edge and this one is not. The chain ends where the flag changes, so R
    // and A join and B stays apart.
    flagChange.edge(ref[1], flagChange.add("B"));
    EXPECT_TRUE(SeqStringGraph::zipLinearChains(flagChange.g));
    EXPECT_EQ(sequencesOf(flagChange.g), (Strings{"B", "RA"}));
    EXPECT_EQ(edgesOf(flagChange.g), (Strings{"RA->B:1"}));

    SeqGraph loop;
    SV a = loop.add("A"), b = loop.add("B"), c = loop.add("C");
    loop.edge(a, b);
    loop.edge(b, c);
    // The self-loop gives C a second incoming edge, so C cannot join the chain and only A and B
    // merge.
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
    // A and C are joined by the zip before the loop; pass 0 then changes nothing and ends it, so
    // no output numbered 1 appears.
    s.edge(s.add("A"), s.add("C"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SeqStringGraph::simplifyGraph(true, s.g, "p.", 10));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sequencesOf(s.g), (Strings{"AC"}));
    EXPECT_NE(err.find("p.simplifyGraph.0.1.dot\ndigraph assemblyGraphs {\n"), std::string::npos);
    EXPECT_EQ(err.find("simplifyGraph.1.1.dot"), std::string::npos);
    // Cuts out the graph text from after the first newline, which ends the file name, through the
    // first "}" at a line end. The + 2 keeps that brace and its newline.
    expectDotAccepts(err.substr(err.find('\n') + 1, err.find("}\n") + 2 - err.find('\n') - 1));
}

// A diamond sharing a prefix, and elsewhere a chain to zip.
struct DiamondAndChain {
    Diamond d{{"ACGTA", "ACCTA"}, {1, 1}, {1, 1}};
    // X->Y is not connected to the diamond, so whether XY exists tells if a pass got as far as
    // zipping.
    DiamondAndChain() { d.s.edge(d.s.add("X"), d.s.add("Y")); }
};

TEST(SimplifyGraph, OnePassEndsAtTheFirstChangeUnlessDebugging) {
    DiamondAndChain quiet;
    EXPECT_TRUE(SeqStringGraph::simplifyOnce(quiet.d.s.g, 0, "", false));
    // The diamond merge was the first change, so the pass returned before the zip and X and Y are
    // still apart.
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
        // Each search starts behind the last hit, so the names must appear in this order and not
        // just somewhere.
        size_t found = err.find(name, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + 1;
    }
}

TEST(SimplifyGraph, MaxCyclesLimitsThePasses) {
    DiamondAndChain g;
    testing::internal::CaptureStderr();
    // Pass 0 merges the diamond, which would call for another pass; the limit of one stops the
    // loop there, and that still counts as success.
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
    // kTenChanges changes the graph in passes 0 to 9 and stops in pass 10, hence 11 calls. Endless
    // change is given up as false after 101 calls, but with maxCycles 101 the limit ends the loop
    // first and the result is true.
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
                // A new vertex makes each changing pass leave a different structure; otherwise the
                // check for an unchanged graph would end the loop early.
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
    // Checked before the loud run, which writes into the same directory.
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
    // One vertex for each of the 101 passes made before the guard fires.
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
    // Changing the copy alone makes the two differ, which shows that the edge data is not shared.
    copy->data(*copy->edgeList().begin()).multiplicity = 3;
    EXPECT_FALSE(SeqStringGraph::sameStructure(s.g, *copy));

    // Both graphs compared below are empty and differ only in this constructor argument, so its
    // value takes part in the comparison.
    SeqGraph otherK(4);
    auto one = SeqStringGraph::copyGraph(otherK.g);
    SeqGraph empty;
    EXPECT_FALSE(SeqStringGraph::sameStructure(*one, empty.g));
}

}  // namespace
