// A random forest of classification trees (CART): each tree grown on Gini
// impurity from a bootstrap sample, a random subset of the features tried at
// every node, ordered and categorical features, surrogate splits for missing
// values, out-of-bag error and permutation importance; stored as the OpenCV
// 2.4 YAML layout of "opencv-ml-random-trees", so forests of older model
// files load and predict the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/vmodel/ForestYaml.h"

// OpenCV's multiply-with-carry generator (RNG(seed).next()), whose sequence
// the per-tree seeds of stored models were drawn from.
class CvRng {
public:
    explicit CvRng(uint64_t seed) : state_(seed ? seed : 0xffffffffu) {}
    uint32_t next()
    {
        state_ = (uint64_t)(uint32_t)state_ * 4164903690u + (uint32_t)(state_ >> 32);
        return (uint32_t)state_;
    }

private:
    uint64_t state_;
};

class RandomForest {
public:
    struct Params {
        int max_depth = 15;
        int min_sample_count = 5;
        float regression_accuracy = 0;
        bool use_surrogates = true;
        int max_categories = 10;
        bool calc_var_importance = true;
        int nactive_vars = 0; // below 1: ceil(sqrt(features))
        int ntrees = 1;
        float forest_accuracy = 0;
        int termcrit_type = 1;
    };

    // An ordered split: val <= c goes left, or right when inversed ("gt").
    // A categorical split: the categories whose bit is set in subset go left.
    struct Split {
        int var = 0;
        bool inversed = false;
        float c = 0;
        float quality = 0;
        std::vector<uint32_t> subset; // categorical only: bit i for category index i
    };

    struct Node {
        int depth = 0;
        int sample_count = 0;
        double value = 0; // the class label
        int class_idx = 0;
        double node_risk = 0;
        int32_t left = -1, right = -1; // node numbers; none for a leaf
        std::vector<Split> splits;     // primary first, then surrogates
    };

    // Nodes in pre-order: node 0 is the root, a left child follows its parent.
    struct Tree {
        std::vector<Node> nodes;
    };

    // Training rows prepared once for any number of trees: rows x cols
    // features (row-major in the constructor), labels y (integral values),
    // an optional mask (1: missing; NaN values count as missing too) and
    // optional variable types (1: categorical, whose known values must be
    // integers; else ordered). Throws RuntimeError for a categorical value
    // that is not an integer. Read-only after construction: trees may grow
    // from it in parallel.
    class TrainingSet {
    public:
        TrainingSet(const float* x, const float* y, const uint8_t* missing, size_t rows, size_t cols,
                    const uint8_t* varType = nullptr);
        // For a categorical variable, the index of the row's category.
        float value(size_t v, size_t r) const { return x[v * n + r]; }
        bool known(size_t v, size_t r) const { return !miss[v * n + r]; }
        bool categorical(size_t v) const { return !categories[v].empty(); }

        size_t n = 0, f = 0;
        int k = 0;                               // classes
        std::vector<int> labels;                 // label of each class, ascending
        std::vector<int> cls;                    // class of each row
        std::vector<float> x;                    // f x n
        std::vector<uint8_t> miss;               // f x n
        std::vector<std::vector<int32_t>> order; // per variable: rows with values, by value
        std::vector<uint8_t> types;              // per variable: 1 categorical
        std::vector<std::vector<int>> categories; // per categorical variable: its values, ascending
    };

    // Grows params.ntrees trees from seed. False without rows or features.
    bool train(const TrainingSet& data, const Params& params, uint64_t seed);
    // The same on rows prepared for this call.
    bool train(const float* x, const float* y, const uint8_t* missing, size_t rows, size_t cols, const Params& params,
               uint64_t seed, const uint8_t* varType = nullptr);

    // The share of trees voting for the second class. The mask (may be null)
    // marks missing features; an unmasked NaN is a value that fails every
    // "<=" test. A categorical value that is not one of the variable's
    // categories counts as missing. Throws RuntimeError unless there are
    // exactly two classes.
    float predictProb(const float* sample, const uint8_t* missing) const;
    // The leaf a sample reaches in a tree.
    const Node& leaf(const Tree& tree, const float* sample, const uint8_t* missing) const;

    // The forest as entries of a map named name (the node "my_model").
    YamlNode toYaml() const;
    // The YAML text with the forest under name.
    std::string write(const std::string& name) const;
    // Replaces this forest by the one under name in text. Every count, index
    // and depth step is checked; throws RuntimeError naming the problem.
    void read(const std::string& text, const std::string& name);
    // The same from a parsed node.
    void fromYaml(const YamlNode& node);

    int nclasses = 0;
    int nsamples = 0;
    int nactive_vars = 0;
    double oob_error = 0;
    std::vector<float> var_importance; // empty when not computed
    bool isCategorical(int v) const { return (size_t)v < var_type.size() && var_type[(size_t)v]; }

    int var_count = 0;
    std::vector<uint8_t> var_type;               // per variable: 1 categorical, 0 ordered
    std::vector<std::vector<int>> cat_values;    // per categorical variable: its values, ascending
    std::vector<int> class_labels; // label of each class index, ascending
    Params params;
    std::vector<Tree> trees;
};

// Merges one-forest YAML texts into the text of one forest under name: the
// entries of the first, the trees of all in order, ntrees summed, oob_error
// averaged over the trees and var_importance summed weighted by each part's
// ntrees (the first part's taken as it is). Reals are rewritten in single
// precision, "splits" elements as flow maps. Throws RuntimeError for a part
// without the forest's entries.
std::string mergeForestTexts(const std::vector<std::string>& texts, const std::string& name);
