/*
 * Runs one walker thread's share of the genome walk. The walker copies the reference and the read
 * cache it was given, gets one engine per stage, and loops: take a shard, step the engines over
 * it, hand the results in. Reads flow from the cache, advanced just ahead of each step, into the
 * engines, whose results land in slots numbered like the stages. A failure is held until the
 * engines created so far have gone back to their stages, then rethrown.
 */
#include "driver/Walker.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>

#include "base/Assert.h"
#include "base/Exception.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "driver/Driver.h"
#include "driver/Sharder.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/cram/OpenAlignment.h"

namespace {

// The CRAM reference cache of this copy goes before the copy.
struct ReleaseReference {
    void operator()(FAHandle* f) const
    {
        releaseReferenceCache(f);
        delete f;
    }
};

// Local time with milliseconds; localtime_r because walkers run on pool threads.
std::string timeStamp()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    char buf[64];
    // strftime returns the length without the terminator, so the milliseconds are written over the
    // terminator. They are cut, not rounded, and padded: 45678 microseconds give ".045".
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(buf + n, sizeof buf - n, ".%03d", (int)(tv.tv_usec / 1000));
    return buf;
}

} // namespace

Walker::Walker(Sharder& sharder, const std::vector<Contig>& contigs, const std::map<std::string, uint32_t>& index,
               const DriverOptions& opts, std::vector<Algo*> stages, thread_coop& pool, int32_t walkerIndex)
    : sharder_(sharder),
      contigs_(contigs),
      index_(index),
      opts_(opts),
      stages_(std::move(stages)),
      pool_(pool),
      walkerIndex_(walkerIndex)
{
}

