/*
 * Builds every tree's block before the header, because the header lists the blocks' sizes ahead of
 * the blocks themselves. The same pass over the trees counts the splits per feature for the
 * importance section near the end. The two append helpers write the "key=value value ..." lines
 * that the blocks and the header share.
 */
#include "algo/vmodel/gbm/LgbmText.h"

#include <algorithm>
#include <utility>

#include "base/NumberFormat.h"

namespace {

void appendDoubles(std::string& out, const char* key, const std::vector<double>& values)
{
    out += key;
    out += '=';
    for (size_t i = 0; i < values.size(); ++i)
        appendFormat(out, i ? " %.17g" : "%.17g", values[i]);
    out += '\n';
}

template <typename Int>
void appendInts(std::string& out, const char* key, const std::vector<Int>& values)
{
    out += key;
    out += '=';
    for (size_t i = 0; i < values.size(); ++i)
        appendFormat(out, i ? " %lld" : "%lld", (long long)values[i]);
    out += '\n';
}

// The lists of split data have one entry per internal node and the leaf lists one per leaf, so a
// single-leaf tree gives num_leaves=1 and empty lists after "split_feature=" and the other node
// keys.
std::string treeBlock(size_t index, const LgbmTree& t)
{
    std::string s = "Tree=" + std::to_string(index) + "\n";
    appendFormat(s, "num_leaves=%zu\nnum_cat=0\n", t.leaf_value.size());
    appendInts(s, "split_feature", t.split_feature);
    appendDoubles(s, "split_gain", t.split_gain);
    appendDoubles(s, "threshold", t.threshold);
    appendInts(s, "decision_type", t.decision_type);
    appendInts(s, "left_child", t.left_child);
    appendInts(s, "right_child", t.right_child);
    appendDoubles(s, "leaf_value", t.leaf_value);
    appendDoubles(s, "leaf_weight", t.leaf_weight);
    // No per-leaf row counts are known; LightGBM reads them but never predicts with them.
    appendInts(s, "leaf_count", std::vector<int>(t.leaf_value.size(), 0));
    appendDoubles(s, "internal_value", t.internal_value);
    appendDoubles(s, "internal_weight", t.internal_weight);
    appendInts(s, "internal_count", std::vector<int>(t.split_feature.size(), 0));
    // The learning rate is already in the leaf values.
    s += "is_linear=0\nshrinkage=1\n\n\n";
    return s;
}

} // namespace

std::string writeLgbmText(const LgbmModel& model)
{
    std::vector<std::string> blocks;
    std::vector<size_t> sizes;
    // Indexed by split_feature without a check, so each split feature must lie in
    // 0..num_features-1.
    std::vector<double> counts((size_t)model.num_features, 0.0);
    for (size_t i = 0; i < model.trees.size(); ++i) {
        blocks.push_back(treeBlock(i, model.trees[i]));
        // The size in bytes covers the "Tree=" line and the blank lines that end the block; a
        // change to treeBlock's text is thus followed by tree_sizes.
        sizes.push_back(blocks.back().size());
        for (int32_t f : model.trees[i].split_feature)
            counts[(size_t)f] += 1;
    }
    std::string s = "tree\nversion=v3\n";
    // One tree per class and iteration; a binary model has num_class 1 and so one tree. With 10
    // features max_feature_idx is 9.
    appendFormat(s, "num_class=%d\nnum_tree_per_iteration=%d\nlabel_index=0\nmax_feature_idx=%d\n", model.num_class,
                 model.num_class, model.num_features - 1);
    if (model.num_class == 1)
        appendFormat(s, "objective=binary sigmoid:%.17g\n", model.sigmoid);
    else
        appendFormat(s, "objective=multiclass num_class:%d\n", model.num_class);
    s += "feature_names=";
    for (int f = 0; f < model.num_features; ++f)
        appendFormat(s, f ? " Column_%d" : "Column_%d", f);
    s += "\nfeature_infos=";
    for (int f = 0; f < model.num_features; ++f)
        s += f ? " none" : "none";
    s += '\n';
    appendInts(s, "tree_sizes", sizes);
    s += '\n';
    for (const std::string& b : blocks)
        s += b;
    s += "end of trees\n\nfeature_importances:\n";
    // Most used first, then by column, as LightGBM lists them.
    std::vector<std::pair<double, int>> used;
    for (size_t f = 0; f < counts.size(); ++f)
        if (counts[f] > 0)
            used.emplace_back(-counts[f], (int)f);
    // Counts are negated so that an ascending sort puts the largest first and ties by column. With
    // 7 splits on columns 3 and 1 and 2 on column 0, the pairs sort to (-7,1), (-7,3), (-2,0).
    std::sort(used.begin(), used.end());
    for (const auto& [negCount, f] : used)
        appendFormat(s, "Column_%d=%d\n", f, (int)-negCount);
    // The parameters are inserted as they are, so a non-empty text must end with its own newline
    // to keep "end of parameters" on a separate line.
    s += "\nparameters:\n" + model.parameters + "end of parameters\n\npandas_categorical:null\n";
    return s;
}
