#include "algo/vmodel/DNAModelApply.h"

#include <getopt.h>
#include <unistd.h>

#include "algo/vmodel/DNAModelFile.h"
#include "algo/vmodel/DNAModelPredictor.h"
#include "algo/vmodel/DNAModelStreamer.h"
#include "algo/vmodel/vmodel_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfPartMerge.h"

namespace {

constexpr Locus kContext = 1000;

} // namespace

class DNAModelApply::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
};

// One per walker: its own reader copy, shard writer and boosters.
class DNAModelApply::Engine : public Algo::Engine, public DNAModelApply::Predictor {
public:
    Engine(const AlgoContext& ctx, DNAModelApply& stage)
        : Algo::Engine(ctx, stage), Predictor(&stage.name(), &stage.header, &stage.model),
          outputPath_(stage.outputPath), cache_(std::make_unique<VCFCache>(*stage.cache)),
          part_(stage.writer->newResult())
    {
    }

    void init() override
    {
        Algo::Engine::init();
        cache_->seekContig(ctx_->shard.contig);
        tempPath_ = tempfile(outputPath_ == "-" ? "stdout" + std::to_string(getpid()) : outputPath_, 0);
        part_->open(tempPath_);
        part_->startContig(ctx_->shard.contig);
    }

    void exec(Locus begin, Locus end) override
    {
        static Timer* fetchTimer = getTimer("fetch");
        {
            TimerScope scope(fetchTimer);
            events_.clear();
            const Locus from = begin > kContext ? begin - kContext : 0;
            const Locus to = end > UINT32_MAX - kContext ? UINT32_MAX : end + kContext;
            cache_->setWindow(from, to);
            cache_->getEvents(from, to, events_);
        }
        entries_.clear();
        process(ctx_->shard.contig, begin, end, events_, entries_);
        writeRecords(part_.get(), events_, entries_);
    }

    Algo::Result* done() override
    {
        auto r = std::make_unique<DNAModelApply::Result>();
        r->tempPath = tempPath_;
        part_->endContig(r.get());
        part_->close();
        return r.release();
    }

private:
    std::string outputPath_;
    std::string tempPath_;
    std::unique_ptr<VCFCache> cache_;
    std::unique_ptr<VCFWriter> part_;
    std::vector<const VcfEvent*> events_;
    std::vector<Entry> entries_;
};

void DNAModelApply::declareOptions(OptionTable& options)
{
    options.inputFile({"model", 1, 'm', "Model File"}, modelPath)
        .inputFile({"vcf", 1, 'v', "Input VCF file for model prediction"}, vcfPath);
}

DNAModelApply::DNAModelApply(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    const char* n = name_.c_str();
    if (ctx.runMode == RUN_HELP) {
        supportedModes_ |= 1u << RUN_HELP;
        fprintf(stderr,
                "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -m model -v "
                "input.vcf [algo_options] output.vcf\n\n",
                n, n);
        OptionTable options;
        declareOptions(options);
        options.options().printHelp(stderr, "Options for %s:\n", n);
        return;
    }
    commandLine = vmodel::stageCommandLine(ctx, argc, argv);
    OptionTable options;
    declareOptions(options);
    opterr = 0;
    optind = options.parse(argc, argv, [this](int) { throw InvalidArgument(name_ + ": unkown option"); });
    if (optind >= argc)
        throw InvalidArgument(name_ + ": missing output file");
    if (optind + 1 < argc)
        throw InvalidArgument(name_ + ": extra argument after output");
    outputPath = argv[optind];
    declareOutput(outputPath);
    declareOptionFiles(options);
    // Read only once the output is known not to be it.
    if (!vcfPath.empty() && !checkVcfContigs(ctx.reference, vcfPath.c_str(), false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(vcfPath) +
                              " are not compatible with reference");
    if (!vcfPath.empty()) {
        if (modelPath.empty())
            throw InvalidArgument(name_ + ": no model file is provided");
        if (ctx.runMode != RUN_NON_TRAVERSAL && !ctx.reference)
            throw InvalidArgument(formatError("%s: Missing reference", n));
    } else {
        if (ctx.runMode != RUN_NON_TRAVERSAL)
            throw InvalidArgument(name_ + ": no vcf file for analysis");
        if (modelPath.empty())
            throw InvalidArgument(name_ + ": no model file is provided");
    }
}

DNAModelApply::~DNAModelApply() = default;

void DNAModelApply::init()
{
    supportedModes_ |= 1u << RUN_NON_TRAVERSAL;
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    if (ctx_->runMode == RUN_NON_TRAVERSAL) {
        streamer = std::make_unique<Streamer>(vcfPath, outputPath, modelPath, name_, commandLine);
        thread_coop* pool = ctx_->pool;
        streamer->run(pool, 4 * (int)(pool ? pool->threadCount() : 1));
        return;
    }
    cache = std::make_unique<VCFCache>(vcfPath, GenomeIndex::Param{});
    std::vector<uint8_t> buffer;
    const VcfEvent* first = cache->readFirstRecord(header, buffer);
    loadApplyModel(model, modelPath, header, name_);
    if (first)
        model.ploidy = detectPloidy(*first, header, model.data, name_, redactSecrets(vcfPath));
    addApplyHeaderLines(header, model, name_, commandLine);
    writer = std::make_unique<VCFWriter>(name_);
    writer->open(outputPath);
    std::map<std::string, std::vector<Contig>> declared = header.getContigs();
    if (!declared.empty())
        writer->index->setContigs(declared.begin()->second);
    writer->writeHeader(header);
}

Algo::Engine* DNAModelApply::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

void DNAModelApply::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r)
        return;
    mergeAndRemovePart(*writer, r, r->tempPath);
}

void DNAModelApply::done()
{
    if (streamer) {
        streamer->close();
        streamer.reset();
    }
    if (writer) {
        writer->close();
        writer.reset();
    }
}

TemplateAlgoBuilder<DNAModelApply> dnaModelApplyBuilder("DNAModelApply", "Quenlith");
