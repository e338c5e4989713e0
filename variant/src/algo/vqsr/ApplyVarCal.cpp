/*
 * Applies recalibration models to the records of a VCF, shard by shard, and joins the parts into
 * one output. The constructor parses and checks the options, init() opens the input, loads the
 * models and writes the header, and only then can engines be made, since they copy the stage's
 * reader and clone its models. Each engine writes a shard's records to a temporary part and hands
 * its path over in a Result, which merge() adds to the output. The stage's done() closes the
 * output, and reportStats() then reads its size.
 */
#include "algo/vqsr/ApplyVarCal.h"

#include <strings.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "algo/vqsr/VcfRecordEdit.h"
#include "algo/vqsr/vqsr_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfPartMerge.h"

namespace {

// Whether a FILTER value lets a record be recalibrated.
bool passesGate(const std::string& f, const std::set<std::string>& ignored)
{
    // PASS matches in any letter case, but an ignored filter's name must match exactly.
    return f.empty() || f == "." || strcasecmp(f.c_str(), "PASS") == 0 || ignored.count(f) != 0;
}

} // namespace

// One object serves both sides: the framework passes it on as an Algo::Result, and the writer
// fills and merges it as a VCFWriter::Result.
class ApplyVarCal::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
    uint64_t withoutVariant = 0;
};

// Engines own a reader of the input, clones of the models (each with its own
// recal reader) and a part writer reused for every shard.
class ApplyVarCal::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ApplyVarCal& stage)
        : Algo::Engine(ctx, stage), stage_(stage), outputPath_(stage.outputPath)
    {
        partWriter_.reset(stage.writer->newResult());
        // Copied from the stage's reader, which must exist by now: the stage's init() creates it.
        inputCache_ = std::make_unique<VCFCache>(*stage.inputCache);
        for (const auto& m : stage.models)
            models_.push_back(m->clone());
    }

    void init() override
    {
        Algo::Engine::init();
        // The output "-" gives no usable file name, so the part is named after the process
        // instead, such as stdout4242 for process 4242.
        tempPath_ = tempfile(outputPath_ == "-" ? "stdout" + std::to_string(getpid()) : outputPath_, 0);
        partWriter_->open(tempPath_);
        partWriter_->startContig(ctx_->shard.contig);
        inputCache_->seekContig(ctx_->shard.contig);
        // The engine serves many shards; without this reset a later shard's Result would count the
        // earlier ones again.
        withoutVariant_ = 0;
    }

    void exec(Locus begin, Locus end) override
    {
        // No reads are used: nothing before the step's end is needed again.
        winBegin_ = end;
        events_.clear();
        static Timer* timer = getTimer("fetch_db");
        TimerScope scope(timer);
        // The models need this step's recalibration records before annotate() below can use them.
        for (auto& m : models_)
            m->fetchRecal(ctx_->shard.contig, begin, end);
        inputCache_->setWindow(begin, end);
        inputCache_->getEvents(begin, end, events_);
        for (const VCFCache::Event* e : events_) {
            // A record reaching into this step was written in its own.
            if (e->pos < begin || e->pos >= end)
                continue;
            // Parses into the one reused edit_, which recalibrated(), annotate() and the write
            // below then work on, so a record must be finished before the next is parsed.
            edit_.parse(e);
            // A record without a variant allele is only counted, and one stopped by its filters is
            // left unannotated; both are still written, so no record of the step is dropped.
            if (edit_.varType == 0)
                ++withoutVariant_;
            else if (recalibrated())
                annotate();
            line_.clear();
            edit_.write(line_);
            // A short write counts as a failure too, since the part would then hold a cut record.
            if (partWriter_->out->write(line_.data(), line_.size()) != (ssize_t)line_.size())
                // The part is ours; the user knows the output.
                throw RuntimeError(formatError("%s: Failed to write to file %s, %s\n", stage_.name().c_str(),
                                               redactSecrets(outputPath_).c_str(), partWriter_->out->strerror()));
            partWriter_->indexCache.add(e->pos, e->end);
        }
    }

    // Ends the shard: endContig() stores the writer's share in the Result before the part is
    // closed. Ownership passes to the caller with release(), and merge() takes it up; until then
    // the unique_ptr frees the Result if a call throws.
    Algo::Result* done() override
    {
        auto r = std::make_unique<Result>();
        r->tempPath = tempPath_;
        r->withoutVariant = withoutVariant_;
        partWriter_->endContig(r.get());
        partWriter_->close();
        return r.release();
    }

