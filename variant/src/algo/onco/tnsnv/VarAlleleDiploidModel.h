// Per-base diploid genotype likelihoods where a heterozygous genotype holding
// the reference may carry its other allele at a fraction f other than one
// half (a variant at a contamination-sized fraction), and the option-free
// lookup tables of the tumor/normal pileup engine.
//
// Base indices: 0 A, 1 C, 2 G, 3 T. Genotype indices follow
// diploidGenotypes: 0 AA, 1 AC, 2 CC, 3 AG, 4 CG, 5 GG, 6 AT, 7 CT, 8 GT, 9 TT.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kDiploidGenotypeCount = 10;
constexpr int kQualityCount = 257; // qualities 0..256

// Tables that depend on no option. Built once per process on first use
// (thread-safe), read-only afterwards.
struct DiploidTables {
    uint8_t baseIndex[256];          // A 0, C 1, G 2, T 3, any other byte 4
    char diploidGenotypes[10][2];    // letter pairs in genotype order
    char baseLetters[5];             // "ACGT": an index back to its letter
    double errorProbability[kQualityCount];  // 10^(-q/10)
    double otherBaseLog[kQualityCount];      // log10(2 e[q] / 3)
    int32_t isQ20[kQualityCount];            // 1 when q >= 20
    // [r][a][b][q]: reference r, candidate alternate a, observed b, with
    // e = e[q mod 256]: log10(1-e) when b = r, log10(e/3) when b = a != r,
    // log10(2e/3) otherwise (the pure-reference hypothesis per base).
    double refOnlyLikelihood[4][4][4][kQualityCount];
};
const DiploidTables& diploidTables();

// Adds per-base genotype log-likelihoods to an accumulator the caller owns.
class DiploidLikelihoodModel {
public:
    // Adds log10 P(observed c | genotype g, reference r, quality q) to gl[g]
    // for all ten genotypes. r and c in 0..3; q a base quality in 0..256,
    // taken modulo 256 (256 acts as 0).
    virtual void addBase(int r, int c, int q, double gl[kDiploidGenotypeCount]) const = 0;
    virtual ~DiploidLikelihoodModel() = default;
};

// log10 weights of each genotype's first and second allele per reference
// base for allele fraction f: a heterozygous genotype holding r once weighs
// r by 1-f and its other allele by f; every other genotype 0.5 / 0.5.
void fillGenotypeWeights(double firstAlleleWeight[4][kDiploidGenotypeCount],
                         double secondAlleleWeight[4][kDiploidGenotypeCount], double f);

// Computes every base on the fly.
class VarAlleleDiploidModel : public DiploidLikelihoodModel {
public:
    // f: the allele fraction; x: an extra substitution rate between a true
    // and a sequenced base (0 in the tumor/normal callers).
    VarAlleleDiploidModel(double f, double x);
    void addBase(int r, int c, int q, double gl[kDiploidGenotypeCount]) const override;

private:
    double firstAlleleWeight[4][kDiploidGenotypeCount];
    double secondAlleleWeight[4][kDiploidGenotypeCount];
    double substitutionRate;
};

// Holds VarAlleleDiploidModel's result for every (r, c, q): an update is ten
// additions, equal to the model's to the last bit.
class VarAlleleDiploidModelWithCache : public DiploidLikelihoodModel {
public:
    // Must be called before addBase; may be called again.
    void init(double f, double x);
    void addBase(int r, int c, int q, double gl[kDiploidGenotypeCount]) const override;

private:
    std::vector<double> cache; // [r][c][q][g], flat
};
