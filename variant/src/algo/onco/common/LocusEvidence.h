// Per-locus tumor/normal allele evidence: the cheap pass before assembly that
// piles up tumor and normal bases, scores every position with a tumor and a
// normal log-odds under a fixed error model and keeps the positions that look
// somatic. Three passes, each later one walking only the survivors of the
// test before it. What differs between the callers that use it is in
// LocusEvidenceSettings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/Contig.h"

class Read;

struct LocusEvidenceSettings {
    int32_t tumorIndex = -1;        // reads of other samples (or none) are the normal's
    int32_t minMapQual = 20;        // tumor reads only
    int32_t minBaseQual = 5;        // a base counts above it; deletions count when it is <= 29
    double minTumorAlleleFrac = 0;
    double minInitTumorLod = 4.0;
    double minNormalLodActive = 1.0;
    int32_t maxNormalAltActive = 4;
    // Outside (0, 1) no Fisher test is made and every normal alternate count
    // at or above maxNormalAltActive rejects.
    double maxFisherPvActive = 0;
    bool hasNormal = false;         // a normal sample is named: only then can the normal reject
    bool softClipSpread = false;    // soft clips next to alternate bases widen the activity
    bool longTrace = false;         // the first trace line also shows hqsc, sccnt and sc
    bool traceDeletions = false;    // the likelihood pass traces deletions too
};

// The settings from a caller's options: the active-site thresholds have the
// same names in each caller's Param, the quality floors do not.
template <class Param>
LocusEvidenceSettings evidenceSettingsFrom(const Param& p, int32_t tumorIndex, bool hasNormal, int32_t minMapQual,
                                           int32_t minBaseQual)
{
    LocusEvidenceSettings s;
    s.tumorIndex = tumorIndex;
    s.minMapQual = minMapQual;
    s.minBaseQual = minBaseQual;
    s.minTumorAlleleFrac = p.min_tumor_allele_frac;
    s.minInitTumorLod = p.min_init_tumor_lod;
    s.minNormalLodActive = p.min_normalLOD_active;
    s.maxNormalAltActive = p.max_normalAlt_active;
    s.hasNormal = hasNormal;
    return s;
}

// The engine window of a shard [begin, end): widened by the activity
// track's extent (at least 100) before and by 600 more after, within the contig.
void widenEvidenceWindow(Locus& begin, Locus& end, int32_t trackExtent, Locus contigEnd);

// The evidence windows of one walker step [begin, end) of a shard, handed to
// calc in order: 100 bases behind the step (so that reads starting up to 100
// bases after a position are cached when it is counted), with the rest of
// the engine window [windowBegin, windowEnd) at the shard's first and last steps.
template <class Calc>
void evidenceWindows(Locus begin, Locus end, Locus shardBegin, Locus shardEnd, Locus windowBegin, Locus windowEnd,
                     Calc calc)
{
    constexpr Locus kLag = 100;
    const Locus lo = begin > kLag ? begin - kLag : 0, hi = end > kLag ? end - kLag : 0;
    if (begin == shardBegin && windowBegin < lo)
        calc(windowBegin, lo);
    if (lo < hi)
        calc(lo, hi);
    if (end == shardEnd && hi < windowEnd)
        calc(hi, windowEnd);
}

// The log10 and linear error terms of base quality q, in the order of the
// callers' base-error table: log10(1 - e), log10((1 - e) / 2 + e / 6),
// log10(e / 3), 1 - e, (1 - e) / 3, e / 3, log10(2 (1 - e) / 3).
void baseErrorRow(int q, double row[7]);

class LocusEvidenceScan {
public:
    struct LocusEvidence {
        uint32_t tumorRefCnt = 0;
        uint32_t tumorAltCnt = 0;   // deletions included
        double tumorf = 0;
        double tumorLogLik0 = 0;
        double tumorLogLikF = 0;
        double tumorLOD = 0;
        double normalLogLikRef = 0;
        double normalLogLikHet = 0;
        double normalLOD = 0;
        uint32_t normalRefCnt = 0;
        uint32_t normalAltCnt = 0;
        uint32_t depth = 0;   // before the base-quality test
        uint32_t flags = 0;   // bit 0: a normal read covers it; bits 1-16: debug level << 1
    };

    // Bits of a position's status; 0 means still a candidate.
    enum LocusStatus : uint32_t {
        LOCUS_REF_NOT_ACGT = 0x1,
        LOCUS_LOW_AF = 0x2,
        LOCUS_LOW_TLOD = 0x4,
        LOCUS_NO_COVERAGE = 0x8,
        LOCUS_NORMAL_EVIDENCE = 0x10,
    };

    explicit LocusEvidenceScan(const LocusEvidenceSettings& s) : settings(s) {}

    // Empties every buffer for the window [begin, end).
    void start(Locus begin, Locus end);
    // The tumor counting pass (ref: the window's reference bases).
    void lociCalcSingleRead1(const std::vector<Read*>& reads, const char* ref);
    void lociCheckAlleleFraction(const char* ref);
    // The tumor likelihoods at the allele-fraction candidates.
    void lociCalcSingleRead2(const std::vector<Read*>& reads, const char* ref);
    void lociCheckTumorLod();
    // The normal pass at the tumor-LOD candidates.
    void lociCalcSingleRead3(const std::vector<Read*>& reads, const char* ref);
    void lociCheckNormal();
    // The tumor passes over the window's reads in order, then the normal's
    // unless skipNormal.
    void scoreReads(const std::vector<Read*>& reads, const char* ref, bool skipNormal);
    // Activity 1 at status-0 positions whose mask byte is set (with the soft-
    // clip spread), depths everywhere.
    void markActivity(const uint8_t* mask);
    // markActivity over the positions inside any of spans; the mask stays in
    // target.
    void markSpans(const std::vector<std::pair<Locus, Locus>>& spans);
    // The traces of debug level 0x40 for the positions flagged with it.
    void printTraces(FILE* out, const char* contig, const uint8_t* mask) const;

    const LocusEvidenceSettings settings;
    Locus begin = 0, end = 0;
    std::vector<LocusEvidence> evidence;
    std::vector<uint32_t> status;
    // prefix[k]: the candidates among the first k positions; the lists end
    // with the window end as sentinel.
    std::vector<uint32_t> prefix1, prefix2;
    std::vector<Locus> candidates1, candidates2;
    std::vector<double> activity, hqsc;
    std::vector<int32_t> sccnt, sc, depth;
    std::vector<uint8_t> target;

private:
    // The read's walkable stretch of the window after fragment clipping.
    bool readSpan(const Read& r, Locus& from, Locus& to) const;
    // Every observation of r at the candidates of a list: observe(record,
    // 1 alternate, 0 reference, -1 not counted, visited before the test).
    template <class Observe>
    void forCandidates(Read& r, const std::vector<uint32_t>& prefix, const std::vector<Locus>& candidates, int pass,
                       const char* ref, Observe observe);
    bool isTumor(const Read& r) const;
};
