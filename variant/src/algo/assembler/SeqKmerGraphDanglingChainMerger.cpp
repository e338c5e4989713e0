#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"

#include <algorithm>
#include <unordered_set>

#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "base/Assert.h"

namespace GRAPH {

namespace {

using Vertex = SeqKmerGraphDanglingChainMerger::Vertex;
using Edge = SeqKmerGraph::Edge;
using Helper = SeqKmerGraphDanglingChainMerger::DanglingChainMergeHelper;

const SMITHWATERMAN::Parameters& danglingParameters() {
    static const SMITHWATERMAN::Parameters p(25, -50, -110, -6);
    return p;
}

// One base per vertex: the last of its k-mer, or, with expandHeads, the
// whole k-mer reversed for a vertex without incoming edges (the path is read
// backwards from the reference).
std::string pathBases(const SeqKmerGraph& g, const std::vector<Vertex>& path, bool expandHeads) {
    std::string s;
    for (Vertex v : path) {
        const std::string k = g.kmerText(v);
        if (expandHeads && g.in_degree(v) == 0)
            s.append(k.rbegin(), k.rend());
        else
            s += k.back();
    }
    return s;
}

// Aligns the dangling bases against the reference bases; a trailing deletion
// is dropped, since the chain simply ends there.
void alignBases(Helper& h) {
    h.cigar.clear();
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&h.cigar);
    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::OVERHANG_LEADING_GAP);
    sw.align(result, reinterpret_cast<const uint8_t*>(h.referenceBases.data()), (int32_t)h.referenceBases.size(),
             reinterpret_cast<const uint8_t*>(h.danglingBases.data()), (int32_t)h.danglingBases.size(),
             danglingParameters());
    if (!h.cigar.empty() && Cigar::getOp(h.cigar.back()) == CigarOperator::D) h.cigar.popBack();
}

Edge singleInEdge(const SeqKmerGraph& g, Vertex v) { return *g.inEdges(v).begin(); }
Edge singleOutEdge(const SeqKmerGraph& g, Vertex v) { return *g.outEdges(v).begin(); }

// Whether edge e leads to a reference vertex over edges none of which has a
// pruning count below pruneFactor.
bool strongPathToReference(const SeqKmerGraph& g, Edge e, int pruneFactor) {
    const size_t floor = (size_t)std::max(pruneFactor, 0);
    if (g.data(e).pruningCount() < floor) return false;
    std::vector<Vertex> stack{g.target(e)};
    std::unordered_set<Vertex> seen{g.target(e)};
    while (!stack.empty()) {
        const Vertex u = stack.back();
        stack.pop_back();
        if (g.data(u).isRef) return true;
        for (Edge o : g.outEdges(u))
            if (g.data(o).pruningCount() >= floor && seen.insert(g.target(o)).second) stack.push_back(g.target(o));
    }
    return false;
}

}  // namespace

bool SeqKmerGraphDanglingChainMerger::isMergeableCigar(const Cigar& cigar, bool requireFirstM, bool requireLastM) {
    if (cigar.size() < 1 || cigar.size() > 3) return false;
    if (requireFirstM && Cigar::getOp(cigar.front()) != CigarOperator::M) return false;
    if (requireLastM && Cigar::getOp(cigar.back()) != CigarOperator::M) return false;
    return true;
}

// ---- tails ----

void SeqKmerGraphDanglingChainMerger::recoverDanglingTails(int pruneFactor, int minDanglingLength) {
    const Vertex sink = graph.get_ref_sink();
    // Tails gain edges, never vertices, so the vertex list can be walked as is.
    for (Vertex v : graph.vertexList())
        if (graph.out_degree(v) == 0 && v != sink) recoverDanglingTail(v, pruneFactor, minDanglingLength);
}

int SeqKmerGraphDanglingChainMerger::recoverDanglingTail(Vertex vertex, int pruneFactor, int minDanglingLength) {
    ALWAYS_ASSERT(graph.out_degree(vertex) == 0);
    Helper h;
    if (!alignDanglingTail(vertex, pruneFactor, minDanglingLength, h)) return 0;
    return mergeDanglingTail(std::move(h));
}

