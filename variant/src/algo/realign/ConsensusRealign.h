// Consensus realignment of one target: alternative consensus sequences of
// the target's reference window are built from known indels and from reads
// carrying exactly one indel; every read is scored against every consensus
// by quality-weighted mismatches at its best placement; the consensus with
// the smallest sum wins, and the reads move onto it when the improvement
// over their present alignments is large enough and creates no new mismatch
// columns. Scoring of large targets is split into tasks on the pool, with the
// same outcome as the serial scoring.
//
// Window indices below are reference positions minus left, the window's
// first position.
#pragma once

#include "algo/assembler/Cigar.h"
#include "base/Contig.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class AlignedRead;
class FAHandle;
class Read;
class VCFCache;
class thread_coop;
struct TargetEvent;

struct Consensus {
    int32_t position = 0;      // window index where cigar starts
    int64_t mismatchSum = 0;
    Cigar cigar;               // the consensus against the window from position on
    std::string sequence;      // the whole window with the indel applied

    // "Consensus(position:sequence:cigar:mismatchSum)".
    std::string toString() const;
};

// What scoring reads of a read, taken on the engine's thread so that pool
// tasks never decode bases of the read cache.
struct ScoredRead {
    const uint8_t* bases = nullptr;
    const uint8_t* quals = nullptr;
    int32_t length = 0;
    int32_t start = 0;            // aligned start
    int32_t leadingClip = 0;      // soft clips
    int32_t trailingClip = 0;
    int64_t mismatchScore = 0;    // at its old start against the window
    int64_t alignedScore = 0;     // of its aligned blocks as aligned
    bool duplicate = false;
};

ScoredRead scoredRead(Read& read, int32_t leadingClip, int32_t trailingClip);

// Placements of reads onto one consensus: (read index, window index).
using Placements = std::vector<std::pair<int32_t, int32_t>>;

// Quality sum of the mismatching nucleotides of the read's unclipped bases
// laid on sequence from index start - left + offset; 99 per base past the
// sequence's end. After every fourth compared base a sum above bound is
// returned at once, without the 99s.
int64_t mismatchQualitySum(const ScoredRead& read, std::string_view sequence, int32_t left, int32_t offset,
                           int64_t bound);
// Quality sum of the bases of the read's M, = and X blocks that differ from
// the window as the read is aligned (bases outside the window are skipped).
int64_t alignedMismatchQualitySum(Read& read, std::string_view window, int32_t left);

// The window with REF (refLen bases at locus) replaced by alt, and its cigar
// from position 0. Throws RuntimeError when the lengths are equal.
Consensus createConsensus(std::string_view window, int32_t left, int32_t locus, int32_t refLen, std::string_view alt);
// The window with the read's one indel applied, from the read's cigar (S,
// H, P and B skipped); false unless the cigar has exactly one indel, fits the
// window and inserts only nucleotides.
bool createConsensusFromRead(std::string_view window, int32_t left, AlignedRead& read, Consensus& out);

// The cigar with its one indel moved left as far as equal bases allow (cigar
// at ref[ri] and bases[qi]); = and X become M. Unchanged with no indel or
// several, or when the indel's stretch does not fit the sequences.
Cigar leftAlignIndel(const Cigar& cigar, std::string_view ref, std::string_view bases, int32_t ri, int32_t qi);

// The best consensus (its index, -1 without consensuses) and its placements.
// Sets the mismatch sums; a consensus stops scoring once its sum passes the
// best one's. The first consensus with the smallest sum wins.
int32_t findBestConsensus(std::string_view window, int32_t left, const std::vector<ScoredRead>& reads,
                          std::vector<Consensus>& consensuses, Placements& placements);
// The same, with consecutive ranges of ceil(chunkSize / reads) consensuses
// scored as tasks on the pool sharing one best sum; the same outcome.
int32_t findBestConsensusCoop(thread_coop* pool, std::string_view window, int32_t left,
                              const std::vector<ScoredRead>& reads, std::vector<Consensus>& consensuses,
                              Placements& placements, int32_t chunkSize);
// The task: scores consensuses [first, end) into their rows of the matrix
// (reads per row; INT32_MIN where a read is not placed).
void findBestConsensusChunk(std::string_view window, int32_t left, const std::vector<ScoredRead>& reads,
                            std::vector<Consensus>& consensuses, std::vector<int32_t>& matrix, size_t first,
                            size_t end, std::atomic<int64_t>& best);

// Moves the read onto the consensus placed at window index w: new start and
// cigar (with the read's clips), or an empty cigar when the read does not
// reach the indel. False when the consensus cigar does not begin with I M
// or M followed by I or D.
bool updateRead(const Consensus& best, int32_t left, AlignedRead& read, int32_t w);
// Whether the new alignments reduce the number of mismatch columns (0.15 and
// 0.25 rules); with debug, prints the counts.
bool alternateReducesMismatches(const std::vector<AlignedRead*>& altReads, std::string_view window, int32_t left,
                                FILE* debug);

// What cleanReads needs of its engine.
struct RealignContext {
    FAHandle* reference = nullptr;
    const char* contig = nullptr;
    std::vector<VCFCache*> known;       // the engine's clones
    Locus knownWindowStart = 0;         // where the clones' windows start
    thread_coop* pool = nullptr;
    int32_t chunkSize = 10000;
    int32_t lastLocFlushed = -1;        // the mate fixer's
    int32_t maxIsizeForMatefix = 3000;
    uint32_t debug = 0;                 // the "dbglevel" mask
};

// Realigns readsToClean (not empty, in start order) of the target; every
// realigned read's AlignedRead goes into realigned (the caller deletes them).
// When the move of any placed read fails, no read is realigned.
void cleanReads(const RealignContext& ctx, const TargetEvent& target, const std::vector<Read*>& readsToClean,
                std::unordered_map<Read*, AlignedRead*>& realigned);
