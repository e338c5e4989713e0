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
#include "algo/ReferenceWindow.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfPartMerge.h"

namespace {

const Locus kPassShardSize = 1000000;
const Locus kPassStep = 1000;
// The output pass formats its records on the pool in batches of this many
// records, in tasks of kOutputChunk records: large enough that waking
// workers costs little against the work.
const size_t kOutputBatch = 2048;
const size_t kOutputChunk = 64;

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
    using Probabilities = std::map<TNFilter*, std::vector<double>>;

    // The parse and verdicts of the record at hand, reused from record to
    // record so that their storage stays warm.
    struct Lane {
        const std::vector<unsigned char>* refBases = nullptr;
        Locus refStart = 0;
        VariantContext record;
        VariantGetter getter;
        VariantIndex index;
        Probabilities probabilities;
        std::vector<Probabilities::node_type> spareNodes;
        std::vector<double> posteriors;
        std::vector<std::vector<double>> byType;
    };

    // Output pass: a record waiting in the batch, its line copied into the
    // batch's text.
    struct Queued {
        size_t textOffset = 0;
        VCFCache::Event event;
        const std::vector<unsigned char>* refBases = nullptr;
        Locus refStart = 0;
    };

    // Output pass: what the ordered write of a formatted record needs.
    struct Formatted {
        int64_t lineEnd = 0; // in the chunk's lines
        int32_t pos = 0;
        int32_t end = 0;
        size_t values = 0;   // first of its probabilities, filter by filter in map order
        size_t counts = 0;   // first of its per-filter counts
        size_t posteriors = 0;
    };

    // Output pass: one task's records, formatted through its own lane.
    struct Chunk {
        Lane lane;
        MallocIOHandle lines;
        std::vector<Formatted> records;
        std::vector<double> values;
        std::vector<size_t> counts;
        std::vector<double> posteriors;
    };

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
        for (const auto& f : stage.filters)
            readsReference_ = readsReference_ || f->readsReference();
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
            if (!writer_ && !readsReference_) {
                // The step's records go where the read would give no bases:
                // the window starts past the contig's end. The output pass
                // still reads every window and reports a reference it cannot.
                if (refStart_ >= ctx_->contig->end)
                    return;
                refBases_.clear();
            } else {
                if (fetchReferenceWindow(*ctx_->reference, stage_.name(), ctx_->shard.contig, refStart_,
                                         (Locus)std::min<uint64_t>(end, 0xffffffffu), fetched_) == 0)
                    return;
                // As bytes of one type: from char to unsigned char the copy
                // went one byte at a time.
                const auto* bases = reinterpret_cast<const unsigned char*>(fetched_.data());
                refBases_.assign(bases, bases + fetched_.size());
            }
        }
        if (writer_) {
            queueStep(b);
            return;
        }
        lane_.refBases = &refBases_;
        lane_.refStart = refStart_;
        for (const VCFCache::Event* ev : events_) {
            if (ev->pos < b)
                continue;
            parseVariantContext(lane_.getter, *ev, header_, lane_.record);
            indexRecord(lane_.getter, lane_.index, stage_.tumorSample, stage_.normalSample);
            learn(lane_);
        }
    }

    Algo::Result* done() override
    {
        if (!writer_)
            return nullptr;
        flushOutput();
        auto r = std::make_unique<Result>();
        r->tempPath = tempPath_;
        r->stats = std::move(stats_);
        stats_ = FilterStats();
        writer_->endContig(r.get());
        writer_->close();
        return r.release();
    }

