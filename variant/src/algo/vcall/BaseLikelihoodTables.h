// The pileup genotyper's precomputed base likelihoods: for every base quality
// and observed base one row of log10 likelihoods over all genotypes of the
// sample ploidy, and for diploid samples one row for every pair of
// observations of one fragment base by two overlapping mates. The engines
// only add rows together. Built once per stage, read-only afterwards and
// shared by every engine.
//
// Rows list the genotypes in VCF order over the alleles A, C, G, T, starting
// with P copies of A (for P = 2: AA, AC, CC, AG, CG, GG, AT, CT, GT, TT).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/BaseCodes.h"

// The settings the Genotyper's engines and tables read as one record.
struct GenotyperSettings {
    int32_t varType = 1;       // bits: 1 SNP, 2 indel
    int32_t minBaseQual = 17;  // also the mapping-quality floor of indel calling
    int32_t capBaseQual = 1;   // 1: base qualities capped at the read's mapping quality
    int32_t ploidy = 2;
    uint32_t readFlagMask = 0x370704;
};

// The Genotyper's base codes: 'A' 0, 'C' 1, 'G' 2, 'T' 3 (upper case only),
// every other byte 4.
inline constexpr const std::array<uint8_t, 256>& genotyperBaseCode = upperBaseCode;
// "ACGT": the single-base alleles of the Genotyper point into it.
extern const uint8_t kGenotyperBases[4];

class BaseLikelihoodTables {
public:
    BaseLikelihoodTables();
    ~BaseLikelihoodTables();
    BaseLikelihoodTables(const BaseLikelihoodTables&) = delete;
    BaseLikelihoodTables& operator=(const BaseLikelihoodTables&) = delete;

    // Prepares the rows for the settings' ploidy (pair rows for ploidy 2
    // only), under the timer "init_lookup". Rows of an earlier call are
    // released first. Throws std::bad_alloc when the rows do not fit.
    void init(const GenotyperSettings& settings);

    // The row of base quality q (0..255) showing base b (0..3).
    const double* single(int32_t q, int32_t b) const { return rows_.get() + ((size_t)q * 4 + (size_t)b) * G(); }
    // Diploid only: mate 1 shows b1 at q1, mate 2 b2 at q2; quality 0 means
    // that mate adds no observation. Thread-safe: the rows of one q1 are
    // computed at their first use (most qualities never occur).
    const double* pair(int32_t q1, int32_t q2, int32_t b1, int32_t b2) const;

    int32_t ploidy = 0;
    // Genotypes of the ploidy over A, C, G, T: (P + 1)(P + 2)(P + 3) / 6.
    int32_t genotypeCount = 0;
    int32_t minBaseQual = 0;
    int32_t capBaseQual = 0;

    static constexpr size_t kSingleRows = 256 * 4;
    static constexpr size_t kPairRowsPerQuality = 256 * 4 * 4;

private:
    struct Model;

    size_t G() const { return (size_t)genotypeCount; }
    void fillPairRows(int32_t q1) const;

    std::unique_ptr<double[]> rows_;
    std::unique_ptr<Model> model_;
    // One per first-mate quality: its pair rows are filled.
    std::unique_ptr<std::once_flag[]> pairFilled_;
};
