/*
 * Checks GbmPredictor on two small model texts written by hand, a binary one and one with four
 * classes. Expected probabilities come from adding the leaf values a row reaches and passing the
 * sums through the sigmoid or softmax defined here. The refusal test spoils these same texts
 * through replaced, so a change to the wording of a model text must be matched in the patterns
 * that test looks for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "algo/vmodel/gbm/GbmPredictor.h"
#include "base/Exception.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tree 0: x0 <= 1.5 (NaN counts as 0) to node 1, else leaf 0.1; node 1:
// x1 <= 0.5 to 0.2, else 0.3, NaN to the right (missing type NaN, no default
// left). Tree 1: one leaf 0.05. Tree 2: x2 <= 0.5 to -0.4, else 0.4, with
// zero (and NaN, counted as zero) sent right (missing type zero).
const std::string kBinary = "tree\n"
                            "version=v3\n"
                            "num_class=1\n"
                            "num_tree_per_iteration=1\n"
                            "label_index=0\n"
                            "max_feature_idx=2\n"
                            "objective=binary sigmoid:0.5\n"
                            "feature_names=a b c\n"
                            "tree_sizes=1 1 1\n"
                            "\n"
                            "Tree=0\n"
                            "num_leaves=3\n"
                            "num_cat=0\n"
                            "split_feature=0 1\n"
                            "threshold=1.5 0.5\n"
                            "decision_type=2 8\n"
                            "left_child=1 -2\n"
                            "right_child=-1 -3\n"
                            "leaf_value=0.1 0.2 0.3\n"
                            "shrinkage=1\n"
                            "\n\n"
                            "Tree=1\n"
                            "num_leaves=1\n"
                            "num_cat=0\n"
                            "split_feature=\n"
                            "threshold=\n"
                            "decision_type=\n"
                            "left_child=\n"
                            "right_child=\n"
                            "leaf_value=0.05\n"
                            "\n\n"
                            "Tree=2\n"
                            "num_leaves=2\n"
                            "num_cat=0\n"
                            "split_feature=2\n"
                            "threshold=0.5\n"
                            "decision_type=4\n"
                            "left_child=-1\n"
                            "right_child=-2\n"
                            "leaf_value=-0.4 0.4\n"
                            "\n\n"
                            "end of trees\n"
                            "\n"
                            "feature_importances:\n"
                            "a=1\n";

// Class 0: x0 in the categories {1, 3, 33} gives 1, else -1; class 1: one
// leaf 0.5; class 2: x1 <= 0 gives -0.5, else 0.5; class 3: one leaf 0.
const std::string kFourClass = "tree\n"
                               "version=v3\n"
                               "num_class=4\n"
                               "num_tree_per_iteration=4\n"
                               "label_index=0\n"
                               "max_feature_idx=1\n"
                               "objective=multiclass num_class:4\n"
                               "\n"
                               "Tree=0\n"
                               "num_leaves=2\n"
                               "num_cat=1\n"
                               "split_feature=0\n"
                               "threshold=0\n"
                               "decision_type=1\n"
                               "left_child=-1\n"
                               "right_child=-2\n"
                               "leaf_value=1 -1\n"
                               "cat_boundaries=0 2\n"
                               "cat_threshold=10 2\n"
                               "\n"
                               "Tree=1\n"
                               "num_leaves=1\n"
                               "leaf_value=0.5\n"
                               "\n"
                               "Tree=2\n"
                               "num_leaves=2\n"
                               "split_feature=1\n"
                               "threshold=0\n"
                               "decision_type=0\n"
                               "left_child=-1\n"
                               "right_child=-2\n"
                               "leaf_value=-0.5 0.5\n"
                               "\n"
                               "Tree=3\n"
                               "num_leaves=1\n"
                               "leaf_value=0\n"
                               "\n"
                               "end of trees\n";

// The factor 0.5 is the one in the objective line of kBinary, and the two must change together.
// The first row's score of 0.65 gives about 0.5805.
double sigmoid(double score)
{
    return 1.0 / (1.0 + std::exp(-0.5 * score));
}

std::vector<double> softmax(std::vector<double> s)
{
    double sum = 0;
    // The assignment happens first, so each element becomes its exponential and that new value is
    // added to the sum. The scores here are at most 1, so no scaling against overflow is needed.
    for (double& v : s)
        sum += v = std::exp(v);
    for (double& v : s)
        v /= sum;
    return s;
}

// Changes the first occurrence only. A pattern that is absent fails the expectation and then makes
// replace throw std::out_of_range, so a mistyped pattern cannot pass as an unspoiled model.
std::string replaced(const std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    std::string out = text;
    return out.replace(at, from.size(), to);
}

TEST(GbmPredictor, BinaryDecisionRules)
{
    // A child of 0 or more is a node and a negative one is a leaf, with -1 for leaf 0, -2 for leaf
    // 1 and so on. In Tree=0, "right_child=-1 -3" thus sends node 0 to leaf value 0.1 and node 1
    // to 0.3.
    const GbmPredictor model(kBinary);
    EXPECT_EQ(model.numClass(), 1);
    EXPECT_EQ(model.numFeatures(), 3);
    EXPECT_EQ(model.numIterations(), 3);
    // The score is written as the sum of one leaf per tree. The row {2, 0, 5} goes right at 2 >
    // 1.5 for 0.1, takes the lone leaf 0.05, and goes right at 5 > 0.5 for 0.4.
    struct Case {
        std::vector<double> row;
        double score;
    } cases[] = {
        {{1, 0, 5}, 0.2 + 0.05 + 0.4},
        {{1.5, 0.5, 0.5}, 0.2 + 0.05 - 0.4},        // x <= threshold goes left
        {{2, 0, 5}, 0.1 + 0.05 + 0.4},
        {{kNaN, 0, 5}, 0.2 + 0.05 + 0.4},           // NaN counts as 0 without missing type NaN
        {{1, kNaN, 5}, 0.3 + 0.05 + 0.4},           // missing type NaN, default right
        {{1, 0, 0.3}, 0.2 + 0.05 - 0.4},
        {{1, 0, 0}, 0.2 + 0.05 + 0.4},              // missing type zero, default right
        {{1, 0, kNaN}, 0.2 + 0.05 + 0.4},           // NaN is zero there
        {{1, 0, 1e-36}, 0.2 + 0.05 + 0.4},          // near zero is zero
        {{1, 0, -1}, 0.2 + 0.05 - 0.4},
    };
    // predict takes one flat array, row after row, with the row and column counts beside it.
    std::vector<double> rows;
    for (const Case& c : cases)
        rows.insert(rows.end(), c.row.begin(), c.row.end());
    std::vector<double> p;
    model.predict(rows.data(), std::size(cases), 3, p);
    ASSERT_EQ(p.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(p[i], sigmoid(cases[i].score), 1e-15) << "case " << i;
    // One count per feature: each of the three is split on once, and the tree with a single leaf
    // adds nothing.
    EXPECT_EQ(model.splitCounts(), (std::vector<double>{1, 1, 1}));
    // Two columns cannot supply features 0 to 2. This is a mistake in the call, so the type
    // differs from the RuntimeError that a bad model text gives.
    EXPECT_THROW(model.predict(rows.data(), 1, 2, p), InvalidArgument);
}

TEST(GbmPredictor, FourClassCategoricalAndSoftmax)
{
    // The categories are a bitset of 32-bit words. In "cat_threshold=10 2" the first word has bits
    // 1 and 3 set and the second has bit 1, which is 32 + 1 = 33. "cat_boundaries=0 2" says that
    // the set uses words 0 and 1.
    const GbmPredictor model(kFourClass);
    EXPECT_EQ(model.numClass(), 4);
    // Four trees at four per iteration make one iteration.
    EXPECT_EQ(model.numIterations(), 1);
    // A value outside the set goes right, to -1. This covers 64, the first code past the two
    // words, as well as negative codes, NaN and 5e9, which does not fit a 32-bit integer. 1.7
    // becomes code 1 and is in the set.
    struct Case {
        double x0, x1;
        bool inCategory;
    } cases[] = {
        {1, 1, true},     {3, -1, true},     {33, 1, true},   {1.7, 1, true}, // codes truncate
        {2, 1, false},    {64, 1, false},    {-1, 1, false},  {kNaN, 1, false},
        {5e9, 1, false},  {0, 0, false},
    };
    std::vector<double> rows;
    for (const Case& c : cases)
        rows.insert(rows.end(), {c.x0, c.x1});
    std::vector<double> p;
    model.predict(rows.data(), std::size(cases), 2, p);
    // The result holds four neighbouring values per row, so class c of row i is at 4 * i + c.
    ASSERT_EQ(p.size(), 4 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each tree feeds the class of its own number. The third score turns on x1 <= 0, which
        // holds for the rows with x1 of -1 and 0.
        const std::vector<double> want =
            softmax({cases[i].inCategory ? 1.0 : -1.0, 0.5, cases[i].x1 <= 0 ? -0.5 : 0.5, 0});
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(p[4 * i + c], want[c], 1e-15) << "case " << i << " class " << c;
    }
}

TEST(GbmPredictor, RefusesBrokenTexts)
{
    // Node 1 becomes its own left child while every child number stays in range. Range checks
    // alone would accept this text, and a walk that goes left at node 1 would never end.
    const std::string cycle = replaced(replaced(kBinary, "left_child=1 -2", "left_child=1 1"), "right_child=-1 -3",
                                       "right_child=-1 -2");
    // Each text breaks one rule. Tree=0 has nodes 0 and 1, leaves 0 to 2 and features 0 to 2, so
    // child 2, child -4 (leaf 3) and feature 3 are each one past the end. Bounds of "0 3" claim
    // three bitset words where two are given. Without Tree=3, three trees do not fill an iteration
    // of four. Decision type 12 combines the 4 and the 8 that mark the two missing types in
    // kBinary.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not a model", "hello\n"},
        {"child out of range", replaced(kBinary, "left_child=1 -2", "left_child=2 -2")},
        {"leaf out of range", replaced(kBinary, "right_child=-1 -3", "right_child=-1 -4")},
        {"feature out of range", replaced(kBinary, "split_feature=0 1", "split_feature=0 3")},
        {"negative feature", replaced(kBinary, "split_feature=0 1", "split_feature=-1 1")},
        {"bitset out of range", replaced(kFourClass, "threshold=0\ndecision_type=1", "threshold=1\ndecision_type=1")},
        {"bitset bounds", replaced(kFourClass, "cat_boundaries=0 2", "cat_boundaries=0 3")},
        {"leaf count", replaced(kBinary, "leaf_value=0.1 0.2 0.3", "leaf_value=0.1 0.2")},
        {"split count", replaced(kBinary, "threshold=1.5 0.5", "threshold=1.5")},
        {"tree count", replaced(kBinary, "tree_sizes=1 1 1", "tree_sizes=1 1")},
        {"whole iterations", replaced(kFourClass, "Tree=3\nnum_leaves=1\nleaf_value=0\n", "")},
        {"tree numbering", replaced(kBinary, "Tree=2", "Tree=5")},
        {"cycle", cycle},
        {"missing type", replaced(kBinary, "decision_type=2 8", "decision_type=2 12")},
        {"unknown objective", replaced(kBinary, "binary sigmoid:0.5", "regression")},
        {"class count", replaced(kFourClass, "num_class:4", "num_class:3")},
        {"no sigmoid", replaced(kBinary, "sigmoid:0.5", "sigmoid:-1")},
        {"not a number", replaced(kBinary, "leaf_value=0.1", "leaf_value=x")},
        {"truncated", kBinary.substr(0, kBinary.find("end of trees"))},
        {"no num_leaves", replaced(kBinary, "num_leaves=2\n", "")},
        {"huge feature count", replaced(kBinary, "max_feature_idx=2", "max_feature_idx=99999999999")},
    };
    // The constructor must refuse the text itself, before any prediction is asked for.
    for (const auto& c : cases)
        EXPECT_THROW(GbmPredictor{c.text}, RuntimeError) << c.what;
}

} // namespace
