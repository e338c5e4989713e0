/*
 * Cuts stretches of the genome into numbered shards, deals them to walker threads and merges their
 * results in region order. A walker loops over next and handIn; Merger runs beside the walkers and
 * passes results that lie behind the cursor to each stage's merge. One mutex guards the queues,
 * the cursor and the counts, while output_ wakes the merger and room_ wakes walkers held back
 * because too many results are waiting. An error given to fail makes both sides stop.
 */
#include "driver/Sharder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Assert.h"
#include "base/Exception.h"
#include "base/SystemInfo.h"
#include "base/thread_coop.h"
#include "driver/Driver.h"
#include "readdata/reference/Interval.h"

namespace {

bool isNoCoor(const char* contig) { return strcmp(contig, "NO_COOR") == 0; }

} // namespace

// There is at least one queue even for a thread count of 0 or less, so that next has a queue to
// index.
ShardScheduler::ShardScheduler(const DriverOptions& opts)
    : queues_(opts.threadCount > 0 ? opts.threadCount : 1),
      threadCount_(opts.threadCount > 0 ? opts.threadCount : 1),
      groupLen_(opts.traverseGroupLen),
      groupGap_(opts.traverseGroupGap),
      interPolicy_(opts.interStealPolicy),
      intraPolicy_(opts.intraStealPolicy)
{
}

ShardScheduler::~ShardScheduler() = default;

bool ShardScheduler::next(Shard& s, int32_t t)
{
    // The lock is held through fillGroup and nextInOrder as well, so serials are given out by one
    // thread at a time.
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative t means no queue of its own: the caller gets the queue whose front shard has the
    // lowest serial. If all are empty, t stays 0 and queue 0 is refilled.
    if (t < 0) {
        t = 0;
        const Shard* best = nullptr;
        for (int32_t i = 0; i < threadCount_; ++i)
            if (!queues_[i].empty() && (!best || queues_[i].front().serial < best->serial)) {
                best = &queues_[i].front();
                t = i;
            }
    }
    ALWAYS_ASSERT(t < threadCount_);
    std::deque<Shard>& q = queues_[t];
    // The own queue is used first, then a fresh group; stealing starts once no shards are left to
    // cut.
    if (!q.empty() || fillGroup(q)) {
        s = q.front();
        q.pop_front();
        return true;
    }

    int32_t victim = -1;
    if (interPolicy_ == 2) {
        int32_t nonEmpty = 0;
        for (const auto& v : queues_)
            nonEmpty += !v.empty();
        if (nonEmpty > 0) {
            // Picks among the non-empty queues alone. With queue lengths 0, 3, 0, 2 there are two
            // of them, and pick 1 counts past index 1 and settles on index 3.
            long pick = nrand48(rand_) % nonEmpty;
            for (int32_t i = 0; i < threadCount_; ++i)
                if (!queues_[i].empty() && pick-- == 0) {
                    victim = i;
                    break;
                }
        }
    } else {
        for (int32_t i = 0; i < threadCount_; ++i) {
            if (queues_[i].empty())
                continue;
            // Both comparisons are strict, so among queues of equal length the lowest index is
            // kept.
            if (victim < 0 || (interPolicy_ == 0 ? queues_[i].size() < queues_[victim].size()
                                                  : queues_[i].size() > queues_[victim].size()))
                victim = i;
        }
    }
    // Here every queue is empty and the stretches are used up, so the calling walker has no more
    // work.
    if (victim < 0)
        return false;
    std::deque<Shard>& v = queues_[victim];
    if (intraPolicy_ == 0) {
        s = v.front();
        v.pop_front();
    } else if (intraPolicy_ == 1) {
        s = v.back();
        v.pop_back();
    } else {
        size_t at = (size_t)nrand48(rand_) % v.size();
        s = v[at];
        v.erase(v.begin() + (ptrdiff_t)at);
    }
    return true;
}

// Fills an empty queue with neighbouring shards, so that one walker stays in one area. With
// groupLen_ 2000000 and touching shards of 1000000, the first gives a span of 1000000 and the
// second 2000000, which closes the group at two. Returns false when no shard is left.
bool ShardScheduler::fillGroup(std::deque<Shard>& q)
{
    q.clear();
    const char* contig = nullptr;
    int64_t groupBegin = 0, firstEnd = 0;
    for (;;) {
        Shard s;
        // pending_ holds a shard that was drawn but did not fit the last group; a null contig
        // marks it as empty. It already has a serial, so dropping it would leave the cursor
        // waiting for a result that never comes.
        if (pending_.contig) {
            s = pending_;
            pending_.contig = nullptr;
        } else if (!nextInOrder(s)) {
            break;
        }
        int64_t span;
        if (q.empty()) {
            contig = s.contig;
            groupBegin = s.begin;
            firstEnd = s.end;
            span = firstEnd - groupBegin;
        } else {
            // Same contig pointer: the contig list is the one owner of names.
            if (s.contig != contig || (int64_t)s.begin > firstEnd + groupGap_) {
                pending_ = s;
                break;
            }
            span = (int64_t)s.end - groupBegin;
        }
        q.push_back(s);
        // Unmapped reads have no positions to measure a span by, so their shard closes the group
        // at once.
        if (span >= groupLen_ || isNoCoor(s.contig))
            break;
    }
    return !q.empty();
}

