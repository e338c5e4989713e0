/*
 * Trains a booster on labelled candidate tables and writes it out as a model file. The parameter
 * file is checked and read into the model's settings, the tables fill three row sets held by the
 * trainer, and those become data sets on which trees are added one at a time. The finished booster
 * text is handed to the model, which is saved, loaded back and evaluated. The feature selection
 * must be settled before the data sets are built, because column count and categorical positions
 * come from it. Rows, hyper parameters and feature names accumulate in the trainer, so one object
 * serves one training.
 */
#include "algo/sv/longread/CandidateModelTrain.h"

#include "algo/vmodel/gbm/BoostingLoop.h"
#include "algo/vmodel/gbm/GbmTrainer.h"
#include "algo/vmodel/gbm/TrainDefaults.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "external/json/JsonObject.h"
#include "readdata/io/PendingOutput.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

const char kPrefix[] = "LongReadSV";

using Params = std::vector<std::pair<std::string, std::string>>;

// The only hyper parameters that reach the booster. Of these, num_trees and early_stopping_round
// are also read back by boost, which runs the loop itself.
const char* const kTunable[] = {"num_trees",        "early_stopping_round", "learning_rate", "num_leaves",
                                "feature_fraction", "bagging_freq",         "bagging_fraction", "seed",
                                "scale_pos_weight"};

// The step text brings its own leading colon, so ": Failed to save the model" becomes "LongReadSV:
// Failed to save the model: " followed by the adapter's error.
[[noreturn]] void adapterFailure(const char* step)
{
    throw RuntimeError(std::string(kPrefix) + step + ": " + lastGbmError());
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    // Without this return an empty text would give one empty name instead of an empty list, and
    // train would not see that there is no training data.
    if (text.empty())
        return out;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        out.push_back(text.substr(start, comma - start));
    out.push_back(text.substr(start));
    return out;
}

// A string value of the parameter file; a value of another type is named
// by file and key.
std::string stringKey(const JsonObject& doc, const char* key, const std::string& path)
{
    try {
        return doc.getString(key);
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(std::string(kPrefix) + ": Model parameter file " + redactSecrets(path) + " is invalid, " +
                              key + ": " + e.what());
    }
}

std::string paramText(const Params& params)
{
    // Each pair becomes "key=value " in list order, for instance "num_threads=8
    // scale_pos_weight=10 ", the single string the data set and booster calls take.
    std::string text;
    for (const auto& [key, value] : params)
        text += key + "=" + value + " ";
    return text;
}

// Finds the key's value or appends an empty one, so that assigning to the result replaces a
// default instead of adding a second entry for the key. The reference holds only until the list
// grows again.
std::string& paramValue(Params& params, const std::string& key)
{
    for (auto& [k, v] : params)
        if (k == key)
            return v;
    params.emplace_back(key, "");
    return params.back().second;
}

// The rows of flag 1 then those of flag 7, as matrix lines of the selected
// features, with labels 0 and 1.
void buildMatrix(const std::deque<CandidateModel::CandidateData>& rows, const CandidateModel& model,
                 std::vector<double>& matrix, std::vector<float>& labels)
{
    matrix.clear();
    labels.clear();
    double v[10];
    // The same grouping as predict uses with byFlag. Rows of other flags are left out, so the
    // number of matrix lines is labels.size(), which can be less than rows.size().
    for (int32_t flag : {1, 7})
        for (const CandidateModel::CandidateData& r : rows) {
            if (r.flag != flag)
                continue;
            featureVector(r, v);
            for (const CandidateModel::Feature& f : model.features)
                matrix.push_back(v[f.index]);
            labels.push_back(flag == 7 ? 1.0f : 0.0f);
        }
}

std::unique_ptr<GbmDataset> makeDataset(const std::vector<double>& matrix, const std::vector<float>& labels,
                                        size_t cols, const std::string& params, const GbmDataset* reference,
                                        const char* dataStep, const char* labelStep)
{
    std::unique_ptr<GbmDataset> set;
    // The matrix is flat, so its row count is taken from the labels: it must hold exactly
    // labels.size() * cols values, as buildMatrix leaves it for the same model.
    if (GbmDataset::fromMatrix(matrix.data(), (int32_t)labels.size(), (int32_t)cols, params, reference, set) != 0)
        adapterFailure(dataStep);
    if (set->setField("label", labels.data(), labels.size()) != 0)
        adapterFailure(labelStep);
    return set;
}

