// Threads the sequences of one region (reference first) through a k-mer graph
// of one k-mer size: groups them by sample, computes their k-mer ids, finds
// the k-mers that repeat inside a sequence, and counts how many sequences
// support each edge, overall and per sample.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/ReadSequenceList.h"

class KMerFactory;

namespace GRAPH {

struct OccurrenceList;

class ReadSequenceKmerGraphBuilder {
public:
    using Vertex = SeqKmerGraph::Vertex;

    /// Bit of the flags of buildGraph and threadReads that writes the graph to
    /// standard error after each threaded sequence.
    static constexpr int kThreadingDumpFlag = 0x20;

    /// Computes the k-mer ids of every list entry of at least kmerSize bases,
    /// grouped by sample in order of first appearance. The factory and the
    /// list must outlive the builder and every graph it builds, and the list
    /// must not gain entries meanwhile (the builder keeps their addresses).
    /// startAtKnownVertex: a read starts at its first k-mer that already has a
    /// vertex (else at its first unique k-mer). The two unnamed arguments are
    /// accepted for the assemblers' call and not used. numPruningSamples
    /// becomes the graph's singleSampleCapacity. Stops with "kmerSize >= 1".
    ReadSequenceKmerGraphBuilder(KMerFactory& factory, const ReadSequenceList& list, int kmerSize,
                                 bool startAtKnownVertex, bool, char, int numPruningSamples,
                                 bool allowRepeatsInReference);
    ~ReadSequenceKmerGraphBuilder();
    ReadSequenceKmerGraphBuilder(const ReadSequenceKmerGraphBuilder&) = delete;
    ReadSequenceKmerGraphBuilder& operator=(const ReadSequenceKmerGraphBuilder&) = delete;

    /// The k-mer graph, k-mers that repeat inside a sequence getting one vertex
    /// per occurrence. No graph (and the prepared sequences are dropped) when
    /// the first sequence (the reference) repeats a k-mer and repeats are not
    /// allowed.
    std::unique_ptr<SeqKmerGraph> buildGraph(IdFactory& ids, int flags);
    /// A graph with exactly one vertex per distinct threaded k-mer.
    std::unique_ptr<SeqKmerGraph> threadReads(IdFactory& ids, int flags);

    /// For every prepared sequence and k-mer position p from its start whose
    /// k-mer maps to record r >= 0 in recordOfKmer (indexed by k-mer id),
    /// appends (sequence, p) to lists[r] for the reference and to
    /// lists[r + offset] otherwise. Stops when such a list does not exist.
    void mapReadsToKmerPath(const std::vector<int>& recordOfKmer, std::vector<OccurrenceList>& lists,
                            int offset) const;

    /// Per k-mer id: the number of sequences in which it repeats.
    const std::vector<uint32_t>& nonUniqueCount() const { return nonUniqueCount_; }
    /// Per k-mer id: its one shared vertex, or null.
    const std::vector<Vertex>& uniqueVertex() const { return uniqueVertex_; }

private:
    struct SampleGroup {
        const char* sampleKey;
        std::vector<std::unique_ptr<ReadSequenceWithKmerCache>> sequences;
    };

    std::unique_ptr<SeqKmerGraph> thread(IdFactory& ids, int flags, bool countRepeats);
    bool countNonUnique();
    void handleReadSequence(SeqKmerGraph& graph, const ReadSequenceWithKmerCache& seq);
    Vertex newVertex(SeqKmerGraph& graph, int64_t id);
    void raiseCountsBackwards(SeqKmerGraph& graph, Vertex v, const uint8_t* kmer, int offset, int32_t count);
    Vertex traceNextKmerNotFound(SeqKmerGraph& graph, Vertex current, const ReadSequenceWithKmerCache& seq,
                                 int64_t id);
    void dumpThreading(const SeqKmerGraph& graph, const char* sample, const ReadSequence& seq);
    void clearSequences();

    int kmerSize_;
    int numPruningSamples_;
    KMerFactory& factory_;
    int dumpCounter_ = 0;
    const ReadSequenceList& list_;
    std::vector<uint32_t> nonUniqueCount_;
    std::vector<Vertex> uniqueVertex_;
    std::vector<uint32_t> seenIn_, countedIn_;  // countNonUnique's stamps per k-mer id
    bool countBackwards_ = true;
    int64_t refSourceIdx = -1;  // k-mer id of the reference start; never re-entered
    bool allowRepeatsInReference_;
    bool startAtKnownVertex_;
    bool mergeAnyKmer_ = false;
    std::vector<SampleGroup> sampleGroups_;
};

}  // namespace GRAPH
