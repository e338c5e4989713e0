// OpenCV as a peer: the per-tree seeds follow its generator, and its own YAML
// reader finds in our forest texts the values our reader finds.
#ifdef VARIANT_TEST_OPENCV
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "algo/vmodel/RandomForest.h"

namespace {

// Trains on 200 rows of 4 values whose labels alternate 0 and 1. The data generator has a fixed
// seed, so every call sees the same rows and only seed and trees can change the forest. Training
// is checked with EXPECT_TRUE because the ASSERT macros return without a value and so need a void
// function.
RandomForest smallForest(uint64_t seed, int trees)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0, 1);
    std::vector<float> x, y;
    std::vector<uint8_t> m;
    for (int r = 0; r < 200; ++r) {
        y.push_back((float)(r % 2));
        for (int v = 0; v < 4; ++v) {
            // The gaps follow a fixed pattern: row 0 lacks variable 0 (0 % 23 is 0), row 3 lacks
            // variable 2 (3 * 7 + 2 is 23).
            const bool missing = (r * 7 + v) % 23 == 0;
            x.push_back(missing ? NAN : noise(rng) + (v == 0 ? 1.5f * (float)(r % 2) : 0.f));
            m.push_back(missing);
        }
    }
    RandomForest::Params p;
    p.ntrees = trees;
    RandomForest f;
    EXPECT_TRUE(f.train(x.data(), y.data(), m.data(), 200, 4, p, seed));
    return f;
}

// A failed ASSERT ends only this helper; the caller goes on. Trees, nodes and splits are paired by
// position, so both readers must agree on the order as well as on the values.
void expectSameValues(const std::string& text, const RandomForest& f)
{
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    ASSERT_TRUE(fs.isOpened());
    const cv::FileNode m = fs["my_model"];
    ASSERT_TRUE(m.isMap());
    EXPECT_EQ((int)m["nclasses"], f.nclasses);
    EXPECT_EQ((int)m["var_count"], f.var_count);
    EXPECT_EQ((int)m["ntrees"], (int)f.trees.size());
    EXPECT_NEAR((double)m["oob_error"], f.oob_error, 1e-6);
    cv::Mat importance;
    m["var_importance"] >> importance;
    ASSERT_EQ(importance.total(), f.var_importance.size());
    for (size_t v = 0; v < f.var_importance.size(); ++v)
        EXPECT_EQ(importance.at<float>((int)v), f.var_importance[v]);
    const cv::FileNode trees = m["trees"];
    ASSERT_EQ(trees.size(), f.trees.size());
    for (size_t t = 0; t < f.trees.size(); ++t) {
        const cv::FileNode nodes = trees[(int)t]["nodes"];
        ASSERT_EQ(nodes.size(), f.trees[t].nodes.size());
        for (size_t k = 0; k < f.trees[t].nodes.size(); ++k) {
            const RandomForest::Node& n = f.trees[t].nodes[k];
            const cv::FileNode c = nodes[(int)k];
            EXPECT_EQ((int)c["depth"], n.depth);
            EXPECT_EQ((int)c["sample_count"], n.sample_count);
            EXPECT_EQ((int)c["norm_class_idx"], n.class_idx);
            const cv::FileNode splits = c["splits"];
            // A node without a splits entry counts as having none, which is what a leaf has in our
            // forest.
            ASSERT_EQ(splits.empty() ? 0u : splits.size(), n.splits.size());
            for (size_t s = 0; s < n.splits.size(); ++s) {
                const cv::FileNode sp = splits[(int)s];
                EXPECT_EQ((int)sp["var"], n.splits[s].var);
                // The key holds the direction: an inversed split keeps its threshold under gt, any
                // other under le.
                EXPECT_EQ((float)sp[n.splits[s].inversed ? "gt" : "le"], n.splits[s].c);
            }
        }
    }
}

} // namespace

TEST(RandomForestOpenCV, SeedsFollowOpenCVsGenerator)
{
    // The edge cases are zero, for which OpenCV substitutes a nonzero state, a negative seed, and
    // one above 32 bits that must not shrink to 9.
    for (int64_t seed : {2046LL, 0LL, -5LL, 4294967296LL + 9}) {
        cv::RNG peer((uint64_t)seed);
        CvRng ours((uint64_t)seed);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(ours.next(), (unsigned)peer.next()) << seed << " draw " << i;
    }
}

TEST(RandomForestOpenCV, OpenCVReadsOurForestTexts)
{
    const RandomForest f = smallForest(5, 3);
    expectSameValues(f.write("my_model"), f);
    std::vector<std::string> parts;
    for (uint64_t seed : {1, 2, 3})
        parts.push_back(smallForest(seed, 1).write("my_model"));
    const std::string merged = mergeForestTexts(parts, "my_model");
    // No trained forest matches the merged text, so the one our own reader makes of it is the
    // reference.
    RandomForest g;
    g.read(merged, "my_model");
    expectSameValues(merged, g);
}
#endif
