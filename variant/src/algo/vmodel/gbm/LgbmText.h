// Trees in LightGBM's layout and the writer of LightGBM's model text, so
// that boosters trained by another library are stored in the format model
// files keep (and GbmPredictor reads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One tree: internal nodes 0..n-2 (root 0), leaves 0..n-1; a child >= 0 is
// a node, a child < 0 is the leaf ~child. A single-leaf tree has no nodes.
struct LgbmTree {
    std::vector<int32_t> split_feature;
    std::vector<double> split_gain;
    std::vector<double> threshold;
    std::vector<int32_t> decision_type; // 2: default left; (type >> 2) & 3: missing type
    std::vector<int32_t> left_child, right_child;
    std::vector<double> internal_value, internal_weight;
    std::vector<double> leaf_value, leaf_weight;
};

struct LgbmModel {
    int num_class = 1;     // 1: binary
    int num_features = 0;  // max_feature_idx + 1
    double sigmoid = 1.0;  // binary only
    std::vector<LgbmTree> trees; // interleaved by class within each iteration
    std::string parameters;      // the "[key: value]" lines of the parameters section
};

// The model text with every field LightGBM's loader requires; numbers with 17
// significant digits, so every double reads back exactly.
std::string writeLgbmText(const LgbmModel& model);
