// A boosted-tree classifier read from LightGBM's model text, predicting the
// probabilities LightGBM computes from the same text: numerical splits go
// left when x <= threshold, NaN counts as 0 unless the split's missing type is
// NaN, missing values (zero or NaN by the missing type) follow the
// default-left bit, categorical splits test a bitset, and the class scores
// pass through the objective's sigmoid or softmax.
//
// Model texts may come from outside: every index and count is checked when
// the text is loaded, so prediction never leaves the model's arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GbmPredictor {
public:
    // Throws RuntimeError naming the first problem when text is not a
    // binary or multiclass model this predictor runs.
    explicit GbmPredictor(const std::string& text);

    // 1 for a binary model.
    int numClass() const { return num_class_; }
    // Columns a row must have (max_feature_idx + 1).
    int numFeatures() const { return num_features_; }
    // Boosting iterations (trees / trees per iteration).
    int numIterations() const;

    // Probabilities of nrows row-major rows of cols values: one per row for a
    // binary model (the positive class), numClass() per row otherwise, rows
    // in order. Throws InvalidArgument when cols is not numFeatures().
    void predict(const double* rows, size_t nrows, size_t cols, std::vector<double>& out) const;

    // The number of splits on each feature over all trees.
    std::vector<double> splitCounts() const;

    // The same text, as loaded.
    const std::string& text() const { return text_; }

    struct Node {
        double threshold;    // numerical: x <= threshold goes left
        int32_t feature;
        int32_t left, right; // >= 0: node; < 0: ~leaf (absolute indices)
        uint32_t cat_begin;  // categorical: bitset words [cat_begin, cat_end)
        uint32_t cat_end;
        uint8_t kind;        // a Kind
        uint8_t default_left;
    };
    enum Kind : uint8_t { kNumMissingNone, kNumMissingZero, kNumMissingNaN, kCategorical };

private:
    double treeScore(int32_t root, const double* row) const;
    // Probabilities from one row's class scores.
    void finish(const double* score, double* out) const;

    std::string text_;
    int num_class_ = 1;
    int num_features_ = 0;
    double sigmoid_ = 1.0;
    std::vector<Node> nodes_;
    std::vector<double> leaves_;
    std::vector<uint32_t> cat_bits_;
    std::vector<int32_t> roots_; // per tree: a node, or ~leaf for a single-leaf tree
};
