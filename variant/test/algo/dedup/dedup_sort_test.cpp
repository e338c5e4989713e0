// The pool sort: which sizes fan out into which chunks, the merged result,
// containers, one order whatever the pool, and exceptions that wait for
// every task.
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

// A total order that watches the pool threads through the positions of the
// compared items in the range (items outside it, such as temporaries, are
// ignored): which chunks they compared in place, whether they compared items
// of two chunks (the merge), and whether a chunk was still compared in place
// after that.
struct SpyLess {
    const Item* range;
    size_t size;
    std::atomic<uint32_t>* sortedChunks;
    std::atomic<bool>* merging;
    std::atomic<uint32_t>* sortedWhileMerging;

    long chunkAt(const Item& i) const
    {
        uintptr_t at = (uintptr_t)&i, base = (uintptr_t)range;
        if (at < base || at >= base + size * sizeof(Item))
            return -1;
        return (long)((at - base) / sizeof(Item) / kParallelSortChunk);
    }
    bool operator()(const Item& a, const Item& b) const
    {
        long ca = chunkAt(a), cb = chunkAt(b);
        if (thread_coop::index() >= 0 && ca >= 0 && cb >= 0) {
            if (ca != cb) {
                if (!merging->load())
                    merging->store(true);
            } else {
                uint32_t bit = 1u << ca;
                if (!(sortedChunks->load(std::memory_order_relaxed) & bit))
                    sortedChunks->fetch_or(bit);
                if (merging->load())
                    sortedWhileMerging->fetch_add(1);
            }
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

bool sameOrigins(const std::vector<Item>& a, const std::vector<Item>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Item& x, const Item& y) { return x.origin == y.origin; });
}

// Whether items holds every origin below its size exactly once.
bool everyItemOnce(const std::vector<Item>& items)
{
    std::vector<bool> seen(items.size(), false);
    for (const Item& i : items) {
        if (i.origin >= items.size() || seen[i.origin])
            return false;
        seen[i.origin] = true;
    }
    return true;
}

bool byKey(const Item& a, const Item& b) { return a.key < b.key; }
bool byKeyThenOrigin(const Item& a, const Item& b) { return a.key != b.key ? a.key < b.key : a.origin < b.origin; }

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
        bool merged;       // pool threads merged chunks
    } cases[] = {
        {499999, true, 0, false},   // below the threshold: the calling thread sorts
        {500000, true, 0b1, false}, // one chunk task; one sorted chunk needs no merge
        // 500,000 + 500,000 + 1: a chunk of one needs no comparison.
        {1000001, true, 0b011, true},
        {1000001, false, 0, false}, // no pool: always sequential
        {0, true, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<Item> items = randomItems(c.n, (unsigned)c.n);
        std::vector<Item> expected = items;
        std::atomic<uint32_t> sortedChunks{0}, sortedWhileMerging{0};
        std::atomic<bool> merging{false};
        SpyLess less{items.data(), items.size(), &sortedChunks, &merging, &sortedWhileMerging};
        std::sort(expected.begin(), expected.end(), less);
        parallelSort(c.withPool ? &pool : nullptr, items.begin(), items.end(), less);
        EXPECT_EQ(sortedChunks.load(), c.chunks) << c.n;
        EXPECT_EQ(merging.load(), c.merged) << c.n;
        EXPECT_EQ(sortedWhileMerging.load(), 0u) << c.n;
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

// Sizes on both sides of a step in the number of merge parts (one per
// 125,000 elements) and of a chunk boundary; keys that tie often, all tie, or
// arrive reversed. Equal keys must come out in one order whatever the pool.
TEST(ParallelSortMergeTest, SameOrderWithOneOrEightThreadsAndStdSortsOrderUnderATotalOrder)
{
    thread_coop one, eight;
    one.addThread([] {});
    for (int i = 0; i < 8; ++i)
        eight.addThread([] {});
    enum Pattern { Ties, AllEqual, Reversed };
    for (size_t n : {1000000, 1000001, 1125000, 1125001}) {
        for (Pattern pattern : {Ties, AllEqual, Reversed}) {
            std::vector<Item> input = randomItems(n, (unsigned)n);
            for (size_t i = 0; i < n; ++i)
                input[i].key = pattern == Ties ? input[i].key : pattern == AllEqual ? 7 : (uint32_t)(n - i);
            std::vector<Item> withOne = input, withEight = input;
            parallelSort(&one, withOne.begin(), withOne.end(), byKey);
            parallelSort(&eight, withEight.begin(), withEight.end(), byKey);
            EXPECT_TRUE(std::is_sorted(withEight.begin(), withEight.end(), byKey)) << n << " " << pattern;
            EXPECT_TRUE(everyItemOnce(withEight)) << n << " " << pattern;
            EXPECT_TRUE(sameOrigins(withOne, withEight)) << n << " " << pattern;

            std::vector<Item> expected = input;
            std::sort(expected.begin(), expected.end(), byKeyThenOrigin);
            parallelSort(&eight, input.begin(), input.end(), byKeyThenOrigin);
            EXPECT_TRUE(sameOrigins(input, expected)) << n << " " << pattern;
        }
    }
    one.shutdown();
    eight.shutdown();
}

// Items sharing one token, so that a merge copy left alive or destroyed twice
// shows in its use count.
struct OwnedItem {
    uint32_t key;
    uint32_t origin;
    std::shared_ptr<int> token;
};

TEST_F(ParallelSortTest, AThrowingMergeReachesTheCallerAfterEveryTaskFinished)
{
    const size_t n = 3 * kParallelSortChunk;
    auto token = std::make_shared<int>(0);
    std::mt19937 rng(8);
    std::vector<OwnedItem> items(n);
    for (size_t i = 0; i < n; ++i)
        items[i] = {(uint32_t)rng(), (uint32_t)i, token};
    auto chunk = [](const OwnedItem& i) { return i.origin / (uint32_t)kParallelSortChunk; };
    auto inOrder = [](const OwnedItem& a, const OwnedItem& b) { return a.key != b.key ? a.key < b.key : a.origin < b.origin; };
    // Chunk tasks compare items of one chunk only, so pool comparisons across
    // chunks are merge tasks'. One throws deep in its merge, after copying
    // part of its output; the next few, in other tasks, are slow.
    std::atomic<uint32_t> perThread[3] = {0, 0, 0}, slowAfter{0}, inFlight{0};
    std::atomic<bool> thrown{false};
    auto less = [&](const OwnedItem& a, const OwnedItem& b) {
        if (thread_coop::index() < 0 || chunk(a) == chunk(b))
            return inOrder(a, b);
        struct Busy {
            std::atomic<uint32_t>& count;
            explicit Busy(std::atomic<uint32_t>& c) : count(c) { ++count; }
            ~Busy() { --count; }
        } busy(inFlight);
        if (thrown.load()) {
            if (slowAfter.fetch_add(1) < 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else if (perThread[thread_coop::index()].fetch_add(1) == 5000 && !thrown.exchange(true)) {
            throw std::runtime_error("merge failed");
        }
        return inOrder(a, b);
    };
    try {
        parallelSort(&pool, items.begin(), items.end(), less);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "merge failed");
    }
    EXPECT_EQ(inFlight.load(), 0u);
    EXPECT_GE(slowAfter.load(), 3u);
    // The range still holds every item once, in its sorted chunk, and no
    // merge copy outlived the failure.
    EXPECT_EQ(token.use_count(), (long)n + 1);
    std::vector<bool> seen(n, false);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(chunk(items[i]), i / kParallelSortChunk);
        seen[items[i].origin] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), (long)n);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_TRUE(std::is_sorted(items.begin() + (ptrdiff_t)(c * kParallelSortChunk),
                                   items.begin() + (ptrdiff_t)((c + 1) * kParallelSortChunk), inOrder))
            << c;

    // The pool merges again in the storage the failed merge left behind.
    parallelSort(&pool, items.begin(), items.end(), inOrder);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), inOrder));
    EXPECT_EQ(token.use_count(), (long)n + 1);
}

}  // namespace
