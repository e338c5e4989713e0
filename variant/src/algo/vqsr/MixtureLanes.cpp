/*
 * Copies the parameters of a set of Gaussian components into one aligned, lane-interleaved block
 * and scores annotation vectors against it with a kernel picked at run time. pack must come first,
 * after the components' inverse rows and denominators are computed; scores then reads only the
 * packed copy. A later change to a component or weight therefore shows up only after another pack.
 */
#include "algo/vqsr/MixtureLanes.h"

#include <algorithm>

#include "algo/vqsr/MultivariateGaussian.h"
#include "base/simd/AlignedBuffer.h"

// The kernels, one per vector width (MixtureLanes_*.cpp).
void mixtureScores128(const MixtureLanePack& p, const double* x, double* out);
#if defined(__x86_64__)
void mixtureScores256(const MixtureLanePack& p, const double* x, double* out);
void mixtureScores512(const MixtureLanePack& p, const double* x, double* out);
#endif

void MixtureLanes::pack(const std::vector<BayesianMultivariateGaussian*>& components,
                        const std::vector<double>& weightsLog10, SimdLevel level)
{
    // Cleared first, so each early return below leaves the pack empty even if an earlier call had
    // filled it.
    k_ = 0;
    level_ = usableSimdLevel(level);
    const size_t n = components.empty() ? 0 : (size_t)components[0]->dimension;
    if (level_ == SimdLevel::NONE || components.empty() || n > kMaxAnnotations)
        return;
    // The width must match the kernel, since it fixes the layout that the kernel strides over.
    size_t width = 2;
    kernel_ = mixtureScores128;
#if defined(__x86_64__)
    if (level_ >= SimdLevel::AVX512) {
        width = 8;
        kernel_ = mixtureScores512;
    } else if (level_ == SimdLevel::AVX2) {
        width = 4;
        kernel_ = mixtureScores256;
    }
#endif
    // Rounds up to whole vectors: 5 components at width 4 take 2 blocks, with component 4 in block
    // 1, lane 0, and three padding lanes after it.
    const size_t k = components.size(), blocks = (k + width - 1) / width;
    const bool weighted = !weightsLog10.empty();
    const size_t perBlock = (n + n * n + (weighted ? 2 : 1)) * width;
    storage_.clear();
    double* base = alignedIn(storage_, blocks * perBlock);
    double* mu = base;
    double* inverse = mu + blocks * n * width;
    double* denom = inverse + blocks * n * n * width;
    double* weight = weighted ? denom + blocks * width : nullptr;
    for (size_t c = 0; c < k; ++c) {
        const BayesianMultivariateGaussian& g = *components[c];
        const size_t b = c / width, lane = c % width;
        for (size_t j = 0; j < n; ++j)
            mu[(b * n + j) * width + lane] = g.mu[j];
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                inverse[((b * n + i) * n + j) * width + lane] = g.sigmaInverseRows[i][j];
        denom[b * width + lane] = g.cachedDenomLog10;
        if (weighted)
            weight[b * width + lane] = weightsLog10[c];
    }
    pack_ = {n, width, blocks, mu, inverse, denom, weight};
    k_ = k;
}

// Needs a non-empty pack, as kernel_ may be unset otherwise. With 20 components at width 8 the
// kernel writes 24 values and 20 reach out, which needs room for the packed components only.
void MixtureLanes::scores(const double* x, double* out) const
{
    // The kernel stores whole aligned vectors, padding lanes included.
    alignas(64) double local[64];
    const size_t lanes = pack_.blocks * pack_.width;
    std::vector<double> wide;
    double* whole = lanes > sizeof(local) / sizeof(double) ? alignedIn(wide, lanes) : local;
    kernel_(pack_, x, whole);
    std::copy(whole, whole + k_, out);
}
