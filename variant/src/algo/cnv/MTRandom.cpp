/*
 * Keeps 624 state words, renews them in one pass when mti reaches the end, and tempers one word
 * per draw. fill rewrites the words and leaves mti alone.
 */
#include "algo/cnv/MTRandom.h"

namespace {

constexpr int kN = 624;
constexpr int kM = 397;

// Built before main, like every other static object.
MTRandom gInstance(25);

} // namespace

MTRandom::MTRandom(int32_t s) : mag01{0u, 0x9908b0dfu}, mti(kN), storedSeed(s)
{
    fill();
}

MTRandom& MTRandom::instance()
{
    return gInstance;
}

void MTRandom::seed(int32_t s)
{
    if (s != -1)
        storedSeed = s;
    fill();
}

void MTRandom::fill()
{
    uint32_t x = (uint32_t)storedSeed * 69069u + 1u;
    // The first 50 outputs of the linear congruential sequence are discarded; the next 624 become
    // the state.
    for (int k = 0; k < 674; ++k) {
        x = x * 69069u + 1u;
        if (k >= 50)
            mt[k - 50] = x;
    }
}

double MTRandom::next()
{
    if (mti >= kN) {
        int k = 0;
        for (; k < kN - 1; ++k) {
            const uint32_t y = (mt[k] & 0x80000000u) | (mt[k + 1] & 0x7fffffffu);
            // Works in place: from k = 227 on, (k + kM) % kN points at words already renewed in
            // this pass, as the MT19937 recurrence requires.
            mt[k] = mt[(k + kM) % kN] ^ (y >> 1) ^ mag01[y & 1u];
        }
        const uint32_t y = (mt[kN - 1] & 0x80000000u) | (mt[0] & 0x7fffffffu);
        mt[kN - 1] = mt[kM - 1] ^ (y >> 1) ^ mag01[y & 1u];
        mti = 0;
    }
    uint32_t y = mt[mti++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    const double u = (double)y * 2.3283064365386963e-10;
    // Never 0: callers scale it to an index and divide by it.
    return u <= 0 ? 1.1641532185403984e-10 : u;
}
