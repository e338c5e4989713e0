// What the two model-apply stages (DNAModelApply, TNModelApply) share: the
// options --model and --vcf with one output argument, the output VCF with
// its header, and the per-shard parts merged into it in genome order.
#pragma once

#include <memory>
#include <string>

#include "algo/Algo.h"
#include "readdata/vcf/VCFHeader.h"

class OptionTable;
class VCFWriter;

class ModelApplyAlgo : public Algo {
public:
    class Result;

    // One walker's part of the output: a temporary VCF of its shard.
    class Part {
    public:
        explicit Part(const ModelApplyAlgo& stage);
        ~Part();
        // The part writer, open once start has run.
        VCFWriter* writer() const { return part_.get(); }
        // Opens a new part for the engine's current shard.
        void start(const Algo::Engine& engine, const char* contig);
        // Closes the part; the result names it for merge.
        Algo::Result* finish();

    private:
        std::string outputPath_;
        std::string tempPath_;
        std::unique_ptr<VCFWriter> part_;
    };

    ~ModelApplyAlgo() override;

    // Appends a shard's part to the output and removes the part.
    void merge(const Shard& shard, Algo::Result* result) override;

    std::string vcfPath;
    std::string outputPath;
    std::string modelPath;
    VCFHeader header;
    std::unique_ptr<VCFWriter> writer;
    std::string commandLine;

protected:
    // In help mode prints usage (a format taking the stage name twice) and
    // the options; else parses them and the one output argument, declaring
    // every file. Without an output the error is the stage name followed by
    // missingOutput.
    ModelApplyAlgo(const AlgoContext& ctx, int argc, char** argv, const char* usage, const char* missingOutput);
    // Opens the output and writes header, indexed by its first contig set.
    void openOutput();

private:
    void declareOptions(OptionTable& options);
};
