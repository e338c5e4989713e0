// The body of the mixture score kernels over a double lane type of
// base/simd/simd_float.h; included only by the files built for an
// instruction set.
#pragma once

#include "algo/vqsr/MixtureLanes.h"
#include "base/simd/simd_float.h"

namespace vqsr_lanes {
namespace {

constexpr double kHalfLog10E = 0.21714724095162588;

// out receives width scores per block, all blocks (padding lanes included).
template <class L>
void mixtureScores(const MixtureLanePack& p, const double* x, double* out)
{
    using V = typename L::V;
    constexpr size_t W = (size_t)L::W;
    const size_t n = p.n;
    V delta[MixtureLanes::kMaxAnnotations];
    for (size_t b = 0; b < p.blocks; ++b) {
        const double* mu = p.mu + b * n * W;
        const double* inverse = p.inverse + b * n * n * W;
        for (size_t j = 0; j < n; ++j)
            delta[j] = L::sub(L::set1(x[j]), L::load(mu + j * W));
        V q = L::zero();
        for (size_t i = 0; i < n; ++i) {
            const double* row = inverse + i * n * W;
            V t = L::zero();
            for (size_t j = 0; j < n; ++j)
                t = L::add(t, L::mul(L::load(row + j * W), delta[j]));
            q = L::add(q, L::mul(t, delta[i]));
        }
        const V density = L::sub(L::load(p.denom + b * W), L::mul(L::set1(kHalfLog10E), q));
        L::store(out + b * W, p.weight ? L::add(L::load(p.weight + b * W), density) : density);
    }
}

}  // namespace
}  // namespace vqsr_lanes

#define VQSR_MIXTURE_KERNEL(WIDTH, DOUBLES)                                                   \
    void mixtureScores##WIDTH(const MixtureLanePack& p, const double* x, double* out)        \
    {                                                                                         \
        vqsr_lanes::mixtureScores<DOUBLES>(p, x, out);                                        \
    }
