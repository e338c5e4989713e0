// The k-mer path graph: building, reference positions, merging, loop and
// long-indel tests, path counts and listings, adaptive pruning, text dump.
#include <gtest/gtest.h>

#include "algo/assembler/KmerPathGraph.h"
#include "algo/assembler/ReadSequenceList.h"
#include "support/RunCommand.h"

using namespace GRAPH;

namespace {

// Builds small path graphs by hand, runs one operation of KmerPathGraph on them and checks the
// records, paths and flags it leaves behind. Records and paths are addressed by their index in
// g.kmers and g.paths, and the helpers return those indices for use in later calls. Removal sets
// not_valid and keeps the element in place, so indices taken before pruning or merging can still
// be used afterwards. Neighbouring paths overlap by k bases, so a path of length n advances n - k
// positions; the expected distances and joined sequences follow from that.
struct PathGraph {
    KmerPathGraph g;
    explicit PathGraph(int k = 3) { g.reset(k); }
    int rec(bool ref = false, int refPos = -1) {
        int r = g.addKmer();
        g.kmers[(size_t)r].isRef = ref;
        g.kmers[(size_t)r].refPos = refPos;
        return r;
    }
    // The sequence is taken by value because addPath empties the string it is given. The counts
    // are set afterwards on paths.back(), which relies on addPath appending the new path at the
    // end.
    int path(int a, int b, std::string seq, bool ref = false, int64_t left = 0, int64_t right = 0) {
        g.addPath(a, b, seq, ref);
        PathEdge& p = g.paths.back();
        p.leftCount = left;
        p.rightCount = right;
        return (int)g.paths.size() - 1;
    }
    // A reference occurrence list of the given positions for record r.
    void refOccurrences(int r, std::vector<int32_t> positions) {
        int list = g.addOccurrenceList();
        // The items point at this object's own refSeq, so a copy of the fixture would keep
        // pointing into the one it was copied from.
        for (int32_t p : positions) g.occurrenceLists[(size_t)list].items.push_back({&refSeq, p});
        g.kmers[(size_t)r].refOccurrences = list;
    }
    ReadSequence refSeq;
};

// Appends R, S and E for the reference, start and end flags, so one string comparison covers bases
// and flags.
std::vector<std::string> basesOf(const std::vector<HaplotypeInfo>& hs) {
    std::vector<std::string> out;
    for (const HaplotypeInfo& h : hs)
        out.push_back(h.bases + (h.isRef ? "R" : "") + (h.is_start ? "S" : "") + (h.is_end ? "E" : ""));
    return out;
}

TEST(KmerPathGraph, AddPathTakesTheSequenceOver) {
    PathGraph p;
    int a = p.rec(), b = p.rec();
    std::string seq = "ACGT";
    p.g.addPath(a, b, seq, true);
    EXPECT_TRUE(seq.empty());
    EXPECT_EQ(p.g.paths[0].seq, "ACGT");
    EXPECT_EQ(p.g.kmers[(size_t)a].outEdges, std::vector<int32_t>{0});
    EXPECT_EQ(p.g.kmers[(size_t)b].inEdges, std::vector<int32_t>{0});

    p.g.addOccurrenceList();
    p.g.ref_source = a;
    p.g.reset(5);
    EXPECT_TRUE(p.g.kmers.empty() && p.g.paths.empty());
    // Occurrence lists survive a reset, unlike records and paths.
    EXPECT_EQ(p.g.occurrenceLists.size(), 1u);
    EXPECT_EQ(p.g.kmerSize, 5);
    EXPECT_EQ(p.g.ref_source, -1);
}

TEST(KmerPathGraphDeathTest, AddPathChecksItsArguments) {
    PathGraph p;
    int a = p.rec();
    std::string shortSeq = "ACG", ok = "ACGT";
    // A path must be longer than k, as it has to advance at least one base; "ACG" with k = 3 does
    // not. The death checks run in a child process, so the graph and both strings are unchanged
    // for the next line.
    EXPECT_DEATH(p.g.addPath(a, a, shortSeq, false), "\\(int\\)curr.seq.size\\(\\)>k");
    // There is just record 0, so 7 is out of range; the same check that rejects negative ids
    // covers it.
    EXPECT_DEATH(p.g.addPath(a, 7, ok, false), "end_kmer_id >= 0");
    EXPECT_DEATH(p.g.set_refidx_start_end(), "ref_source >= 0");
}

TEST(KmerPathGraph, MergePathsKeepsTheLowerIndex) {
    // Runs both index orders, as the joined path must take the lower slot whether that held the
    // incoming or the outgoing path of mid.
    for (bool inIsLower : {false, true}) {
        PathGraph p;
        int src = p.rec(true), mid = p.rec(), end = p.rec(true), d0 = p.rec(), d1 = p.rec();
        p.g.ref_source = src;
        p.g.ref_sink = end;
        // Fillers occupy indices 0 to 2 and later 4, so the two joined paths sit at 3 and 5.
        // Neither d0 nor d1 has both an incoming and an outgoing path, so the fillers are not
        // merged.
        for (int i = 0; i < 3; ++i) p.path(d0, d1, "GGGG");
        int first, second;
        if (inIsLower) {
            first = p.path(src, mid, "AACG", true, 7, 8);  // 3
            p.path(d0, d1, "GGGG");
            second = p.path(mid, end, "ACGTT", false, 9, 10);  // 5
        } else {
            second = p.path(mid, end, "ACGTT", false, 9, 10);  // 3
            p.path(d0, d1, "GGGG");
            first = p.path(src, mid, "AACG", true, 7, 8);  // 5
        }
        p.g.mergePaths();
        const int survivor = std::min(first, second), gone = std::max(first, second);
        const PathEdge& s = p.g.paths[(size_t)survivor];
        EXPECT_EQ(survivor, 3);
        // The second path repeats the last k = 3 bases of the first, so AACG + ACGTT gives AACG +
        // TT.
        EXPECT_EQ(s.seq, "AACGTT");
        EXPECT_EQ(s.start_kmer_id, src);
        EXPECT_EQ(s.end_kmer_id, end);
        // One non-reference part is enough to make the joined path non-reference.
        EXPECT_FALSE(s.isRef);
        // The left count is the surviving slot's own value, 7 or 9; it is neither summed nor taken
        // from the path that comes first in the sequence.
        EXPECT_EQ(s.leftCount, inIsLower ? 7 : 9);
        EXPECT_TRUE(p.g.paths[(size_t)gone].not_valid);
        EXPECT_TRUE(p.g.kmers[(size_t)mid].not_valid);
        // Both outer records must refer to the survivor, including the one that was attached to
        // the path now invalid.
        EXPECT_EQ(p.g.kmers[(size_t)src].outEdges, std::vector<int32_t>{3});
        EXPECT_EQ(p.g.kmers[(size_t)end].inEdges, std::vector<int32_t>{3});
        EXPECT_FALSE(p.g.kmers[(size_t)src].not_valid);
    }
}

TEST(KmerPathGraph, LoopsAreFoundAndMarked) {
    PathGraph self;
    int a = self.rec();
    self.path(a, a, "AAAA");
    EXPECT_TRUE(self.g.hasLoop());
    EXPECT_TRUE(self.g.paths[0].loop);
    self.g.mergePaths();  // a self-loop has nothing to join
    EXPECT_FALSE(self.g.paths[0].not_valid);

    PathGraph two;
    int x = two.rec(), y = two.rec(), z = two.rec();
    two.path(x, y, "ACGT");
    two.path(y, z, "CGTA");
    two.path(z, y, "GTAC");
    EXPECT_TRUE(two.g.hasLoop());
    EXPECT_FALSE(two.g.paths[0].loop);
    EXPECT_FALSE(two.g.paths[1].loop);
    // Only the path that closes the cycle y -> z -> y is marked, not the one that leads into it or
    // the one that opens it.
    EXPECT_TRUE(two.g.paths[2].loop);

    PathGraph dag;
    int s = dag.rec(), m1 = dag.rec(), m2 = dag.rec(), e = dag.rec();
    dag.path(s, m1, "AAAC");
    dag.path(s, m2, "AAAG");
    dag.path(m1, e, "AACT");
    dag.path(m2, e, "AAGT");
    // The record e is reached twice, but along separate branches; a second visit alone does not
    // make a loop.
    EXPECT_FALSE(dag.g.hasLoop());
}

// Reference S -> A -> E (positions 0, 1, 3) and a bubble S -> B -> E whose
// second path is given; positions may be shifted far beyond 16 bits.
struct Bubble {
    PathGraph p;
    int s, a, b, e;
    Bubble(const std::string& bToE, int shift = 0) {
        s = p.rec(true, shift);
        a = p.rec(true, shift + 1);
        b = p.rec();
        e = p.rec(true, shift + 3);
        p.g.ref_source = s;
        p.g.ref_sink = e;
        p.path(s, a, "ACGT", true, 5, 5);
        p.path(s, b, "ACGA", false, 3, 3);
        // Five bases advance 5 - 3 = 2 positions, which takes A at 1 to E at 3.
        p.path(a, e, "CGTTC", true, 5, 5);
        p.path(b, e, bToE, false, 3, 3);
    }
};

TEST(KmerPathGraph, LongIndelAgainstTheReferenceDistance) {
    struct Case {
        std::string bToE;
        int maxIndel, shift;
        // S -> B advances 1 and CGATTC 6 - 3 = 3, so the bubble covers 4 against a reference
        // distance of 3. The difference of 1 is above a limit of 0 but not above 1. CGAT gives 1 +
        // 1 = 2, and a shortfall counts just like an excess. A shift of 40000 exceeds the largest
        // signed 16-bit value, 32767, and must not change the result.
        bool want;
    } cases[] = {
        {"CGATTC", 0, 0, true},  // the bubble advances one base more
        {"CGATTC", 1, 0, false},
        {"CGATC", 0, 0, false},  // both branches advance equally
        {"CGATTC", 0, 40000, true},
        {"CGATC", 0, 40000, false},
        {"CGAT", 0, 0, true},  // one base less
    };
    for (const Case& c : cases) {
        Bubble b(c.bToE, c.shift);
        EXPECT_EQ(b.p.g.hasLongIndel(c.maxIndel), c.want) << c.bToE << " " << c.maxIndel << " " << c.shift;
    }
}

TEST(KmerPathGraph, ReferencePositionsAndEndMarks) {
    for (int sourceCopies : {1, 2}) {
        Bubble b("CGATTC");
        b.p.refOccurrences(b.s, sourceCopies == 1 ? std::vector<int32_t>{10} : std::vector<int32_t>{10, 20});
        b.p.refOccurrences(b.a, {11});
        b.p.refOccurrences(b.e, {13});
        b.p.refOccurrences(b.b, {12});  // not a reference record: keeps its position
        b.p.g.set_refidx_start_end();
        // The first occurrence replaces the position set by the constructor, also when there are
        // several.
        EXPECT_EQ(b.p.g.kmers[(size_t)b.s].refPos, 10);
        EXPECT_EQ(b.p.g.kmers[(size_t)b.e].refPos, 13);
        EXPECT_EQ(b.p.g.kmers[(size_t)b.b].refPos, -1);
        // A source found twice in the reference has no unique place, so it gets a position but no
        // start mark.
        EXPECT_EQ(b.p.g.kmers[(size_t)b.s].is_start, sourceCopies == 1);
        EXPECT_TRUE(b.p.g.kmers[(size_t)b.e].is_end);

        // Starts with a stale entry to show that the listing replaces the vector's contents.
        std::vector<HaplotypeInfo> haps{HaplotypeInfo{}};
        b.p.g.getHaplotypes(haps, false);
        const std::string start = sourceCopies == 1 ? "S" : "";
        // ACGT + CGTTC overlap by CGT and give ACGTTC; ACGA + CGATTC give ACGATTC. R appears only
        // when the whole walk uses reference paths.
        EXPECT_EQ(basesOf(haps), (std::vector<std::string>{"ACGTTCR" + start + "E", "ACGATTC" + start + "E"}));
        EXPECT_EQ(b.p.g.countHaplotypes(), 2u);
    }
}

TEST(KmerPathGraph, CountsAndListsEveryPath) {
    Bubble b("CGATTC");
    int dead = b.p.rec();
    b.p.path(b.a, dead, "CGTG");  // a record without outgoing paths counts even off the sink
    EXPECT_EQ(b.p.g.countHaplotypes(), 3u);
    testing::internal::CaptureStderr();
    std::vector<HaplotypeInfo> haps;
    b.p.g.getHaplotypes(haps, true);
    const std::string err = testing::internal::GetCapturedStderr();
    // The order is depth first along the outgoing paths: both continuations of A come before the
    // branch through B. No start or end flags appear because set_refidx_start_end has not run.
    EXPECT_EQ(basesOf(haps), (std::vector<std::string>{"ACGTTCR", "ACGTG", "ACGATTC"}));
    EXPECT_NE(err.find("kmer 0*\n0 bases=ACGTTC,R,score=0*.00000001\n1 bases=ACGTG,,score=0*.00000001\n"),
              std::string::npos)
        << err;

    // A cycle ends neither count nor listing.
    PathGraph cyc;
    int s = cyc.rec(), x = cyc.rec(), y = cyc.rec(), e = cyc.rec();
    cyc.path(s, x, "AAAC");
    cyc.path(x, y, "AACG");
    cyc.path(y, x, "ACGA");
    cyc.path(x, e, "AACT");
    // No ref_source is set; the walk starts at s, which has no incoming path. Going round x -> y
    // -> x adds nothing, so AAAC + AACT is the one result.
    EXPECT_EQ(cyc.g.countHaplotypes(), 1u);
    cyc.g.getHaplotypes(haps, false);
    EXPECT_EQ(basesOf(haps), (std::vector<std::string>{"AAACT"}));
}

// S -> A -> E (100 each), a weak dead end A -> Y (1) and a head X -> E (10).
struct Pruning {
    PathGraph p;
    int s, a, e, x, y;
    // The tests rely on the order of these paths: 0 is S -> A, 1 is A -> E, 2 is X -> E and 3 is
    // the weak A -> Y.
    Pruning(bool weakIsRef) {
        s = p.rec(true);
        a = p.rec(true);
        e = p.rec(true);
        x = p.rec();
        y = p.rec();
        p.g.ref_source = s;
        p.g.ref_sink = e;
        p.path(s, a, "AAAC", true, 100, 100);
        p.path(a, e, "AACGT", true, 100, 100);
        p.path(x, e, "TTCGT", false, 10, 10);
        p.path(a, y, "AACC", weakIsRef, 1, 1);
    }
};

TEST(KmerPathGraph, AdaptiveEdgeTestJudgesBranches) {
    Pruning g(false);
    // The leftover 42 must vanish, since the output is replaced and not appended to.
    std::vector<int> errors{42};
    g.p.g.adaptiveEdgeTest(errors, 100, 0.001, 1.0, 4.0);
    // The weak dead end is an error; the reference path from the source is
    // judged where it enters A, which goes on; the head joining the sink is
    // judged by the sink's incoming paths.
    EXPECT_EQ(errors, (std::vector<int>{3}));

    PathGraph empty;
    empty.g.adaptiveEdgeTest(errors, 100, 0.001, 1.0, 4.0);
    // The early case of a graph without paths must still clear the result of the previous call.
    EXPECT_TRUE(errors.empty());
}

TEST(KmerPathGraph, AdaptivePruneRemovesErrorsAndMerges) {
    Pruning g(false);
    g.p.g.adaptivePrune(100, 0.001, 1.0, 4.0);
    EXPECT_TRUE(g.p.g.paths[3].not_valid);
    // Y lost its only path, so its record goes too.
    EXPECT_TRUE(g.p.g.kmers[(size_t)g.y].not_valid);
    EXPECT_TRUE(g.p.g.kmers[(size_t)g.a].not_valid);  // merged away
    // Once A -> Y is gone, A has one path in and one out and can be merged: AAAC + AACGT gives
    // AAACGT in slot 0.
    EXPECT_EQ(g.p.g.paths[0].seq, "AAACGT");
    // Two walks remain, from S and from the head X, because records without incoming paths start
    // walks too.
    EXPECT_EQ(g.p.g.countHaplotypes(), 2u);
    EXPECT_FALSE(g.p.g.hasLoop());

    Pruning ref(true);  // reference paths are spared
    ref.p.g.adaptivePrune(100, 0.001, 1.0, 4.0);
    EXPECT_FALSE(ref.p.g.paths[3].not_valid);
    // With A -> Y kept, A still branches and is not merged: S-A-E, S-A-Y and X-E make three.
    EXPECT_EQ(ref.p.g.countHaplotypes(), 3u);
}

TEST(KmerPathGraph, PrintDumpsValidPartsAndChecksLinks) {
    PathGraph p;
    int a = p.rec(true, 0), b = p.rec(true, 2), gone = p.rec();
    p.g.ref_source = a;
    p.g.ref_sink = b;
    p.g.kmers[(size_t)a].is_start = true;
    p.g.kmers[(size_t)b].is_end = true;
    // Printed as a bare number; no list 4 exists in this graph.
    p.g.kmers[(size_t)b].refOccurrences = 4;
    p.path(a, b, "ACGTA", true);
    p.path(b, b, "GTAGTA");
    p.g.paths[1].loop = true;
    p.path(a, gone, "ACGG");
    p.g.paths[2].not_valid = true;
    p.g.kmers[(size_t)gone].not_valid = true;
    // Path 0 starts at record 0, not here. Such a link is reported on stderr but still listed in
    // the dump, as is the link to the invalid path 2.
    p.g.kmers[(size_t)b].outEdges.push_back(0);  // does not start here

    ScratchDir dir;
    // Opened for reading as well, because the dump is read back through the same handle.
    FILE* f = fopen(dir.file("pg.txt").c_str(), "w+");
    testing::internal::CaptureStderr();
    p.g.print(f);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(readAll(f),
              "PathGraph_K3_KC2_EC2_RS0_RE1{\n"
              "P0[0(0) ACGTA 1(2)]R \n"
              "P1[1(2) GTAGTA 1(2)] L\n"
              "> V0(0)[-1,-1]RS > 0 2\n"
              "0 1 > V1(2)[4,-1]RE > 1 0\n"
              "}\n");
    fclose(f);
    EXPECT_EQ(err,
              "error : in edge 2 of kmer 0 is not valid\n"
              "error : in edge 0 of kmer 1 , start kmer id is 0\n");
}

}  // namespace
