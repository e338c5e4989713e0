// The read models of PairHMM: IndelModel (the pileup caller's gap penalties
// by homopolymer run), HaploModel (the haplotype callers' model with read
// insertion and deletion qualities, lowered in tandem repeats) and
// TumorNormalModel (a HaploModel per side of a tumor/normal pair).
#pragma once

#include "algo/vcall/pairhmm/IndelQualModel.h"
#include "algo/vcall/pairhmm/PairHMM.h"

#include <cstdint>
#include <memory>
#include <vector>

// Gap-open qualities by the length of the homopolymer run a base lies in.
class IndelModel : public PairHMM::Model {
public:
    explicit IndelModel(IndelGapPenalty gaps);
    // Keys "indelGOP" and "indelGCP" (integers 0..255); a new gap-open
    // quality rebuilds the run-length table.
    bool setParam(const std::map<std::string, double>& params) override;
    // n bytes: the gap-open characters of a read without BI/BD qualities.
    size_t bufferSize(int32_t n) const override;
    // The clip without padding; the read's BI/BD qualities when it has both,
    // else the run-length gap-open quality for both. Base qualities are used
    // as they are.
    int32_t loadRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    // Leaves the row unchanged.
    void adjustLikelihoods(const ReadClip& clip, double* row, int32_t n, int32_t ref) const override;

    // Entries 0..3 the gap-open quality, entry k (4..19) that minus k - 3
    // but at least 30; a run of r bases uses entry min(r, 19).
    std::vector<uint8_t> gopByRunLength;
    uint8_t indelGOP;
    uint8_t indelGCP;

private:
    void buildRunLengthTable();
};

class HaploModel : public PairHMM::Model {
public:
    HaploModel();
    ~HaploModel() override;
    HaploModel(HaploModel&&) noexcept;
    HaploModel& operator=(HaploModel&&) noexcept;

    // Byte keys "insQualCap", "delQualCap", "constantGCP", "mapQualCap",
    // "baseQualThresh" (integers 0..255); double keys "log10MismapRate",
    // "maxErrorRatePerBase", "maxErrorsForRead", "log10QualPerBase" (finite);
    // 32-bit keys "filterPoorlyModeledRead", "useSymmetricalCap". A value
    // off by more than 1e-9 from an integer, out of range or NaN is rejected
    // with "PairHMM param <key> value <v> is not an integer" / "... is out
    // of range" / "... is not a number" on standard error.
    bool setParam(const std::map<std::string, double>& params) override;
    // 12 n bytes: bases, qualities, BI and BD of the read, then the repeat
    // context of each position.
    size_t bufferSize(int32_t n) const override;
    // The padded clip. Per position: gap-open qualities lowered by the repeat
    // that follows (all positions but the last, when an indel quality model
    // is set), capped at insQualCap / delQualCap and raised to 6; base
    // quality capped at mapQualCap (0: the read's mapping quality) and set
    // to 6 below baseQualThresh; gap continuation constantGCP.
    int32_t loadRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    // Floors the row at log10MismapRate below the best non-reference entry
    // (the reference's too with useSymmetricalCap), and marks the read poorly
    // modelled (column 0 a NaN, sign bit clear) when even its best entry is
    // below the allowed errors' likelihood and filterPoorlyModeledRead is set.
    // The errors allowed follow the read's own length rather than the part a
    // caller cut to its window: cut to a SNP's 41 bases a read would be
    // allowed one error, which the log10 of the haplotype's length that every
    // entry carries mostly uses up, so one ordinary error would drop it.
    void adjustLikelihoods(const ReadClip& clip, double* row, int32_t n, int32_t ref) const override;

    std::unique_ptr<IndelQualModel> indelQualModel;   // may be null
    uint8_t insQualCap = 255;
    uint8_t delQualCap = 255;
    uint8_t constantGCP = 10;
    uint8_t mapQualCap = 0;
    uint8_t baseQualThresh = 18;
    double log10MismapRate = -4.5;
    double maxErrorRatePerBase = 0.02;
    double maxErrorsForRead = 2.0;
    double log10QualPerBase = -4.0;
    int32_t filterPoorlyModeledRead = 1;
    int32_t useSymmetricalCap = 0;
};

// The repeat that follows position i of a read of length L (i < L - 1): the
// shortest unit (1 to 8 bases, starting at i + 1) with at least two whole
// copies from i + 1 on, else the single base i + 1; its count adds the whole
// copies that end at i going backwards.
struct RepeatContext {
    int32_t unitLength;
    int32_t count;
};
// The repeat context of every position but the last into out (L - 1
// entries); linear in L.
void findRepeatContexts(const uint8_t* bases, int32_t L, RepeatContext* out);

class TumorNormalModel : public PairHMM::Model {
public:
    TumorNormalModel(int32_t normalSample, HaploModel tumor, HaploModel normal);
    // Keys prefixed "tumor:" or "normal:" go to that side, others to both;
    // the normal side is set only when the tumor side accepted its keys.
    bool setParam(const std::map<std::string, double>& params) override;
    size_t bufferSize(int32_t n) const override;
    // The side of the read's sample.
    int32_t loadRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    void adjustLikelihoods(const ReadClip& clip, double* row, int32_t n, int32_t ref) const override;

    int32_t normalSample;
    HaploModel tumorModel;
    HaploModel normalModel;

private:
    const HaploModel& sideOf(const ReadClip& clip) const;
};
