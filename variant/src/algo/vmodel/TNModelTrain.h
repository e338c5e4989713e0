// The hidden stage "TNModelTrain" (listing "_TNModelTrain_"): trains a
// tumor/normal model from training VCFs (optionally with truth VCFs and
// weights) on a model stencil and a hyper-parameter file, walking the
// reference shard by shard, and writes the model file. Without a reference
// it turns a parameter file (--param) into a model file instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/VariantModel.h"

// The first registered model kind, in name order, whose deserialize takes
// text (created over inputs); null when none does.
VariantModel* deserializeModel(ModelInputs* inputs, const std::string& text);

class TNModelTrain : public Algo {
public:
    class Engine;
    class Result;

    // Parses the options; on the training road opens the VCFs, creates the
    // model from the stencil and configures it; on the parameter road writes
    // the model file. Throws InvalidArgument or RuntimeError with the stage
    // name first.
    TNModelTrain(const AlgoContext& ctx, int argc, char** argv);
    ~TNModelTrain() override;

    // Accepts traversal and non-traversal runs.
    void init() override;
    // Trains, reports the training log on standard error and writes the model.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // The whole text of a file (any scheme IOHandle opens); throws
    // RuntimeError "<stage>: Failed to open param file ..." or "... read ...".
    static std::string readParamFile(const std::string& path, const std::string& stage);
    // The model that takes text, checked to be a loaded tumor/normal model
    // whose stencil ID every input header carries; throws InvalidArgument.
    static VariantModel* createModel(ModelInputs& inputs, const std::string& text, const std::string& path,
                                     const std::string& stage);

    std::string output;
    std::string holdout;
    std::vector<std::string> training_vcfs;
    std::vector<std::string> truth_vcfs;
    std::vector<double> weights;
    ModelInputs inputs; // owns the readers
    std::unique_ptr<VariantModel> model;

private:
    void openInputs();
};
