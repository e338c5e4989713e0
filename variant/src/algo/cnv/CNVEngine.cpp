/*
 * Counts, for one shard at a time, how many reads of each sample overlap each target. exec handles
 * one step of the shard: it fetches the reads, moves a cursor past targets that lie behind the
 * step and lets countReads fill a sparse table, which done hands over as a Result. The cursor
 * moves forward only within a contig, so steps must come in ascending order, and init resets it
 * between shards.
 */
#include "algo/cnv/CNV.h"

#include "algo/cnv/cnv_internal.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

// Steps ending this far before the next target skip their reads.
constexpr Locus kTargetGap = 1000;

} // namespace

// Copies the stage's maps and sizes, so the stage's target and sample lists must be complete
// before an engine is made. The stage must also outlive it, as stage_ is a reference.
CNV::Engine::Engine(const AlgoContext& ctx, CNV& stage)
    : Algo::Engine(ctx, stage), stage_(stage), numSamples_((int32_t)stage.numSamples),
      numTargets_((int32_t)stage.numTargets), sampleMap_(stage.sampleIndex), targetMap_(stage.targetIndex)
{
}

void CNV::Engine::init()
{
    Algo::Engine::init();
    counts_.clear();
    withoutSample_ = 0;
    cursor_ = 0;
    contig_.clear();
    contigList_ = nullptr;
}

void CNV::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    static Timer* fetchReadsTimer = getTimer("fetch_reads");
    static Timer* initialLocationTimer = getTimer("initial_location");
    static Timer* findIntervalTimer = getTimer("find_interval");
    const int64_t n = cnv::fetchStep(*ctx_, stage_.name(), stage_.noReadInput, stage_.readFlagMask, begin, end, ref_,
                                     reads_, fetchReadsTimer);
    if (n < 1)
        return;
    const char* contig = ctx_->shard.contig;
    const Locus stop = begin + (Locus)n;
    // Compares the text, not the pointer. contigIndex_ translates positions in this contig's list
    // into indices over all targets, which key counts_.
    if (contig_ != contig) {
        auto at = stage_.contigTargets.find(contig);
        contigList_ = at == stage_.contigTargets.end() ? nullptr : &at->second;
        contigIndex_.clear();
        if (contigList_)
            for (const IntervalList::Target& t : *contigList_)
                contigIndex_.push_back(targetMap_.at(t.name));
        cursor_ = 0;
        contig_ = contig;
    }
    if (!contigList_ || contigList_->empty())
        return;
    const std::vector<IntervalList::Target>& list = *contigList_;
    {
        TimerScope scope(initialLocationTimer);
        // Stops at the last target at the latest, so list[cursor_] stays valid below.
        while (cursor_ + 1 < list.size() && list[cursor_].end <= begin)
            ++cursor_;
    }
    // With stop at 5000, a target starting at 6000 is still examined and one at 6001 is not. The
    // first test keeps the difference from dropping below zero.
    if (list[cursor_].start > stop && list[cursor_].start - stop > kTargetGap)
        return;
    TimerScope scope(findIntervalTimer);
    countReads(reads_, begin);
    reads_.clear();
}

void CNV::Engine::countReads(const std::vector<Read*>& reads, Locus begin)
{
    const std::vector<IntervalList::Target>& list = *contigList_;
    for (const Read* read : reads) {
        if (read->len == 0 || read->pos == read->end)
            continue;
        // Counted in the step where it starts.
        if (read->pos < begin)
            continue;
        const char* sample = read->readGroup ? read->readGroup->sample : nullptr;
        auto column = sample ? sampleMap_.find(sample) : sampleMap_.end();
        // Tallied before any target is looked at, so these reads count here even if they overlap
        // none.
        if (column == sampleMap_.end()) {
            ++withoutSample_;
            continue;
        }
        for (uint32_t k = cursor_; k < list.size(); ++k) {
            const IntervalList::Target& t = list[k];
            // Intervals are half-open: for a target 100-200, a read 50-100 ends the scan, 190-240
            // counts and 200-250 does not. Breaking here needs targets sorted by start.
            if (read->end <= t.start)
                break;
            if (read->pos < t.end) {
                std::vector<int32_t>& cell = counts_[contigIndex_[k]];
                // A row is created at the first hit, so targets without reads have no entry.
                if (cell.empty())
                    cell.assign((size_t)numSamples_, 0);
                // The scan goes on after a hit: a read spanning two targets adds one to each.
                ++cell[(size_t)column->second];
            } else if (k == cursor_ && cursor_ + 1 < list.size()) {
                // Reads come in start order: no later read reaches this target.
                ++cursor_;
            }
        }
    }
}

Algo::Result* CNV::Engine::done()
{
    auto* r = new CNV::Result;
    r->counts = std::move(counts_);
    r->withoutSample = withoutSample_;
    // A moved-from map has unspecified content, so it is cleared before the next shard.
    counts_.clear();
    withoutSample_ = 0;
    return r;
}
