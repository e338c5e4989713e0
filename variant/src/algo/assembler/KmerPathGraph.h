// The compact graph of the multi-k assembler: nodes are k-mer records, edges
// are paths carrying every base from the first base of their start k-mer to
// the last base of their end k-mer. Everything is addressed by index; records
// and paths are never erased, only flagged not_valid, and the tables only grow
// at their ends, so indices and element addresses stay valid until reset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/HaplotypeInfo.h"

namespace GRAPH {

struct ReadSequence;

/// One k-mer position of one sequence.
struct Occurrence {
    const ReadSequence* sequence;
    int32_t position;
};

/// The occurrences of one k-mer; the first of a reference list gives the
/// k-mer's reference position.
struct OccurrenceList {
    std::vector<Occurrence> items;
};

struct KmerRecord {
    std::vector<int32_t> inEdges;   // path indices ending here
    std::vector<int32_t> outEdges;  // path indices starting here
    int32_t refOccurrences = -1;    // occurrence list on the reference, -1: none
    int32_t readOccurrences = -1;   // occurrence list in the other sequences
    bool isRef = false;
    bool not_valid = false;
    bool is_start = false;  // 'S': the reference source, occurring once on the reference
    bool is_end = false;    // 'E': the same for the sink
    uint8_t searchState = 0;  // 0 new, 1 on the search path, 2 finished
    // 32-bit: a 16-bit position wraps beyond 32,767 bases and misjudges indels.
    int32_t refPos = -1;
};

struct PathEdge {
    std::string seq;  // longer than kmerSize
    int32_t start_kmer_id = -1;
    int32_t end_kmer_id = -1;
    int64_t leftCount = 0;   // support at the start, set by the graph's builder
    int64_t rightCount = 0;  // support at the end
    bool isRef = false;
    bool not_valid = false;
    bool loop = false;  // 'L': closes a cycle found by hasLoop
};

class KmerPathGraph {
public:
    KmerPathGraph() = default;
    virtual ~KmerPathGraph() = default;

    /// Empties records and paths, forgets the reference ends and sets
    /// kmerSize; occurrence lists stay.
    void reset(int k);
    /// Appends an empty record; returns its index.
    int addKmer();
    /// Appends a path, taking seq over by swapping (the caller's string is left
    /// empty), and links it into both records. Stops unless seq is longer than
    /// kmerSize and both ids index records.
    void addPath(int start_kmer_id, int end_kmer_id, std::string& seq, bool isRef);
    /// Appends an empty occurrence list; returns its index.
    int addOccurrenceList();

    /// Sets refPos of every reference record from its first reference
    /// occurrence, and the 'S' / 'E' marks of the reference ends that occur once
    /// on the reference. Stops unless both ends are valid records.
    void set_refidx_start_end();
    /// Joins the two paths through every valid record other than the
    /// reference ends that has exactly one path in and one out (the lower
    /// index survives, reference only when both were); the record and the
    /// other path become not_valid.
    void mergePaths();
    /// Whether the valid records hold a cycle; marks each closing path 'L'.
    bool hasLoop();
    /// Whether some non-reference path reachable from the reference source
    /// advances more than maxIndel bases more or less than the reference does
    /// between its ends.
    bool hasLongIndel(int maxIndel);
    /// Number of paths from each start (a record without incoming paths, or
    /// the reference source) to a record without outgoing paths; saturates at
    /// the largest value rather than wrapping.
    uint64_t countHaplotypes();
    /// Replaces out with every path from a record without incoming paths to a
    /// record without outgoing paths; verbose writes each record's list to
    /// standard error. The count is unbounded: check countHaplotypes first.
    void getHaplotypes(std::vector<HaplotypeInfo>& out, bool verbose);

    /// Fills result with the indices of the valid paths the adaptive log-odds
    /// test judges errors, in index order. A path is judged at its start by
    /// the leftCounts of the paths leaving there when its start branches or
    /// is entered, and at its end by the rightCounts of the paths arriving
    /// there when its end branches or goes on.
    void adaptiveEdgeTest(std::vector<int>& result, int maxUnprunedVariants, double errorRate,
                          double logOddsThreshold, double seedingLogOddsThreshold);
    /// Runs the edge test with errorRate, runs it again with the rate it
    /// observed (the support of the rejected non-reference paths over
    /// max(leftCount, rightCount) x (k-mers on the path) summed over all valid
    /// paths; 0 when nothing was rejected), removes the paths rejected then
    /// (reference paths are spared) and the records left without paths
    /// (except the reference ends), and merges linear stretches.
    void adaptivePrune(int maxUnprunedVariants, double errorRate, double logOddsThreshold,
                       double seedingLogOddsThreshold);

    /// Text dump of the valid paths and records to out, then a consistency
    /// check of the records' path lists on standard error.
    void print(FILE* out) const;

    int kmerSize = 0;
    int ref_source = -1;
    int ref_sink = -1;
    std::deque<KmerRecord> kmers;
    std::deque<PathEdge> paths;
    std::deque<OccurrenceList> occurrenceLists;

private:
    bool validRecord(int i) const { return i >= 0 && (size_t)i < kmers.size() && !kmers[(size_t)i].not_valid; }
    void removePath(int e);
};

}  // namespace GRAPH
