/*
 * Scores one observed base under the ten diploid genotypes, in log10, and builds the lookup tables
 * used along the way. A model is tied to one allele fraction and one substitution rate; addBase
 * adds a base's term to the caller's ten sums, so a pileup is scored by repeated calls on the same
 * array. The cached variant runs the plain model over all its inputs in init and later just adds
 * stored values. Weights and likelihoods both follow the genotype order of kGenotypeAlleles, so
 * that order cannot change in one place alone.
 */
#include "algo/onco/tnsnv/VarAlleleDiploidModel.h"

#include <cmath>
#include <cstring>

namespace {

// Weight of both alleles wherever f plays no part. For a homozygous genotype the two halves add
// back up to the allele's own probability.
constexpr double kLog10Half = -0.3010299956639812;
constexpr double kLog10Three = 0.47712125471966244;

// The alleles of each genotype as base indices, in diploidGenotypes order.
constexpr int kGenotypeAlleles[kDiploidGenotypeCount][2] = {
    {0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3},
};

DiploidTables buildTables()
{
    DiploidTables t;
    std::memset(t.baseIndex, 4, sizeof t.baseIndex);
    t.baseIndex['A'] = 0;
    t.baseIndex['C'] = 1;
    t.baseIndex['G'] = 2;
    t.baseIndex['T'] = 3;
    std::memcpy(t.baseLetters, "ACGT", 5);
    for (int g = 0; g < kDiploidGenotypeCount; ++g)
        for (int i = 0; i < 2; ++i)
            t.diploidGenotypes[g][i] = t.baseLetters[kGenotypeAlleles[g][i]];
    for (int q = 0; q < kQualityCount; ++q) {
        double e = std::pow(10.0, -q / 10.0);
        t.errorProbability[q] = e;
        t.otherBaseLog[q] = std::log10(2 * e / 3);
        t.isQ20[q] = q >= 20 ? 1 : 0;
    }
    for (int r = 0; r < 4; ++r)
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                for (int q = 0; q < kQualityCount; ++q) {
                    // Index 256 takes the error of quality 0 here, while errorProbability[256]
                    // itself holds 10^-25.6. The loop above must have filled errorProbability
                    // first.
                    double e = t.errorProbability[q % 256];
                    double v;
                    if (b == r)
                        v = std::log10(1 - e);
                    else if (b == a)
                        v = std::log10(e / 3);
                    else
                        v = std::log10(2 * e / 3);
                    t.refOnlyLikelihood[r][a][b][q] = v;
                }
    return t;
}

size_t cacheIndex(int r, int c, int q)
{
    // The ten genotype values of one (r, c, q) lie side by side. For r = 1, c = 2, q = 30 they
    // start at ((1 * 4 + 2) * 257 + 30) * 10 = 15720.
    return ((static_cast<size_t>(r) * 4 + static_cast<size_t>(c)) * kQualityCount + static_cast<size_t>(q)) *
           kDiploidGenotypeCount;
}

} // namespace

const DiploidTables& diploidTables()
{
    static const DiploidTables tables = buildTables();
    return tables;
}

void fillGenotypeWeights(double firstAlleleWeight[4][kDiploidGenotypeCount],
                         double secondAlleleWeight[4][kDiploidGenotypeCount], double f)
{
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < kDiploidGenotypeCount; ++g) {
            int g1 = kGenotypeAlleles[g][0];
            int g2 = kGenotypeAlleles[g][1];
            // With f = 0.02 and reference A, genotype AC gets log10(0.98) for A and log10(0.02)
            // for C; with reference C the next branch swaps the two.
            if (g1 != g2 && g1 == r) {
                firstAlleleWeight[r][g] = std::log10(1 - f);
                secondAlleleWeight[r][g] = std::log10(f);
            } else if (g1 != g2 && g2 == r) {
                firstAlleleWeight[r][g] = std::log10(f);
                secondAlleleWeight[r][g] = std::log10(1 - f);
            } else {
                firstAlleleWeight[r][g] = kLog10Half;
                secondAlleleWeight[r][g] = kLog10Half;
            }
        }
}

VarAlleleDiploidModel::VarAlleleDiploidModel(double f, double x) : substitutionRate(x)
{
    fillGenotypeWeights(firstAlleleWeight, secondAlleleWeight, f);
}

void VarAlleleDiploidModel::addBase(int r, int c, int q, double gl[kDiploidGenotypeCount]) const
{
    q %= 256;
    // A quality-0 base carries no evidence: every allele value is log10(1),
    // and adding log10(w1 + w2) would only add rounding noise to each sum.
    if (q == 0)
        return;
    double eps = diploidTables().errorProbability[q];
    double logMiss = std::log10(eps) - kLog10Three;
    double logHit = std::log10(1 - eps);
    double logSame = std::log10(1 - substitutionRate);
    double logOther = std::log10(substitutionRate / 3);
    double v[4];
    // v[i] is the log10 probability of reading c from true allele i, summed over the base j that
    // was sequenced. With a substitution rate of 0, logOther is minus infinity and its terms
    // become 0, leaving 1 - eps for i = c and eps / 3 otherwise.
    for (int i = 0; i < 4; ++i) {
        double sum = 0;
        for (int j = 0; j < 4; ++j)
            sum += std::pow(10.0, (j == i ? logSame : logOther) + (j == c ? logHit : logMiss));
        v[i] = std::log10(sum);
    }
    for (int g = 0; g < kDiploidGenotypeCount; ++g)
        gl[g] += std::log10(std::pow(10.0, v[kGenotypeAlleles[g][0]] + firstAlleleWeight[r][g]) +
                            std::pow(10.0, v[kGenotypeAlleles[g][1]] + secondAlleleWeight[r][g]));
}

void VarAlleleDiploidModelWithCache::init(double f, double x)
{
    // The zeros matter: addBase accumulates, so a cell left from an earlier init would be added to
    // the new value.
    cache.assign(static_cast<size_t>(4) * 4 * kQualityCount * kDiploidGenotypeCount, 0.0);
    VarAlleleDiploidModel model(f, x);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int q = 0; q < kQualityCount; ++q)
                model.addBase(r, c, q % 256, &cache[cacheIndex(r, c, q)]);
}

void VarAlleleDiploidModelWithCache::addBase(int r, int c, int q, double gl[kDiploidGenotypeCount]) const
{
    const double* values = &cache[cacheIndex(r, c, q)];
    for (int g = 0; g < kDiploidGenotypeCount; ++g)
        gl[g] += values[g];
}
