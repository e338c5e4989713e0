// The graphs' block pool: blocks in use never share bytes, whichever thread
// gives others back and whenever every block is back and the pool starts over.
#include "algo/assembler/BlockPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Held {
    unsigned char* p;
    size_t bytes;
    unsigned char mark;
};

bool intact(const Held& h) {
    for (size_t i = 0; i < h.bytes; ++i)
        if (h.p[i] != h.mark) return false;
    return true;
}

// Takes and gives in random order, a tenth given back by another thread, with
// the pool emptied now and then; every block still held keeps its bytes.
TEST(BlockPool, BlocksInUseNeverOverlap) {
    std::mt19937 rng(5);
    std::vector<Held> held, elsewhere;
    for (int step = 0; step < 60000; ++step) {
        const unsigned r = rng() % 10;
        if (r < 6 || held.empty()) {
            const size_t bytes = 1 + rng() % BlockPool::kMaxBlockBytes;
            Held h{static_cast<unsigned char*>(BlockPool::take(bytes)), bytes,
                   static_cast<unsigned char>(1 + rng() % 255)};
            ASSERT_EQ(reinterpret_cast<uintptr_t>(h.p) % 16, 0u);
            std::memset(h.p, h.mark, h.bytes);
            held.push_back(h);
        } else {
            const size_t k = rng() % held.size();
            const Held h = held[k];
            held[k] = held.back();
            held.pop_back();
            ASSERT_TRUE(intact(h)) << step;
            if (r == 9)
                elsewhere.push_back(h);
            else
                BlockPool::give(h.p, h.bytes);
        }
        if (step % 5000 == 4999) {
            std::thread([&elsewhere] {
                for (const Held& h : elsewhere) BlockPool::give(h.p, h.bytes);
            }).join();
            elsewhere.clear();
            for (const Held& h : held) ASSERT_TRUE(intact(h)) << step;
        }
        if (step % 20000 == 19999) {
            for (const Held& h : held) BlockPool::give(h.p, h.bytes);
            held.clear();
        }
    }
    for (const Held& h : held) EXPECT_TRUE(intact(h));
}

}  // namespace
