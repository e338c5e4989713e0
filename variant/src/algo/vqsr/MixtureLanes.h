// The K components' (weighted) log10 densities of one annotation vector,
// several components at once in vector lanes (the plot grid and scoring
// evaluate millions of draws). Lane l of a vector is component l of its
// block, doing BayesianMultivariateGaussian::evaluateDatumLog10's arithmetic
// in the same order (the build never fuses a multiply into an add), then
// adding the log10 weight as the mixture does where weights are given: the
// scores are the scalar ones bit for bit.
#pragma once

#include <cstddef>
#include <vector>

#include "base/simd/SimdLevel.h"

class BayesianMultivariateGaussian;

// The packed parameters a kernel reads: per block of `width` components,
// each value's lanes side by side, aligned to the vector size.
struct MixtureLanePack {
    size_t n = 0;                     // annotations
    size_t width = 0;                 // lanes per vector
    size_t blocks = 0;                // vectors of components
    const double* mu = nullptr;       // [block][j][lane]
    const double* inverse = nullptr;  // [block][i][j][lane]
    const double* denom = nullptr;    // [block][lane]
    const double* weight = nullptr;   // [block][lane]; none: densities alone
};

class MixtureLanes {
public:
    // Annotations beyond this are scored by the scalar engine.
    static constexpr size_t kMaxAnnotations = 64;

    // Packs the components' means, inverse covariances and log10 normalising
    // terms (as evaluation reads them) with their log10 weights (or none:
    // an empty weightsLog10), for the widest kernel of level that the
    // processor runs. NONE, no component or more than kMaxAnnotations
    // annotations leave it empty.
    void pack(const std::vector<BayesianMultivariateGaussian*>& components, const std::vector<double>& weightsLog10,
              SimdLevel level);
    bool empty() const { return k_ == 0; }
    SimdLevel level() const { return level_; }
    // out[k] = weightsLog10[k] + components[k]->evaluateDatumLog10(x) for
    // every packed component (without weights, the density alone); x holds
    // the n annotations.
    void scores(const double* x, double* out) const;

private:
    using Kernel = void (*)(const MixtureLanePack&, const double*, double*);
    size_t k_ = 0;
    SimdLevel level_ = SimdLevel::NONE;
    Kernel kernel_ = nullptr;
    std::vector<double> storage_;
    MixtureLanePack pack_;
};
