// Labelled training tables for the candidate model: candidates are marked
// against a truth set (in a confident region, near a true variant, of a
// matching size) and their feature rows are written to an all-rows table and
// split into training, validation and held-out test tables.
#pragma once

#include "algo/sv/longread/SvCandidate.h"
#include "algo/sv/longread/SvTruth.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

enum TrainingFlag : uint32_t {
    TRAIN_RANGE = 0x1,    // overlaps a truth region
    TRAIN_NEARBY = 0x2,   // an insertion or deletion near a true variant
    TRAIN_MATCH = 0x4,    // of a size within 20 % of that variant's
};

struct TrainingEntry {
    const SVCandidate* c = nullptr;
    uint32_t flag = 0;
};
using TrainingLists = std::vector<std::vector<TrainingEntry>>;

// Every junction candidate with status 0, under its first end's contig,
// stable-sorted by first position.
void buildTrainingLists(const std::deque<SVCandidate>& candidates, size_t contigCount, TrainingLists& lists);

// Sets TRAIN_RANGE on the passing entries each region reaches, sweeping each
// contig once; prints a "Fetch" line per region and the hits' lines.
void markRanges(const SvContigs& contigs, const std::vector<std::vector<TruthRegion>>& regions,
                TrainingLists& lists);

// Sets TRAIN_NEARBY, and TRAIN_MATCH for |c - L| < 0.2 |L|, on the
// same-contig opposite-orientation junctions within window of a true variant
// that are insertions or deletions below maxSvSize.
void markTruthMatches(const std::vector<std::vector<TruthSv>>& svs, int32_t window, int32_t maxSvSize,
                      TrainingLists& lists);

// "p%:value\t" for the fixed percentiles of sorted values, then a line end;
// only the line end for no values.
std::string percentileLine(const std::vector<int32_t>& sorted);

// The "sv_lens" and "sv_distances" lines of the truth variants.
void printTruthStatistics(const std::vector<std::vector<TruthSv>>& svs);

// The table a row of contig goes to for the draw r: 't' test (contigs "20",
// "21", "22"), 'r' training (r mod 100 <= 80), 'v' validation.
char trainingTableOf(const char* contig, int32_t r);

// Writes <prefix>_all.csv, _train.csv, _valid.csv and _test.csv, one draw of
// the C library's unseeded rand() sequence per entry. Throws InvalidArgument
// "<algo>: can't open training table <path>" when one cannot be created and
// RuntimeError when a write fails; no table is left then.
void writeTrainingTables(const std::string& algo, const std::string& prefix, const SvContigs& contigs,
                         int32_t maxSvSize, const TrainingLists& lists);
