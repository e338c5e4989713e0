// The feature-thread graph and the diploid search on graphs built in code:
// thread edges, pruning, x shapes and their splitting along the reads, the
// dot text, the balance test, homozygous flags, tie order, and the search
// against a plain copying form of it on random small graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "algo/phaser/FeatureThreadGraph.h"

using namespace PHASER;
using Vertex = FeatureThreadGraph::Vertex;

namespace {

// Sites at loci 100, 200, ... with the given allele counts.
std::vector<Feature> sites(const std::vector<int>& alleles)
{
    // Features come out sorted by locus and then by allele, and the graph tests count on a vertex
    // having its feature's index here: with {2, 2, 2}, vertices 0 and 1 lie at locus 100, 2 and 3
    // at 200, 4 and 5 at 300.
    std::vector<Feature> f;
    for (size_t s = 0; s < alleles.size(); ++s)
        for (int a = 0; a < alleles[s]; ++a)
            f.push_back(Feature{(uint32_t)(100 * (s + 1)), a});
    return f;
}

// n threads starting at site first with the given alleles.
void addThreads(std::vector<FeatureThread>& out, int n, size_t first, const std::vector<int>& alleles)
{
    // The site index is 0-based while loci start at 100, so first = 1 with alleles {0, 1} gives
    // features at loci 200 and 300. An allele of -1 stands for an undetermined one.
    for (int i = 0; i < n; ++i) {
        FeatureThread t;
        for (size_t k = 0; k < alleles.size(); ++k)
            t.features.push_back(Feature{(uint32_t)(100 * (first + k + 1)), alleles[k]});
        out.push_back(t);
    }
}

// "u->v:w" of every edge of g in edge-list order.
std::string edgeText(const FeatureThreadGraph& g)
{
    std::string s;
    g.forEachEdge([&](Vertex u, Vertex v, int32_t w) {
        s += std::to_string(u) + "->" + std::to_string(v) + ":" + std::to_string(w) + " ";
    });
    return s;
}

// Owns the input vectors together with the object that works on them. The split object is given
// their addresses, so a Split has to stay where it was built; the vectors are declared before it
// and therefore outlive it on destruction.
struct Split {
    std::vector<Feature> features;
    std::vector<FeatureThread> threads;
    std::unique_ptr<FeatureThreadGraphSplit> split;

