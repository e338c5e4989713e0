// The uniform generator of the copy-number segmentation: MT19937 with its own
// seeding rule. The permutation tests' p-values, hence the reported segments,
// depend on the exact draw sequence, so seeding, draw position and the
// conversion to a double are fixed.
#pragma once

#include <cstdint>

class MTRandom {
public:
    // Stores seed and fills the state; the first draw twists.
    explicit MTRandom(int32_t seed);
    virtual ~MTRandom() = default;

    // Refills the state from s (-1: the stored seed; otherwise s is stored).
    // The draw position is kept: draws after a reseed continue where the
    // old ones stopped.
    void seed(int32_t s);
    void reseed() { seed(-1); }
    // A double in the open interval (0, 1).
    double next();

    // The process-wide instance (seed 25), shared without a lock: one user at
    // a time.
    static MTRandom& instance();

    uint32_t mag01[2];
    uint32_t mt[624];
    int32_t mti;
    int32_t storedSeed;

private:
    void fill();
};