int32_t integerParam(const Params& params, const std::string& key)
{
    std::string value;
    // Runs through the whole list without stopping, so the last entry of a repeated key counts.
    for (const auto& [k, v] : params)
        if (k == key)
            value = v;
    int v = 0;
    if (parseWholeInt(value.c_str(), INT_MIN, INT_MAX, v) != 0)
        throw InvalidArgument(std::string(kPrefix) + ": " + key + " is not an integer: " + value);
    return v;
}

// The tables the parameter file names, each a comma-separated list.
struct TablePaths {
    std::vector<std::string> train, valid, test;
};

// The model's id, version and kept options, and the training and validation
// tables, from the parameter file.
TablePaths readPlan(const JsonObject& doc, CandidateModel& model)
{
    // The version is the one this program writes, whatever the parameter file says.
    model.model_version = CandidateModel::kVersion;
    // Values that are not strings are kept as their JSON text: {"a": "x", "b": 3} stores x under a
    // and 3 under b. An other_options that is not an object is passed over.
    if (doc.has("other_options")) {
        const JsonObject options = doc.member("other_options");
        if (options.isObject())
            for (auto& [key, value] : options.members())
                model.other_options[key] = value.isString() ? value.asString() : value.dump();
    }
    model.model_id = doc.getString("model_id");
    TablePaths paths;
    paths.train = splitList(doc.getString("train_data"));
    paths.valid = splitList(doc.getString("valid_data"));
    return paths;
}

// The dataset parameters with the model's categorical columns.
Params datasetParamsOf(const CandidateModel& model)
{
    Params dataset = datasetParams();
    dataset.emplace_back("bin_construct_sample_cnt", "300000");
    std::string categorical;
    // The numbers are positions within the selection, not Feature::index, because the matrix holds
    // the selected columns only. Without a categorical feature the value stays empty.
    for (size_t i = 0; i < model.features.size(); ++i)
        if (model.features[i].categorical)
            categorical += (categorical.empty() ? "" : ",") + std::to_string(i);
    dataset.emplace_back("categorical_feature", categorical);
    return dataset;
}

// The booster defaults, overridden by the tunable hyper parameters given.
Params boosterParams(int32_t threads, const std::unordered_map<std::string, std::string>& hyperParams)
{
    Params booster = treeBoosterParams("binary", "binary_logloss,binary_error", "0.6");
    booster.emplace_back("num_threads", std::to_string(threads));
    booster.emplace_back("scale_pos_weight", "10");
    // Looks up the known keys rather than walking hyperParams, so an unknown key is ignored
    // without a message, and num_threads stays at the value given to the constructor.
    for (const char* key : kTunable) {
        auto it = hyperParams.find(key);
        if (it != hyperParams.end())
            paramValue(booster, key) = it->second;
    }
    return booster;
}

// The training, validation and (when it has rows) test data sets; the last
// two binned as the first.
struct DataSets {
    // The test pointer stays null without labelled test rows; makeBooster and train ask the
    // pointer, not the table.
    std::unique_ptr<GbmDataset> train, valid, test;
};

DataSets makeDataSets(const std::deque<CandidateModel::CandidateData>* const (&rows)[3], const CandidateModel& model,
                      const std::string& params)
{
    std::vector<double> matrices[3];
    std::vector<float> labels[3];
    for (size_t i = 0; i < 3; ++i)
        if (!rows[i]->empty())
            buildMatrix(*rows[i], model, matrices[i], labels[i]);
    const size_t cols = model.features.size();
    DataSets sets;
    // requireTrainingRows has run before this, so the training and the validation matrix each have
    // at least one line. The training set has to be made first, as it is the reference for the
    // other two.
    sets.train = makeDataset(matrices[0], labels[0], cols, params, nullptr, ": Failed to create training set data",
                             ": Failed to create training set target");
    sets.valid = makeDataset(matrices[1], labels[1], cols, params, sets.train.get(),
                             ": Failed to create validation set data", ": Failed to create validation set target");
    // Decided on labels, not on rows: a test table holding only rows of flag 0 is not empty, yet
    // gives no test set.
    if (!labels[2].empty())
        sets.test = makeDataset(matrices[2], labels[2], cols, params, sets.train.get(),
                                ": Failed to create test set data", ": Failed to create test set target");
    return sets;
}

std::unique_ptr<GbmBooster> makeBooster(const DataSets& sets, const std::string& params)
{
    std::unique_ptr<GbmBooster> gbm;
    if (GbmBooster::create(*sets.train, params, gbm) != 0)
        adapterFailure(": Failed to initiate booster");
    // Validation goes in ahead of the test set, so its place among the added sets does not depend
    // on whether there is a test set.
    if (gbm->addValidData(*sets.valid) != 0)
        adapterFailure(": failed to load validation data to booster");
    if (sets.test && gbm->addValidData(*sets.test) != 0)
        adapterFailure(": failed to load test data to booster");
    return gbm;
}

