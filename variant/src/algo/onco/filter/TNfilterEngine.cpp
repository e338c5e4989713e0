// The TNfilter engine: in a learning pass (no writer) it scores, collects and
// learns with its own filter clones and model copies; in the output pass it
// shares the stage's filters and writes its shard's part.
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <future>

#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/filter/TNfilter.h"
#include "algo/vcalgo/ReferenceWindow.h"
#include "algo/vmodel/ModelRecord.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfPartMerge.h"

namespace {

const Locus kPassShardSize = 1000000;
const Locus kPassStep = 1000;

// Shards of a learning pass: several per worker, so that unequal shards still
// keep every worker busy to the end, in whole steps and at most
// kPassShardSize. The passes' results do not depend on the shards.
Locus passShardSize(const std::vector<Interval>& regions, size_t workers)
{
    uint64_t total = 0;
    for (const Interval& r : regions)
        total += r.end > r.start ? r.end - r.start : 0;
    const uint64_t pieces = 8 * (uint64_t)std::max<size_t>(1, workers);
    const uint64_t size = (total / pieces + kPassStep - 1) / kPassStep * kPassStep;
    return (Locus)std::clamp<uint64_t>(size, kPassStep, kPassShardSize);
}

} // namespace

class TNFilterAlgo::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
    FilterStats stats;
};

class TNFilterAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNFilterAlgo& stage)
        : Algo::Engine(ctx, stage), stage_(stage), header_(stage.header),
          reader_(std::make_unique<VCFCache>(*stage.reader))
    {
        if (stage.writer) {
            writer_.reset(stage.writer->newResult());
            for (const auto& f : stage.filters)
                filters_.push_back(f.get());
            threshold_ = stage.threshold.get();
            clustering_ = stage.clustering.get();
        } else {
            for (const auto& f : stage.filters) {
                clones_.emplace_back(f->clone());
                filters_.push_back(clones_.back().get());
            }
            ownThreshold_ = std::make_unique<ThresholdEstimator>(*stage.threshold);
            ownClustering_ = std::make_unique<SomaticClustering>(*stage.clustering);
            threshold_ = ownThreshold_.get();
            clustering_ = ownClustering_.get();
        }
        if (stage.debugProb) {
            std::string line = "Contig,Position";
            for (const auto& f : stage.filters)
                line += "," + f->name();
            line += ",NonSomatic,Artifact\n";
            writeDebug(line);
        }
    }

    // Learning pass: folds the clones, the model copy and the collected
    // posteriors into the stage's. Main thread, after the pass's tasks.
    void foldBack()
    {
        for (size_t u = 0; u < clones_.size(); ++u)
            if (clones_[u])
                stage_.filters[u]->merge(*clones_[u]);
        clones_.clear();
        filters_.clear();
        stage_.clustering->merge(std::move(*ownClustering_));
        stage_.threshold->merge(*ownThreshold_, stage_.contigs);
    }

    void init() override
    {
        Algo::Engine::init();
        reader_->seekContig(ctx_->shard.contig);
        if (!writer_)
            return;
        tempPath_ = tempfile(stage_.outputVcf == "-" ? "stdout" + std::to_string(getpid()) : stage_.outputVcf, 0);
        writer_->open(tempPath_);
        writer_->startContig(ctx_->shard.contig);
    }

    void exec(Locus b, Locus e) override
    {
        winEnd_ = e;
        reader_->setWindow(b, e);
        events_.clear();
        reader_->getEvents(b, e, events_);
        if (events_.empty())
            return;
        {
            static Timer* fetchTimer = getTimer("fetch_ref");
            SampledTimerScope t(fetchTimer);
            refStart_ = b < 5 ? 0 : b - 5;
            const uint64_t end = (uint64_t)e + 100;
            if (fetchReferenceWindow(*ctx_->reference, stage_.name(), ctx_->shard.contig, refStart_,
                                     (Locus)std::min<uint64_t>(end, 0xffffffffu), fetched_) == 0)
                return;
            refBases_.assign(fetched_.begin(), fetched_.end());
        }
        for (const VCFCache::Event* ev : events_) {
            if (ev->pos < b)
                continue;
            parseVariantContext(getter_, *ev, header_, record_);
            if (writer_)
                output();
            else
                learn();
        }
    }

    Algo::Result* done() override
    {
        if (!writer_)
            return nullptr;
        auto r = std::make_unique<Result>();
        r->tempPath = tempPath_;
        r->stats = std::move(stats_);
        stats_ = FilterStats();
        writer_->endContig(r.get());
        writer_->close();
        return r.release();
    }

