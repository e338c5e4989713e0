// The random-forest tumor/normal model ("TNModelRF"): per variant type one
// two-class forest and a probability cutoff. A record passes when the
// forest's probability of the positive class (a call to keep) is above the
// type's cutoff.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/TNModel.h"

class RandomForest;
class LibcRandom;

class TNModelRF : public TNModel {
public:
    struct Param {
        bool verbose = false;
        int32_t max_depth = 15;
        int32_t min_sample_count = 5;
        float regression_accuracy = 0;
        bool use_surrogates = true;
        int32_t max_categories = 10;
        bool cal_var_importance = true;
        int32_t nactive_vars = -1; // below 1: ceil(sqrt(features))
        int32_t max_num_of_tree_in_the_forest = 100;
        float forest_accuracy = 0.0005f;
        int32_t termcrit_type = 1;
        float Training_Percentage = 1.0f;
        int32_t init_seed = 2046;
    };

    // Forests are shared read-only by the master and its clones.
    struct TypeModel {
        std::shared_ptr<const RandomForest> forest;
        float cutoff = 0;
    };

    explicit TNModelRF(ModelInputs* inputs);
    // A clone over inputs: the forests shared, the cutoffs copied.
    TNModelRF(ModelInputs* inputs, const TNModelRF& master);
    ~TNModelRF() override;

    VariantModel* clone(ModelInputs* inputs) override;
    // Scores every record of every input starting in [begin, end): ML_PROB is
    // 1 - p with two decimals; PASS (only when the record has no filter) when
    // p is above the cutoff, else MLrejected. Features that are NaN are given
    // to the forest as values, not marked missing, as stored models expect
    // (such a value fails every "<=" test). Throws RuntimeError "Failed to
    // write to temp vcf" when a record cannot be written.
    void annotate(Locus begin, Locus end) override;
    // Reads the per-type parameters from a JSON text (members "SNP",
    // "INDEL"); JSON errors are thrown. False when a Training_Percentage is
    // not above 0. Drops the forests and prepares training.
    bool configure(const std::string& params) override;
    // Trains one forest per type and chooses its cutoff (TNModelRFTrain.cpp).
    // Throws RuntimeError "No usable training data" for a type whose training
    // rows are empty or of one class.
    void calibrate(thread_coop* pool) override;
    bool serialize(std::string& text) const override;
    // False for a document of another kind; a forest that does not load is
    // thrown as RuntimeError naming the type.
    bool deserialize(const std::string& text) override;
    std::string report() override { return log.str(); }

    std::vector<Param> params;
    std::vector<TypeModel> models;
    std::atomic<int32_t> progress{0};
    std::ostringstream log;

    // The 49 candidate cutoffs, 0.02 apart in single precision.
    static std::vector<float> candidateCutoffs();
    // Youden's J of each cutoff over rows of x (n x f) with labels y and the
    // mask m; per-cutoff counts and rates written to log when given. One pool
    // task per row unless the pool has one thread (or none).
    static void evaluateCutoffs(const RandomForest& forest, const std::vector<float>& x,
                                const std::vector<uint8_t>& m, const std::vector<float>& y, size_t f,
                                const std::vector<size_t>& rows, const std::vector<float>& cutoffs,
                                std::vector<float>& scores, std::ostream* log, thread_coop* pool);

protected:
    void writeLearner(size_t type, JsonObject& member) const override;
    bool readLearner(size_t type, const JsonObject& member) override;
    bool hasLearner(size_t type) const override;

private:
    void trainType(size_t type, thread_coop* pool, LibcRandom& shuffle);
};
