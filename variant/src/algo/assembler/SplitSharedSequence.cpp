/*
 * Rewrites a graph of sequence vertices in place through four scans, each repeating one local
 * test-and-rewrite step until no vertex accepts it. The diamond and tail steps hand a group of
 * siblings to SplitSharedSequence: the constructor measures the shared ends, splitMiddles builds
 * the replacement in a separate graph, and update swaps it in, so the calls must come in that
 * order. The suffix step leaves equal suffix vertices in front of a vertex, which the merge step
 * can then fold into it. Some rejected attempts still draw from the graph's IdFactory, so the
 * order and number of attempts influence later ids.
 */
#include "algo/assembler/SplitSharedSequence.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/Assert.h"

namespace GRAPH {

namespace {

using Vertex = SeqStringGraph::Vertex;
using Edge = SeqStringGraph::Edge;

const std::string& seqOf(const SeqStringGraph& g, Vertex v) { return g.data(v).sequence; }

// The count and reference flag a sibling passes on from its only edge on one
// side; without exactly one edge there, 0 and its own flag.
template <class Range>
SimpleEdge sideProperties(const SeqStringGraph& g, Vertex v, const Range& edges, size_t degree) {
    if (degree == 1) {
        const SimpleEdge& e = g.data(*edges.begin());
        return SimpleEdge(e.multiplicity, e.isRef);
    }
    return SimpleEdge(0, g.data(v).isRef);
}

std::vector<Vertex> successors(const SeqStringGraph& g, Vertex v) {
    std::vector<Vertex> out;
    for (Edge e : g.outEdges(v)) out.push_back(g.target(e));
    return out;
}

std::vector<Vertex> predecessors(const SeqStringGraph& g, Vertex v) {
    std::vector<Vertex> out;
    for (Edge e : g.inEdges(v)) out.push_back(g.source(e));
    return out;
}

// Callers must pass a non-empty vs and a limit no larger than the shortest sequence, because the
// index from the end would otherwise wrap below zero.
size_t commonSuffixLength(const SeqStringGraph& g, const std::vector<Vertex>& vs, size_t limit) {
    const std::string& first = seqOf(g, vs[0]);
    size_t s = 0;
    for (; s < limit; ++s) {
        const char c = first[first.size() - 1 - s];
        bool all = std::all_of(vs.begin(), vs.end(), [&](Vertex v) {
            const std::string& x = seqOf(g, v);
            return x[x.size() - 1 - s] == c;
        });
        if (!all) break;
    }
    return s;
}

size_t shortestLength(const SeqStringGraph& g, const std::vector<Vertex>& vs) {
    size_t m = seqOf(g, vs[0]).size();
    for (Vertex v : vs) m = std::min(m, seqOf(g, v).size());
    return m;
}

// Scans the vertex list and starts again from the first vertex after every
// change, until a full scan changes nothing.
template <class Try>
bool scanUntilStable(SeqStringGraph& graph, Try attempt) {
    bool changed = false;
    bool again = true;
    while (again) {
        again = false;
        // A successful attempt has removed vertices, so the rest of this list may name vertices
        // that no longer exist; the break leads to a fresh list.
        for (Vertex v : graph.vertexList()) {
            if (attempt(v)) {
                changed = again = true;
                break;
            }
        }
    }
    return changed;
}

}  // namespace

// ---- SplitSharedSequence ----

SplitSharedSequence::SplitSharedSequence(SeqStringGraph& g, const std::vector<Vertex>& toSplitsArg)
    : graph(g),
      prefixVertex(SeqStringGraph::null_vertex()),
      suffixVertex(SeqStringGraph::null_vertex()),
      toSplits(toSplitsArg) {
    // toSplits is a reference to the caller's vector, which must outlive this object and stay
    // unchanged until update has removed the siblings.
    ALWAYS_ASSERT(toSplitsArg.size() >= 2);
    const size_t m = shortestLength(graph, toSplits);
    const std::string& first = seqOf(graph, toSplits[0]);
    size_t p = 0;
    for (; p < m; ++p) {
        const char c = first[p];
        if (!std::all_of(toSplits.begin(), toSplits.end(), [&](Vertex v) { return seqOf(graph, v)[p] == c; })) break;
    }
    // The suffix may use only what the prefix leaves of the shortest sibling. For "AA" and "AAA"
    // the prefix takes both bases of the shorter one, so the limit is 0, the suffix is empty, and
    // the remainders are nothing and "A".
    const size_t s = commonSuffixLength(graph, toSplits, m - p);
    prefix_ = first.substr(0, p);
    suffix_ = first.substr(first.size() - s);
}

SplitSharedSequence::~SplitSharedSequence() = default;

void SplitSharedSequence::splitMiddles() {
    // Sharing the IdFactory lets update carry these vertices into the main graph under the ids
    // they receive here.
    splitGraph = std::make_unique<SeqStringGraph>(graph.kmerSize(), graph.idFactory());
    newMiddles.clear();
    SeqStringGraph& sg = *splitGraph;
    prefixVertex = sg.addVertex(prefix_);
    suffixVertex = sg.addVertex(suffix_);
    for (Vertex w : toSplits) {
        const SimpleEdge in = sideProperties(graph, w, graph.inEdges(w), graph.in_degree(w));
        const SimpleEdge out = sideProperties(graph, w, graph.outEdges(w), graph.out_degree(w));
        const std::string& seq = seqOf(graph, w);
        // No sibling is shorter than prefix plus suffix, so the else branch means exactly equal:
        // nothing is left for a middle vertex, and a direct edge stands for the sibling. That edge
        // takes the place of two, so it gets both counts: 3 in and 2 out give 5.
        if (seq.size() > prefix_.size() + suffix_.size()) {
            Vertex rest = sg.addVertex(seq.substr(prefix_.size(), seq.size() - prefix_.size() - suffix_.size()));
            newMiddles.push_back(rest);
            sg.addOrUpdateEdge(prefixVertex, rest, in);
            sg.addOrUpdateEdge(rest, suffixVertex, out);
        } else {
            sg.addOrUpdateEdge(prefixVertex, suffixVertex,
                               SimpleEdge(in.multiplicity + out.multiplicity, in.isRef || out.isRef));
        }
    }
}

// The sequence, marker and id are written over those of a blank vertex; edges are not copied, and
// update adds them afterwards.
Vertex SplitSharedSequence::copyIntoGraph(Vertex v) {
    Vertex c = graph.addVertex();
    const SeqStringVertex& d = splitGraph->data(v);
    graph.data(c).sequence = d.sequence;
    graph.data(c).marker = d.marker;
    graph.data(c).id = d.id;
    return c;
}

void SplitSharedSequence::update(Vertex top, Vertex bottom) {
    ALWAYS_ASSERT(splitGraph != __null);
    const SeqStringGraph& sg = *splitGraph;
    const Vertex none = SeqStringGraph::null_vertex();
    // Removing the siblings also drops their edges to top and bottom. From here on the vertices in
    // toSplits are gone, and only the split graph still holds their bases and counts.
    for (Vertex w : toSplits) graph.removeVertex(w);

    std::unordered_map<Vertex, Vertex> copyOf;
    for (Vertex m : newMiddles) copyOf[m] = copyIntoGraph(m);

    Edge pe;
    // True when every sibling was exactly prefix plus suffix, so that no middle vertex exists.
    const bool onlyPrefixSuffixEdge = sg.out_degree(prefixVertex) == 1 && sg.findEdge(prefixVertex, suffixVertex, pe);
    // An empty shared vertex is normally left out and the middles attach straight to top or
    // bottom. Without such a neighbour it is kept as the point where the branches meet.
    const bool needPrefix = !prefix_.empty() || (top == none && !onlyPrefixSuffixEdge);
    // In mergeTails bottom is null, so differing tails that share only a prefix end in one vertex
    // with an empty sequence. The middles then have an outgoing edge and no longer count as dead
    // ends on the next scan.
    const bool needSuffix = !suffix_.empty() || (bottom == none && !onlyPrefixSuffixEdge);
    auto anyRef = [&](const auto& edges) {
        return std::any_of(edges.begin(), edges.end(), [&](Edge e) { return sg.data(e).isRef; });
    };

    Vertex topSide = top;
    if (needPrefix) {
        topSide = copyIntoGraph(prefixVertex);
        // The link to a shared vertex gets count 1, not the siblings' sum; it is a reference edge
        // as soon as one of the branches behind it is.
        if (top != none) graph.addOrUpdateEdge(top, topSide, SimpleEdge(1, anyRef(sg.outEdges(prefixVertex))));
    }
    Vertex bottomSide = bottom;
    if (needSuffix) {
        bottomSide = copyIntoGraph(suffixVertex);
        if (bottom != none)
            graph.addOrUpdateEdge(bottomSide, bottom, SimpleEdge(1, anyRef(sg.inEdges(suffixVertex))));
    }
    if (topSide != none) {
        for (Edge e : sg.outEdges(prefixVertex)) {
            const SimpleEdge& d = sg.data(e);
            if (sg.target(e) == suffixVertex) {
                // bottomSide is null when identical tails collapse: the prefix holds the whole
                // sequence and the suffix is empty, so the edge between them has nowhere to lead
                // and is dropped.
                if (bottomSide != none) graph.addOrUpdateEdge(topSide, bottomSide, d);
            } else {
                graph.addOrUpdateEdge(topSide, copyOf.at(sg.target(e)), d);
            }
        }
    }
    if (bottomSide != none) {
        for (Edge e : sg.inEdges(suffixVertex)) {
            // The direct edge was already added by the loop over the prefix's edges; adding it
            // again would pass its count twice.
            if (sg.source(e) == prefixVertex) continue;
            graph.addOrUpdateEdge(copyOf.at(sg.source(e)), bottomSide, sg.data(e));
        }
    }
}

// ---- phases ----

namespace {

bool tryDiamond(SeqStringGraph& graph, Vertex top) {
    if (graph.out_degree(top) < 2) return false;  // most vertices: rejected before any copy
    std::vector<Vertex> middles = successors(graph, top);
    if (middles.size() < 2) return false;
    Vertex bottom = SeqStringGraph::null_vertex();
    for (Vertex m : middles) {
        // Each middle may be entered from top alone, since update reconnects the replacement to
        // top and bottom only and would lose any other incoming edge.
        if (graph.in_degree(m) != 1 || graph.out_degree(m) < 1) return false;
        for (Edge e : graph.outEdges(m)) {
            if (bottom == SeqStringGraph::null_vertex()) bottom = graph.target(e);
            if (graph.target(e) != bottom) return false;
        }
    }
    // Bottom must have as many incoming edges as there are middles, so a further branch entering
    // it rules the diamond out.
    if (graph.in_degree(bottom) != middles.size()) return false;
    SplitSharedSequence split(graph, middles);
    if (split.prefix().empty() && split.suffix().empty()) {
        // The unused split graph would have drawn the two shared vertices' ids.
        graph.idFactory().next();
        graph.idFactory().next();
        return false;
    }
    split.splitMiddles();
    split.update(top, bottom);
    return true;
}

bool tryTails(SeqStringGraph& graph, Vertex top) {
    if (graph.out_degree(top) < 2) return false;
    std::vector<Vertex> tails = successors(graph, top);
    if (tails.size() < 2) return false;
    for (Vertex t : tails)
        if (graph.out_degree(t) != 0 || graph.in_degree(t) > 1) return false;
    SplitSharedSequence split(graph, tails);
    // One end alone must reach 10 bases: a prefix of 12 with no suffix is split, while 9 and 9 are
    // left. No id has been drawn at this point, unlike in the rejected diamond above.
    if (split.prefix().size() < 10 && split.suffix().size() < 10) return false;
    split.splitMiddles();
    split.update(top, SeqStringGraph::null_vertex());
    return true;
}

}  // namespace

bool mergeDiamonds(SeqStringGraph& graph) {
    return scanUntilStable(graph, [&](Vertex v) { return tryDiamond(graph, v); });
}

bool mergeTails(SeqStringGraph& graph) {
    return scanUntilStable(graph, [&](Vertex v) { return tryTails(graph, v); });
}

bool SplitCommonSuffix::split(SeqStringGraph& graph, Vertex v) {
    ALWAYS_ASSERT(v != graph.null_vertex());
    if (graph.in_degree(v) < 2) return false;
    const std::vector<Vertex> preds = predecessors(graph, v);
    Edge back;
    for (Vertex q : preds) {
        // A self-loop, a second successor or an edge back from v disqualifies the whole group,
        // because each predecessor is about to be removed and replaced by vertices leading only to
        // v.
        if (q == v || graph.out_degree(q) != 1) return false;
        if (graph.target(*graph.outEdges(q).begin()) != v) return false;
        if (graph.findEdge(v, q, back)) return false;
    }
    const size_t s = commonSuffixLength(graph, preds, shortestLength(graph, preds));
    const std::string& first = seqOf(graph, preds[0]);
    const std::string suffix = first.substr(first.size() - s);
    graph.idFactory().next();
    if (suffix.empty()) return false;

    const Vertex source = graph.get_ref_source();
    auto ref = std::find(preds.begin(), preds.end(), source);
    // A reference source that consists of nothing but the suffix blocks the split.
    if (ref != preds.end() && seqOf(graph, *ref) == suffix) return false;
    // With every predecessor equal to the suffix, cutting would only swap them for identical
    // copies.
    if (std::all_of(preds.begin(), preds.end(), [&](Vertex q) { return seqOf(graph, q) == suffix; })) return false;

    for (Vertex q : preds) {
        const SimpleEdge out = graph.data(*graph.outEdges(q).begin());
        Vertex s1 = graph.addVertex(suffix);
        // entry is where the old incoming edges will arrive. For predecessors "ACGT" and "TTGT"
        // with suffix "GT" the entries are "AC" and "TT", each followed by its own "GT"; a
        // predecessor that is just "GT" has its suffix vertex as entry.
        Vertex entry = s1;
        const std::string& qs = seqOf(graph, q);
        if (qs.size() > suffix.size()) {
            entry = graph.addVertex(qs.substr(0, qs.size() - suffix.size()));
            graph.addOrUpdateEdge(entry, s1, SimpleEdge(1, out.isRef));
        }
        graph.addOrUpdateEdge(s1, v, out);
        std::vector<std::pair<Vertex, SimpleEdge>> ins;
        // The edges are copied out before any is added, so the loop does not walk a range while
        // the graph changes. No source is itself one of the predecessors, as those lead only to v,
        // so the new edges survive the removal below.
        for (Edge e : graph.inEdges(q)) ins.emplace_back(graph.source(e), graph.data(e));
        for (const auto& [src, d] : ins) graph.addOrUpdateEdge(src, entry, d);
    }
    // Every edge to drop touches a predecessor, so removing them drops it.
    for (Vertex q : preds) graph.removeVertex(q);
    return true;
}

bool splitSuffixes(SeqStringGraph& graph) {
    // The set outlives the restarts of the scan. Without it, each restart would try rejected
    // vertices again and draw another id for each that qualifies.
    std::unordered_set<int32_t> tried;
    return scanUntilStable(graph, [&](Vertex v) {
        if (!tried.insert(graph.data(v).id).second) return false;
        return SplitCommonSuffix::split(graph, v);
    });
}

bool canMergePredecessors(const SeqStringGraph& graph, Vertex v, const std::vector<Vertex>& preds) {
    if (preds.empty()) return false;
    const std::string& first = seqOf(graph, preds[0]);
    for (Vertex p : preds) {
        if (seqOf(graph, p) != first) return false;
        if (graph.out_degree(p) != 1 || graph.target(*graph.outEdges(p).begin()) != v) return false;
        if (graph.in_degree(p) < 1) return false;
    }
    return true;
}

bool SeqStringGraph::mergeSharedPredecessors(SeqStringGraph& graph, Vertex v) {
    // The scans call this on every vertex after every change: reject on the
    // first predecessor before copying the list.
    if (graph.in_degree(v) == 0) return false;
    // Both tests repeat conditions of canMergePredecessors, so this shortcut rejects nothing that
    // the full check would accept.
    const Vertex first = graph.source(*graph.inEdges(v).begin());
    if (graph.out_degree(first) != 1 || graph.in_degree(first) == 0) return false;
    const std::vector<Vertex> preds = predecessors(graph, v);
    if (!canMergePredecessors(graph, v, preds)) return false;
    // Predecessors "GT" and "GT" before "AC" become one vertex "GTAC". A single predecessor is
    // enough, so a plain chain is joined too, provided the predecessor has an incoming edge.
    Vertex n = graph.addVertex(seqOf(graph, preds[0]) + seqOf(graph, v));
    for (Vertex p : preds) {
        std::vector<std::pair<Vertex, SimpleEdge>> ins;
        for (Edge e : graph.inEdges(p)) ins.emplace_back(graph.source(e), graph.data(e));
        for (const auto& [src, d] : ins) graph.addOrUpdateEdge(src, n, d);
    }
    std::vector<std::pair<Vertex, SimpleEdge>> outs;
    for (Edge e : graph.outEdges(v)) outs.emplace_back(graph.target(e), graph.data(e));
    for (const auto& [dst, d] : outs) graph.addOrUpdateEdge(n, dst, d);
    // v may be its own predecessor (a self-loop): remove each vertex once.
    for (Vertex p : preds)
        if (p != v) graph.removeVertex(p);
    graph.removeVertex(v);
    return true;
}

bool mergeSuffixes(SeqStringGraph& graph) {
    return scanUntilStable(graph, [&](Vertex v) { return SeqStringGraph::mergeSharedPredecessors(graph, v); });
}

}  // namespace GRAPH