bool SeqKmerGraphDanglingChainMerger::alignDanglingTail(Vertex vertex, int pruneFactor, int minDanglingLength,
                                                        Helper& h) {
    // Up to the branch point; a weak edge restarts the chain below it.
    std::vector<Vertex> path;
    std::unordered_set<Vertex> seen;
    Vertex u = vertex;
    while (graph.out_degree(u) < 2 && graph.in_degree(u) == 1) {
        if (!seen.insert(u).second) return false;
        Edge e = singleInEdge(graph, u);
        if (graph.data(e).pruningCount() < (size_t)std::max(pruneFactor, 0))
            path.clear();
        else
            path.push_back(u);
        u = graph.source(e);
    }
    path.push_back(u);
    if (graph.out_degree(u) < 2) return false;
    std::reverse(path.begin(), path.end());
    if (path[0] == graph.get_ref_source()) return false;
    if ((int)path.size() <= std::max(1, minDanglingLength)) return false;
    h.danglingPath = std::move(path);

    // Down the reference from the branch point, never into the tail itself.
    const Vertex tailStart = h.danglingPath[1];
    auto blocked = [&](Edge e) { return graph.target(e) == tailStart; };
    h.referencePath.clear();
    seen.clear();
    Vertex r = h.danglingPath[0];
    while (seen.insert(r).second) {
        h.referencePath.push_back(r);
        if (graph.out_degree(r) == 0) break;
        Vertex next = SeqKmerGraph::null_vertex();
        for (Edge e : graph.outEdges(r)) {
            if (graph.data(e).isRef) {
                next = graph.target(e);
                break;
            }
        }
        if (next == SeqKmerGraph::null_vertex()) {
            int open = 0;
            for (Edge e : graph.outEdges(r)) {
                if (blocked(e)) continue;
                ++open;
                next = graph.target(e);
            }
            if (open != 1) break;
        }
        r = next;
    }

    h.referenceBases = pathBases(graph, h.referencePath, false);
    h.danglingBases = pathBases(graph, h.danglingPath, false);
    alignBases(h);
    return isMergeableCigar(h.cigar, false, true);
}

int SeqKmerGraphDanglingChainMerger::mergeDanglingTail(Helper h) {
    const uint32_t lastElement = h.cigar.back();
    ALWAYS_ASSERT(Cigar::getOp(lastElement) == CigarOperator::M);
    const int32_t lastRefIndex = h.cigar.getReferenceLength() - 1;
    const int32_t n = (int32_t)h.danglingBases.size();
    int32_t matchingSuffix = 0;
    for (int32_t d = 1; d <= n; ++d) {
        const int32_t refIdx = lastRefIndex - d + 1;
        if (refIdx < 0 || (size_t)refIdx >= h.referenceBases.size()) break;
        if (h.referenceBases[(size_t)refIdx] != h.danglingBases[(size_t)(n - d)]) break;
        ++matchingSuffix;
    }
    matchingSuffix = std::min<int32_t>(matchingSuffix, (int32_t)Cigar::getLen(lastElement));
    if (matchingSuffix == 0) return 0;

    const int32_t altIndex = std::max(h.cigar.getReadLength() - matchingSuffix - 1, 0);
    int32_t refIndex = lastRefIndex - matchingSuffix + 1;
    const uint32_t firstElement = h.cigar.front();
    // A deletion from the branch point on, with the rest matching exactly,
    // joins one reference vertex further down.
    if (Cigar::getOp(firstElement) == CigarOperator::D &&
        (int32_t)Cigar::getLen(firstElement) + matchingSuffix == lastRefIndex + 1)
        ++refIndex;
    if (refIndex == 0) return 0;  // back to the branch point: a cycle
    if ((size_t)refIndex >= h.referencePath.size() || (size_t)altIndex >= h.danglingPath.size()) return 0;

    graph.addEdge(h.danglingPath[(size_t)altIndex], h.referencePath[(size_t)refIndex], graph.createEdge(false, 1));
    return 1;
}

// ---- heads ----

void SeqKmerGraphDanglingChainMerger::recoverDanglingHeads(int pruneFactor, int minDanglingLength) {
    const Vertex source = graph.get_ref_source();
    // Extending heads adds vertices: collect first.
    std::vector<Vertex> heads;
    for (Vertex v : graph.vertexList())
        if (graph.in_degree(v) == 0 && v != source) heads.push_back(v);
    for (Vertex v : heads) recoverDanglingHead(v, pruneFactor, minDanglingLength);
}

int SeqKmerGraphDanglingChainMerger::recoverDanglingHead(Vertex vertex, int pruneFactor, int minDanglingLength) {
    Helper h;
    if (!alignDanglingHead(vertex, pruneFactor, minDanglingLength, h)) return 0;
    if (!isMergeableCigar(h.cigar, true, false)) return 0;
    return mergeDanglingHead(h);
}