void printFeatureImportance(GbmBooster& gbm)
{
    std::vector<double> importance;
    // The importance is for information only, so a failure here is passed over instead of ending
    // the training.
    if (gbm.featureImportance(importance) != 0)
        return;
    std::ostringstream line;
    line << "Feature importance: ";
    for (double v : importance)
        line << v << ",";
    printf("%s\n", line.str().c_str());
}

// One tree at a time until num_trees, the booster finishing, or early
// stopping on the validation metrics.
void boost(GbmBooster& gbm, const Params& booster, bool hasTest, bool verbose)
{
    int count = 0;
    if (gbm.getEvalCounts(count) != 0)
        adapterFailure(": Model Training: Get evaluation metrics.");
    std::vector<std::string> names;
    if (gbm.getEvalNames(names) != 0)
        adapterFailure(": Model Training: Get evaluation metrics names.");
    // Brings the names to the reported number of metrics, a negative count being taken as 0,
    // before the stopper is set up with them.
    names.resize((size_t)std::max(count, 0));
    EarlyStopping stopper({{"binary_logloss", -1}, {"binary_error", -1}});
    stopper.reset(names);
    BoostingSettings settings;
    settings.num_trees = integerParam(booster, "num_trees");
    settings.early_stopping_round = integerParam(booster, "early_stopping_round");
    settings.has_test = hasTest;
    settings.report = verbose ? &std::cerr : nullptr;
    // The condition only keeps a num_trees of 0 or less from adding a tree; otherwise the loop is
    // left by a break. With num_trees = 3, i takes 0, 1 and 2, and the check at the end leaves
    // after the third tree.
    for (int i = 0; settings.num_trees > 0; ++i) {
        bool finished = false;
        if (gbm.updateOneIter(finished) != 0)
            adapterFailure(": Model Training: Error updating.");
        bool stop = finished;
        try {
            // Once the booster reports that it has finished, the metrics are not evaluated for
            // that iteration.
            stop = stop || stopper.evaluate(gbm, i, settings);
        } catch (const RuntimeError& e) {
            const std::string what = e.what();
            // Only the booster's failures carry its error text.
            if (what == "Model Training: Evaluation metrics do not exist.")
                throw RuntimeError(std::string(kPrefix) + ": " + what);
            throw RuntimeError(std::string(kPrefix) + ": " + what + ": " + lastGbmError());
        }
        // Entered when the booster has finished or the stopper asks to end. Using up num_trees
        // without either leaves by the break below and prints no importance.
        if (stop) {
            if (verbose)
                printFeatureImportance(gbm);
            break;
        }
        if (i + 1 >= settings.num_trees)
            break;
    }
}

// The error rates of the loaded-back model on each table set, on standard
// output (no line for an empty test set).
void reportEvaluation(const CandidateModel& loaded, std::deque<CandidateModel::CandidateData>* const (&rows)[3])
{
    const char* const setNames[] = {"train_data", "valid_data", "test_data"};
    for (size_t i = 0; i < 3; ++i) {
        if (i == 2 && rows[2]->empty())
            break;
        // Chosen by flag, so predictions are set for exactly the rows counted below; rows of other
        // flags may hold a stale predict value.
        loaded.predict(*rows[i], true);
        uint64_t cells[4] = {0, 0, 0, 0};
        // The index is 2 for a row of flag 7 plus 1 for a positive prediction, so the cells are
        // true negatives, false positives, false negatives and true positives. Cells of 80, 5, 3
        // and 12 print a score of (5 + 3) / 100 = 0.08: an error rate, where lower is better.
        for (const CandidateModel::CandidateData& r : *rows[i])
            if (r.flag == 1 || r.flag == 7)
                ++cells[(r.flag == 7 ? 2 : 0) + (r.predict == 1 ? 1 : 0)];
        const uint64_t total = cells[0] + cells[1] + cells[2] + cells[3];
        std::ostringstream line;
        line << "Evaluate on " << setNames[i] << " score " << (total ? (double)(cells[1] + cells[2]) / total : 0.0)
             << " matrix " << cells[0] << " " << cells[1] << " " << cells[2] << " " << cells[3];
        printf("%s\n", line.str().c_str());
    }
    fflush(stdout);
}

} // namespace

