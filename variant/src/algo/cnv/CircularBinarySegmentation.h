// Circular binary segmentation of one piece: the best arc, its permutation
// test with the stopping boundary, the edge tests of an inner arc and the
// recursion. Every draw comes from MTRandom::instance() in a fixed order, so
// the order of tests and recursive calls is part of the result.
#pragma once

#include "algo/cnv/Segments.h"

#include <memory>
#include <vector>

namespace cnv {

using PieceList = std::vector<std::unique_ptr<SegmentPiece>>;

// The piece's segments in position order (the piece itself when unsplit).
PieceList segmentPiece(std::unique_ptr<SegmentPiece> piece, const std::vector<int32_t>& boundary);
// Centres the values; sets totalSS, hybrid and delta.
void centerPiece(SegmentPiece& piece);
// The best arc of a centred piece as a new piece (statistic = its T); an
// empty range when the partial sums are flat.
std::unique_ptr<SegmentPiece> maxArcStatistic(const SegmentPiece& piece);
// The largest T over arcs of the circle of width minWidth .. kmax.
double hybridArcStatistic(const SegmentPiece& piece, int32_t kmax);
// Approximate tail probability of b = sqrt(T) for long pieces.
double tailProbability(double b, int32_t n, double delta, int32_t ngrid, double tol);
// Permutation p-value of the mean difference of the first n1 and the next n2
// values, nperm rounds drawn from MTRandom.
double edgePValue(const SegmentSettings& settings, int32_t n1, int32_t n2, const double* values);
// Copies source (piece.count values, when not piece's own) and shuffles.
void shufflePiece(SegmentPiece& piece, const double* source);

} // namespace cnv
