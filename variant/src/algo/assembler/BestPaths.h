// The best-scoring paths from the reference source to the reference sink of
// a simplified sequence graph.
#pragma once

#include <vector>

#include "algo/assembler/HaplotypeInfo.h"

namespace GRAPH {

class SeqStringGraph;

/// Replaces result with at most K paths from the reference source to the
/// reference sink (a sink without outgoing edges), best first: bases the
/// concatenated vertex sequences, score the log10 of the product of each
/// edge's share of the weight leaving its vertex (a multiplicity counts at
/// least 0.5; edges to vertices that reach no sink count nothing), isRef when
/// every edge is a reference edge. Scores equal to 1e-8 tie and keep heap
/// order. Empty without a source. Renumbers the vertex ids 0 ... n - 1 in
/// vertex order. Each vertex is expanded once; on a cyclic graph an edge back
/// into a vertex being expanded contributes no path.
void findKBestPaths(SeqStringGraph& graph, int K, std::vector<HaplotypeInfo>& result);

}  // namespace GRAPH
