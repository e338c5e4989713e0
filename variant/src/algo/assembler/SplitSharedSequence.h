// The transformations that pull shared sequence out of parallel branches of a
// sequence graph, so that each branch keeps only the bases where it differs:
// diamonds and sibling tails give their common prefix and suffix to shared
// vertices, and the predecessors of a vertex give up their common suffix,
// which is then merged back into one vertex. Each phase scans the vertex list
// in order and starts again from the first vertex after every change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyGraph.h"

namespace GRAPH {

/// Moves the common prefix and suffix of a group of sibling vertices into
/// shared vertices, built first in a temporary split graph.
class SplitSharedSequence {
public:
    using Vertex = SeqStringGraph::Vertex;

    /// Computes the common prefix and suffix of the siblings (which never
    /// overlap within the shortest). Stops with "toSplitsArg.size() >= 2".
    SplitSharedSequence(SeqStringGraph& graph, const std::vector<Vertex>& toSplitsArg);
    virtual ~SplitSharedSequence();
    SplitSharedSequence(const SplitSharedSequence&) = delete;
    SplitSharedSequence& operator=(const SplitSharedSequence&) = delete;

    /// Builds the split graph: a prefix vertex, a suffix vertex (either may be
    /// empty) and one remainder vertex per sibling longer than both, with the
    /// siblings' edge counts; ids come from the graph's IdFactory.
    void splitMiddles();
    /// Replaces the siblings by the split graph between top and bottom
    /// (bottom may be null), keeping the split vertices' ids. Stops with
    /// "splitGraph != __null" unless splitMiddles ran.
    void update(Vertex top, Vertex bottom);

    const std::string& prefix() const { return prefix_; }
    const std::string& suffix() const { return suffix_; }

private:
    Vertex copyIntoGraph(Vertex v);

    SeqStringGraph& graph;
    std::string prefix_;
    std::string suffix_;
    Vertex prefixVertex;
    Vertex suffixVertex;
    const std::vector<Vertex>& toSplits;
    std::unique_ptr<SeqStringGraph> splitGraph;
    std::vector<Vertex> newMiddles;
};

struct SplitCommonSuffix {
    /// Cuts the common suffix off v's predecessors (each must have v as its
    /// only successor, and none may be v or follow v), giving each its own
    /// suffix vertex before v; false, with the graph unchanged, when there is
    /// nothing to cut. Draws one id whenever the predecessors qualify. Stops
    /// with "v != graph.null_vertex()".
    static bool split(SeqStringGraph& graph, SeqStringGraph::Vertex v);
};

/// Whether every predecessor holds the first one's sequence, has one
/// outgoing edge (to v) and some incoming edge; false without predecessors.
bool canMergePredecessors(const SeqStringGraph& graph, SeqStringGraph::Vertex v,
                          const std::vector<SeqStringGraph::Vertex>& predecessors);

/// Splits every diamond (a top whose two or more middles all lead only to one
/// bottom) whose middles share a prefix or suffix. A diamond that shares
/// nothing still draws 2 ids. True if the graph changed.
bool mergeDiamonds(SeqStringGraph& graph);
/// Splits every group of two or more sibling dead ends sharing at least 10
/// leading or trailing bases. True if the graph changed.
bool mergeTails(SeqStringGraph& graph);
/// SplitCommonSuffix::split on every vertex, each id tried once per run.
bool splitSuffixes(SeqStringGraph& graph);
/// SeqStringGraph::mergeSharedPredecessors on every vertex.
bool mergeSuffixes(SeqStringGraph& graph);

}  // namespace GRAPH
