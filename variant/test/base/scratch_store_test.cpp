// The scratch store: which idle block serves a request, and blocks held at
// once by several threads never overlap.
#include "base/ScratchStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMiB = 1u << 20;

TEST(ScratchStore, AGivenBackBlockServesTheNextRequestThatFits)
{
    ScratchStore store;
    void* small = nullptr;
    void* large = nullptr;
    {
        ScratchStore::Block a = store.take(3 * kMiB);
        ScratchStore::Block b = store.take(9 * kMiB);
        ASSERT_GE(a.size(), 3 * kMiB);
        ASSERT_GE(b.size(), 9 * kMiB);
        small = a.data();
        large = b.data();
    }
    {
        // The smallest idle block that fits, then the other one.
        ScratchStore::Block a = store.take(1);
        EXPECT_EQ(a.data(), small);
        ScratchStore::Block b = store.take(1);
        EXPECT_EQ(b.data(), large);
        // Nothing idle is left: a new block.
        ScratchStore::Block c = store.take(1);
        EXPECT_NE(c.data(), small);
        EXPECT_NE(c.data(), large);
        // A moved block is given back once, by its new holder.
        ScratchStore::Block moved = std::move(c);
        EXPECT_EQ(c.data(), nullptr);
        EXPECT_NE(moved.data(), nullptr);
    }
    // No idle block is large enough: a new one of the size asked for.
    ScratchStore::Block big = store.take(20 * kMiB);
    EXPECT_GE(big.size(), 20 * kMiB);
    big.map(0, big.size());
    std::memset(big.data(), 0x5a, big.size());
}

TEST(ScratchStore, BlocksHeldAtOnceByManyThreadsNeverOverlap)
{
    ScratchStore store;
    std::vector<std::thread> threads;
    std::vector<int> faults(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&store, &faults, t] {
            for (int round = 0; round < 40; ++round) {
                ScratchStore::Block b = store.take((size_t)(1 + (t + round) % 3) * kMiB);
                auto* words = static_cast<uint32_t*>(b.data());
                size_t count = b.size() / sizeof(uint32_t);
                uint32_t mark = (uint32_t)(t << 16 | round);
                for (size_t i = 0; i < count; i += 1024)
                    words[i] = mark;
                std::this_thread::yield();
                for (size_t i = 0; i < count; i += 1024)
                    faults[(size_t)t] += words[i] != mark;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(faults[(size_t)t], 0) << t;
}

} // namespace
