// Shard scheduling and ordered output: the Sharder cuts the run's stretches
// into shards, hands them to walker threads (grouping neighbours, letting idle
// threads steal), collects every shard's results and advances an output cursor
// over the shards received without gaps; the Merger, on the output thread,
// hands the results before the cursor to each stage's merge in genome order.
// Walkers are held back while too many results, or too much result memory,
// wait for output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "algo/Algo.h"

struct DriverOptions;

// Hands shards to threads: each thread works through its traverse group;
// a thread with an empty group cuts a new one or steals from another's.
class ShardScheduler {
public:
    explicit ShardScheduler(const DriverOptions& opts);
    virtual ~ShardScheduler();
    ShardScheduler(const ShardScheduler&) = delete;
    ShardScheduler& operator=(const ShardScheduler&) = delete;

    // Takes a shard for thread t; a negative t takes the queued shard with the
    // lowest serial. False when no shard is left for anyone. Takes the mutex.
    virtual bool next(Shard& s, int32_t t);
    // The next shard in cutting order; mutex held.
    virtual bool nextInOrder(Shard& s) = 0;
    // Refills one thread's queue with a new group; mutex held. Returns
    // whether the queue holds shards.
    virtual bool fillGroup(std::deque<Shard>& q);

protected:
    std::mutex mutex_;
    std::vector<std::deque<Shard>> queues_;
    unsigned short rand_[3] = {7919, 0, 0};
    int32_t threadCount_;
    int32_t groupLen_;
    int32_t groupGap_;
    int32_t interPolicy_;   // 0 least, 1 most, 2 random
    int32_t intraPolicy_;   // 0 first, 1 last, 2 random
    Shard pending_;         // held back by fillGroup; contig null = none
};

// The shard size for a walk of totalBases on threads: shardSize, or for a
// genome small for the thread count a quarter of each thread's share, in
// whole steps and at least kMinSmallGenomeShard bases, so that every thread
// has several shards.
constexpr uint32_t kMinSmallGenomeShard = 10000;
uint32_t smallGenomeShardSize(uint64_t totalBases, int32_t threads, uint32_t shardSize, uint32_t stepSize);

// The stretches of a run over whole regions: one per region, in its order.
std::vector<Shard> regionStretches(const std::vector<Interval>& regions);

class Sharder : public ShardScheduler {
public:
    // stretches: one per stretch in genome order, each with its region index
    // and region; trailing "NO_COOR" stretches are cut first.
    Sharder(const std::vector<Shard>& stretches, const DriverOptions& opts);
    ~Sharder() override;

    // Asks for the lowest-serial queued shard when no other walker is active.
    bool next(Shard& s, int32_t t) override;
    bool nextInOrder(Shard& s) override;

    // A walker's results of shard s (one per stage, null allowed); the
    // Sharder owns them until merged. Advances the output cursor, prints the
    // progress lines, and waits while the walker runs too far ahead of the
    // cursor. userUs and sysUs: the shard's CPU times.
    void handIn(const Shard& s, std::vector<Algo::Result*> results, uint64_t userUs, uint64_t sysUs);

    uint64_t totalBases() const { return totalBases_; }
    double startTime() const { return startTime_; }

    // Ends the walk after a failure: the first error is kept, no shard is
    // handed out any more, waiting walkers and the output thread return.
    void fail(std::exception_ptr error);
    // Whether fail was called; walkers stop between steps.
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    // The first error given to fail, or null.
    std::exception_ptr failure();

private:
    friend class Merger;

    struct ShardLess {
        bool operator()(const Shard& a, const Shard& b) const
        {
            return a.regionIndex != b.regionIndex ? a.regionIndex < b.regionIndex : a.serial < b.serial;
        }
    };

    bool beforeCursor(const Shard& s) const;
    void advanceCursor();
    void enterStretch(size_t index);
    void printProgress(const Shard& s);

    std::vector<Shard> stretches_;
    uint32_t shardSize_;
    int32_t capacity_;
    int32_t capacityLow_;
    uint64_t totalBases_ = 0;
    uint64_t basesDone_ = 0;
    int64_t memoryInUse_ = 0;
    int64_t memoryCapacity_;
    int64_t memoryLow_;
    int32_t progressLevel_;

    int64_t stretch_ = -1;          // stretch being cut; -1 when all are cut
    size_t secondPassLen_ = 0;
    size_t passLimit_ = 0;
    int32_t region_ = 0;
    int32_t nextSerial_ = 0;
    Locus nextBegin_ = 0;

    int32_t cursorRegion_ = -1;     // -1 when everything was received
    int32_t cursorSerial_ = -1;     // -1 while unknown
    std::vector<std::pair<int32_t, int32_t>> ranges_;   // per region: first serial, end serial (-1 open)
    std::vector<bool> hasStretch_;  // regions that own at least one stretch

    std::map<Shard, std::vector<Algo::Result*>, ShardLess> results_;
    std::condition_variable output_;
    std::condition_variable room_;
    std::atomic<int32_t> active_;
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
    uint64_t userUs_ = 0;
    uint64_t sysUs_ = 0;
    double startTime_;
};

// The output thread: merges every shard's results, stage by stage, in shard
// order.
class Merger {
public:
    Merger(Sharder& sharder, std::vector<Algo*> stages);
    // Returns when everything was cut, received and merged, or the walk failed.
    void run();
    // The output thread's entry: serves its own tasks first; a stage's
    // failure ends the walk through Sharder::fail.
    void operator()();

private:
    Sharder& sharder_;
    std::vector<Algo*> stages_;
};