bool SeqKmerGraphDanglingChainMerger::alignDanglingHead(Vertex vertex, int pruneFactor, int minDanglingLength,
                                                        Helper& h) {
    // Down to the reference; a weak edge restarts the chain below it. Where
    // the chain forks before it meets the reference (a head starting in a
    // repeat, with a variant further down on one haplotype only) it follows
    // the heaviest branch that reaches the reference without a weak edge,
    // the first of equal ones: stopping at the fork lost the head and the
    // variants it carries.
    std::vector<Vertex> path;
    std::unordered_set<Vertex> seen;
    Vertex u = vertex;
    while (!graph.data(u).isRef && graph.out_degree(u) >= 1) {
        if (!seen.insert(u).second) return false;
        Edge e = singleOutEdge(graph, u);
        if (graph.out_degree(u) > 1) {
            bool found = false;
            for (Edge o : graph.outEdges(u))
                if (strongPathToReference(graph, o, pruneFactor) &&
                    (!found || graph.data(o).multiplicity > graph.data(e).multiplicity)) {
                    e = o;
                    found = true;
                }
            if (!found) return false;
        }
        if (graph.data(e).pruningCount() < (size_t)std::max(pruneFactor, 0))
            path.clear();
        else
            path.push_back(u);
        u = graph.target(e);
    }
    path.push_back(u);
    std::reverse(path.begin(), path.end());
    if (!graph.data(u).isRef) return false;
    if (path[0] == graph.get_ref_sink()) return false;
    if ((int)path.size() <= minDanglingLength) return false;
    h.danglingPath = std::move(path);

    // Up the reference from the reference vertex reached.
    h.referencePath.clear();
    seen.clear();
    Vertex r = h.danglingPath[0];
    while (r != SeqKmerGraph::null_vertex() && seen.insert(r).second) {
        h.referencePath.push_back(r);
        Vertex up = SeqKmerGraph::null_vertex();
        for (Edge e : graph.inEdges(r)) {
            if (graph.data(e).isRef) {
                up = graph.source(e);
                break;
            }
        }
        r = up;
    }

    h.referenceBases = pathBases(graph, h.referencePath, true);
    h.danglingBases = pathBases(graph, h.danglingPath, true);
    alignBases(h);
    return isMergeableCigar(h.cigar, true, false);
}

int SeqKmerGraphDanglingChainMerger::mergeDanglingHead(Helper& h) {
    const uint32_t firstElement = h.cigar.front();
    ALWAYS_ASSERT(Cigar::getOp(firstElement) == CigarOperator::M);
    const int32_t L = (int32_t)Cigar::getLen(firstElement);
    const int32_t allowed = maxHeadMismatches >= 1 ? maxHeadMismatches : std::max(1, L / graph.kmerSize());
    if (L == 0) return 0;

    // The last mismatch, and the last one a reference vertex still lies above.
    const int32_t reach = (int32_t)h.referencePath.size() - 1;
    int32_t index = -1, reachable = -1, mismatches = 0;
    const int32_t limit = std::min<int32_t>(L, (int32_t)std::min(h.referenceBases.size(), h.danglingBases.size()));
    for (int32_t i = 0; i < limit; ++i) {
        if (h.referenceBases[(size_t)i] == h.danglingBases[(size_t)i]) continue;
        if (++mismatches > allowed) return 0;
        index = i;
        if (i < reach) reachable = i;
    }
    if (index <= 0) return 0;
    // A head that leaves the reference inside the reference source's k-mer
    // (a variant near the window start in a repeat, where no earlier k-mer
    // could anchor it) still joins at its nearer variants; the part above
    // stays dangling. Dropping the whole chain lost variants every read has.
    if (index >= reach) index = reachable;
    if (index <= 0) return 0;
    if (index >= (int32_t)h.danglingPath.size()) {
        if (!extendDanglingHead(h, index - (int32_t)h.danglingPath.size() + 2)) return 0;
    }
    graph.addEdge(h.referencePath[(size_t)index + 1], h.danglingPath[(size_t)index], graph.createEdge(false, 1));
    return 1;
}

bool SeqKmerGraphDanglingChainMerger::extendDanglingHead(Helper& h, int n) {
    const int k = graph.kmerSize();
    if (h.danglingPath.empty() || n < 1 || n > k) return false;
    const size_t lastIndex = h.danglingPath.size() - 1;
    const size_t refIndex = lastIndex + (size_t)n;
    if (refIndex >= h.referencePath.size()) return false;
    const Vertex s = h.danglingPath.back();
    if (graph.out_degree(s) == 0) return false;
    h.danglingPath.pop_back();

    // The interned k-mers point into this text, so the factory keeps it.
    std::string text = graph.kmerText(h.referencePath[refIndex]).substr(0, (size_t)n) + graph.kmerText(s);
    const uint8_t* ext = kmerFactory.keepString(std::move(text));

    // A head that forks (see alignDanglingHead) hands every branch to its
    // copy, each with its own weight; the new edges above carry them all.
    std::vector<std::pair<Vertex, int32_t>> branches;
    int32_t m = 0;
    for (Edge e : graph.outEdges(s)) {
        branches.emplace_back(graph.target(e), graph.data(e).multiplicity);
        m += graph.data(e).multiplicity;
    }
    while (graph.out_degree(s) > 0) graph.removeEdge(singleOutEdge(graph, s));
    Vertex t = SeqKmerGraph::null_vertex();
    for (int i = n; i >= 1; --i) {
        const uint8_t* kmer = ext + i;
        const int64_t id = kmerFactory.getOrInsert(kmer, (uint64_t)k, KMerFactory::hashOf(kmer, (uint64_t)k));
        Vertex v = graph.addKmerVertex(kmerFactory.node(id).key, id);
        if (t == SeqKmerGraph::null_vertex()) {
            for (const auto& [target, weight] : branches)
                graph.data(graph.addEdge(v, target, graph.createEdge(false, 1))).multiplicity = weight;
        } else {
            graph.data(graph.addEdge(v, t, graph.createEdge(false, 1))).multiplicity = m;
        }
        h.danglingPath.push_back(v);
        t = v;
    }
    return true;
}

}  // namespace GRAPH
