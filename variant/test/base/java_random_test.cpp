// The 48-bit generator against the C library's jrand48 (the same recurrence)
// and against a Python transcription of its derived draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "base/java_random.h"
#include "support/RunCommand.h"

namespace {

// next(32) after setSeed(s) is jrand48 started from (s ^ 0x5DEECE66D) mod 2^48.
void expectSameAsJrand48(int64_t s)
{
    // Scrambles the seed and keeps the low 48 bits. Seed 0 gives the state 0x5DEECE66D.
    const uint64_t state = ((uint64_t)s ^ 0x5DEECE66DULL) & ((1ULL << 48) - 1);
    // jrand48 takes its state as three 16-bit words, lowest first. For seed 0 they are 0xE66D,
    // 0xDEEC and 0x0005.
    unsigned short x[3] = {(unsigned short)state, (unsigned short)(state >> 16), (unsigned short)(state >> 32)};
    JavaUtil::Random r(s);
    // jrand48 updates x in place, so both generators move one step per pass and the first
    // difference stops the loop.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(r.next(32), (int32_t)jrand48(x)) << "seed " << s << " draw " << i;
}

// Steps of the recurrence between two states (-1 beyond limit).
int stepsBetween(JavaUtil::Random from, const JavaUtil::Random& to, int limit = 64)
{
    // from is a copy, so the caller's generator does not move. The states are compared before a
    // step is taken, so equal states give 0.
    for (int k = 0; k <= limit; ++k) {
        if (from.seed == to.seed)
            return k;
        (void)from.next(32);
    }
    return -1;
}

TEST(JavaRandom, NextMatchesJrand48)
{
    // The fixed seed makes each run test the same twenty start values.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20; ++i)
        expectSameAsJrand48((int64_t)rng());
    for (int64_t s : {INT64_C(0), INT64_C(-1), INT64_C(-47382911), INT64_MIN, INT64_MAX, INT64_C(47382911)})
        expectSameAsJrand48(s);
}

TEST(JavaRandom, SeedsDifferingAboveBit47GiveTheSameSequence)
{
    // Only the low 48 bits of a seed matter. Adding a multiple of 2^48 or subtracting 2^50 leaves
    // them at 12345.
    JavaUtil::Random a(12345), b(12345 | (INT64_C(0x7ABC) << 48)), c(12345 - (INT64_C(1) << 50));
    for (int i = 0; i < 50; ++i) {
        const double x = a.nextDouble();
        EXPECT_EQ(x, b.nextDouble());
        EXPECT_EQ(x, c.nextDouble());
    }
}

TEST(JavaRandom, DerivedDrawsMatchTheFormulas)
{
    for (int64_t seed : {INT64_C(47382911), INT64_C(-7), INT64_C(0), INT64_C(1) << 52}) {
        // The script is given the seed and the number of draws. Each line it prints holds a kind
        // of draw followed by the expected values.
        const std::string text = runCommand({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/base/java_random_vectors.py",
                                             std::to_string(seed), "300"})
                                     .out;
        std::istringstream lines(text);
        std::string line;
        int blocks = 0;
        while (std::getline(lines, line)) {
            std::istringstream in(line);
            std::string kind, value;
            in >> kind;
            // Each line lists draws from the start of the sequence, so each gets a fresh
            // generator.
            JavaUtil::Random r(seed);
            for (int i = 0; in >> value; ++i) {
                SCOPED_TRACE(kind + " seed " + std::to_string(seed) + " draw " + std::to_string(i));
                // Any kind not named here is "int" followed by the bound, which substr(3)
                // extracts: int10 would mean nextInt(10). Doubles are compared exactly, with no
                // tolerance.
                if (kind == "double")
                    ASSERT_EQ(r.nextDouble(), std::strtod(value.c_str(), nullptr));
                else if (kind == "boolean")
                    ASSERT_EQ(r.nextBoolean(), value == "1");
                else if (kind == "long")
                    ASSERT_EQ(r.nextLong(), std::stoll(value));
                else if (kind == "gaussian")
                    ASSERT_EQ(r.nextGaussian(), std::strtod(value.c_str(), nullptr));
                else
                    ASSERT_EQ(r.nextInt(std::stoi(kind.substr(3))), std::stoi(value));
            }
            ++blocks;
        }
        // Without this count a script that failed and printed nothing would let the test pass with
        // no draw compared.
        EXPECT_EQ(blocks, 8);
    }
}

TEST(JavaRandom, StepCounts)
{
    JavaUtil::Random r(0);
    const JavaUtil::Random start = r;
    (void)r.nextDouble();
    (void)r.nextBoolean();
    (void)r.nextDouble();
    // A double takes two steps and a boolean one, so 2 + 1 + 2 = 5.
    EXPECT_EQ(stepsBetween(start, r), 5);

    JavaUtil::Random l(99);
    const JavaUtil::Random beforeLong = l;
    (void)l.nextLong();
    EXPECT_EQ(stepsBetween(beforeLong, l), 2);

    // Each polar attempt takes four steps; the cached second deviate none.
    for (int64_t seed = 1; seed < 200; ++seed) {
        JavaUtil::Random g(seed);
        const JavaUtil::Random before = g;
        (void)g.nextGaussian();
        const int steps = stepsBetween(before, g);
        // Rules out both 0 and the -1 that stepsBetween returns beyond its limit of 64 steps,
        // which is room for 16 attempts.
        ASSERT_GT(steps, 0);
        ASSERT_EQ(steps % 4, 0);
        const JavaUtil::Random afterFirst = g;
        (void)g.nextGaussian();
        // An unchanged state shows that the second deviate came from the cache.
        ASSERT_EQ(g.seed, afterFirst.seed);
    }
}

TEST(JavaRandom, CachedGaussianSurvivesOtherDrawsUntilSetSeed)
{
    // Takes two deviates in a row to learn the cached one. The generator below makes other draws
    // in between and must still return it.
    JavaUtil::Random reference(2024);
    (void)reference.nextGaussian();
    const double second = reference.nextGaussian();

    JavaUtil::Random r(2024);
    (void)r.nextGaussian();
    (void)r.nextDouble();
    (void)r.nextBoolean();
    (void)r.nextLong();
    (void)r.nextInt(1000);
    EXPECT_EQ(r.nextGaussian(), second);

    JavaUtil::Random s(2024);
    (void)s.nextGaussian();
    // Seeding again has to drop the cached deviate. If it were kept, the next call would return
    // the old second value and not the first of the new sequence.
    s.setSeed(2024);
    JavaUtil::Random fresh(2024);
    EXPECT_EQ(s.nextGaussian(), fresh.nextGaussian());
}

} // namespace
