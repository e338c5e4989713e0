/*
 * Walks a shard in steps and gathers evidence for long-read structural variants: parsed
 * alignments, binned coverage, read lengths and how far reads differ from the reference. init()
 * sizes and zeroes the per-shard state, exec() adds one step to it, and done() moves it into a
 * Result. A read can span several steps, so records and lengths take it at the step holding its
 * start, while coverage counts it in a bin at the first step that meets it there.
 */
#include "algo/sv/longread/LongReadSV.h"

#include "algo/sv/longread/SvReadFloors.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reference/Interval.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether a base of [x, wb) was traversed before the step that starts at wb:
// inside an interval every base before wb was; at an interval's start only
// the previous interval of the same contig can reach back past x.
bool traversedBefore(const Shard& shard, Locus x, Locus wb)
{
    if (x >= wb)
        return false;
    const Interval* region = shard.region;
    if (!region || wb != region->start)
        return true;
    const Interval* previous = shard.previousRegion;
    // With x = 200 and wb = 250, a previous interval ending at 230 has covered 200 to 229, so the
    // answer is true; one ending at 200 gives false.
    return previous && previous->contig && region->contig && strcmp(previous->contig, region->contig) == 0 &&
           previous->end > x;
}

} // namespace

void SvReadDifferences::add(const Read& read, double share)
{
    const BAMRead* record = dynamic_cast<const BAMRead*>(&read);
    const uint8_t* nm = record ? variant::bam1_aux_find(&record->bam, "NM") : nullptr;
    // A read without NM enters neither counter, so reads stays the right denominator for above.
    if (!nm)
        return;
    const int32_t n = variant::bam1_aux_to_int(nm);
    uint64_t bases = 0;
    for (uint32_t i = 0; i < read.n_cigar_op; ++i) {
        const uint32_t word = read.cigarWord(i), op = word & 0xf;
        // M, I, = and X: the read's aligned and inserted bases, without clips or deletions.
        if (op == 0 || op == 1 || op == 7 || op == 8)
            bases += word >> 4;
    }
    if (n < 0 || bases == 0)
        return;
    ++reads;
    // With share 0.1 and 1000 bases, an NM of 120 exceeds 100 and counts.
    above += (double)n > share * (double)bases;
}

void SvReadDifferences::add(const SvReadDifferences& other)
{
    reads += other.reads;
    above += other.above;
}

LongReadSV::Engine::Engine(const AlgoContext& ctx, LongReadSV& algo)
    : Algo::Engine(ctx, algo), Param(algo.param()), sampleDifferences_(algo.samplesReadDifferences()),
      floors_(algo.readFloors())
{
    if (ctx.reference)
        ctx.reference->getContigs(contigs_.list, contigs_.index);
}

LongReadSV::Engine::~Engine() = default;

void LongReadSV::Engine::init()
{
    Algo::Engine::init();
    records_.clear();
    const uint64_t bin = (uint64_t)coverage_bin, b = ctx_->shard.begin, e = ctx_->shard.end;
    firstBin_ = b / bin;
    // coverage_bin must not be zero. With bins of 100, shard [250, 501) gives firstBin_ 2 and 5 -
    // 2 + 1 = 4 counters, for bins 2 to 5; an empty shard gets none.
    coverage_.assign(e > b ? (size_t)((e - 1 + bin - 1) / bin - firstBin_ + 1) : 0, 0);
    lengthSum_ = 0;
    readCount_ = 0;
    differences_ = SvReadDifferences();
}

bool LongReadSV::Engine::parseRead(const Read& read, ReadAlignment& out) const
{
    ReadParseSettings settings;
    settings.minSvSize = min_sv_size;
    settings.contigIndex = &contigs_.index;
    settings.algoName = algo_->name().c_str();
    return ::parseRead(read, out, settings);
}

void LongReadSV::Engine::countCoverage(const Read& read, Locus wb, Locus we)
{
    const Locus lo = std::max(read.pos, wb), hi = std::min(read.end, we);
    if (lo >= hi)
        return;
    const uint64_t bin = (uint64_t)coverage_bin;
    // With bins of 100, a read over [130, 420) and a step [250, 400) give k = 2 and kEnd = 4. Bin
    // 2 was already counted from base 200 on by an earlier step, so only bin 3 is raised; without
    // that check the read would count twice in bin 2.
    uint64_t k = lo / bin;
    const uint64_t kEnd = (hi + bin - 1) / bin;
    // Only the first bin can reach back before the step.
    if (traversedBefore(ctx_->shard, std::max<Locus>(read.pos, (Locus)(k * bin)), wb))
        ++k;
    for (; k < kEnd; ++k)
        if (k >= firstBin_ && k - firstBin_ < coverage_.size())
            ++coverage_[k - firstBin_];
}

void LongReadSV::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    if (sampleDifferences_) {
        reads_.clear();
        ctx_->reads->fetch(begin, end, read_flag_mask, reads_);
        for (const Read* r : reads_)
            if (r->pos >= begin && r->pos < end && r->qual >= min_map_qual)
                differences_.add(*r, 1 - min_clip_identity);
    }
    // From stage 1 on, at most the difference counts are gathered; records and coverage stay as
    // init() left them.
    if (stage >= 1)
        return;
    // Sampled: these run once a step, and timing each call takes two system calls.
    static Timer* const fetchTimer = getTimer("fetch");
    static Timer* const coverageTimer = getTimer("coverage");
    static Timer* const parseTimer = getTimer("parseRead");
    reads_.clear();
    {
        SampledTimerScope scope(fetchTimer);
        ctx_->reads->fetch(begin, end, read_flag_mask, reads_);
    }
    // Fetching alone, for timing it.
    if (debug == 255)
        return;
    {
        SampledTimerScope scope(coverageTimer);
        // Reads starting before this step count too, clamped to the part inside both step and
        // shard.
        const Locus wb = std::max(ctx_->shard.begin, begin), we = std::min(ctx_->shard.end, end);
        for (const Read* r : reads_)
            if (r->qual >= min_map_qual)
                countCoverage(*r, wb, we);
    }
    SampledTimerScope scope(parseTimer);
    uint64_t n = 0, sum = 0;
    for (const Read* r : reads_) {
        if (r->pos < begin || r->pos >= end)
            continue;
        // Every read the calling may fetch, once: the step holding its start.
        if (floors_)
            floors_->note(*r);
        // Tested after the floors, so they also see reads of low mapping quality.
        if (r->qual < min_map_qual)
            continue;
        ++n;
        differences_.add(*r, 1 - min_clip_identity);
        int32_t leading, trailing;
        r->hardClipLengths(leading, trailing);
        // Hard-clipped bases are absent from the stored sequence, so they are added back: 200 +
        // 300 + 9500 gives 10000.
        sum += (uint64_t)leading + (uint64_t)trailing + (uint64_t)r->len;
        ReadAlignment record;
        // A read that yields no record still counts in the length sum and read count.
        if (parseRead(*r, record))
            records_.push_back(std::move(record));
    }
    lengthSum_ += sum;
    readCount_ += n;
}

Algo::Result* LongReadSV::Engine::done()
{
    // The caller owns the result. The counters keep their values until init() resets them.
    auto* r = new Result;
    r->records = std::move(records_);
    r->coverage = std::move(coverage_);
    r->lengthSum = lengthSum_;
    r->readCount = readCount_;
    r->differences = differences_;
    records_.clear();
    coverage_.clear();
    return r;
}
