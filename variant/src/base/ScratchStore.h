// Large raw blocks kept for reuse between calls. An algorithm that needs a
// big temporary array on every call (the pool sort's merge buffer) would
// otherwise have the kernel find, compact and clear hundreds of megabytes of
// fresh pages each time, which on a machine whose memory is held by the page
// cache costs as much as the work itself. Blocks are multiples of 2 MiB and
// ask for huge pages. An idle block is handed to the kernel as lazily
// freeable: under memory pressure it is reclaimed and mapped afresh on reuse,
// otherwise it is reused as it is. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class ScratchStore {
public:
    // A block taken from a store; destroying it gives it back.
    class Block {
    public:
        Block() = default;
        Block(Block&& o) noexcept;
        Block& operator=(Block&& o) noexcept;
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        void* data() const { return data_; }
        size_t size() const { return size_; }
        // Maps the pages holding bytes [begin, end) now, so that the writes
        // that follow find them present (safe from several threads on
        // disjoint ranges).
        void map(size_t begin, size_t end) const;

    private:
        friend class ScratchStore;
        Block(ScratchStore* owner, void* data, size_t size) : owner_(owner), data_(data), size_(size) {}
        void release() noexcept;

        ScratchStore* owner_ = nullptr;
        void* data_ = nullptr;
        size_t size_ = 0;
    };

    ScratchStore() = default;
    // Frees the idle blocks; every block taken must have been given back.
    ~ScratchStore();
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    // A block of at least bytes bytes with unspecified contents: the smallest
    // idle block that is large enough, else a new one (an idle block too
    // small for the request is freed then, so the store holds no more blocks
    // than were ever in use at once). Throws std::bad_alloc.
    Block take(size_t bytes);

private:
    void giveBack(void* data, size_t size) noexcept;

    struct Idle {
        void* data;
        size_t size;
    };
    std::mutex mutex_;
    std::vector<Idle> idle_;
};
