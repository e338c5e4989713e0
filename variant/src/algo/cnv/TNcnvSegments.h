// The segment list of the tumor/normal copy-number stage: records over the
// copy-number segments and the allele-fraction segmentation of the
// heterozygous sites, the segmentation iterations, the joining of the two
// segmentations, and the merging of spurious and small segments into the
// neighbour they resemble most. Single-threaded: the tie-breaks draw from the
// process-wide generator that AllelicFraction::prepareSites seeds.
#pragma once

#include "algo/cnv/SegmentRecord.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class AllelicFraction;
class SegmentPiece;
class Segments;

// The record [start, end) of contig: the sites of site whose position lies
// inside and the targets of copyNumber that overlap it (either may be null).
SegmentRecord makeSegmentRecord(const std::string& contig, uint32_t start, uint32_t end,
                                const SegmentPiece* copyNumber, const SegmentPiece* site);
// a's start to b's end, the ranges joined; RuntimeError for two contigs.
SegmentRecord mergeSegmentRecords(const SegmentRecord& a, const SegmentRecord& b);
// Shrinks the interval to the record's targets, then widens it over its sites.
void finishSegmentRecord(SegmentRecord& record);

// The two-sample Kolmogorov-Smirnov distance; equal values with different
// bits (-0.0, 0.0) ordered by their bits.
double ksStatistic(std::vector<double> x, std::vector<double> y);
// (-1, -1) when a record has no sites; otherwise from the distances between
// the per-site alternate fractions, or the similarity of the inverse cached
// site fractions.
std::pair<double, double> alleleFractionWeights(const AllelicFraction& data, const SegmentRecord& left,
                                                const SegmentRecord& middle, const SegmentRecord& right);
// (-1, -1) when a record has no targets; else the similarity of the copy
// ratios.
std::pair<double, double> copyRatioWeights(const SegmentRecord& left, const SegmentRecord& middle,
                                           const SegmentRecord& right);
// Allele fractions when they decide (a weight above 0.55), else copy ratios,
// else the nearer neighbour by distance.
std::pair<double, double> neighbourWeights(const AllelicFraction& data, const SegmentRecord& left,
                                           const SegmentRecord& middle, const SegmentRecord& right);

// One allele-fraction segmentation of the sites at the current bias, which
// replaces data.snpSegments. With debug, the signal and the segments go to
// temporary files in tempDir.
void segmentSNPs(AllelicFraction& data, const std::string& tempDir, bool debug);
// Segmentation and estimation in turn until a segmentation repeats an earlier
// one (then once more) or maxIterations segmentations were made. With debug,
// the result goes to standard error too.
void snpSegmentation(AllelicFraction& data, int32_t maxIterations, const std::string& tempDir, bool debug);
// The two segmentations' breakpoints swept into one list of records, with
// spurious middles (no sites, not a copy-number segment) merged away. With
// debug, the lists go to standard error too.
std::vector<SegmentRecord> joinSegmentations(const AllelicFraction& data, const Segments& cnvSegments, bool debug);
// Records with fewer than minTargets targets merged into a neighbour of
// their contig. With debug, the result goes to standard error too.
std::vector<SegmentRecord> mergeSmallSegments(const AllelicFraction& data, std::vector<SegmentRecord> list,
                                              int32_t minTargets, bool debug);
