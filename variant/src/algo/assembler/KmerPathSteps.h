// How the multi-k assembler makes and grows its k-mer path graph: the
// conversion of a k-mer graph (only branch k-mers stay as records, every
// unbranched chain between them becomes one path), and the k-step that builds
// the graph of size k + 1 from the graph of size k alone, re-linking the
// paths through each branch k-mer by the bases around its occurrences.
#pragma once

#include <vector>

#include "algo/assembler/HaplotypeInfo.h"

class KMerFactory;

namespace GRAPH {
class KmerPathGraph;
class ReadSequenceKmerGraphBuilder;
class SeqKmerGraph;
}  // namespace GRAPH

/// Fills kmerPathGraph (reset, occurrence lists emptied) from kmerGraph: one
/// record per branch k-mer (a vertex without exactly one edge in and one out,
/// or a reference end), in vertex order; one path per edge leaving a branch
/// k-mer, carrying every base up to the next branch k-mer, with the first
/// edge's reference flag and its first and last edges' multiplicities as
/// counts; the occurrences of each record's k-mer in the reference and in
/// the other threaded sequences (factory: the ids, builder: the sequences).
/// Ends with set_refidx_start_end. The graph must have both reference ends
/// (assertions).
void convertKmerGraphToKmerPathGraph(const KMerFactory& factory, const GRAPH::SeqKmerGraph& kmerGraph,
                                     GRAPH::KmerPathGraph& kmerPathGraph,
                                     const GRAPH::ReadSequenceKmerGraphBuilder& builder);

/// What one k-step is told.
struct KmerPathStepSettings {
    /// Progress dumps on standard error.
    bool dumps = false;
    /// The step repairs a cycle: no local pruning.
    bool loopRepair = false;
    /// The step reduces complexity: a branch record with one path on a side
    /// keeps every link.
    bool complexityStep = false;
    /// Bases of removed isolated k-mers become extra haplotypes.
    bool keepIsolatedKmers = false;
    /// Isolated paths leave the graph as extra haplotypes.
    bool removeIsoPaths = false;
    /// Read-count pruning of links, with the expected allele fraction and
    /// its z threshold.
    bool localPrune = false;
    double af = 0.2;
    double localPruneZ = 2.0;
};

/// One k-step: fills next (reset to current's k + 1) from current, which is
/// not changed: every path keeps its bases (one record when it is k + 1
/// long, else a record at each end joined by it), and each branch record of
/// current becomes links between the records of its in- and out-paths that
/// the reference or a read passes through (or, in a complexity step, every
/// link of a record with one path on a side). Then paths are merged, records
/// left without paths removed and, with removeIsoPaths, isolated paths;
/// what is removed may go to extraHaps.
void fixupKmerPathGraph(const GRAPH::KmerPathGraph& current, GRAPH::KmerPathGraph& next,
                        std::vector<HaplotypeInfo>& extraHaps, const KmerPathStepSettings& settings);
