// The candidate model file: feature selection, version rule, key and type
// errors, the booster text (refused, NUL-ended, absent) and the save/load
// round trip with predictions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/sv/longread/CandidateModel.h"
#include "algo/vmodel/gbm/GbmPredictor.h"
#include "base/Exception.h"
#include "readdata/io/ModelFile.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"

namespace {

// type in {1, 3} gives 0.7; otherwise dp <= 10.5 gives -0.3, else 0.4
// (missing dp goes left).
const std::string kBooster = "tree\n"
                             "version=v3\n"
                             "num_class=1\n"
                             "num_tree_per_iteration=1\n"
                             "label_index=0\n"
                             "max_feature_idx=9\n"
                             "objective=binary sigmoid:1\n"
                             "feature_names=type len cnt dp var_pos0 var_pos1 var_svlen var_pos0_r var_pos1_r "
                             "var_svlen_r\n"
                             "\n"
                             "Tree=0\n"
                             "num_leaves=3\n"
                             "num_cat=1\n"
                             "split_feature=0 3\n"
                             "threshold=0 10.5\n"
                             "decision_type=1 2\n"
                             "left_child=-1 -2\n"
                             "right_child=1 -3\n"
                             "leaf_value=0.7 -0.3 0.4\n"
                             "cat_boundaries=0 1\n"
                             "cat_threshold=10\n"
                             "shrinkage=1\n"
                             "\n\n"
                             "end of trees\n";

// Escapes line feeds, double quotes and backslashes, which is enough for kBooster, whose one kind
// of control character is the line feed. A tab or another control character would pass through raw
// and make the JSON invalid.
std::string jsonEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

// gtest builds a new fixture object for each test, so each one has its own dir_. Model files go
// through saveModelFile, so a test varies the JSON while the container around it stays well
// formed.
class CandidateModelTest : public testing::Test {
protected:
    // Runs once, ahead of the first test of the suite, so the key pair is set before a model file
    // is written or read.
    static void SetUpTestSuite() { useModelKeyPair(buildDir() + "/model_key.pem"); }

    // A model file holding json; its path.
    std::string file(const std::string& json, const std::string& name = "m.model")
    {
        // The default name repeats, so a second call in one test replaces the first file. Loops
        // must therefore load a file before they write the next one.
        const std::string path = dir_.file(name);
        EXPECT_TRUE(saveModelFile(path, "##test\n", json));
        return path;
    }

    // The message of loading json into a fresh model; empty when it loads.
    std::string loadError(const std::string& json)
    {
        // A fresh model for each call, so a failed load leaves nothing behind for the next case.
        // An exception that is not a RuntimeError is not caught here and fails the test.
        CandidateModel m;
        try {
            m.loadModel(file(json));
        } catch (const RuntimeError& e) {
            return e.what();
        }
        return "";
    }

