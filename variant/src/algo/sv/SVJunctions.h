// Candidate junctions between clipped read ends (points): the seed-and-extend
// test of the second stage, the partial-match test over shift jitters used by
// read-pair processing with its k-mer pre-filter, the merging of points whose
// sequences overlap into groups, and a few list routines over points.
//
// Sequence A of a pair test is the caller's packed array with its length and
// base offset; sequence B is the second point's own clipLen + anchorLen bases.
// A junction built here is handed over through a unique_ptr; the junction map
// that stores it owns it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_set>
#include <vector>

#include "algo/sv/SVCoreRecords.h"

typedef std::unordered_set<uint64_t> KmerSet;

// Side position of a point: pos - 1 for 'R', else pos.
uint32_t pointSidePosition(const PointMtStruct& p);

// Seed-and-extend of the second point's sequence against A (lenA bases,
// right-aligned) through the second point's seed; on one contig the points
// must lie more than minDist and at most maxDist apart. True and a new
// junction in out, or false.
bool seedJunction(const KmerPositionIndex& index, PointMtStruct* first, const BASE_BIN_TYPE* A, uint32_t lenA,
                  PointMtStruct* second, uint32_t c1, uint32_t c2, bool rcInsert1, uint32_t minDist,
                  uint32_t maxDist, std::unique_ptr<BNDIndex>& out, uint32_t minTotal, uint32_t minFlank, int k,
                  int initialShift, uint32_t anchorOffset);

// True when the pair is rejected: none of the points' three keys nor B's two
// k-mers around the expected junction is in kmers.
bool kmerPrefilter(int64_t shift0, const PointMtStruct& first, const PointMtStruct& second, int k, int64_t lenB,
                   uint64_t mask, const KmerSet& kmers);

// The jittered partial match at shift first.anchorLen - second.clipLen + i;
// true when a junction was built into out.
bool tryPartialJunction(PointMtStruct* first, PointMtStruct* second, const BASE_BIN_TYPE* A, int64_t lenA,
                        uint32_t offsetA, uint32_t c1, uint32_t c2, std::unique_ptr<BNDIndex>& out,
                        uint32_t minOverlap, uint32_t minFlank, int i);

// Jitters 0, -1 .. -n, 1 .. n until one builds a junction.
bool scanJunctionShifts(PointMtStruct* first, PointMtStruct* second, const BASE_BIN_TYPE* A, int64_t lenA,
                        uint32_t offsetA, uint32_t c1, uint32_t c2, std::unique_ptr<BNDIndex>& out,
                        uint32_t minOverlap, uint32_t minFlank, int n);

// Both points active, the distance test on one contig, B at least minOverlap
// long, the k-mer pre-filter, then the jitter scan; out stays null without a
// junction.
void testPointPair(PointMtStruct* first, PointMtStruct* second, const KmerSet& kmers, const BASE_BIN_TYPE* A,
                   int64_t lenA, uint32_t offsetA, uint32_t c1, uint32_t c2, const std::vector<PMUGroup>& groups,
                   uint32_t minDist, uint32_t maxDist, std::unique_ptr<BNDIndex>& out, uint32_t minOverlap,
                   uint32_t minFlank, int n, int k, uint64_t mask);

// Re-encodes the point from its two pieces ('L': clip = left, anchor = right;
// otherwise the reverse) and enters it into group g unless it is there.
// False (nothing changed) when a piece is too long to encode.
bool addPointToGroup(PointMtStruct& p, std::vector<PMUGroup>& groups, const std::string& left,
                     const std::string& right, int16_t g, const PMUMember& member, WordArena& arena);

// Merges a and b into one group when their oriented sequences overlap at a
// shift near their breakpoints (b also tried reverse-complemented); false when
// both already have groups, no shift exists or a merged piece would be longer
// than a point can hold.
bool mergePointsIntoGroup(PointMtStruct& a, PointMtStruct& b, std::vector<PMUGroup>& groups,
                          const PMUMember& memberA, const PMUMember& memberB, WordArena& arena);

// Support of the points: ungrouped ones add their own, each group met adds
// all its members once. Null pointers are skipped.
uint32_t groupedSupport(const std::vector<PMUGroup>& groups, const PointMap& points,
                        std::initializer_list<const PointMtStruct*> list);

// Whether points i and i + 1 both exist and are active, face each other
// (orientations differ) and lie at most maxGap apart.
bool nextPointFacesWithin(const std::vector<PointMtStruct>& list, size_t i, const std::vector<PMUGroup>& groups,
                          uint32_t maxGap = 10);

uint32_t countPoints(const PointMap& points);
