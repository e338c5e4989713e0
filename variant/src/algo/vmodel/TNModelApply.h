// The stage "TNModelApply" (listing "Kaltrin"): applies a trained tumor/normal
// model to the calls of one VCF, writing a copy in which every record carries
// INFO ML_PROB and either FILTER MLrejected or, without another filter, PASS.
// Engines write shard parts that the output thread appends in genome order.
#pragma once

#include <memory>
#include <string>

#include "algo/Algo.h"
#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/VariantModel.h"
#include "readdata/vcf/VCFHeader.h"

class OptionTable;
class VCFWriter;

class TNModelApply : public Algo {
public:
    class Engine;
    class Result;

    // Parses the options; throws InvalidArgument with the stage name first.
    TNModelApply(const AlgoContext& ctx, int argc, char** argv);
    ~TNModelApply() override;

    // Opens the input, writes the output header, loads the model and checks
    // it against the input's model ID; throws InvalidArgument or RuntimeError.
    void init() override;
    // Closes the output with its index.
    void done() override;
    // Appends a shard's part to the output and removes the part.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::string vcfPath;
    std::string outputPath;
    std::string modelPath;
    VCFHeader header;
    std::unique_ptr<VariantModel> model;
    std::unique_ptr<VCFWriter> writer;
    ModelInputs inputs; // owns the reader
    std::string commandLine;

private:
    void declareOptions(OptionTable& options);
};
