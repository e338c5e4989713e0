// Clustering of the run's sorted signatures into candidates: groups cut at
// position jumps (one pool task each), per group one-read joins and
// normalisation of insertions and deletions, a scan merging close
// neighbours, then agglomerative merging of the closest pairs that never
// joins two clusters sharing a read. Every final junction candidate is
// annotated with coverage, spreads and status bits; linked breakends around
// aligned segments add insertions afterwards.
#pragma once

#include "algo/sv/longread/LongReadSV.h"
#include "algo/sv/longread/SvCandidate.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

class thread_coop;

class SvCluster {
public:
    // Per contig: position -> (candidate index, side) of every end there.
    using BreakendIndex = std::vector<std::map<uint32_t, std::vector<std::pair<size_t, int>>>>;

    SvCluster(const SvContigs& contigs, const LongReadSV::Param& param, const std::vector<std::vector<uint64_t>>& coverage,
              uint64_t averageReadLength, thread_coop* pool, int32_t debug);

    // Appends the candidates of the sorted signatures to out, group by group
    // in group order whatever the pool's size.
    void cluster(const std::deque<SvEdgeSignature>& signatures, std::deque<SVCandidate>& out);
    // Clusters signatures [first, last) as group g.
    void cluster_fine(size_t g, const std::deque<SvEdgeSignature>& signatures, size_t first, size_t last,
                      std::deque<SVCandidate>& out) const;
    // Merges runs of close neighbours of the sorted in.
    void cluster_scan(const std::deque<SVCandidate>& in, std::deque<SVCandidate>& out) const;
    // Merges closest pairs first, never two clusters sharing a read; appends
    // the annotated roots. candidates grows by the merge results.
    void cluster_tree(std::deque<SVCandidate>& candidates, std::deque<SVCandidate>& out) const;
    // Coverage next to both ends, spreads of the reads, status bits.
    void annotate(SVCandidate& c) const;
    // 1000 for candidates of different contigs, orientations, split flag or
    // kind; otherwise the position and size differences relative to size.
    double distance(const SVCandidate& a, const SVCandidate& b) const;
    // Adds the insertions that links (clustered segments) imply between the
    // breakends around them, merging each into a close junction candidate
    // where there is one.
    void generate_sv(std::deque<SVCandidate>& candidates) const;

    // The split candidates with an end at [from, to] on tid of orientation ori.
    static void queryBreakends(const BreakendIndex& index, const std::deque<SVCandidate>& candidates, int32_t tid,
                               uint64_t from, uint64_t to, bool ori, std::set<size_t>& result);

private:
    void sortCandidates(std::deque<SVCandidate>& list) const;
    void scanAndTree(std::deque<SVCandidate>& list, std::deque<SVCandidate>& out) const;
    std::string text(const SVCandidate& c) const;
    std::string text(const SvEdgeSignature& s) const;

    const SvContigs& contigs_;
    const LongReadSV::Param* param_;
    const std::vector<std::vector<uint64_t>>& contig_coverage;
    uint64_t avgReadLength_;
    thread_coop* pool_;
    int32_t debug_;
};