void Walker::walk() const
{
    // Declared before the read cache so that it is destroyed after it: the cache's clone is given
    // a pointer to this copy.
    std::unique_ptr<FAHandle, ReleaseReference> reference;
    if (opts_.referenceHandle)
        reference.reset(new FAHandle(*opts_.referenceHandle));
    std::unique_ptr<ReadCache> reads;
    if (opts_.readCache)
        reads.reset(opts_.readCache->clone(reference.get()));
    if (!reference && !reads)
        throw InvalidArgument("No read input or reference file set");

    AlgoContext ctx;
    ctx.runMode = opts_.runMode;
    ctx.reference = reference.get();
    ctx.reads = reads.get();
    ctx.intervals = opts_.intervals;
    ctx.commandLine = opts_.commandLine;
    ctx.tempDir = opts_.runDirectory;
    ctx.pool = &pool_;

    // Filled one by one inside the try. If the third stage's createEngine throws, two engines are
    // listed, still at the positions of their stages, and just those two are released below.
    std::vector<Algo::Engine*> engines;
    std::exception_ptr failure;
    try {
        for (Algo* a : stages_)
            engines.push_back(a->createEngine(ctx));
        walkShards(ctx, reads.get(), engines);
    } catch (...) {
        failure = std::current_exception();
    }
    // Engines go back to their stages however the walk ended, here rather
    // than in a destructor: handing back closes their part writers, which
    // may fail. The first failure is the walk's.
    for (size_t i = 0; i < engines.size(); ++i) {
        // Each release has its own try, so that one failing stage does not keep the later engines
        // from being returned.
        try {
            stages_[i]->releaseEngine(engines[i]);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Walker::walkShards(AlgoContext& ctx, ReadCache* reads, const std::vector<Algo::Engine*>& engines) const
{
    // A reference into the context, so next() writes the new shard straight to where the engines'
    // context shows it.
    Shard& s = ctx.shard;
    uint64_t loadedBefore = 0;
    while (sharder_.next(s, walkerIndex_)) {
        TimeSnapshot t0;
        // Taken after next() returns, and the closing snapshot before handIn(), so waiting for a
        // shard or for room in the output does not count as the shard's time.
        takeTimeSnapshot(t0);
        const double received = opts_.progressLevel > 1 ? wallSeconds() : 0;
        const std::string stamp = timeStamp();
        if (reads)
            reads->setContig(s.contig);
        auto cit = index_.find(s.contig);
        ALWAYS_ASSERT(cit != index_.end());
        ctx.contig = &contigs_[cit->second];

        // A slot stays null for a stage without a result. A skipped NO_COOR shard is still handed
        // in, all null, because the output cursor only passes shards it has received.
        std::vector<Algo::Result*> results(stages_.size(), nullptr);
        if (strcmp(s.contig, "NO_COOR") != 0) {
            // After a failure elsewhere the shard is left unfinished: nothing will merge it.
            if (!walkMappedShard(ctx, reads, engines, results))
                break;
        } else if (!opts_.skipNoCoor) {
            walkUnmappedShard(reads, engines, results);
        }

        TimeSnapshot t1;
        takeTimeSnapshot(t1);
        long shardReads = 0;
        if (reads) {
            // The cache's counter runs on over the whole walk; the shard's reads are the growth
            // since the previous shard.
            shardReads = (long)(reads->loaded - loadedBefore);
            loadedBefore = reads->loaded;
        }
        if (opts_.progressLevel > 1)
            reportShard(s, received, (double)(t1.real - t0.real) / 1e6, shardReads, stamp);
        sharder_.handIn(s, std::move(results), t1.user - t0.user, t1.sys - t0.sys);
        pool_.run(0);
    }
}

bool Walker::walkMappedShard(AlgoContext& ctx, ReadCache* reads, const std::vector<Algo::Engine*>& engines,
                             std::vector<Algo::Result*>& results) const
{
    static Timer* advanceTimer = getTimer("advance");
    const Shard& s = ctx.shard;
    // Both bounds start at the shard's end and only move outwards, so the range to fetch never
    // stops short of the shard unless the contig does.
    Locus lo = s.end, hi = s.end;
    for (Algo::Engine* e : engines) {
        e->init();
        lo = std::min(lo, e->windowBegin());
        hi = std::max(hi, e->windowEnd());
    }
    const Contig& contig = *ctx.contig;
    // The cache holds the union of the engines' windows.
    Locus window = std::max(contig.start, lo);
    const Locus fetchEnd = std::min(contig.end, hi);
    // The position has 64 bits, so adding a step near the top of the coordinate range cannot wrap
    // and restart the loop. The failure flag is read between steps, which lets a long shard stop
    // early.
    for (uint64_t pos = s.begin; pos < s.end && !sharder_.failed(); pos += opts_.stepSize) {
        Locus stepEnd = (Locus)std::min<uint64_t>(s.end, pos + opts_.stepSize);
        if (reads) {
            // Keeps the same lookahead past each step as the widest window has past the shard.
            // With a shard ending at 2000, fetchEnd 2100 and a step ending at 1300, the target is
            // 1400; the last step reaches fetchEnd itself.
            Locus target = fetchEnd - s.end + stepEnd;
            SampledTimerScope t(advanceTimer);
            if (window < target)
                reads->advance(window, target);
        }
        for (Algo::Engine* e : engines)
            e->exec((Locus)pos, stepEnd);
        // Engines may move their windows during exec, so the begins are asked again. The lowest
        // one starts the next advance, since some engine still needs data from there.
        window = fetchEnd;
        for (Algo::Engine* e : engines)
            window = std::min(window, e->windowBegin());
    }
    // The loop also ends early on a failure, so done() must not be called on engines that saw just
    // part of the shard.
    if (sharder_.failed())
        return false;
    for (size_t i = 0; i < engines.size(); ++i)
        results[i] = engines[i]->done();
    return true;
}

void Walker::walkUnmappedShard(ReadCache* reads, const std::vector<Algo::Engine*>& engines,
                               std::vector<Algo::Result*>& results) const
{
    static Timer* noCoorTimer = getTimer("exec_no_coor");
    // Unmapped batches (exec_no_coor) come with the read cache.
    for (size_t i = 0; i < engines.size(); ++i)
        if (!stages_[i]->ignoreNoCoor())
            engines[i]->init();
    if (reads) {
        TimerScope t(noCoorTimer);
        // Each batch goes to all the engines that take unmapped reads before the next is fetched.
        // Stages that ignore them get neither init() nor done(), and their result slots stay null.
        while (reads->fetchUnmapped(100000) > 0)
            for (size_t i = 0; i < engines.size(); ++i)
                if (!stages_[i]->ignoreNoCoor())
                    engines[i]->exec_no_coor();
    }
    for (size_t i = 0; i < engines.size(); ++i)
        if (!stages_[i]->ignoreNoCoor())
            results[i] = engines[i]->done();
}

void Walker::reportShard(const Shard& s, double received, double finished, long shardReads,
                         const std::string& stamp) const
{
    // Shifting by 20 turns bytes into whole MiB: 3221225472 becomes 3072. This is the peak of the
    // whole process, not of this shard.
    const int mem = (int)(peakRssBytes() >> 20);
    if (opts_.countsKnown)
        fprintf(stderr, "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, %ld reads, mem = %dM, timestamp %s\n",
                s.serial, s.contig, s.begin, s.end, received - sharder_.startTime(), finished, shardReads, mem,
                stamp.c_str());
    else
        fprintf(stderr, "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, mem = %dM, timestamp %s\n", s.serial,
                s.contig, s.begin, s.end, received - sharder_.startTime(), finished, mem, stamp.c_str());
}
