/*
 * Trains small XGBoost models through GbmDataset and GbmBooster and checks that the saved text,
 * read by GbmPredictor, predicts as XGBoost does. Simulated and Decimals make labelled rows, and
 * Trained joins data sets, booster and early stopping for most of the training tests. Validation
 * data is built with the training set as its reference and added before training starts. The calls
 * return 0 on success and -1 on refusal, with the reason in lastGbmError. Several tests compare
 * whole model texts, so they rely on fixed seeds and one training thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/gbm/BoostingLoop.h"
#include "algo/vmodel/gbm/GbmPredictor.h"
#include "algo/vmodel/gbm/GbmTrainer.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows of cols single-precision values (so both libraries see the same
// numbers) with labels from the first two columns: binary by
// (x0 > 0) == (x1 > -0.2), four classes by their quadrant. About 5% of the
// values are missing: only in the other columns when cleanLabels, so that
// the labels stay separable.
struct Simulated {
    // Stored row after row: column j of row r is at r * cols + j. A missing value is NaN.
    std::vector<double> x;
    std::vector<float> label;
    int rows, cols;

    Simulated(int n, int c, int classes, uint64_t seed, bool cleanLabels = true) : rows(n), cols(c)
    {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<float> u(-1, 1);
        for (int r = 0; r < n; ++r) {
            std::vector<double> row;
            // The draw is a float widened to double, so narrowing it again inside XGBoost loses
            // nothing and both sides compare the same number with a threshold.
            for (int j = 0; j < c; ++j)
                row.push_back((double)u(rng));
            // Computed before any value is made missing, so a label always follows from the values
            // drawn. With four classes, (0.3, -0.5) gives 1, (-0.3, 0.5) gives 2 and two positive
            // values give 3. With two classes, (0.3, -0.1) gives 1 and (0.3, -0.5) gives 0.
            const int y = classes == 2 ? (row[0] > 0) == (row[1] > -0.2) : (row[0] > 0) + 2 * (row[1] > 0);
            label.push_back((float)y);
            // With cleanLabels and only two columns, nothing is made missing.
            for (int j = cleanLabels ? 2 : 0; j < c; ++j)
                if (rng() % 20 == 0)
                    row[(size_t)j] = kNaN;
            x.insert(x.end(), row.begin(), row.end());
        }
    }
};

// Builds a data set with labels and a weight of 1 for every row. Validation data passes its
// training set as reference. The checks are EXPECT and not ASSERT because gtest's ASSERT macros
// can only be used in functions returning void.
std::unique_ptr<GbmDataset> dataset(const Simulated& s, const GbmDataset* reference = nullptr)
{
    std::unique_ptr<GbmDataset> ds;
    EXPECT_EQ(GbmDataset::fromMatrix(s.x.data(), s.rows, s.cols, "header=false label_column=0 ", reference, ds), 0)
        << lastGbmError();
    EXPECT_EQ(ds->setField("label", s.label.data(), s.label.size()), 0);
    std::vector<float> w(s.label.size(), 1.0f);
    EXPECT_EQ(ds->setField("weight", w.data(), w.size()), 0);
    return ds;
}

// The order of the metrics matters: getEval returns its values in this order, so the tests read
// the error rate at index 1, after the loss.
const char* kBinaryParams = "objective=binary metric=binary_logloss,binary_error learning_rate=0.2 num_leaves=7 "
                            "min_child_weight=1 seed=2019 num_threads=1 ";
const char* kFourClassParams = "objective=multiclass num_class=4 metric=multi_logloss,multi_error learning_rate=0.2 "
                               "num_leaves=7 num_threads=1 ";

// A booster trained on train with validation on valid, with early stopping.
struct Trained {
    // Members are destroyed in reverse order, so by default the booster goes before its data sets.
    // A test that needs the opposite order has to reset these pointers itself.
    std::unique_ptr<GbmDataset> train, valid;
    std::unique_ptr<GbmBooster> booster;
    // Lower is better for all four metrics, so both objectives can share one table.
    EarlyStopping stop{{{"binary_logloss", -1}, {"binary_error", -1}, {"multi_logloss", -1}, {"multi_error", -1}}};

    // The metric names come from the booster, so it must exist before stop.reset, and stop.reset
    // must come before stop.train. An esr of 0 turns early stopping off, and training then ends
    // after the given number of trees unless the booster reports finished earlier.
    Trained(const Simulated& t, const Simulated& v, const std::string& params, int trees, int esr)
    {
        train = dataset(t);
        valid = dataset(v, train.get());
        EXPECT_EQ(GbmBooster::create(*train, params, booster), 0) << lastGbmError();
        EXPECT_EQ(booster->addValidData(*valid), 0);
        std::vector<std::string> names;
        EXPECT_EQ(booster->getEvalNames(names), 0);
        stop.reset(names);
        BoostingSettings s;
        s.num_trees = trees;
        s.early_stopping_round = esr;
        stop.train(*booster, s);
    }
    std::string text()
    {
        std::string t;
        EXPECT_EQ(booster->saveModelToString(t), 0) << lastGbmError();
        return t;
    }
};

// Our predictor on the saved text against XGBoost's own probabilities.
void expectSamePredictions(GbmBooster& booster, const std::string& text, const Simulated& data)
{
    const GbmPredictor model(text);
    std::vector<double> ours, theirs;
    model.predict(data.x.data(), (size_t)data.rows, (size_t)data.cols, ours);
    ASSERT_EQ(booster.nativePredict(data.x.data(), (size_t)data.rows, (size_t)data.cols, theirs), 0)
        << lastGbmError();
    ASSERT_EQ(ours.size(), theirs.size());
    // XGBoost works in single precision and the predictor returns doubles, so only closeness can
    // be asked for, not equality.
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR(ours[i], theirs[i], 1e-6) << "value " << i;
}

TEST(GbmTrainer, BinarySeparatesAndPredictsLikeXGBoost)
{
    // Each set has its own seed, so validation rows are not training rows. The last set also has
    // missing values in the two columns that decide the label, which tests the side a missing
    // value takes at those splits.
    const Simulated train(2000, 4, 2, 1), valid(500, 4, 2, 2), other(500, 4, 2, 3, false);
    Trained t(train, valid, kBinaryParams, 200, 20);
    std::vector<double> errors;
    // Data set 1 is the validation set that Trained added.
    ASSERT_EQ(t.booster->getEval(1, errors), 0);
    EXPECT_EQ(t.stop.eval_names, (std::vector<std::string>{"binary_logloss", "binary_error"}));
    // At most 10 of the 500 validation rows may be wrong.
    EXPECT_LE(errors[1], 0.02);
    const std::string text = t.text();
    expectSamePredictions(*t.booster, text, other);
    // Saving again gives the same text; the predictor keeps it unchanged.
    EXPECT_EQ(t.text(), text);
    EXPECT_EQ(GbmPredictor(text).text(), text);
    // Split counts: ours, XGBoost's "weight" importance, and the text's.
    std::vector<double> ours, theirs;
    ASSERT_EQ(t.booster->featureImportance(ours), 0);
    ASSERT_EQ(t.booster->nativeSplitCounts(theirs), 0);
    EXPECT_EQ(ours, theirs);
    // The text must carry the same counts per feature as the live booster, so importance can be
    // read from a saved model alone.
    EXPECT_EQ(ours, GbmPredictor(text).splitCounts());
}

TEST(GbmTrainer, FourClassSeparatesAndPredictsLikeXGBoost)
{
    const Simulated train(2000, 3, 4, 4), valid(500, 3, 4, 5), other(300, 3, 4, 6, false);
    Trained t(train, valid, kFourClassParams, 60, 10);
    std::vector<double> errors;
    ASSERT_EQ(t.booster->getEval(1, errors), 0);
    // At most 25 of the 500 validation rows may be wrong.
    EXPECT_LE(errors[1], 0.05);
    const std::string text = t.text();
    EXPECT_EQ(GbmPredictor(text).numClass(), 4);
    expectSamePredictions(*t.booster, text, other);
}

TEST(GbmTrainer, RollbackGivesTheTextOfFewerIterations)
{
    const Simulated train(500, 3, 2, 7), valid(100, 3, 2, 8);
    // The two boosters differ only in the number of trees. With the same data, seed and single
    // thread, the first nine iterations of the longer run must equal the whole shorter run.
    Trained longer(train, valid, kBinaryParams, 12, 0);
    Trained shorter(train, valid, kBinaryParams, 9, 0);
    // Makes sure training did not end early, or three rollbacks would not lead to nine iterations.
    ASSERT_EQ(longer.booster->numIterations(), 12);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(longer.booster->rollbackOneIter(), 0);
    EXPECT_EQ(longer.booster->numIterations(), 9);
    EXPECT_EQ(longer.text(), shorter.text());
    // XGBoost's own predictions must forget the removed trees as well, not just the saved text.
    expectSamePredictions(*longer.booster, longer.text(), valid);
}

// A first iteration that cannot split leaves LightGBM's constant trees at
// the weighted label mean, not an empty model.
TEST(GbmTrainer, FirstIterationWithoutSplitsKeepsTheLabelMean)
{
    // Every feature is set to 1, so no threshold can divide the rows and the first iteration finds
    // no split.
    Simulated constant(100, 2, 4, 9);
    for (double& v : constant.x)
        v = 1;
    // Gives 30 rows of class 1, 10 of class 3 and 60 of class 0. Class 2 has no row.
    for (size_t i = 0; i < constant.label.size(); ++i)
        constant.label[i] = i < 30 ? 1.0f : i < 40 ? 3.0f : 0.0f;
    // Four classes expect the label shares 60, 30, 0 and 10 of 100, with a tiny value in place of
    // zero for the empty class. The binary case counts every nonzero label as positive, so it
    // expects 40 of 100.
    struct Case {
        const char* params;
        std::vector<double> expected; // per class
    } cases[] = {{kBinaryParams, {0.4}}, {kFourClassParams, {0.6, 0.3, 1e-15, 0.1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        Simulated data = constant;
        // A single expected value marks the binary case, whose labels must be 0 or 1.
        if (c.expected.size() == 1)
            for (float& y : data.label)
                y = y != 0;
        std::unique_ptr<GbmDataset> ds = dataset(data);
        std::unique_ptr<GbmBooster> booster;
        ASSERT_EQ(GbmBooster::create(*ds, c.params, booster), 0);
        bool finished = false;
        ASSERT_EQ(booster->updateOneIter(finished), 0);
        // The update reports finished because nothing could be split, yet the constant trees count
        // as one iteration.
        EXPECT_TRUE(finished);
        EXPECT_TRUE(booster->isConstant());
        EXPECT_EQ(booster->numIterations(), 1);
        std::string text;
        ASSERT_EQ(booster->saveModelToString(text), 0);
        const GbmPredictor model(text);
        EXPECT_EQ(model.numIterations(), 1);
        std::vector<double> p;
        model.predict(data.x.data(), 1, (size_t)data.cols, p);
        ASSERT_EQ(p.size(), c.expected.size());
        for (size_t k = 0; k < p.size(); ++k)
            EXPECT_NEAR(p[k], c.expected[k], 1e-12) << "class " << k;
    }

    // Weights count: 40 positives of weight 3 against 60 negatives of weight 1.
    std::unique_ptr<GbmDataset> weighted = dataset(constant);
    std::vector<float> binary(constant.label.size()), w(constant.label.size());
    for (size_t i = 0; i < binary.size(); ++i) {
        binary[i] = constant.label[i] != 0;
        w[i] = binary[i] ? 3.0f : 1.0f;
    }
    // Replaces the labels and unit weights that dataset() set. The booster is created only
    // afterwards.
    ASSERT_EQ(weighted->setField("label", binary.data(), binary.size()), 0);
    ASSERT_EQ(weighted->setField("weight", w.data(), w.size()), 0);
    std::unique_ptr<GbmBooster> booster;
    ASSERT_EQ(GbmBooster::create(*weighted, kBinaryParams, booster), 0);
    bool finished = false;
    ASSERT_EQ(booster->updateOneIter(finished), 0);
    std::string text;
    ASSERT_EQ(booster->saveModelToString(text), 0);
    std::vector<double> p;
    GbmPredictor(text).predict(constant.x.data(), 1, (size_t)constant.cols, p);
    // The positives weigh 40 * 3 = 120 and the negatives 60, so the mean is 120 / 180. Without
    // weights it would be 0.4.
    EXPECT_NEAR(p.at(0), 120.0 / 180.0, 1e-12);

}

// The booster shares its data sets' data: freed before it, in any order, they
// leave it able to save (a first round without split rebuilds it from them),
// evaluate, roll back to no iteration and train again.
TEST(GbmTrainer, DataSetsFreedBeforeTheBoosterLeaveItWhole)
{
    // Constant features allow no split, so saving has to take the path that rebuilds the constant
    // trees from the label data.
    Simulated flat(100, 3, 2, 9);
    for (double& v : flat.x)
        v = 1;
    const Simulated separable(500, 3, 2, 7), valid(100, 3, 2, 8);
    struct Case {
        const char* what;
        const Simulated* train;
        int iterations;
        bool trainFreedFirst;
    } cases[] = {{"no split, validation freed first", &flat, 1, false},
                 {"no split, training freed first", &flat, 1, true},
                 {"five iterations, validation freed first", &separable, 5, false},
                 {"five iterations, training freed first", &separable, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same training with the data sets alive throughout.
        Trained kept(*c.train, valid, kBinaryParams, c.iterations, 0);
        Trained freed(*c.train, valid, kBinaryParams, c.iterations, 0);
        // With the flag set, training data goes first and the second reset of train does nothing.
        // Otherwise validation data goes first. Both are gone before the booster is used again.
        if (c.trainFreedFirst)
            freed.train.reset();
        freed.valid.reset();
        freed.train.reset();
        EXPECT_EQ(freed.text(), kept.text());
        std::vector<double> ours, theirs;
        // Evaluation reads the validation rows, whose GbmDataset has already been destroyed.
        ASSERT_EQ(freed.booster->getEval(1, ours), 0) << lastGbmError();
        ASSERT_EQ(kept.booster->getEval(1, theirs), 0);
        EXPECT_EQ(ours, theirs);
        for (int k = 0; k < c.iterations; ++k)
            ASSERT_EQ(freed.booster->rollbackOneIter(), 0);
        EXPECT_EQ(freed.booster->numIterations(), 0);
        // A booster with no iterations must still save a text that the predictor accepts.
        EXPECT_EQ(GbmPredictor(freed.text()).numIterations(), 0);
        bool finished = false;
        ASSERT_EQ(freed.booster->updateOneIter(finished), 0) << lastGbmError();
        // Training again from nothing must match a fresh booster after one iteration, which shows
        // that rollback left no trace and that the labels and features are still reachable.
        Trained once(*c.train, valid, kBinaryParams, 1, 0);
        EXPECT_EQ(freed.text(), once.text());
    }
}

// Values on a 0.01 grid (as VCF annotations print them) and values with many
// decimals: their floats are not the doubles, and grid values sit on XGBoost's
// cuts. The labels come from the first two columns.
struct Decimals {
    std::vector<double> x;
    std::vector<float> label;
    // The constructor fills rows of exactly four values, so cols is a constant here and not a
    // parameter.
    int rows, cols = 4;

    Decimals(int n, int classes, uint64_t seed) : rows(n)
    {
        std::mt19937_64 rng(seed);
        // Dividing by 100 gives -20.00 to 20.00 in steps of 0.01, so values can fall exactly on a
        // limit of the label rule. A value of 1.25 is not above 1.25.
        std::uniform_int_distribution<int> grid(-2000, 2000);
        std::uniform_real_distribution<double> u(-20, 20);
        for (int r = 0; r < n; ++r) {
            const double a = grid(rng) / 100.0, b = grid(rng) / 100.0;
            // A braced list is evaluated from left to right, so the draws keep their order for a
            // given seed. The third column has many decimals, and the fourth is missing in about
            // one row of ten.
            const double row[4] = {a, b, u(rng), rng() % 10 == 0 ? kNaN : grid(rng) / 100.0};
            x.insert(x.end(), row, row + 4);
            // With four classes, a = 0.5 and b = 3 give 1 + 2 = 3.
            const int y = classes == 2 ? (a > 1.25) == (b > -3.5) : (a > 0.37) + 2 * (b > 2.41);
            label.push_back((float)y);
        }
    }
};

// Our predictor of the saved text against python3-xgboost's predictions of
// the same booster, on doubles XGBoost sees as floats: both model kinds.
TEST(GbmTrainer, SavedTextPredictsAsPythonXGBoostOnDoubles)
{
    ScratchDir dir;
    const struct {
        const char* params;
        int classes;
    } kinds[] = {{kBinaryParams, 2}, {kFourClassParams, 4}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.classes);
        const Decimals train(3000, kind.classes, 21), valid(500, kind.classes, 22), other(1000, kind.classes, 23);
        std::unique_ptr<GbmDataset> t, v;
        ASSERT_EQ(GbmDataset::fromMatrix(train.x.data(), train.rows, train.cols, "", nullptr, t), 0);
        ASSERT_EQ(t->setField("label", train.label.data(), train.label.size()), 0);
        ASSERT_EQ(GbmDataset::fromMatrix(valid.x.data(), valid.rows, valid.cols, "", t.get(), v), 0);
        ASSERT_EQ(v->setField("label", valid.label.data(), valid.label.size()), 0);
        std::unique_ptr<GbmBooster> booster;
        ASSERT_EQ(GbmBooster::create(*t, kind.params, booster), 0) << lastGbmError();
        ASSERT_EQ(booster->addValidData(*v), 0);
        bool finished = false;
        // No early stopping here: training runs for 40 iterations unless the booster reports
        // finished. The validation set is attached but decides nothing.
        for (int i = 0; i < 40 && !finished; ++i)
            ASSERT_EQ(booster->updateOneIter(finished), 0) << lastGbmError();
        std::string text, json;
        ASSERT_EQ(booster->saveModelToString(text), 0);
        ASSERT_EQ(booster->nativeModel(json), 0);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Python opens it.
        std::ofstream(dir.file("model.json")) << json;

        // Training rows are predicted too, since their values are the ones the cuts were made
        // from. Together with the new rows this makes 4000.
        std::vector<double> rows = train.x;
        rows.insert(rows.end(), other.x.begin(), other.x.end());
        const size_t n = rows.size() / 4;
        {
            // The inner block closes the stream, and so flushes it, before the script runs.
            std::ofstream data(dir.file("data.csv"));
            char cell[64];
            for (size_t r = 0; r < n; ++r)
                for (size_t c = 0; c < 4; ++c) {
                    // 17 significant digits bring back the same double when read, so Python starts
                    // from the same values as the predictor.
                    snprintf(cell, sizeof cell, "%.17g", rows[r * 4 + c]);
                    data << cell << (c == 3 ? "\n" : ",");
                }
        }
        mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/vmodel/gbm/xgb_predict.py", dir.file("model.json"),
                 dir.file("data.csv"), dir.file("theirs.csv")});
        std::vector<double> theirs;
        // Cells are joined row after row, which is the layout predict uses for its class values.
        for (const std::string& line : splitLines(readFile(dir.file("theirs.csv")))) {
            std::stringstream cells(line);
            std::string cell;
            while (std::getline(cells, cell, ','))
                theirs.push_back(std::stod(cell));
        }
        std::vector<double> ours;
        GbmPredictor(text).predict(rows.data(), n, 4, ours);
        ASSERT_EQ(ours.size(), theirs.size());
        // The binary model gives one value per row and the other gives four, so the index is
        // divided to name the row.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], theirs[i], 1e-6) << "row " << i / (kind.classes == 2 ? 1 : 4);
    }
}

// The model text of five binary iterations on ds.
std::string textOf(GbmDataset& ds)
{
    // With the parameters and the number of iterations fixed, the text depends only on the data
    // set. The tests use it to tell whether two data sets hold the same data.
    std::unique_ptr<GbmBooster> b;
    EXPECT_EQ(GbmBooster::create(ds, kBinaryParams, b), 0);
    bool finished = false;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b->updateOneIter(finished), 0);
    std::string text;
    EXPECT_EQ(b->saveModelToString(text), 0);
    return text;
}

TEST(GbmTrainer, CsvDatasetsAndRefusals)
{
    ScratchDir dir;
    const Simulated s(300, 3, 2, 10);
    const std::string path = dir.file("train.csv");
    {
        std::ofstream out(path);
        for (int r = 0; r < s.rows; ++r) {
            // The label goes in column 0, where label_column=0 looks for it.
            out << s.label[(size_t)r];
            for (int c = 0; c < s.cols; ++c) {
                const double v = s.x[(size_t)(r * s.cols + c)];
                out << ",";
                // A missing value is written as an empty field. Hexadecimal floats keep every bit,
                // and defaultfloat is put back so that the next label is printed in decimal.
                if (!std::isnan(v))
                    out << std::hexfloat << v << std::defaultfloat;
            }
            out << "\n";
        }
    }
    std::unique_ptr<GbmDataset> fromFile;
    ASSERT_EQ(GbmDataset::fromFile(path, "header=false label_column=0 ", nullptr, fromFile), 0) << lastGbmError();
    EXPECT_EQ(fromFile->rows(), 300u);
    // The file has four columns, but the label is not counted as a feature.
    EXPECT_EQ(fromFile->cols(), 3u);
    std::unique_ptr<GbmDataset> fromMatrix;
    ASSERT_EQ(GbmDataset::fromMatrix(s.x.data(), s.rows, s.cols, "", nullptr, fromMatrix), 0);
    ASSERT_EQ(fromMatrix->setField("label", s.label.data(), s.label.size()), 0);
    EXPECT_EQ(textOf(*fromFile), textOf(*fromMatrix));

    // The NUL cases pass an explicit length because building a string from a bare literal stops at
    // the first NUL. The 7 bytes of the first are "1,2,3", the NUL and the newline. "no rows"
    // holds only blank lines, and "one column" has a label but no feature.
    const struct {
        const char* what;
        std::string body;
    } bad[] = {{"ragged", "1,2,3\n0,1\n"},
               {"not a number", "1,2,x\n"},
               {"no rows", "\n\n"},
               {"one column", "1\n"},
               // A NUL ends no number, inside or at the start of a field.
               {"NUL after a number", std::string("1,2,3\0\n", 7)},
               {"NUL field", std::string("1,\0,3\n", 6)}};
    for (const auto& c : bad) {
        const std::string p = dir.file(std::string(c.what) + ".csv");
        std::ofstream(p) << c.body;
        std::unique_ptr<GbmDataset> ds;
        EXPECT_EQ(GbmDataset::fromFile(p, "", nullptr, ds), -1) << c.what;
        EXPECT_FALSE(lastGbmError().empty());
    }
    std::unique_ptr<GbmDataset> missing;
    EXPECT_EQ(GbmDataset::fromFile(dir.file("absent.csv"), "", nullptr, missing), -1);
}

// Files are parsed in slices, one per thread: the values, and the line a
// refusal names, must be those of one pass over the file.
TEST(GbmTrainer, CsvSlicesOnThreads)
{
    ScratchDir dir;
    const std::string path = dir.file("sliced.csv");
    // Collects the values the parser is expected to find, to be compared with the file through a
    // data set built from memory.
    std::vector<double> x;
    std::vector<float> label;
    {
        std::ofstream out(path);
        out << "label,a,b,c\n";
        std::mt19937_64 rng(7);
        // Each of these spellings, including the empty field and the one with spaces, must read as
        // NaN.
        const char* const missing[] = {"", "na", " NA ", "nan"};
        for (int r = 0; r < 400; ++r) {
            if (r % 37 == 0)
                out << "\r\n"; // blank lines count as lines
            const int y = r % 2;
            out << y;
            label.push_back((float)y);
            for (int c = 0; c < 3; ++c) {
                char text[64];
                // Dividing by up to 2 to the power 29 spreads the numbers over many magnitudes.
                // Adding the label to the first column gives the trees something to split on. The
                // compiler may order the two draws either way, which does no harm because x is
                // filled from the same text as the file.
                const double v = std::ldexp((double)(rng() % 2000000) - 1e6, -(int)(rng() % 30)) + (c == 0 ? y : 0);
                std::snprintf(text, sizeof text, rng() % 3 ? "%.17g" : "%.6g", v);
                if (rng() % 25 == 0) {
                    out << "," << missing[rng() % 4];
                    x.push_back(kNaN);
                } else {
                    out << (rng() % 9 == 0 ? ", " : ",") << text;
                    // "%.6g" drops digits, so the expected value is read back from the text and
                    // not taken from v.
                    x.push_back(std::strtod(text, nullptr));
                }
            }
            // Every fifth row ends in "\r\n", so both line endings occur within one file.
            out << (r % 5 ? "\n" : "\r\n");
        }
    }
    std::unique_ptr<GbmDataset> fromMatrix;
    ASSERT_EQ(GbmDataset::fromMatrix(x.data(), 400, 3, "", nullptr, fromMatrix), 0);
    ASSERT_EQ(fromMatrix->setField("label", label.data(), label.size()), 0);
    const std::string expected = textOf(*fromMatrix);
    // Counts that are huge, negative or not a number must not be refused, and must give the same
    // data as one thread.
    for (const char* threads : {"1", "3", "16", "1e30", "nan", "-2"}) {
        std::unique_ptr<GbmDataset> ds;
        ASSERT_EQ(GbmDataset::fromFile(path, std::string("header=true num_threads=") + threads, nullptr, ds), 0)
            << lastGbmError();
        EXPECT_EQ(ds->rows(), 400u) << threads;
        EXPECT_EQ(textOf(*ds), expected) << threads;
    }

    // Line 1 is a header, lines 2 to 301 are good; the fault is on the line named.
    const struct {
        const char* what;
        std::string bad;
        size_t line;
        std::string message;
    } cases[] = {{"not a number", "1,2,x3,4", 290, "line 290: not a number"},
                 {"ragged", "1,2,3", 250, "line 250: 3 fields, expected 4"},
                 {"ragged and not a number", "1,x", 180, "line 180: not a number"},
                 {"short first line", "1", 2, ": no label column 0"}};
    for (const auto& c : cases) {
        const std::string p = dir.file(std::string(c.what) + ".csv");
        {
            std::ofstream out(p);
            out << "h\n";
            // Every line whose number divides by 50 is blank unless it holds the bad row, so a
            // count that leaves out blank lines would name the wrong line.
            for (size_t line = 2; line <= 301; ++line)
                out << (line == c.line ? c.bad : (line % 50 ? "0,1.5,2,3" : "")) << "\n";
        }
        std::unique_ptr<GbmDataset> ds;
        ASSERT_EQ(GbmDataset::fromFile(p, "header=true num_threads=4", nullptr, ds), -1) << c.what;
        // Only a part of the message is searched for, so other text may surround it.
        EXPECT_NE(lastGbmError().find(c.message), std::string::npos) << c.what << ": " << lastGbmError();
    }
}

TEST(GbmTrainer, RefusedParameters)
{
    // The data set itself is good, so a refusal can only come from the parameters. The multiclass
    // string is refused for want of num_class, and the learning rate because it is not a number.
    const Simulated s(50, 2, 2, 11);
    std::unique_ptr<GbmDataset> ds = dataset(s);
    for (const char* params : {"objective=regression ", "metric=auc ", "objective=multiclass ", "boosting=dart ",
                               "learning_rate=fast "}) {
        std::unique_ptr<GbmBooster> b;
        EXPECT_EQ(GbmBooster::create(*ds, params, b), -1) << params;
    }
}

} // namespace
