// Germline training: the hyper-parameter file and its checks, the
// parameter sets of the two models, early stopping on the validation
// metrics (through a scripted booster) and the trainer over matrix files.
#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelTrain.h"
#include "algo/vmodel/gbm/BoostingLoop.h"
#include "algo/vmodel/gbm/GbmPredictor.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

namespace {

// A stage built only for its usage text: no inputs, hyper-parameters unset.
std::unique_ptr<DNAModelTrain> bareStage(AlgoContext& ctx)
{
    // The mode is set before the stage is constructed, so the constructor already sees it. The
    // argument list holds just the program name and ends with a null pointer, as a real argv does.
    ctx.runMode = RUN_HELP;
    char name[] = "DNAModelTrain";
    char* argv[] = {name, nullptr};
    return std::make_unique<DNAModelTrain>(ctx, 1, argv);
}

// Keys at the top level reach both models, and a key inside a model's own section wins for that
// model alone. Here num_trees is 500 for INDEL but 800 for SNP, and the seed reaches INDEL only.
TEST(DNAModelTrainHyperParams, CommonKeysAndPerModelOverrides)
{
    ScratchDir d;
    AlgoContext ctx;
    std::unique_ptr<DNAModelTrain> stage = bareStage(ctx);
    // The stream is a temporary, closed and flushed at the end of the statement, so the load that
    // follows reads the whole text.
    std::ofstream(d.file("hp.json")) << R"({"num_trees": 500, "min_data_in_leaf": 3, "learning_rate": 0.05,
        "SNP": {"num_trees": 800}, "INDEL": {"seed": 7}})";
    stage->loadHyperParams(d.file("hp.json"));
    EXPECT_EQ(stage->snpHyperParams, (DNAModelTrain::Params{
                                         {"learning_rate", "0.05"}, {"min_data_in_leaf", "3"}, {"num_trees", "800"}}));
    EXPECT_EQ(stage->indelHyperParams,
              (DNAModelTrain::Params{
                  {"learning_rate", "0.05"}, {"min_data_in_leaf", "3"}, {"num_trees", "500"}, {"seed", "7"}}));

    // Type 0 is SNP and type 1 is INDEL. The loaded keys are merged over built-in settings, so
    // what the JSON leaves out still has a value.
    const DNAModelTrain::Params snp = stage->boosterParams(0, stage->datasetParams(0));
    const DNAModelTrain::Params indel = stage->boosterParams(1, stage->datasetParams(1));
    EXPECT_EQ(snp.at("num_trees"), "800");
    EXPECT_EQ(indel.at("num_trees"), "500");
    // Not one of the settable keys: read, never used.
    EXPECT_EQ(snp.at("min_data_in_leaf"), "20");
    EXPECT_EQ(indel.at("seed"), "7");
    // The seed given for INDEL must not leak into the SNP set, which keeps its default.
    EXPECT_EQ(snp.at("seed"), "2019");
    EXPECT_EQ(snp.at("objective"), "multiclass");
    EXPECT_EQ(snp.at("num_class"), "4");
    EXPECT_EQ(snp.at("metric"), "multi_logloss,multi_error");
    EXPECT_EQ(snp.at("two_round"), "true");
    // The file sets no depth, so this pair shows that the defaults themselves differ between the
    // two models.
    EXPECT_EQ(snp.at("max_depth"), "-1");
    EXPECT_EQ(indel.at("max_depth"), "7");
    EXPECT_EQ(indel.at("reg_lambda"), "3");
    EXPECT_EQ(snp.at("num_threads"), "1");
}

TEST(DNAModelTrainHyperParams, RangeChecks)
{
    ScratchDir d;
    AlgoContext ctx;
    std::unique_ptr<DNAModelTrain> stage = bareStage(ctx);
    // The cases sit on the edges: a learning rate of 1 is accepted but 0 is not, while
    // bagging_freq may be 0. A number written as a JSON string is refused, and so is 3000000000,
    // which is above the 32-bit signed limit of 2147483647.
    const struct {
        const char* json;
        bool good;
    } cases[] = {
        {R"({"learning_rate": 0})", false},   {R"({"learning_rate": 1.5})", false},
        {R"({"learning_rate": 1})", true},    {R"({"bagging_freq": 0})", true},
        {R"({"num_trees": 0})", false},       {R"({"num_trees": "100"})", false},
        {R"({"num_leaves": 3000000000})", false}, {R"({"early_stopping_round": 12})", true},
        {R"({"feature_fraction": -0.1})", false}, {R"({"bagging_fraction": 0.8})", true},
        {R"({"bagging_freq": -1})", false},   {R"({"min_data_in_leaf": 0})", true},
        {R"({"SNP": {"num_trees": 0}})", false},
    };
    for (const auto& c : cases) {
        std::ofstream(d.file("hp.json")) << c.json;
        // The maps are members of the one stage shared by all cases; emptying them keeps a bad
        // value from an earlier case from deciding this one.
        stage->snpHyperParams.clear();
        stage->indelHyperParams.clear();
        // Loading stays outside the try block: a value out of range must load without an exception
        // and be refused only by the check.
        stage->loadHyperParams(d.file("hp.json"));
        bool good = true;
        try {
            stage->checkHyperParams(stage->snpHyperParams);
            stage->checkHyperParams(stage->indelHyperParams);
        } catch (const InvalidArgument& e) {
            good = false;
            EXPECT_STREQ(e.what(), "DNAModelTrain: Please double check the hyperparameters defined in json file");
        }
        EXPECT_EQ(good, c.good) << c.json;
    }
    // Unlike a bad value, a bad structure fails in the load itself: a top level that is no object,
    // a section that is no object, truncated text and an empty file.
    for (const char* bad : {"[1]", "{\"SNP\": 3}", "{", ""}) {
        std::ofstream(d.file("hp.json")) << bad;
        EXPECT_THROW(stage->loadHyperParams(d.file("hp.json")), RuntimeError) << bad;
    }
}

