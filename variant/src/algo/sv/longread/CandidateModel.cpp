/*
 * Holds a long-read SV candidate model in memory and moves it between that form and a JSON text in
 * a model file. Loading runs from loadModel, which reads the file, to loadModelJson, which checks
 * the required keys, then passes the feature names to setFeatures and the optional booster text to
 * setBooster. Selected features are kept as positions in the defaultFeatureNames list, which
 * saveModel uses to turn them back into names. Load failures surface as RuntimeError with the path
 * passed through redactSecrets.
 */
#include "algo/sv/longread/CandidateModel.h"

#include "algo/vmodel/gbm/GbmPredictor.h"
#include "base/ClockText.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "external/json/JsonObject.h"
#include "readdata/io/ModelFile.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

const char kPrefix[] = "LongReadSV";

std::string fileText(const std::string& path) { return std::string(kPrefix) + ": The model file " + redactSecrets(path); }

// A JSON type error, named by file and key rather than by the library alone.
[[noreturn]] void typeError(const std::string& path, const char* key, const std::exception& e)
{
    throw RuntimeError(fileText(path) + " is invalid, " + key + ": " + e.what());
}

// Formats the version for the rejection message only. Integers print as such; the 17 digits for
// other numbers identify a double exactly, so 2.5 prints as 2.5 but 0.1 as 0.10000000000000001.
std::string versionText(const JsonObject& v)
{
    if (v.isInteger()) {
        try {
            return std::to_string(v.asUnsigned());
        } catch (const InvalidArgument&) {
            // a negative integer: printed from its double, exact below 2^53
        }
    }
    char text[64];
    snprintf(text, sizeof text, "%.17g", v.asDouble());
    return text;
}

} // namespace

// An empty set selects the full default list, so a new model starts with all ten features.
CandidateModel::CandidateModel() { setFeatures({}); }

CandidateModel::~CandidateModel() = default;

const std::vector<std::string>& CandidateModel::defaultFeatureNames()
{
    // The order matters: a feature's index is its position here, so reordering or inserting names
    // changes what stored indices refer to.
    static const std::vector<std::string> names = {"type",     "len",       "cnt",        "dp",         "var_pos0",
                                                   "var_pos1", "var_svlen", "var_pos0_r", "var_pos1_r", "var_svlen_r"};
    return names;
}

// Walks the default list rather than the argument, so the result is in default order and unknown
// names are ignored. For example, {"dp", "len"} gives index 1, then 3, both with a false flag;
// only "type" sets it.
void CandidateModel::setFeatures(const std::set<std::string>& names)
{
    features.clear();
    const std::vector<std::string>& all = defaultFeatureNames();
    for (size_t i = 0; i < all.size(); ++i)
        if (names.empty() || names.count(all[i]))
            features.push_back({(int32_t)i, all[i] == "type"});
}

// The new predictor is built before the assignment, so if its constructor throws, the previous
// booster stays in place.
void CandidateModel::setBooster(const std::string& text) { booster_ = std::make_unique<GbmPredictor>(text); }

void CandidateModel::loadModel(const std::string& path)
{
    assert(model_version == 0 && "a model is loaded once");
    std::string header, text;
    if (!loadModelFile(path, header, text))
        throw RuntimeError(std::string(kPrefix) + ": Failed to load the model file " + redactSecrets(path) + ".");
    loadModelJson(path, text);
}

void CandidateModel::loadModelJson(const std::string& path, const std::string& text)
{
    std::unique_ptr<JsonObject> json;
    try {
        json = std::make_unique<JsonObject>(JsonObject::parse(text));
    } catch (const InvalidArgument& e) {
        throw RuntimeError(fileText(path) + " is corrupted, " + e.what());
    }
    // Only these three keys are required; LGBM and other_options may be absent.
    for (const char* key : {"model_id", "model_version", "features"})
        if (!json->has(key))
            throw RuntimeError(fileText(path) + " is invalid, " + key + " is missing");
    try {
        model_id = json->getString("model_id");
    } catch (const InvalidArgument& e) {
        typeError(path, "model_id", e);
    }
    const JsonObject version = json->member("model_version");
    // Read as a double first, so that negative, fractional and huge values all reach the range
    // check below.
    double v = 0;
    try {
        v = version.asDouble();
    } catch (const InvalidArgument& e) {
        typeError(path, "model_version", e);
    }
    // Only a finite version in range converts to the unsigned field safely.
    if (!std::isfinite(v) || v < 0 || v >= (double)kVersion + 1)
        throw RuntimeError(fileText(path) + " version " + versionText(version) + " is not supported");
    // Fractions are truncated: were kVersion 3, 3.9 would pass the check and become 3, while 4
    // would be rejected.
    model_version = version.isInteger() ? version.asUnsigned() : (uint64_t)v;
    std::string list;
    try {
        list = json->getString("features");
    } catch (const InvalidArgument& e) {
        typeError(path, "features", e);
    }
    std::set<std::string> names;
    if (!list.empty()) {
        size_t start = 0;
        // Each pass takes the name before a comma; the last name has no comma after it and is
        // added below the loop. "len,,dp" yields "len", "" and "dp", and the empty name matches no
        // feature.
        for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
            names.insert(list.substr(start, comma - start));
        names.insert(list.substr(start));
    }
    // An empty list selects every feature; a list of unknown names none.
    setFeatures(names);
    if (json->has("LGBM")) {
        std::string booster;
        try {
            booster = json->getString("LGBM");
        } catch (const InvalidArgument& e) {
            typeError(path, "LGBM", e);
        }
        // Older files store the text with its terminating zero.
        while (!booster.empty() && booster.back() == '\0')
            booster.pop_back();
        try {
            setBooster(booster);
        } catch (const RuntimeError& e) {
            throw RuntimeError(fileText(path) + " is corrupted, " + e.what());
        }
    }
    if (json->has("other_options")) {
        const JsonObject options = json->member("other_options");
        // A value that is not an object is skipped without an error, unlike a wrong type in the
        // other keys.
        if (options.isObject()) {
            try {
                for (auto& [key, value] : options.stringEntries())
                    other_options[key] = value;
            } catch (const InvalidArgument& e) {
                typeError(path, "other_options", e);
            }
        }
    }
}

void CandidateModel::saveModel(const std::string& path) const
{
    JsonObject json = JsonObject::object();
    json.set("model_id", model_id);
    json.setUnsigned("model_version", model_version);
    std::string list;
    for (const Feature& f : features) {
        if (!list.empty())
            list += ",";
        list += defaultFeatureNames()[(size_t)f.index];
    }
    json.set("features", list);
    // Left out when empty, as is the booster below when none is set; loadModelJson accepts a file
    // without either.
    if (!other_options.empty()) {
        JsonObject options = JsonObject::object();
        for (const auto& [key, value] : other_options)
            options.set(key, value);
        json.set("other_options", options);
    }
    if (booster_) {
        json.set("ModelType", "LGBM");
        json.set("LGBM", booster_->text());
    }
    const std::string header = formatClockNow("##Created on %F by Mirovane Inc\n", ClockZone::kLocal);
    if (!saveModelFile(path, header, json.dump()))
        throw RuntimeError(std::string(kPrefix) + ": Failed to save the model to file.");
}