private:
    bool recalibrated() const
    {
        // One filter outside the gate is enough to refuse the record: PASS with LowQual is refused
        // unless LowQual is ignored. A record with no filters passes.
        for (const std::string& f : edit_.filters)
            if (!passesGate(f, stage_.ignoredFilters))
                return false;
        return true;
    }

    // An INDEL allele makes the record an INDEL; SNP and MNP alleles alone
    // make it a SNP.
    void annotate()
    {
        // Bit 2 stands for INDEL and bit 1 for SNP. A record with both (3) gets type 2, so a model
        // with only bit 1 leaves it alone, while a model with both bits takes it.
        const uint32_t type = (edit_.varType & 2) ? 2 : 1;
        for (auto& m : models_)
            if (m->varType & type)
                m->annotate(edit_);
    }

    // Const, so engines change nothing in the stage through it; their counts reach it through
    // merge().
    const ApplyVarCal& stage_;
    std::string outputPath_;
    std::string tempPath_;
    std::unique_ptr<VCFWriter> partWriter_;
    std::unique_ptr<VCFCache> inputCache_;
    // Borrowed from inputCache_ and refilled in each step; the engine never frees them.
    std::vector<const VCFCache::Event*> events_;
    std::vector<std::unique_ptr<VqsrModel>> models_;
    VcfRecordEdit edit_;
    std::string line_;
    uint64_t withoutVariant_ = 0;
};

