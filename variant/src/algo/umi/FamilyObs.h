// Turning a UMI family into observations: every read base (or indel) laid
// onto the coordinates of the family's consensus becomes a bq_t (one read)
// or a dbq_t (two overlapping mates), which either multiply per-position
// likelihood vectors under a context's model and are counted, or go to the
// locus allele counts of model training.
//
// Safe on many threads at once: scratch lives in per-thread tables; the
// reads, the datum and the models are only read. Environment, each looked
// up once per process: "calc_overlap" (0 turns mate pairing off),
// "skip_coord_end" (turns the reverse-strand end rule off), "debug_bibd"
// (indel picture on stderr).
#pragma once

#include "algo/umi/UmiModel.h"
#include "algo/umi/umi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class IntervalList;
struct Contig;

namespace UMI_MODEL {

// Per-read likelihood rows: entry r (null for none) holds one vector of dim
// doubles per offset of read r, used instead of the model.
typedef std::vector<const double*> ReadRows;
// Indel length -> observations.
typedef std::map<int32_t, int64_t> IndelHistogram;

// Lays the bases of reads onto the consensus (n positions, events of the
// window [start, end), cigar) and records A/C/G/T bases of quality at least
// minBaseQual (aligned bases off consensus deletions, inserted bases of
// consensus insertions of the same length, and without forTraining soft-
// clipped bases where the consensus is clipped). Mates (the first two reads
// share a name) are combined per position into one dbq_t. With alleleCount
// the observations go there; otherwise each one is counted in counts
// [position * dim + base] (when given) and multiplied into likelihoods
// [position * dim] (n vectors of dim = the model's state count). insertions
// is not read.
void accumBaseDatum(const RepAwareErrorModel& ctx, int minBaseQual, const ReadArray& reads, const ReadRows* rows,
                    const ReadClips& clips, int64_t start, int64_t end, int n, const std::vector<uint8_t>& events,
                    const std::vector<uint32_t>& cigar, const InsertionMap& insertions, double* likelihoods,
                    int32_t* counts, LocusAlleleCount* alleleCount, bool forTraining);

// The indel counterpart: each read's indel length relative to the consensus
// at each consensus index (relative to the reference with alleleCount),
// observations in state L + length, vector i + 1 for consensus index i (n + 1
// vectors). The histograms, when given, count every non-zero length
// observed (per mate for a pair). Nothing happens when the first read is
// unmapped.
void accumIndelDatum(const RepAwareErrorModel& ctx, const ReadArray& reads, const ReadRows* rows,
                     const ReadClips& clips, int64_t start, int64_t end, int n, const std::vector<uint8_t>& events,
                     const std::vector<uint32_t>& cigar, const InsertionMap& insertions, double* likelihoods,
                     int32_t* counts, LocusAlleleCount* alleleCount, IndelHistogram* insertionHist,
                     IndelHistogram* deletionHist, bool forTraining);

// Families whose reads share one layout: offset i of every read is position
// i (n = the first read's length; shorter reads count only their bases).
// A/C/G/T bases of quality at least minBaseQual are counted and multiplied
// into likelihoods [i * dim].
void tallyFamilyBases(const RepAwareErrorModel& ctx, int minBaseQual, const ReadArray& reads, double* likelihoods,
                      int32_t* counts);

// The intervals of regions as contig indexes of the input header, in the
// list's contig order. Throws InvalidArgument "Empty interval %s\n" for a
// list without targets and "Invalid interval %s: %s not found in input
// header\n" for a contig the header lacks.
std::shared_ptr<std::vector<TidInterval>> toTidIntervals(const char* name, const IntervalList& regions,
                                                         const std::vector<Contig>& contigs);

}  // namespace UMI_MODEL
