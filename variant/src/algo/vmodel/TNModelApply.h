// The stage "TNModelApply" (listing "Kaltrin"): applies a trained tumor/normal
// model to the calls of one VCF, writing a copy in which every record carries
// INFO ML_PROB and either FILTER MLrejected or, without another filter, PASS.
// Engines write shard parts that the output thread appends in genome order.
#pragma once

#include <memory>
#include <string>

#include "algo/vmodel/ModelApplyAlgo.h"
#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/VariantModel.h"
#include "readdata/vcf/VCFHeader.h"


class TNModelApply : public ModelApplyAlgo {
public:
    class Engine;

    // Parses the options; throws InvalidArgument with the stage name first.
    TNModelApply(const AlgoContext& ctx, int argc, char** argv);
    ~TNModelApply() override;

    // Opens the input, writes the output header, loads the model and checks
    // it against the input's model ID; throws InvalidArgument or RuntimeError.
    void init() override;
    // Closes the output with its index.
    void done() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::unique_ptr<VariantModel> model;
    ModelInputs inputs; // owns the reader
};
