/*
 * Steps one 48-bit state and builds its draws from the top bits of each new state. All draws share
 * that state, so their order and number decide what later calls return.
 */
#include "base/java_random.h"

#include <cmath>

#include "base/Assert.h"

namespace {

constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr uint64_t kIncrement = 0xBULL;
constexpr uint64_t kMask = (1ULL << 48) - 1;

} // namespace

namespace JavaUtil {

void Random::setSeed(int64_t s)
{
    seed = ((uint64_t)s ^ kMultiplier) & kMask;
    haveNextNextGaussian = false;
}

int32_t Random::next(int bits)
{
    seed = (seed * kMultiplier + kIncrement) & kMask;
    return (int32_t)(uint32_t)(seed >> (48 - bits));
}

double Random::nextDouble()
{
    // Separate statements fix which step supplies the high bits; operands of one expression could
    // be evaluated in either order.
    const int64_t high = next(26);
    const int64_t low = next(27);
    return (double)((high << 27) + low) * 0x1.0p-53;
}

bool Random::nextBoolean()
{
    return next(1) != 0;
}

int64_t Random::nextLong()
{
    const int64_t high = next(32);
    const int64_t low = next(32);
    // Wrapping sum: the high half's shift and the addition may overflow.
    return (int64_t)(((uint64_t)high << 32) + (uint64_t)low);
}

double Random::nextGaussian()
{
    if (haveNextNextGaussian) {
        haveNextNextGaussian = false;
        return nextNextGaussian;
    }
    double u1, u2, s;
    // s == 0 (both draws exactly one half) would give 0 * infinity.
    do {
        u1 = 2 * nextDouble() - 1;
        u2 = 2 * nextDouble() - 1;
        s = u1 * u1 + u2 * u2;
    } while (s >= 1 || s == 0);
    const double m = std::sqrt(-2 * std::log(s) / s);
    nextNextGaussian = u2 * m;
    haveNextNextGaussian = true;
    return u1 * m;
}

int32_t Random::nextInt(int32_t n)
{
    ALWAYS_ASSERT(n >= 0);
    // True for powers of two and 0. The product keeps the top bits of the draw: n = 8 returns its
    // top three; n = 0 returns 0.
    if ((n & -n) == n)
        return (int32_t)(((int64_t)n * next(31)) >> 31);
    int32_t r, v;
    do {
        r = next(31);
        // r - v starts a block of n values; a block running past INT32_MAX is redrawn to avoid
        // bias. For n = 3, r = 2147483646 and 2147483647 are rejected.
        v = r % n;
    } while ((int64_t)r - v + (n - 1) > INT32_MAX);
    return v;
}

} // namespace JavaUtil
