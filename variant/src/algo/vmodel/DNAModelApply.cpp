#include "algo/vmodel/DNAModelApply.h"

#include <unistd.h>

#include "algo/vmodel/DNAModelFile.h"
#include "algo/vmodel/DNAModelPredictor.h"
#include "algo/vmodel/DNAModelStreamer.h"
#include "algo/vmodel/vmodel_internal.h"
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

// One per walker: its own reader copy, shard writer and boosters.
class DNAModelApply::Engine : public Algo::Engine, public DNAModelApply::Predictor {
public:
    Engine(const AlgoContext& ctx, DNAModelApply& stage)
        : Algo::Engine(ctx, stage), Predictor(&stage.name(), &stage.header, &stage.model),
          cache_(std::make_unique<VCFCache>(*stage.cache)), part_(stage)
    {
    }

    void init() override
    {
        Algo::Engine::init();
        cache_->seekContig(ctx_->shard.contig);
        part_.start(*this, ctx_->shard.contig);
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
        writeRecords(part_.writer(), events_, entries_);
    }

    Algo::Result* done() override { return part_.finish(); }

private:
    std::unique_ptr<VCFCache> cache_;
    Part part_;
    std::vector<const VcfEvent*> events_;
    std::vector<Entry> entries_;
};

DNAModelApply::DNAModelApply(const AlgoContext& ctx, int argc, char** argv)
    : ModelApplyAlgo(ctx, argc, argv,
                     "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -m model -v "
                     "input.vcf [algo_options] output.vcf\n\n",
                     ": missing output file")
{
    if (ctx.runMode == RUN_HELP)
        return;
    // Read only once the output is known not to be it.
    std::string problem;
    if (!vcfPath.empty() && !checkVcfContigs(ctx.reference, vcfPath.c_str(), false, &problem))
        throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(vcfPath) +
                              " are not compatible with reference: " + problem);
    if (!vcfPath.empty()) {
        if (modelPath.empty())
            throw InvalidArgument(name_ + ": no model file is provided");
        if (ctx.runMode != RUN_NON_TRAVERSAL)
            requireRunInputs(kNeedsReference);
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
    openOutput();
}

Algo::Engine* DNAModelApply::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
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
