#include "base/ScratchStore.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

constexpr size_t kHugePage = 2u << 20;
constexpr size_t kPage = 4096;

void* allocateBlock(size_t size)
{
    void* p = std::aligned_alloc(kHugePage, size);
    if (!p)
        throw std::bad_alloc();
    // Advice only: without huge pages the block works the same.
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

} // namespace

ScratchStore::Block::Block(Block&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)), data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0))
{
}

ScratchStore::Block& ScratchStore::Block::operator=(Block&& o) noexcept
{
    if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

ScratchStore::Block::~Block() { release(); }

void ScratchStore::Block::release() noexcept
{
    if (owner_)
        owner_->giveBack(data_, size_);
    owner_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

void ScratchStore::Block::map(size_t begin, size_t end) const
{
    char* base = static_cast<char*>(data_);
    // Whole pages inside the range only; the writes map the rest themselves.
    uintptr_t from = ((uintptr_t)base + begin + kPage - 1) / kPage * kPage;
    uintptr_t to = ((uintptr_t)base + std::min(end, size_)) / kPage * kPage;
    if (from >= to)
        return;
    // One call instead of a trap per page; kernels without it get the pages
    // touched one by one (the block holds no objects here).
#ifdef MADV_POPULATE_WRITE
    if (madvise((void*)from, to - from, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    for (uintptr_t at = from; at < to; at += kPage)
        *(volatile char*)at = 0;
}

ScratchStore::~ScratchStore()
{
    for (const Idle& b : idle_)
        std::free(b.data);
}

ScratchStore::Block ScratchStore::take(size_t bytes)
{
    size_t size = std::max<size_t>((bytes + kHugePage - 1) / kHugePage, 1) * kHugePage;
    void* tooSmall = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto fits = idle_.end(), largest = idle_.end();
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (it->size >= size && (fits == idle_.end() || it->size < fits->size))
                fits = it;
            if (largest == idle_.end() || it->size > largest->size)
                largest = it;
        }
        if (fits != idle_.end()) {
            Idle b = *fits;
            idle_.erase(fits);
            return Block(this, b.data, b.size);
        }
        if (largest != idle_.end()) {
            tooSmall = largest->data;
            idle_.erase(largest);
        }
    }
    std::free(tooSmall);
    return Block(this, allocateBlock(size), size);
}

void ScratchStore::giveBack(void* data, size_t size) noexcept
{
    // The contents are dead: the kernel may take the pages back instead of
    // writing them anywhere, and gives zeroed ones on the next touch.
#ifdef MADV_FREE
    madvise(data, size, MADV_FREE);
#endif
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        idle_.push_back({data, size});
    } catch (...) {
        std::free(data);
    }
}
