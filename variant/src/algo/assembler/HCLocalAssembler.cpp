/*
 * Turns a region's sequences into candidate haplotypes: one k-mer graph per size is built,
 * filtered, pruned and converted to a sequence graph, whose best paths are then compared with the
 * reference. runLocalAssembly drives this through assembleAllKmerSizes, which calls
 * assembleKmerSize for each size and, unless cleanup is skipped, ends in cleanupSequenceGraph;
 * findBestPaths runs last. The assembly results own the graphs and the path search only borrows
 * them. A null result means a size gave nothing, so larger sizes may be tried, while a FAILED
 * result counts as a result and prevents that.
 */
#include "algo/assembler/HCLocalAssembler.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Assembler_internal.h"
#include "algo/assembler/BestPaths.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/KmerGraphPruning.h"
#include "algo/assembler/PathCigar.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"
#include "base/Timer.h"

using GRAPH::SeqKmerGraph;
using GRAPH::SeqStringGraph;

// Takes over the graph, which is null when the reference is shorter than k, so the status has to
// be looked at before the graph is used.
AssemblyResult::AssemblyResult(AssemblyStatus status, std::unique_ptr<SeqStringGraph> graph)
    : status(status), graph(std::move(graph)) {}

// Defined here because deleting the owned graph needs its complete type.
AssemblyResult::~AssemblyResult() = default;

namespace {

// Too few k-mers have a vertex of their own against the k-mers that repeat
// inside some sequence: such a graph is mostly repeats.
bool lowComplexity(const GRAPH::ReadSequenceKmerGraphBuilder& builder) {
    const auto& nonUnique = builder.nonUniqueCount();
    const auto& unique = builder.uniqueVertex();
    int64_t repeated = 0, owning = 0;
    // Adds one per non-zero entry, whatever its value, so a k-mer repeated fifty times weighs no
    // more than one repeated twice.
    for (uint32_t c : nonUnique) repeated += c != 0;
    for (auto v : unique) owning += v != SeqKmerGraph::null_vertex();
    // With 10 repeated k-mers, 39 owning ones make the graph low in complexity and 40 do not.
    // Without repeats the result is false, even when nothing owns a vertex.
    return owning < 4 * repeated;
}

// Removes every vertex not connected to the reference source, edge
// direction aside; everything when there is no source.
void keepReferenceComponent(SeqStringGraph& g) {
    using V = SeqStringGraph::Vertex;
    const V source = g.get_ref_source();
    std::vector<V> doomed;
    if (source != g.null_vertex()) {
        // The marks live in the graph itself, so they are reset first; a vertex left black earlier
        // would be neither visited nor removed.
        for (V v : g.vertexList()) g.color(v) = boost::white_color;
        std::vector<V> stack;
        stack.reserve(std::max<size_t>(1, g.vertexCount() / 2));
        stack.push_back(source);
        // Vertices turn black when pushed, not when popped, so each enters the stack at most once
        // and cycles end the walk.
        g.color(source) = boost::black_color;
        while (!stack.empty()) {
            const V v = stack.back();
            stack.pop_back();
            auto visit = [&](V w) {
                if (g.color(w) == boost::black_color) return;
                g.color(w) = boost::black_color;
                stack.push_back(w);
            };
            for (auto e : g.outEdges(v)) visit(g.target(e));
            // Incoming edges are followed too, so a branch that only leads into the reference is
            // kept at this stage.
            for (auto e : g.inEdges(v)) visit(g.source(e));
        }
    }
    // Vertices are gathered first and removed afterwards, so the vertex list is not changed while
    // it is being iterated.
    for (V v : g.vertexList())
        if (source == g.null_vertex() || g.color(v) != boost::black_color) doomed.push_back(v);
    for (V v : doomed) g.removeVertex(v);
}

}  // namespace