    ScratchDir dir_;
};

// Makes n rows of ten values, as many as kBooster has features. Values run from 0 to 39.99 in
// steps of 0.01, so dp can fall on both sides of the 10.5 threshold.
std::vector<std::vector<double>> randomRows(size_t n)
{
    // The fixed seed, and the plain remainder instead of a distribution object, give the same rows
    // on any standard library.
    std::mt19937 rng(113);
    std::vector<std::vector<double>> rows(n, std::vector<double>(10));
    for (auto& row : rows) {
        for (double& v : row)
            v = (double)(rng() % 4000) / 100.0;
        // Column 0 is the categorical type, so the fraction drawn for it above is replaced by a
        // whole number from 0 to 5.
        row[0] = (double)(rng() % 6);
    }
    return rows;
}

// Lays the rows end to end, as predict takes one flat array with a row count and a column count. A
// row without exactly 10 values would shift those after it.
std::vector<double> predictAll(const GbmPredictor& p, const std::vector<std::vector<double>>& rows)
{
    std::vector<double> flat;
    for (const auto& row : rows)
        flat.insert(flat.end(), row.begin(), row.end());
    std::vector<double> out;
    p.predict(flat.data(), rows.size(), 10, out);
    return out;
}

// Reduces the features to index and categorical flag, which compare with ==. The order is kept, so
// the comparisons check order as well as content.
std::vector<std::pair<int32_t, bool>> selection(const CandidateModel& m)
{
    std::vector<std::pair<int32_t, bool>> out;
    for (const CandidateModel::Feature& f : m.features)
        out.emplace_back(f.index, f.categorical);
    return out;
}

TEST_F(CandidateModelTest, SelectsFeaturesInDefaultOrder)
{
    const std::vector<std::pair<int32_t, bool>> all = {{0, true},  {1, false}, {2, false}, {3, false}, {4, false},
                                                       {5, false}, {6, false}, {7, false}, {8, false}, {9, false}};
    // A model that has loaded nothing already selects the full list.
    EXPECT_EQ(selection(CandidateModel()), all);
    // The selection follows the feature index, not the text: "dp,type" gives 0 and then 3. An
    // empty text means all features, but a text of unknown names alone selects none. The empty
    // name between two commas is passed over.
    struct Case {
        std::string features;
        std::vector<std::pair<int32_t, bool>> expected;
    } cases[] = {
        {"dp,type", {{0, true}, {3, false}}},
        {"", all},
        {"nothing,else", {}},
        {"var_svlen_r,,len", {{1, false}, {9, false}}},
    };
    for (const Case& c : cases) {
        CandidateModel m;
        m.loadModel(file("{\"model_id\":\"x\",\"model_version\":1,\"features\":\"" + c.features + "\"}"));
        EXPECT_EQ(selection(m), c.expected) << c.features;
    }
}

TEST_F(CandidateModelTest, RefusesBadFilesWithTheirMessages)
{
    // The path that file() uses by default, and so the one loadError puts in its messages.
    const std::string p = dir_.file("m.model");
    const std::string prefix = "LongReadSV: The model file " + p;
    // Closes the object with a valid features entry, so the one fault in such a case is the field
    // under test.
    const std::string rest = ",\"features\":\"\"}";
    struct Case {
        std::string json;
        std::string message;   // empty: loads
    } cases[] = {
        {"{\"model_id\":\"x\",\"model_version\":20220802" + rest, prefix + " version 20220802 is not supported"},
        {"{\"model_id\":\"x\",\"model_version\":-1" + rest, prefix + " version -1 is not supported"},
        {"{\"model_id\":\"x\",\"model_version\":1e300" + rest, prefix + " version 1.0000000000000001e+300 is not supported"},
        {"{\"model_id\":\"x\",\"model_version\":\"20220801\"" + rest,
         prefix + " is invalid, model_version: type must be number, but is string"},
        {"{\"model_id\":7,\"model_version\":1" + rest, prefix + " is invalid, model_id: type must be string, but is number"},
        {"{\"model_version\":1" + rest, prefix + " is invalid, model_id is missing"},
        {"{\"model_id\":\"x\"" + rest, prefix + " is invalid, model_version is missing"},
        {"{\"model_id\":\"x\",\"model_version\":1}", prefix + " is invalid, features is missing"},
        {"{\"model_id\":", prefix + " is corrupted, "},
        {"{\"model_id\":\"x\",\"model_version\":1,\"features\":\"\",\"LGBM\":\"tree\\nnum_class=1\\n\"}",
         prefix + " is corrupted, "},
        {"{\"model_id\":\"x\",\"model_version\":1,\"features\":\"\",\"other_options\":{\"call_mode\":1}}",
         prefix + " is invalid, other_options: "},
        {"{\"model_id\":\"x\",\"model_version\":20220801" + rest, ""},
        {"{\"model_id\":\"x\",\"model_version\":20220801.5" + rest, ""},
    };
    for (const Case& c : cases) {
        const std::string error = loadError(c.json);
        // An empty expectation needs its own branch, since a prefix of length 0 would match any
        // error. The others compare a prefix because some messages go on with details the table
        // leaves out.
        if (c.message.empty())
            EXPECT_EQ(error, "") << c.json;
        else
            EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.json << "\n" << error;
    }
    // loadError drops its model, so the file is loaded again to see which number is kept:
    // 20220801.5 loses its fraction and becomes 20220801.
    CandidateModel m;
    m.loadModel(file("{\"model_id\":\"x\",\"model_version\":20220801.5" + rest));
    EXPECT_EQ(m.model_version, 20220801u);
    EXPECT_THROW(
        {
            CandidateModel missing;
            missing.loadModel(dir_.file("absent.model"));
        },
        RuntimeError);
    // Checks the text of the message. This block would pass if nothing were thrown, which is why
    // EXPECT_THROW comes first.
    try {
        CandidateModel missing;
        missing.loadModel(dir_.file("absent.model"));
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "LongReadSV: Failed to load the model file " + dir_.file("absent.model") + ".");
    }
}

