// The gradient-boosting tumor/normal model: one binary boosted-tree
// classifier per variant type, trained from the base model's rows and kept
// as LightGBM model text in the model file, scoring every input record as
// INFO "ML_PROB" with FILTER "PASS" or "MLrejected". Registered as "TNModelGB".
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/TNModel.h"

class GbmPredictor;

class TNModelGB : public TNModel {
public:
    struct Param {
        bool verbose = false;
        // Training and data-set parameters under LightGBM's names, as text.
        std::map<std::string, std::string> train_params;
        std::map<std::string, std::string> dataset_params;
        float Training_Percentage = 1.0f;
        // The prefix of the "_train.csv", "_valid.csv" and "_test.csv" dumps; none when empty.
        std::string matrix_saveto;
    };
    struct Booster {
        // Read-only once loaded, so a master and its clones share it.
        std::shared_ptr<const GbmPredictor> handle;
        std::string model_text; // empty: untrained, or a text that could not be loaded
        int num_iterations = 0;
    };

    explicit TNModelGB(ModelInputs* inputs);
    // A clone on inputs predicting with master's boosters.
    TNModelGB(ModelInputs* inputs, const TNModelGB& master);
    ~TNModelGB() override;

    VariantModel* clone(ModelInputs* inputs) override;
    // Scores the input records of [begin, end) and writes them to their
    // output parts. Throws RuntimeError "Model prediction failed" when a type
    // with records has no usable booster, "Failed to write to temp vcf" when
    // a record cannot be written.
    void annotate(Locus begin, Locus end) override;
    // Reads the per-type hyper-parameters of a JSON text (JSON errors are
    // thrown), frees every booster and marks the model untrained.
    bool configure(const std::string& text) override;
    // The matrix dumps of "matrix_saveto".
    std::vector<std::string> outputFiles() const override;
    // Trains one booster per variant type on the calling thread (XGBoost
    // using the pool's thread count); errors as RuntimeError or, for the
    // matrix dumps, InvalidArgument.
    void calibrate(thread_coop* pool) override;
    bool serialize(std::string& text) const override;
    // False for a document of another model kind. A booster text that cannot
    // be loaded is dropped and its type counts as untrained; a booster whose
    // feature count differs from its type's feature list leaves the model not
    // valid, with a line on standard error.
    bool deserialize(const std::string& text) override;
    std::string report() override;

    std::vector<Param> params;
    std::vector<Booster> boosters;

protected:
    void writeLearner(size_t type, JsonObject& member) const override;
    bool readLearner(size_t type, const JsonObject& member) override;
    bool hasLearner(size_t type) const override;

private:
    struct Shuffler;
    void train(size_t type, thread_coop* pool, Shuffler& shuffler);

    std::ostringstream report_log;
};
