// The read-threading assembler: for each k-mer size of a list it threads the
// region's sequences through a k-mer graph, rejects the graph when it has a
// cycle or too little complexity, prunes it, recovers dangling branches,
// turns it into a sequence graph and cleans that up; the best source-to-sink
// paths of every usable graph become haplotypes with a CIGAR against the
// reference haplotype. One assembler serves one assembly task on one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyResult.h"
#include "algo/assembler/IdFactory.h"

class HCLocalAssembler : public AssemblerBase {
public:
    /// kmerSizes is borrowed and must outlive the assembler.
    explicit HCLocalAssembler(const std::vector<int>* kmerSizes) : kmerSizes(kmerSizes) {}

    /// Adds refHaplotype, assembles every k-mer size, and adds the best paths
    /// of every assembled graph whose reference path spells the reference.
    void runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& refHaplotype,
                          AssemblyResultSet& results) override;

    /// One result per listed size that gave one (FAILED ones included). When
    /// none did and lowComplexityAllowed is off, sizes max + 10 ... max + 60
    /// are tried in turn until one gives a result; only max + 60 skips the
    /// complexity test and allows repeated reference k-mers.
    void assembleAllKmerSizes(const GRAPH::ReadSequenceList& reads, const Haplotype& refHaplotype,
                              std::vector<std::unique_ptr<AssemblyResult>>& out);

    /// The graph of one k-mer size: FAILED for a reference shorter than k;
    /// null when the builder gives no graph or the graph holds a cycle or (unless
    /// lowComplexityOk) too few unique k-mers; otherwise the cleaned-up
    /// sequence graph with its status.
    std::unique_ptr<AssemblyResult> assembleKmerSize(const GRAPH::ReadSequenceList& reads,
                                                     const Haplotype& refHaplotype, int k, bool lowComplexityOk,
                                                     bool repeatsOk);

    /// Zips chains, drops what does not touch the reference source, simplifies,
    /// keeps the paths between the reference ends and simplifies again; a
    /// single vertex gains an empty successor behind a reference edge.
    /// FAILED when simplification does not settle, NO_REFERENCE_ENDS without
    /// a reference source or sink, else ASSEMBLED.
    AssemblyResult::AssemblyStatus cleanupSequenceGraph(GRAPH::SeqStringGraph& graph);

    /// The best maxPathsPerGraph paths of each graph as haplotypes: the
    /// reference path with one M, every other path with its path CIGAR when
    /// that covers the whole reference (30 bases or more) without N.
    void findBestPaths(const std::vector<GRAPH::SeqStringGraph*>& graphs, const Haplotype& refHaplotype,
                       AssemblyResultSet& results);

    int maxPathsPerGraph = 128;
    bool recoverDanglingBranches = true;
    int minDanglingBranchLength = 4;
    const std::vector<int>* kmerSizes;
    /// The first pass skips the complexity test, and no larger sizes are tried.
    bool lowComplexityAllowed = false;
    /// Per-sample capacity of every k-mer graph edge (greater than 0).
    int singleSampleCapacity = 1;
    bool pruneToReferencePaths = true;
    bool skipSeqGraphCleanup = false;
    bool allowRepeatedReferenceKmers = false;
    bool checkCyclesAfterPruning = false;
    GRAPH::IdFactory kmerGraphIds;
    GRAPH::IdFactory seqGraphIds;
    /// Adaptive chain pruning instead of the prune factor, with its settings.
    bool adaptivePruning = false;
    double pruneInitErr = 0.001;
    double pruneMinLod = 1.0;
    double pruneMinSeedLod = 4.0;
    int pruneMaxVars = 100;

private:
    void adaptivePrune(GRAPH::SeqKmerGraph& graph);
};
