// The read walks of the Haplotyper over single reference positions: activity
// evidence of a step's reads (which positions look variable), the activity
// that evidence gives through the caller base's QUAL, and the reference
// confidence of positions from the clipped reads of a window. Each walk adds
// rows of the PositionQualTable into per-sample accumulators of one engine's
// PositionWork.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/annotator/AlleleCount.h"
#include "algo/vcall/PositionLikelihoods.h"
#include "base/Contig.h"

class Read;
struct ReadClip;

// Bit 31 of a depth word: the position saw non-reference evidence.
constexpr int32_t kEvidenceBit = INT32_MIN;

// Per-position work arrays of one engine; they grow and are never shrunk.
struct PositionWork {
    int32_t n = 0;        // positions
    int32_t width = 0;    // values per accumulator (W + 1)
    int32_t samples = 0;
    std::vector<double> acc;      // sample s, position i: at (s * n + i) * width
    std::vector<int32_t> depth;   // counted reads or bases; kEvidenceBit as above
    std::vector<int32_t> counts;  // soft-clip samples (activity) or informative bases
    std::vector<double> means;    // running mean of bordering soft-clip counts
    // Scratch of the reference-confidence walk: one clip's bases and
    // qualities, one stretch's indel-informative marks.
    std::vector<uint8_t> clipBases, clipQuals;
    std::unique_ptr<bool[]> markBuffer;
    size_t markRoom = 0;

    // Room for n positions of samples accumulators of W + 1 values, zeroed.
    void reset(int32_t n, int32_t samples, int32_t W);
    // Room for n marks, contents undefined.
    bool* marks(int32_t n);
    double* at(int32_t sample, int32_t i) { return &acc[((size_t)sample * (size_t)n + (size_t)i) * (size_t)width]; }
};

// What the walks read of the stage's settings.
struct WalkSettings {
    int32_t minMapQual = 20;
    int32_t minBaseQual = 10;
    uint32_t callReadFlagMask = 0x10000;
    // t >= 1: a deletion run longer than t gets evidence only at its
    // (t + 1) / 2 first and last positions.
    int32_t largeIndelTrim = 0;
    // Per read-group sample index: the output sample, < 0 not selected.
    const std::vector<int32_t>* readSampleColumn = nullptr;
    // Reference confidence of the Quenlith caller: a clip lying wholly before
    // its read's aligned start (kept soft-clipped bases) is one gapless
    // stretch at the clip's own span, tested for informativeness like an
    // aligned one; and the last base of a stretch that an insertion or
    // deletion follows never counts as informative.
    bool clipBeforeAlignAsStretch = false;
    bool informativeBeforeIndel = true;
    // 0 or more: reference confidence takes no kept soft-clipped base lying
    // further than this from its read's aligned part, so what a position
    // sees does not hang on whether the read window reaches the alignment.
    int32_t softClipReach = -1;
};

// The output sample of a read, -1 when its sample is not selected.
int32_t sampleOfRead(const Read& read, const WalkSettings& s);

// Activity evidence of the reads over [a, b): depth of every position of a
// read's alignment (cut where a short fragment reads into the adapter), rows
// kWideBase + q of bases above minBaseQual (reversed, with kEvidenceBit, for
// mismatches and bases beside an indel or soft clip), the reversed row
// kWideBase + 30 of deleted positions when minBaseQual <= 29, and the running
// mean of soft-clip counts beside soft clips. ref holds the bases of [a, b);
// work must be reset for b - a positions with W = table.wideWidth() - 1.
void addActivityEvidence(const std::vector<Read*>& reads, Locus a, Locus b, const uint8_t* ref,
                         const PositionQualTable& table, const WalkSettings& s, PositionWork& work);

// What a passing position's activity is: the probability of variation
// 1 - 10^(-QUAL/10), the QUAL itself, or -10 x the log10 likelihood of no
// ALT copy (which qualOf leaves behind) per read of the position.
enum ActivityMetric : int32_t { ACTIVITY_PROBABILITY = 0, ACTIVITY_QUAL = 1, ACTIVITY_PER_READ = 2 };

// The activity a given record forces at its position under a metric.
double givenActivity(int32_t metric);

// Activity (by metric when the site passes, else minus its QUAL, never
// positive then) and spread of each of work.n positions from the evidence,
// through qualOf: given per-sample Phred-rounded likelihoods (gl empty for a
// sample without data) it returns the number of passing ALTs of a NON_REF
// site and its QUAL, and sets noAltLikelihood (read by ACTIVITY_PER_READ).
// Clears kEvidenceBit of every depth word.
template <class QualOf>
void computeActivity(PositionWork& work, int32_t W, std::vector<GenotypeLikelihoods>& gls, QualOf&& qualOf,
                     double* activity, int32_t* spread, int32_t metric = ACTIVITY_PROBABILITY)
{
    for (int32_t i = 0; i < work.n; ++i) {
        activity[i] = 0;
        spread[i] = 0;
        const bool evidence = (work.depth[(size_t)i] & kEvidenceBit) != 0;
        work.depth[(size_t)i] &= ~kEvidenceBit;
        if (!evidence || work.samples == 0)
            continue;
        bool data = false;
        for (int32_t s = 0; s < work.samples; ++s) {
            GenotypeLikelihoods& g = gls[(size_t)s];
            const double* acc = work.at(s, i);
            g.ploidy = W;
            if (acc[0] == 0) {
                g.gl.clear();
                continue;
            }
            g.gl.resize((size_t)W + 1);
            phredRoundLikelihoods(acc, W, g.gl.data());
            data = true;
        }
        if (!data)
            continue;
        double qual = 0, noAltLikelihood = 0;
        if (qualOf(gls, qual, noAltLikelihood) > 0) {
            const int32_t depth = work.depth[(size_t)i];
            if (metric == ACTIVITY_QUAL)
                activity[i] = qual;
            else if (metric == ACTIVITY_PER_READ)
                activity[i] = depth > 0 ? -10 * noAltLikelihood / depth : 0;
            else
                activity[i] = 1 - std::pow(10.0, -qual / 10);
            spread[i] = work.means[(size_t)i] > 6 ? (int32_t)work.means[(size_t)i] : 0;
        } else {
            activity[i] = qual > 0 ? -qual : 0;
        }
    }
}

// Reference confidence of [first, last) from the clips (sample selected, at
// least 10 bases, mapping quality and flags as WalkSettings says; padded
// clips with their padding, which mismatches everything): rows q
// (reversed for mismatches, indel boundaries and deleted positions at quality
// 30) of bases above quality 6 with their depth, the indel-informative count
// of every position, then capRefConfidence of every non-zero accumulator.
// ref holds the reference bases of [refStart, refEnd), which covers the
// clips; a stretch's remaining read is the clip's bases from its start and
// its remaining reference the window's bases from its position. work must be
// reset for last - first positions with W = table.ploidy().
void addRefConfidence(const std::vector<ReadClip>& clips, Locus first, Locus last, const uint8_t* ref,
                      Locus refStart, Locus refEnd, const PositionQualTable& table, const WalkSettings& s,
                      PositionWork& work);