// Scripted validation metrics, one row per iteration.
class ScriptedBooster : public BoosterRounds {
public:
    explicit ScriptedBooster(std::vector<std::vector<double>> script) : script_(std::move(script)) {}
    int updateOneIter(bool& finished) override
    {
        // Never reporting a finished model leaves only the iteration limit or early stopping to
        // end the loop.
        finished = false;
        ++iterations;
        ++updates;
        return 0;
    }
    int getEval(int data, std::vector<double>& values) override
    {
        EXPECT_EQ(data, 1);
        ++evaluations;
        // The row is picked by updates, which rollbacks don't lower. The checked access throws if
        // the loop evaluates before the first update or runs past the script.
        values = script_.at((size_t)updates - 1);
        return 0;
    }
    int rollbackOneIter() override
    {
        --iterations;
        return 0;
    }
    // The count of iterations is what the model would still hold, updates less rollbacks; the
    // other two only grow.
    int iterations = 0, updates = 0, evaluations = 0;

private:
    std::vector<std::vector<double>> script_;
};

TEST(DNAModelTrainEarlyStopping, StopsAtTheBestIterationOfTheStoppingMetric)
{
    const std::vector<std::string> metrics = {"multi_logloss", "multi_error"};
    // The first metric decides. Its best value is 0.8 at the second update; 0.85, 0.86 and 0.87
    // use up the three rounds of patience, so boosting stops after five updates and rolls back
    // three. The second metric improves in every row and would not have stopped it, and the last
    // row, a new best, must not be reached.
    ScriptedBooster booster({{0.9, 0.5}, {0.8, 0.4}, {0.85, 0.3}, {0.86, 0.2}, {0.87, 0.1}, {0.1, 0.05}});
    DNAModelTrain::Trainer::boost(booster, metrics, 100, 3, true);
    EXPECT_EQ(booster.updates, 5);
    EXPECT_EQ(booster.iterations, 2); // ends after iteration 1

    // An equal value is no improvement.
    ScriptedBooster flat({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}});
    // The first 0.5 stays the best, so three equal values end the run at update four, and three
    // rollbacks leave one iteration.
    DNAModelTrain::Trainer::boost(flat, metrics, 100, 3, true);
    EXPECT_EQ(flat.updates, 4);
    EXPECT_EQ(flat.iterations, 1);

    // Without validation rows every iteration runs, unevaluated.
    ScriptedBooster none(std::vector<std::vector<double>>{});
    // Patience of three doesn't shorten the seven iterations, and with an empty script a single
    // evaluation would throw.
    DNAModelTrain::Trainer::boost(none, metrics, 7, 3, false);
    EXPECT_EQ(none.iterations, 7);
    EXPECT_EQ(none.evaluations, 0);

    ScriptedBooster unknown(std::vector<std::vector<double>>{{0.5}});
    try {
        DNAModelTrain::Trainer::boost(unknown, {"auc"}, 5, 3, true);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Model Training: Evaluation metrics do not exist.");
    }
}

// Matrix files of one type in d: rows of two features whose class follows
// the first; weights one per row unless told otherwise.
std::vector<std::string> writeMatrices(const ScratchDir& d, const std::vector<int>& rows, int weightLines = -1)
{
    std::vector<std::string> files;
    const char* names[] = {"train", "valid", "test"};
    for (int s = 0; s < 3; ++s) {
        std::ofstream data(d.file(names[s])), weights(d.file(std::string(names[s]) + ".weight"));
        for (int i = 0; i < rows[(size_t)s]; ++i) {
            const int label = i % 4;
            // The first feature falls in 0-4, 10-14, 20-24 or 30-34 by class, so the classes never
            // overlap; the second carries no class signal by design of its formula. Row 5, for
            // example, is "1,10,14".
            data << label << ',' << label * 10 + (i * 7) % 5 << ',' << (i * 13) % 17 << "\n";
        }
        // The override touches the training weights only. It may be 0, which is why a negative
        // number stands for one weight per row.
        const int lines = s == 0 && weightLines >= 0 ? weightLines : rows[(size_t)s];
        for (int i = 0; i < lines; ++i)
            weights << "1\n";
        // The order is train, valid, test, each matrix followed by its weights, so index 3 is the
        // validation weight file.
        files.push_back(d.file(names[s]));
        files.push_back(d.file(std::string(names[s]) + ".weight"));
    }
    return files;
}

