// The assembly graphs: the read-threading k-mer graph (SeqKmerGraph), whose
// vertices are k-mers and whose edges count supporting reads per sample, and
// the sequence graph (SeqStringGraph), whose vertices carry sequence fragments.
// Both sit on one Boost adjacency list: vertices in a list (handles stay valid
// while other vertices are removed), out- and in-edges per vertex in vectors,
// edges in a list; every order is insertion order and removal keeps the order
// of the rest, so every scan, and with it every result, is deterministic.
// The lists and vectors take their nodes from BlockPool: the same containers,
// so the same orders.
//
// Boost Graph is heavy: include this header only from the .cpp files that
// work on graphs, never from another widely included header.
#pragma once

#include <boost/container/small_vector.hpp>
#include <boost/graph/adjacency_list.hpp>
#include <boost/range/iterator_range.hpp>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/BlockPool.h"
#include "algo/assembler/IdFactory.h"

struct KmerKey;

namespace GRAPH {

/// Property tags of the vertex and edge bundles.
struct vertex_data_t {
    using kind = boost::vertex_property_tag;
};
struct edge_data_t {
    using kind = boost::edge_property_tag;
};

/// A sequence-graph vertex. id is -1 until the creator sets one.
struct SeqStringVertex {
    std::string sequence;
    char marker = 0;  // 0: none
    bool isRef = false;
    int32_t id = -1;
};

/// A k-mer graph vertex. isRef is set once a reference edge touches it.
struct MultiSampleKmerVertex {
    const KmerKey* key = nullptr;  // owned by the KMerFactory
    char marker = 0;
    bool isRef = false;
    int32_t id = -1;
    int64_t kmerId = -1;
};

/// A sequence-graph edge.
class SimpleEdge {
public:
    SimpleEdge() = default;
    SimpleEdge(int32_t multiplicity, bool isRef) : multiplicity(multiplicity), isRef(isRef) {}
    virtual ~SimpleEdge() = default;
    SimpleEdge(const SimpleEdge&) = default;
    SimpleEdge& operator=(const SimpleEdge&) = default;

    /// The Graphviz label: the multiplicity in decimal.
    virtual std::string label() const;

    int32_t multiplicity = 0;
    bool isRef = false;
};

/// A k-mer graph edge: the total multiplicity plus the count of the sample
/// being threaded and the largest singleSampleCapacity per-sample counts.
class MultiSampleEdge : public SimpleEdge {
public:
    /// Multiplicity and current count both set to multiplicity, the per-sample
    /// counts to that one value. Stops with "singleSampleCapacity > 0".
    void init(bool isRef, size_t multiplicity, size_t singleSampleCapacity);
    /// Adds count to the multiplicity and to the current sample's count.
    void increment(int32_t count);
    /// Ends the current sample: its count joins the per-sample counts (the
    /// smallest is dropped beyond the capacity) and restarts at 0.
    void flushSingleSampleMultiplicity();
    /// The smallest of the largest singleSampleCapacity per-sample counts.
    size_t pruningCount() const { return perSample.front(); }
    /// The multiplicity, "/", then pruningCount.
    std::string label() const override;

    size_t currentSingleSampleMultiplicity = 0;
    size_t singleSampleCapacity = 0;
    // A min-heap; most assemblies keep one or two counts, held inline.
    boost::container::small_vector<size_t, 2> perSample;
};

/// Boost's listS and vecS over BlockPool.
struct PooledListS {};
struct PooledVecS {};

}  // namespace GRAPH

namespace boost {
template <class T>
struct container_gen<GRAPH::PooledListS, T> {
    using type = std::list<T, BlockPool::Allocator<T>>;
};
template <class T>
struct container_gen<GRAPH::PooledVecS, T> {
    using type = std::vector<T, BlockPool::Allocator<T>>;
};
template <>
struct parallel_edge_traits<GRAPH::PooledListS> {
    using type = allow_parallel_edge_tag;
};
template <>
struct parallel_edge_traits<GRAPH::PooledVecS> {
    using type = allow_parallel_edge_tag;
};
}  // namespace boost

namespace GRAPH {

template <class V, class E>
using GraphStorage = boost::adjacency_list<
    PooledVecS, PooledListS, boost::bidirectionalS,
    boost::property<boost::vertex_color_t, boost::default_color_type,
                    boost::property<boost::vertex_index1_t, uint64_t, boost::property<vertex_data_t, V>>>,
    boost::property<boost::edge_color_t, boost::default_color_type, boost::property<edge_data_t, E>>,
    boost::no_property, PooledListS>;

/// The graph with scratch colour and index per vertex and colour per edge.
template <class V, class E>
class DirectedGraph : public GraphStorage<V, E> {
public:
    using Base = GraphStorage<V, E>;
    using Vertex = typename boost::graph_traits<Base>::vertex_descriptor;
    using Edge = typename boost::graph_traits<Base>::edge_descriptor;
    using VertexIter = typename boost::graph_traits<Base>::vertex_iterator;
    using EdgeIter = typename boost::graph_traits<Base>::edge_iterator;
    using OutEdgeIter = typename boost::graph_traits<Base>::out_edge_iterator;
    using InEdgeIter = typename boost::graph_traits<Base>::in_edge_iterator;