CandidateModelTrain::CandidateModelTrain(int32_t threads) : threads_(threads) {}

CandidateModelTrain::~CandidateModelTrain() = default;

JsonObject CandidateModelTrain::readParamFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file is
    // reported as not readable rather than as bad JSON.
    if (!in || !(text << in.rdbuf()) || in.bad())
        throw RuntimeError(std::string(kPrefix) + ": Model parameter file " + redactSecrets(path) + " is not readable");
    try {
        return JsonObject::parse(text.str());
    } catch (const InvalidArgument& e) {
        throw RuntimeError(std::string(kPrefix) + ": Failed to parse hyper parameter file " + redactSecrets(path) +
                           ": " + e.what());
    }
}

std::vector<std::string> CandidateModelTrain::checkParamFile(const std::string& path)
{
    const JsonObject doc = readParamFile(path);
    if (!doc.has("model_id"))
        throw InvalidArgument(std::string(kPrefix) + ": Missing model_id in Model Parameters File.");
    if (!doc.has("train_data") || !doc.has("valid_data"))
        throw InvalidArgument(std::string(kPrefix) + ": Missing required train_data and valid_data in Model "
                                                     "Parameters File.");
    // The values are read only for their type, and an absent optional key passes. The getString
    // calls further down and in train then find strings under these keys.
    for (const char* key : {"model_id", "train_data", "valid_data", "test_data", "features"})
        if (doc.has(key))
            (void)stringKey(doc, key, path);
    if (doc.has("features")) {
        // A selection of no known feature leaves matrices without columns.
        CandidateModel probe;
        // Tries the selection on a throwaway model, so the caller's is untouched. An empty
        // "features" text gives an empty set, which selects all ten features and passes; unknown
        // names beside a known one pass too.
        const std::vector<std::string> names = splitList(doc.getString("features"));
        probe.setFeatures(std::set<std::string>(names.begin(), names.end()));
        if (probe.features.empty())
            throw InvalidArgument(std::string(kPrefix) + ": no known feature in features of " + redactSecrets(path));
    }
    std::vector<std::string> tables;
    for (const char* key : {"train_data", "valid_data", "test_data"})
        if (doc.has(key))
            for (std::string& p : splitList(doc.getString(key)))
                tables.push_back(std::move(p));
    return tables;
}

void CandidateModelTrain::requireTrainingRows(const std::vector<std::string>& trainTables,
                                              const std::vector<std::string>& validTables) const
{
    // Flags 1 and 7 are the ones buildMatrix takes, so a table set passes here exactly when its
    // matrix will have a line.
    auto labelled = [](const std::deque<CandidateModel::CandidateData>& rows) {
        for (const CandidateModel::CandidateData& r : rows)
            if (r.flag == 1 || r.flag == 7)
                return true;
        return false;
    };
    const bool train = labelled(train_);
    // Training rows come first: when both sets lack labelled rows, the message is about the
    // training tables.
    if (train && labelled(valid_))
        return;
    auto joined = [](const std::vector<std::string>& paths) {
        std::string text;
        for (const std::string& p : paths)
            text += (text.empty() ? "" : ",") + redactSecrets(p);
        return text;
    };
    if (train)
        throw RuntimeError(std::string(kPrefix) + ": Failed to create validation set data: valid_data " +
                           joined(validTables) +
                           " holds no row of flag 1 or 7 (about 19 in 100 rows of the training contigs go there)");
    std::string contigs;
    // Names at most five contigs; with eight, the five names are followed by ", ... (8 contigs)".
    for (size_t i = 0; i < trainingContigs.size() && i < 5; ++i)
        contigs += (i ? ", " : "") + trainingContigs[i];
    if (trainingContigs.size() > 5)
        contigs += ", ... (" + std::to_string(trainingContigs.size()) + " contigs)";
    throw RuntimeError(std::string(kPrefix) + ": Failed to create training set data: train_data " +
                       joined(trainTables) + " holds no row of flag 1 or 7: no candidate fell into the training contigs (" +
                       (contigs.empty() ? "the reference has none besides 20, 21 and 22" : contigs) +
                       "; rows of contigs 20, 21 and 22 go to the test table only)");
}

void CandidateModelTrain::setHyperParams(const JsonObject& value)
{
    if (!value.isObject())
        return;
    // A key given again replaces its earlier value. Keys are not checked here; boosterParams later
    // takes the ones it knows.
    for (auto& [key, v] : value.stringEntries())
        hyperParams_[key] = v;
}

