/*
 * Drives EarlyStopping::train with a scripted booster, so that stopping, rollback, errors and the
 * report can be checked without training a model. ScriptedBooster serves validation metrics from a
 * table and counts the calls it receives. The tests give the metric names to reset before the
 * first train, then compare those counts, the best scores, the exception text or the report with
 * values worked out by hand.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/gbm/BoostingLoop.h"
#include "base/Exception.h"

namespace {

// A booster whose validation metrics follow a script, one row per iteration.
class ScriptedBooster : public BoosterRounds {
public:
    // Needs at least one row before getEval is called: the first row's width sets how many values
    // are returned for other data and for iterations past the script.
    std::vector<std::vector<double>> valid;
    int finishAt = -1;   // the update of this iteration reports finished
    int failUpdateAt = -1;
    bool failRollback = false;
    // Counts the iterations kept, so a rollback lowers it, while updates never falls. The gap
    // between the two shows how much was rolled back.
    int iterations = 0;
    int updates = 0;
    int evals = 0;

    int updateOneIter(bool& finished) override
    {
        if (updates == failUpdateAt)
            return -1;
        // The old count is compared before it is raised. With finishAt = 3 the first three calls
        // add iterations and the fourth reports finished, leaving updates at 4 and iterations at
        // 3.
        finished = updates++ == finishAt;
        if (!finished)
            ++iterations;
        return 0;
    }
    int getEval(int data, std::vector<double>& values) override
    {
        ++evals;
        // With no iteration this wraps to the largest size_t, fails the range test below and gives
        // the filler 0.25. Only data set 1, the validation set, follows the script.
        const size_t row = (size_t)iterations - 1;
        values = data == 1 && row < valid.size() ? valid[row] : std::vector<double>(valid.at(0).size(), 0.25);
        return 0;
    }
    int rollbackOneIter() override
    {
        if (failRollback)
            return -1;
        --iterations;
        return 0;
    }
};

// The sign turns each metric into a score where greater is better: a loss of 0.7 scores -0.7.
const EarlyStopping::SignTable kSigns = {{"binary_logloss", -1}, {"binary_error", -1}, {"auc", 1}};

BoostingSettings settings(int trees, int esr)
{
    BoostingSettings s;
    s.num_trees = trees;
    s.early_stopping_round = esr;
    return s;
}

TEST(EarlyStopping, StopsAfterRoundsWithoutStrictImprovement)
{
    // With the best score at iteration b, training stops after iteration b + esr. That makes b +
    // esr + 1 updates, of which b + 1 remain after the rollback. For "positive sign" the best is
    // 0.7 at iteration 1, so 4 updates run and 2 iterations stay.
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::vector<double>> valid;
        int esr;
        int updates;    // iterations run
        int iterations; // left after the rollback
    } cases[] = {
        // An equal score is no improvement: best stays at 1; stop at 1 + 2.
        {"ties", {"binary_logloss"}, {{0.5}, {0.4}, {0.4}, {0.45}, {0.3}}, 2, 4, 2},
        {"keeps improving", {"binary_logloss"}, {{0.5}, {0.4}, {0.3}, {0.2}, {0.1}}, 2, 5, 5},
        // Greater is better for a positive sign.
        {"positive sign", {"auc"}, {{0.5}, {0.7}, {0.6}, {0.65}, {0.9}}, 2, 4, 2},
        // The first metric to run out of patience stops training.
        {"second metric", {"binary_logloss", "binary_error"}, {{0.5, 0.1}, {0.4, 0.1}, {0.3, 0.1}, {0.2, 0.1}}, 3, 4, 1},
        {"first round best", {"binary_error"}, {{0.1}, {0.2}, {0.2}}, 1, 2, 1},
    };
    for (const auto& c : cases) {
        // One tree per script row keeps the run within the table.
        ScriptedBooster b;
        b.valid = c.valid;
        EarlyStopping stop(kSigns);
        stop.reset(c.names);
        stop.train(b, settings((int)c.valid.size(), c.esr));
        EXPECT_EQ(b.updates, c.updates) << c.what;
        EXPECT_EQ(b.iterations, c.iterations) << c.what;
    }
}

TEST(EarlyStopping, ResetStartsTheNextTypeAfresh)
{
    EarlyStopping stop(kSigns);
    ScriptedBooster first;
    // 0.2 is worse than 0.1 and the patience is one round, so training stops at iteration 1 and
    // keeps one iteration.
    first.valid = {{0.1}, {0.2}, {0.3}};
    stop.reset({"binary_logloss"});
    stop.train(first, settings(3, 1));
    EXPECT_EQ(first.iterations, 1);
    // Scores far worse than the first type's best still improve after a reset.
    ScriptedBooster second;
    second.valid = {{0.9}, {0.8}, {0.7}};
    stop.reset({"binary_logloss"});
    stop.train(second, settings(3, 1));
    EXPECT_EQ(second.iterations, 3);
    // Iterations count from 0, so 2 is the third. The stored score carries the metric's sign.
    EXPECT_EQ(stop.best_iteration, (std::vector<int>{2}));
    EXPECT_EQ(stop.best_score, (std::vector<double>{-0.7}));
}

TEST(EarlyStopping, FinishedFlagAndNoEarlyStopping)
{
    ScriptedBooster b;
    b.valid = {{0.5}};
    b.finishAt = 3;
    EarlyStopping stop(kSigns);
    stop.reset({"binary_logloss"});
    stop.train(b, settings(10, 0));
    EXPECT_EQ(b.updates, 4);
    EXPECT_EQ(b.iterations, 3);
    EXPECT_EQ(b.evals, 0); // no validation without early stopping or a report
    ScriptedBooster all;
    all.valid = {{0.5}};
    stop.train(all, settings(6, 0));
    EXPECT_EQ(all.iterations, 6);
    // Without a validation set there is nothing to stop on.
    ScriptedBooster none;
    none.valid = {{0.5}, {0.6}, {0.7}};
    BoostingSettings s = settings(3, 1);
    // With validation these rising losses would stop training at iteration 1, so keeping all three
    // shows that they are not consulted.
    s.has_validation = false;
    stop.train(none, s);
    EXPECT_EQ(none.iterations, 3);
}

TEST(EarlyStopping, Failures)
{
    // Returns the exception's text, or an empty string when nothing is thrown, so a missing
    // exception fails the comparison too.
    const auto message = [](ScriptedBooster& b, const std::vector<std::string>& names) {
        EarlyStopping stop(kSigns);
        stop.reset(names);
        try {
            stop.train(b, settings(5, 1));
        } catch (const RuntimeError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    ScriptedBooster unknown;
    unknown.valid = {{0.5}};
    EXPECT_EQ(message(unknown, {"multi_error"}), "Model Training: Evaluation metrics do not exist.");
    ScriptedBooster update;
    update.valid = {{0.5}, {0.4}};
    update.failUpdateAt = 1;
    EXPECT_EQ(message(update, {"binary_error"}), "Model Training: Error updating.");
    ScriptedBooster rollback;
    // The second loss is worse, so patience runs out at iteration 1 and the rollback is reached,
    // where the script makes it fail.
    rollback.valid = {{0.5}, {0.6}};
    rollback.failRollback = true;
    EXPECT_EQ(message(rollback, {"binary_error"}), "Model Training: Error rolling back.");
}

TEST(EarlyStopping, ReportLines)
{
    ScriptedBooster b;
    b.valid = {{0.5}, {0.75}};
    std::ostringstream report;
    BoostingSettings s = settings(2, 1);
    s.report = &report;
    s.has_test = true;
    EarlyStopping stop(kSigns);
    stop.reset({"binary_error"});
    stop.train(b, s);
    // The text is compared byte for byte, line breaks included. The closing lines repeat the
    // values of the best round, 0, and not those of the last.
    EXPECT_EQ(report.str(), "Training: Iteration:0, training binary_error : 0.25\n"
                            "Validation: Iteration:0, valid binary_error : 0.5"
                            "Testing: Iteration:0, testing binary_error : 0.25"
                            "Training: Iteration:1, training binary_error : 0.25\n"
                            "Validation: Iteration:1, valid binary_error : 0.75"
                            "Testing: Iteration:1, testing binary_error : 0.25"
                            "Early stopping at iteration 1, and the best round is 0\n"
                            "Iteration:0, training binary_error : 0.25\n"
                            "Iteration:0, valid binary_error : 0.5\n");
    EXPECT_EQ(b.iterations, 1);
}

} // namespace
