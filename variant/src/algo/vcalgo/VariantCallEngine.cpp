// The engine half of the caller base: the shard's temporary VCF and the gVCF
// reference blocks of the shard.
#include "algo/vcalgo/VariantCallAlgo.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/Exception.h"
#include "base/Redact.h"
#include "base/thread_coop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// headBlock.start while the shard's first block is not decided.
constexpr uint32_t kUndecided = 0xffffffffu;
const std::string kNoSample;

void emptyAt(GQBlock& b, uint32_t pos)
{
    b.clear();
    b.start = b.end = pos;
}

// GQ of one site: best minus second-best likelihood, phred-scaled,
// truncated toward zero and capped at 99.
int32_t siteGQ(const double* L, int32_t n)
{
    double best = -INFINITY, second = -INFINITY;
    for (int32_t g = 0; g <= n; ++g) {
        if (L[g] > best) {
            second = best;
            best = L[g];
        } else if (L[g] > second) {
            second = L[g];
        }
    }
    double gq = -10.0 * (second - best);
    // Also catches an infinite gap (a single genotype).
    if (!(gq < 99.0))
        return 99;
    return (int32_t)gq;
}

// [low, high) of the band holding gq: high is the first boundary above it.
void bandOf(const std::vector<int32_t>& bounds, int32_t gq, int32_t& low, int32_t& high)
{
    auto it = std::upper_bound(bounds.begin(), bounds.end(), gq);
    high = it == bounds.end() ? INT_MAX : *it;
    low = it == bounds.begin() ? 0 : *(it - 1);
}

} // namespace

void refSiteValues(const double* likelihoods, int32_t n, int32_t* out)
{
    out[0] = siteGQ(likelihoods, n);
    const double best = *std::max_element(likelihoods, likelihoods + n + 1);
    for (int32_t g = 0; g <= n; ++g) {
        const double v = std::round(-10.0 * (likelihoods[g] - best));
        if (std::isnan(v) || v >= 2147483647.0)
            out[g + 1] = INT_MAX;
        else
            out[g + 1] = v <= -2147483648.0 ? INT_MIN : (int32_t)v;
    }
}

uint64_t VariantCallAlgo::Result::size() const
{
    uint64_t n = 1024;
    if (head.start < head.end)
        n += 16ull * (head.end - head.start);
    if (tail.start < tail.end)
        n += 16ull * (tail.end - tail.start);
    return n;
}

VariantCallAlgo::Engine::Engine(const AlgoContext& ctx, VariantCallAlgo& stage)
    : Algo::Engine(ctx, stage),
      header(&stage.header),
      annotators(&stage.annotators),
      samples(&stage.samples),
      sampleReadIndex(&stage.sampleReadIndex),
      readSampleColumn(&stage.readSampleColumn),
      outputPath(stage.outputPath),
      callConf(stage.callConf),
      emitConf(stage.emitConf),
      emitMode(stage.emitMode),
      genotypeModel(stage.genotypeModel),
      varTypes(stage.varTypes),
      gqBands(&stage.gqBands),
      priors(stage.priors),
      stage_(stage)
{
    try {
        if (stage.writer) {
            shardWriter = stage.writer->newResult();
            async_ = ctx.pool && ctx.pool->threadCount() > 1;
        }
        if (stage.dbsnp)
            dbsnp = new VCFCache(*stage.dbsnp);
        if (stage.given)
            given = new VCFCache(*stage.given);
    } catch (...) {
        delete shardWriter;
        delete dbsnp;
        throw;
    }
}

VariantCallAlgo::Engine::~Engine()
{
    delete shardWriter;
    delete dbsnp;
    delete given;
}

void VariantCallAlgo::Engine::init()
{
    Algo::Engine::init();
    const Shard& s = ctx_->shard;
    if (shardWriter) {
        std::string base = outputPath == "-" ? "stdout" + std::to_string(getpid()) : outputPath;
        tempPath = tempfile(base, 0);
        shardWriter->open(tempPath);
        // The part's compression and index entries wait for blocks on the pool.
        if (async_)
            shardWriter->setAsync(ctx_->pool);
        shardWriter->startContig(s.contig);
    }
    emptyAt(block, 0);
    emptyAt(headBlock, kUndecided);
    if (dbsnp)
        dbsnp->seekContig(s.contig);
    if (given)
        given->seekContig(s.contig);
}

void VariantCallAlgo::Engine::writeRecord(VariantContext& record)
{
    if (!shardWriter)
        return;
    uint32_t start = (uint32_t)record.POS, end = (uint32_t)record.end;
    record.write(shardWriter->out, *samples);
    checkWritten(start, end);
}

void VariantCallAlgo::Engine::writeBlock(GQBlock& block)
{
    if (!shardWriter)
        return;
    // Blocks outnumber records by far in gVCF mode: no record is built.
    blockLine_.clear();
    appendRefBlockLine(blockLine_, block, ctx_->shard.contig, *samples, samples->empty() ? kNoSample : samples->front());
    (void)shardWriter->out->write(blockLine_.data(), blockLine_.size());
    checkWritten(block.start, block.end);
}