Sharder::Sharder(const std::vector<Shard>& stretches, const DriverOptions& opts)
    : ShardScheduler(opts),
      stretches_(stretches),
      shardSize_(opts.shardSize),
      capacity_(opts.schedulerCapacity),
      memoryCapacity_(opts.schedulerMemoryCapacity),
      progressLevel_(opts.progressLevel),
      active_(threadCount_),
      startTime_(wallSeconds())
{
    // A zero shard size would cut empty shards without end.
    ALWAYS_ASSERT(shardSize_ > 0);
    // Low marks below 0 could never be reached and would strand waiting walkers.
    capacityLow_ = std::max<int32_t>(0, (int32_t)(capacity_ * 0.8));
    memoryLow_ = std::max<int64_t>(0, (int64_t)((double)memoryCapacity_ * 0.8));
    for (const Shard& s : stretches_)
        if (s.end > s.begin)
            totalBases_ += s.end - s.begin;
    // The code below reads the first and last stretch, so it needs at least one.
    if (stretches_.empty())
        return;

    size_t n = stretches_.size(), trailing = 0;
    while (trailing < n && isNoCoor(stretches_[n - 1 - trailing].contig))
        ++trailing;
    size_t start = 0;
    passLimit_ = n;
    // For regions chr1, chr2 and NO_COOR, trailing is 1: the first pass walks index 2, then the
    // second pass walks indexes 0 and 1. The cursor serial is -1 until then, because the first
    // serial of chr1 is not yet known. If none or all of the stretches are unmapped, one pass from
    // index 0 is enough.
    if (trailing > 0 && trailing < n) {
        // Unmapped reads are walked first so that their work overlaps the rest.
        start = n - trailing;
        secondPassLen_ = n - trailing;
        cursorSerial_ = -1;
    } else {
        cursorSerial_ = 0;
    }
    stretch_ = (int64_t)start;
    nextBegin_ = stretches_[start].begin;
    region_ = stretches_[start].regionIndex;
    // The cursor follows the output order and so starts at the first region, even when walking
    // starts at the last.
    cursorRegion_ = stretches_[0].regionIndex;
    // Each region has a half-open range of serials; an end of -1 means that its last shard has not
    // been cut yet.
    ranges_.assign((size_t)stretches_.back().regionIndex + 1, {0, -1});
    hasStretch_.assign(ranges_.size(), false);
    for (const Shard& s : stretches_) {
        ALWAYS_ASSERT(s.regionIndex >= 0 && (size_t)s.regionIndex < ranges_.size());
        hasStretch_[s.regionIndex] = true;
    }
    ranges_[region_].first = 0;
}

// Results are left here if the run failed before the merger took them.
Sharder::~Sharder()
{
    for (auto& kv : results_)
        for (Algo::Result* r : kv.second)
            delete r;
}

bool Sharder::next(Shard& s, int32_t t)
{
    if (failed())
        return false;
    // Read without the lock: a stale count only changes which queue is served.
    return ShardScheduler::next(s, active_.load(std::memory_order_relaxed) < 2 ? -1 : t);
}

void Sharder::fail(std::exception_ptr error)
{
    // The first error is kept, since later ones may just follow from it. Both conditions are
    // notified because the merger may be waiting on one and walkers on the other.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_)
        failure_ = error;
    failed_ = true;
    output_.notify_all();
    room_.notify_all();
}

std::exception_ptr Sharder::failure()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void Sharder::enterStretch(size_t index)
{
    stretch_ = (int64_t)index;
    nextBegin_ = stretches_[index].begin;
    // nextInOrder has already counted the shard it is returning, so nextSerial_ is both the end of
    // the old region's range and the start of the new one. Stretches of the same region go on in
    // one range.
    if (stretches_[index].regionIndex != region_) {
        ranges_[region_].second = nextSerial_;
        region_ = stretches_[index].regionIndex;
        ranges_[region_].first = nextSerial_;
    }
}

