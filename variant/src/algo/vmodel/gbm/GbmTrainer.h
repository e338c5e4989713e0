// Training of boosted-tree classifiers with LightGBM's operations, names and
// parameter texts, done by XGBoost and saved as LightGBM model text.
//
// Parameters ("key=value " texts) take LightGBM's names: objective binary
// or multiclass (with num_class), metric (binary_logloss, binary_error,
// multi_logloss, multi_error), num_leaves, max_depth, learning_rate,
// feature_fraction, bagging_fraction with bagging_freq, min_split_gain,
// reg_alpha, reg_lambda, min_child_weight, scale_pos_weight, seed and num_threads. Keys with no
// equivalent (min_data_in_leaf, two_round, subsample_for_bin, ...) are
// ignored, and categorical columns are trained as their numeric codes.
//
// Calls return LightGBM's result codes: 0 on success, -1 on failure, with
// the reason in lastGbmError(). Not thread-safe per object.
//
// A booster keeps the data of the data sets it was given, as it rebuilds
// itself from them when no iteration is left (all rolled back, or a first
// one without split), which LightGBM's never does; so they may be freed
// before it, in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/gbm/BoostingLoop.h"

// The text of the last failure of a call below on this thread.
std::string lastGbmError();

// The warning, on standard error, for a booster of the variant type (e.g.
// "INDEL") that is only the constant trees of its label mean.
void warnConstantModel(const std::string& type);

class GbmDataset {
public:
    ~GbmDataset();
    // rows x cols doubles, row-major; NaN is missing. reference (the
    // training set, for validation and test sets) is accepted as LightGBM
    // takes it; this back end bins every set by itself.
    [[nodiscard]] static int fromMatrix(const double* data, int32_t rows, int32_t cols, const std::string& params,
                                        const GbmDataset* reference, std::unique_ptr<GbmDataset>& out);
    // A CSV file of numbers ("na", "nan" or an empty field: missing) with
    // the label in column label_column (default 0) and a first line skipped
    // when header=true. Every line must have the same number of fields.
    [[nodiscard]] static int fromFile(const std::string& path, const std::string& params, const GbmDataset* reference,
                                      std::unique_ptr<GbmDataset>& out);
    // "label" or "weight": one float per row. Weights are taken as their
    // magnitudes (the back end refuses negative weights; a set's weights
    // share one sign, so its metrics do not change).
    [[nodiscard]] int setField(const std::string& field, const float* values, size_t count);

    size_t rows() const;
    size_t cols() const;

private:
    friend class GbmBooster;
    GbmDataset();
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class GbmBooster : public BoosterRounds {
public:
    ~GbmBooster() override;
    // A booster on train with the parameters.
    [[nodiscard]] static int create(const GbmDataset& train, const std::string& params,
                                    std::unique_ptr<GbmBooster>& out);
    // Appends a data set: the first gets data index 1, the next 2.
    [[nodiscard]] int addValidData(const GbmDataset& data);
    [[nodiscard]] int getEvalCounts(int& count) const;
    // LightGBM's metric names, in metric order.
    [[nodiscard]] int getEvalNames(std::vector<std::string>& names) const;

    // One iteration; an iteration whose trees are all single leaves is
    // removed and reported finished, as LightGBM does. When that is the
    // first iteration, LightGBM's constant first trees take its place: one
    // leaf per class at the score of the weighted label mean.
    int updateOneIter(bool& finished) override;
    // True when the model is only those constant trees.
    bool isConstant() const;
    int getEval(int data, std::vector<double>& values) override;
    int rollbackOneIter() override;

    int numIterations() const;
    // Splits per feature over all trees (LightGBM's importance type 0).
    [[nodiscard]] int featureImportance(std::vector<double>& out);
    // The model as LightGBM text (all iterations).
    [[nodiscard]] int saveModelToString(std::string& text);

    // XGBoost's own probabilities and split counts, for comparison with
    // the saved text in tests and benchmarks.
    [[nodiscard]] int nativePredict(const double* rows, size_t nrows, size_t cols, std::vector<double>& out);
    [[nodiscard]] int nativeSplitCounts(std::vector<double>& out);
    // The booster in XGBoost's own JSON model format.
    [[nodiscard]] int nativeModel(std::string& json);

private:
    GbmBooster();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
