/*
 * Implements the directed graphs of local assembly, one with k-mer vertices and per-sample edge
 * counts, one with string vertices and plain counts. Both share templates for edge lookup, cycle
 * search, finding the reference ends and dropping vertices on no path between them. The traversals
 * keep their state in the vertices' color and index, so a run overwrites what an earlier one left
 * there. A recorded reference end takes precedence over a search by reference edges. The dump
 * functions render a graph as Graphviz text for a file or standard error.
 */
#include "algo/assembler/AssemblyGraph.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <sstream>
#include <utility>

#include "algo/assembler/KMerFactory.h"
#include "base/Assert.h"
#include "base/Redact.h"
#include "readdata/io/PendingOutput.h"

namespace GRAPH {

// ---- edges ----

std::string SimpleEdge::label() const { return std::to_string(multiplicity); }

// Starts the edge with m as both the open sample's count and the first entry of perSample, so the
// heap is never empty from here on.
void MultiSampleEdge::init(bool ref, size_t m, size_t singleSampleCapacity) {
    ALWAYS_ASSERT(singleSampleCapacity > 0);
    isRef = ref;
    multiplicity = (int32_t)m;
    currentSingleSampleMultiplicity = m;
    this->singleSampleCapacity = singleSampleCapacity;
    perSample.assign(1, m);
}

void MultiSampleEdge::increment(int32_t count) {
    multiplicity += count;
    currentSingleSampleMultiplicity += (size_t)count;
}

// Closes the current sample. perSample is a min-heap, so dropping its front on overflow keeps the
// singleSampleCapacity largest counts. With capacity 1, init with 1, increment(5) and a flush push
// 6 beside the 1, drop the 1 and leave 6.
void MultiSampleEdge::flushSingleSampleMultiplicity() {
    perSample.push_back(currentSingleSampleMultiplicity);
    std::push_heap(perSample.begin(), perSample.end(), std::greater<size_t>());
    currentSingleSampleMultiplicity = 0;
    if (perSample.size() > singleSampleCapacity) {
        std::pop_heap(perSample.begin(), perSample.end(), std::greater<size_t>());
        perSample.pop_back();
    }
}

std::string MultiSampleEdge::label() const { return SimpleEdge::label() + "/" + std::to_string(pruningCount()); }

// ---- DirectedGraph ----

template <class V, class E>
bool DirectedGraph<V, E>::removeVertex(Vertex v) {
    if (v == this->null_vertex()) return false;
    // Boost requires a vertex to have no edges left when remove_vertex is called.
    boost::clear_vertex(v, base());
    boost::remove_vertex(v, base());
    return true;
}

template <class V, class E>
bool DirectedGraph<V, E>::findEdge(Vertex s, Vertex t, Edge& e) const {
    for (Edge o : outEdges(s)) {
        if (target(o) == t) {
            e = o;
            return true;
        }
    }
    return false;
}

// Depth-first search with an explicit stack: white is unvisited, gray is on the current path,
// black is finished. Meeting a gray target closes a cycle, a self-loop included; the search stops
// there and leaves the colors part-way.
template <class V, class E>
bool DirectedGraph<V, E>::hasCycles() {
    for (Vertex v : vertexList()) color(v) = boost::white_color;
    std::vector<std::pair<Vertex, OutEdgeIter>> stack;
    for (Vertex root : vertexList()) {
        if (color(root) != boost::white_color) continue;
        color(root) = boost::gray_color;
        stack.emplace_back(root, boost::out_edges(root, base()).first);
        while (!stack.empty()) {
            auto& [v, it] = stack.back();
            if (it == boost::out_edges(v, base()).second) {
                color(v) = boost::black_color;
                stack.pop_back();
                continue;
            }
            // The stored iterator moves on before emplace_back, which may reallocate the stack and
            // invalidate the references v and it.
            Vertex t = target(*it++);
            if (color(t) == boost::gray_color) return true;
            if (color(t) == boost::white_color) {
                color(t) = boost::gray_color;
                stack.emplace_back(t, boost::out_edges(t, base()).first);
            }
        }
    }
    return false;
}

// ---- SeqBaseGraph ----

template <class V, class E>
SeqBaseGraph<V, E>::SeqBaseGraph(int kmerSize, IdFactory& ids)
    : kmerSize_(kmerSize), refSource_(this->null_vertex()), refSink_(this->null_vertex()), ids_(&ids) {
    ALWAYS_ASSERT(kmerSize >= 1);
}

// Forgets a recorded end along with its vertex, so that get_ref_source and get_ref_sink fall back
// to searching instead of returning a stale descriptor.
template <class V, class E>
bool SeqBaseGraph<V, E>::removeVertex(Vertex v) {
    if (v != this->null_vertex()) {
        if (v == refSource_) refSource_ = this->null_vertex();
        if (v == refSink_) refSink_ = this->null_vertex();
    }
    return DirectedGraph<V, E>::removeVertex(v);
}

namespace {

template <class G, class Range>
bool anyRefEdge(const G& g, const Range& edges) {
    for (auto e : edges)
        if (g.data(e).isRef) return true;
    return false;
}

// The first vertex, in vertex order, with no reference edge on the outer side
// and one on the inner side (source: none in, some out); the only vertex of a
// one-vertex graph.
template <class G>
typename G::Vertex searchRefEnd(const G& g, bool source) {
    // Without this a single vertex with no edges would yield null, since the test below needs a
    // reference edge.
    if (g.vertexCount() == 1) return *g.vertexList().begin();
    for (auto v : g.vertexList()) {
        const bool in = anyRefEdge(g, g.inEdges(v)), out = anyRefEdge(g, g.outEdges(v));
        // In a reference path A -> B -> C, A is the source, C the sink, and B fails both tests.
        if (source ? !in && out : !out && in) return v;
    }
    return g.null_vertex();
}

}  // namespace

template <class V, class E>
typename SeqBaseGraph<V, E>::Vertex SeqBaseGraph<V, E>::get_ref_source() const {
    return refSource_ != this->null_vertex() ? refSource_ : searchRefEnd(*this, true);
}

template <class V, class E>
typename SeqBaseGraph<V, E>::Vertex SeqBaseGraph<V, E>::get_ref_sink() const {
    return refSink_ != this->null_vertex() ? refSink_ : searchRefEnd(*this, false);
}

template <class V, class E>
void SeqBaseGraph<V, E>::removeSingletonOrphanVertices() {
    // Taken before any removal: without a recorded source, an isolated vertex stays only if it was
    // the whole graph from the start.
    const bool single = this->vertexCount() == 1;
    std::vector<Vertex> doomed;
    for (Vertex v : this->vertexList()) {
        if (this->in_degree(v) != 0 || this->out_degree(v) != 0) continue;
        bool keep = refSource_ != this->null_vertex() ? v == refSource_ : single;
        if (!keep) doomed.push_back(v);
    }
    for (Vertex v : doomed) this->removeVertex(v);
}

// ---- SeqStringGraph ----

SeqStringGraph::Vertex SeqStringGraph::addVertex() {
    Vertex v = boost::add_vertex(base());
    color(v) = boost::white_color;
    index(v) = 0;
    return v;
}

SeqStringGraph::Vertex SeqStringGraph::addVertex(std::string sequence) {
    Vertex v = addVertex();
    data(v).sequence = std::move(sequence);
    data(v).id = idFactory().next();
    return v;
}

// Merges parallel evidence into one edge: adding a reference edge of 2 to a plain edge of 3 gives
// a reference edge of 5. An existing reference flag is never cleared, on the edge or on its two
// vertices.
SeqStringGraph::Edge SeqStringGraph::addOrUpdateEdge(Vertex s, Vertex t, const SimpleEdge& edge) {
    Edge e;
    if (findEdge(s, t, e)) {
        data(e).multiplicity += edge.multiplicity;
        data(e).isRef = data(e).isRef || edge.isRef;
    } else {
        e = boost::add_edge(s, t, base()).first;
        color(e) = boost::white_color;
        data(e) = SimpleEdge(edge.multiplicity, edge.isRef);
    }
    if (edge.isRef) {
        data(s).isRef = true;
        data(t).isRef = true;
    }
    return e;
}

// Cuts non-reference edges into the source and out of the sink. Only vertices left with no edges
// go afterwards; a longer side chain loses its link but stays in the graph.
void SeqStringGraph::trimNonReferenceEnds() {
    Vertex source = get_ref_source(), sink = get_ref_sink();
    if (source == null_vertex() || sink == null_vertex()) return;
    std::vector<Edge> doomed;
    for (Edge e : inEdges(source))
        if (!data(e).isRef) doomed.push_back(e);
    // An edge from sink to source is in both lists, and removing it twice would use a dead
    // descriptor.
    for (Edge e : outEdges(sink))
        if (!data(e).isRef && std::find(doomed.begin(), doomed.end(), e) == doomed.end()) doomed.push_back(e);
    for (Edge e : doomed) removeEdge(e);
    removeSingletonOrphanVertices();
}

// ---- SeqKmerGraph ----

SeqKmerGraph::SeqKmerGraph(int kmerSize, IdFactory& ids, int singleSampleCapacity)
    : SeqBaseGraph(kmerSize, ids), singleSampleCapacity_(singleSampleCapacity) {
    ALWAYS_ASSERT(singleSampleCapacity > 0);
}

MultiSampleEdge SeqKmerGraph::createEdge(bool isRef, size_t multiplicity) const {
    MultiSampleEdge e;
    e.init(isRef, multiplicity, (size_t)singleSampleCapacity_);
    return e;
}

// Unlike addOrUpdateEdge, an existing edge comes back unchanged and the argument's count and flag
// are ignored, so further support has to be added by the caller.
SeqKmerGraph::Edge SeqKmerGraph::addEdge(Vertex s, Vertex t, const MultiSampleEdge& edge) {
    Edge e;
    if (findEdge(s, t, e)) return e;
    e = boost::add_edge(s, t, base()).first;
    color(e) = boost::white_color;
    data(e).init(edge.isRef, (size_t)edge.multiplicity, edge.singleSampleCapacity);
    if (edge.isRef) {
        data(s).isRef = true;
        data(t).isRef = true;
    }
    return e;
}

// Stores only the pointer, so the key and its bases must outlive the vertex; kmerText reads
// through it. No search for a vertex with the same k-mer is made here.
SeqKmerGraph::Vertex SeqKmerGraph::addKmerVertex(const KmerKey* key, int64_t kmerId) {
    Vertex v = boost::add_vertex(base());
    color(v) = boost::white_color;
    index(v) = 0;
    MultiSampleKmerVertex& d = data(v);
    d.key = key;
    d.kmerId = kmerId;
    d.id = idFactory().next();
    return v;
}

std::string SeqKmerGraph::kmerText(Vertex v) const {
    const KmerKey* k = data(v).key;
    return std::string(reinterpret_cast<const char*>(k->bases), (size_t)k->length);
}

// ---- clean-up ----

namespace {

// Marks black every vertex reachable from start, following out-edges (forward)
// or in-edges; the explicit stack keeps deep graphs off the call stack.
template <class G>
void markReachable(G& g, typename G::Vertex start, bool forward) {
    using Vertex = typename G::Vertex;
    for (Vertex v : g.vertexList()) g.color(v) = boost::white_color;
    std::vector<Vertex> stack;
    stack.reserve(std::max<size_t>(1, g.vertexCount() / 2));
    g.color(start) = boost::gray_color;
    stack.push_back(start);
    while (!stack.empty()) {
        Vertex v = stack.back();
        stack.pop_back();
        g.color(v) = boost::black_color;
        auto visit = [&](Vertex t) {
            if (g.color(t) != boost::white_color) return;
            // Gray on push, not on pop, so a vertex reachable over several edges is stacked once.
            g.color(t) = boost::gray_color;
            stack.push_back(t);
        };
        if (forward) {
            for (auto e : g.outEdges(v)) visit(g.target(e));
        } else {
            for (auto e : g.inEdges(v)) visit(g.source(e));
        }
    }
}

}  // namespace

// Keeps the vertices that the reference source reaches and that reach the sink. With reference A
// -> B -> C, a dead end B -> D and a stray X -> B, D fails the backward sweep and X the forward
// one. If the source cannot reach the sink, every vertex is removed.
template <class V, class E>
void SeqBaseGraphUtil<V, E>::removePathsNotConnectedToRef(SeqBaseGraph<V, E>& graph) {
    using Vertex = typename SeqBaseGraph<V, E>::Vertex;
    Vertex refSourceVertex = graph.get_ref_source();
    Vertex refSinkVertex = graph.get_ref_sink();
    ALWAYS_ASSERT(refSourceVertex != graph.null_vertex());
    ALWAYS_ASSERT(refSinkVertex != graph.null_vertex());
    markReachable(graph, refSourceVertex, true);
    // The second sweep resets all colors, so the first result is saved in index.
    for (Vertex v : graph.vertexList()) graph.index(v) = graph.color(v) == boost::black_color ? 1 : 0;
    markReachable(graph, refSinkVertex, false);
    std::vector<Vertex> doomed;
    for (Vertex v : graph.vertexList())
        if (graph.index(v) == 0 || graph.color(v) != boost::black_color) doomed.push_back(v);
    for (Vertex v : doomed) graph.removeVertex(v);
}

// ---- Graphviz ----

namespace {

std::string displayName(const SeqStringGraph& g, SeqStringGraph::Vertex v) {
    return "SV_" + std::to_string(g.data(v).id) + "_" + g.data(v).sequence;
}

std::string displayName(const SeqKmerGraph& g, SeqKmerGraph::Vertex v) {
    return "MV_" + std::to_string(g.data(v).id) + "_" + g.kmerText(v);
}

std::string vertexLabel(const SeqStringGraph& g, SeqStringGraph::Vertex v) { return g.data(v).sequence; }

std::string vertexLabel(const SeqKmerGraph& g, SeqKmerGraph::Vertex v) {
    std::string k = g.kmerText(v);
    // Only a vertex without predecessors shows its whole k-mer; the others add their last base, so
    // ACG followed by CGT reads as ACG, T along the path. The empty test keeps size() - 1 from
    // wrapping.
    return g.in_degree(v) == 0 || k.empty() ? k : k.substr(k.size() - 1);
}

template <class G>
void writeDot(const G& g, std::ostream& out, int pruneFactor, bool withHeader) {
    if (withHeader) out << "digraph assemblyGraphs {\n";
    for (auto e : g.edgeList()) {
        const std::string s = displayName(g, g.source(e)), t = displayName(g, g.target(e));
        const auto& d = g.data(e);
        out << '\t' << s << " -> " << t << " [";
        // With pruneFactor 2 just the edges of count 1 are dotted; a count of 0 is drawn normally.
        if (d.multiplicity >= 1 && d.multiplicity < pruneFactor) out << "style=dotted,color=grey,";
        out << "label=\"" << d.label() << "\"];\n";
        // A second, unlabeled edge statement, so a reference edge shows as an extra red arrow
        // beside the labeled one.
        if (d.isRef) out << '\t' << s << " -> " << t << " [color=red];\n";
    }
    for (auto v : g.vertexList()) {
        out << '\t' << displayName(g, v) << " [label=\"" << vertexLabel(g, v);
        if (g.data(v).marker != 0) out << g.data(v).marker;
        out << "\",shape=box]\n";
    }
    if (withHeader) out << "}\n";
}

template <class G>
void dumpGraph(const GraphDumpSettings& settings, const G& graph, const std::string& fileName) {
    // Tested before the text is built, so a disabled dump costs next to nothing. A requested file
    // takes precedence over standard error.
    if (!settings.graphFile && !(settings.verbosity & 4)) return;
    std::ostringstream text;
    writeDot(graph, text, settings.pruneFactor, true);
    if (settings.graphFile) {
        if (!writeGraphFile(fileName, text.str()))
            fprintf(stderr, "Warning: cannot write graph file %s\n", redactSecrets(fileName).c_str());
        return;
    }
    fprintf(stderr, "C %s\n", redactSecrets(fileName).c_str());
    fflush(stderr);
    const std::string s = text.str();
    fwrite(s.data(), 1, s.size(), stderr);
}

}  // namespace

void printDot(const SeqStringGraph& graph, std::ostream& out, int pruneFactor, bool withHeader) {
    writeDot(graph, out, pruneFactor, withHeader);
}

void printDot(const SeqKmerGraph& graph, std::ostream& out, int pruneFactor, bool withHeader) {
    writeDot(graph, out, pruneFactor, withHeader);
}

void dumpSeqStringGraph(const GraphDumpSettings& settings, const SeqStringGraph& graph, const std::string& fileName) {
    dumpGraph(settings, graph, fileName);
}

void dumpSeqKmerGraph(const GraphDumpSettings& settings, const SeqKmerGraph& graph, const std::string& fileName) {
    dumpGraph(settings, graph, fileName);
}

// Reports success only when the bytes, the close and the commit all succeeded; an empty text skips
// the loop and is still committed.
bool writeGraphFile(const std::string& path, const std::string& text) {
    PendingOutput out;
    if (out.open(path) != 0) return false;
    int fd = out.releaseFd();
    size_t done = 0;
    while (done < text.size()) {
        // write may accept part of the text, so the loop resumes at done; an interrupted call is
        // retried, and other failures leave done short.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    bool ok = done == text.size();
    // close stands first in the condition so that it runs even after a failed write; its own
    // result counts because it can report a delayed write error.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        out.abandon();
        return false;
    }
    return out.commit() == 0;
}

// The template members above are defined outside the header, so other translation units can link
// only against the pairs instantiated here. A new vertex and edge pair needs its own lines, placed
// after the definitions.
template class DirectedGraph<SeqStringVertex, SimpleEdge>;
template class DirectedGraph<MultiSampleKmerVertex, MultiSampleEdge>;
template class SeqBaseGraph<SeqStringVertex, SimpleEdge>;
template class SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>;
template struct SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>;
template struct SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>;

}  // namespace GRAPH
