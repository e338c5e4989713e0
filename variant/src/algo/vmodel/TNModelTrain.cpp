/*
 * Drives the training of a tumor/normal model as a stage of the driver, or writes a model straight
 * from a parameter file. The constructor decides between the two by run mode: the parameter branch
 * finishes its work there, while the training branch opens the VCFs first and then builds the
 * model over them. Each engine then walks its shard with its own readers and a clone of the model,
 * and hands the collected rows back as a result. The stage merges those results into its own
 * model, and its done() calibrates, reports and saves, in that order.
 */
#include "algo/vmodel/TNModelTrain.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "algo/vmodel/TNModel.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"
#include "base/Redact.h"
#include "readdata/io/ModelFile.h"
#include "readdata/io/WholeFile.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// Past a float's range the conversion would be undefined.
double parseWeight(const char* text, const std::string& stage)
{
    // The open lower bound lets a negative number parse, so that it gets the message about the
    // sign and not the one about numbers.
    double w = 0;
    if (!isNumber(readWholeReal(text, -HUGE_VAL, std::numeric_limits<float>::max(), w)))
        throw InvalidArgument(stage + ": Invalid weights input, only numbers are allowed");
    if (w < 0)
        throw InvalidArgument(stage + ": Invalid weights input, weight must be positive");
    return w;
}

// body(), with the JSON reader's errors (InvalidArgument) naming the stage
// and the file they came from.
template <typename Body>
auto withFileName(const std::string& stage, const char* what, const std::string& path, Body body)
{
    // Only InvalidArgument is reworded; other exceptions pass through unchanged. body's own result
    // is returned, so callers can still test it.
    try {
        return body();
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(stage + ": Failed to parse " + what + " file " + redactSecrets(path) + ": " + e.what());
    }
}

} // namespace

// Engines own copies of the stage's readers and a clone of its model.
class TNModelTrain::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNModelTrain& stage) : Algo::Engine(ctx, stage), stage_(stage)
    {
        // The readers are copied because each engine seeks them to its own contig and window;
        // sharing the stage's readers would let engines move each other's position. Truth stays
        // null where the stage has none.
        for (const ModelInput& source : stage.inputs.inputs) {
            ModelInput in;
            in.header = source.header;
            in.calls = std::make_unique<VCFCache>(*source.calls);
            if (source.truth)
                in.truth = std::make_unique<VCFCache>(*source.truth);
            in.weight = source.weight;
            inputs_.inputs.push_back(std::move(in));
        }
        // The clone is given the address of inputs_, so the engine must stay where it was built
        // for as long as the clone is in use.
        model_.reset(stage.model->clone(&inputs_));
    }

    void init() override
    {
        Algo::Engine::init();
        // Readers are placed on the shard's contig and the holdout flag is set before the model's
        // own init runs.
        for (ModelInput& in : inputs_.inputs) {
            in.calls->seekContig(ctx_->shard.contig);
            if (in.truth)
                in.truth->seekContig(ctx_->shard.contig);
        }
        // The null test comes first, since the contig name is compared as text.
        inputs_.holdout = ctx_->shard.contig && stage_.holdout == ctx_->shard.contig;
        model_->init();
    }

    void exec(Locus begin, Locus end) override
    {
        winEnd_ = end;
        // The window is set on the inputs before the model accumulates over it.
        inputs_.setWindow(begin, end);
        model_->accumulate(begin, end);
    }

    Algo::Result* done() override;

private:
    TNModelTrain& stage_;
    ModelInputs inputs_;
    // Declared after inputs_ and therefore destroyed before it, so the clone never outlives the
    // inputs it was given.
    std::unique_ptr<VariantModel> model_;
};

// Carries one engine's rows to merge(), where the stage adds them to its model.
class TNModelTrain::Result : public Algo::Result {
public:
    std::unique_ptr<VariantModel::Result> rows;
};

Algo::Result* TNModelTrain::Engine::done()
{
    // The caller gets a bare pointer; merge() takes ownership of it and frees it.
    auto r = new Result;
    r->rows.reset(model_->done());
    return r;
}

VariantModel* deserializeModel(ModelInputs* inputs, const std::string& text)
{
    for (const auto& [name, builder] : variantModelRegistry()) {
        // A kind that refuses the text is freed before the next one is tried. If two kinds would
        // accept the same text, the earlier one in the registry wins.
        std::unique_ptr<VariantModel> m(builder->create(inputs));
        if (m->deserialize(text))
            return m.release();
    }
    return nullptr;
}

