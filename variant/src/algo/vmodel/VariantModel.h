// The interface of the variant models the model stages train and apply, its
// per-shard result, and the registry of model kinds by name. The stage holds
// one master; each engine works on a clone; each shard's output returns to
// the master through done and merge in shard order.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/Contig.h"

class ModelInputs;
class thread_coop;

class VariantModel {
public:
    // One shard's output of a clone, owned by the stage's shard result until
    // merge has taken it.
    class Result {
    public:
        virtual ~Result();
        // Bytes charged against the scheduler's memory capacity.
        virtual size_t size() const = 0;
    };

    virtual ~VariantModel();
    // A worker copy reading inputs.
    virtual VariantModel* clone(ModelInputs* inputs) = 0;
    // Collects the training rows of the window just set on the inputs.
    virtual void accumulate(Locus begin, Locus end) = 0;
    // Predicts and writes the records of the window just set on the inputs.
    virtual void annotate(Locus begin, Locus end) = 0;
    // The start of a shard.
    virtual void init() {}
    // The shard's output, or none.
    virtual Result* done() { return nullptr; }
    // Prepares for training with a parameter text; false when it is refused.
    virtual bool configure(const std::string& params) = 0;
    // Trains on everything merged.
    virtual void calibrate(thread_coop* pool) = 0;
    // Takes one shard's output.
    virtual void merge(Result* result) = 0;
    // Bases of context the model needs around each window.
    virtual int padding() { return 0; }
    // The model document; false when it cannot be written.
    virtual bool serialize(std::string& text) const = 0;
    // False when text belongs to another model kind.
    virtual bool deserialize(const std::string& text) = 0;
    // Text log of the last training.
    virtual std::string report() = 0;
    // Files the training writes besides the model (named by the parameters
    // given to configure).
    virtual std::vector<std::string> outputFiles() const { return {}; }
};

class VariantModelBuilder {
public:
    virtual ~VariantModelBuilder();
    virtual VariantModel* create(ModelInputs* inputs) = 0;
};

// Model name to builder, in name order; filled before main, read-only after.
std::map<std::string, VariantModelBuilder*>& variantModelRegistry();

// A static object per model kind registers the kind under its name (a later
// registration of the name replaces an earlier one).
template <class Model>
class TemplateVariantModelBuilder : public VariantModelBuilder {
public:
    explicit TemplateVariantModelBuilder(const std::string& name) { variantModelRegistry()[name] = this; }
    VariantModel* create(ModelInputs* inputs) override { return new Model(inputs); }
};