void VariantCallAlgo::Engine::checkWritten(uint32_t start, uint32_t end)
{
    IOHandle* out = shardWriter->out;
    // One message, not a line per failing thread before it.
    if (out->error())
        throw RuntimeError(algo_->name() + ": failed to write to temp file " + redactSecrets(tempPath) + ": " +
                           out->strerror());
    shardWriter->indexCache.add(start, end);
}

void VariantCallAlgo::Engine::flushGQBlock()
{
    uint32_t end = block.end;
    if (headBlock.start == kUndecided) {
        // The shard's first block travels with the result, for the writer to
        // join with the previous shard's last one.
        headBlock.clear();
        swap(headBlock, block);
    } else if (block.start < block.end) {
        writeBlock(block);
    }
    emptyAt(block, end);
}

bool VariantCallAlgo::Engine::startRefSites(uint32_t& begin, uint32_t end, size_t& skip)
{
    skip = 0;
    if (block.start > block.end) {
        // After a record: sites under it are not reference sites.
        if (end <= block.start)
            return false;
        block.end = block.start;
        block.bases.clear();
        if (begin < block.start) {
            skip = block.start - begin;
            begin = block.start;
        } else if (begin > block.start) {
            block.start = block.end = begin;
        }
    } else {
        if (end <= block.end)
            return false;
        if (block.end < begin) {
            if (block.start < block.end)
                flushGQBlock();
            block.start = block.end = begin;
        } else if (begin < block.end) {
            skip = block.end - begin;
            begin = block.end;
        }
    }
    return true;
}

void VariantCallAlgo::Engine::addRefSite(uint32_t p, const int32_t* values, int32_t depth, uint8_t base, int32_t n)
{
    const int32_t gq = values[0];
    if (gq < block.bandLow || gq >= block.bandHigh) {
        block.end = p;
        if (block.start < block.end)
            flushGQBlock();
        bandOf(*gqBands, gq, block.bandLow, block.bandHigh);
        block.start = p;
    }
    block.GQs.push_back(gq);
    block.DPs.push_back(depth);
    if (block.minPL.empty())
        block.minPL.assign((size_t)n + 1, INT_MAX);
    for (int32_t g = 0; g <= n && (size_t)g < block.minPL.size(); ++g)
        block.minPL[g] = std::min(block.minPL[g], values[g + 1]);
    block.bases.push_back(base);
}

void VariantCallAlgo::Engine::addRefSites(uint32_t begin, uint32_t end, const char* bases, const int32_t* depths,
                                          const double* likelihoods, int32_t n)
{
    size_t skip;
    if (!startRefSites(begin, end, skip))
        return;
    bases += skip;
    depths += skip;
    likelihoods += skip * (size_t)(n + 1);
    siteValues_.resize((size_t)n + 2);
    for (uint32_t p = begin; p < end; ++p, ++bases, ++depths, likelihoods += n + 1) {
        refSiteValues(likelihoods, n, siteValues_.data());
        addRefSite(p, siteValues_.data(), *depths, (uint8_t)*bases, n);
    }
    block.end = end;
}

void VariantCallAlgo::Engine::addRefSiteValues(uint32_t begin, uint32_t end, const char* bases,
                                               const int32_t* depths, const int32_t* values, int32_t n)
{
    size_t skip;
    if (!startRefSites(begin, end, skip))
        return;
    bases += skip;
    depths += skip;
    values += skip * (size_t)(n + 2);
    for (uint32_t p = begin; p < end; ++p, ++bases, ++depths, values += n + 2)
        addRefSite(p, values, *depths, (uint8_t)*bases, n);
    block.end = end;
}

void VariantCallAlgo::Engine::writeSite(VariantContext& record, uint8_t endBase)
{
    if (block.start < block.end)
        flushGQBlock();
    else if (headBlock.start == kUndecided)
        emptyAt(headBlock, (uint32_t)record.POS);
    writeRecord(record);
    // start > end: reference sites before the record's end are skipped.
    block.clear();
    block.start = (uint32_t)record.end;
    block.end = (uint32_t)record.POS;
    block.bases.assign(1, endBase);
}

Algo::Result* VariantCallAlgo::Engine::done()
{
    const Shard& s = ctx_->shard;
    // Only at an interval end is the open block complete; inside an interval
    // the writer joins it with the next shard's first block.
    if (block.start < block.end && s.region && s.end == s.region->end)
        flushGQBlock();
    if (headBlock.start == kUndecided) {
        if (block.start < block.end) {
            emptyAt(headBlock, block.start);
        } else {
            emptyAt(headBlock, s.end);
            emptyAt(block, s.end);
        }
    }
    if (block.start > block.end) {
        // The state after a record is handed over as an empty block at the
        // record's end: the writer's block joining needs start <= end. Only
        // gVCF output lets a record past the shard end cover the next
        // shard's sites; elsewhere no record of the next shard is dropped.
        uint32_t at = emitMode == EMIT_GVCF ? block.start : std::min<uint32_t>(block.start, s.end);
        emptyAt(block, at);
    }
    if (!shardWriter)
        return nullptr;
    auto r = std::make_unique<Result>();
    r->tempPath = tempPath;
    swap(r->head, headBlock);
    swap(r->tail, block);
    shardWriter->endContig(r.get());
    shardWriter->close();
    return r.release();
}
