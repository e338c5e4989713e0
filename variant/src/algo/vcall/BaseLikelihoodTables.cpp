#include "algo/vcall/BaseLikelihoodTables.h"

#include <array>
#include <algorithm>
#include <cmath>

#include "algo/annotator/AlleleCount.h"
#include "base/Timer.h"

namespace {

// log10 of the allele model of diploid samples: the sample allele yields its
// own base with 1 - 1e-4 and each other base with 1e-4 / 3.
constexpr double kLog10SameBase = -4.3431619807505604e-05;
constexpr double kLog10OtherBase = -4.477121254719663;

// P(observed b | true t) at quality q, linear, for b == t and b != t; at q = 0
// the observed base itself has probability 0.
struct Observation {
    double same;
    double other;
};

Observation observation(int32_t q)
{
    const double error = std::pow(10.0, -q / 10.0);
    return {1.0 - error, error / 3.0};
}

// The allele model: how likely sample allele a yields true base t.
double alleleModel(int32_t ploidy, int32_t t, int32_t a)
{
    if (ploidy == 2)
        return std::pow(10.0, t == a ? kLog10SameBase : kLog10OtherBase);
    return t == a ? 1.0 : 0.0;
}

// One row: log10 of the genotype's mixture of the per-allele values, minus
// log10 of the ploidy.
void fillRow(double* row, const std::array<double, 4>& perAllele, const std::vector<std::array<int32_t, 4>>& genotypes,
             double log10Ploidy)
{
    for (size_t g = 0; g < genotypes.size(); ++g) {
        const std::array<int32_t, 4>& c = genotypes[g];
        double sum = c[0] * perAllele[0] + c[1] * perAllele[1] + c[2] * perAllele[2] + c[3] * perAllele[3];
        row[g] = std::log10(sum) - log10Ploidy;
    }
}

} // namespace

const uint8_t kGenotyperBases[4] = {'A', 'C', 'G', 'T'};

struct BaseLikelihoodTables::Model {
    double alleleModel[4][4];   // [true base][sample allele]
    std::array<Observation, 256> observations;
    std::vector<std::array<int32_t, 4>> genotypes;
    double log10Ploidy;
};

BaseLikelihoodTables::BaseLikelihoodTables() = default;
BaseLikelihoodTables::~BaseLikelihoodTables() = default;

void BaseLikelihoodTables::init(const GenotyperSettings& settings)
{
    static Timer* timer = getTimer("init_lookup");
    TimerScope scope(timer);
    ploidy = settings.ploidy;
    minBaseQual = settings.minBaseQual;
    capBaseQual = settings.capBaseQual;
    genotypeCount = ::genotypeCount(ploidy, 4);
    rows_.reset();
    pairFilled_.reset();
    model_ = std::make_unique<Model>();
    // Left uninitialised: pages of pair rows never used are never touched.
    const size_t rows = ploidy == 2 ? kSingleRows + 256 * kPairRowsPerQuality : kSingleRows;
    rows_.reset(new double[rows * G()]);
    if (ploidy == 2)
        pairFilled_.reset(new std::once_flag[256]);
    if (ploidy <= 0) {
        std::fill(rows_.get(), rows_.get() + rows * G(), 0.0);
        return;
    }
    Model& m = *model_;
    GenotypeIndex walk(4);
    for (walk.reset(ploidy); walk.index >= 0; ++walk)
        m.genotypes.push_back({walk.counts[0], walk.counts[1], walk.counts[2], walk.counts[3]});
    m.log10Ploidy = std::log10((double)ploidy);
    for (int32_t t = 0; t < 4; ++t)
        for (int32_t a = 0; a < 4; ++a)
            m.alleleModel[t][a] = alleleModel(ploidy, t, a);
    for (int32_t q = 0; q < 256; ++q)
        m.observations[q] = observation(q);

    std::array<double, 4> perAllele;
    for (int32_t q = 0; q < 256; ++q) {
        const Observation& o = m.observations[q];
        for (int32_t b = 0; b < 4; ++b) {
            for (int32_t a = 0; a < 4; ++a) {
                double s = 0;
                for (int32_t t = 0; t < 4; ++t)
                    s += m.alleleModel[t][a] * (b == t ? o.same : o.other);
                perAllele[a] = s;
            }
            fillRow(rows_.get() + ((size_t)q * 4 + (size_t)b) * G(), perAllele, m.genotypes, m.log10Ploidy);
        }
    }
}

const double* BaseLikelihoodTables::pair(int32_t q1, int32_t q2, int32_t b1, int32_t b2) const
{
    std::call_once(pairFilled_[q1], [this, q1] { fillPairRows(q1); });
    const size_t row = kSingleRows + (size_t)q1 * kPairRowsPerQuality + ((size_t)q2 * 4 + (size_t)b1) * 4 + (size_t)b2;
    return rows_.get() + row * G();
}

void BaseLikelihoodTables::fillPairRows(int32_t q1) const
{
    const Model& m = *model_;
    // A mate of quality 0 adds no observation: its factor is 1.
    auto factor = [&](int32_t q, int32_t b, int32_t t) {
        return q == 0 ? 1.0 : b == t ? m.observations[q].same : m.observations[q].other;
    };
    double* row = rows_.get() + (kSingleRows + (size_t)q1 * kPairRowsPerQuality) * G();
    std::array<double, 4> perAllele;
    for (int32_t q2 = 0; q2 < 256; ++q2)
        for (int32_t b1 = 0; b1 < 4; ++b1)
            for (int32_t b2 = 0; b2 < 4; ++b2, row += G()) {
                double both[4];
                for (int32_t t = 0; t < 4; ++t)
                    both[t] = factor(q1, b1, t) * factor(q2, b2, t);
                for (int32_t a = 0; a < 4; ++a) {
                    double d = 0;
                    for (int32_t t = 0; t < 4; ++t)
                        d += m.alleleModel[t][a] * both[t];
                    perAllele[a] = d;
                }
                fillRow(row, perAllele, m.genotypes, m.log10Ploidy);
            }
}
