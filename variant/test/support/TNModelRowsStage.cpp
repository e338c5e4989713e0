// A test-only stage collecting tumor/normal training rows with the test model
// kind, the way the training stage will: a master built from a stencil
// document and configured, one clone per engine over its own readers, rows
// merged in shard order, written per variant type as tab-separated numbers.
// Options: --calls VCF, --truth VCF, --weight W, --holdout CONTIG, --snp and
// --indel (one feature each, repeatable).
#include <getopt.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/TNModel.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionSet.h"
#include "external/json/JsonObject.h"

namespace {

// The parser reports a match as an index into this table and the constructor goes on by name, so
// rows can change places; the null row ends the table.
const OptionSpec tnRowsOptions[] = {
    {"calls", 1, 0, "Indexed VCF of calls"},
    {"truth", 1, 0, "Indexed truth VCF"},
    {"weight", 1, 0, "Weight of the rows"},
    {"holdout", 1, 0, "Contig whose rows are held out"},
    {"snp", 1, 0, "SNP feature"},
    {"indel", 1, 0, "INDEL feature"},
    {nullptr, 0, 0, nullptr},
};

class RowsResult : public Algo::Result {
public:
    std::unique_ptr<VariantModel::Result> rows;
};

void openInputs(ModelInputs& inputs, const std::string& calls, const std::string& truth, double weight,
                const ModelInputs* source)
{
    ModelInput in;
    if (source) {
        const ModelInput& s = source->inputs[0];
        in.header = s.header;
        in.calls = std::make_unique<VCFCache>(*s.calls);
        if (s.truth)
            in.truth = std::make_unique<VCFCache>(*s.truth);
    } else {
        in.calls = std::make_unique<VCFCache>(calls, GenomeIndex::Param{"vcf"});
        in.calls->readHeader(in.header);
        if (!truth.empty())
            in.truth = std::make_unique<VCFCache>(truth, GenomeIndex::Param{"vcf"});
    }
    in.weight = weight;
    inputs.inputs.push_back(std::move(in));
}

class TNModelRowsStage : public Algo {
public:
    TNModelRowsStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
    {
        supportedModes_ = 3;
        // A help build brings no output argument, so it has to return before the checks below.
        if (ctx.runMode == RUN_HELP)
            return;
        OptionSet set;
        set.add(tnRowsOptions);
        optind = 1;
        int c, idx;
        while ((c = set.parse(argc, argv, &idx)) != -1) {
            if (c != 0)
                throw InvalidArgument(name_ + ": Unknown option");
            const std::string opt = tnRowsOptions[idx].name;
            if (opt == "calls")
                calls_ = optarg;
            else if (opt == "truth")
                truth_ = optarg;
            else if (opt == "weight")
                weight_ = std::stod(optarg);
            else if (opt == "holdout")
                holdout_ = optarg;
            else if (opt == "snp")
                snp_.push_back(optarg);
            else if (opt == "indel")
                indel_.push_back(optarg);
        }
        if (optind != argc - 1)
            throw InvalidArgument(name_ + ": Missing output file");
        output_ = argv[optind];
    }

    // The order matters: the model is created over inputs_, so that is filled first, and engines
    // clone master_, so it must be deserialized and configured before the first engine is made.
    void init() override
    {
        Algo::init();
        openInputs(inputs_, calls_, truth_, weight_, nullptr);
        master_.reset(variantModelRegistry().at("_TNModelTest")->create(&inputs_));
        // The stencil is built from the inside out: {"Models": {"SNP": {"Features": [...]},
        // "INDEL": {"Features": [...]}}}. Both types are present even when no feature was given
        // for one.
        JsonObject doc = JsonObject::object(), models = JsonObject::object(), snp = JsonObject::object(),
                   indel = JsonObject::object();
        snp.set("Features", snp_);
        indel.set("Features", indel_);
        models.set("SNP", snp);
        models.set("INDEL", indel);
        doc.set("Models", models);
        if (!master_->deserialize(doc.dump()))
            throw RuntimeError(name_ + ": stencil refused");
        master_->configure("");
    }
    // Takes over result; the rows inside are lent to the master and freed on return.
    void merge(const Shard&, Algo::Result* result) override
    {
        std::unique_ptr<RowsResult> r(static_cast<RowsResult*>(result));
        master_->merge(r->rows.get());
    }
    void done() override
    {
        // The cast relies on the model kind chosen in init being a TNModel.
        const TNModel& m = static_cast<const TNModel&>(*master_);
        std::string text;
        for (size_t t = 0; t < m.rows.size(); ++t) {
            for (const TNModel::Row& row : m.rows[t]) {
                text += m.variant_types[t].name;
                // 17 significant digits bring a double back exactly, so different values never
                // print alike: 0.1 is written as 0.10000000000000001.
                for (double v : row)
                    appendFormat(text, "\t%.17g", v);
                text += "\n";
            }
        }
        // fclose is part of the test because buffered data may fail to be written as late as that
        // call.
        FILE* out = fopen(output_.c_str(), "w");
        if (!out || fwrite(text.data(), 1, text.size(), out) != text.size() || fclose(out) != 0)
            throw RuntimeError(name_ + ": Failed to write " + output_);
    }
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Declared ahead of master_ and so destroyed after it: the model was given this object's
    // address.
    ModelInputs inputs_;
    std::unique_ptr<VariantModel> master_;
    std::string holdout_;

private:
    std::string calls_, truth_, output_;
    double weight_ = 1;
    std::vector<std::string> snp_, indel_;
};

class TNModelRowsEngine : public Algo::Engine {
public:
    TNModelRowsEngine(const AlgoContext& ctx, TNModelRowsStage& stage) : Algo::Engine(ctx, stage), stage_(stage)
    {
        // The stage's init must have run by now, as inputs[0] and master_ are used here. The
        // engine gets its own reader objects, and its clone works on those instead of the stage's.
        openInputs(inputs_, "", "", stage.inputs_.inputs[0].weight, &stage.inputs_);
        model_.reset(stage.master_->clone(&inputs_));
    }
    void init() override
    {
        Algo::Engine::init();
        for (ModelInput& in : inputs_.inputs) {
            in.calls->seekContig(ctx_->shard.contig);
            if (in.truth)
                in.truth->seekContig(ctx_->shard.contig);
        }
        // Without --holdout the name is empty and matches no contig, so nothing is held out.
        inputs_.holdout = stage_.holdout_ == ctx_->shard.contig;
        // Comes last, once the readers have been moved to the shard's contig and the holdout flag
        // is set.
        model_->init();
    }
    void exec(Locus begin, Locus end) override
    {
        inputs_.setWindow(begin, end);
        model_->accumulate(begin, end);
    }
    Algo::Result* done() override
    {
        auto r = new RowsResult;
        r->rows.reset(model_->done());
        return r;
    }

private:
    TNModelRowsStage& stage_;
    ModelInputs inputs_;
    std::unique_ptr<VariantModel> model_;
};

// Defined down here because it needs the complete engine class, which in turn uses the stage's
// members.
Algo::Engine* TNModelRowsStage::createEngine(const AlgoContext& ctx) { return new TNModelRowsEngine(ctx, *this); }

TemplateAlgoBuilder<TNModelRowsStage> tnModelRowsBuilder("_TNModelRows", "_TNModelRows");

} // namespace
