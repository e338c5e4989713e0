// The mixture's lane kernels score every component as the scalar engine
// does (with and without the mixture's weights), bit for bit, at every vector width: component
// counts that fill no whole vector, dimensions up to the lanes' limit,
// values far from every mean.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "algo/vqsr/MixtureLanes.h"
#include "algo/vqsr/MultivariateGaussian.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/java_random.h"
#include "support/SimdLevels.h"

namespace {

// Compares representations, not values: unlike ==, it tells 0.0 from -0.0 and accepts two NaNs
// only when their payloads match.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Components {
    // Owns the components that list points into. Each lives on the heap, so returning or moving
    // the struct leaves those pointers valid, but list must not outlive owned.
    std::vector<std::unique_ptr<BayesianMultivariateGaussian>> owned;
    std::vector<BayesianMultivariateGaussian*> list;
    // Log10 weights, one per component in list order, drawn from -3 up to 0, so as plain factors
    // they run from 0.001 to 1.
    std::vector<double> weights;
};

Components randomComponents(size_t k, int n, JavaUtil::Random& random, std::mt19937& rng)
{
    Components c;
    std::uniform_real_distribution<double> weight(-3, 0);
    for (size_t i = 0; i < k; ++i) {
        auto g = std::make_unique<BayesianMultivariateGaussian>(n);
        g->initRandomMu(random);
        // A A^T + I: positive definite whatever A draws.
        std::normal_distribution<double> entry(0, 1);
        std::vector<double> a((size_t)n * n);
        for (double& x : a)
            x = entry(rng);
        for (int r = 0; r < n; ++r)
            for (int col = 0; col < n; ++col) {
                // Starting the diagonal at 1 adds the identity. With n = 1 and a drawn entry of 2,
                // sigma becomes 1 + 2 * 2 = 5.
                double sum = r == col ? 1 : 0;
                for (int t = 0; t < n; ++t)
                    sum += a[(size_t)(r * n + t)] * a[(size_t)(col * n + t)];
                g->sigma[(size_t)(r * n + col)] = sum;
            }
        // The inverse is taken from sigma, so the whole matrix has to be filled first.
        g->precomputeInverse();
        g->refreshRows();
        g->precomputeDenominatorForEvaluation();
        // The raw pointer is taken before the move, which leaves g null.
        c.list.push_back(g.get());
        c.owned.push_back(std::move(g));
        c.weights.push_back(weight(rng));
    }
    return c;
}

class MixtureLanesAt : public simdtest::AtLevel {};
INSTANTIATE_TEST_SUITE_P(Level, MixtureLanesAt, simdtest::vectorLevels());

TEST_P(MixtureLanesAt, ScoresEqualTheScalarComponentsBitForBit)
{
    // Both generators run on through all sizes, so adding or reordering a size changes the inputs
    // of those after it.
    JavaUtil::Random random(11);
    std::mt19937 rng(5);
    std::normal_distribution<double> near(0, 2);
    std::uniform_real_distribution<double> far(-1e3, 1e3);
    const SimdLevel level = GetParam();
    // With eight doubles to a vector, k = 7 leaves one lane unfilled and k = 17 leaves one
    // component over after two full vectors.
    for (int n : {1, 2, 3, 6, 9, 64})
        for (size_t k : {1, 2, 3, 4, 5, 7, 8, 9, 17}) {
            SCOPED_TRACE(std::string(simdLevelName(level)) + " n " + std::to_string(n) + " k " +
                         std::to_string(k));
            Components c = randomComponents(k, n, random, rng);
            MixtureLanes weighted, plain;
            weighted.pack(c.list, c.weights, level);
            // Without weights the scores are the bare log10 densities, which separates a density
            // mismatch from one in adding the weight.
            plain.pack(c.list, {}, level);
            ASSERT_FALSE(weighted.empty());
            // Guards against a pack that settles for another level, where the comparisons could
            // pass without exercising the level under test.
            ASSERT_EQ(weighted.level(), level);
            std::vector<double> out(k), densities(k);
            for (int draw = 0; draw < 20; ++draw) {
                Datum d;
                d.resize((size_t)n);
                // Draws 3, 7, 11, 15 and 19 are far ones, the other fifteen near.
                for (double& x : d.annotations)
                    x = draw % 4 == 3 ? far(rng) : near(rng);
                weighted.scores(d.annotations.data(), out.data());
                plain.scores(d.annotations.data(), densities.data());
                for (size_t i = 0; i < k; ++i) {
                    const double density = c.list[i]->evaluateDatumLog10(d);
                    // The weight joins the finished density in one last addition. Adding it
                    // earlier could round differently and break bit equality.
                    const double scalar = c.weights[i] + density;
                    EXPECT_TRUE(sameBits(out[i], scalar)) << i << ": " << out[i] << " vs " << scalar;
                    EXPECT_TRUE(sameBits(densities[i], density)) << i << ": " << densities[i] << " vs " << density;
                }
            }
        }
}

TEST(MixtureLanes, LeftEmptyWhereOnlyTheScalarEngineApplies)
{
    JavaUtil::Random random(3);
    std::mt19937 rng(3);
    // One dimension beyond the limit, with a valid level and a nonempty list, so only the width
    // can leave the lanes empty.
    Components wide = randomComponents(3, (int)MixtureLanes::kMaxAnnotations + 1, random, rng);
    Components some = randomComponents(3, 4, random, rng);
    MixtureLanes lanes;
    lanes.pack(wide.list, wide.weights, SimdLevel::AVX512);
    EXPECT_TRUE(lanes.empty());
    // Here the size is acceptable and the level alone rules the lanes out.
    lanes.pack(some.list, some.weights, SimdLevel::NONE);
    EXPECT_TRUE(lanes.empty());
    lanes.pack({}, {}, SimdLevel::AVX512);
    EXPECT_TRUE(lanes.empty());
}

}  // namespace
