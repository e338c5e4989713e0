// Training of the germline models from the merged matrices: hyper-parameter
// file, parameter sets, the four-class boosting with early stopping on the
// validation split, and the model file.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "algo/vmodel/DNAModelTrain.h"
#include "algo/vmodel/gbm/BoostingLoop.h"
#include "algo/vmodel/gbm/GbmTrainer.h"
#include "algo/vmodel/gbm/TrainDefaults.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/thread_coop.h"
#include "external/json/JsonObject.h"
#include "readdata/io/WholeFile.h"

namespace {

DNAModelTrain::Params defaultBoosterParams()
{
    // insert does not replace an existing key, so the class count set here wins over a row of the
    // same name from treeBoosterParams.
    DNAModelTrain::Params p = {{"num_class", "4"}};
    for (const auto& row : treeBoosterParams("multiclass", "multi_logloss,multi_error", "0.6"))
        p.insert(row);
    return p;
}

// Applied over the defaults for type 1. None of these keys is in kSettable, so the hyper-parameter
// file cannot change them.
const DNAModelTrain::Params kIndelOverrides = {
    {"max_depth", "7"},
    {"min_child_weight", "1"},
    {"reg_alpha", "1.3"},
    {"reg_lambda", "3"},
};

// The keys boosterParams takes from the hyper-parameter file. Others are stored by loadHyperParams
// but do not reach the booster from there.
const char* const kSettable[] = {"early_stopping_round", "num_trees",        "learning_rate",    "num_leaves",
                                 "feature_fraction",     "bagging_freq",     "bagging_fraction", "seed"};

std::string parameterText(const DNAModelTrain::Params& params)
{
    // Yields "key=value " pairs. The trailing blank matters: the Trainer constructor appends
    // num_threads straight after this text.
    std::string text;
    for (const auto& [k, v] : params)
        text += k + "=" + v + " ";
    return text;
}

int decimalParam(const DNAModelTrain::Params& params, const char* key)
{
    auto it = params.find(key);
    // An absent key and an unreadable value both give 0, so the caller cannot tell them apart.
    if (it == params.end())
        return 0;
    // The leading digits: the checked text may go on after them.
    const char* p = it->second.c_str();
    int32_t v = 0;
    return readBoundedInt(p, p + it->second.size(), v) ? v : 0;
}

// An integer (base 0) in [lowest, INT_MAX]; trailing text is not examined.
bool goodInteger(const std::string& text, int lowest)
{
    int v = 0;
    return parseIntInRange(text.c_str(), lowest, INT_MAX, v) == 0;
}

// A fraction in (0, 1].
bool goodFraction(const std::string& text)
{
    double v = 0;
    // The range check admits 0 as its lower end, hence the separate test: "0" is refused, "1"
    // accepted.
    return parseDoubleInRange(text.c_str(), 0.0, 1.0, v) == 0 && v != 0;
}

} // namespace

void DNAModelTrain::loadHyperParams(const std::string& path)
{
    std::string text, why;
    if (path.empty() || readWholeFile(path, text, kModelFileLimit, why) != WholeFileRead::kRead)
        throw RuntimeError(name_ + ": Hyper parameter file " + redactSecrets(path) + " is not readable");
    try {
        const JsonObject doc = JsonObject::parse(text);
        const auto members = doc.members();
        for (const auto& [key, value] : members) {
            if (key == "SNP" || key == "INDEL")
                continue;
            snpHyperParams[key] = value.dump();
            indelHyperParams[key] = value.dump();
        }
        // A second pass, so that a section wins over a shared key wherever it stands in the file.
        // With num_leaves 63 at the top and 31 under INDEL, the SNP set gets 63 and the INDEL set
        // 31, even if INDEL comes first.
        for (const auto& [key, value] : members) {
            if (key != "SNP" && key != "INDEL")
                continue;
            Params& target = key == "SNP" ? snpHyperParams : indelHyperParams;
            for (const auto& [k, v] : value.members())
                target[k] = v.dump();
        }
    } catch (const InvalidArgument& e) {
        throw RuntimeError(name_ + ": Failed to parse hyper parameter file " + redactSecrets(path) + ": " + e.what());
    }
}

void DNAModelTrain::checkHyperParams(const Params& params) const
{
    // Collected instead of thrown at once, so that a single run reports all the bad values of the
    // set.
    bool bad = false;
    for (const auto& [key, value] : params) {
        bool good = true;
        if (key == "num_trees" || key == "num_leaves" || key == "early_stopping_round")
            good = goodInteger(value, 1);
        else if (key == "bagging_freq")
            good = goodInteger(value, 0);
        else if (key == "learning_rate" || key == "feature_fraction" || key == "bagging_fraction")
            good = goodFraction(value);
        if (!good) {
            fprintf(stderr, "%s: Invalid %s value %s\n", name_.c_str(), key.c_str(), value.c_str());
            bad = true;
        }
    }
    if (bad)
        throw InvalidArgument(name_ + ": Please double check the hyperparameters defined in json file");
}

