// The gradient-boosting model that scores long-read SV candidates, with its
// model file: a header line and one JSON object (id, version, selected
// features, other options and the booster's LightGBM text) inside the
// program's model-file container.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class GbmPredictor;

class CandidateModel {
public:
    struct Feature {
        int32_t index;      // into defaultFeatureNames()
        bool categorical;
    };

    // The highest version read, and the version written.
    static constexpr uint64_t kVersion = 20220801;

    // Empty id, version 0, all ten features, no booster.
    CandidateModel();
    ~CandidateModel();
    CandidateModel(const CandidateModel&) = delete;
    CandidateModel& operator=(const CandidateModel&) = delete;

    // The ten feature columns, in column order; "type" is categorical.
    static const std::vector<std::string>& defaultFeatureNames();

    // Selects the default features named in names, in default order; all of
    // them for an empty set.
    void setFeatures(const std::set<std::string>& names);

    // Fills a fresh model from a model file. Throws RuntimeError "LongReadSV:
    // ..." for an unreadable container, bad JSON, a missing or mistyped key,
    // an unsupported version or a booster text the predictor refuses.
    void loadModel(const std::string& path);
    // Writes the model file. Throws RuntimeError when it cannot be written.
    void saveModel(const std::string& path) const;

    // Takes the booster's LightGBM text; throws RuntimeError when the
    // predictor refuses it.
    void setBooster(const std::string& text);
    const GbmPredictor* booster() const { return booster_.get(); }

    std::string model_id;
    uint64_t model_version = 0;
    std::vector<Feature> features;
    std::unordered_map<std::string, std::string> other_options;

private:
    std::unique_ptr<GbmPredictor> booster_;
};
