// XGBoost's trees, saved as JSON, in LightGBM's layout.
#include "algo/vmodel/gbm/XgbTrees.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/Exception.h"
#include "external/json/JsonObject.h"

namespace {

struct XgbTree {
    std::vector<double> left, right, feature, condition, defaultLeft, gain, hessian, weight;
};

XgbTree readTree(const JsonObject& t)
{
    XgbTree x;
    x.left = t.member("left_children").numbers();
    x.right = t.member("right_children").numbers();
    x.feature = t.member("split_indices").numbers();
    x.condition = t.member("split_conditions").numbers();
    x.defaultLeft = t.member("default_left").numbers();
    x.gain = t.member("loss_changes").numbers();
    x.hessian = t.member("sum_hessian").numbers();
    x.weight = t.member("base_weights").numbers();
    const size_t n = x.left.size();
    for (const auto* v : {&x.right, &x.feature, &x.condition, &x.defaultLeft, &x.gain, &x.hessian, &x.weight})
        if (v->size() != n)
            throw RuntimeError("Inconsistent tree arrays in the trained model");
    if (t.has("split_type"))
        for (double s : t.member("split_type").numbers())
            if (s != 0)
                throw RuntimeError("Categorical splits are not converted");
    return x;
}

// The largest double whose float rounding is below t: XGBoost compares the
// float of x with its cut t (left when below), LightGBM's text compares the
// double x with the threshold (left when at or below). The midpoint of t and
// the float before it has at most 25 significant bits, so it is exact; it
// goes left only when its tie rounds down. 2^128 stands for the infinities.
double thresholdBelow(float t)
{
    const double top = 0x1p128;
    const double upper = std::isinf(t) ? std::copysign(top, (double)t) : (double)t;
    const float before = std::nextafterf(t, -std::numeric_limits<float>::infinity());
    const double lower = std::isinf(before) ? -top : (double)before;
    double mid = (lower + upper) / 2;
    if (!((float)mid < t))
        mid = std::nextafter(mid, -std::numeric_limits<double>::infinity());
    return mid;
}

// Appends node of x (and its subtree) to out in LightGBM's numbering;
// returns the child code that refers to it.
int32_t convertNode(const XgbTree& x, size_t node, int features, LgbmTree& out, size_t& budget)
{
    if (node >= x.left.size() || budget-- == 0)
        throw RuntimeError("Malformed tree in the trained model");
    // XGBoost stores leaf values in split_conditions, as floats.
    const double value = (double)(float)x.condition[node];
    if (x.left[node] < 0) {
        out.leaf_value.push_back(value);
        out.leaf_weight.push_back(x.hessian[node]);
        return ~(int32_t)(out.leaf_value.size() - 1);
    }
    const size_t index = out.split_feature.size();
    const double f = x.feature[node];
    if (!(f >= 0 && f < features))
        throw RuntimeError("Split feature out of range in the trained model");
    out.split_feature.push_back((int32_t)f);
    out.split_gain.push_back(x.gain[node]);
    out.threshold.push_back(thresholdBelow((float)x.condition[node]));
    // Missing type NaN: NaN takes XGBoost's default direction.
    out.decision_type.push_back((2 << 2) | (x.defaultLeft[node] != 0 ? 2 : 0));
    out.internal_value.push_back(x.weight[node]);
    out.internal_weight.push_back(x.hessian[node]);
    out.left_child.push_back(0);
    out.right_child.push_back(0);
    const int32_t l = convertNode(x, (size_t)x.left[node], features, out, budget);
    const int32_t r = convertNode(x, (size_t)x.right[node], features, out, budget);
    out.left_child[index] = l;
    out.right_child[index] = r;
    return (int32_t)index;
}

} // namespace

void appendXgboostTrees(const std::string& json, LgbmModel& model)
{
    const JsonObject doc = JsonObject::parse(json);
    const JsonObject learner = doc.member("learner");
    const float base = std::strtof(learner.member("learner_model_param").getString("base_score").c_str(), nullptr);
    // base_score is a probability for the logistic objective; XGBoost adds
    // its margin (computed in single precision) to every class score.
    const double margin = model.num_class == 1 ? (double)-std::log(1.0f / base - 1.0f) : (double)base;
    const JsonObject booster = learner.member("gradient_booster").member("model");
    const std::vector<double> treeInfo = booster.member("tree_info").numbers();
    std::vector<JsonObject> trees = booster.elements("trees");
    if (trees.size() != treeInfo.size() || trees.size() % (size_t)model.num_class)
        throw RuntimeError("Trees of the trained model are not whole iterations");
    for (size_t i = 0; i < trees.size(); ++i) {
        if (treeInfo[i] != (double)(i % (size_t)model.num_class))
            throw RuntimeError("Trees of the trained model are not interleaved by class");
        const XgbTree x = readTree(trees[i]);
        LgbmTree t;
        size_t budget = x.left.size();
        convertNode(x, 0, model.num_features, t, budget);
        if (i < (size_t)model.num_class)
            for (double& v : t.leaf_value)
                v += margin;
        model.trees.push_back(std::move(t));
    }
}