TNModelTrain::TNModelTrain(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    std::string stencil, hyper, param;
    OptionTable options;
    options
        .inputFiles({"truth", 1, 't', "Truth VCF"}, truth_vcfs)
        .inputFiles({"vcf", 1, 'v', "Input VCF for training"}, training_vcfs)
        .inputFile({"param", 1, 'p', nullptr}, param)
        .inputFile({"model", 1, 'm', "Model stencil"}, stencil)
        // Positive and held by a float.
        .add({"weight", 1, 'w', "Input VCF weight", OptionArg::kReal, std::numeric_limits<float>::denorm_min(),
              std::numeric_limits<float>::max()},
             [this](const char* text) { weights.push_back(parseWeight(text, name_)); })
        .inputFile({"hyper_param", 1, 'h', "Model hyperparameters"}, hyper)
        .text({"holdout", 1, 0, "The holdout chromosome for testing"}, holdout);
    // A help run ends here with no model built, which is why done() returns early in that mode.
    if (printHelpRun(options, "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n        --algo %s "
                              "[algo_options] output_model\n\n"))
        return;
    output = argv[parseCommand(options, argc, argv, {.unknownOption = ": unkown option"})];
    declareOutput(output);
    declareOptionFiles(options);

    // This branch does all its work in the constructor. No inputs are open yet, so createModel has
    // no headers to compare a stencil ID with. Without --param it returns and writes nothing.
    if (ctx.runMode == RUN_NON_TRAVERSAL) {
        if (param.empty())
            return;
        const std::string text = readParamFile(param, name_);
        model.reset(createModel(inputs, text, param, name_));
        (void)model->configure("0");
        std::string json;
        if (!model->serialize(json))
            throw InvalidArgument(name_ + ": Failed to generate model");
        if (!saveModelFile(output, modelCreatedHeader(false, time(nullptr)), json))
            throw RuntimeError(name_ + ": Failed to save the model to file " + redactSecrets(output));
        return;
    }

    // Unused by a training run, yet a file the run was given that cannot be
    // read is an error, not a silent skip.
    if (!param.empty())
        (void)readParamFile(param, name_);
    requireRunInputs(kNeedsReference);
    if (training_vcfs.empty())
        throw InvalidArgument(name_ + ": no training VCF is provided");
    // Truth files are optional, but if given they pair with the training files by position, so the
    // counts must agree.
    if (!truth_vcfs.empty() && truth_vcfs.size() != training_vcfs.size())
        throw InvalidArgument(name_ + ": truth VCFs do not match training VCFs");
    // Afterwards there is exactly one weight per training VCF, 1.0 by default. openInputs indexes
    // weights by file and relies on this.
    if (weights.empty())
        weights.assign(training_vcfs.size(), 1.0);
    else if (weights.size() != training_vcfs.size())
        throw InvalidArgument(name_ + ": weights do not match training VCFs");
    // Has to come before createModel, which compares the stencil ID with the header of each open
    // input; with none open, that comparison would check nothing.
    openInputs();
    if (stencil.empty())
        throw InvalidArgument(name_ + ": No model stencil provided");
    std::string header, text;
    if (!loadModelFile(stencil, header, text))
        throw RuntimeError(name_ + ": Failed to load model stencil " + redactSecrets(stencil));
    model.reset(createModel(inputs, text, stencil, name_));
    if (!hyper.empty()) {
        const std::string text = readParamFile(hyper, name_);
        // There are two ways to fail: text that the JSON reader rejects is rethrown with the file
        // name, and a false from configure gets the error below.
        if (!withFileName(name_, "hyper param", hyper, [&] { return model->configure(text); }))
            throw RuntimeError(name_ + ": Failed to parse hyper param file " + redactSecrets(hyper));
    } else {
        (void)model->configure("0");
    }
    for (const std::string& path : model->outputFiles())
        declareOutput(path);
    // Padding is only ever raised, so a larger value already set is kept.
    inputs.padding = std::max(inputs.padding, model->padding());
}

TNModelTrain::~TNModelTrain() = default;

