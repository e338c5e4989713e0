/*
 * Exercises gradient boosted model code end to end: configuration parsing, splitting and dumping
 * of training rows, training, serialization and scoring of VCF records. Most training tests build
 * a Master, push rows straight into the model's per-type tables (index 0 is SNP, 1 is INDEL), call
 * calibrate and then inspect the report, the dumped CSV files or the boosters. Features must be
 * listed and configure must have run before calibrate, and the Master constructor takes care of
 * both. The last test takes the scoring path instead: it loads a document into a master, clones it
 * onto separate inputs and annotates a window of records.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/TNModelGB.h"
#include "algo/vmodel/VariantModel.h"
#include "algo/vmodel/gbm/GbmPredictor.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/RunCommand.h"

namespace {

// Stands for a missing feature value; the dump test expects it to be written as "nan".
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<TNModelGB> newModel(ModelInputs& inputs)
{
    // The registry creates the model as a VariantModel, while the tests need the members of the
    // derived class, hence the cast below. The returned pointer owns the model, which keeps using
    // the inputs, so the inputs must outlive it.
    VariantModel* m = variantModelRegistry().at("TNModelGB")->create(&inputs);
    return std::unique_ptr<TNModelGB>(dynamic_cast<TNModelGB*>(m));
}

// A master ready to train on rows set by the test: features known, configured.
struct Master {
    // Must stay declared before the model: members are built in this order and destroyed in
    // reverse, so the inputs exist for the model's whole life.
    ModelInputs inputs;
    std::unique_ptr<TNModelGB> model = newModel(inputs);

    explicit Master(const std::string& config)
    {
        model->variant_types[0].features = {"DP", "AF"};
        model->variant_types[1].features = {"DP"};
        // EXPECT is used since the ASSERT macros return from the function, which a constructor
        // does not allow. A failure here is recorded, but the test body still runs.
        EXPECT_TRUE(model->deserialize("{}"));
        EXPECT_TRUE(model->configure(config));
    }
};

// A row: features, label + 256 * position, weight.
TNModel::Row row(std::vector<double> features, int label, int position, double weight)
{
    // Label and position share one cell: label 1 at position 1234 is stored as 1 + 256 * 1234 =
    // 315905. The remainder modulo 256 gives the label back and the quotient gives the position,
    // so a label must stay below 256.
    features.push_back(label + 256.0 * position);
    // The sign of the weight decides the row's use: positive rows form the pool for training and
    // validation, negative rows are held out for the test set, and rows of weight 0 are not used.
    features.push_back(weight);
    return features;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

size_t lineCount(const std::string& text)
{
    // Counts newlines, so empty text gives 0 and a last line without a newline would not be
    // counted.
    return (size_t)std::count(text.begin(), text.end(), '\n');
}

// Quick settings for both types (no early stopping, few trees), extra for SNP.
std::string quickConfig(const std::string& extra)
{
    // These values are quoted because configure takes the training parameters as strings and
    // refuses numbers. The extra text is appended directly after them, so it has to be empty or
    // begin with a comma.
    const std::string quick = "\"num_trees\":\"3\",\"early_stopping_round\":\"0\",\"min_child_weight\":\"0\"";
    return "{\"SNP\":{" + quick + extra + "},\"INDEL\":{" + quick + "}}";
}

// Enough INDEL rows for a training and a validation row.
void indelRows(TNModelGB& model)
{
    // One calibrate call trains both types, so tests that look at SNP alone need these rows too.
    // The labels alternate 0, 1, 0, 1, 0, which gives both classes.
    for (int i = 0; i < 5; ++i)
        model.rows[1].push_back(row({(double)i}, i % 2, i, 1));
}

TEST(TNModelGB, ConfigureTables)
{
    // An unknown key is ignored whatever its type, while a known key replaces just its own
    // default: num_leaves changes and max_depth stays at "-1".
    Master plain("{\"SNP\":{\"num_leaves\":\"31\",\"unknown\":1}}");
    const auto& snp = plain.model->params[0].train_params;
    const auto& indel = plain.model->params[1].train_params;
    EXPECT_EQ(snp.at("num_leaves"), "31");
    EXPECT_EQ(snp.at("max_depth"), "-1");
    // INDEL not named: Table 1 as it is.
    EXPECT_EQ(indel.at("max_depth"), "-1");
    EXPECT_EQ(indel.at("reg_alpha"), "0.5");
    EXPECT_EQ(plain.model->params[1].dataset_params.at("subsample_for_bin"), "300000");

    // Naming a type at all selects a different set of defaults for INDEL: reg_alpha is "0.5" when
    // the type is absent and "1.3" here, although the document does not mention it.
    Master named("{\"INDEL\":{\"max_depth\":\"5\",\"Training_Percentage\":0.5,\"verbose\":true,"
                 "\"matrix_saveto\":\"x\"}}");
    const TNModelGB::Param& p = named.model->params[1];
    EXPECT_EQ(p.train_params.at("max_depth"), "5");
    EXPECT_EQ(p.train_params.at("min_child_weight"), "1");
    EXPECT_EQ(p.train_params.at("reg_alpha"), "1.3");
    EXPECT_EQ(p.train_params.at("reg_lambda"), "3");
    // 0.5 has an exact float representation, so plain equality is enough.
    EXPECT_EQ(p.Training_Percentage, 0.5f);
    EXPECT_TRUE(p.verbose);
    EXPECT_EQ(p.matrix_saveto, "x");
    EXPECT_TRUE(named.model->untrained);

    // Each kind of setting has its own JSON type: training parameters and the dump prefix are
    // strings, Training_Percentage is a number and verbose is a boolean. No conversion is made
    // between them.
    const struct {
        const char* config;
        const char* message;
    } refused[] = {
        {"{\"SNP\":{\"num_leaves\":31}}", "type must be string, but is number"},
        {"{\"SNP\":{\"Training_Percentage\":\"1\"}}", "type must be number, but is string"},
        {"{\"INDEL\":{\"verbose\":1}}", "type must be boolean, but is number"},
        {"{\"SNP\":{\"matrix_saveto\":true}}", "type must be string, but is boolean"},
    };
    for (const auto& c : refused) {
        // Each case gets a fresh model, so settings taken over before a refusal cannot affect the
        // next case.
        ModelInputs inputs;
        std::unique_ptr<TNModelGB> m = newModel(inputs);
        try {
            m->configure(c.config);
            ADD_FAILURE() << c.config;
        } catch (const std::exception& e) {
            // The whole message is compared, so a prefix added around the JSON error would fail
            // here.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    ModelInputs inputs;
    // Text that is not JSON throws, whereas valid JSON that is not an object is accepted as naming
    // no type.
    EXPECT_THROW(newModel(inputs)->configure("{not json"), std::exception);
    // Another document names no type.
    EXPECT_TRUE(newModel(inputs)->configure("[1]"));
}

TEST(TNModelGB, SplitsByTrainingPercentage)
{
    // At 1.0, 80% of the pool trains and the rest validates: 10 rows give 8 and 2. Above 1 the
    // whole pool serves as both sets. At 0.5, half of 11 rounds up to 6, and the other 5 are
    // divided into 2 for validation and 3 for test. When there are held-out rows they are the test
    // set, so all 5 remaining rows validate.
    const struct {
        const char* percentage;
        int pool, holdout;
        size_t train, valid, test;
    } cases[] = {
        {"1.0", 10, 0, 8, 2, 0}, {"1.5", 10, 0, 10, 10, 0}, {"0.5", 11, 0, 6, 2, 3},
        {"0.5", 11, 4, 6, 5, 4}, {"1.0", 10, 3, 8, 2, 3},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps the dumps of one case from being read by the next.
        ScratchDir dir;
        const std::string prefix = dir.file("m");
        // The percentage goes into the JSON without quotes because it must be a number, while the
        // dump prefix is quoted.
        Master m(quickConfig(std::string(",\"verbose\":true,\"Training_Percentage\":") + c.percentage +
                                        ",\"matrix_saveto\":\"" + prefix + "\""));
        for (int i = 0; i < c.pool; ++i)
            m.model->rows[0].push_back(row({(double)i, 0.5}, i % 2, 100 + i, 1));
        // The negative weight marks these rows as held out. Their own feature value and positions
        // from 500 on keep them distinct from the pool.
        for (int i = 0; i < c.holdout; ++i)
            m.model->rows[0].push_back(row({(double)i, 0.25}, i % 2, 500 + i, -2));
        indelRows(*m.model);
        m.model->calibrate(nullptr);
        const std::string where = std::string(c.percentage) + " " + std::to_string(c.holdout);
        const std::string report = m.model->report();
        // Takes the report up to the first "Number", so the SNP split line has to be the first
        // thing in it. If that word is absent, find returns npos and the whole report is compared.
        EXPECT_EQ(report.substr(0, report.find("Number")),
                  "Training set size = " + std::to_string(c.train) + "; validate set size = " +
                      std::to_string(c.valid) + "; test set size = " + std::to_string(c.test) + "\n")
            << where;
        const std::string train = readFile(prefix + "_train.csv"), valid = readFile(prefix + "_valid.csv");
        EXPECT_EQ(lineCount(train), c.train) << where;
        EXPECT_EQ(lineCount(valid), c.valid) << where;
        EXPECT_EQ(lineCount(readFile(prefix + "_test.csv")), c.test) << where;
        // Of the cases, this holds for 1.5 alone, where both dumps must list the same rows in the
        // same order.
        if (c.train == c.valid) {
            EXPECT_EQ(train, valid) << where;
        }
        EXPECT_FALSE(m.model->boosters[0].model_text.empty()) << where;
    }
}

TEST(TNModelGB, DumpsAndShuffle)
{
    ScratchDir dir;
    const std::string prefix = dir.file("d");
    // A percentage above 1 sends the whole pool to training, so the training dump shows the
    // complete shuffled order.
    Master m(quickConfig(",\"Training_Percentage\":2,\"matrix_saveto\":\"" + prefix + "\""));
    for (int i = 0; i < 10; ++i)
        m.model->rows[0].push_back(row({(double)i, 0.5}, i % 2, i, 1));
    // In the dump the packed cell is split up: the columns are the features, the label, the weight
    // and last the position as an integer. These two rows check a NaN, negative values and a
    // two-digit position.
    m.model->rows[0].push_back(row({1.5, kNaN}, 1, 1234, -2));
    m.model->rows[0].push_back(row({-0.25, 3}, 0, 99, -2));
    indelRows(*m.model);
    m.model->calibrate(nullptr);
    // Holdout rows keep their order and their negative weights.
    EXPECT_EQ(readFile(prefix + "_test.csv"), "1.500000,nan,1.000000,-2.000000,1234\n"
                                              "-0.250000,3.000000,0.000000,-2.000000,99\n");
    // The pool is shuffled with the C library's unseeded rand() sequence.
    srand(1);
    std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Forward shuffle: element k is swapped with one at 0 to k, so k = 1 picks index 0 or 1. One
    // number is drawn for each k, 9 for 10 rows, even when no swap follows; another number of
    // draws would change the rest of the order.
    for (size_t k = 1; k < order.size(); ++k) {
        const size_t j = (size_t)rand() % (k + 1);
        if (j != k)
            std::swap(order[k], order[j]);
    }
    std::string want;
    // Row i has first feature i, label i % 2 and position i, so its index alone rebuilds its line.
    for (int i : order)
        want += std::to_string(i) + ".000000,0.500000," + std::to_string(i % 2) + ".000000,1.000000," +
                std::to_string(i) + "\n";
    EXPECT_EQ(readFile(prefix + "_train.csv"), want);
}

TEST(TNModelGB, NoUsableRows)
{
    ScratchDir dir;
    const std::string prefix = dir.file("z");
    Master m(quickConfig(",\"matrix_saveto\":\"" + prefix + "\""));
    // Weight 0 makes all five rows unusable, so the SNP table is not empty but has nothing to
    // train on.
    for (int i = 0; i < 5; ++i)
        m.model->rows[0].push_back(row({1, 2}, 1, i, 0));
    try {
        m.model->calibrate(nullptr);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "No usable training data");
    }
    // The dumps are written before the check for usable rows, so they exist even though calibrate
    // threw.
    EXPECT_TRUE(exists(prefix + "_train.csv"));
    EXPECT_TRUE(exists(prefix + "_test.csv"));
    // Empty tables fail in the same way as tables holding nothing but zero weights.
    Master none("{}");
    EXPECT_THROW(none.model->calibrate(nullptr), RuntimeError);
    // The directory does not exist, so the dump cannot be created. That is reported as
    // InvalidArgument, not as the error for missing data.
    Master unwritable(quickConfig(",\"matrix_saveto\":\"/nonexistent/dir/m\""));
    unwritable.model->rows[0].push_back(row({1, 2}, 1, 1, 1));
    EXPECT_THROW(unwritable.model->calibrate(nullptr), InvalidArgument);
}

// Separable rows: SNP label 1 when the first feature is above 0.1.
void separableRows(TNModelGB& model, int n, uint64_t seed)
{
    // A fixed seed gives the same rows on each run; the check of the trained model uses another
    // seed to get unseen points.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < n; ++i) {
        const double a = u(rng), b = u(rng);
        // Both types share the value a but have different thresholds. The second SNP feature b has
        // no influence on the label, so a good model has to rely on the first.
        model.rows[0].push_back(row({a, b}, a > 0.1, i, 1));
        model.rows[1].push_back(row({a}, a > 0.2, i, 1));
    }
}

TEST(TNModelGB, TrainSerializeDeserialize)
{
    // Early stopping is on for SNP, unlike in the quick settings, so validation loss is evaluated
    // and the report can contain its lines.
    const std::string config = "{\"SNP\":{\"num_trees\":\"100\",\"early_stopping_round\":\"10\","
                               "\"verbose\":true},\"INDEL\":{\"num_trees\":\"50\"}}";
    Master m(config);
    separableRows(*m.model, 1000, 1);
    m.model->calibrate(nullptr);
    EXPECT_NE(m.model->report().find("Feature importance: "), std::string::npos);
    EXPECT_NE(m.model->report().find("Validation: Iteration:0, valid binary_logloss : "), std::string::npos);
    std::string doc;
    ASSERT_TRUE(m.model->serialize(doc));

    ModelInputs inputs;
    std::unique_ptr<TNModelGB> loaded = newModel(inputs);
    ASSERT_TRUE(loaded->deserialize(doc));
    EXPECT_TRUE(loaded->valid);
    EXPECT_FALSE(loaded->untrained);
    EXPECT_EQ(loaded->variant_types[0].features, (std::vector<std::string>{"DP", "AF"}));
    // Configuring and loading again on the same object must leave nothing behind from the first
    // load: the document written afterwards has to match the original byte for byte.
    ASSERT_TRUE(loaded->configure("{}"));
    ASSERT_TRUE(loaded->deserialize(doc));
    std::string again;
    ASSERT_TRUE(loaded->serialize(again));
    EXPECT_EQ(again, doc);

    // The stored SNP model separates the classes.
    const GbmPredictor& snp = *loaded->boosters[0].handle;
    int wrong = 0;
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<double> x, p;
    // Fills a table stored row by row with two values per row. The elements of a braced list are
    // evaluated left to right, so the order of the draws is fixed.
    for (int i = 0; i < 200; ++i)
        x.insert(x.end(), {u(rng), u(rng)});
    snp.predict(x.data(), 200, 2, p);
    // A row counts as wrong when the score and the true rule fall on different sides of their
    // thresholds. The first feature of row i is at index 2 * i.
    for (int i = 0; i < 200; ++i)
        wrong += (p[(size_t)i] > 0.5) != (x[2 * (size_t)i] > 0.1);
    // Allows 2% errors, since points close to the 0.1 threshold can fall on the wrong side of a
    // learned split.
    EXPECT_LE(wrong, 4);
}

TEST(TNModelGB, DeserializeDocuments)
{
    // The smallest usable model text: one tree with a single leaf. max_feature_idx is the highest
    // index, so 0 means the model takes one feature.
    const std::string leaf = "tree\nnum_class=1\nnum_tree_per_iteration=1\nmax_feature_idx=0\n"
                             "objective=binary sigmoid:1\n\nTree=0\nnum_leaves=1\nleaf_value=0\n\nend of trees\n";
    // SNP lists its features as a comma-separated string with a trailing comma and INDEL as an
    // array, so each document covers both notations. The arguments follow the list directly and
    // must be empty or begin with a comma.
    const auto models = [](const std::string& snp, const std::string& indel) {
        return "\"Models\":{\"SNP\":{\"Features\":\"DP,AF,\"" + snp + "},\"INDEL\":{\"Features\":[\"DP\"]" + indel +
               "}}";
    };
    std::string escaped;
    // A JSON string cannot hold a raw newline, so each one becomes a backslash followed by n.
    for (char ch : leaf)
        escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    const std::string good = ",\"LGBM\":\"" + escaped + "\"";
    std::string twoFeatures = good;
    // The 17 characters replaced are the length of "max_feature_idx=0". The result takes two
    // features and so fits the SNP list DP, AF.
    twoFeatures.replace(twoFeatures.find("max_feature_idx=0"), 17, "max_feature_idx=1");
    // This text stops within the header and has no tree, so it cannot be loaded as a booster.
    const std::string broken = ",\"LGBM\":\"tree\\nnum_class=1\\n\"";
    // The three outcomes are separate. A document of another kind is refused outright; a feature
    // count that does not fit still loads but clears valid; a booster that is absent or unreadable
    // leaves the model untrained, even if the other type's booster is good.
    const struct {
        const char* what;
        std::string doc;
        bool result, valid, untrained;
    } cases[] = {
        {"random forest", "{\"ModelType\":\"TNModelRF\"," + models(good, good) + "}", false, false, true},
        {"no kind", "{\"ModelVersion\":20230201," + models(twoFeatures, good) + "}", true, true, false},
        {"a booster of other features", "{\"ModelVersion\":20230201," + models(good, good) + "}", true, false,
         false},
        {"untrained stencil", "{" + models("", "") + "}", true, true, true},
        {"refused text", "{\"ModelType\":\"TNModelGB\",\"ModelVersion\":20230201," + models(twoFeatures, broken) + "}",
         true, true, true},
    };
    // The capture spans all cases, so the comparison after the loop also shows that the other four
    // print nothing.
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        ModelInputs inputs;
        std::unique_ptr<TNModelGB> m = newModel(inputs);
        EXPECT_EQ(m->deserialize(c.doc), c.result) << c.what;
        EXPECT_EQ(m->valid, c.valid) << c.what;
        EXPECT_EQ(m->untrained, c.untrained) << c.what;
        if (c.result) {
            EXPECT_EQ(m->variant_types[0].features, (std::vector<std::string>{"DP", "AF"})) << c.what;
        }
    }
    // Found when the model is read, not as a failed prediction in the walk.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The SNP model takes 1 features but lists 2\n");
}

// Fewer than a hundred rows that no split can separate: the type's model is
// the constant at its label mean, with a warning naming the type, instead of
// an empty model that scores every record 0.5.
TEST(TNModelGB, RowsThatCannotSplitKeepTheLabelMean)
{
    // With a percentage of 2 all 84 INDEL rows train. At the default, a shuffled 80% would train
    // and the mean would depend on which rows were picked.
    Master m("{\"SNP\":{\"num_trees\":\"3\",\"early_stopping_round\":\"0\"},"
             "\"INDEL\":{\"Training_Percentage\":2}}");
    for (int i = 0; i < 200; ++i)
        m.model->rows[0].push_back(row({i / 200.0, i / 100.0}, i >= 100, i, 1));
    // The only feature is constant, so no threshold can divide the rows. Labels repeat 1, 1, 1, 0,
    // 0: 80 rows give 48 positives and the last four give 3, 51 in all.
    for (int i = 0; i < 84; ++i)
        m.model->rows[1].push_back(row({5}, i % 5 < 3, i, 1));
    testing::internal::CaptureStderr();
    m.model->calibrate(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: no split of the INDEL model met the split requirements; it predicts the label "
                       "mean\n"),
              std::string::npos)
        << err;
    // SNP is the counterpart: its labels change at row 100 and a split can separate them, so no
    // warning may name it.
    EXPECT_EQ(err.find("of the SNP model"), std::string::npos) << err;
    const GbmPredictor& indel = *m.model->boosters[1].handle;
    EXPECT_EQ(indel.numIterations(), 1);
    std::vector<double> p;
    // 17 does not occur in training; a constant model has to give it the same score as 5.
    const double x[] = {5, 17};
    indel.predict(x, 2, 1, p);
    // 3 of every 5 rows positive: 51 of 84.
    EXPECT_NEAR(p[0], 51.0 / 84, 1e-12);
    EXPECT_NEAR(p[1], 51.0 / 84, 1e-12);
}

// The tree counts are whole integers: a text that only begins with one fails
// as the library's conversion does, instead of training that many trees.
TEST(TNModelGB, TreeCountsAreWholeIntegers)
{
    // A leading plus sign is accepted because std::stoi accepts it. std::stoi alone would read
    // "3x" as 3 and "0.5" as 0, so the text after the number has to be checked too. Values that do
    // not fit an int give out_of_range instead.
    const struct {
        const char* trees;
        const char* stopping;
        const char* error; // null: trains
    } cases[] = {
        {"3", "0", nullptr},
        {"+3", "+0", nullptr},
        {"3x", "0", "invalid_argument"},
        {"3", "0.5", "invalid_argument"},
        {"", "0", "invalid_argument"},
        {"99999999999", "0", "out_of_range"},
        {"3", "-99999999999", "out_of_range"},
    };
    for (const auto& c : cases) {
        // Configuring succeeds even with a bad count, as the Master constructor expects; the text
        // is converted later, in calibrate.
        Master m(std::string("{\"SNP\":{\"num_trees\":\"") + c.trees + "\",\"early_stopping_round\":\"" +
                 c.stopping + "\",\"min_child_weight\":\"0\"},\"INDEL\":{\"num_trees\":\"3\","
                 "\"early_stopping_round\":\"0\"}}");
        for (int i = 0; i < 20; ++i)
            m.model->rows[0].push_back(row({(double)i, 0.5}, i % 2, i, 1));
        indelRows(*m.model);
        const std::string what = std::string(c.trees) + "/" + c.stopping;
        try {
            m.model->calibrate(nullptr);
            // Reached only when training succeeded, so a case that names an error fails here.
            EXPECT_EQ(c.error, nullptr) << what;
            EXPECT_FALSE(m.model->boosters[0].model_text.empty()) << what;
        } catch (const std::invalid_argument& e) {
            // If the case expected training to work, c.error is null; EXPECT_STREQ reports that as
            // a mismatch without reading through the pointer.
            EXPECT_STREQ(c.error, "invalid_argument") << what;
            EXPECT_STREQ(e.what(), "stoi") << what;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(c.error, "out_of_range") << what;
            EXPECT_STREQ(e.what(), "stoi") << what;
        }
    }
}

const char* kVcfHeader = "##fileformat=VCFv4.2\n"
                         "##contig=<ID=1,length=100000>\n"
                         "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
                         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// A one-tree model giving sigmoid(value) for every row of one feature.
std::string constantModel(const char* value)
{
    // The doubled backslashes leave a backslash and an n in the result, because the text is placed
    // inside a JSON string and the JSON parser turns them into newlines.
    return std::string("tree\\nnum_class=1\\nnum_tree_per_iteration=1\\nmax_feature_idx=0\\n"
                       "objective=binary sigmoid:1\\n\\nTree=0\\nnum_leaves=1\\nleaf_value=") +
           value + "\\n\\nend of trees\\n";
}

TEST(TNModelGB, AnnotateScoresAndFilters)
{
    ScratchDir dir;
    const std::string plain = dir.file("calls.vcf");
    // The stream is a temporary destroyed at the end of this statement, which flushes and closes
    // the file before bgzip reads it.
    std::ofstream(plain) << kVcfHeader << "1\t101\t.\tA\tT\t30.00\tPASS\tDP=5\n"
                         << "1\t201\t.\tA\tT\t30.00\tLowQual\tDP=6\n"
                         << "1\t301\t.\tAC\tA\t30\t.\tDP=7\n"
                         << "1\t401\t.\tAC\tA\t30\tPASS\tDP=8;ML_PROB=0.99\n"
                         << "1\t5001\t.\tA\tG\t30\tPASS\tDP=9\n";
    // bgzip replaces the plain file with one ending in .gz, and tabix then indexes that file. The
    // index needs the compressed file, so the order matters.
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", plain}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"}).status, 0);
    const std::string doc = "{\"ModelType\":\"TNModelGB\",\"ModelVersion\":20230201,\"Models\":{"
                            "\"SNP\":{\"Features\":[\"DP\"],\"LGBM\":\"" +
                            constantModel("1") + "\"},\"INDEL\":{\"Features\":[\"DP\"],\"LGBM\":\"" +
                            constantModel("0") + "\"}}}";
    // Gives each set of inputs its own reader on the same file, with the header read and contig 1
    // selected. The input is moved into the list because it holds the reader through a unique_ptr.
    const auto openInputs = [&](ModelInputs& inputs) {
        ModelInput in;
        in.calls = std::make_unique<VCFCache>(plain + ".gz", GenomeIndex::Param{"vcf"});
        in.calls->readHeader(in.header);
        in.calls->seekContig("1");
        inputs.inputs.push_back(std::move(in));
    };
    // Declared before the models so that both sets of inputs outlive them.
    ModelInputs masterInputs, engineInputs;
    openInputs(masterInputs);
    openInputs(engineInputs);
    std::unique_ptr<TNModelGB> master = newModel(masterInputs);
    ASSERT_TRUE(master->deserialize(doc));
    ASSERT_FALSE(master->untrained);
    // The clone works on its own inputs, and the caller owns it. Training state stays with the
    // master, and annotation runs on the clone.
    std::unique_ptr<VariantModel> engine(master->clone(&engineInputs));

    VCFWriter w("test");
    w.open(dir.file("out.vcf.gz"));
    w.writeHeader(engineInputs.inputs[0].header);
    std::unique_ptr<VCFWriter> part(w.newResult());
    const std::string partPath = dir.file("part.vcf.gz");
    part->open(partPath);
    part->startContig("1");
    // A plain pointer: part keeps ownership and has to stay alive and open until annotate has
    // returned.
    engineInputs.inputs[0].output = part.get();
    // The window is set on the inputs before annotating the same range. The record at 5001 lies
    // outside it and must not appear in the output.
    engineInputs.setWindow(0, 1000);
    engine->annotate(0, 1000);
    VCFWriter::Result r;
    // The contig must be ended and the file closed before it is read back, so that all buffered
    // records are on disk.
    part->endContig(&r);
    part->close();
    const CommandResult records = runCommand({"/usr/bin/bgzip", "-dc", partPath});
    // ML_PROB is one minus the score: 1 - 0.731 gives 0.27 and 1 - 0.5 gives 0.50. The value 0.99
    // already present on the record at 401 is replaced, not kept beside the new one.
    ASSERT_EQ(records.status, 0);
    // sigmoid(1) = 0.731: PASS unless FILTER is set; sigmoid(0) = 0.5 exactly: rejected.
    EXPECT_EQ(records.out, "1\t101\t.\tA\tT\t30.00\tPASS\tDP=5;ML_PROB=0.27\n"
                             "1\t201\t.\tA\tT\t30.00\tLowQual\tDP=6;ML_PROB=0.27\n"
                             "1\t301\t.\tAC\tA\t30.00\tMLrejected\tDP=7;ML_PROB=0.50\n"
                             "1\t401\t.\tAC\tA\t30.00\tMLrejected\tDP=8;ML_PROB=0.50\n");

    // A type with records and no usable booster is an error, not a rejection.
    ModelInputs otherInputs;
    openInputs(otherInputs);
    std::unique_ptr<TNModelGB> partial = newModel(otherInputs);
    // SNP lists a feature but has no booster, while INDEL is complete. Loading succeeds, and the
    // gap shows up when the SNP records at 101 and 201 are scored.
    ASSERT_TRUE(partial->deserialize(
        "{\"Models\":{\"SNP\":{\"Features\":[\"DP\"]},\"INDEL\":{\"Features\":[\"DP\"],\"LGBM\":\"" +
        constantModel("0") + "\"}}}"));
    ModelInputs cloneInputs;
    openInputs(cloneInputs);
    std::unique_ptr<VariantModel> broken(partial->clone(&cloneInputs));
    cloneInputs.setWindow(0, 1000);
    try {
        broken->annotate(0, 1000);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Model prediction failed");
    }
}

} // namespace