ApplyVarCal::ApplyVarCal(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    const char* n = name_.c_str();
    std::map<std::string, std::string> single;
    std::set<std::string> ignored;
    // The handlers refer to locals of this constructor, so the option table must not be used after
    // it returns. A repeated option overwrites its earlier value.
    auto keep = [&single](const char* option) {
        return [&single, option](const char* value) { single[option] = value; };
    };
    // A number the model cannot take ends the run before anything else is
    // checked, on one line that names the option and what it takes.
    std::string refusedNumber;
    // Records the first refusal instead of throwing, because whether it matters depends on
    // --vqsr_model, which may come later on the command line.
    auto keepNumber = [&single, &refusedNumber, this](const char* option) {
        return [&single, &refusedNumber, option, this](const char* value) {
            std::string problem;
            double ignoredValue = 0;
            if (!VqsrModel::checkNumber(name_, option, value, problem, ignoredValue) && refusedNumber.empty()) {
                // Trailing newlines are cut so that the option's hint joins the same line.
                while (!problem.empty() && problem.back() == '\n')
                    problem.pop_back();
                const bool sensitivity = std::strcmp(option, "sensitivity") == 0;
                refusedNumber = problem + ": --" + option +
                                (sensitivity ? " takes a number from 0 to 100" : " takes a finite number") + "\n";
            }
            // Stored even when refused, so that the check for options given beside --vqsr_model
            // still sees it.
            single[option] = value;
        };
    };
    // Builds the one model described by the separate options. The default SNP is filled in only
    // here, as an earlier one would make single non-empty and look like an option the user gave
    // beside --vqsr_model.
    auto standAloneModel = [&] {
        auto model = std::make_unique<VqsrModel>(name_);
        single.try_emplace("var_type", "SNP");
        std::string problems;
        if (!model->setParams(single, problems))
            throw InvalidArgument(problems + formatError("%s: Failed to parse recal model\n", n));
        models.push_back(std::move(model));
    };
    constexpr OptionArg kIn = OptionArg::kInputFile;
    OptionTable options;
    options
        .add({"vcf", 1, 'v', "VCF file", kIn},
             [this](const char* value) { vcfPath = value; })
        .add({"var_type", 1, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"}, keep("var_type"))
        .add({"recal", 1, 0, "Recalibration file, output from algo VarCal ", kIn}, keep("recal"))
        .add({"vqsr_model", 1, 0, nullptr}, [this](const char* value) { addModel(value); })
        .add({"ignore_input_filters", 1, 0, nullptr},
             [&ignored](const char* value) {
                 // A "." is left out of the set because passesGate() accepts it anyway.
                 std::vector<std::string> values;
                 split(value, ",", values);
                 for (const std::string& p : values)
                     if (p != ".")
                         ignored.insert(p);
             })
        .add({"tranches_file", 1, 0, "Tranches file, output from algo VarCal", kIn}, keep("tranches_file"))
        .add({"sensitivity", 1, 0, "Truth sensitivity level", OptionArg::kReal, 0, 100}, keepNumber("sensitivity"))
        .add({"vqslod_cutoff", 1, 0, nullptr, OptionArg::kReal, -DBL_MAX, DBL_MAX}, keepNumber("vqslod_cutoff"));
    // A help run ends here with no writer and no models, which is why init() returns early in that
    // mode and done() tests the writer.
    if (printHelpRun(options, "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                              "--vcf input.vcf --var_type SNP \\\n         --recal recal.vcf --sensitivity 99 "
                              "\\\n         --tranches_file tranches_file [algo_options] output.recal.vcf\n\n"))
        return;
    commandLine = ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        commandLine += std::string(" ") + argv[i];

    parseOptionRows(options, argc, argv);
    // With --vqsr_model present the refused number is passed over here, and the run ends below
    // with the message that the options are exclusive.
    if (!refusedNumber.empty() && models.empty())
        throw InvalidArgument(refusedNumber);
    outputPath = argv[requireOutputArgument(argc)];
    requireRunInputs(kNeedsReference);
    if (vcfPath.empty())
        throw InvalidArgument(name_ + ": missing input vcf file");
    declareOutput(outputPath);
    declareOptionFiles(options);
    // Read only now that no output can be it.
    checkContigs(ctx.reference, {{vcfPath, true}}, name_);
    // Either the separate options make one model, or each --vqsr_model has already added its own;
    // a mix is refused.
    if (models.empty()) {
        standAloneModel();
    } else if (!single.empty()) {
        throw InvalidArgument(formatError("%s: --vqsr_model and other options in [var_type, recal, tranches_file, "
                                          "sensitivity, vqslod_cutoff] are exclusive\n",
                                          n));
    }
    // Files named inside --vqsr_model values.
    for (const auto& m : models)
        declareInputs({m->recalPath, m->tranchesPath});
    ctx.reference->getContigs(contigs, contigIndex);
    ignoredFilters = std::move(ignored);
    writer = std::make_unique<VCFWriter>(name_);
}

// Parses one --vqsr_model value, such as var_type=INDEL,recal=a.vcf, and adds its model.
// setParams() takes the same kind of map as for the separate options, but no default var_type is
// filled in here.
void ApplyVarCal::addModel(const char* value)
{
    const char* n = name_.c_str();
    std::map<std::string, std::string> given;
    parseKeyValueMap(value, ",", "=", given);
    auto model = std::make_unique<VqsrModel>("recal_mode");
    std::string problems;
    if (!model->setParams(given, problems))
        throw InvalidArgument(problems + formatError("%s: Failed to parse recal model \"%s\"\n", n, value));
    const std::string type = given["var_type"];
    model->name = "vqsl_model_" + type;
    for (const auto& earlier : models) {
        // Equality is tested first because equal masks also overlap. Masks 2 and 2 are a
        // duplicate, 2 and 3 share bit 2 and conflict, and 1 and 2 can stand together. Thus at
        // most one model annotates a record.
        if (earlier->varType == model->varType)
            throw InvalidArgument(formatError("%s: Duplicated vqsr model for var_type %s\n", n, type.c_str()));
        if (earlier->varType & model->varType)
            throw InvalidArgument(
                formatError("%s: vqsr model for var_type %s is conflicting with some other vqsr model var_type %s\n",
                            n, type.c_str(), earlier->params.at("var_type").c_str()));
    }
    models.push_back(std::move(model));
}

ApplyVarCal::~ApplyVarCal() = default;

void ApplyVarCal::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    inputCache = std::make_unique<VCFCache>(vcfPath, GenomeIndex::Param{"vcf"});
    // Models are loaded before the output is opened, so a model that fails to load ends the run
    // with the output still unopened.
    for (const auto& m : models)
        if (!m->load())
            throw InvalidArgument(formatError("%s: Failed to load vqsr model\n", m->name.c_str()));
    writer->open(outputPath);
    writer->index->setContigs(contigs);
    writeHeader();
}

// The engine keeps a reference to this stage, which must outlive it.
Algo::Engine* ApplyVarCal::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

// Takes ownership of the result, so it is freed on each way out, also when it is of another type
// and is skipped.
void ApplyVarCal::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r)
        return;
    recordsWithoutVariant += r->withoutVariant;
    mergeAndRemovePart(*writer, r, r->tempPath);
}

// Frees the reader, models and writer but keeps outputPath and recordsWithoutVariant, which
// reportStats() still needs.
void ApplyVarCal::done()
{
    inputCache.reset();
    models.clear();
    if (writer) {
        writer->close();
        writer.reset();
    }
    ignoredFilters.clear();
}

void ApplyVarCal::reportStats(RunSummary& summary)
{
    // Read from the file by its path, so the size is complete only after done() has closed the
    // writer.
    summary["output file size"].push_back(std::to_string((long)IOHandle::fileSize(outputPath.c_str())));
    summary["records without a variant allele"].push_back(std::to_string((unsigned long)recordsWithoutVariant));
}

TemplateAlgoBuilder<ApplyVarCal> applyVarCalBuilder("ApplyVarCal", "VarCal");