private:
    void predictAll(bool keepEmpty)
    {
        // The map's nodes are kept for the next record instead of freed.
        while (!probabilities_.empty())
            spareNodes_.push_back(probabilities_.extract(probabilities_.begin()));
        const size_t alts = record_.ALT.size();
        for (TNFilter* f : filters_) {
            if (!f)
                continue;
            std::vector<double> p = stage_.checkedPrediction(*f, f->predict(getter_, refBases_, refStart_), alts);
            if (!keepEmpty && p.empty())
                continue;
            if (spareNodes_.empty()) {
                probabilities_.emplace_hint(probabilities_.end(), f, std::move(p));
                continue;
            }
            Probabilities::node_type node = std::move(spareNodes_.back());
            spareNodes_.pop_back();
            node.key() = f;
            node.mapped() = std::move(p);
            probabilities_.insert(std::move(node));
        }
        combineProbabilities(probabilities_, alts, byType_, posteriors_);
    }

    void learn()
    {
        static Timer* timer = getTimer("\"learn_filter\"");
        SampledTimerScope t(timer);
        predictAll(false);
        if (stage_.debugProb)
            debugRows();
        for (double p : posteriors_)
            threshold_->collect(record_.CHROM, (uint32_t)record_.POS, p);
        for (TNFilter* f : filters_)
            if (f)
                f->learn(getter_, posteriors_, byType_, probabilities_);
        clustering_->accumulate(getter_, stage_.tumorSample, byType_[0], byType_[1]);
    }

    void output()
    {
        static Timer* timer = getTimer("\"predict_filter\"");
        SampledTimerScope t(timer);
        predictAll(true);
        const double threshold = threshold_->threshold();
        for (const auto& [f, p] : probabilities_)
            f->annotate(record_, p, threshold);
        applyFilters(record_, probabilities_, threshold);
        record_.write(writer_->out, header_.samples);
        if (writer_->out->error())
            throw RuntimeError(stage_.name() + ": Failed to write " + tempPath_);
        stats_.accumulate(threshold, probabilities_, posteriors_);
        writer_->indexCache.add((uint32_t)record_.POS, (uint32_t)record_.end);
    }

    void debugRows()
    {
        for (size_t i = 0; i < record_.ALT.size(); ++i) {
            char cell[64];
            snprintf(cell, sizeof cell, ",%u", (unsigned)record_.POS);
            std::string line = record_.CHROM + cell;
            for (size_t u = 0; u < filters_.size(); ++u) {
                double v = 0;
                auto it = filters_[u] ? probabilities_.find(filters_[u]) : probabilities_.end();
                if (it != probabilities_.end() && i < it->second.size())
                    v = it->second[i];
                snprintf(cell, sizeof cell, ",%.10f", v);
                line += cell;
            }
            snprintf(cell, sizeof cell, ",%.10f,%.10f\n", byType_[1][i], byType_[0][i]);
            line += cell;
            writeDebug(line);
        }
    }

    void writeDebug(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(stage_.debugLock);
        fwrite(line.data(), 1, line.size(), stdout);
    }

    TNFilterAlgo& stage_;
    const VCFHeader& header_;
    std::unique_ptr<VCFCache> reader_;
    std::unique_ptr<VCFWriter> writer_; // output pass only
    std::string tempPath_;
    std::vector<std::unique_ptr<TNFilter>> clones_; // learning pass; null where the filter has none
    std::vector<TNFilter*> filters_;
    std::unique_ptr<ThresholdEstimator> ownThreshold_;
    std::unique_ptr<SomaticClustering> ownClustering_;
    ThresholdEstimator* threshold_ = nullptr;
    SomaticClustering* clustering_ = nullptr;
    Locus refStart_ = 0;
    std::vector<unsigned char> refBases_;
    std::vector<char> fetched_;
    FilterStats stats_;
    using Probabilities = std::map<TNFilter*, std::vector<double>>;
    Probabilities probabilities_;
    std::vector<Probabilities::node_type> spareNodes_;
    std::vector<double> posteriors_;
    std::vector<std::vector<double>> byType_;
    std::vector<const VCFCache::Event*> events_;
    VariantContext record_;
    VariantGetter getter_;
};

Algo::Engine* TNFilterAlgo::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