void TNModelTrain::openInputs()
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx_->reference->getContigs(contigs, positions);
    // Opens one VCF and refuses it if its contigs don't fit the reference, before anything is read
    // from it for training.
    auto open = [&](const std::string& path) {
        auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{"vcf"});
        if (!cache->checkContigs(contigs, positions, false))
            throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(path) +
                                  " are not compatible with reference: " + cache->contigProblem());
        return cache;
    };
    // Every file is opened and checked before the first is added, so a bad file leaves inputs
    // unchanged.
    std::vector<std::unique_ptr<VCFCache>> calls, truths;
    for (const std::string& path : training_vcfs)
        calls.push_back(open(path));
    for (const std::string& path : truth_vcfs)
        truths.push_back(open(path));
    // Call file, truth file and weight with the same index form one input; the readers are moved
    // into it.
    for (size_t i = 0; i < calls.size(); ++i) {
        ModelInput in;
        calls[i]->readHeader(in.header);
        in.calls = std::move(calls[i]);
        if (!truths.empty())
            in.truth = std::move(truths[i]);
        in.weight = weights[i];
        inputs.inputs.push_back(std::move(in));
    }
}

std::string TNModelTrain::readParamFile(const std::string& path, const std::string& stage)
{
    std::string text, why;
    const WholeFileRead read = readWholeFile(path, text, kModelFileLimit, why);
    if (read == WholeFileRead::kNotOpened)
        throw RuntimeError(stage + ": Failed to open param file " + redactSecrets(path) + ": " + std::strerror(errno));
    if (read != WholeFileRead::kRead)
        throw RuntimeError(stage + ": Failed to read param file " + redactSecrets(path) + ": " +
                           wholeFileSystemFailure(why));
    // Parameters are JSON text: a NUL byte means some other kind of file.
    if (text.find('\0') != std::string::npos)
        throw RuntimeError(stage + ": Failed to read param file " + redactSecrets(path) + ": not a text file");
    return text;
}

VariantModel* TNModelTrain::createModel(ModelInputs& in, const std::string& text, const std::string& path,
                                        const std::string& stage)
{
    std::unique_ptr<VariantModel> m(withFileName(stage, "model", path, [&] { return deserializeModel(&in, text); }));
    // The cast gives null both when no kind accepted the text and when the accepted one is not a
    // tumor/normal model, so one test covers both. Until release(), m frees the model on each
    // throw.
    TNModel* tn = dynamic_cast<TNModel*>(m.get());
    if (!tn)
        throw InvalidArgument(stage + ": Unsupported model file " + redactSecrets(path));
    if (!tn->valid)
        throw InvalidArgument(stage + ": Invalid model file " + redactSecrets(path));
    // A model without a stencil ID skips the comparison. Otherwise each training header must carry
    // the same ID; truth headers are not examined.
    if (!tn->stencil_id.empty()) {
        for (const ModelInput& input : in.inputs) {
            size_t cursor = 0;
            const char* id = input.header.nextMeta("MirovaneModelID", cursor);
            if (!id)
                throw InvalidArgument(stage + ": The input VCF does not contain a model ID. Please include the model "
                                              "file when running Kaltrin.");
            if (tn->stencil_id != id)
                throw InvalidArgument(stage + ": The Model ID does not match. Please check your VCF input.");
        }
    }
    return m.release();
}

void TNModelTrain::init()
{
    // The constructor allows traversal alone; the second mode is added before the base init runs.
    supportedModes_ |= 1u << RUN_NON_TRAVERSAL;
    Algo::init();
}

Algo::Engine* TNModelTrain::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

void TNModelTrain::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    // Ownership is taken before the cast, so a result of another type is freed too. The rows are
    // freed on return, so the model must not keep pointers into them.
    std::unique_ptr<Algo::Result> owned(result);
    if (auto* r = dynamic_cast<Result*>(result))
        model->merge(r->rows.get());
}

void TNModelTrain::done()
{
    // Both modes finished in the constructor, and a help run has no model to calibrate.
    if (ctx_->runMode == RUN_HELP || ctx_->runMode == RUN_NON_TRAVERSAL)
        return;
    // Training happens here, after the shards are merged; the report and the serialized model
    // depend on it.
    model->calibrate(ctx_->pool);
    const std::string report = model->report();
    fputs(report.c_str(), stderr);
    std::string json;
    if (!model->serialize(json))
        throw InvalidArgument(name_ + ": Failed to generate model");
    if (!saveModelFile(output, modelCreatedHeader(true, time(nullptr)), json))
        throw RuntimeError(name_ + ": " + "Failed to save the model to file");
}

TemplateAlgoBuilder<TNModelTrain> tnModelTrainBuilder("TNModelTrain", "_TNModelTrain_");
