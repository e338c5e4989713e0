// Training of the candidate model from labelled candidate tables: a JSON
// parameter file names the tables, the features, the model id, options kept
// in the model and booster overrides; boosting runs one tree at a time with
// early stopping on the validation metrics, the model is saved, loaded back
// and its error rates reported per table set on standard output.
#pragma once

#include "algo/sv/longread/CandidateModel.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class JsonObject;

class CandidateModelTrain {
public:
    // threads: the booster's "num_threads".
    explicit CandidateModelTrain(int32_t threads);
    ~CandidateModelTrain();

    // The check made before the walk. Throws RuntimeError "LongReadSV: Model
    // parameter file <path> is not readable" or "... Failed to parse hyper
    // parameter file <path>: <reason>", and InvalidArgument for a missing
    // "model_id", a missing "train_data" or "valid_data", a key of them,
    // "test_data" or "features" that is not a string (named with the file),
    // or a "features" naming none of the ten features. Returns the paths of the tables the
    // file names (training, validation, then test), which the run must not
    // write.
    std::vector<std::string> checkParamFile(const std::string& path);

    // The whole training; the model file goes to output. Throws as
    // checkParamFile, RuntimeError "LongReadSV: <step>: <adapter error>" when
    // a booster call fails, and the model file's errors.
    void train(const std::string& paramPath, CandidateModel& model, const std::string& output);

    // Stores the members of a non-empty object as overrides; a member that
    // is not a string throws the JSON library's InvalidArgument.
    void setHyperParams(const JsonObject& value);

    // Per-iteration evaluation lines and the parameter dump; the lines go to
    // standard error.
    int32_t verbose = 0;
    // The reference's contigs whose rows the training tables can hold (all
    // but the held-out ones), named when the tables hold no row to train on.
    std::vector<std::string> trainingContigs;

private:
    // Throws RuntimeError naming the tables and the training contigs when
    // the training or the validation rows hold no row of flag 1 or 7.
    void requireTrainingRows(const std::vector<std::string>& trainTables,
                             const std::vector<std::string>& validTables) const;
    // Parses the file with checkParamFile's checks.
    JsonObject readParamFile(const std::string& path);

    int32_t threads_;
    std::unordered_map<std::string, std::string> hyperParams_;
    std::set<std::string> features_;
    std::deque<CandidateModel::CandidateData> train_, valid_, test_;
};