void TNFilterAlgo::runPasses()
{
    std::vector<Interval> regions;
    if (!ctx_->intervals) {
        regions = contigs;
    } else {
        std::map<std::string, std::vector<Interval>> byContig;
        ctx_->intervals->toContigMap(byContig);
        for (const Interval& c : contigs) {
            auto it = byContig.find(c.contig);
            if (it == byContig.end())
                continue;
            for (Interval iv : it->second) {
                iv.contig = c.contig;
                iv.start = std::max(iv.start, c.start);
                iv.end = std::min(iv.end, c.end);
                regions.push_back(iv);
            }
        }
    }
    thread_coop* pool = ctx_->pool;
    const size_t workers = pool ? pool->threadCount() : 0;
    const Locus shardSize = passShardSize(regions, workers);
    std::vector<Shard> shards;
    for (size_t i = 0; i < regions.size(); ++i) {
        int32_t serial = 0;
        for (Locus b = regions[i].start; b < regions[i].end;) {
            Shard s;
            s.contig = regions[i].contig;
            s.begin = b;
            s.end = regions[i].end - b > shardSize ? b + shardSize : regions[i].end;
            s.regionIndex = (int32_t)i;
            s.serial = serial++;
            s.region = &regions[i];
            shards.push_back(s);
            b = s.end;
        }
    }

    const size_t copies = std::max<size_t>(1, workers);
    std::vector<std::unique_ptr<FAHandle>> references;
    std::vector<AlgoContext> contexts(copies, *ctx_);
    for (AlgoContext& c : contexts) {
        references.push_back(std::make_unique<FAHandle>(*ctx_->reference));
        c.reference = references.back().get();
    }

    // Wall time of the passes apart from the fit, which the bench reports on its own.
    static Timer* passTimer = getTimer("learn_pass");
    static Timer* fitTimer = getTimer("clustering_fit");
    for (uint32_t r = 0; r <= learningPasses; ++r) {
        TimerScope passScope(passTimer);
        std::vector<std::unique_ptr<Engine>> engines;
        for (AlgoContext& c : contexts)
            engines.push_back(std::make_unique<Engine>(c, *this));
        auto runShard = [&](const Shard& shard) {
            int w = thread_coop::index();
            if (w < 0 || (size_t)w >= copies)
                w = 0;
            AlgoContext& c = contexts[(size_t)w];
            c.shard = shard;
            c.contig = &refContigs_[(size_t)contigIndex.at(shard.contig)];
            Engine& e = *engines[(size_t)w];
            e.init();
            for (Locus b = shard.begin; b < shard.end; b = std::min<uint64_t>((uint64_t)b + kPassStep, shard.end))
                e.exec(b, (Locus)std::min<uint64_t>((uint64_t)b + kPassStep, shard.end));
            delete e.done();
        };
        std::exception_ptr failure;
        if (workers == 0) {
            for (const Shard& s : shards)
                runShard(s);
        } else {
            std::vector<std::future<void>> futures;
            for (const Shard& s : shards)
                futures.push_back(pool->submit([&runShard, &s] { runShard(s); }));
            // Every task must end before the engines go; the first failure wins.
            for (std::future<void>& f : futures) {
                try {
                    pool->wait(f);
                } catch (...) {
                    if (!failure)
                        failure = std::current_exception();
                }
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        for (auto& e : engines)
            e->foldBack();
        engines.clear();
        passScope.stop();
        if (r < learningPasses) {
            for (auto& f : filters)
                f->finishLearning();
            TimerScope fitScope(fitTimer);
            clustering->fit(refContigs_, pool);
            threshold->clearCollected();
        } else {
            threshold->estimate(contigs);
        }
    }
}

void TNFilterAlgo::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    runPasses();
    header.addLine("FILTER", "PASS", "Description", "\"Site contains at least one allele that passes filters\"",
                   nullptr);
    header.addLine("FILTER", "FAIL", "Description", "\"Fail the site if all alleles fail but for different reasons.\"",
                   nullptr);
    header.addInfo("AS_FilterStatus", "1", "String",
                   "\"Filter status for each allele, as assessed by ApplyRecalibration. Note that the VCF filter "
                   "field will reflect the most lenient/sensitive status across all alleles.\"");
    for (const auto& f : filters)
        f->addHeader(header);
    writer = std::make_unique<VCFWriter>(name_);
    writer->open(outputVcf);
    std::map<std::string, std::vector<Contig>> declared = header.getContigs();
    if (!declared.empty())
        writer->index->setContigs(declared.begin()->second);
    writer->writeHeader(header);
}

void TNFilterAlgo::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r || !writer)
        return;
    mergeAndRemovePart(*writer, r, r->tempPath);
    stats.merge(r->stats);
}

void TNFilterAlgo::done()
{
    if (!writer)
        return;
    writer->close();
    writer.reset();
    writeOutputStats();
}
