// Bringing the mates of a UMI family of read pairs to one alignment before
// their consensus: indels one mate shows projected into the other mate's
// soft clip, and realignment of every pair around a representative pair.
//
// Both steps run on the calling thread; the substitution matrices they use
// are built once per process and only read afterwards. A step that fails
// leaves the family as it was and returns 0.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class BAMRead;
class Cigar;
class Read;
struct UMIParam;
namespace SMITHWATERMAN {
struct Parameters;
struct SWPairwiseAlignmentResult;
}  // namespace SMITHWATERMAN

// The mates of each pair (first read, second read), as PairedReadCluster
// holds them.
typedef std::vector<std::pair<BAMRead*, BAMRead*>> ReadPairList;
// Reads the realignment made in place of the family's reads; they must live
// as long as the family uses them. A caller notes size() as a mark and
// shortens the list to it to drop what a later step made.
typedef std::vector<std::unique_ptr<BAMRead>> OwnedReads;

// The reference bases of [start, end) of the block's contig (UmiContext's
// refBases, refStart, refEnd); not owned.
struct RefWindow {
    const char* bases = nullptr;
    int64_t start = 0;
    int64_t end = 0;
};

// Where one mate soft-clips exactly where the other shows an insertion or a
// deletion, and the clipped bases match the other mate's bases around the
// event (a clip of c bases may carry at most min(4, c / 3) mismatches), the
// clipped mate is replaced in pairs by a new read (appended to owned) that
// carries the event. Aligned bases that a mate has where a clip would be
// (past the event) are treated the same when they then match better.
// Returns the number of pairs that agree with the first projected event
// (0: nothing projected, nothing changed). The region is left as it is.
uint32_t projectMateIndels(const UMIParam& param, int64_t& regionStart, int64_t& regionEnd, ReadPairList& pairs,
                           OwnedReads& owned, const RefWindow& ref);

// Realigns every pair against a representative pair that was aligned to
// ref: overlapping families against the representative's haplotype,
// families whose mates never overlap per side. Returns 0 when nothing
// changed, and the number of overlapping pairs, unchanged, when every pair
// overlaps and no read shows an indel or clip. Otherwise the number of
// overlapping pairs, of consistent sides or of kept pairs, with pairs
// replaced by new reads (appended to owned, so owned grows exactly when
// reads were realigned; pairs that did not realign, or of another
// molecule, are left out) and the region by one that covers every kept
// read, clips included. local_realign_nonoverlap = 0 in param turns off the
// path for families whose mates never overlap and are not consistent.
uint32_t realignReadPairs(const UMIParam& param, int64_t& regionStart, int64_t& regionEnd, ReadPairList& pairs,
                          OwnedReads& owned, const RefWindow& ref);

// Whether two mates show the same insertions and deletions inside their
// common span (mates that do not overlap agree). A read that is not a
// BAMRead contributes no events.
bool mates_agree_in_overlap(Read* a, Read* b);

// Counts of one read scored against a reference under a CIGAR.
struct AlignmentScore {
    int32_t matches = 0;
    int32_t mismatches = 0;
    int32_t leadingClip = 0;
    int32_t trailingClip = 0;
    int32_t score = 0;
};

// Scores read against ref (refLength bases) placed at refOffset under
// cigar: w_match or w_mismatch per aligned base (the matrix when param has
// one), w_open + w_extend * (h - 1) per gap of h bases; soft clips score
// nothing and are reported in out. Returns out.score. Aligned bases past
// the end of ref count as mismatches.
int32_t scoreAlignment(const SMITHWATERMAN::Parameters& param, const char* ref, int32_t refLength, const char* read,
                       int32_t refOffset, const Cigar& cigar, AlignmentScore& out);

// Aligns query against ref with the calling thread's aligner and the given
// overhang strategy (anchoring, an SMITHWATERMAN::OVERHANG_STRATEGY), then
// drops leading and trailing deletions from the result's CIGAR (a dropped
// leading deletion moves result.offset). Returns 0, or -1 when the trimmed
// alignment does not begin with an aligned base (the query's start is not
// covered), either length is below 1 or anchoring names no strategy. With
// the environment variable "dbg_sw" set, failures are written to standard
// error with a case number.
int32_t runSmithWaterman(const char* ref, int32_t refLength, const char* query, int32_t queryLength,
                         const SMITHWATERMAN::Parameters& param, SMITHWATERMAN::SWPairwiseAlignmentResult& result,
                         int32_t anchoring);

// The summed lengths of the M, = and X operations.
int32_t alignedLength(const uint32_t* cigar, uint32_t count);
int32_t alignedLength(const Cigar& cigar);
