/*
 * Checks random forest training, voting, text output, reading and merging, and the YAML layer
 * below them. Two generators supply row-major values, labels and a mask in which 1 means missing,
 * while a small handwritten forest text gives trees whose votes can be worked out by hand. Trained
 * forests are judged by error bounds wide enough for chance; stored ones are compared exactly
 * after a trip through their text. The handwritten text is also the base for edited copies, some
 * valid and some broken, which the reader must accept or refuse with a RuntimeError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "algo/vmodel/ForestYaml.h"
#include "algo/vmodel/RandomForest.h"
#include "base/Exception.h"

namespace {

// Two Gaussian blobs in f dimensions; a share of the values NaN and masked.
struct Blobs {
    // Labels alternate by row, so the classes are balanced. The same arguments give the same data,
    // and a different seed gives fresh rows from the same distribution, which is how the training
    // and test sets are made.
    Blobs(size_t n, size_t f, unsigned seed, double nanShare) : f(f)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.f, 1.f);
        std::uniform_real_distribution<double> u(0, 1);
        for (size_t r = 0; r < n; ++r) {
            const int label = (int)(r % 2);
            y.push_back((float)label);
            for (size_t v = 0; v < f; ++v) {
                // Half the features carry the class, half are noise.
                const float shift = v % 2 == 0 ? (label ? 1.2f : -1.2f) : 0.f;
                const bool missing = u(rng) < nanShare;
                // A masked cell holds NaN and not a plausible number, so a result that depends on
                // it cannot pass for a normal one. No noise is drawn for it, so changing nanShare
                // also shifts the values that follow.
                x.push_back(missing ? NAN : shift + noise(rng));
                m.push_back(missing);
            }
        }
    }
    size_t rows() const { return y.size(); }
    size_t f;
    std::vector<float> x, y;
    std::vector<uint8_t> m;
};

// Area under the ROC curve, counted directly: the share of pairs of one positive and one negative
// row in which the positive scores higher. Both classes must occur, or the result is 0 / 0. The
// cost is quadratic, 360000 steps for 600 rows.
double auc(const std::vector<float>& scores, const std::vector<float>& labels)
{
    double pairs = 0, wins = 0;
    for (size_t i = 0; i < scores.size(); ++i)
        for (size_t j = 0; j < scores.size(); ++j)
            if (labels[i] == 1 && labels[j] == 0) {
                pairs += 1;
                // A tie counts half. Positives at 0.8 and 0.4 against a negative at 0.4 give 1.5
                // wins in 2 pairs, so 0.75.
                wins += scores[i] > scores[j] ? 1 : scores[i] == scores[j] ? 0.5 : 0;
            }
    return wins / pairs;
}

RandomForest::Params params(int trees)
{
    RandomForest::Params p;
    p.ntrees = trees;
    return p;
}

// One probability per row, in row order, so that two results can be compared element by element.
// Row r starts at r * f in the values and in the mask alike.
std::vector<float> probabilities(const RandomForest& forest, const Blobs& b)
{
    std::vector<float> out;
    for (size_t r = 0; r < b.rows(); ++r)
        out.push_back(forest.predictProb(&b.x[r * b.f], &b.m[r * b.f]));
    return out;
}

// A stored one-tree forest of two variables in the layout of older model
// files: flow maps without blanks, reals as OpenCV prints them.
const char* kHandForest = R"(%YAML:1.0
my_model: !!opencv-ml-random-trees
   nclasses: 2
   nsamples: 10
   nactive_vars: 1
   oob_error: 2.5000000000000000e-01
   var_importance: !!opencv-matrix
      rows: 1
      cols: 2
      dt: f
      data: [ 7.50000000e-01,
          2.50000000e-01 ]
   ntrees: 2
   is_classifier: 1
   var_all: 3
   var_count: 2
   ord_var_count: 2
   cat_var_count: 0
   training_params:
      use_surrogates: 1
      max_categories: 10
      max_depth: 15
      min_sample_count: 5
      cross_validation_folds: 0
   var_type: [ 0, 0 ]
   cat_count: !!opencv-matrix
      rows: 1
      cols: 1
      dt: i
      data: [ 2 ]
   cat_map: !!opencv-matrix
      rows: 1
      cols: 2
      dt: i
      data: [ 0, 1 ]
   trees:
      -
         best_tree_idx: -1
         nodes:
            -
               depth: 0
               sample_count: 10
               value: 0.
               norm_class_idx: 0
               Tn: 0
               complexity: 0
               alpha: 0.
               node_risk: 5.
               tree_risk: 0.
               tree_error: 0.
               splits:
                  - { var:0, quality:1.00000000e+01, le:5.00000000e-01 }
                  - { var:1, quality:8., gt:2.50000000e+00 }
            -
               depth: 1
               sample_count: 4
               value: 0.
               norm_class_idx: 0
            -
               depth: 1
               sample_count: 6
               value: 1.
               norm_class_idx: 1
      -
         best_tree_idx: -1
         nodes:
            -
               depth: 0
               sample_count: 10
               value: 1.
               norm_class_idx: 1
               splits:
                  - { var:1, quality:3., le:1. }
            -
               depth: 1
               sample_count: 5
               value: 0.
               norm_class_idx: 0
            -
               depth: 1
               sample_count: 5
               value: 1.
               norm_class_idx: 1
)";

} // namespace

TEST(RandomForest, SeparatesGaussianBlobsWithMissingValues)
{
    const Blobs train(2000, 20, 1, 0.1), test(600, 20, 2, 0.1);
    RandomForest forest;
    ASSERT_TRUE(forest.train(train.x.data(), train.y.data(), train.m.data(), train.rows(), train.f, params(50), 5));
    EXPECT_LT(forest.oob_error, 0.05);
    EXPECT_EQ(forest.nactive_vars, 5); // ceil(sqrt(20))
    EXPECT_GE(auc(probabilities(forest, test), test.y), 0.95);
    // Importance goes to the features that carry the class.
    double informative = 0, noise = 0;
    // Even features carry the class, as in Blobs. With a total of 1, the last check below asks for
    // more than 0.8 on them.
    for (size_t v = 0; v < forest.var_importance.size(); ++v)
        (v % 2 == 0 ? informative : noise) += forest.var_importance[v];
    EXPECT_NEAR(informative + noise, 1.0, 1e-5);
    EXPECT_GT(informative, 4 * noise);
}

TEST(RandomForest, SeedDecidesTheForest)
{
    const Blobs b(300, 6, 3, 0.05);
    // Comparing whole texts covers every stored number of the forest, not just its predictions.
    auto text = [&](uint64_t seed) {
        RandomForest f;
        EXPECT_TRUE(f.train(b.x.data(), b.y.data(), b.m.data(), b.rows(), b.f, params(5), seed));
        return f.write("my_model");
    };
    EXPECT_EQ(text(11), text(11));
    EXPECT_NE(text(11), text(12));
    // With no rows, train reports failure by its return value and does not throw.
    RandomForest none;
    EXPECT_FALSE(none.train(b.x.data(), b.y.data(), b.m.data(), 0, b.f, params(5), 1));
}

TEST(RandomForest, WriteReadPredictsTheSame)
{
    const Blobs b(400, 8, 4, 0.1);
    RandomForest f;
    ASSERT_TRUE(f.train(b.x.data(), b.y.data(), b.m.data(), b.rows(), b.f, params(10), 9));
    const std::string text = f.write("my_model");
    RandomForest g;
    g.read(text, "my_model");
    // Equal text after a second write shows that reading loses nothing that the text holds; the
    // exact comparison of probabilities then shows that the text holds all that prediction needs.
    EXPECT_EQ(g.write("my_model"), text);
    EXPECT_EQ(probabilities(g, b), probabilities(f, b));
    // Unmasked NaN values and full masks take the same roads in both.
    std::vector<float> nan(b.f, NAN);
    std::vector<uint8_t> none(b.f, 0), all(b.f, 1);
    EXPECT_EQ(g.predictProb(nan.data(), none.data()), f.predictProb(nan.data(), none.data()));
    EXPECT_EQ(g.predictProb(nan.data(), all.data()), f.predictProb(nan.data(), all.data()));
}

// The first tree sends x0 <= 0.5 left to class 0 (4 samples), otherwise right to class 1 (6
// samples); its surrogate sends x1 > 2.5 left. The second sends x1 <= 1 left to class 0, otherwise
// right to class 1, with 5 samples on each side. The probability is the share of trees voting 1,
// so 0, 0.5 or 1.
TEST(RandomForest, MissingValuesFollowSurrogatesThenTheLargerChild)
{
    RandomForest f;
    f.read(kHandForest, "my_model");
    ASSERT_EQ(f.trees.size(), 2u);
    struct Case {
        const char* what;
        float x0, x1;
        uint8_t m0, m1;
        float prob; // tree 1 votes 1 when x1 > 1
    };
    // The third case, traced: x0 is masked, so the surrogate decides, and 3 > 2.5 goes left for a
    // vote of 0; in the second tree 3 > 1 votes 1, which makes 0.5. With everything masked, the
    // first tree takes its child of 6 samples over the one of 4.
    const Case cases[] = {
        {"primary left, second tree left", 0.2f, 0.5f, 0, 0, 0.0f},
        {"primary right, second tree right", 0.9f, 2.0f, 0, 0, 1.0f},
        {"masked primary: gt surrogate sends 3 > 2.5 left", 0.2f, 3.0f, 1, 0, 0.5f},
        {"masked primary: gt surrogate sends 2 right", 0.2f, 2.0f, 1, 0, 1.0f},
        {"all masked: larger children, ties right", 0, 0, 1, 1, 1.0f},
        {"unmasked NaN fails every <= and goes right", NAN, NAN, 0, 0, 1.0f},
        {"masked NaN takes the surrogate", NAN, 0.5f, 1, 0, 0.5f},
    };
    for (const Case& c : cases) {
        const float x[2] = {c.x0, c.x1};
        const uint8_t m[2] = {c.m0, c.m1};
        EXPECT_EQ(f.predictProb(x, m), c.prob) << c.what;
    }
    EXPECT_EQ(f.var_importance, (std::vector<float>{0.75f, 0.25f}));
    EXPECT_DOUBLE_EQ(f.oob_error, 0.25);
}

TEST(RandomForest, MergedOneTreeTextsEqualTheForestOfTheirTrees)
{
    const Blobs b(300, 6, 5, 0.1);
    std::vector<std::string> texts;
    std::vector<RandomForest> parts(4);
    double errors = 0;
    std::vector<double> importance(b.f, 0);
    for (size_t k = 0; k < parts.size(); ++k) {
        // The parts share their data and differ only in the seed, 100 to 103.
        ASSERT_TRUE(parts[k].train(b.x.data(), b.y.data(), b.m.data(), b.rows(), b.f, params(1), 100 + k));
        texts.push_back(parts[k].write("my_model"));
        errors += (float)parts[k].oob_error;
        // Importance is added up over the parts and not divided by their number, unlike the error,
        // which is averaged.
        for (size_t v = 0; v < b.f; ++v)
            importance[v] += parts[k].var_importance[v];
    }
    const std::string merged = mergeForestTexts(texts, "my_model");
    // Merged text has a blank after the colon in its flow maps, unlike the handwritten forest.
    EXPECT_NE(merged.find("- { var: "), std::string::npos);
    EXPECT_NE(merged.find("var_type: [ 0, 0"), std::string::npos);
    RandomForest f;
    f.read(merged, "my_model");
    ASSERT_EQ(f.trees.size(), 4u);
    EXPECT_NEAR(f.oob_error, errors / 4, 1e-7);
    for (size_t v = 0; v < b.f; ++v)
        EXPECT_NEAR(f.var_importance[v], importance[v], 1e-6);
    for (size_t r = 0; r < b.rows(); ++r) {
        // Class indices are 0 and 1 here, so their sum is the number of votes for class 1.
        // Quarters are exact in a float, which allows the comparison without a tolerance.
        int votes = 0;
        for (const RandomForest& p : parts)
            votes += p.leaf(p.trees[0], &b.x[r * b.f], &b.m[r * b.f]).class_idx;
        EXPECT_EQ(f.predictProb(&b.x[r * b.f], &b.m[r * b.f]), votes / 4.f);
    }
}

// Feature 0 is a category (eight values, not in an order that separates the
// classes), features 1 and 2 noise; 10% of the labels flipped, so no forest
// can do better than an error of about 0.1.
struct Categories {
    Categories(size_t n, unsigned seed)
    {
        static const int kValues[] = {3, 7, 11, 20, 21, 40, 41, 99};
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.f, 1.f);
        std::uniform_real_distribution<double> u(0, 1);
        for (size_t r = 0; r < n; ++r) {
            const int value = kValues[rng() % 8];
            // In ascending order the eight values have the classes 0 1 0 1 0 0 1 1. The best
            // single cut, after 40, still gets 7 and 20 wrong, a quarter of the rows before any
            // label is flipped.
            const bool positive = value == 7 || value == 20 || value == 41 || value == 99;
            // The inequality works as an exclusive or: one time in ten it turns the label around.
            y.push_back((float)(positive != (u(rng) < 0.1)));
            // Only the category can be missing; the two noise features are always present.
            const bool missing = u(rng) < 0.05;
            x.insert(x.end(), {missing ? NAN : (float)value, noise(rng), noise(rng)});
            m.insert(m.end(), {(uint8_t)missing, 0, 0});
        }
    }
    size_t rows() const { return y.size(); }
    const size_t f = 3;
    std::vector<float> x, y;
    std::vector<uint8_t> m;
};

TEST(RandomForest, CategoricalSplitsSeparateInOneStep)
{
    const Categories train(3000, 7), test(1000, 8);
    RandomForest::Params stumps = params(30);
    // One split per tree, so a forest can do well only if a single split can set apart any subset
    // of the categories.
    stumps.max_depth = 1;
    // 1 marks a categorical variable, 0 an ordered one. Without this array, as in the second
    // training below, all are ordered.
    const uint8_t types[] = {1, 0, 0};
    RandomForest categorical, ordered;
    ASSERT_TRUE(categorical.train(train.x.data(), train.y.data(), train.m.data(), train.rows(), train.f, stumps, 3,
                                  types));
    ASSERT_TRUE(ordered.train(train.x.data(), train.y.data(), train.m.data(), train.rows(), train.f, stumps, 3));
    // One split on the category reaches the bound; a cut of the values cannot.
    EXPECT_NEAR(categorical.oob_error, 0.1, 0.025);
    // The best cut errs on 0.25 * 0.9 + 0.75 * 0.1 = 0.3 of the labels, well above this limit.
    EXPECT_GT(ordered.oob_error, 0.2);
    // The list is ascending, holds each value once and has no entry for the missing ones.
    EXPECT_EQ(categorical.cat_values[0], (std::vector<int>{3, 7, 11, 20, 21, 40, 41, 99}));
    size_t wrong = 0;
    for (size_t r = 0; r < test.rows(); ++r)
        wrong += (categorical.predictProb(&test.x[r * test.f], &test.m[r * test.f]) > 0.5f) != (test.y[r] == 1);
    // Rows without their category are a coin toss, so about 0.95 * 0.1 + 0.05 * 0.5 = 0.12 is the
    // best to expect; the limit leaves a little room for chance.
    EXPECT_LT((double)wrong / (double)test.rows(), 0.14);

    // Deeper trees too (they fit some of the flipped labels), and the forest
    // survives its text.
    RandomForest deep;
    ASSERT_TRUE(deep.train(train.x.data(), train.y.data(), train.m.data(), train.rows(), train.f, params(20), 4, types));
    EXPECT_NEAR(deep.oob_error, 0.1, 0.05);
    const std::string text = deep.write("my_model");
    EXPECT_NE(text.find("   var_type: [ 1, 0, 0 ]\n"), std::string::npos);
    EXPECT_NE(text.find("   cat_var_count: 1\n"), std::string::npos);
    // This also matches inside "not_in: [ ", so either form of the list will do.
    EXPECT_NE(text.find("in: [ "), std::string::npos);
    RandomForest back;
    back.read(text, "my_model");
    EXPECT_EQ(back.write("my_model"), text);
    for (size_t r = 0; r < test.rows(); ++r)
        ASSERT_EQ(back.predictProb(&test.x[r * test.f], &test.m[r * test.f]),
                  deep.predictProb(&test.x[r * test.f], &test.m[r * test.f]));
    // A category the training never saw counts as missing.
    const float unseen[] = {5, 0, 0}, masked[] = {3, 0, 0};
    // The second row has a known category, 3, but masks it, so its value must not count. The noise
    // features are equal in both rows, so any difference could come only from the category.
    const uint8_t none[] = {0, 0, 0}, first[] = {1, 0, 0};
    EXPECT_EQ(back.predictProb(unseen, none), back.predictProb(masked, first));
    // Merged one-tree texts keep the category lists.
    std::vector<std::string> parts;
    for (uint64_t seed : {21, 22}) {
        RandomForest one;
        ASSERT_TRUE(one.train(train.x.data(), train.y.data(), train.m.data(), train.rows(), train.f, params(1), seed,
                              types));
        parts.push_back(one.write("my_model"));
    }
    RandomForest merged;
    merged.read(mergeForestTexts(parts, "my_model"), "my_model");
    // The lists must depend on the training data alone and not on the seed or the number of trees:
    // splits refer to categories by their place in the list, so trees from different parts need
    // the same one.
    EXPECT_EQ(merged.cat_values, deep.cat_values);
}

// Categorical splits as OpenCV 2.4 writes them: the categories going left
// ("in") or right ("not_in"), read back as the same subsets.
TEST(RandomForest, CategoryListsInAndNotIn)
{
    std::string text = kHandForest;
    // Replaces the first occurrence only. A failed ASSERT leaves just the lambda, and the test
    // goes on with the text unchanged.
    auto swap = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    swap("   ord_var_count: 2\n   cat_var_count: 0", "   ord_var_count: 1\n   cat_var_count: 1");
    swap("   var_type: [ 0, 0 ]", "   var_type: [ 1, 0 ]");
    // The counts are now 4 categories for variable 0 and 2 class labels. The map below joins both
    // lists, 1 5 8 9 and then 0 1, so its columns must grow to 4 + 2 = 6.
    swap("      cols: 1\n      dt: i\n      data: [ 2 ]", "      cols: 2\n      dt: i\n      data: [ 4, 2 ]");
    swap("      cols: 2\n      dt: i\n      data: [ 0, 1 ]", "      cols: 6\n      dt: i\n      data: [ 1, 5, 8, 9, 0, 1 ]");
    // The numbers are places in the category list, not values: 0 and 2 stand for 1 and 8, which go
    // left to class 0, while 5 and 9 go right to class 1.
    swap("le:5.00000000e-01 }", "in:[ 0, 2 ] }");
    RandomForest f;
    f.read(text, "my_model");
    EXPECT_EQ(f.cat_values[0], (std::vector<int>{1, 5, 8, 9}));
    const uint8_t none[2] = {0, 0};
    // Tree 2 votes 1 when x1 > 1: x1 = 0.5 leaves tree 1 alone to decide.
    for (const auto& [value, prob] : std::vector<std::pair<float, float>>{{1, 0}, {8, 0}, {5, 0.5f}, {9, 0.5f}}) {
        const float x[2] = {value, 0.5f};
        EXPECT_EQ(f.predictProb(x, none), prob) << value;
    }
    // Two of four to the right: written as the ones going right.
    std::string written = f.write("my_model");
    EXPECT_NE(written.find("not_in: [ 1, 3 ]"), std::string::npos) << written;
    swap("in:[ 0, 2 ] }", "not_in:[ 1, 3 ] }");
    RandomForest g;
    g.read(text, "my_model");
    // Both forms describe the same subset, so the written text must not depend on which one was
    // read.
    EXPECT_EQ(g.write("my_model"), written);
    // Three of four to the right: written as the one going left.
    swap("not_in:[ 1, 3 ] }", "in:[ 2 ] }");
    g.read(text, "my_model");
    // The blank before "in" keeps "not_in" from matching.
    EXPECT_NE(g.write("my_model").find(" in: [ 2 ]"), std::string::npos);
    // The broken texts have a place beyond the last category, 3, then a threshold on a categorical
    // variable, and then a category list that is not ascending.
    const char* bad[][2] = {{"in:[ 2 ] }", "in:[ 4 ] }"}, {"in:[ 2 ] }", "le:1. }"}, {"      data: [ 1, 5, 8, 9, 0, 1 ]", "      data: [ 1, 8, 5, 9, 0, 1 ]"}};
    for (const auto& b : bad) {
        std::string broken = text;
        // If the pattern were absent, replace would throw std::out_of_range outside the check
        // below, so a stale pattern cannot pass unnoticed.
        broken.replace(broken.find(b[0]), std::string(b[0]).size(), b[1]);
        EXPECT_THROW(g.read(broken, "my_model"), RuntimeError) << b[1];
    }
}

TEST(RandomForest, CorruptForestsFailWithAReason)
{
    struct Case {
        const char* from;
        const char* to;
        const char* reason;
    };
    // Each case breaks one rule of an otherwise valid text, so the reason names that rule. In the
    // third, a node of depth 2 comes right after the root at depth 0, though a first child must be
    // at depth 1. In the fourth, the longer pattern picks the last leaf of the first tree, and
    // index 2 is too high for two classes.
    const Case cases[] = {
        {"{ var:0, quality", "{ var:7, quality", "names no variable"},
        {"   ntrees: 2", "   ntrees: 3", "do not match its ntrees"},
        {"               depth: 1\n               sample_count: 4", "               depth: 2\n               sample_count: 4",
         "does not follow"},
        {"norm_class_idx: 1\n      -", "norm_class_idx: 2\n      -", "out of range"},
        {"le:5.00000000e-01", "in:[ 1 ]", "categorical on an ordered variable"},
        {"   var_count: 2", "   var_count: -2", "out of range"},
        {"   var_type: [ 0, 0 ]", "   var_type: [ 0 ]", "every variable"},
        {"   cat_var_count: 0", "   cat_var_count: 1", "categorical variables"},
        {"      data: [ 7.50000000e-01,\n          2.50000000e-01 ]", "      data: [ 7.50000000e-01 ]", "rows x cols"},
        {"   trees:", "   trees: [", "YAML line"},
    };
    for (const Case& c : cases) {
        std::string text = kHandForest;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::string(c.from).size(), c.to);
        RandomForest f;
        // Caught by hand because the message matters too: a refusal for some other reason would
        // hide that the intended check did not run.
        try {
            f.read(text, "my_model");
            ADD_FAILURE() << "accepted: " << c.to;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // A tree whose last inner node lacks its right child.
    std::string cut = kHandForest;
    // Cuts from the last node to the end of the text, leaving the second tree with a split at its
    // root but only the left child.
    cut.erase(cut.rfind("            -\n               depth: 1"));
    RandomForest f;
    EXPECT_THROW(f.read(cut, "my_model"), RuntimeError);
}

TEST(RandomForest, ProbabilitiesNeedTwoClasses)
{
    const float x[] = {1, 2, 3, 4, 5, 6}, y[] = {1, 1, 1, 1, 1, 1};
    RandomForest f;
    // A null mask means that nothing is missing. Labels of a single class are no error in
    // training; only asking for a probability is.
    ASSERT_TRUE(f.train(x, y, nullptr, 6, 1, params(2), 1));
    EXPECT_EQ(f.nclasses, 1);
    EXPECT_THROW(f.predictProb(x, nullptr), RuntimeError);
}

TEST(ForestYaml, StylesSurviveARoundTrip)
{
    YamlNode top = YamlNode::map();
    // add returns a reference to the stored child, so what is added through m lands inside top.
    YamlNode& m = top.add("m", YamlNode::map("opencv-matrix"));
    // Left unquoted, this would read back as a map and the next one as a number, so the writer has
    // to keep both recognizable as strings.
    m.add("s", YamlNode::string("a: b"));
    m.add("n", YamlNode::string("1.5"));
    // Written with float precision, so the value read back is narrowed to float before it is
    // compared below; the plain real after it must return the exact double.
    m.add("f", YamlNode::real(0.1, true));
    m.add("d", YamlNode::real(0.1));
    m.add("i", YamlNode::integer(-3));
    m.add("inf", YamlNode::real(-INFINITY));
    YamlNode& flow = m.add("flow", YamlNode::seq(true));
    flow.add("", YamlNode::map("", true)).add("k", YamlNode::integer(1));
    const std::string text = writeYaml(top);
    const YamlNode back = parseYaml(text);
    // Must hold before the next line dereferences the result.
    ASSERT_TRUE(back.find("m"));
    const YamlNode& bm = *back.find("m");
    EXPECT_EQ(bm.tag, "opencv-matrix");
    EXPECT_EQ(bm.find("s")->s, "a: b");
    EXPECT_EQ(bm.find("n")->kind, YamlNode::STRING);
    EXPECT_EQ((float)bm.find("f")->r, 0.1f);
    EXPECT_EQ(bm.find("d")->r, 0.1);
    EXPECT_EQ(bm.find("i")->i, -3);
    EXPECT_EQ(bm.find("inf")->r, -INFINITY);
    const YamlNode& bf = *bm.find("flow");
    // The flow style has to survive parsing at both levels, the sequence and the map inside it, or
    // a text written again would change its layout.
    EXPECT_TRUE(bf.flow);
    ASSERT_EQ(bf.items.size(), 1u);
    EXPECT_TRUE(bf.items[0].second.flow);
    EXPECT_EQ(bf.items[0].second.find("k")->i, 1);
}