    DirectedGraph() = default;
    virtual ~DirectedGraph() = default;
    DirectedGraph(const DirectedGraph&) = delete;
    DirectedGraph& operator=(const DirectedGraph&) = delete;

    /// Removes v with every edge touching it; false for a null vertex.
    virtual bool removeVertex(Vertex v);

    V& data(Vertex v) { return boost::get(vertex_data_t(), base())[v]; }
    const V& data(Vertex v) const { return boost::get(vertex_data_t(), base())[v]; }
    E& data(Edge e) { return boost::get(edge_data_t(), base())[e]; }
    const E& data(Edge e) const { return boost::get(edge_data_t(), base())[e]; }
    boost::default_color_type& color(Vertex v) { return boost::get(boost::vertex_color, base())[v]; }
    boost::default_color_type& color(Edge e) { return boost::get(boost::edge_color, base())[e]; }
    uint64_t& index(Vertex v) { return boost::get(boost::vertex_index1, base())[v]; }

    boost::iterator_range<VertexIter> vertexList() const { return boost::make_iterator_range(boost::vertices(base())); }
    boost::iterator_range<EdgeIter> edgeList() const { return boost::make_iterator_range(boost::edges(base())); }
    boost::iterator_range<OutEdgeIter> outEdges(Vertex v) const {
        return boost::make_iterator_range(boost::out_edges(v, base()));
    }
    boost::iterator_range<InEdgeIter> inEdges(Vertex v) const {
        return boost::make_iterator_range(boost::in_edges(v, base()));
    }
    size_t out_degree(Vertex v) const { return boost::out_degree(v, base()); }
    size_t in_degree(Vertex v) const { return boost::in_degree(v, base()); }
    size_t vertexCount() const { return boost::num_vertices(base()); }
    size_t edgeCount() const { return boost::num_edges(base()); }
    Vertex source(Edge e) const { return boost::source(e, base()); }
    Vertex target(Edge e) const { return boost::target(e, base()); }
    /// The edge s -> t, if there is one.
    bool findEdge(Vertex s, Vertex t, Edge& e) const;
    /// Removes one edge; the handle must be live.
    void removeEdge(Edge e) { boost::remove_edge(e, base()); }

    /// Whether a directed cycle exists (a self-loop counts). Uses the vertex
    /// colours as scratch.
    bool hasCycles();

protected:
    Base& base() { return *this; }
    const Base& base() const { return *this; }
};

/// A graph of one assembly and k-mer size, with its reference ends.
template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
public:
    using typename DirectedGraph<V, E>::Vertex;
    using typename DirectedGraph<V, E>::Edge;

    /// Stops with "kmerSize >= 1" for a smaller size.
    SeqBaseGraph(int kmerSize, IdFactory& ids);

    /// Also forgets a stored reference end that is v, so no freed vertex is
    /// ever returned as one.
    bool removeVertex(Vertex v) override;

    /// The stored reference source; otherwise the first vertex, in vertex
    /// order, with no incoming and at least one outgoing reference edge; the
    /// only vertex of a one-vertex graph; else null.
    Vertex get_ref_source() const;
    /// The same for the sink: no outgoing and at least one incoming reference edge.
    Vertex get_ref_sink() const;
    void setRefSource(Vertex v) { refSource_ = v; }
    void setRefSink(Vertex v) { refSink_ = v; }
    Vertex storedRefSource() const { return refSource_; }
    Vertex storedRefSink() const { return refSink_; }

    /// Removes, in vertex order, every vertex without edges except the stored
    /// reference source (without one: except the only vertex of a graph that
    /// had one vertex when the call began).
    void removeSingletonOrphanVertices();

    int kmerSize() const { return kmerSize_; }
    IdFactory& idFactory() const { return *ids_; }

private:
    int32_t kmerSize_;
    Vertex refSource_;
    Vertex refSink_;
    IdFactory* ids_;
};

/// The sequence graph: at most one edge per ordered pair of vertices.
class SeqStringGraph : public SeqBaseGraph<SeqStringVertex, SimpleEdge> {
public:
    SeqStringGraph(int kmerSize, IdFactory& ids) : SeqBaseGraph(kmerSize, ids) {}

    /// Appends a vertex {empty sequence, marker 0, not reference, id -1}.
    Vertex addVertex();
    /// Appends a vertex holding sequence with the next id of the IdFactory.
    Vertex addVertex(std::string sequence);
    /// Adds edge's multiplicity to s -> t (created when absent) and sets its
    /// reference flag when edge's is set; a reference edge also flags s and t.
    Edge addOrUpdateEdge(Vertex s, Vertex t, const SimpleEdge& edge);
    /// With both reference ends: removes the non-reference edges entering the
    /// source and leaving the sink, then the vertices left without edges (by
    /// removeSingletonOrphanVertices). Without them: nothing.
    void trimNonReferenceEnds();

