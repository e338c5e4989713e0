/*
 * Runs a trained model over one VCF, shard by shard. The stage's init prepares the header, opens
 * the output, then loads the model and refuses one that is invalid, untrained or made for another
 * model ID. Each engine then clones that model onto inputs of its own, with a private reader and a
 * part writer, so engines do not share a window or a read position. The stage's model must
 * therefore be loaded before createEngine is called.
 */
#include "algo/vmodel/TNModelApply.h"

#include <unistd.h>

#include "algo/vmodel/TNModel.h"
#include "algo/vmodel/TNModelTrain.h"
#include "algo/vmodel/vmodel_internal.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/Redact.h"
#include "readdata/io/ModelFile.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfPartMerge.h"

// Engines own a copy of the reader, a part writer and a model clone.
class TNModelApply::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNModelApply& stage) : Algo::Engine(ctx, stage), part_(stage)
    {
        ModelInput in;
        in.header = stage.header;
        in.calls = std::make_unique<VCFCache>(*stage.inputs.inputs[0].calls);
        in.output = part_.writer();
        in.weight = 0;
        // The input has to be in place before the model is cloned onto inputs_. As inputs_ is
        // declared before model_, it is also destroyed after it, so the clone's pointer stays good
        // for the clone's whole life.
        inputs_.inputs.push_back(std::move(in));
        model_.reset(stage.model->clone(&inputs_));
    }

    void init() override
    {
        Algo::Engine::init();
        inputs_.inputs[0].calls->seekContig(ctx_->shard.contig);
        part_.start(*this, ctx_->shard.contig);
    }

    void exec(Locus begin, Locus end) override
    {
        // The model takes its calls through inputs_, so the window must be set before annotate
        // runs.
        inputs_.setWindow(begin, end);
        model_->annotate(begin, end);
    }

    Algo::Result* done() override { return part_.finish(); }

private:
    Part part_;
    ModelInputs inputs_;
    std::unique_ptr<VariantModel> model_;
};

TNModelApply::TNModelApply(const AlgoContext& ctx, int argc, char** argv)
    : ModelApplyAlgo(ctx, argc, argv,
                     "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n        --algo %s [algo_options] "
                     "--vcf/v input.vcf \\\n        --model/-m model.file output.vcf \n\n",
                     ":missing output file")
{
    // A help run may lack the reference, the VCF and the model, so it leaves before they are
    // demanded.
    if (ctx.runMode == RUN_HELP)
        return;
    requireRunInputs(kNeedsReference);
    if (vcfPath.empty())
        throw InvalidArgument(name_ + ": no vcf file for analysis");
    if (modelPath.empty())
        throw InvalidArgument(name_ + ": no model file is provided");
}

TNModelApply::~TNModelApply() = default;

void TNModelApply::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx_->reference->getContigs(contigs, positions);
    auto reader = std::make_unique<VCFCache>(vcfPath, GenomeIndex::Param{"vcf"});
    if (!reader->checkContigs(contigs, positions, false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(vcfPath) +
                              " are not compatible with reference: " + reader->contigProblem());
    reader->readHeader(header);
    // Both declarations must be added before openOutput, which puts the header into the output,
    // and before the header is copied into the model's input below.
    header.addLine("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
    header.addInfo("ML_PROB", "1", "Float", "\"Machine learning reject probability\"");
    addCommandLineLine(header, name_, commandLine);
    openOutput();

    ModelInput in;
    in.header = header;
    in.calls = std::move(reader);
    // A borrowed pointer: the stage keeps the writer, which exists only once openOutput has run.
    in.output = writer.get();
    in.weight = 0;
    inputs.inputs.push_back(std::move(in));

    std::string fileHeader, text;
    if (!loadModelFile(modelPath, fileHeader, text))
        throw RuntimeError(name_ + ": Failed to load model file " + redactSecrets(modelPath));
    // The inputs must be filled by now, because deserializing compiles the features against each
    // input's header.
    model.reset(deserializeModel(&inputs, text));
    TNModel* tn = dynamic_cast<TNModel*>(model.get());
    if (!tn)
        throw InvalidArgument(name_ + ": Unsupported model file " + redactSecrets(modelPath));
    if (!tn->valid)
        throw InvalidArgument(name_ + ": Invalid model file " + redactSecrets(modelPath));
    if (tn->untrained)
        throw InvalidArgument(name_ + ": Untrained model file " + redactSecrets(modelPath));
    // A model without an ID skips this check and is accepted for input from any model. Otherwise
    // the first matching header line must equal the ID exactly.
    if (!tn->stencil_id.empty()) {
        size_t cursor = 0;
        const char* id = inputs.inputs[0].header.nextMeta("MirovaneModelID", cursor);
        if (!id)
            throw InvalidArgument(name_ + ": The Kaltrin output VCF does not contain a model ID. Please include the "
                                          "model file when running Kaltrin.");
        if (tn->stencil_id != id)
            throw InvalidArgument(name_ + ": The Model ID does not match. Please check your VCF input.");
    }
}

Algo::Engine* TNModelApply::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

void TNModelApply::done()
{
    // The model goes first because it points into inputs. The writer is tested since a help run
    // returns from init before opening any output.
    model.reset();
    if (writer) {
        writer->close();
        writer.reset();
    }
    inputs.inputs.clear();
}

TemplateAlgoBuilder<TNModelApply> tnModelApplyBuilder("TNModelApply", "Kaltrin");
