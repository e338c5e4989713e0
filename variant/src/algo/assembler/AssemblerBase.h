// Base of the local assemblers: the settings both graph assemblers share, the
// assembly input built from a region's reads, the ranking of candidate
// haplotypes by the reads they explain, anchor stripping, the graph debug
// dumps and the thinning of a region's reads before assembly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algo/assembler/GenomeLoc.h"
#include "algo/assembler/HaplotypeInfo.h"
#include "algo/assembler/ReadSequenceList.h"

class AssemblyResultSet;
class Haplotype;
struct ReadClip;

namespace GRAPH {
class SeqKmerGraph;
class SeqStringGraph;
}  // namespace GRAPH

class AssemblerBase {
public:
    /// One haplotype's share of the region's read evidence (see evaluateHaps).
    struct HapCoverInfo {
        int32_t iH;          // index in the input vector
        int32_t o_cover;     // count of the entries it contains
        int32_t o_distinct;  // ... that no other input haplotype contains
        int32_t p_distinct;  // ... that no haplotype left when it was eliminated contains
        int32_t p_cover;     // running sum of p_distinct down to this record
    };

    AssemblerBase() = default;
    virtual ~AssemblerBase();
    AssemblerBase(const AssemblerBase&) = delete;
    AssemblerBase& operator=(const AssemblerBase&) = delete;

    /// Adds refHaplotype and then the assembled haplotypes of reads to results.
    virtual void runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& refHaplotype,
                                  AssemblyResultSet& results) = 0;

    /// The assembly input of one region: the reference (count 1), each given
    /// haplotype (count 1000), then the pieces of every clip without 'N' and
    /// without bases below minBaseQuality that are at least minKmerSize long,
    /// each with its k-mer range (the aligned part: soft-clipped ends left
    /// out). With anchorLength A > 0 every sequence is anchored: the
    /// reference and given haplotypes get A 'Z' at both ends and clips their
    /// pads as 'Z', all held in anchorBuffer. Entries point into the
    /// reference, the haplotypes, the reads and anchorBuffer, so the list must
    /// not outlive them nor the next call. A debug stream receives every clip.
    std::unique_ptr<GRAPH::ReadSequenceList> getReadSequenceList(const std::vector<ReadClip>& clips,
                                                                 const Haplotype& refHaplotype,
                                                                 const std::vector<const Haplotype*>& givenHaplotypes,
                                                                 FILE* debug, int minKmerSize);

    /// Inserts into hashes the hash (h = h * 33 + byte, 64-bit) of every
    /// k-mer of seq[0, len); nothing when len < k or k < 1.
    static void getKmerHashs(const char* seq, size_t len, int k, std::unordered_set<uint64_t>& hashes);

    /// Replaces ordered with one record per haplotype, best first: haplotypes
    /// are eliminated one at a time, each time the one explaining the fewest
    /// entries (by count) that no other remaining haplotype contains (ties: the
    /// smaller total, then the lower index), and listed in reverse order of
    /// elimination. An entry is contained when its segment occurs exactly in
    /// the haplotype. So the p_cover of record i is the count of entries that
    /// the first i + 1 records explain together. Entry counts must be >= 1.
    static void evaluateHaps(const GRAPH::ReadSequenceList& reads, const std::vector<const char*>& haps,
                             std::vector<HapCoverInfo>& ordered);

    /// Strips leading and trailing 'Z' anchors from every path; is_start and
    /// is_end tell whether the path had them.
    static void handleAnchor(std::vector<HaplotypeInfo>& paths);

    /// Whether the reference path of graph (from its reference source along the
    /// first outgoing reference edge of each vertex, anchors stripped when
    /// anchorLength is set) spells the reference haplotype's bases. A mismatch
    /// is logged (WARN) with the graph's k. A missing reference source or sink
    /// is a broken invariant (assertion).
    bool sanityCheckReferenceGraph(const GRAPH::SeqStringGraph& graph, const Haplotype& refHaplotype) const;

    /// The graph dumps: with debugGraphOutput the Graphviz text goes to the
    /// file graphDumpPath(name); otherwise, with verbosity bit value 4, "C ",
    /// the name and the text go to standard error; otherwise nothing.
    void dumpSeqKmerGraph(const GRAPH::SeqKmerGraph& graph, const std::string& name) const;
    void dumpSeqStringGraph(const GRAPH::SeqStringGraph& graph, const std::string& name) const;
    /// Whether dumps are on (debugGraphOutput or verbosity bit value 4).
    bool dumpsGraphs() const { return debugGraphOutput || (verbosity & 4); }
    /// Where a dump named name is written: name with every byte outside
    /// [A-Za-z0-9._:-] and a leading '.' replaced by '_', inside graphDumpDir
    /// (created on first use), so that a contig name cannot lead outside it.
    std::string graphDumpPath(const std::string& name) const;

    /// Sizes sampledReadFlag to reads and marks the reads to keep: every
    /// position of region ends up covered by at least min(its depth,
    /// targetCov) kept clips, the low-depth positions choosing first, so that
    /// the deep ones add as few reads as the random greedy choice allows. All
    /// are kept when there are at most targetCov reads (any negative
    /// targetCov), when region is empty, or when no position is deeper than
    /// targetCov. With pairAware, reads sharing a name pair up (1st with 2nd,
    /// 3rd with 4th...) and a kept read brings its mate.
    static void downSample2(const std::vector<ReadClip>& reads, std::vector<bool>& sampledReadFlag,
                            const GenomeLoc& region, int targetCov, bool pairAware);

    /// downSample2, then appends a copy of every kept clip to out in input
    /// order (out is not cleared).
    static void downSampleReads(const std::vector<ReadClip>& reads, std::vector<ReadClip>& out,
                                const GenomeLoc& region, int targetCov, bool pairAware);

    /// Replaces out by about reads.size() / factor reads spread evenly over
    /// their alignment starts: one bin per start position from the first
    /// start to region's end (starts at or after the end share the last bin,
    /// and a region ending before every start gives one bin), each bin capped
    /// so that the caps share out the target. With mateRescue every input
    /// read whose name was kept comes back, in input order. Then sets
    /// medianDepth to the median coverage of depthWindow [first, second) by
    /// the kept reads' alignments (0 for an empty window). When nothing is
    /// dropped (no reads, or a factor of 1 or less) out is a
    /// copy of reads and medianDepth is untouched.
    static void downSampleByStart(const std::vector<ReadClip>& reads, std::vector<ReadClip>& out,
                                  const GenomeLoc& region, int factor, int& medianDepth,
                                  std::pair<int32_t, int32_t> depthWindow, bool mateRescue);

    /// Write a Graphviz file after every stage and log the per-k decisions.
    bool debugGraphOutput = false;
    /// Bit value 4: graph dumps (to standard error without debugGraphOutput)
    /// and trace lines.
    int verbosity = 0;
    /// Bases below this quality end a read segment; the graph builder gets it too.
    int minBaseQuality = 10;
    /// Non-reference chains whose edges all stay below this count are pruned.
    int pruneFactor = 2;
    /// Upper bound of an estimated prune factor.
    int maxPruneFactor = 15;
    /// 'Z' anchor characters around anchored sequences; 0: no anchors.
    int anchorLength = 0;
    /// The anchored sequences of the current region, back to back.
    std::vector<char> anchorBuffer;
    /// Directory of the debug Graphviz files: a debug directory of the
    /// caller's choosing or the run's temporary directory.
    std::string graphDumpDir = "assembly_graphs";

private:
    std::vector<uint8_t> qualScratch_;
};
