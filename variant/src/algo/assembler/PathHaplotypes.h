// Haplotypes from the source-to-sink paths of a k-mer path graph: the paths
// are limited by read coverage, stripped of anchors and given CIGARs against
// the reference haplotype. Paths that reach the reference on one side only
// (dangling paths, kept where reads run off the graph) are aligned locally
// and either completed with reference sequence or kept with a soft-clipped
// loose end. Two ways exist: every path against the reference (computeCigar),
// or a greedy growth where each path is aligned to the haplotype added last
// and carried over to the reference (computeCigarIterative).
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "algo/assembler/HaplotypeInfo.h"
#include "algo/assembler/SWPairwiseAlignment.h"

class AssemblyResultSet;
class Haplotype;

namespace GRAPH {
class KmerPathGraph;
class ReadSequenceList;
}  // namespace GRAPH

/// Match 1, mismatch -4, gap open -6, gap extend -1: the local alignment of
/// dangling paths.
extern const SMITHWATERMAN::Parameters DANGLING_SW_PARAMETERS;

/// The assembler settings selectHaplotype reads.
struct HaplotypeSelection {
    /// Paths kept by the coverage ranking.
    int maxHapCnt = 128;
    /// K of collectSoftClipKmers and of the dangling-end tests.
    int minKmerSize = 10;
    /// Re-align dangling paths whose alignment leaves an inner soft clip.
    bool realignInnerClips = false;
    /// End k-mers of a dangling path tested against the reads' soft clips;
    /// below 1, both ends count as supported.
    int danglingKmerCount = 0;
    /// Read support an unsupported dangling path needs for the clipping alignment.
    int pruneFactor = 2;
    /// Bit value 4: trace lines on standard error.
    int verbosity = 0;
    /// Non-zero: the paths carry 'Z' anchors.
    int anchorLength = 0;
    /// computeCigarIterative instead of computeCigar.
    bool iterativeCigar = true;
};

/// The haplotypes of a k-mer path graph: its source-to-sink paths followed by
/// extraHaplotypes; beyond maxHapCnt paths only the first maxHapCnt of the
/// coverage ranking (AssemblerBase::evaluateHaps) stay, unless read segments
/// x paths reach 100,000,000 (a warning, and all stay). Then anchors are
/// stripped and the CIGARs computed into results, which must already hold
/// the reference haplotype. An empty reference gives a warning and nothing.
void selectHaplotype(const HaplotypeSelection& settings, GRAPH::KmerPathGraph& graph,
                     const std::vector<HaplotypeInfo>& extraHaplotypes, const Haplotype& refHaplotype,
                     AssemblyResultSet& results, const GRAPH::ReadSequenceList& reads);

/// Inserts the hashes (AssemblerBase::getKmerHashs) of the k-mers at the
/// soft-clipped ends of every read segment longer than K: the head from the
/// segment start to K - 1 bases past its k-mer start, the tail from K bases
/// before its k-mer end (the whole segment when that lies before the start).
/// Verbosity bit value 4 traces each window.
void collectSoftClipKmers(const GRAPH::ReadSequenceList& reads, int K, std::unordered_set<uint64_t>& hashes,
                          int verbosity);

/// Adds the reference path (one M; a length other than the reference's is a
/// broken invariant) and every other path whose CIGAR against the reference
/// covers its whole length (30 bases or more) without N. A dangling path is
/// aligned locally (with a clipping alignment whose clips may turn back into
/// matches when neither end's k-mers are among the reads' soft clips and
/// minSupport reads are its alone), then either re-aligned with its inner
/// soft clips kept (realignInnerClips) or completed with reference bases.
/// Edits the paths' bases: completed paths are extended, others emptied.
void computeCigar(const GRAPH::ReadSequenceList& reads, std::vector<HaplotypeInfo>& paths, AssemblyResultSet& results,
                  const Haplotype& refHaplotype, int K, bool realignInnerClips, int danglingKmerCount, int minSupport,
                  int verbosity);

/// Grows the haplotypes greedily: each pass aligns every path not yet taken
/// to the haplotype added last, each path keeps its best alignment so far,
/// and the best (paths anchored at both ends before any dangling path) is
/// completed with its target's bases, carried to the reference through the
/// target's CIGAR, normalised and added. results must hold exactly the
/// reference haplotype (assertion). Alignments covering fewer than 30
/// reference bases never count. Paths whose q-grams bound their score to the
/// new haplotype by their best so far are aligned only when they could win
/// the pass, with the same results (the trace, verbosity bit 4, lists every
/// alignment).
void computeCigarIterative(const std::vector<HaplotypeInfo>& paths, AssemblyResultSet& results,
                           const Haplotype& refHaplotype, int verbosity);

/// Rebuilds hap's CIGAR base by base against the reference: runs of
/// mismatches become M of their length, unequal stretches M plus a trailing
/// I or D, and differences at hap's first or last bases soft clips (a
/// leading one moves the start). Sets the end from the new CIGAR.
void normalizeHapCigar(const Haplotype& refHaplotype, Haplotype& hap);