    Split(std::vector<Feature> f, std::vector<FeatureThread> t) : features(std::move(f)), threads(std::move(t))
    {
        split = std::make_unique<FeatureThreadGraphSplit>(&features, &threads, 3, 0.15, false, "t");
        split->initFtGraph();
        split->buildFeatureIndex();
    }
    // Looks the graph up on each call, so it stays right after a test has put another graph into
    // split->graph. A reference kept across such a swap would dangle.
    FeatureThreadGraph& g() { return *split->graph; }
    // The vertex of a feature (the first with it).
    Vertex v(size_t site, int allele) const
    {
        for (Vertex i = 0; i < split->graph->v2features.size(); ++i)
            if (split->graph->v2features[i] == Feature{(uint32_t)(100 * (site + 1)), allele})
                return i;
        // ADD_FAILURE marks the test as failed but does not stop it. The 0 returned next is also a
        // real vertex number, so later messages of the same test may only follow from this one.
        ADD_FAILURE() << "no vertex";
        return 0;
    }
    std::string edges() const;
};

std::string Split::edges() const
{
    return edgeText(*split->graph);
}

TEST(PhaserGraph, ThreadsMakeWeightedEdgesAndUndeterminedAllelesCutThem)
{
    std::vector<FeatureThread> t;
    addThreads(t, 2, 0, {0, 1, 0});
    addThreads(t, 1, 0, {1, -1, 1});  // no edge on either side of the gap
    addThreads(t, 1, 2, {1});
    Split s(sites({2, 2, 2}), t);
    // Alleles 0, 1, 0 are vertices 0, 3 and 4, each step seen by two threads. The thread with the
    // gap does not link 1 to 5 across it either, and a one-feature thread adds no edge.
    EXPECT_EQ(s.edges(), "0->3:2 3->4:2 ");
    EXPECT_EQ(s.g().outWeight[0], 2);
    EXPECT_EQ(s.g().inWeight[4], 2);
    // addEdge returns the weight of the edge after the addition, here 2 + 5.
    EXPECT_EQ(s.g().addEdge(0, 3, 5), 7);
    s.g().removeEdge(0, 3);
    EXPECT_EQ(s.g().addEdge(0, 3, 1), 1);  // a new edge starts from 0
    // 2 + 5 + 1: removing the edge of weight 7 took nothing off the total of its source.
    EXPECT_EQ(s.g().outWeight[0], 8);      // totals only grow
}

TEST(PhaserGraph, PruningKeepsEdgesByCountOrShareOfTheSourceTotals)
{
    struct Case {
        const char* what;
        int32_t inWeight;  // on the edge 0 -> 1
        std::vector<int32_t> out;  // weights of 1 -> 2, 1 -> 3, ...
        int32_t factor;
        double ratio;
        const char* kept;
    };
    // In the second case the edge of 2 fails the count of 3 but reaches 0.5 * 3 of the out total,
    // while 1 does not. In the third nothing reaches 20: the edge of 1 misses 0.5 * 10 of the out
    // total and survives only through 0.5 * 1 of the in total.
    const Case cases[] = {
        // 2 < 3, 2 < 0.15 * 25 and 2 < 0.15 * 100: cut.
        {"count", 100, {20, 2, 3, 0}, 3, 0.15, "0->1:100 1->2:20 1->4:3 "},
        {"share of the out total", 100, {1, 2}, 3, 0.5, "0->1:100 1->3:2 "},
        {"share of the in total", 1, {1, 9}, 20, 0.5, "0->1:1 1->2:1 1->3:9 "},
    };
    for (const Case& c : cases) {
        FeatureThreadGraph g, out;
        // Vertices are numbered in the order they are added: 0 feeds 1, and the targets of vertex
        // 1 start at 2. The single edge into 1 is thus its whole in total.
        g.addNode(Feature{50, 0});
        g.addNode(Feature{100, 0});
        for (size_t i = 0; i < c.out.size(); ++i)
            g.addNode(Feature{200, (int32_t)i});
        g.addEdge(0, 1, c.inWeight);
        for (size_t i = 0; i < c.out.size(); ++i)
            g.addEdge(1, 2 + i, c.out[i]);
        g.pruneInto(c.factor, out, c.ratio);
        EXPECT_EQ(edgeText(out), c.kept) << c.what;
        // Pruning drops edges only. A vertex left without edges, such as 3 in the first case,
        // keeps its place, so vertex numbers mean the same in both graphs.
        EXPECT_EQ(out.v2features, g.v2features);
    }
}

TEST(PhaserGraph, DotText)
{
    FeatureThreadGraph g;
    g.addNode(Feature{100, 0});
    g.addNode(Feature{200, 0});
    g.addNode(Feature{200, 1});
    g.addEdge(0, 1, 4);
    g.addEdge(0, 2, 1);
    char* buf = nullptr;
    size_t len = 0;
    // The buffer and its length are only dependable after a flush or close, so the stream is
    // closed before the text is read. The buffer comes from malloc and is the caller's to free,
    // which is why it is copied into a string first.
    FILE* f = open_memstream(&buf, &len);
    g.writeDot(f);
    std::fclose(f);
    const std::string text(buf, len);
    std::free(buf);
    EXPECT_EQ(text, "digraph FeatureThread{\tV0 [shape=box label=\"V0_100_0\"];\n"
                    "\tV1 [shape=box label=\"V1_200_0\"];\n"
                    "\tV2 [ label=\"V2_200_1\"];\n"
                    "\tV0 -> V1 [color=red label=\"4\"];\n"
                    "\tV0 -> V2 [color=blue label=\"1\"];\n}");
}

TEST(PhaserGraph, XShapes)
{
    // A vertex with two in-edges and two out-edges is an x shape by itself.
    {
        std::vector<FeatureThread> t;
        addThreads(t, 1, 0, {0, 0, 0});
        addThreads(t, 1, 0, {1, 0, 1});
        Split s(sites({2, 1, 2}), t);
        FeatureThreadGraphSplit::XShape xs;
        ASSERT_TRUE(s.split->findXShape(s.v(1, 0), xs));
        EXPECT_EQ(xs.vs, std::vector<Vertex>{s.v(1, 0)});
        // The length is the distance between the loci of the first and last chain vertex, so one
        // vertex gives 0 and loci 200 and 300 give 100 further down.
        EXPECT_EQ(xs.len, 0u);
        // The vertex at the first site has no in-edge, so no x shape can start there.
        EXPECT_FALSE(s.split->findXShape(s.v(0, 0), xs));
        // The start loses its second in-edge before it is prepared.
        ASSERT_TRUE(s.split->findXShape(s.v(1, 0), xs));
        s.g().removeEdge(s.v(0, 1), s.v(1, 0));
        EXPECT_FALSE(s.split->prepareXShape(xs));
    }
    // A chain reaching a second in-edge before a second out-edge.
    {
        std::vector<FeatureThread> t;
        addThreads(t, 1, 0, {0, 0, 0, 0});
        addThreads(t, 1, 0, {1, 0, 0, 1});
        // This thread adds a second edge into the vertex at site 2. The walk from site 1, which
        // has two in-edges but a single way out, meets it there and is refused, while the site 2
        // vertex has two in-edges and two out-edges of its own.
        addThreads(t, 1, 1, {1, 0, 1});
        Split s(sites({2, 2, 1, 2}), t);
        FeatureThreadGraphSplit::XShape xs;
        EXPECT_FALSE(s.split->findXShape(s.v(1, 0), xs));
        ASSERT_TRUE(s.split->findXShape(s.v(2, 0), xs));
        EXPECT_EQ(xs.len, 0u);
    }
    // A chain of two vertices.
    {
        std::vector<FeatureThread> t;
        addThreads(t, 1, 0, {0, 0, 0, 0});
        addThreads(t, 1, 0, {1, 0, 0, 1});
        Split s(sites({2, 1, 1, 2}), t);
        FeatureThreadGraphSplit::XShape xs;
        ASSERT_TRUE(s.split->findXShape(s.v(1, 0), xs));
        EXPECT_EQ(xs.vs, (std::vector<Vertex>{s.v(1, 0), s.v(2, 0)}));
        EXPECT_EQ(xs.len, 100u);
    }
}

TEST(PhaserGraph, FewReadsWithAnUncoveredInVertexLeaveTheGraphAlone)
{
    std::vector<FeatureThread> t;
    addThreads(t, 3, 0, {0, 0, 0});
    addThreads(t, 2, 0, {0, 0, 1});
    addThreads(t, 1, 0, {1, 0});  // ends at the chain: not counted
    Split s(sites({2, 1, 2}), t);
    // The split edits the graph in place, so the edges are saved as text beforehand. The five
    // counted reads all come from vertex 0; vertex 1 has an edge into the chain but no read that
    // passes through it.
    const std::string before = s.edges();
    s.split->splitByReadThread();
    EXPECT_EQ(s.edges(), before);
    EXPECT_EQ(s.g().numVertices(), 5u);
}

TEST(PhaserGraph, SplitKeepsLinksByCountAndShare)
{
    // 12 counted reads: links of 5, 2 and 4 reads are kept (2 >= 12 * 0.15),
    // the 1-read link is cut and its in-vertex loses its edge.
    std::vector<FeatureThread> t;
    addThreads(t, 5, 0, {0, 0, 0});
    addThreads(t, 2, 0, {0, 0, 1});
    addThreads(t, 4, 0, {1, 0, 1});
    addThreads(t, 1, 0, {2, 0, 0});
    Split s(sites({3, 1, 2}), t);
    s.split->splitByReadThread();
    // Vertices: 0-2 site 0, 3 the chain, 4-5 site 2, then the copies 6 and 7.
    ASSERT_EQ(s.g().numVertices(), 8u);
    EXPECT_EQ(s.g().v2features[6], (Feature{200, 0}));
    // The first kept link stays on the original vertex 3, whose edges shrink to that link's reads
    // (0->3 from 7 to 5, 3->4 from 6 to 5). The links of 2 and 4 reads each get a copy of their
    // own.
    EXPECT_EQ(s.edges(), "0->3:5 3->4:5 0->6:2 6->5:2 1->7:4 7->5:4 ");
    // The in-vertex of the cut link stays in the graph, but nothing leads out of it any more.
    EXPECT_EQ(s.g().outDegree(2), 0u);
}

TEST(PhaserGraph, ASecondKeptLinkCopiesTheChainWithItsCount)
{
    std::vector<FeatureThread> t;
    addThreads(t, 3, 0, {0, 0, 0, 0});
    // Two reads are below the count of 3, yet 2 >= 5 * 0.15, so this link is kept by its share.
    addThreads(t, 2, 0, {1, 0, 0, 1});
    Split s(sites({2, 1, 1, 2}), t);
    s.split->splitByReadThread();
    // Chain 2 -> 3 keeps its weight of 5; the copy 6 -> 7 weighs 2.
    EXPECT_EQ(s.edges(), "2->3:5 0->2:3 3->4:3 6->7:2 1->6:2 7->5:2 ");
}

TEST(PhaserGraph, ReadsWithoutAClearNeighbourAreNotCounted)
{
    std::vector<FeatureThread> t;
    addThreads(t, 3, 0, {0, 0, 0});
    addThreads(t, 3, 0, {1, 0, 1});
    addThreads(t, 1, 0, {0, 0, -1});  // undetermined next to the chain
    addThreads(t, 1, 0, {-1, 0, 0});
    addThreads(t, 1, 1, {0, 1});      // starts at the chain
    Split s(sites({2, 1, 2}), t);
    FeatureThreadGraphSplit::XShape xs;
    ASSERT_TRUE(s.split->findXShape(s.v(1, 0), xs));
    // The steps build on one another: the shape is found, then prepared, and only then are its
    // reads counted into it.
    ASSERT_TRUE(s.split->prepareXShape(xs));
    s.split->countReadLinks(xs);
    // A flat table with one cell for each pair of in-vertex and out-vertex. The two groups of
    // three fill a cell each; the other three reads lack a determined allele on one side of the
    // chain and appear nowhere.
    EXPECT_EQ(xs.in_out_cnt, (std::vector<uint32_t>{3, 0, 0, 3}));
}

// The diploid search in its plain form: every candidate copies both
// paths and their thread lists.
struct CopyHap {
    // One path through the graph with the threads that support it. vss holds one vertex per locus,
    // done the threads that ran to their end, and pos the open ones with the index of their last
    // matched feature. A thread that disagreed is in neither list and no longer counts.
    std::vector<Vertex> vss;
    std::vector<int32_t> done;
    std::vector<std::pair<int32_t, int32_t>> pos;
    int32_t penalty = 0;
};

// Goes locus by locus and keeps, for each unordered pair of vertices, the best pair of paths
// ending there. The best pair at the last locus is then put to the balance test. On false, haps is
// empty while flags and sets are left as they were.
bool copyingSearch(const FeatureThreadGraphSplit& sp, std::vector<std::vector<Feature>>& haps,
                   std::vector<uint8_t>& flags, std::vector<std::set<int32_t>>& sets)
{
    const FeatureThreadGraph& g = *sp.graph;
    const auto& T = *sp.threads;
    // Equal loci must be adjacent in the feature list, since each one is compared with the last
    // locus only. idx below also expects the locus of each thread start and each vertex to be in
    // this list.
    std::vector<uint32_t> loci;
    for (const Feature& f : *sp.features)
        if (loci.empty() || loci.back() != f.locus)
            loci.push_back(f.locus);
    auto idx = [&](uint32_t l) { return (size_t)(std::find(loci.begin(), loci.end(), l) - loci.begin()); };
    std::vector<std::vector<int32_t>> startAt(loci.size());
    std::vector<std::vector<Vertex>> vAt(loci.size());
    for (size_t t = 0; t < T.size(); ++t)
        if (!T[t].features.empty())
            startAt[idx(T[t].features[0].locus)].push_back((int32_t)t);
    for (Vertex v = 0; v < g.numVertices(); ++v)
        vAt[idx(g.v2features[v].locus)].push_back(v);
    // The test is one-sided: an undetermined allele in the thread fits any vertex, and the locus
    // is not compared in that case.
    auto agrees = [](const Feature& a, const Feature& f) { return a == f || a.allele == -1; };
    // Moves a path on to v. A thread whose last feature was already matched goes to done whatever
    // v is; any other must agree with v at its next feature or is dropped. A thread {0, 1}
    // entering at locus 0 is thus at index 0, then 1, and in done after the step that follows.
    // This takes thread features to lie at consecutive loci.
    auto update = [&](const CopyHap& h, Vertex v) {
        CopyHap n;
        n.vss = h.vss;
        n.vss.push_back(v);
        n.done = h.done;
        n.penalty = h.penalty;
        for (auto [t, p] : h.pos) {
            const auto& ft = T[(size_t)t].features;
            if (p + 1 == (int)ft.size())
                n.done.push_back(t);
            else if (agrees(ft[(size_t)p + 1], g.v2features[v]))
                n.pos.emplace_back(t, p + 1);
        }
        return n;
    };
    auto threadsOf = [](const CopyHap& h) {
        std::set<int32_t> s(h.done.begin(), h.done.end());
        for (auto tp : h.pos)
            s.insert(tp.first);
        return s;
    };
    // Threads are counted as a union, so one that fits both paths scores once. Penalties can push
    // the result below zero.
    auto score = [&](const std::pair<CopyHap, CopyHap>& n) {
        std::set<int32_t> s = threadsOf(n.first), b = threadsOf(n.second);
        s.insert(b.begin(), b.end());
        return (int)s.size() - n.first.penalty - n.second.penalty;
    };
    std::vector<std::pair<CopyHap, CopyHap>> prev;
    for (size_t li = 0; li < loci.size(); ++li) {
        const auto& V = vAt[li];
        std::vector<std::pair<CopyHap, CopyHap>> curr;
        for (size_t i = 0; i < V.size(); ++i)
            for (size_t j = i; j < V.size(); ++j) {
                std::pair<CopyHap, CopyHap> N;
                if (li == 0) {
                    N.first.vss = {V[i]};
                    N.second.vss = {V[j]};
                } else {
                    // Scores may fall below -1, so the first candidate is recognised by the empty
                    // flag and not by this start value.
                    int best = -1;
                    bool empty = true;
                    for (const auto& P : prev)
                        for (int o = 0; o < 2; ++o) {
                            // The swapped orientation is tried first, and a later candidate must
                            // score strictly more. On a tie the swapped one therefore stays;
                            // trying them the other way round would change which haplotype comes
                            // out first.
                            const CopyHap& H1 = o == 0 ? P.second : P.first;
                            const CopyHap& H2 = o == 0 ? P.first : P.second;
                            const Vertex p1 = H1.vss.back(), p2 = H2.vss.back();
                            if (!sp.isLinkable(p1, V[i]) || !sp.isLinkable(p2, V[j]))
                                continue;
                            std::pair<CopyHap, CopyHap> c{update(H1, V[i]), update(H2, V[j])};
                            // Taken from the paths before the step. A step without an edge costs
                            // the number of threads starting here that agree with the new vertex,
                            // but no more than the open threads of the path that has fewer. With 3
                            // such starts and 1 and 4 open threads the cost is 1, and with no open
                            // thread on one path it is 0.
                            const int m = (int)std::min(H1.pos.size(), H2.pos.size());
                            auto k = [&](Vertex v) {
                                int n = 0;
                                for (int32_t t : startAt[li])
                                    n += agrees(T[(size_t)t].features[0], g.v2features[v]);
                                return n;
                            };
                            if (!g.hasEdge(p1, V[i]))
                                c.first.penalty += std::min(k(V[i]), m);
                            if (!g.hasEdge(p2, V[j]))
                                c.second.penalty += std::min(k(V[j]), m);
                            const int sc = score(c);
                            if (empty || sc > best) {
                                N = c;
                                best = sc;
                                empty = false;
                            }
                        }
                }
                // Threads that start here are added after the predecessor is chosen, so they bear
                // on that choice only through the penalty. One that fits both vertices joins both
                // paths.
                for (int32_t t : startAt[li]) {
                    const FeatureThread& th = T[(size_t)t];
                    for (CopyHap* h : {&N.first, &N.second}) {
                        const Vertex v = h->vss.back();
                        if (agrees(th.features[0], g.v2features[v]) &&
                            (th.features.size() == 1 || sp.fullMatch(v, th, 0)))
                            h->pos.emplace_back(t, 0);
                    }
                }
                curr.push_back(N);
            }
        prev.swap(curr);
    }
    int best = 0, bi = -1;
    for (size_t i = 0; i < prev.size(); ++i) {
        const int sc = score(prev[i]);
        // A final pair needs a score of at least 1, and among equal scores the first pair in
        // vertex order wins.
        if (sc >= 1 && (bi < 0 || sc > best)) {
            best = sc;
            bi = (int)i;
        }
    }
    haps.clear();
    if (bi < 0)
        return false;
    const auto& N = prev[(size_t)bi];
    const std::set<int32_t> A = threadsOf(N.first), B = threadsOf(N.second);
    // Only threads on exactly one of the two paths count for the balance; shared ones tell nothing
    // about which haplotype they belong to.
    int x = 0, y = 0;
    for (int32_t t : A)
        x += !B.count(t);
    for (int32_t t : B)
        y += !A.count(t);
    const int n = x + y;
    // Testing n == 0 first avoids a division by zero. n / 2 is an integer division: 0 against 5
    // gives 2 * 2 / sqrt(5) = 1.79 and passes, 0 against 20 gives 2 * 10 / sqrt(20) = 4.47 and
    // fails.
    if (n == 0 || !(2.0 * (n / 2 - std::min(x, y)) / std::sqrt((double)n) < 3.0))
        return false;
    flags.clear();
    haps.assign(2, {});
    for (size_t i = 0; i < loci.size(); ++i) {
        // Vertices are compared, not features, so two copies of one feature made by a split count
        // as different.
        flags.push_back(N.first.vss[i] == N.second.vss[i]);
        haps[0].push_back(g.v2features[N.first.vss[i]]);
        haps[1].push_back(g.v2features[N.second.vss[i]]);
    }
    sets = {A, B};
    return true;
}

struct Search {
    bool ok = false;
    std::vector<std::vector<Feature>> haps;
    std::vector<uint8_t> flags;
    std::vector<std::set<int32_t>> sets;
};

Search search(Split& s)
{
    Search r;
    r.ok = s.split->callDipoldyByDP(r.haps, r.flags, r.sets);
    return r;
}

TEST(PhaserDiploid, BalanceOfUniqueSupport)
{
    // Threads on site 0 allele 1 to site 1 allele 1 carry the second
    // haplotype; those on 0 to 0 the first.
    struct Case {
        int first, second;
        bool ok;
    };
    // 2 against 10 gives 2 * (6 - 2) / sqrt(12) = 2.31, below the limit of 3, while 12 against 0
    // gives 3.46 and is refused.
    const Case cases[] = {{0, 5, true}, {0, 20, false}, {2, 10, true}, {12, 0, false}};
    for (const Case& c : cases) {
        std::vector<FeatureThread> t;
        addThreads(t, c.first, 0, {0, 0});
        addThreads(t, c.second, 0, {1, 1});
        Split s(sites({2, 2}), t);
        const Search r = search(s);
        EXPECT_EQ(r.ok, c.ok) << c.first << "/" << c.second;
        if (!r.ok) {
            EXPECT_TRUE(r.haps.empty());
            continue;
        }
        EXPECT_EQ(r.sets[0].size(), (size_t)c.first);
        EXPECT_EQ(r.sets[1].size(), (size_t)c.second);
        EXPECT_EQ(r.haps[1][1], (Feature{200, 1}));
    }
}

TEST(PhaserDiploid, HomozygousFlags)
{
    // One vertex on both paths.
    {
        std::vector<FeatureThread> t;
        addThreads(t, 5, 0, {0, 0, 0});
        addThreads(t, 5, 0, {1, 0, 1});
        Split s(sites({2, 1, 2}), t);
        const Search r = search(s);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.flags, (std::vector<uint8_t>{0, 1, 0}));
    }
    // Two copies of one feature.
    {
        std::vector<FeatureThread> t;
        addThreads(t, 5, 0, {0, 0});
        addThreads(t, 4, 0, {1, 0});
        std::vector<Feature> f = sites({2, 1});
        Split s(f, t);
        // Vertices 2 and 3 carry the same feature, as after a chain was copied. The graph is built
        // by hand and replaces the one the constructor of Split made from the threads.
        auto g = std::make_unique<FeatureThreadGraph>();
        g->addNode(Feature{100, 0});
        g->addNode(Feature{100, 1});
        g->addNode(Feature{200, 0});
        g->addNode(Feature{200, 0});
        g->addEdge(0, 2, 5);
        g->addEdge(1, 3, 4);
        s.split->graph = std::move(g);
        const Search r = search(s);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.flags, (std::vector<uint8_t>{0, 0}));
        // The sum is checked, so the test does not fix which path comes first; 5 + 4 means that no
        // thread is missing or held by both.
        EXPECT_EQ(r.sets[0].size() + r.sets[1].size(), 9u);
    }
}