DNAModelTrain::Params DNAModelTrain::datasetParams(int type) const
{
    Params p;
    // The leading :: is needed; without it the name would find this member function and not the
    // free one.
    for (const auto& row : ::datasetParams())
        p.insert(row);
    std::string categorical;
    const std::vector<DNAModelData::Feature>& features = type == 0 ? data.snpFeatures : data.indelFeatures;
    for (size_t i = 0; i < features.size(); ++i) {
        if (!features[i].categorical)
            continue;
        if (!categorical.empty())
            categorical += ',';
        // Feature indices joined by commas: categorical features at 0 and 3 give "0,3". The index
        // is the place in the feature list of this type, so reordering that list changes the text.
        categorical += std::to_string(i);
    }
    p["categorical_feature"] = categorical;
    return p;
}

DNAModelTrain::Params DNAModelTrain::boosterParams(int type, const Params& dataset) const
{
    // Layers are laid on in rising priority: defaults, thread count, dataset parameters, INDEL
    // overrides, then the settable keys of the hyper-parameter file. Moving one changes which
    // value wins.
    Params p = defaultBoosterParams();
    p["num_threads"] = std::to_string(ctx_->pool ? ctx_->pool->threadCount() : 1);
    for (const auto& [k, v] : dataset)
        p[k] = v;
    if (type == 1)
        for (const auto& [k, v] : kIndelOverrides)
            p[k] = v;
    const Params& hyper = type == 0 ? snpHyperParams : indelHyperParams;
    for (const char* key : kSettable) {
        auto it = hyper.find(key);
        if (it != hyper.end())
            p[key] = it->second;
    }
    return p;
}

void DNAModelTrain::trainModels()
{
    for (int type = 0; type < 2; ++type) {
        const Params dataset = datasetParams(type);
        const Params params = boosterParams(type, dataset);
        // Six files per type, as data and weights for training, validation and testing. Type 1
        // takes indices 6 to 11, the layout writeRecords uses in the engine.
        const std::vector<std::string> files(matrixFiles + 6 * type, matrixFiles + 6 * type + 6);
        Trainer trainer(params, dataset, files);
        // False means that this type has no training rows. It is skipped, and the other type may
        // still yield a model.
        if (!trainer.train())
            continue;
        if (trainer.isConstant())
            warnConstantModel(type == 0 ? "SNP" : "INDEL");
        stencil.doc.set(type == 0 ? "SNP_model" : "INDEL_model", trainer.modelString());
    }
    if (!stencil.doc.has("SNP_model") && !stencil.doc.has("INDEL_model"))
        throw RuntimeError("Model Training: empty data");
    saveModel();
}

void DNAModelTrain::saveModel()
{
    saveGermlineModel(stencil.doc, output, name_);
}

void loadTrainingWeights(const std::string& path, std::vector<float>& weights)
{
    std::ifstream in(path);
    if (!in)
        throw RuntimeError("Model Training: Error loading weights");
    std::string line;
    size_t number = 0;
    // Reading ends at the first empty line, so weights after one are not seen. It also makes
    // line[0] valid below.
    while (std::getline(in, line) && !line.empty()) {
        ++number;
        // Hexadecimal weights as the C reader took them; a NUL ends no number.
        double read = 0;
        const NumberText verdict = readWholeReal(line, -DBL_MAX, DBL_MAX, read, NumberRule::kLibrary);
        const float w = (float)read;
        // Tested after narrowing to float, since a double may fit while the float does not: 1e300
        // turns infinite and 1e-300 turns zero, and both are refused. Written as !(w > 0), the
        // test catches NaN as well.
        if (std::isspace((unsigned char)line[0]) || !isNumber(verdict) || !(w > 0) || !std::isfinite(w))
            throw RuntimeError("Model Training: Error loading weights: line " + std::to_string(number) + " of " +
                               redactSecrets(path) + " is not a positive number");
        weights.push_back(w);
    }
}

struct DNAModelTrain::Trainer::Impl {
    // Null when there were no training weights; train() and isConstant() rely on that.
    std::unique_ptr<GbmBooster> booster;
    // valid and test stay null when their split has no weights.
    std::unique_ptr<GbmDataset> train, valid, test;
    int numTrees = 0;
    int earlyStoppingRound = 0;
    std::vector<std::string> metrics;
};

