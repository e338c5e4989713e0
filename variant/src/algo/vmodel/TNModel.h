// The base of the tumor/normal models: metadata, the variant types "SNP" and
// "INDEL" with their feature lists, the compiled features of every input, the
// training rows collected from the inputs, the clone and merge protocol, and
// the model document both kinds share. The concrete kinds add the learner.
//
// Using a model against its state (accumulate on the master, merge on a
// clone, training before configure) is a program error: it stops the program
// with an assertion naming the requirement.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "algo/vmodel/VariantModel.h"

class JsonObject;
class VariantContext;
class VariantExpression;

class TNModel : public VariantModel {
public:
    enum { SNP = 1, INDEL = 2 }; // variantTypeOf; type index = value - 1

    struct VariantType {
        std::string name;
        std::vector<std::string> features;
    };
    // features..., label + 256 * start (exact), weight (negated in holdout).
    using Row = std::vector<double>;

    class Result : public VariantModel::Result {
    public:
        std::vector<std::deque<Row>> rows; // one list per variant type
        size_t size() const override { return 1024; }
    };

    // The version the current layout writes.
    static constexpr uint64_t kCurrentVersion = 20230201;

    explicit TNModel(ModelInputs* inputs);
    // A clone: the master's expressions (shared, not owned), empty row lists,
    // is_clone set, is_train copied; no metadata and no variant types.
    TNModel(ModelInputs* inputs, const TNModel& master);
    // The master deletes the expressions; clones leave them.
    ~TNModel() override;
    TNModel(const TNModel&) = delete;
    TNModel& operator=(const TNModel&) = delete;

    // Requires a clone configured for training.
    void init() override;
    // Requires a clone configured for training. Collects one row per labelled
    // call of the window the stage just set on the inputs.
    void accumulate(Locus begin, Locus end) override;
    // Requires a clone configured for training; hands its rows over.
    Result* done() override;
    // Requires a master; prepares one row list per variant type. True.
    bool configure(const std::string& params) override;
    // Requires a master configured for training; appends copies of the rows
    // of a TNModel::Result (anything else changes nothing).
    void merge(VariantModel::Result* result) override;
    // Requires a master; compiles the features of every input and type. A
    // compile error is raised again with a suffix asking for the right input.
    bool deserialize(const std::string& text) override;

    // SNP when REF and the first ALT are one base each, else INDEL.
    static int variantTypeOf(const VariantContext& record);

    ModelInputs* inputs;
    bool valid = false;
    bool untrained = true;
    std::string stencil_id;
    std::string model_type;
    uint64_t model_version = 0;
    std::string algo_params;
    std::string algo_name;
    // One per (input, type) at input * 2 + type; none for a type without features.
    std::vector<VariantExpression*> expressions;
    std::vector<VariantType> variant_types;
    std::vector<std::deque<Row>> rows;
    bool is_clone = false;
    bool is_train = false;

protected:
    // The model document both kinds share, written compactly with keys in
    // byte order: the top-level keys when topLevel, "AlgoParams" and
    // "AlgoName" when set, and per type its "Features" (one comma-joined
    // string when joined) and what writeLearner adds.
    std::string writeDocument(bool topLevel, bool joinedFeatures) const;
    // Reads a document as kind: false when it names another kind (or
    // readLearner refuses it); otherwise true, with valid telling whether it
    // may be used (problems are printed as one line on standard error). JSON
    // syntax and type errors are thrown.
    bool readDocument(const std::string& text, const std::string& kind);

    // The kind's part of one type's member of "Models".
    virtual void writeLearner(size_t type, JsonObject& member) const;
    // Reads the kind's part of one type's member; false refuses the document.
    virtual bool readLearner(size_t type, const JsonObject& member);
    // Whether type has a trained learner after reading.
    virtual bool hasLearner(size_t type) const;

private:
    void deleteExpressions();
    // The feature values of the calls of input i, labelled, into the rows.
    void collect(size_t i);
};

// The header line of a model file made at when (local date): with a blank
// before the line end after training, none when written without training.
std::string modelCreatedHeader(bool trained, time_t when);
