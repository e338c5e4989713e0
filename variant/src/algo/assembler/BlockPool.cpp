#include "algo/assembler/BlockPool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace BlockPool {

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kClasses = kMaxBlockBytes / kGrain;
// Chunks are aligned to their size, so a block finds its chunk's header.
constexpr size_t kChunkBytes = size_t(1) << 16;

struct FreeBlock {
    FreeBlock* next;
};

struct Arena;

struct ChunkHeader {
    Arena* owner;
};
constexpr size_t kHeaderBytes = 64;

// One thread's chunks, handed out in order and all reused once every block is
// back: each region's graphs then lie in memory in the order they were built,
// as walks visit them. Blocks given back meanwhile are reused from lists.
struct Arena {
    FreeBlock* head[kClasses] = {};
    std::vector<std::byte*> chunks;  // never freed: blocks may come back after the thread ends
    size_t next = 0;                 // chunks[next] is the next one to open
    std::byte* cursor = nullptr;
    std::byte* end = nullptr;
    int64_t live = 0;
    // Blocks given back by other threads: the owner folds them into live.
    std::atomic<int64_t> remote{0};

    void reset() {
        for (FreeBlock*& h : head) h = nullptr;
        next = 0;
        cursor = end = nullptr;
    }
    void open() {
        if (next == chunks.size()) {
            void* c = std::aligned_alloc(kChunkBytes, kChunkBytes);
            if (!c) throw std::bad_alloc();
            static_cast<ChunkHeader*>(c)->owner = this;
            chunks.push_back(static_cast<std::byte*>(c));
        }
        cursor = chunks[next++] + kHeaderBytes;
        end = cursor - kHeaderBytes + kChunkBytes;
    }
};

Arena* newArena() {
    // Kept reachable and never destroyed, like their chunks.
    static std::mutex lock;
    static auto* all = new std::vector<Arena*>;
    auto* a = new Arena;
    std::lock_guard<std::mutex> guard(lock);
    all->push_back(a);
    return a;
}

Arena& arena() {
    thread_local Arena* a = newArena();
    return *a;
}

size_t classOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }

}  // namespace

void* take(size_t bytes) {
    const size_t c = classOf(bytes);
    Arena& a = arena();
    ++a.live;
    if (FreeBlock* b = a.head[c]) {
        a.head[c] = b->next;
        return b;
    }
    const size_t size = (c + 1) * kGrain;
    if (size_t(a.end - a.cursor) < size) {
        try {
            a.open();
        } catch (...) {
            --a.live;
            throw;
        }
    }
    void* p = a.cursor;
    a.cursor += size;
    return p;
}

void give(void* p, size_t bytes) noexcept {
    if (!p) return;
    auto* header = reinterpret_cast<ChunkHeader*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kChunkBytes - 1));
    Arena& a = arena();
    if (header->owner != &a) {
        header->owner->remote.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Every block is back: start again at the first chunk.
    const int64_t remote = a.remote.load(std::memory_order_acquire);
    if (--a.live == remote) {
        a.remote.fetch_sub(remote, std::memory_order_relaxed);
        a.live = 0;
        a.reset();
        return;
    }
    FreeBlock* b = static_cast<FreeBlock*>(p);
    const size_t c = classOf(bytes);
    b->next = a.head[c];
    a.head[c] = b;
}

}  // namespace BlockPool
