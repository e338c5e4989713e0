// Per-position genotype likelihoods of the Haplotyper: every read base adds
// one precomputed row (log10 likelihood of k non-reference copies out of P)
// to its position's accumulator, so no logarithm is taken per base. Activity
// and reference confidence both build on these rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class PositionQualTable {
public:
    static constexpr int32_t kRows = 513;
    // The row of an indel-informative base (error 10^-4.5, no division by 3).
    static constexpr int32_t kIndelRow = 256;
    // Rows kWideBase + q: quality q with at least two copies' width, which
    // activity uses even for haploid samples.
    static constexpr int32_t kWideBase = 257;

    // Builds every row for ploidy P (1 or more). Throws std::bad_alloc when
    // the rows do not fit.
    explicit PositionQualTable(int32_t ploidy);
    PositionQualTable(const PositionQualTable&) = delete;
    PositionQualTable& operator=(const PositionQualTable&) = delete;

    int32_t ploidy() const { return ploidy_; }
    // Values per row of rows 0..256 (P + 1) and of rows 257..512 (max(P, 2) + 1).
    int32_t width() const { return ploidy_ + 1; }
    int32_t wideWidth() const { return (ploidy_ < 2 ? 2 : ploidy_) + 1; }
    // Row r (0..512): value k = log10 P(reference base | k non-reference copies).
    const double* row(int32_t r) const { return rows_[r]; }

private:
    int32_t ploidy_;
    std::unique_ptr<double[]> block_;
    const double* rows_[kRows];
};

// acc[k] += row[k] for k in 0..W: a base supporting the reference. Called
// once per read base: inline, with the diploid width unrolled.
inline void addPositionRow(double* acc, const double* row, int32_t W)
{
    if (W == 2) {
        acc[0] += row[0];
        acc[1] += row[1];
        acc[2] += row[2];
        return;
    }
    for (int32_t k = 0; k <= W; ++k)
        acc[k] += row[k];
}
// acc[k] += row[W - k]: a base showing non-reference evidence.
inline void addReversedPositionRow(double* acc, const double* row, int32_t W)
{
    if (W == 2) {
        acc[0] += row[2];
        acc[1] += row[1];
        acc[2] += row[0];
        return;
    }
    for (int32_t k = 0; k <= W; ++k)
        acc[k] += row[W - k];
}

// Marks which of the first `stretch` read bases of an aligned stretch are
// indel-informative: the alignment as it stands explains the rest of the
// stretch strictly better than any shift of the read or of the reference by 1
// to maxIndel positions. read/qual hold readLen bases from the stretch start,
// ref refLen reference bases from the same point. Only the first
// min(stretch, min(readLen, refLen) - maxIndel) bases can be informative.
void markIndelInformative(const uint8_t* read, const uint8_t* qual, int32_t readLen, const uint8_t* ref,
                          int32_t refLen, int32_t stretch, int32_t maxIndel, bool* informative);

// Caps one position's reference-confidence accumulator (W + 1 values, not all
// zero) by what its indel-informative bases support: every value k >= 1 is
// capped at value 0, and when the margin of value 0 over the best other value
// exceeds what min(informative, 40) informative bases can show, the
// accumulator becomes that many times the indel row (all zero for none).
void capRefConfidence(double* acc, int32_t W, int32_t informative, const PositionQualTable& table);

// Phred-rounded likelihoods relative to the best: round(-10 (v - max)) * -0.1,
// written to out[0..W].
void phredRoundLikelihoods(const double* acc, int32_t W, double* out);