void HCLocalAssembler::runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& refHaplotype,
                                        AssemblyResultSet& results) {
    // Added before any assembly, so the reference haplotype is submitted even when no k-mer size
    // gives a graph.
    results.add(&refHaplotype);
    std::vector<std::unique_ptr<AssemblyResult>> assembled;
    {
        static Timer* const timer = getTimer("\"assemble\"");
        TimerScope t(timer);
        assembleAllKmerSizes(reads, refHaplotype, assembled);
    }
    // Borrowed from assembled, which lives until this function returns. The loop below tests the
    // status before dereferencing the graph, because a FAILED result can hold a null one.
    std::vector<SeqStringGraph*> graphs;
    {
        static Timer* const timer = getTimer("\"checkGraph\"");
        TimerScope t(timer);
        // A graph whose reference path does not spell the reference would
        // place its haplotypes wrongly: it is left out.
        for (const auto& r : assembled)
            if (r->status == AssemblyResult::ASSEMBLED && sanityCheckReferenceGraph(*r->graph, refHaplotype))
                graphs.push_back(r->graph.get());
    }
    static Timer* const timer = getTimer("\"findHaplotype\"");
    TimerScope t(timer);
    findBestPaths(graphs, refHaplotype, results);
}

void HCLocalAssembler::assembleAllKmerSizes(const GRAPH::ReadSequenceList& reads, const Haplotype& refHaplotype,
                                            std::vector<std::unique_ptr<AssemblyResult>>& out) {
    // Besides having nothing to do, an empty list would make the max_element dereference below
    // invalid.
    if (!kmerSizes || kmerSizes->empty()) return;
    for (int k : *kmerSizes)
        if (auto r = assembleKmerSize(reads, refHaplotype, k, lowComplexityAllowed, allowRepeatedReferenceKmers))
            out.push_back(std::move(r));
    // A FAILED result also makes out non-empty, so a reference shorter than one of the listed
    // sizes is enough to prevent the larger sizes from being tried.
    if (!out.empty() || lowComplexityAllowed) return;
    // Listed sizes 10 and 25 lead to 35, 45, 55, 65, 75 and 85, with the relaxed rules at 85 only.
    // A size above the reference length gives a FAILED result, which is not null and therefore
    // ends the loop as well.
    int k = *std::max_element(kmerSizes->begin(), kmerSizes->end());
    for (int attempt = 1; attempt <= 6; ++attempt) {
        k += 10;
        const bool last = attempt == 6;
        if (auto r = assembleKmerSize(reads, refHaplotype, k, last, last || allowRepeatedReferenceKmers)) {
            out.push_back(std::move(r));
            return;
        }
    }
}

// Runs the chain selection twice: first with the configured error rate, then with a rate estimated
// from what the first pass chose. Only the second selection leads to deletions here. Both
// selections point into chains, so that vector must stay unchanged until deleteChains has run.
void HCLocalAssembler::adaptivePrune(SeqKmerGraph& graph) {
    std::vector<GRAPH::Chain> chains;
    GRAPH::collectChains(graph, chains);
    std::vector<const GRAPH::Chain*> first;
    GRAPH::adaptivePruneChains(graph, chains, first, pruneMaxVars, pruneInitErr, pruneMinLod, pruneMinSeedLod);
    // The error rate this region shows: the weight where the first pass cut
    // chains off, against all chain weight.
    double cut = 0, all = 0;
    // Each chain chosen by the first pass contributes the multiplicity of its last edge only,
    // whereas the total below sums every edge of every chain.
    for (const GRAPH::Chain* c : first) cut += graph.data(c->edges.back().edge).multiplicity;
    for (const GRAPH::Chain& c : chains)
        for (const auto& link : c.edges) all += graph.data(link.edge).multiplicity;
    std::vector<const GRAPH::Chain*> second;
    // A cut weight of 3 against a total of 600 gives a rate of 0.005. The lower bound of 1 on the
    // divisor avoids dividing by zero when the chains carry no weight.
    GRAPH::adaptivePruneChains(graph, chains, second, pruneMaxVars, cut / std::max(all, 1.0), pruneMinLod,
                               pruneMinSeedLod);
    std::vector<const GRAPH::Chain*> doomed;
    for (const GRAPH::Chain* c : second) {
        // One reference edge is enough to spare a whole chain, so this deletion cannot break the
        // reference path however weak its support is.
        const bool ref = std::any_of(c->edges.begin(), c->edges.end(),
                                     [&](const GRAPH::Chain::Link& l) { return graph.data(l.edge).isRef; });
        if (!ref) doomed.push_back(c);
    }
    GRAPH::deleteChains(graph, doomed);
}

