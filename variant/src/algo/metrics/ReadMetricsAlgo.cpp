/*
 * Drives a set of accumulators through the shards and writes their tables. A derived stage calls
 * setUp and then addFactory, which also makes the stage's own accumulators; those receive merges,
 * while the reads go to the engines' accumulators. An engine creates its set in init, fills it in
 * exec or exec_no_coor and moves it out in done, and the stage merges it by position. Factory
 * order is the only link between these lists, so all factories must be in place before an engine's
 * init.
 */
#include "algo/metrics/ReadMetricsAlgo.h"

#include "algo/metrics/ReadMetrics.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cstring>
#include <utility>

ReadMetrics::~ReadMetrics() = default;

void ReadMetrics::handleReadPair(Read* read, Read*, const std::string& refBases, Locus refStart)
{
    handleRead(read, refBases, refStart);
}

ReadMetricsFactory::~ReadMetricsFactory() = default;

ReadMetricsAlgo::ReadMetricsAlgo(const AlgoContext& ctx, const char* name) : Algo(ctx, name)
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
}

ReadMetricsAlgo::~ReadMetricsAlgo() = default;

bool ReadMetricsAlgo::setUp(int argc, char** argv, const MetricsStageForm& form, const MetricsOptionDeclarer& declare,
                            const std::function<void()>& beforeOutput)
{
    MetricsArguments args = parseMetricsArguments(*ctx_, argc, argv, form, declare);
    if (args.help) {
        // Added to the traversal mode already set. No output has been opened at this point, and
        // the caller must return without adding factories.
        supportedModes_ |= 1u << RUN_HELP;
        return false;
    }
    declareOptionFiles(*args.table);
    if (beforeOutput)
        beforeOutput();
    outputPath_ = args.outputPath;
    declareOutput(outputPath_);
    outputFile_.open(outputPath_);
    outputFile_.write(args.headerLine + "\n");
    return true;
}

void ReadMetricsAlgo::addFactory(ReadMetricsFactory* factory)
{
    factories_.emplace_back(factory);
    metrics_.emplace_back(factory->create());
}

void ReadMetricsAlgo::merge(const Shard&, Algo::Result* result) { mergeResult(result); }

void ReadMetricsAlgo::mergeResult(Algo::Result* result)
{
    // Ownership is taken first, so the result is also freed when a merge throws.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    ALWAYS_ASSERT(r->metrics.size() == metrics_.size());
    for (size_t i = 0; i < metrics_.size(); ++i)
        metrics_[i]->merge(*r->metrics[i]);
}

Algo::Engine* ReadMetricsAlgo::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void ReadMetricsAlgo::writeTables()
{
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> lines;
    for (const auto& m : metrics_) {
        m->finalize();
        // A negative table count would turn into a huge size_t, so it is treated as zero.
        const size_t n = (size_t)std::max(m->nType(), 0);
        titles.clear();
        m->getTitles(titles);
        if (titles.size() != n)
            throw RuntimeError("titles.size() != nType");
        lines.clear();
        m->getTextOutputs(lines);
        if (lines.size() != titles.size())
            throw RuntimeError("lines.size() != nType");
        // One write per accumulator, after both size checks. A title T with rows a and b becomes
        // the lines T, a, b and an empty one.
        std::string text;
        for (size_t t = 0; t < n; ++t) {
            text += titles[t];
            text += '\n';
            for (const std::string& row : lines[t]) {
                text += row;
                text += '\n';
            }
            text += '\n';
        }
        outputFile_.write(text);
    }
}

void ReadMetricsAlgo::done()
{
    try {
        writeTables();
        // The commit sits inside the try, so a failure here abandons the file too.
        outputFile_.commit(name_);
    } catch (...) {
        // The driver exits without destroying stages: no partial table may stay.
        outputFile_.abandon();
        throw;
    }
    // Accumulators go before the factories, since they may point to settings the factories hold.
    metrics_.clear();
    factories_.clear();
}