namespace {

std::unique_ptr<GbmDataset> loadSet(const std::string& data, const std::vector<float>& weights,
                                    const std::string& params, const GbmDataset* reference, const char* importFailure,
                                    const char* weightFailure)
{
    std::unique_ptr<GbmDataset> set;
    if (GbmDataset::fromFile(data, params, reference, set) != 0)
        throw RuntimeError(importFailure);
    // Weights are matched to rows by order, so the count must equal the rows of the set; a nonzero
    // return is treated as failure.
    if (set->setField("weight", weights.data(), weights.size()) != 0)
        throw RuntimeError(weightFailure);
    return set;
}

} // namespace

DNAModelTrain::Trainer::Trainer(const Params& params, const Params& dataset, const std::vector<std::string>& files)
    : impl_(std::make_unique<Impl>())
{
    const std::string paramText = parameterText(params);
    // The loader parses the text on the booster's threads.
    std::string datasetText = parameterText(dataset);
    if (auto threads = params.find("num_threads"); threads != params.end())
        datasetText += "num_threads=" + threads->second + " ";
    std::vector<float> weights[3];
    for (int s = 0; s < 3; ++s)
        loadTrainingWeights(files[(size_t)(2 * s + 1)], weights[s]);
    impl_->numTrees = decimalParam(params, "num_trees");
    impl_->earlyStoppingRound = decimalParam(params, "early_stopping_round");
    // The weight file decides whether a split is empty, as it has one line per row. Without
    // training rows no booster is made, and train() answers false.
    if (weights[0].empty())
        return;
    // Loaded first because the other two sets are built with it as their reference.
    impl_->train = loadSet(files[0], weights[0], datasetText, nullptr, "Model Training: Import training data.",
                           "Model Training: Setting weights for training");
    if (!weights[1].empty())
        impl_->valid = loadSet(files[2], weights[1], datasetText, impl_->train.get(),
                               "Model Training: Import validation data.", "Model Training: Setting weights for validation");
    if (!weights[2].empty())
        impl_->test = loadSet(files[4], weights[2], datasetText, impl_->train.get(), "Model Training: Import testing data.",
                              "Model Training: Setting weights for testing");
    if (GbmBooster::create(*impl_->train, paramText, impl_->booster) != 0)
        throw RuntimeError("Model Training: Model Initialization.");
    // Validation goes in before testing. With an empty validation split the test set is the first
    // one added, which is why train() tells boost separately whether validation exists.
    if (impl_->valid && impl_->booster->addValidData(*impl_->valid) != 0)
        throw RuntimeError("Model Training: Add validation data.");
    if (impl_->test && impl_->booster->addValidData(*impl_->test) != 0)
        throw RuntimeError("Model Training: Add testing data.");
    int count = 0;
    if (impl_->booster->getEvalCounts(count) != 0)
        throw RuntimeError("Model Training: Get evaluation metrics.");
    if (impl_->booster->getEvalNames(impl_->metrics) != 0)
        throw RuntimeError("Model Training: Get evaluation metrics names.");
    // Brought to the count the booster reported, so that names and evaluation results have equal
    // length.
    impl_->metrics.resize((size_t)count);
}

DNAModelTrain::Trainer::~Trainer() = default;

bool DNAModelTrain::Trainer::train()
{
    if (!impl_->booster)
        return false;
    boost(*impl_->booster, impl_->metrics, impl_->numTrees, impl_->earlyStoppingRound, impl_->valid != nullptr);
    return true;
}

void DNAModelTrain::Trainer::boost(BoosterRounds& booster, const std::vector<std::string>& metrics, int numTrees,
                                   int earlyStoppingRound, bool hasValidation)
{
    EarlyStopping stop(metricDirections);
    // The metric names must be in place before the rounds start. This function works on its
    // arguments and not on impl_, so it can be run with another BoosterRounds.
    stop.reset(metrics);
    BoostingSettings settings;
    settings.num_trees = numTrees;
    settings.early_stopping_round = earlyStoppingRound;
    settings.has_validation = hasValidation;
    stop.train(booster, settings);
}

bool DNAModelTrain::Trainer::isConstant() const
{
    return impl_->booster && impl_->booster->isConstant();
}

std::string DNAModelTrain::Trainer::modelString() const
{
    std::string text;
    // Needs a booster, which is not checked here: call it only after train() has returned true.
    if (impl_->booster->saveModelToString(text) != 0)
        throw RuntimeError("Model Training: Save model.");
    return text;
}
