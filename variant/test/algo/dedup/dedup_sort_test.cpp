// The pool sort: which sizes fan out into which chunks, the merged result,
// containers, and exceptions that wait for every chunk.
#include "algo/dedup/ParallelSort.h"
#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Item {
    uint32_t key;
    uint32_t origin;   // index before sorting: its chunk is origin / 500,000
};

uint32_t chunkOf(const Item& i) { return i.origin / (uint32_t)kParallelSortChunk; }

// A total order that notes which chunks the pool threads compared and whether
// a pool thread ever compared items of two chunks.
struct SpyLess {
    std::atomic<uint32_t>* poolChunks;
    std::atomic<uint32_t>* crossChunk;
    bool operator()(const Item& a, const Item& b) const
    {
        if (thread_coop::index() >= 0) {
            uint32_t bit = 1u << chunkOf(a);
            if (!(poolChunks->load(std::memory_order_relaxed) & bit))
                poolChunks->fetch_or(bit);
            if (chunkOf(a) != chunkOf(b))
                crossChunk->fetch_add(1);
        }
        return a.key != b.key ? a.key < b.key : a.origin < b.origin;
    }
};

std::vector<Item> randomItems(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Item> items(n);
    for (size_t i = 0; i < n; ++i)
        items[i] = {(uint32_t)(rng() % 1000), (uint32_t)i};   // many equal keys
    return items;
}

class ParallelSortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
            pool.addThread([] {});
    }
    void TearDown() override { pool.shutdown(); }
    thread_coop pool;
};

TEST_F(ParallelSortTest, ChunksOf500000SortedOnThePoolThenMerged)
{
    struct Case {
        size_t n;
        bool withPool;
        uint32_t chunks;   // bit c: pool threads sorted chunk c
    } cases[] = {
        {499999, true, 0},          // below the threshold: the calling thread sorts
        {500000, true, 0b1},        // one chunk task, a merge of one chunk
        // 500,000 + 500,000 + 1: a chunk of one needs no comparison, and
        // no pool thread compares the last item with those of chunk 1.
        {1000001, true, 0b011},
        {1000001, false, 0},        // no pool: always sequential
        {0, true, 0},
    };
    for (const Case& c : cases) {
        std::vector<Item> items = randomItems(c.n, (unsigned)c.n);
        std::vector<Item> expected = items;
        std::atomic<uint32_t> poolChunks{0}, crossChunk{0};
        SpyLess less{&poolChunks, &crossChunk};
        std::sort(expected.begin(), expected.end(), less);
        poolChunks = 0;
        parallelSort(c.withPool ? &pool : nullptr, items.begin(), items.end(), less);
        EXPECT_EQ(poolChunks.load(), c.chunks) << c.n;
        EXPECT_EQ(crossChunk.load(), 0u) << c.n;
        ASSERT_EQ(items.size(), expected.size());
        EXPECT_TRUE(std::equal(items.begin(), items.end(), expected.begin(),
                               [](const Item& a, const Item& b) { return a.origin == b.origin; }))
            << c.n;
    }
}

TEST_F(ParallelSortTest, DequesAndRecordPointers)
{
    std::mt19937 rng(11);
    std::deque<uint64_t> values(1200000);
    for (uint64_t& v : values)
        v = rng();
    std::vector<uint64_t> expected(values.begin(), values.end());
    std::sort(expected.begin(), expected.end());
    parallelSort(&pool, values.begin(), values.end(), [](uint64_t a, uint64_t b) { return a < b; });
    EXPECT_TRUE(std::equal(values.begin(), values.end(), expected.begin()));

    // Records ordered by position, ties by mate position: a total order here.
    std::vector<variant::bam1_t> storage(600000);
    std::deque<variant::bam1_t*> records;
    for (size_t i = 0; i < storage.size(); ++i) {
        storage[i].core.pos = (int32_t)(rng() % 5000);
        storage[i].core.mpos = (int32_t)i;
        records.push_back(&storage[i]);
    }
    auto byPosition = [](const variant::bam1_t* a, const variant::bam1_t* b) {
        return a->core.pos != b->core.pos ? a->core.pos < b->core.pos : a->core.mpos < b->core.mpos;
    };
    parallelSortRecords(&pool, records, byPosition);
    ASSERT_EQ(records.size(), storage.size());
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(), byPosition));
    std::vector<bool> seen(storage.size(), false);
    for (variant::bam1_t* r : records)
        seen[(size_t)r->core.mpos] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), (long)storage.size());
}

TEST_F(ParallelSortTest, AThrowingChunkReachesTheCallerAfterEveryChunkFinished)
{
    std::vector<Item> items = randomItems(3 * kParallelSortChunk, 5);
    std::atomic<bool> slept[3] = {false, false, false};
    auto less = [&slept](const Item& a, const Item& b) {
        uint32_t c = chunkOf(a);
        if (c == 0 && thread_coop::index() >= 0)
            throw std::runtime_error("chunk 0 failed");
        if (!slept[c].exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return a.key != b.key ? a.key < b.key : a.origin < b.origin;
    };
    try {
        parallelSort(&pool, items.begin(), items.end(), less);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "chunk 0 failed");
    }
    // The slow chunks were sorted in place before the exception arrived.
    for (size_t c = 1; c < 3; ++c)
        EXPECT_TRUE(std::is_sorted(items.begin() + (ptrdiff_t)(c * kParallelSortChunk),
                                   items.begin() + (ptrdiff_t)((c + 1) * kParallelSortChunk), less))
            << c;
}

}  // namespace