ReadMetricsAlgo::Result::~Result() = default;

ReadMetricsAlgo::Engine::Engine(const AlgoContext& ctx, ReadMetricsAlgo& algo) : Algo::Engine(ctx, algo), stage_(algo)
{
}

ReadMetricsAlgo::Engine::~Engine() = default;

void ReadMetricsAlgo::Engine::init()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    Algo::Engine::init();
    metrics_.clear();
    for (const auto& f : stage_.factories())
        metrics_.emplace_back(f->create());
}

void ReadMetricsAlgo::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    const Locus windowStart = stepReadStart(ctx_->shard, begin);
    std::vector<Read*> reads;
    ctx_->reads->fetch(begin, end, stage_.readFlagMask(), reads);

    // Pairing sees every fetched read, also those an earlier step handed over.
    std::vector<Read*> unpaired(reads);
    std::vector<std::pair<Read*, Read*>> pairs;
    extractOverlappingMatePairs(unpaired, pairs);
    // Stored both ways, so a read kept below finds its mate even when that mate started in an
    // earlier step and is filtered out.
    for (const auto& [first, second] : pairs) {
        mateOf_[first] = second;
        mateOf_[second] = first;
    }

    Locus maxEnd = 0;
    size_t kept = 0;
    for (Read* r : reads) {
        // This keeps a read from being counted twice: with windowStart 1000, a read from 980 to
        // 1080 is skipped here and one starting at 1000 is kept. The kept reads are packed to the
        // front in their fetched order.
        if (r->pos < windowStart)
            continue;
        reads[kept++] = r;
        maxEnd = std::max(maxEnd, r->end);
    }
    reads.resize(kept);
    handleReads(reads, windowStart, end, maxEnd);
    // The keys are pointers to this step's reads and must not be looked up in a later one.
    mateOf_.clear();
}

void ReadMetricsAlgo::Engine::exec_no_coor()
{
    std::vector<Read*> reads;
    ctx_->reads->fetchAll(stage_.readFlagMask(), reads);
    // The made-up span 0 to 1 gets past the empty-span test in handleReads. The mate map is empty
    // here, so every mate is null.
    handleReads(reads, 0, 1, 1);
}

void ReadMetricsAlgo::Engine::handleReads(std::vector<Read*>& reads, Locus windowStart, Locus, Locus maxEnd)
{
    if (reads.empty() || maxEnd <= windowStart)
        return;
    Locus refStart = windowStart;
    const char* contig = ctx_->shard.contig;
    const bool mapped =
        stage_.readsReference() && ctx_->reference && contig && std::strcmp(contig, "NO_COOR") != 0;
    if (mapped) {
        // From the kept reads' smallest start, not windowStart: at an
        // interval's first step windowStart may lie far before every read.
        refStart = maxEnd;
        for (const Read* r : reads)
            refStart = std::min(refStart, r->pos);
    }
    // Zero-filled anew each time, so no bases of an earlier step remain. Mapped reads spanning
    // 5000-5100 and 5040-5140 give refStart 5000 and 140 bytes.
    refBases_.assign(maxEnd - refStart, '\0');
    if (mapped && maxEnd > refStart &&
        ctx_->reference->fetch(contig, refStart, maxEnd, refBases_.data()) < 0)
        throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n", stage_.name().c_str(),
                                       contig, refStart + 1, maxEnd));

    for (Read* r : reads) {
        auto it = mateOf_.find(r);
        Read* mate = it == mateOf_.end() ? nullptr : it->second;
        for (const auto& m : metrics_)
            m->handleReadPair(r, mate, refBases_, refStart);
    }
}

Algo::Result* ReadMetricsAlgo::Engine::done()
{
    auto* r = new Result;
    // The accumulators change owner without a copy; the stage frees them in mergeResult.
    r->metrics = std::move(metrics_);
    metrics_.clear();
    return r;
}