std::unique_ptr<AssemblyResult> HCLocalAssembler::assembleKmerSize(const GRAPH::ReadSequenceList& reads,
                                                                   const Haplotype& refHaplotype, int k,
                                                                   bool lowComplexityOk, bool repeatsOk) {
    // Tested before k < 1, and it returns a FAILED result instead of null, which the caller stores
    // as a result of this size.
    if ((int64_t)refHaplotype.len < k) return std::make_unique<AssemblyResult>(AssemblyResult::FAILED, nullptr);
    if (k < 1) return nullptr;
    // Built only when graphs are dumped, since toString asserts that the contig name is set.
    const std::string prefix = dumpsGraphs() ? refHaplotype.loc.toString() : std::string();
    auto dumpName = [&](const char* stage) { return prefix + "-sequenceGraph." + std::to_string(k) + stage; };

    // Shared by the builder and the dangling-chain merger below, so it is declared ahead of both
    // and outlives them.
    KMerFactory factory;
    GRAPH::ReadSequenceKmerGraphBuilder builder(factory, reads, k, !recoverDanglingBranches, debugGraphOutput,
                                                (char)minBaseQuality, singleSampleCapacity, repeatsOk);
    std::unique_ptr<SeqKmerGraph> graph;
    {
        static Timer* const timer = getTimer("\"assemble_buildGraph\"");
        TimerScope t(timer);
        graph = builder.buildGraph(kmerGraphIds, verbosity);
    }
    if (!graph) return nullptr;
    dumpSeqKmerGraph(*graph, dumpName(".0.0.raw_readthreading_graph.dot"));

    const char* rejection = nullptr;
    {
        static Timer* const timer = getTimer("\"assemble_kg_op1\"");
        TimerScope t(timer);
        // The cycle test runs once, either here or after pruning. Testing later lets a graph
        // through whose cycle disappears with the pruned chains. The complexity test reads the
        // builder's counts, not the graph.
        if (!checkCyclesAfterPruning && graph->hasCycles()) {
            rejection = "it contains a cycle";
        } else if (!lowComplexityOk && lowComplexity(builder)) {
            rejection = "it does not produce a graph with enough complexity";
        } else {
            if (adaptivePruning)
                adaptivePrune(*graph);
            else
                GRAPH::pruneLowWeightChains(*graph, pruneFactor);
            dumpSeqKmerGraph(*graph, dumpName(".0.0.pruneLowWeightChains.dot"));
            if (checkCyclesAfterPruning && graph->hasCycles()) rejection = "it contains a cycle";
        }
        if (rejection && debugGraphOutput)
            hcAssemblerLogger().log(Logger::kInfo, "Not using kmer size of %d in read threading assembler because %s",
                                    k, rejection);
    }
    // Null, unlike FAILED, leaves the caller free to go on to larger sizes.
    if (rejection) return nullptr;
    {
        static Timer* const timer = getTimer("\"assemble_kg_op2\"");
        TimerScope t(timer);
        if (recoverDanglingBranches) {
            GRAPH::SeqKmerGraphDanglingChainMerger merger(factory, *graph);
            // pruneFactor is used here even when adaptive pruning replaced it above. Heads are
            // recovered afterwards, on the graph that the tail step has already changed.
            merger.recoverDanglingTails(pruneFactor, minDanglingBranchLength);
            dumpSeqKmerGraph(*graph, dumpName(".0.0.recoverDanglingTails.dot"));
            merger.recoverDanglingHeads(pruneFactor, minDanglingBranchLength);
            dumpSeqKmerGraph(*graph, dumpName(".0.0.recoverDanglingHeads.dot"));
        }
    }
    {
        static Timer* const timer = getTimer("\"assemble_kg_op3\"");
        TimerScope t(timer);
        // The builder always stores both ends of the threaded reference and
        // no step above removes them; checked rather than trusted.
        if (graph->storedRefSource() == graph->null_vertex() || graph->storedRefSink() == graph->null_vertex())
            return nullptr;
        if (pruneToReferencePaths) {
            GRAPH::SeqBaseGraphUtil<GRAPH::MultiSampleKmerVertex, GRAPH::MultiSampleEdge>::removePathsNotConnectedToRef(
                *graph);
            dumpSeqKmerGraph(*graph, dumpName(".0.1.cleaned_readthreading_graph.dot"));
        }
    }
    std::unique_ptr<SeqStringGraph> sequenceGraph;
    {
        static Timer* const timer = getTimer("\"assemble_sg_create\"");
        TimerScope t(timer);
        sequenceGraph = GRAPH::toSequenceGraph(*graph, seqGraphIds);
        dumpSeqStringGraph(*sequenceGraph, dumpName(".0.1.initial_seqgraph.dot"));
    }
    // This exit reports ASSEMBLED without trimming, simplifying or checking the reference ends
    // again; runLocalAssembly still compares the reference path with the reference before using
    // the graph.
    if (skipSeqGraphCleanup)
        return std::make_unique<AssemblyResult>(AssemblyResult::ASSEMBLED, std::move(sequenceGraph));
    static Timer* const timer = getTimer("\"assemble_sg_clean\"");
    TimerScope t(timer);
    if (debugGraphOutput)
        hcAssemblerLogger().log(Logger::kInfo, "Using kmer size of %d in read threading assembler", k);
    dumpSeqStringGraph(*sequenceGraph, dumpName(".0.2.initial_seqgraph.dot"));
    sequenceGraph->trimNonReferenceEnds();
    const AssemblyResult::AssemblyStatus status = cleanupSequenceGraph(*sequenceGraph);
    return std::make_unique<AssemblyResult>(status, std::move(sequenceGraph));
}