TEST(PhaserDiploid, TiesKeepTheSwappedOrientation)
{
    // One-feature threads at both sites: no edges, so both orientations of
    // the previous node score alike and the swapped one is kept.
    std::vector<FeatureThread> t;
    addThreads(t, 1, 0, {0});
    addThreads(t, 1, 0, {1});
    addThreads(t, 1, 1, {0});
    addThreads(t, 1, 1, {1});
    Split s(sites({2, 2}), t);
    const Search r = search(s);
    ASSERT_TRUE(r.ok);
    // Stepping from the pair (0, 1), either orientation scores 2 threads less a penalty of 1 on
    // each path. The swapped one leads the second path, allele 1, to the first vertex of site 1,
    // hence threads 1 and 2 in the first set.
    EXPECT_EQ(r.haps[0], (std::vector<Feature>{{100, 1}, {200, 0}}));
    EXPECT_EQ(r.haps[1], (std::vector<Feature>{{100, 0}, {200, 1}}));
    EXPECT_EQ(r.sets[0], (std::set<int32_t>{1, 2}));
}

TEST(PhaserDiploid, SameResultsAsTheCopyingForm)
{
    // The seed is fixed, so each run goes through the same 300 graphs and a reported round number
    // can be reproduced.
    std::mt19937 rng(5);
    int found = 0;
    for (int round = 0; round < 300; ++round) {
        const int nSites = 2 + (int)(rng() % 5);
        std::vector<int> alleles;
        for (int i = 0; i < nSites; ++i)
            alleles.push_back(1 + (int)(rng() % 3));
        std::vector<FeatureThread> t;
        const int nThreads = 3 + (int)(rng() % 30);
        for (int i = 0; i < nThreads; ++i) {
            const size_t first = rng() % (size_t)nSites;
            // The length is limited to the sites left after first, so no thread runs past the last
            // site. About one allele in eight is then made undetermined.
            const size_t len = 1 + rng() % (size_t)(nSites - first);
            std::vector<int> a;
            for (size_t k = 0; k < len; ++k)
                a.push_back(rng() % 8 == 0 ? -1 : (int)(rng() % (uint32_t)alleles[first + k]));
            addThreads(t, 1 + (int)(rng() % 3), first, a);
        }
        Split s(sites(alleles), t);
        // Pruning and splitting come before both searches, so that they also meet missing edges
        // and copied vertices. Both then run on the same graph.
        auto pruned = std::make_unique<FeatureThreadGraph>();
        s.g().pruneInto(2, *pruned, 0.15);
        s.split->graph = std::move(pruned);
        s.split->splitByReadThread();
        Search ref;
        ref.ok = copyingSearch(*s.split, ref.haps, ref.flags, ref.sets);
        const Search r = search(s);
        // A differing outcome ends the test here, since comparing the haplotypes of a found and a
        // refused result would only add noise.
        ASSERT_EQ(r.ok, ref.ok) << round;
        found += r.ok;
        EXPECT_EQ(r.haps, ref.haps) << round;
        EXPECT_EQ(r.flags, ref.flags) << round;
        EXPECT_EQ(r.sets, ref.sets) << round;
    }
    // Guards against an empty comparison: if nearly all rounds were refused, the checks above
    // would pass on empty results.
    EXPECT_GT(found, 50);
}

} // namespace