private:
    void predictAll(Lane& lane, bool keepEmpty) const
    {
        // The entries of the last record stay where this one has them too,
        // only their values change: the same filters give opinions record
        // after record, so the map is seldom reshaped. Nodes that go are
        // kept for later instead of freed, and values are copied into the
        // storage the entry has.
        const size_t alts = lane.record.ALT.size();
        for (TNFilter* f : filters_) {
            if (!f)
                continue;
            NumberList<double> p = f->predict(lane.getter, *lane.refBases, lane.refStart);
            if (!stage_.checkedPrediction(*f, p, alts))
                p.clear();
            auto at = lane.probabilities.lower_bound(f);
            const bool present = at != lane.probabilities.end() && at->first == f;
            if (!keepEmpty && p.empty()) {
                if (present)
                    lane.spareNodes.push_back(lane.probabilities.extract(at));
                continue;
            }
            if (present) {
                at->second.assign(p.begin(), p.end());
                continue;
            }
            if (lane.spareNodes.empty()) {
                lane.probabilities.emplace_hint(at, f, p);
                continue;
            }
            Probabilities::node_type node = std::move(lane.spareNodes.back());
            lane.spareNodes.pop_back();
            node.key() = f;
            node.mapped().assign(p.begin(), p.end());
            lane.probabilities.insert(at, std::move(node));
        }
        combineProbabilities(lane.probabilities, alts, lane.byType, lane.posteriors);
    }

    void learn(Lane& lane)
    {
        static Timer* timer = getTimer("\"learn_filter\"");
        SampledTimerScope t(timer);
        predictAll(lane, false);
        if (stage_.debugProb)
            debugRows(lane);
        for (double p : lane.posteriors)
            threshold_->collect(lane.record.CHROM, (uint32_t)lane.record.POS, p);
        for (TNFilter* f : filters_)
            if (f)
                f->learn(lane.getter, lane.posteriors, lane.byType, lane.probabilities);
        clustering_->accumulate(lane.getter, stage_.tumorSample, lane.byType[0], lane.byType[1]);
    }

    // Output pass: queues copies of the step's records from b with the
    // step's reference window; a full batch is flushed.
    void queueStep(Locus b)
    {
        if (windowsUsed_ == windows_.size())
            windows_.push_back(std::make_unique<std::vector<unsigned char>>());
        std::vector<unsigned char>& window = *windows_[windowsUsed_++];
        window.swap(refBases_);
        for (const VCFCache::Event* ev : events_) {
            if (ev->pos < b)
                continue;
            Queued q;
            q.textOffset = batchText_.size();
            // The line runs to its closing offset, its NUL included.
            batchText_.insert(batchText_.end(), ev->text, ev->text + ev->offsets[8]);
            q.event = *ev;
            q.refBases = &window;
            q.refStart = refStart_;
            queued_.push_back(q);
        }
        if (queued_.size() >= kOutputBatch)
            flushOutput();
    }

    // Judges and formats the queued records in chunks on the pool, then
    // writes, counts and indexes them in file order, so the output is the
    // same for any thread count.
    void flushOutput()
    {
        const double threshold = threshold_->threshold();
        for (Queued& q : queued_)
            q.event.text = batchText_.data() + q.textOffset;
        const size_t count = (queued_.size() + kOutputChunk - 1) / kOutputChunk;
        while (chunks_.size() < count)
            chunks_.push_back(std::make_unique<Chunk>());
        auto formatChunk = [this, threshold](size_t c) {
            const size_t end = std::min(queued_.size(), (c + 1) * kOutputChunk);
            formatRecords(*chunks_[c], c * kOutputChunk, end, threshold);
        };
        if (ctx_->pool && count > 1) {
            runTasks(ctx_->pool, count, formatChunk);
        } else {
            for (size_t c = 0; c < count; ++c)
                formatChunk(c);
        }
        for (size_t c = 0; c < count; ++c)
            writeChunk(*chunks_[c], threshold);
        queued_.clear();
        batchText_.clear();
        windowsUsed_ = 0;
    }

    // Parses, judges, annotates and formats the queued records [begin, end)
    // into chunk. Safe on several chunks at once.
    void formatRecords(Chunk& chunk, size_t begin, size_t end, double threshold) const
    {
        static Timer* timer = getTimer("\"predict_filter\"");
        if (chunk.lines.seek(0, SEEK_SET) != 0)
            throw RuntimeError(stage_.name() + ": Failed to format records for " + tempPath_);
        chunk.records.clear();
        chunk.values.clear();
        chunk.counts.clear();
        chunk.posteriors.clear();
        Lane& lane = chunk.lane;
        for (size_t i = begin; i < end; ++i) {
            SampledTimerScope t(timer);
            const Queued& q = queued_[i];
            lane.refBases = q.refBases;
            lane.refStart = q.refStart;
            parseVariantContext(lane.getter, q.event, header_, lane.record);
            indexRecord(lane.getter, lane.index, stage_.tumorSample, stage_.normalSample);
            predictAll(lane, true);
            for (const auto& [f, p] : lane.probabilities)
                f->annotate(lane.record, p, threshold);
            applyFilters(lane.record, lane.probabilities, threshold);
            lane.record.write(&chunk.lines, header_.samples);
            Formatted out;
            out.lineEnd = chunk.lines.seek(0, SEEK_CUR);
            if (chunk.lines.error() || out.lineEnd < 0)
                throw RuntimeError(stage_.name() + ": Failed to format records for " + tempPath_);
            out.pos = lane.record.POS;
            out.end = lane.record.end;
            out.values = chunk.values.size();
            out.counts = chunk.counts.size();
            out.posteriors = chunk.posteriors.size();
            for (const auto& [f, p] : lane.probabilities) {
                chunk.values.insert(chunk.values.end(), p.begin(), p.end());
                chunk.counts.push_back(p.size());
            }
            chunk.posteriors.insert(chunk.posteriors.end(), lane.posteriors.begin(), lane.posteriors.end());
            chunk.records.push_back(out);
        }
    }

    // Writes the chunk's lines, adds their statistics and index entries.
    void writeChunk(const Chunk& chunk, double threshold)
    {
        // Every record judged by every filter (empty results kept), so the
        // map's keys are the same for all and only the values change.
        if (statsProbabilities_.empty())
            for (TNFilter* f : filters_)
                if (f)
                    statsProbabilities_[f];
        int64_t lineBegin = 0;
        for (size_t r = 0; r < chunk.records.size(); ++r) {
            const Formatted& out = chunk.records[r];
            (void)writer_->out->write(chunk.lines.data() + lineBegin, (size_t)(out.lineEnd - lineBegin));
            lineBegin = out.lineEnd;
            if (writer_->out->error())
                throw RuntimeError(stage_.name() + ": Failed to write " + tempPath_);
            const size_t nextPosteriors =
                r + 1 < chunk.records.size() ? chunk.records[r + 1].posteriors : chunk.posteriors.size();
            statsPosteriors_.assign(chunk.posteriors.begin() + (ptrdiff_t)out.posteriors,
                                    chunk.posteriors.begin() + (ptrdiff_t)nextPosteriors);
            size_t value = out.values, k = out.counts;
            for (auto& [f, p] : statsProbabilities_) {
                const size_t n = chunk.counts[k++];
                p.assign(chunk.values.begin() + (ptrdiff_t)value, chunk.values.begin() + (ptrdiff_t)(value + n));
                value += n;
            }
            stats_.accumulate(threshold, statsProbabilities_, statsPosteriors_);
            writer_->indexCache.add((uint32_t)out.pos, (uint32_t)out.end);
        }
    }

    void debugRows(const Lane& lane)
    {
        for (size_t i = 0; i < lane.record.ALT.size(); ++i) {
            char cell[64];
            snprintf(cell, sizeof cell, ",%u", (unsigned)lane.record.POS);
            std::string line = lane.record.CHROM + cell;
            for (size_t u = 0; u < filters_.size(); ++u) {
                double v = 0;
                auto it = filters_[u] ? lane.probabilities.find(filters_[u]) : lane.probabilities.end();
                if (it != lane.probabilities.end() && i < it->second.size())
                    v = it->second[i];
                snprintf(cell, sizeof cell, ",%.10f", v);
                line += cell;
            }
            snprintf(cell, sizeof cell, ",%.10f,%.10f\n", lane.byType[1][i], lane.byType[0][i]);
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
    bool readsReference_ = false; // some filter reads the reference bases
    std::unique_ptr<ThresholdEstimator> ownThreshold_;
    std::unique_ptr<SomaticClustering> ownClustering_;
    ThresholdEstimator* threshold_ = nullptr;
    SomaticClustering* clustering_ = nullptr;
    Locus refStart_ = 0;
    std::vector<unsigned char> refBases_;
    std::vector<char> fetched_;
    FilterStats stats_;
    std::vector<const VCFCache::Event*> events_;
    Lane lane_; // learning passes
    // Output pass: the queued records, their text, the reference windows of
    // their steps, the chunks that format them and the write's scratch.
    std::vector<Queued> queued_;
    std::vector<char> batchText_;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> windows_;
    size_t windowsUsed_ = 0;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    Probabilities statsProbabilities_;
    std::vector<double> statsPosteriors_;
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