// The order matters: chains are zipped and unconnected parts dropped before the first
// simplification, and the reference ends are checked before the paths between them are selected.
// On an early return the graph stays as far as it got, and the status tells the caller not to use
// it.
AssemblyResult::AssemblyStatus HCLocalAssembler::cleanupSequenceGraph(SeqStringGraph& g) {
    const std::string prefix = "sequenceGraph." + std::to_string(g.kmerSize()) + ".";
    const bool verbose = (verbosity & 4) != 0;
    dumpSeqStringGraph(g, prefix + "1.dot");
    SeqStringGraph::zipLinearChains(g);
    dumpSeqStringGraph(g, prefix + "2.zipped.dot");
    g.removeSingletonOrphanVertices();
    dumpSeqStringGraph(g, prefix + "3.removeSingletonOrphanVertices.dot");
    keepReferenceComponent(g);
    dumpSeqStringGraph(g, prefix + "3.pruned.dot");
    if (!SeqStringGraph::simplifyGraph(verbose, g, graphDumpPath(prefix + "1_"), INT_MAX))
        return AssemblyResult::FAILED;
    dumpSeqStringGraph(g, prefix + "4.merged.dot");
    // Checked again after simplification has reshaped the graph, because the next step keeps paths
    // by their connection to these two ends.
    if (g.get_ref_source() == g.null_vertex() || g.get_ref_sink() == g.null_vertex())
        return AssemblyResult::NO_REFERENCE_ENDS;
    GRAPH::SeqBaseGraphUtil<GRAPH::SeqStringVertex, GRAPH::SimpleEdge>::removePathsNotConnectedToRef(g);
    // Removing paths can leave vertices that now follow each other without branching, so
    // simplification gets a second round.
    if (!SeqStringGraph::simplifyGraph(verbose, g, graphDumpPath(prefix + "2_"), INT_MAX))
        return AssemblyResult::FAILED;
    // The path search needs an edge: a lone vertex gets an empty successor.
    if (g.vertexCount() == 1) {
        // The vertex is copied out before addVertex changes the list it came from.
        const auto only = *g.vertexList().begin();
        const auto end = g.addVertex(std::string());
        // The new edge is marked as reference so that the reference path runs on to the new sink;
        // the empty sequence leaves the spelled bases unchanged.
        g.addOrUpdateEdge(only, end, GRAPH::SimpleEdge(0, true));
    }
    dumpSeqStringGraph(g, prefix + "5.final.dot");
    return AssemblyResult::ASSEMBLED;
}