TEST_F(CandidateModelTest, OtherOptionsAndBoosterVariants)
{
    const std::string head = "{\"model_id\":\"x\",\"model_version\":1,\"features\":\"\"";
    // Options given as a string are ignored and the file still loads, whereas an object with a
    // number as value is refused in the test above.
    CandidateModel asString;
    asString.loadModel(file(head + ",\"other_options\":\"call_mode=1\"}"));
    EXPECT_TRUE(asString.other_options.empty());

    CandidateModel withoutBooster;
    withoutBooster.loadModel(file(head + ",\"other_options\":{\"call_mode\":\"1\",\"group_mode\":\"2\"}}"));
    EXPECT_EQ(withoutBooster.booster(), nullptr);
    EXPECT_EQ(withoutBooster.other_options.at("call_mode"), "1");
    EXPECT_EQ(withoutBooster.other_options.at("group_mode"), "2");

    // Older writers stored the booster text with its terminating zero.
    CandidateModel nulEnded;
    // The zero is added after jsonEscape, which would otherwise double its backslash and turn it
    // into plain text.
    nulEnded.loadModel(file(head + ",\"LGBM\":\"" + jsonEscape(kBooster) + "\\u0000\"}"));
    ASSERT_NE(nulEnded.booster(), nullptr);
    EXPECT_EQ(nulEnded.booster()->text(), kBooster);
}

TEST_F(CandidateModelTest, SaveAndLoadKeepEverything)
{
    CandidateModel m;
    m.model_id = "lr-sv-1";
    m.model_version = CandidateModel::kVersion;
    // Given out of order on purpose: the saved text checked below reads "type,dp,var_pos1_r".
    m.setFeatures({"dp", "type", "var_pos1_r"});
    m.other_options = {{"call_mode", "1"}, {"group_mode", "2"}};
    m.setBooster(kBooster);
    const std::string path = dir_.file("saved.model");
    m.saveModel(path);

    CandidateModel back;
    back.loadModel(path);
    EXPECT_EQ(back.model_id, m.model_id);
    EXPECT_EQ(back.model_version, m.model_version);
    EXPECT_EQ(selection(back), selection(m));
    EXPECT_EQ(back.other_options, m.other_options);
    ASSERT_NE(back.booster(), nullptr);
    const auto rows = randomRows(1000);
    // Compared with exact equality, as both boosters come from the same text and see the same
    // rows.
    const std::vector<double> before = predictAll(*m.booster(), rows), after = predictAll(*back.booster(), rows);
    EXPECT_EQ(before, after);
    // The categorical split is live: both branches occur.
    int categorical = 0;
    // Counts the rows with type 1 or 3, which take the 0.7 leaf. A count of 0 or 1000 would mean
    // that one side of the split went untested.
    for (size_t i = 0; i < rows.size(); ++i)
        categorical += rows[i][0] == 1 || rows[i][0] == 3;
    EXPECT_GT(categorical, 0);
    EXPECT_LT(categorical, 1000);

    std::string header, json;
    ASSERT_TRUE(loadModelFile(path, header, json));
    // The fixed start and end of the header are compared; the part between them is left open.
    EXPECT_EQ(header.substr(0, 13), "##Created on ");
    EXPECT_EQ(header.substr(header.size() - 17), " by Mirovane Inc\n");
    EXPECT_EQ(json.substr(0, 1), "{");
    // Compact with sorted keys; the booster text without a terminating zero.
    EXPECT_EQ(json.find("\\u0000"), std::string::npos);
    // Keys sort by byte value, so the capitals of LGBM and ModelType come before features. The
    // patterns have no space after the colon, which also checks the compact form.
    EXPECT_LT(json.find("\"LGBM\""), json.find("\"ModelType\":\"LGBM\""));
    EXPECT_LT(json.find("\"ModelType\""), json.find("\"features\":\"type,dp,var_pos1_r\""));
    EXPECT_NE(json.find("\"model_version\":20220801"), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);

    // Overwrites the same path. Without a booster or options their keys are left out, while the
    // default selection is written as the full list of names, not as an empty text.
    CandidateModel bare;
    bare.model_id = "bare";
    bare.saveModel(path);
    ASSERT_TRUE(loadModelFile(path, header, json));
    EXPECT_EQ(json, "{\"features\":\"type,len,cnt,dp,var_pos0,var_pos1,var_svlen,var_pos0_r,var_pos1_r,var_svlen_r\","
                    "\"model_id\":\"bare\",\"model_version\":0}");
}

TEST_F(CandidateModelTest, SaveToUnwritablePathFails)
{
    CandidateModel m;
    try {
        // The parent directory does not exist, so the file cannot be created. FAIL() is reached if
        // saveModel returns normally, which would otherwise pass unnoticed.
        m.saveModel(dir_.file("missing/dir/m.model"));
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "LongReadSV: Failed to save the model to file.");
    }
}

} // namespace