void CandidateModelTrain::train(const std::string& paramPath, CandidateModel& model, const std::string& output)
{
    (void)checkParamFile(paramPath);
    // Parsed again because checkParamFile hands back only the table paths, not the document.
    const JsonObject doc = readParamFile(paramPath);
    TablePaths paths = readPlan(doc, model);
    // An empty train_data text passes the check and ends here, before any table is read. No
    // booster is set on this path, and a model without one scores each chosen row 1.0.
    if (paths.train.empty()) {
        printf("No training data, dump dummy model to %s\n", output.c_str());
        fflush(stdout);
        model.saveModel(output);
        return;
    }
    if (doc.has("test_data"))
        paths.test = splitList(doc.getString("test_data"));
    if (doc.has("features")) {
        // The set drops repeated names, and their order in the file has no effect, as setFeatures
        // selects in default order.
        for (const std::string& name : splitList(doc.getString("features")))
            features_.insert(name);
        model.setFeatures(features_);
    }
    if (doc.has("hyper_param")) {
        const JsonObject hyper = doc.member("hyper_param");
        if (hyper.isObject())
            for (const auto& [key, value] : hyper.members()) {
                // Tried member by member first so that the message can name the file and the key;
                // setHyperParams would refuse the value as well, but without them.
                try {
                    (void)value.asString();
                } catch (const InvalidArgument& e) {
                    throw InvalidArgument(std::string(kPrefix) + ": Model parameter file " + redactSecrets(paramPath) +
                                          " is invalid, hyper_param " + key + ": " + e.what());
                }
            }
        setHyperParams(hyper);
    }
    // A table with a wrong header adds no rows; training goes on.
    for (const std::string& p : paths.train)
        (void)readCandidateRows(p, train_);
    for (const std::string& p : paths.valid)
        (void)readCandidateRows(p, valid_);
    for (const std::string& p : paths.test)
        (void)readCandidateRows(p, test_);

    // Placed after all tables are read and before the first data set, so that missing rows are
    // reported with their tables and contigs instead of as an adapter error.
    requireTrainingRows(paths.train, paths.valid);

    // Needed in both forms: boost looks up num_trees and early_stopping_round in the list, while
    // the booster is created from the text.
    const Params booster = boosterParams(threads_, hyperParams_);
    const std::string boosterText = paramText(booster);
    const std::string datasetText = paramText(datasetParamsOf(model));
    if (verbose) {
        printf("Params used:\n%s\n%s\n", boosterText.c_str(), datasetText.c_str());
        fflush(stdout);
    }
    std::deque<CandidateModel::CandidateData>* const rows[3] = {&train_, &valid_, &test_};
    // The braces build a second array with pointers to const rows, as makeDataSets expects. The
    // first stays non-const because reportEvaluation writes predictions into the rows.
    DataSets sets = makeDataSets({rows[0], rows[1], rows[2]}, model, datasetText);
    std::unique_ptr<GbmBooster> gbm = makeBooster(sets, boosterText);
    boost(*gbm, booster, sets.test != nullptr, verbose != 0);
    // Saved before the data sets go: a booster without any tree (its first
    // iteration could not split) is rebuilt from them when it is saved.
    std::string text;
    if (gbm->saveModelToString(text) != 0)
        adapterFailure(": Failed to save the model");
    // The booster was created on these data sets, so it is released before they are.
    gbm.reset();
    sets = DataSets();
    // Throws when the predictor refuses the text, which ends the training before an output file is
    // opened.
    model.setBooster(text);

    // The model goes under a temporary name that is read back; the run puts
    // it in place with its other outputs.
    PendingOutput pending;
    std::string written = output;
    if (!output.empty()) {
        printf("Write out model to %s\n", output.c_str());
        fflush(stdout);
        if (pending.open(output) != 0)
            throw RuntimeError(std::string(kPrefix) + ": Failed to save the model to file.");
        ::close(pending.releaseFd());
        // saveModel takes a path, not a descriptor, so the pending file's descriptor was closed
        // above and the temporary path is used from here on.
        written = pending.writePath();
        model.saveModel(written);
    }
    printf("Test load model %s\n", output.c_str());
    fflush(stdout);
    CandidateModel loaded;
    // A fresh model read from the written file makes the reported rates describe what was stored,
    // not the booster that was in memory.
    loaded.loadModel(written);
    reportEvaluation(loaded, rows);
    // Reached only once the written model has been loaded and evaluated; an exception on the way
    // skips the commit.
    if (!output.empty() && pending.commit() != 0)
        throw RuntimeError(std::string(kPrefix) + ": Failed to save the model to file.");
}