void HCLocalAssembler::findBestPaths(const std::vector<SeqStringGraph*>& graphs, const Haplotype& refHaplotype,
                                     AssemblyResultSet& results) {
    // Nothing can be aligned to an empty reference, so results keeps only what was added earlier.
    if (refHaplotype.len == 0) {
        hcAssemblerLogger().log(Logger::kWarn, "Warning in Smith-Waterman: zero ref length");
        return;
    }
    const bool trace = debugGraphOutput || (verbosity & 4);
    for (SeqStringGraph* graph : graphs) {
        std::vector<HaplotypeInfo> paths;
        GRAPH::findKBestPaths(*graph, maxPathsPerGraph, paths);
        // Runs before any path is compared or aligned, so the steps below see the paths as it
        // leaves them.
        if (anchorLength != 0) handleAnchor(paths);
        static Timer* const timer = getTimer("\"assemble_computecigar\"");
        TimerScope t(timer);
        // Points into paths, which must not grow or be reordered until the loop over the
        // alternatives is done.
        std::vector<const HaplotypeInfo*> alternatives;
        for (const HaplotypeInfo& p : paths) {
            // Only a reference path that spells the reference is one; any
            // other all-reference path (a repeat walked twice) is aligned.
            const bool isReference = p.isRef && p.bases.size() == refHaplotype.len &&
                                     memcmp(p.bases.data(), refHaplotype.bases, refHaplotype.len) == 0;
            if (!isReference) {
                alternatives.push_back(&p);
                continue;
            }
            Haplotype h;
            describePath(h, p, refHaplotype);
            // The bases equal the reference, so no alignment is needed: a 300-base reference
            // simply gets 300M.
            h.cigar.append((uint32_t)h.len, CigarOperator::M);
            results.add(&h);
        }
        if (alternatives.empty()) continue;
        std::vector<CigarUtils::PathBases> sequences;
        // Kept in the order of alternatives, because the loop below pairs cigars[i] with
        // alternatives[i].
        for (const HaplotypeInfo* p : alternatives) sequences.emplace_back(p->bases.data(), p->bases.size());
        const std::vector<Cigar> cigars =
            CigarUtils::calculatePathCigars(refHaplotype.bases, refHaplotype.len, sequences);
        for (size_t i = 0; i < alternatives.size(); ++i) {
            const Cigar& c = cigars[i];
            const int32_t covered = c.getReferenceLength();
            // For a 300-base reference, 100M2D198M covers all 300 bases and passes, while 298M
            // covers 298 and is dropped. Inserted bases add nothing to the covered length. A
            // reference shorter than 30 bases therefore never gains an alternative haplotype here.
            if (c.empty() || hasSkippedRegion(c) || covered <= 29 || covered != (int32_t)refHaplotype.len) continue;
            Haplotype h;
            describePath(h, *alternatives[i], refHaplotype);
            h.isRef = false;  // a reference path that does not spell the reference
            h.cigar = c;
            results.add(&h);
            if (trace)
                hcAssemblerLogger().log(Logger::kInfo, "Adding haplotype %s from graph with kmer %d",
                                        c.toString().c_str(), graph->kmerSize());
        }
    }
}
