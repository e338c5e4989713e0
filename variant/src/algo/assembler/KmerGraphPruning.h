// Pruning of the k-mer graph by chains (maximal linear stretches of edges),
// with a fixed prune factor or an adaptive log-odds test, and its conversion
// into the sequence graph.
#pragma once

#include <memory>
#include <vector>

#include "algo/assembler/AssemblyGraph.h"

namespace GRAPH {

/// One chain: its edges in path order; the first vertex is the source of the
/// first edge, the end vertex the target of the last. Never empty.
struct Chain {
    struct Link {
        SeqKmerGraph::Vertex source;
        SeqKmerGraph::Vertex target;
        SeqKmerGraph::Edge edge;
    };

    SeqKmerGraph::Vertex first() const { return edges.front().source; }

    SeqKmerGraph::Vertex end;
    SeqKmerGraph* graph;
    std::vector<Link> edges;
};

/// Appends every chain reachable from a vertex without incoming edges: from
/// each start (vertices without incoming edges in vertex order, then chain
/// ends in order of first arrival), one chain per outgoing edge, continued
/// through vertices with at most one incoming and exactly one outgoing edge.
void collectChains(SeqKmerGraph& graph, std::vector<Chain>& out);

/// Removes the chains whose edges all have a pruning count below pruneFactor
/// and none of which is a reference edge, then the vertices left without
/// edges (the stored reference source stays).
void pruneLowWeightChains(SeqKmerGraph& graph, int pruneFactor);

/// Deletes every edge of the given chains, then the vertices without edges
/// by the rule of removeSingletonOrphanVertices.
void deleteChains(SeqKmerGraph& graph, const std::vector<const Chain*>& chains);

/// Colours black (4) every edge of every chain with an edge at or above
/// pruneFactor or a reference edge. Chains here start at branch points, the
/// reference source and vertices without incoming edges; edges of no chain
/// and of weak chains keep their colour. Removes nothing.
void markLowWeightChains(SeqKmerGraph& graph, int pruneFactor);

/// Appends to out, in input order, every chain the adaptive log-odds test
/// does not accept as good; removes nothing. errorRate is rounded to a whole
/// Phred value; 0 makes every positive count certain.
void adaptivePruneChains(SeqKmerGraph& graph, const std::vector<Chain>& chains, std::vector<const Chain*>& out,
                         int maxUnprunedVariants, double errorRate, double logOddsThreshold,
                         double seedingLogOddsThreshold);

/// The sequence graph of a k-mer graph: one vertex per k-mer vertex (its
/// whole k-mer when it has no incoming edge, else its last base; its marker;
/// a new id), one edge per k-mer edge (total multiplicity and reference
/// flag). No stored reference ends.
std::unique_ptr<SeqStringGraph> toSequenceGraph(const SeqKmerGraph& graph, IdFactory& ids);

}  // namespace GRAPH
