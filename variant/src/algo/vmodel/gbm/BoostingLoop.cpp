/*
 * Drives a booster one iteration at a time and, after each, reports metrics and decides whether to
 * stop. Call reset before train: it sizes the per-metric arrays that evaluate indexes, and train
 * does not clear them. Each validation metric keeps its own best score, iteration and log, and the
 * first in list order to run out of patience ends the training.
 */
#include "algo/vmodel/gbm/BoostingLoop.h"

#include <limits>
#include <sstream>

#include "base/Exception.h"

BoosterRounds::~BoosterRounds() = default;

void EarlyStopping::reset(const std::vector<std::string>& names)
{
    eval_names = names;
    eval_results.assign(names.size(), 0.0);
    // Minus infinity lets any finite first score count as an improvement, even a negated one.
    best_score.assign(names.size(), -std::numeric_limits<double>::infinity());
    best_iteration.assign(names.size(), 0);
    best_log.assign(names.size(), std::string());
}

void EarlyStopping::train(BoosterRounds& booster, const BoostingSettings& settings)
{
    for (int m = 0; m < settings.num_trees; ++m) {
        bool finished = false;
        if (booster.updateOneIter(finished) != 0)
            throw RuntimeError("Model Training: Error updating.");
        // A finished booster returns before evaluate, so that round is neither scored nor rolled
        // back.
        if (finished || evaluate(booster, m, settings))
            return;
    }
}

bool EarlyStopping::evaluate(BoosterRounds& booster, int m, const BoostingSettings& settings)
{
    const int esr = settings.early_stopping_round;
    std::ostream* report = settings.report;
    std::ostringstream log;
    if (report) {
        if (booster.getEval(0, eval_results) != 0)
            throw RuntimeError("Model Training: Get evaluation result.");
        for (size_t i = 0; i < eval_names.size() && i < eval_results.size(); ++i) {
            std::ostringstream line;
            line << "Iteration:" << m << ", training " << eval_names[i] << " : " << eval_results[i];
            *report << "Training: " << line.str() << "\n";
            if (esr >= 1)
                log << line.str() << "\n";
        }
    }
    if ((!report && esr < 1) || !settings.has_validation)
        return false;
    if (booster.getEval(1, eval_results) != 0)
        throw RuntimeError("Model Training: Get evaluation result for validation.");
    const std::string* stop = nullptr;
    for (size_t i = 0; i < eval_names.size() && i < eval_results.size(); ++i) {
        std::ostringstream line;
        line << "Iteration:" << m << ", valid " << eval_names[i] << " : " << eval_results[i];
        // The validation and test lines carry no line end of their own.
        if (report)
            *report << "Validation: " << line.str();
        if (esr < 1)
            continue;
        log << line.str();
        // Once a metric has stopped the run, later ones are still reported but their bests stay
        // frozen.
        if (stop)
            continue;
        auto sign = signs_.find(eval_names[i]);
        if (sign == signs_.end())
            throw RuntimeError("Model Training: Evaluation metrics do not exist.");
        // With a sign of -1, a loss falling from 0.30 to 0.25 scores -0.30, then -0.25, an
        // improvement.
        const double score = sign->second * eval_results[i];
        // Strictly greater: a tie keeps the earlier iteration and does not renew the patience.
        if (score > best_score[i]) {
            best_score[i] = score;
            best_iteration[i] = m;
            best_log[i] = log.str();
        } else if (m - best_iteration[i] >= esr) {
            stop = &best_log[i];
        }
    }
    if (report && settings.has_test) {
        std::vector<double> test;
        if (booster.getEval(2, test) != 0)
            throw RuntimeError("Model Training: Get evaluation result.");
        for (size_t i = 0; i < eval_names.size() && i < test.size(); ++i)
            *report << "Testing: Iteration:" << m << ", testing " << eval_names[i] << " : " << test[i];
    }
    if (!stop)
        return false;
    if (report)
        *report << "Early stopping at iteration " << m << ", and the best round is " << m - esr << "\n"
                << *stop << "\n";
    // With a patience of 3 and the best at iteration 5, the stop comes at m = 8; removing 8, 7 and
    // 6 leaves 5 as the latest.
    for (int k = 0; k < esr; ++k)
        if (booster.rollbackOneIter() != 0)
            throw RuntimeError("Model Training: Error rolling back.");
    return true;
}