TEST(DNAModelTrainTrainer, TrainsFourClassesFromMatrixFiles)
{
    ScratchDir d;
    AlgoContext ctx;
    std::unique_ptr<DNAModelTrain> stage = bareStage(ctx);
    stage->snpHyperParams = {{"num_trees", "12"}, {"learning_rate", "0.5"}};
    const DNAModelTrain::Params dataset = stage->datasetParams(0);
    const DNAModelTrain::Params params = stage->boosterParams(0, dataset);

    DNAModelTrain::Trainer trainer(params, dataset, writeMatrices(d, {400, 100, 50}));
    ASSERT_TRUE(trainer.train());
    const GbmPredictor model(trainer.modelString());
    EXPECT_EQ(model.numClass(), 4);
    EXPECT_GE(model.numIterations(), 1);
    // Twelve is only an upper bound, since early stopping on the validation rows may leave fewer
    // iterations.
    EXPECT_LE(model.numIterations(), 12);
    std::vector<double> out;
    // Two rows of two features: 0 lies in the range of class 0 and 31 in that of class 3. The
    // output holds four scores per row, so out[7] is class 3 of the second row and out[4] its
    // class 0.
    const double rows[] = {0, 5, 31, 5};
    model.predict(rows, 2, 2, out);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_GT(out[0], out[1]);
    EXPECT_GT(out[7], out[4]);

    // No training rows: nothing to train, no failure.
    ScratchDir empty;
    // Validation rows alone don't count as something to train on: construction succeeds and
    // train() returns false.
    DNAModelTrain::Trainer idle(params, dataset, writeMatrices(empty, {0, 10, 0}));
    EXPECT_FALSE(idle.train());

    const struct {
        std::vector<int> rows;
        int weightLines;
        const char* message;
    } failures[] = {
        {{40, 10, 0}, 39, "Model Training: Setting weights for training"},
        {{40, 10, 0}, 41, "Model Training: Setting weights for training"},
    };
    for (const auto& f : failures) {
        ScratchDir fd;
        try {
            // The weight count must match the 40 rows exactly, one too few or too many being
            // refused. The exception has to come from the constructor, as train() is not called.
            DNAModelTrain::Trainer t(params, dataset, writeMatrices(fd, f.rows, f.weightLines));
            ADD_FAILURE() << f.message;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), f.message);
        }
    }
    std::vector<std::string> files = writeMatrices(d, {40, 10, 0});
    files[3] = d.file("absent.weight");
    try {
        DNAModelTrain::Trainer t(params, dataset, files);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Model Training: Error loading weights");
    }
}

// A weight line is one whole positive number that a float holds; anything
// else names the line instead of training on a prefix or a 0.
TEST(DNAModelTrainTrainer, WeightLinesAreWholePositiveNumbers)
{
    ScratchDir d;
    // Strings built with a length keep their NUL byte, which a C string would drop, making "1\0"
    // look like a valid 1. Hexadecimal 0x1p1 is 2, 1e39 overflows a float and 1e-50 underflows to
    // 0.
    const struct {
        std::string line;
        float weight; // 0: refused
    } cases[] = {
        {"0.5", 0.5f},
        {"0x1p1", 2.0f},
        {"3.4028235e38", FLT_MAX},
        {"+4", 4.0f},
        {std::string("1\0", 2), 0},
        {std::string("\0", 1), 0},
        {" 1", 0},
        {"1 ", 0},
        {"2x", 0},
        {"1e39", 0},
        {"1e-50", 0},
        {"-1", 0},
        {"nan", 0},
        {"inf", 0},
    };
    for (const auto& c : cases) {
        const std::string path = d.file("w.weight");
        std::ofstream(path) << "1\n" << c.line << "\n";
        std::vector<float> weights;
        try {
            loadTrainingWeights(path, weights);
            // Reached only when loading succeeds, this fails for a line that should be refused;
            // the check in the handler covers the opposite mistake.
            EXPECT_NE(c.weight, 0) << c.line;
            EXPECT_EQ(weights, (std::vector<float>{1.0f, c.weight})) << c.line;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(c.weight, 0) << c.line;
            EXPECT_EQ(std::string(e.what()), "Model Training: Error loading weights: line 2 of " + path +
                                                 " is not a positive number")
                << c.line;
        }
    }
}

} // namespace
