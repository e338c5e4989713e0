// What the files of the pair realignment share: CIGAR-word and read helpers,
// the grouping of read signatures behind the choice of a family's
// representative pair and the edge rules of a realigned consensus CIGAR
// (the last two also used by the tests).
#pragma once

#include "algo/dedup/PairRealign.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace pairrealign {

// Packed CIGAR words (length << 4 | operation).
uint32_t opOf(uint32_t w);
uint32_t lenOf(uint32_t w);
uint32_t word(uint32_t len, uint32_t op);
// Appends, joining an operation of the same code; zero lengths add nothing.
void appendOp(std::vector<uint32_t>& ops, uint32_t len, uint32_t op);
std::vector<uint32_t> cigarOf(const Read* r);
std::vector<uint32_t> cigarOf(const Cigar& c);
int64_t refLengthOf(const std::vector<uint32_t>& ops);
// A new read like r with another CIGAR and position (bases, qualities, mate
// fields and aux data kept).
std::unique_ptr<BAMRead> readWithNewCigar(Read* r, const std::vector<uint32_t>& ops, int64_t pos);
// A mapped read whose CIGAR covers exactly its bases: the only kind whose
// bases the realignment indexes through the CIGAR.
bool usable(const Read* r);
// The forward mate first when exactly one mate is reverse.
void orderMates(Read*& a, Read*& b);
// The sum of the read's base qualities (0 without qualities).
int64_t qualSum(Read* r);

}  // namespace pairrealign

// The events of one read or of both mates of a pair: one key per CIGAR
// operation other than H, (reference position) + (length << 32), positive
// for I and S, negated for the others; and the outer clips.
struct ReadSignature {
    std::set<int64_t> keys;
    int32_t eventKeys = 0;   // keys of operations other than M, = and X
    int32_t forwardLeadingClip = 0;
    int32_t reverseTrailingClip = 0;
    int64_t leadingClipSum = 0;
    int64_t trailingClipSum = 0;
};

// Only the first signatures take part in the distance matrix.
constexpr size_t kMaxGroupedSignatures = 200;

void addReadToSignature(const Read* r, ReadSignature& s);
// 1 when no signature holds an event (every signature is a member), else 0
// with the members of the best group: those of the smallest rank by outer
// clip flags, then summed distance (size of the symmetric difference of
// key sets) to the others, clip lengths and key count.
int32_t groupReadSignatures(const std::vector<ReadSignature>& sigs, std::vector<size_t>& members);
// Among the pairs whose mates overlap (their number in overlapping), the
// index of the representative: the best group's member with the largest
// mate overlap, then the largest quality sum. Returns the grouping's result
// (1: no pair shows an event); 0 and index untouched when none overlaps.
int32_t overlappingRepresentative(const ReadPairList& pairs, size_t& index, uint32_t& overlapping);

// The edges of a consensus record's new CIGAR: a leading or trailing
// insertion becomes a soft clip; with more than 2 operations a deletion
// after a leading clip is dropped and its length added to offset, then one
// before a trailing clip is dropped; equal neighbours are joined.
void tidyRealignedEdges(std::vector<uint32_t>& ops, int32_t& offset);
