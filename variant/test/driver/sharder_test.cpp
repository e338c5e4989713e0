// The shard cutter, the scheduler's queues and stealing, the output cursor
// and the Merger's order, driven in process without a reference.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "driver/Driver.h"
#include "driver/Sharder.h"
#include "readdata/reference/Interval.h"

namespace {

const char kChr1[] = "chr1";
const char kChr2[] = "chr2";
const char kNoCoor[] = "NO_COOR";

Shard stretch(const char* contig, Locus begin, Locus end, int32_t region)
{
    Shard s;
    s.contig = contig;
    s.begin = begin;
    s.end = end;
    s.regionIndex = region;
    return s;
}

DriverOptions options(int32_t threads, uint32_t shardSize)
{
    DriverOptions o;
    o.threadCount = threads;
    o.shardSize = shardSize;
    return o;
}

std::string str(const Shard& s)
{
    return std::to_string(s.serial) + " " + s.contig + ":" + std::to_string(s.begin) + "-" + std::to_string(s.end);
}

// Records the shards it merges, in merge order.
class RecordingStage : public Algo {
public:
    RecordingStage(const AlgoContext& ctx) : Algo(ctx, "rec") {}
    void merge(const Shard& shard, Result* r) override
    {
        merged.push_back(str(shard));
        delete r;
    }
    Engine* createEngine(const AlgoContext&) override { return nullptr; }
    std::vector<std::string> merged;
};

TEST(Sharder, CutsStretchesIntoShardsInOrder)
{
    DriverOptions o = options(1, 1000000);
    Sharder sharder({stretch(kChr1, 0, 2500000, 0), stretch(kChr2, 0, 10, 1)}, o);
    EXPECT_EQ(sharder.totalBases(), 2500010u);
    std::vector<std::string> got;
    Shard s;
    while (sharder.next(s, 0))
        got.push_back(str(s) + " r" + std::to_string(s.regionIndex));
    EXPECT_EQ(got, (std::vector<std::string>{"0 chr1:0-1000000 r0", "1 chr1:1000000-2000000 r0",
                                              "2 chr1:2000000-2500000 r0", "3 chr2:0-10 r1"}));
}

// A genome small for the thread count is cut so that each thread has about
// four shards; large genomes and single threads keep the given size.
TEST(Sharder, SmallGenomeShardsGiveEveryThreadSeveral)
{
    struct Case {
        uint64_t bases;
        int32_t threads;
        uint32_t shardSize;
        uint32_t expected;
    } cases[] = {
        {1000000, 8, 1000000, 32000},             // 31,250 rounded up to whole steps
        {1000000, 1, 1000000, 1000000},           // one thread: nothing to share
        {1000000, 2, 1000000, 125000},
        {105000, 8, 1000000, 10000},              // never below 10 kb
        {5000, 8, 1000000, 10000},
        {20000000, 8, 1000000, 625000},
        {32000000, 8, 1000000, 1000000},          // four default shards per thread already
        {3100000000ULL, 8, 1000000, 1000000},     // a human genome
        {3100000000ULL, 1000, 1000000, 775000},
        {1000000, 8, 50000, 32000},               // only ever smaller than the size given
        {1000000, 8, 20000, 20000},
        {0, 8, 1000000, 1000000},                 // nothing to walk
    };
    for (const Case& c : cases)
        EXPECT_EQ(smallGenomeShardSize(c.bases, c.threads, c.shardSize, 1000), c.expected)
            << c.bases << " bases on " << c.threads << " threads";
    // Whole steps of any size.
    EXPECT_EQ(smallGenomeShardSize(1000000, 8, 1000000, 700), 31500u);
    EXPECT_EQ(smallGenomeShardSize(1000000, 8, 1000000, 0), 31250u);
}

TEST(Sharder, UnmappedStretchIsCutFirstAndMergedLast)
{
    DriverOptions o = options(1, 1000);
    o.progressLevel = 0;
    Sharder sharder({stretch(kChr1, 0, 2000, 0), stretch(kChr2, 0, 1500, 1), stretch(kNoCoor, 0, 0, 2)}, o);
    AlgoContext ctx;
    RecordingStage stage(ctx);
    std::thread output([&] { Merger(sharder, {&stage}).run(); });
    std::vector<std::string> cut;
    Shard s;
    while (sharder.next(s, 0)) {
        cut.push_back(str(s));
        sharder.handIn(s, {new Algo::Result}, 0, 0);
    }
    output.join();
    EXPECT_EQ(cut, (std::vector<std::string>{"0 NO_COOR:0-0", "1 chr1:0-1000", "2 chr1:1000-2000", "3 chr2:0-1000",
                                              "4 chr2:1000-1500"}));
    EXPECT_EQ(stage.merged, (std::vector<std::string>{"1 chr1:0-1000", "2 chr1:1000-2000", "3 chr2:0-1000",
                                                       "4 chr2:1000-1500", "0 NO_COOR:0-0"}));
}

TEST(Sharder, NothingToWalkEndsAtOnce)
{
    DriverOptions o = options(2, 1000);
    Sharder sharder({}, o);
    AlgoContext ctx;
    RecordingStage stage(ctx);
    Merger(sharder, {&stage}).run();
    Shard s;
    EXPECT_FALSE(sharder.next(s, 1));
}

TEST(Sharder, GroupsNeighboursForOneThreadAndStealsWhenCut)
{
    struct Case {
        int32_t intra;
        std::vector<std::string> thread1;   // what thread 1 gets after thread 0's first shard
    };
    // Thread 0 takes a group of three; thread 1 takes the last group, then steals from thread 0.
    const std::vector<Case> cases = {
        {0, {"3 chr1:3000-3500", "1 chr1:1000-2000", "2 chr1:2000-3000"}},
        {1, {"3 chr1:3000-3500", "2 chr1:2000-3000", "1 chr1:1000-2000"}},
    };
    for (const Case& c : cases) {
        DriverOptions o = options(2, 1000);
        o.traverseGroupLen = 3000;
        o.traverseGroupGap = 5000;   // the gap counts from the end of the group's first shard
        o.intraStealPolicy = c.intra;
        Sharder sharder({stretch(kChr1, 0, 3500, 0)}, o);
        Shard s;
        ASSERT_TRUE(sharder.next(s, 0));
        EXPECT_EQ(str(s), "0 chr1:0-1000");
        std::vector<std::string> got;
        while (sharder.next(s, 1))
            got.push_back(str(s));
        EXPECT_EQ(got, c.thread1) << c.intra;
    }
}

TEST(Sharder, GroupStopsAtAGapOrANewContig)
{
    DriverOptions o = options(2, 1000);
    o.traverseGroupLen = 1000000;
    o.traverseGroupGap = 10;
    Sharder sharder({stretch(kChr1, 0, 2000, 0), stretch(kChr1, 2010, 2500, 1), stretch(kChr1, 2600, 3000, 2),
                     stretch(kChr2, 0, 100, 3)},
                    o);
    // The gap counts from the end of the group's first shard (1000), so
    // 2010-2500 starts a new group.
    Shard s;
    std::vector<std::string> t0;
    ASSERT_TRUE(sharder.next(s, 0));
    t0.push_back(str(s));
    ASSERT_TRUE(sharder.next(s, 0));
    t0.push_back(str(s));
    EXPECT_EQ(t0, (std::vector<std::string>{"0 chr1:0-1000", "1 chr1:1000-2000"}));
    ASSERT_TRUE(sharder.next(s, 1));
    EXPECT_EQ(str(s), "2 chr1:2010-2500");
    ASSERT_TRUE(sharder.next(s, 1));
    EXPECT_EQ(str(s), "3 chr1:2600-3000");
    ASSERT_TRUE(sharder.next(s, 1));
    EXPECT_EQ(str(s), "4 chr2:0-100");
}

TEST(Sharder, OneThreadServesShardsInCuttingOrder)
{
    for (int32_t groupLen : {1, 2000}) {
        DriverOptions o = options(1, 1000);
        o.traverseGroupLen = groupLen;
        o.interStealPolicy = 0;
        Sharder sharder({stretch(kChr1, 0, 3000, 0), stretch(kChr2, 0, 1500, 1)}, o);
        Shard s;
        std::vector<int32_t> serials;
        while (sharder.next(s, 0))
            serials.push_back(s.serial);
        EXPECT_EQ(serials, (std::vector<int32_t>{0, 1, 2, 3, 4})) << groupLen;
    }
}

TEST(Sharder, ManyWalkersWithCapacityOneMergeEverythingInOrder)
{
    for (int64_t memory : {int64_t(6) << 30, int64_t(1)}) {
        DriverOptions o = options(8, 10);
        o.progressLevel = 0;
        o.schedulerCapacity = memory == 1 ? 1000000 : 1;
        o.schedulerMemoryCapacity = memory;
        std::vector<Shard> stretches;
        for (int r = 0; r < 20; ++r)
            stretches.push_back(stretch(kChr1, r * 1000, r * 1000 + 95, r));
        stretches.push_back(stretch(kNoCoor, 0, 0, 20));
        Sharder sharder(stretches, o);
        AlgoContext ctx;
        RecordingStage stage(ctx);
        std::thread output([&] { Merger(sharder, {&stage}).run(); });
        std::vector<std::thread> walkers;
        for (int t = 0; t < 8; ++t)
            walkers.emplace_back([&, t] {
                Shard s;
                while (sharder.next(s, t))
                    sharder.handIn(s, {new Algo::Result, nullptr}, 0, 0);
            });
        for (auto& w : walkers)
            w.join();
        output.join();
        ASSERT_EQ(stage.merged.size(), 20u * 10 + 1);
        for (size_t i = 0; i + 1 < stage.merged.size(); ++i)
            EXPECT_EQ(stage.merged[i].substr(0, stage.merged[i].find(' ')), std::to_string(i + 1));
        EXPECT_EQ(stage.merged.back(), "0 NO_COOR:0-0");
    }
}

} // namespace
