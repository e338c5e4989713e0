// The theoretical sensitivity for heterozygous SNPs of whole-genome coverage:
// the chance that the alternate reads at a heterozygous site carry enough
// base-quality evidence, estimated by sampling quality sums from a base
// quality distribution and weighting them by a depth distribution. The
// sampling draws from its own 48-bit linear congruential generator (Lcg48),
// started from a fixed state, so the estimate is the same in every run.
#pragma once

#include <cstdint>
#include <vector>

// state = (state x 0x5DEECE66D + 0xB) mod 2^48, the drand48 recurrence.
class Lcg48 {
public:
    explicit Lcg48(uint64_t state = 0x5DEECE65EULL) : state_(state) {}
    // ((26 bits) x 2^27 + (27 bits)) x 2^-53, in [0, 1).
    double nextDouble();
    // Two nextDouble calls in order; the four states come from the current
    // one independently, which shortens the chain of dependent multiplies.
    void nextDoublePair(double& first, double& second);

private:
    uint64_t state_;
};

// An index into weights (each in [0, 1]) drawn by rejection: up to 600
// tries of two uniform doubles u1, u2, yielding i = floor(u1 x size) when
// u2 < weights[i]; 0 when every try is rejected. weights must not be empty.
int drawWeightedIndex(const std::vector<double>& weights, Lcg48& rng);

// The probability in [0, 1] that a heterozygous site is detected at the
// log-odds threshold: quality[q] is the fraction of bases of quality q,
// depth[d] the fraction of positions of depth d (depths above 1000 are left
// out), sampleSize the number of quality sums sampled per depth. 0 for a
// sample size of 0 or an empty depth distribution; quality must hold a
// positive entry otherwise.
double theoreticalHetSensitivity(double logOddsThreshold, const std::vector<double>& quality,
                                 const std::vector<double>& depth, int32_t sampleSize);
