/*
 * Runs the output side of a model-apply stage, from its options to one merged VCF. The constructor
 * parses the command line, and openOutput then creates the shared writer from header, which must
 * be filled by then. A Part takes its own writer from that shared one, so it can only be built
 * after openOutput. Its start and finish bracket one shard, and merge appends the finished file to
 * the output.
 */
#include "algo/vmodel/ModelApplyAlgo.h"

#include <unistd.h>

#include <map>
#include <vector>

#include "algo/vmodel/vmodel_internal.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfPartMerge.h"

// Travels as an Algo::Result and is handed to the VCF writer as a VCFWriter::Result, hence the two
// bases.
class ModelApplyAlgo::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
};

ModelApplyAlgo::Part::Part(const ModelApplyAlgo& stage)
    : outputPath_(stage.outputPath), part_(stage.writer->newResult())
{
}

ModelApplyAlgo::Part::~Part() = default;

void ModelApplyAlgo::Part::start(const Algo::Engine& engine, const char* contig)
{
    // Output "-" has no file name to derive from, so process 1234 uses "stdout1234" as the base.
    tempPath_ = engine.tempfile(outputPath_ == "-" ? "stdout" + std::to_string(getpid()) : outputPath_, 0);
    part_->open(tempPath_);
    part_->startContig(contig);
}

Algo::Result* ModelApplyAlgo::Part::finish()
{
    auto r = std::make_unique<Result>();
    r->tempPath = tempPath_;
    part_->endContig(r.get());
    part_->close();
    // Ownership leaves here as a raw pointer; merge takes it back.
    return r.release();
}

void ModelApplyAlgo::declareOptions(OptionTable& options)
{
    options.inputFile({"model", 1, 'm', "Model File"}, modelPath)
        .inputFile({"vcf", 1, 'v', "Input VCF file for model prediction"}, vcfPath);
}

ModelApplyAlgo::ModelApplyAlgo(const AlgoContext& ctx, int argc, char** argv, const char* usage,
                               const char* missingOutput)
    : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    OptionTable options;
    declareOptions(options);
    // Help mode stops here, with the paths still empty and no file declared.
    if (printHelpRun(options, usage))
        return;
    commandLine = vmodel::stageCommandLine(ctx, argc, argv);
    outputPath = argv[parseCommand(options, argc, argv, {": unkown option", missingOutput})];
    declareOutput(outputPath);
    declareOptionFiles(options);
}

ModelApplyAlgo::~ModelApplyAlgo() = default;

void ModelApplyAlgo::openOutput()
{
    writer = std::make_unique<VCFWriter>(name_);
    writer->open(outputPath);
    std::map<std::string, std::vector<Contig>> declared = header.getContigs();
    if (!declared.empty())
        writer->index->setContigs(declared.begin()->second);
    writer->writeHeader(header);
}

void ModelApplyAlgo::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    // Owned before the cast, so a result of another type is deleted too.
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r)
        return;
    mergeAndRemovePart(*writer, r, r->tempPath);
}