    // ---- simplification (SeqGraphSimplify.cpp) ----

    /// Zips linear chains once, then runs simplifyOnce until the graph stops
    /// changing, maxCycles passes have run, or (from the eighth pass on) a pass
    /// leaves the graph as the copy taken one pass before: true. After 101
    /// changing passes: false (with debug, a warning and the graph written to
    /// prefix + "debugMeMark.dot"). debug runs every phase in every pass and
    /// writes each step's graph to standard error.
    static bool simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& prefix, int maxCycles);
    /// One pass of the phases (diamonds, tails, suffix split, suffix merge, zip);
    /// true if the graph changed.
    static bool simplifyOnce(SeqStringGraph& graph, int iteration, const std::string& prefix, bool debug);
    /// Replaces every linear chain (same reference flag throughout) by one
    /// vertex; true if any was zipped.
    static bool zipLinearChains(SeqStringGraph& graph);
    /// Merges v's predecessors, when they all hold the same sequence, have one
    /// outgoing edge (to v) and some incoming edge, with v into one new vertex.
    static bool mergeSharedPredecessors(SeqStringGraph& graph, Vertex v);
    /// Same structure: k, counts, ids in vertex order, edges in edge order
    /// with equal multiplicity, flag and endpoints.
    static bool sameStructure(const SeqStringGraph& a, const SeqStringGraph& b);
    /// A copy with the same ids (none drawn), reference flags coming back
    /// only through reference edges.
    static std::unique_ptr<SeqStringGraph> copyGraph(const SeqStringGraph& graph);
};

/// The read-threading k-mer graph.
class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
public:
    /// Stops with "singleSampleCapacity > 0" for a smaller capacity.
    SeqKmerGraph(int kmerSize, IdFactory& ids, int singleSampleCapacity);

    /// A non-added edge: multiplicity and per-sample counts as init gives them.
    MultiSampleEdge createEdge(bool isRef, size_t multiplicity) const;
    /// Adds s -> t as a copy of edge (per-sample counts restart at its
    /// multiplicity); an existing s -> t is returned unchanged. A reference
    /// edge flags both vertices.
    Edge addEdge(Vertex s, Vertex t, const MultiSampleEdge& edge);
    /// Appends a vertex for a k-mer with the next id of the IdFactory.
    Vertex addKmerVertex(const KmerKey* key, int64_t kmerId);
    /// The k-mer's bases.
    std::string kmerText(Vertex v) const;

    int singleSampleCapacity() const { return singleSampleCapacity_; }

    /// K-mer ids of the reference ends (-1 until the reference is threaded).
    int32_t refSourceKmerId = -1;
    int32_t refSinkKmerId = -1;

private:
    int singleSampleCapacity_;
};

/// Keeps only the vertices on some path from the reference source to the
/// reference sink; stops with "refSourceVertex != graph.null_vertex()" or
/// "refSinkVertex != graph.null_vertex()" when an end is missing. Leaves
/// colour and index as its searches set them.
template <class V, class E>
struct SeqBaseGraphUtil {
    static void removePathsNotConnectedToRef(SeqBaseGraph<V, E>& graph);
};

/// The Graphviz text of a graph: every edge (dotted and grey when its
/// multiplicity is in [1, pruneFactor); a red second line for a reference
/// edge), then every vertex; withHeader wraps it in "digraph assemblyGraphs".
void printDot(const SeqStringGraph& graph, std::ostream& out, int pruneFactor, bool withHeader);
void printDot(const SeqKmerGraph& graph, std::ostream& out, int pruneFactor, bool withHeader);

/// The assembler settings the debug dumps read.
struct GraphDumpSettings {
    /// Each dump goes to its own file (created or truncated).
    bool graphFile = false;
    /// Bit value 4 prints dumps to standard error when graphFile is off.
    int verbosity = 0;
    /// Edges with a multiplicity in [1, pruneFactor) are drawn dotted.
    int pruneFactor = 0;
};

/// Writes the graph with its header to fileName when graphFile is set (a file
/// that cannot be written is skipped with a warning); otherwise, with
/// verbosity bit 4, "C ", the name and a newline and the graph to standard
/// error; otherwise nothing.
void dumpSeqStringGraph(const GraphDumpSettings& settings, const SeqStringGraph& graph, const std::string& fileName);
void dumpSeqKmerGraph(const GraphDumpSettings& settings, const SeqKmerGraph& graph, const std::string& fileName);

/// Writes text to path through a temporary name and a rename; false when
/// it cannot be written.
bool writeGraphFile(const std::string& path, const std::string& text);

extern template class DirectedGraph<SeqStringVertex, SimpleEdge>;
extern template class DirectedGraph<MultiSampleKmerVertex, MultiSampleEdge>;
extern template class SeqBaseGraph<SeqStringVertex, SimpleEdge>;
extern template class SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>;
extern template struct SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>;
extern template struct SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>;

}  // namespace GRAPH
