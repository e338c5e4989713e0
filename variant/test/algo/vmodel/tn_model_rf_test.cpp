/*
 * Tests the random forest model from configuration through training to stored documents. Each test
 * starts from a small untrained document, adds synthetic rows of known class and weight to the
 * per-type tables (index 0 is SNP, 1 is INDEL), calls calibrate and checks the outcome. Split
 * sizes, rebalancing and the chosen cutoff are read out of the report text with searches, so its
 * wording is part of what is tested. Repeatability and storage are checked on the forests
 * themselves, by comparing their written text or predictions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/RandomForest.h"
#include "algo/vmodel/TNModelRF.h"
#include "base/Exception.h"
#include "base/thread_coop.h"

namespace {

// Lists features but no forests, so a model loaded from it is valid yet untrained. SNP has two
// features and INDEL one.
const char* kStencil = R"({"ModelType":"TNModelRF","Models":{"SNP":{"Features":["QUAL","DP"]},)"
                       R"("INDEL":{"Features":["QUAL"]}}})";

// The model keeps using the inputs passed here, so they must outlive the returned pointer.
std::unique_ptr<TNModelRF> stencil(ModelInputs& inputs)
{
    auto m = std::make_unique<TNModelRF>(&inputs);
    EXPECT_TRUE(m->deserialize(kStencil));
    EXPECT_TRUE(m->valid);
    return m;
}

// n rows of a type: the first positives labelled 1, the first feature
// separating the classes, the others noise; label cell as the base writes it.
void addRows(TNModelRF& m, size_t type, size_t n, size_t positives, double weight, unsigned seed, double gap = 2)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    const size_t f = m.variant_types[type].features.size();
    for (size_t r = 0; r < n; ++r) {
        const int label = r < positives;
        TNModel::Row row;
        // The class centres lie at plus and minus gap with noise of standard deviation 1. The
        // default gap of 2 separates them well, a gap of 1 makes them overlap, and 10 leaves them
        // far apart.
        row.push_back((label ? gap : -gap) + noise(rng));
        for (size_t v = 1; v < f; ++v)
            row.push_back(noise(rng));
        // Row 0 with label 1 becomes 1 + 256 * 1000 = 256001, which holds the label in the
        // remainder and the position in the quotient.
        row.push_back(label + 256.0 * (double)(1000 + r));
        // A positive weight puts the row in the training pool, a negative one holds it out for
        // testing, and 0 leaves it unused.
        row.push_back(weight);
        m.rows[type].push_back(row);
    }
}

std::string config(const std::string& snp, const std::string& indel = "")
{
    // The extra settings follow a complete value, so they must be empty or begin with a comma.
    // Verbose is set for SNP alone, the type whose figures the report searches look for.
    return R"({"SNP":{"max_num_of_tree_in_the_forest":10,"verbose":true)" + snp +
           R"(},"INDEL":{"max_num_of_tree_in_the_forest":10)" + indel + "}}";
}

size_t trainingRows(const std::string& log)
{
    // Finds the first match in the report. If there is none, the expectation fails and 0 is
    // returned, so the caller can go on.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(log, m, std::regex("training sample number: (\\d+), ")));
    return m.empty() ? 0 : std::stoul(m[1]);
}

// Rows scored after the test heading (the first cutoff's counts), or -1.
long testedRows(const std::string& log)
{
    // Counts of the same form can stand earlier in the report for other data, so the search starts
    // at the test heading.
    const size_t at = log.find("Testing data performance:-------\n");
    if (at == std::string::npos)
        return -1;
    std::smatch m;
    // Must be a named string, because the match results point into it and are read after the
    // search.
    const std::string rest = log.substr(at);
    if (!std::regex_search(rest, m, std::regex("TP (\\d+), TN (\\d+), FP (\\d+), FN (\\d+)")))
        return -2;
    // Each scored row falls into exactly one of the four counts, so their sum is the number of
    // rows tested.
    return std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
}

} // namespace

TEST(TNModelRF, ConfigureReadsEachTypeAndRefusesEmptyTraining)
{
    ModelInputs inputs;
    {
        auto m = stencil(inputs);
        // Valid JSON that is not an object names no type, so both types get the defaults checked
        // below.
        ASSERT_TRUE(m->configure("0"));
        ASSERT_EQ(m->params.size(), 2u);
        for (const TNModelRF::Param& p : m->params) {
            EXPECT_EQ(p.max_num_of_tree_in_the_forest, 100);
            EXPECT_EQ(p.max_depth, 15);
            EXPECT_EQ(p.min_sample_count, 5);
            EXPECT_EQ(p.nactive_vars, -1);
            EXPECT_EQ(p.Training_Percentage, 1.0f);
            EXPECT_EQ(p.init_seed, 2046);
            EXPECT_TRUE(p.use_surrogates);
        }
        EXPECT_TRUE(m->is_train);
        EXPECT_TRUE(m->untrained);
    }
    {
        auto m = stencil(inputs);
        // Settings apply to the named type alone, so INDEL keeps its defaults, and the unknown key
        // x is ignored.
        ASSERT_TRUE(m->configure(R"({"SNP":{"init_seed":7,"use_surrogates":false,"Training_Percentage":0.5},"x":1})"));
        EXPECT_EQ(m->params[0].init_seed, 7);
        EXPECT_FALSE(m->params[0].use_surrogates);
        EXPECT_EQ(m->params[0].Training_Percentage, 0.5f);
        EXPECT_EQ(m->params[1].init_seed, 2046);
        EXPECT_TRUE(m->params[1].use_surrogates);
    }
    struct Bad {
        const char* text;
        const char* error; // empty: refused with false
    };
    // Refusal takes two forms: a wrong JSON type or broken syntax throws, while a
    // Training_Percentage of zero or less makes configure return false.
    const Bad bad[] = {
        {R"({"SNP":{"verbose":1}})", "type must be boolean, but is number"},
        {R"({"INDEL":{"max_depth":"3"}})", "type must be number, but is string"},
        {"{", "parse"},
        {R"({"INDEL":{"Training_Percentage":0}})", ""},
        {R"({"SNP":{"Training_Percentage":-1}})", ""},
    };
    for (const Bad& b : bad) {
        auto m = stencil(inputs);
        if (!*b.error) {
            EXPECT_FALSE(m->configure(b.text)) << b.text;
            continue;
        }
        try {
            m->configure(b.text);
            ADD_FAILURE() << b.text;
        } catch (const std::exception& e) {
            // Searches for a part of the message, since a JSON syntax error carries more text
            // around the word.
            EXPECT_NE(std::string(e.what()).find(b.error), std::string::npos) << e.what();
        }
    }
}

TEST(TNModelRF, FortyNineCutoffs)
{
    const std::vector<float> c = TNModelRF::candidateCutoffs();
    ASSERT_EQ(c.size(), 49u);
    EXPECT_EQ(c.front(), 0.02f);
    // The cutoffs rise in steps of about 0.02. The float nearest to 0.98 is about 0.98000002, so a
    // last value of exactly 0.98f would fail this check.
    EXPECT_LT((double)c.back(), 0.98);
    EXPECT_GT((double)c.back(), 0.97);
}

TEST(TNModelRF, TrainingSplitsFollowTheTrainingPercentage)
{
    struct Case {
        const char* what;
        std::string snp;
        size_t usable, heldOut;
        size_t training;
        long tested; // -1: no test part
    };
    // Half of 101 rounds up to 51 for training, and the other 50 give 25 for validation and 25 for
    // test. With held-out rows the test set is exactly those rows, 12 or 7, and the remaining pool
    // all goes to validation.
    const Case cases[] = {
        {"1: 80% trains, the rest validates", "", 100, 0, 80, -1},
        {"2: everything trains and validates", R"(,"Training_Percentage":2)", 100, 0, 100, -1},
        {"0.5: half trains, the rest halved into validation and test", R"(,"Training_Percentage":0.5)", 101, 0, 51, 25},
        {"0.5 with held-out rows: those are the test", R"(,"Training_Percentage":0.5)", 100, 12, 50, 12},
        {"1 with held-out rows", "", 100, 7, 80, 7},
    };
    for (const Case& c : cases) {
        ModelInputs inputs;
        auto m = stencil(inputs);
        ASSERT_TRUE(m->configure(config(c.snp)));
        // About half the rows are positive, so rebalancing does not step in and change the
        // training count.
        addRows(*m, 0, c.usable, c.usable / 2, 1, 1);
        addRows(*m, 0, c.heldOut, c.heldOut / 2, -1, 2);
        addRows(*m, 0, 5, 2, 0, 3); // weight 0: never used
        addRows(*m, 1, 60, 30, 1, 4);
        m->calibrate(nullptr);
        const std::string log = m->report();
        EXPECT_EQ(trainingRows(log), c.training) << c.what;
        EXPECT_EQ(testedRows(log), c.tested) << c.what;
        // The reported dimension counts each row of the table, including those of weight 0: 100 +
        // 0 + 5 gives 105 in the first case. The 2 is the number of SNP features.
        EXPECT_NE(log.find("Dimension of X " + std::to_string(c.usable + c.heldOut + 5) + ",2\n"), std::string::npos)
            << c.what;
    }
}

TEST(TNModelRF, RebalancingKeepsTwiceTheSmallerClass)
{
    ModelInputs inputs;
    auto m = stencil(inputs);
    ASSERT_TRUE(m->configure(config(R"(,"Training_Percentage":2)")));
    // 10 positives in 100 rows are the reported share of 0.1. All 10 are kept along with twice as
    // many negatives, 20, so 30 rows train.
    addRows(*m, 0, 100, 10, 1, 5);
    addRows(*m, 1, 60, 30, 1, 6);
    m->calibrate(nullptr);
    const std::string log = m->report();
    EXPECT_NE(log.find("WARNING: The input data are highly imbalanced. Positive cases percentage is: 0.1 This might "
                       "lead to prediction failure. The software will rebalance the training sample.\n"),
              std::string::npos)
        << log.substr(0, 400);
    EXPECT_NE(log.find("REBALANCE: positive cases-10 | negative cases-20 | total-30\n"), std::string::npos);
    EXPECT_EQ(trainingRows(log), 30u);
}

TEST(TNModelRF, CutoffIsTheFirstBestYoudenJ)
{
    struct Case {
        const char* what;
        size_t rows;
        const char* chosen;
    };
    // Well separated classes score J = 1 from the first cutoff on; a pool of
    // four leaves no validation row, so no cutoff scores and 0 stays.
    const Case cases[] = {
        {"separated", 200, "*******Best cutoff chosen is 0.02\n"},
        {"no validation rows", 4, "*******Best cutoff chosen is 0\n"},
    };
    for (const Case& c : cases) {
        ModelInputs inputs;
        auto m = stencil(inputs);
        ASSERT_TRUE(m->configure(config(R"(,"min_sample_count":1)")));
        addRows(*m, 0, c.rows, c.rows / 2, 1, 7, 10);
        addRows(*m, 1, 60, 30, 1, 8);
        m->calibrate(nullptr);
        EXPECT_NE(m->report().find(c.chosen), std::string::npos) << c.what;
        // With no held-out rows and a percentage of 1 there is no test part, so its heading must
        // be missing.
        EXPECT_EQ(m->report().find("Testing data performance"), std::string::npos);
    }
}

TEST(TNModelRF, TrainingIsRepeatableAndSeededPerType)
{
    // Trains both types from fixed row seeds and returns the text of both forests, so two runs can
    // be compared in full. The gap of 1 makes the classes overlap, so the trees depend on the
    // random draws.
    auto train = [](const std::string& conf, thread_coop* pool) {
        ModelInputs inputs;
        auto m = stencil(inputs);
        EXPECT_TRUE(m->configure(conf));
        addRows(*m, 0, 300, 120, 1, 9, 1);
        addRows(*m, 1, 200, 90, 1, 10, 1);
        m->calibrate(pool);
        std::string text;
        EXPECT_TRUE(m->serialize(text));
        return std::make_pair(m->models[0].forest->write("my_model"), m->models[1].forest->write("my_model"));
    };
    const auto base = train(config(""), nullptr);
    EXPECT_EQ(train(config(""), nullptr), base);
    {
        ScopedPool pool(4);
        // Training on a pool of four threads must give the same forests as training without one,
        // so results may not depend on how the work is scheduled.
        EXPECT_EQ(train(config(""), &pool.pool), base);
    }
    // The seed is set for SNP alone: its forest has to change while the INDEL forest stays
    // identical.
    const auto seeded = train(config(R"(,"init_seed":7)"), nullptr);
    EXPECT_NE(seeded.first, base.first);
    EXPECT_EQ(seeded.second, base.second);
}

TEST(TNModelRF, TrainingNeedsRowsOfBothClasses)
{
    struct Case {
        const char* what;
        size_t rows, positives;
    };
    const Case cases[] = {{"no rows", 0, 0}, {"one class", 50, 0}};
    for (const Case& c : cases) {
        ModelInputs inputs;
        auto m = stencil(inputs);
        ASSERT_TRUE(m->configure(config("")));
        addRows(*m, 0, c.rows, c.positives, 1, 11);
        // INDEL gets enough rows of both classes, so the error can come only from the SNP table.
        addRows(*m, 1, 60, 30, 1, 12);
        try {
            m->calibrate(nullptr);
            ADD_FAILURE() << c.what;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "No usable training data") << c.what;
        }
    }
}

TEST(TNModelRF, DocumentsRoundTripInBothLayouts)
{
    ModelInputs inputs;
    auto m = stencil(inputs);
    ASSERT_TRUE(m->configure(config("")));
    addRows(*m, 0, 200, 100, 1, 13, 1);
    addRows(*m, 1, 200, 100, 1, 14, 1);
    m->calibrate(nullptr);
    // Holds one value per SNP feature; the INDEL forest takes a single feature.
    const float sample[2] = {0.3f, -0.2f};
    // The cast gives both list elements the same type, which deducing the list's type requires.
    for (uint64_t version : {TNModel::kCurrentVersion, (uint64_t)1}) {
        m->model_version = version;
        std::string text;
        ASSERT_TRUE(m->serialize(text));
        // Version 1 stores the short kind name and a comma-separated feature string. Both
        // comparisons require these in version 1 and their absence in the current layout.
        EXPECT_EQ(text.find("\"ModelType\":\"RF\"") != std::string::npos, version == 1);
        EXPECT_EQ(text.find("\"Features\":\"QUAL,DP\"") != std::string::npos, version == 1);
        TNModelRF back(&inputs);
        ASSERT_TRUE(back.deserialize(text));
        EXPECT_TRUE(back.valid);
        EXPECT_FALSE(back.untrained);
        EXPECT_EQ(back.model_version, version);
        for (size_t t = 0; t < 2; ++t) {
            // Cutoffs and predictions are compared exactly, so the written numbers must lose no
            // precision.
            EXPECT_EQ(back.models[t].cutoff, m->models[t].cutoff);
            EXPECT_EQ(back.models[t].forest->predictProb(sample, nullptr),
                      m->models[t].forest->predictProb(sample, nullptr));
        }
    }

    // Without a cutoff no forest is loaded; a forest must fit the features.
    std::string text;
    // The loop left the version at 1, while the edits below match the current layout, for example
    // features stored as an array.
    m->model_version = TNModel::kCurrentVersion;
    ASSERT_TRUE(m->serialize(text));
    const std::string noCutoff = std::regex_replace(text, std::regex(",\"cutoff\":[^,}]*"), "");
    TNModelRF untrained(&inputs);
    ASSERT_TRUE(untrained.deserialize(noCutoff));
    EXPECT_TRUE(untrained.untrained);
    // The stored SNP forest was trained on two features. With a third one listed the document
    // still loads, but valid turns false.
    const std::string threeFeatures =
        std::regex_replace(text, std::regex("\\[\"QUAL\",\"DP\"\\]"), "[\"QUAL\",\"DP\",\"AF\"]");
    TNModelRF misfit(&inputs);
    ASSERT_TRUE(misfit.deserialize(threeFeatures));
    EXPECT_FALSE(misfit.valid);
    // Another kind's document is not taken.
    TNModelRF other(&inputs);
    EXPECT_FALSE(other.deserialize(R"({"ModelType":"TNModelGB","Models":{}})"));
    // The kind can also stand inside a type's entry, and a foreign one there is refused as well.
    EXPECT_FALSE(other.deserialize(R"({"Models":{"SNP":{"ModelType":"GB","Features":"A,"}}})"));
    // A broken forest text fails the load with a reason.
    const std::string broken = std::regex_replace(text, std::regex("ntrees: 10"), "ntrees: 11");
    TNModelRF bad(&inputs);
    EXPECT_THROW(bad.deserialize(broken), RuntimeError);
}
