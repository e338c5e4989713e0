// Reattaches dangling chains of a k-mer graph: a read whose end carries a
// variant threads a tail (ending in a vertex without outgoing edges) or a head
// (starting at a vertex without incoming edges) that never rejoins the
// reference path, and so yields no haplotype. Each chain is aligned with the
// reference path beside it; when the alignment is simple, one edge joins the
// chain to the reference where their sequences agree again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/Cigar.h"

class KMerFactory;

namespace GRAPH {

struct SeqKmerGraphDanglingChainMerger {
    using Vertex = SeqKmerGraph::Vertex;

    /// One chain aligned with the reference path beside it.
    struct DanglingChainMergeHelper {
        std::vector<Vertex> danglingPath;
        std::vector<Vertex> referencePath;
        std::string danglingBases;
        std::string referenceBases;
        /// danglingBases aligned against referenceBases.
        Cigar cigar;
    };

    SeqKmerGraphDanglingChainMerger(KMerFactory& factory, SeqKmerGraph& g) : kmerFactory(factory), graph(g) {}

    /// Tries recoverDanglingTail on every vertex, in vertex order, that has no
    /// outgoing edge and is not the reference sink.
    void recoverDanglingTails(int pruneFactor, int minDanglingLength);
    /// Joins the tail ending at vertex (which must have no outgoing edge) to
    /// the reference path below its branch point: 1 if an edge was added.
    int recoverDanglingTail(Vertex vertex, int pruneFactor, int minDanglingLength);
    /// Collects every vertex without incoming edges that is not the reference
    /// source, then tries recoverDanglingHead on each.
    void recoverDanglingHeads(int pruneFactor, int minDanglingLength);
    /// Joins the head starting at vertex to the reference path above the
    /// reference vertex it reaches (through the heaviest branch that gets
    /// there without a weak edge where the head forks): 1 if an edge was
    /// added.
    int recoverDanglingHead(Vertex vertex, int pruneFactor, int minDanglingLength);

    /// Fill the record for one chain; false when there is no chain to merge
    /// (no branch or reference vertex, too short, a CIGAR too complex). Edges
    /// whose pruning count is below pruneFactor cut the chain there. Every walk
    /// stops at a vertex it has already visited.
    bool alignDanglingTail(Vertex vertex, int pruneFactor, int minDanglingLength, DanglingChainMergeHelper& helper);
    bool alignDanglingHead(Vertex vertex, int pruneFactor, int minDanglingLength, DanglingChainMergeHelper& helper);
    /// Add the joining edge from an aligned record: 1 when merged (also when
    /// the edge already existed), 0 when the merge point is missing or out of
    /// range.
    int mergeDanglingTail(DanglingChainMergeHelper helper);
    int mergeDanglingHead(DanglingChainMergeHelper& helper);
    /// Prepends n reference bases to the head: its last vertex gives way to
    /// n new vertices (k-mers interned in kmerFactory) leading to where its
    /// outgoing edges led. False, with nothing changed, when the reference
    /// path is too short.
    bool extendDanglingHead(DanglingChainMergeHelper& helper, int n);

    /// 1 to 3 elements, the first M when requireFirstM, the last M when requireLastM.
    static bool isMergeableCigar(const Cigar& cigar, bool requireFirstM, bool requireLastM);

    /// Mismatches a head may have in its matched prefix; below 1: the length
    /// of the first M element over k, at least 1.
    int32_t maxHeadMismatches = -1;
    KMerFactory& kmerFactory;
    SeqKmerGraph& graph;
};

}  // namespace GRAPH