// Cuts the next shard; ShardScheduler calls it with the lock held. A stretch 0-2500000 with shard
// size 1000000 gives 0-1000000, 1000000-2000000 and 2000000-2500000.
bool Sharder::nextInOrder(Shard& s)
{
    if (stretch_ < 0)
        return false;
    const Shard& st = stretches_[(size_t)stretch_];
    s = st;
    s.begin = nextBegin_;
    s.serial = nextSerial_++;
    // The sum is made in 64 bits, so a large begin plus the shard size cannot wrap before it is
    // compared with the end.
    uint64_t nextBegin = (uint64_t)nextBegin_ + shardSize_;
    if (nextBegin < st.end) {
        nextBegin_ = (Locus)nextBegin;
        s.end = nextBegin_;
        return true;
    }
    s.end = st.end;
    size_t following = (size_t)stretch_ + 1;
    if (following < passLimit_) {
        enterStretch(following);
    } else if (secondPassLen_ > 0) {
        // The unmapped pass is over and the walk goes back to stretch 0. Now the first region's
        // serial is known and the cursor can be set: if the unmapped reads took serial 0 alone, it
        // goes from -1 to 1.
        passLimit_ = secondPassLen_;
        secondPassLen_ = 0;
        enterStretch(0);
        cursorRegion_ = region_;
        cursorSerial_ = ranges_[region_].first;
    } else {
        // The range is closed while the last shard is still to be walked, so advanceCursor will
        // see the region's end when that result arrives. The merger's exit test reads stretch_, so
        // it is woken to look again.
        stretch_ = -1;
        ranges_[region_].second = nextSerial_;
        output_.notify_one();
    }
    return true;
}

bool Sharder::beforeCursor(const Shard& s) const
{
    // A negative region means that the cursor has passed the last region, so every result left is
    // ready to merge.
    return cursorRegion_ < 0 || s.regionIndex < cursorRegion_ ||
           (s.regionIndex == cursorRegion_ && s.serial < cursorSerial_);
}

// Moves to the next shard in output order, which need not be the next serial. If unmapped reads
// took serial 0, chr1 1-3 and chr2 4-5, the cursor goes 1, 2, 3, 4, 5 and then to serial 0 of the
// unmapped region. After that both fields become -1.
void Sharder::advanceCursor()
{
    ++cursorSerial_;
    while (cursorSerial_ == ranges_[cursorRegion_].second) {
        // Regions without stretches (outside the given shards) have no serials.
        do
            ++cursorRegion_;
        while ((size_t)cursorRegion_ < ranges_.size() && !hasStretch_[cursorRegion_]);
        if ((size_t)cursorRegion_ >= ranges_.size()) {
            cursorRegion_ = -1;
            cursorSerial_ = -1;
            return;
        }
        cursorSerial_ = ranges_[cursorRegion_].first;
    }
}

void Sharder::printProgress(const Shard& s)
{
    uint64_t length = s.end > s.begin ? s.end - s.begin : 0;
    if (totalBases_ == 0) {
        basesDone_ += length;
        return;
    }
    uint64_t before = basesDone_ * 100 / totalBases_;
    basesDone_ += length;
    uint64_t now = basesDone_ * 100 / totalBases_;
    // Prints when a multiple of 5 percent is crossed: 9 to 11 prints (1 to 2), 11 to 14 does not.
    // Past this test now is at least 5, so the estimate below never divides by zero.
    if (now / 5 <= before / 5)
        return;
    double elapsed = wallSeconds() - startTime_;
    fprintf(stderr,
            "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, user %.1fs, sys %.1fs, "
            "output queue size %d\n",
            (int)now, s.contig, (int)(s.begin + 1), elapsed, elapsed / (double)now * (double)(100 - now),
            (int)(peakRssBytes() >> 20), (double)userUs_ / 1e6, (double)sysUs_ / 1e6, (int)results_.size());
}

void Sharder::handIn(const Shard& s, std::vector<Algo::Result*> results, uint64_t userUs, uint64_t sysUs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // active_ counts walkers that are not held in the wait below; it is raised again on leaving.
    --active_;
    for (Algo::Result* r : results)
        if (r)
            memoryInUse_ += (int64_t)r->size();
    userUs_ += userUs;
    sysUs_ += sysUs;
    if (progressLevel_ != 0)
        printProgress(s);

    // A result may close a gap for those already waiting behind it. With the cursor at 3 and
    // results 4 and 5 stored, handing in 3 moves the cursor to 6 in one go. If the new result is
    // ahead of the cursor, the loop stops at once.
    auto it = results_.emplace(s, std::move(results)).first;
    bool advanced = false;
    for (; it != results_.end() && cursorRegion_ >= 0; ++it) {
        if (beforeCursor(it->first))
            continue;
        if (it->first.regionIndex != cursorRegion_ || it->first.serial != cursorSerial_)
            break;
        advanceCursor();
        advanced = true;
    }
    if (advanced)
        output_.notify_one();

    // The last active walker and one at or behind the cursor never wait, so
    // the shard the cursor waits for is always being walked.
    room_.wait(lock, [&] {
        // A negative cursor serial means that the second pass has not begun or that all shards are
        // in; neither holds a walker back. Otherwise both the count and the bytes must be within
        // their limits.
        return failed() || active_ == 0 || cursorSerial_ < 0 || cursorSerial_ >= s.serial ||
               ((int64_t)results_.size() <= capacity_ && memoryInUse_ <= memoryCapacity_);
    });
    ++active_;
}

