/*
 * Cuts a k-mer graph into linear chains and decides chain by chain which edges survive. Chains go
 * through either a fixed-threshold test or a log-odds test, and deleteChains removes the edges of
 * those handed to it. The tests pass on pointers into the chain vector, so that vector must stay
 * alive and unchanged until the deletion. markLowWeightChains finds chains of its own and only
 * colours edges, and toSequenceGraph rewrites a graph as one of short sequences.
 */
#include "algo/assembler/KmerGraphPruning.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "algo/assembler/AdaptivePruning_internal.h"
#include "algo/assembler/GraphMath.h"
#include "algo/assembler/KMerFactory.h"

namespace GRAPH {

namespace {

using Vertex = SeqKmerGraph::Vertex;
using Edge = SeqKmerGraph::Edge;

int clampToInt(int64_t v) { return (int)std::clamp<int64_t>(v, INT_MIN, INT_MAX); }

// Follows single edges from the chain's last vertex while `more` allows; the
// edge count bounds the walk even on a graph no rule anticipated.
template <class More>
void extendChain(SeqKmerGraph& graph, Chain& chain, More more) {
    size_t limit = graph.edgeCount();
    // The next edge is taken with begin() unchecked, so more may accept only a vertex that has an
    // outgoing edge; both callers require exactly one.
    while (chain.edges.size() < limit && more(chain.end)) {
        Edge e = *graph.outEdges(chain.end).begin();
        chain.edges.push_back({chain.end, graph.target(e), e});
        chain.end = graph.target(e);
    }
}

Chain startChain(SeqKmerGraph& graph, Edge e) {
    Chain c;
    c.graph = &graph;
    c.edges.push_back({graph.source(e), graph.target(e), e});
    c.end = graph.target(e);
    return c;
}

int compareKmers(const SeqKmerGraph& g, Vertex a, Vertex b) {
    const KmerKey* ka = g.data(a).key;
    const KmerKey* kb = g.data(b).key;
    const size_t n = (size_t)std::min(ka->length, kb->length);
    // Byte order decides first; when one k-mer is a prefix of the other the shorter is smaller, so
    // ACG sorts before ACGT.
    int c = std::memcmp(ka->bases, kb->bases, n);
    if (c != 0) return c;
    return ka->length < kb->length ? -1 : ka->length > kb->length ? 1 : 0;
}

}  // namespace

void collectChains(SeqKmerGraph& graph, std::vector<Chain>& out) {
    std::deque<Vertex> starts;
    for (Vertex v : graph.vertexList())
        if (graph.in_degree(v) == 0) starts.push_back(v);
    std::unordered_set<Vertex> queued;
    while (!starts.empty()) {
        const Vertex s = starts.front();
        starts.pop_front();
        for (Edge e : graph.outEdges(s)) {
            Chain c = startChain(graph, e);
            extendChain(graph, c, [&](Vertex u) {
                return graph.in_degree(u) <= 1 && graph.out_degree(u) == 1 && u != s;
            });
            // A vertex where several chains end is expanded once. The initial starts need no entry
            // in queued, since a chain's end has an incoming edge and they have none.
            if (queued.insert(c.end).second) starts.push_back(c.end);
            out.push_back(std::move(c));
        }
    }
}

void deleteChains(SeqKmerGraph& graph, const std::vector<const Chain*>& chains) {
    // A chain may meet an edge another chain already took: delete each once.
    std::unordered_set<const void*> gone;
    // The address of an edge's property serves as its identity; no edge is added during the loop,
    // so a freed address cannot come back as another edge.
    for (const Chain* c : chains)
        for (const Chain::Link& l : c->edges)
            if (gone.insert(l.edge.get_property()).second) graph.removeEdge(l.edge);
    graph.removeSingletonOrphanVertices();
}

void pruneLowWeightChains(SeqKmerGraph& graph, int pruneFactor) {
    std::vector<Chain> chains;
    collectChains(graph, chains);
    std::vector<const Chain*> weak;
    for (const Chain& c : chains) {
        // One reference edge or one strong edge saves the whole chain: with pruneFactor 2, counts
        // 1, 1, 3 stay and 1, 1, 1 go. A negative factor is raised to 0 before the cast, which
        // would otherwise turn it into a huge threshold.
        bool prune = std::all_of(c.edges.begin(), c.edges.end(), [&](const Chain::Link& l) {
            const MultiSampleEdge& d = graph.data(l.edge);
            return !d.isRef && d.pruningCount() < (size_t)std::max(pruneFactor, 0);
        });
        if (prune) weak.push_back(&c);
    }
    deleteChains(graph, weak);
}

void markLowWeightChains(SeqKmerGraph& graph, int pruneFactor) {
    const Vertex stored = graph.storedRefSource();
    const bool single = graph.vertexCount() == 1;
    auto anyRef = [&](const auto& edges) {
        for (Edge e : edges)
            if (graph.data(e).isRef) return true;
        return false;
    };
    // The stored source, when set, is the only one. Otherwise the lone vertex of a one-vertex
    // graph counts, as does a vertex that reference edges leave but do not enter.
    auto isRefSource = [&](Vertex v) {
        if (stored != SeqKmerGraph::null_vertex()) return v == stored;
        return single || (!anyRef(graph.inEdges(v)) && anyRef(graph.outEdges(v)));
    };
    for (Vertex v : graph.vertexList()) {
        const size_t in = graph.in_degree(v), outDeg = graph.out_degree(v);
        const bool start = in >= 2 || outDeg >= 2 || isRefSource(v) || (in == 0 && outDeg >= 1);
        if (!start) continue;
        for (Edge e : graph.outEdges(v)) {
            Chain c = startChain(graph, e);
            // The walk never continues through a vertex that passes the start test, so these
            // chains share no edge and one that comes back to v stops there.
            extendChain(graph, c, [&](Vertex u) {
                return graph.out_degree(u) == 1 && graph.in_degree(u) <= 1 && !isRefSource(u);
            });
            const bool keep = std::any_of(c.edges.begin(), c.edges.end(), [&](const Chain::Link& l) {
                const MultiSampleEdge& d = graph.data(l.edge);
                return d.isRef || d.pruningCount() >= (size_t)std::max(pruneFactor, 0);
            });
            if (keep)
                for (const Chain::Link& l : c.edges) graph.color(l.edge) = boost::black_color;
        }
    }
}

void adaptivePruneChains(SeqKmerGraph& graph, const std::vector<Chain>& chains, std::vector<const Chain*>& out,
                         int maxUnprunedVariants, double errorRate, double logOddsThreshold,
                         double seedingLogOddsThreshold) {
    if (chains.empty()) return;
    const double eps = quantisedErrorRate(errorRate);

    // Nodes are the vertices in ascending id order, the order seeding vertices open in.
    std::vector<Vertex> byId(graph.vertexList().begin(), graph.vertexList().end());
    std::sort(byId.begin(), byId.end(), [&](Vertex a, Vertex b) { return graph.data(a).id < graph.data(b).id; });
    std::unordered_map<Vertex, int> node;
    for (size_t i = 0; i < byId.size(); ++i) node[byId[i]] = (int)i;

    auto sumOf = [&](const auto& edges) {
        int64_t s = 0;
        for (Edge e : edges) s += graph.data(e).multiplicity;
        return s;
    };
    std::vector<AdaptiveItem> items;
    items.reserve(chains.size());
    int seed = 0;
    int64_t seedWeight = -1;
    for (size_t i = 0; i < chains.size(); ++i) {
        const Chain& c = chains[i];
        const Vertex f = c.first(), e = c.end;
        const int64_t mFirst = graph.data(c.edges.front().edge).multiplicity;
        const int64_t mLast = graph.data(c.edges.back().edge).multiplicity;
        AdaptiveItem it{node.at(f), node.at(e), 0, 0};
        // Sets the chain's first edge against the other edges leaving f: with outgoing
        // multiplicities 10 and 2, the chain of the 2 is scored as 2 against 10. A first vertex
        // that nothing enters leaves the score at 0; right does the same with the edges entering
        // e.
        if (graph.in_degree(f) != 0)
            it.left = log10OddsRealVsError(clampToInt(sumOf(graph.outEdges(f)) - mFirst), clampToInt(mFirst), eps);
        if (graph.out_degree(e) != 0)
            it.right = log10OddsRealVsError(clampToInt(sumOf(graph.inEdges(e)) - mLast), clampToInt(mLast), eps);
        items.push_back(it);

        int64_t weight = 0;
        for (const Chain::Link& l : c.edges) weight = std::max<int64_t>(weight, graph.data(l.edge).multiplicity);
        // The seed is the chain with the heaviest single edge, then the one with more edges, then
        // the one with the larger first k-mer; a full tie keeps the earlier chain.
        if (i == 0 || weight > seedWeight ||
            (weight == seedWeight &&
             (c.edges.size() > chains[(size_t)seed].edges.size() ||
              (c.edges.size() == chains[(size_t)seed].edges.size() &&
               compareKmers(graph, f, chains[(size_t)seed].first()) > 0)))) {
            seed = (int)i;
            seedWeight = weight;
        }
    }
    // Equal scores: the smaller first-vertex k-mer first, then input order.
    auto tieFirst = [&](int a, int b) {
        int c = compareKmers(graph, chains[(size_t)a].first(), chains[(size_t)b].first());
        return c != 0 ? c < 0 : a < b;
    };
    std::vector<char> good = selectGoodItems(items, (int)byId.size(), seed, maxUnprunedVariants, logOddsThreshold,
                                             seedingLogOddsThreshold, tieFirst);
    for (size_t i = 0; i < chains.size(); ++i)
        if (!good[i]) out.push_back(&chains[i]);
}

std::unique_ptr<SeqStringGraph> toSequenceGraph(const SeqKmerGraph& graph, IdFactory& ids) {
    auto seq = std::make_unique<SeqStringGraph>(graph.kmerSize(), ids);
    std::unordered_map<Vertex, SeqStringGraph::Vertex> partner;
    for (Vertex v : graph.vertexList()) {
        std::string k = graph.kmerText(v);
        // Only a vertex without incoming edges keeps its whole k-mer, so a path from it spells the
        // sequence once: ACG, CGT, GTA become ACG, T, A, read as ACGTA.
        if (graph.in_degree(v) != 0 && !k.empty()) k = k.substr(k.size() - 1);
        SeqStringGraph::Vertex s = seq->addVertex(std::move(k));
        seq->data(s).marker = graph.data(v).marker;
        partner[v] = s;
    }
    for (Edge e : graph.edgeList()) {
        const MultiSampleEdge& d = graph.data(e);
        seq->addOrUpdateEdge(partner.at(graph.source(e)), partner.at(graph.target(e)),
                             SimpleEdge(d.multiplicity, d.isRef));
    }
    return seq;
}

}  // namespace GRAPH
