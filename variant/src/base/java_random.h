// The 48-bit linear congruential generator of variant recalibration (and of
// the copy-number and somatic-filter areas): fixed constants, bit extraction
// and derived draws, so that one seed always reproduces the same sequence.
// Plain state: copying an instance copies its sequence; one thread at a time.
#pragma once

#include <cstdint>

namespace JavaUtil {

class Random {
public:
    explicit Random(int64_t s) { setSeed(s); }

    // seed = (s XOR 0x5DEECE66D) modulo 2^48; drops a cached Gaussian.
    void setSeed(int64_t s);
    // One step of the recurrence; the top bits (1 to 32) of the new state,
    // read as a signed 32-bit integer.
    int32_t next(int bits);
    // [0, 1) from 53 bits of two steps (26 high bits first).
    double nextDouble();
    // Bit 47 of one step.
    bool nextBoolean();
    // Two signed 32-bit halves, the second sign-extended before it is added.
    int64_t nextLong();
    // A standard normal deviate by the polar method; every second one comes
    // from the cache, which other draws neither use nor clear.
    double nextGaussian();
    // Uniform in [0, n); n must not be negative (asserted).
    int32_t nextInt(int32_t n);

    uint64_t seed = 0;
    bool haveNextNextGaussian = false;
    double nextNextGaussian = 0;
};

} // namespace JavaUtil