Merger::Merger(Sharder& sharder, std::vector<Algo*> stages) : sharder_(sharder), stages_(std::move(stages)) {}

void Merger::run()
{
    Sharder& sh = sharder_;
    std::unique_lock<std::mutex> lock(sh.mutex_);
    for (;;) {
        if (sh.failed())
            return;
        std::vector<std::pair<Shard, std::vector<Algo::Result*>>> taken;
        // Moves all ready results out under the lock and merges them after releasing it, so
        // walkers can hand in while stages merge.
        for (auto it = sh.results_.begin(); it != sh.results_.end() && sh.beforeCursor(it->first);) {
            taken.emplace_back(it->first, std::move(it->second));
            it = sh.results_.erase(it);
        }
        if (taken.empty()) {
            // No shard is left to cut and the cursor is past the last region, so nothing more can
            // arrive.
            if (sh.stretch_ < 0 && sh.cursorRegion_ < 0)
                return;
            sh.output_.wait(lock);
            continue;
        }
        lock.unlock();
        // Results taken but left unmerged by a failure are deleted here.
        struct Unmerged {
            std::vector<std::pair<Shard, std::vector<Algo::Result*>>>& taken;
            ~Unmerged()
            {
                for (auto& kv : taken)
                    for (Algo::Result* r : kv.second)
                        delete r;
            }
        } unmerged{taken};
        for (auto& [shard, results] : taken) {
            if (sh.failed())
                return;
            int64_t merged = 0;
            for (size_t i = 0; i < results.size() && i < stages_.size(); ++i) {
                Algo::Result* r = results[i];
                if (!r)
                    continue;
                // merge takes over the result, so the slot is cleared first; otherwise Unmerged
                // would delete it again if merge threw. Its size is read before the call because
                // the result may be gone afterwards.
                results[i] = nullptr;
                merged += (int64_t)r->size();
                stages_[i]->merge(shard, r);
            }
            lock.lock();
            sh.memoryInUse_ -= merged;
            // Waiting walkers are woken at the low marks, 80 percent of the limits, and not at
            // each merged shard. With a capacity of 1000000 that is 800000 stored results.
            if ((int64_t)sh.results_.size() <= sh.capacityLow_ && sh.memoryInUse_ <= sh.memoryLow_)
                sh.room_.notify_all();
            lock.unlock();
        }
        lock.lock();
    }
}

void Merger::operator()()
{
    thread_coop::prioritize();
    try {
        run();
    } catch (...) {
        // An exception leaving a thread would end the process, so it is stored for the others to
        // find. Leaving run has already released the mutex, which fail needs to lock.
        sharder_.fail(std::current_exception());
    }
}

std::vector<Shard> regionStretches(const std::vector<Interval>& regions)
{
    std::vector<Shard> stretches;
    for (size_t r = 0; r < regions.size(); ++r) {
        Shard s;
        s.contig = regions[r].contig;
        s.begin = regions[r].start;
        s.end = regions[r].end;
        s.regionIndex = (int32_t)r;
        // Shards keep pointers into the regions vector, so it must outlive them and must not grow
        // or be moved from meanwhile.
        s.region = &regions[r];
        s.previousRegion = r > 0 ? &regions[r - 1] : nullptr;
        stretches.push_back(s);
    }
    return stretches;
}

uint32_t smallGenomeShardSize(uint64_t totalBases, int32_t threads, uint32_t shardSize, uint32_t stepSize)
{
    if (threads < 2 || totalBases == 0)
        return shardSize;
    // Several shards per thread keep all busy when shards take unequal time.
    const uint64_t pieces = 4 * (uint64_t)threads;
    // Rounds the division up, so the pieces cover all bases: 8000000 bases on 4 threads make 16
    // pieces of 500000, unless kMinSmallGenomeShard is larger.
    uint64_t size = std::max<uint64_t>((totalBases + pieces - 1) / pieces, kMinSmallGenomeShard);
    // Rounds up to a whole number of steps, 500100 to 501000 with steps of 1000. The limit below
    // is applied last, so the result never exceeds the given shard size.
    if (stepSize > 0)
        size = (size + stepSize - 1) / stepSize * stepSize;
    return (uint32_t)std::min<uint64_t>(size, shardSize);
}
