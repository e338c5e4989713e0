// Read helpers shared by the UMI consensus, the UMI error-model training and
// duplicate marking: tandem-repeat marks of sequences, families and
// consensus reads; event tallies of a family over a reference window, the
// majority events and the consensus CIGAR built from them; the mate fix-up
// of a consensus pair; soft-clip polishing against the reference with its
// debug picture; small predicates on reads and raw records.
//
// The N sections of spliced reads live in algo/umi/Nsections.h.
//
// Everything works on caller-owned data and keeps no state: pool tasks call
// these on different families at once. Base codes are those of
// base/BaseCodes.h (A 0, C 1, G 2, T 3, any other byte 4). Windows are
// half-open reference intervals [start, end).
#pragma once

#include "readdata/bam/bam1.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Read;

// The reads of one family, in the caller's order; every one a BAMRead.
typedef std::vector<Read*> ReadArray;
// Per read: (leading, trailing) soft-clip lengths.
typedef std::vector<std::pair<int32_t, int32_t>> ReadClips;

// Weights of one window position.
struct EventTally {
    int32_t aligned = 0;
    int32_t deleted = 0;
    int32_t clipped = 0;
};

// (reference position of the base after the insertion, inserted length) ->
// (weight of first-of-pair reads, weight of the other reads).
typedef std::map<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>> InsertionMap;
// Chosen insertions as (position, length).
typedef std::set<std::pair<int32_t, int32_t>> InsertionSet;

// Event codes are CIGAR operation codes.
enum : uint8_t { EVENT_ALIGNED = 0, EVENT_DELETED = 2, EVENT_CLIPPED = 4, EVENT_NONE = 255 };

struct UMI_RepeatingPatternCategory {
    // 0 (a code 4 in the unit), 1..4 homopolymer, 5..20 dinucleotide,
    // 21..84 trinucleotide; the same for every rotation of the unit. len
    // outside 1..3 is a broken invariant ("len <= 3 && len > 0").
    static int getCategory(const char* unit, int len);
};

// Marks the tandem repeats of unit length u (1..3) in seq[0, length) that
// span at least minLength bases (more than (minLength - 1) / u whole copies,
// extended by a following partial copy): every position of a repeat whose
// mark is still 0 gets the unit's category. Units of one repeated letter
// are left to u = 1. Returns the number of positions newly marked.
int mark_repeat_unit(const char* seq, int length, uint8_t* marks, int minLength, int u);
// mark_repeat_unit for u = 1 .. maxUnit (at most 3) on the same marks, so
// shorter units win; the total.
int mark_repeats(const char* seq, int length, uint8_t* marks, int minLength, int maxUnit);
// marks sized to the first read's length and zeroed, then every read's
// bases marked over the shorter of its length and the first read's; the
// number of non-zero marks (0 for no reads).
int mark_family_repeats(const ReadArray& reads, std::vector<uint8_t>& marks, int minLength, int maxUnit);

// The weight of a read: its group-size tag (environment "gs_tag", default
// "XZ") as a positive number, else 1.
int32_t read_weight(const Read* read);

// Sizes tally to end - start zeroed positions and clears insertions, then
// adds each read's weight to the aligned (M = X), deleted (D) and clipped
// (clips[i] beside the alignment) weight of every window position it
// covers, and to insertions[(position, length)] per I operation.
void tally_read_events(const ReadArray& reads, const ReadClips& clips, int64_t start, int64_t end,
                       std::vector<EventTally>& tally, InsertionMap& insertions);
// The majority event of every position of a tallied window, the window
// trimmed of unset and deleted ends (start and end move inward; an empty
// result leaves end == start), and the insertions chosen by weight (a
// rejected one hands its weights to the next shorter one at its position).
// Pair mode (the first two reads share a name) halves the coverage needed.
void consensus_events(const ReadArray& reads, const std::vector<EventTally>& tally, InsertionMap& insertions,
                      int64_t& start, int64_t& end, std::vector<uint8_t>& events, InsertionSet& chosen);
// Appends to cigar one operation per run of equal events over [start, end),
// an I operation before a position with a chosen insertion (the shortest).
void build_consensus_cigar(const std::vector<uint8_t>& events, const InsertionSet& chosen, int64_t start,
                           int64_t end, std::vector<uint32_t>& cigar);
// Marks the consensus read of a family (consensusLength bases laid out by
// cigar from start): each read's own repeat marks carried over its aligned
// bases, its insertions that are consensus insertions and its clipped bases
// where the consensus is clipped; where two marks meet the smaller wins.
// Returns the number of non-zero marks.
int mark_reads_common_repeating(const ReadArray& reads, const ReadClips& clips, int64_t start, int64_t end,
                                int consensusLength, const std::vector<uint8_t>& events,
                                const std::vector<uint32_t>& cigar, std::vector<uint8_t>& marks, int minLength,
                                int maxUnit);

// Whether both reads are mapped on one contig with overlapping alignments;
// with oppositeStrand also on different strands.
bool reads_overlap(const Read* a, const Read* b, bool oppositeStrand);
// The CIGAR as text ("%u%c" per operation), empty without operations.
std::string bam1_cigar_string(const variant::bam1_t* b);
// Coordinate order of records (bam1_compare level 2).
bool bam1_coord_less(const variant::bam1_t* a, const variant::bam1_t* b);

// Brings the mate fields of a consensus pair up to date: the last primary
// first-of-pair record and the last primary second-of-pair record (nothing
// when either is missing). An unmapped end is placed at a mapped mate; mate
// contig, position, unmapped and reverse flags, the 5'-based template
// length, and the "MC", "MQ", "R2" and "Q2" tags the records already carry
// follow the other end ("MC" is dropped when the mate is unmapped).
// Throws RuntimeError when a record cannot grow.
void fix_mate_info(variant::bam1_t** records, size_t count);

// Moves soft clips that match the reference into the alignment and bases
// next to a clip that mismatch it into the clip; with minClip >= 2 a clip
// that would stay shorter than minClip is aligned whole (only where the
// window holds the reference it lands on). Only M, = and X absorb or give
// up bases. ref holds the bases of [windowStart, windowEnd). Rewrites CIGAR,
// position, cached end and bin; true when anything changed. With
// "debug_polish_sc" set, a change is pictured on standard error.
bool polish_soft_clips(variant::bam1_t* b, const char* ref, int64_t windowStart, int64_t windowEnd, int minClip);

// Three lines into buf (at most size bytes, NUL-terminated when size > 0):
// the operations ('*' aligned, '-' deleted or skipped, '~' clipped), "SEQ "
// with the read's bases, "REF " with the reference under [readStart,
// readEnd). cigar holds count words (any alignment). Returns the number of
// characters written.
int print_alignment(char* buf, size_t size, const void* cigar, uint32_t count, const char* bases,
                    int64_t readStart, int64_t readEnd, const char* ref, int64_t windowStart, int64_t windowEnd);
