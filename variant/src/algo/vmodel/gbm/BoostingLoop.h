// The boosting loop with early stopping on the validation metrics, written
// once over the few booster operations it needs, so that the tumor/normal and
// germline trainings share it and tests can drive it with a scripted booster.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

// The booster operations the loop calls. Result codes as LightGBM's: 0 on
// success, negative on failure (the loop names the failed step).
class BoosterRounds {
public:
    virtual ~BoosterRounds();
    // One boosting iteration; finished when no further tree could be grown.
    virtual int updateOneIter(bool& finished) = 0;
    // One value per metric for data index 0 (training), 1 (validation) or 2 (test).
    virtual int getEval(int data, std::vector<double>& values) = 0;
    // Removes the latest iteration.
    virtual int rollbackOneIter() = 0;
};

struct BoostingSettings {
    int num_trees = 0;
    int early_stopping_round = 0; // below 1: no early stopping
    bool has_validation = true;
    bool has_test = false;
    // Report lines go to this stream when set.
    std::ostream* report = nullptr;
};

class EarlyStopping {
public:
    // Metric name to sign: a greater sign * value is better.
    using SignTable = std::map<std::string, double>;

    explicit EarlyStopping(const SignTable& signs) : signs_(signs) {}

    // Starts afresh for a booster with these metrics: best scores minus
    // infinity, best iterations 0, best logs empty.
    void reset(const std::vector<std::string>& names);
    // Iterations m = 0, 1, ... while m < num_trees, until the booster is
    // finished or early stopping rolls back to the best iteration. Throws
    // RuntimeError with the step's text when a booster call fails, and
    // "Model Training: Evaluation metrics do not exist." for a metric
    // outside the sign table.
    void train(BoosterRounds& booster, const BoostingSettings& settings);
    // The evaluation after iteration m; true when training stops (the booster
    // then ends at the best iteration of the metric that stopped it).
    bool evaluate(BoosterRounds& booster, int m, const BoostingSettings& settings);

    std::vector<std::string> eval_names;
    std::vector<double> eval_results;
    std::vector<double> best_score;
    std::vector<int> best_iteration;
    std::vector<std::string> best_log;

private:
    SignTable signs_;
};
