/*
 * Counts texts in a table whose keys point into block storage held by the same object. count
 * copies a text into the store when it is first seen, and merge takes over another object's counts
 * and blocks without copying texts. Stored texts keep their address until clear frees the blocks.
 */
#include "algo/umi/TagStat.h"

#include "base/Exception.h"

#include <cstdlib>
#include <new>
#include <string>

SmallStringStore::~SmallStringStore() { clear(); }

char* SmallStringStore::add(const void* bytes, size_t n)
{
    if (n > blockSize_)
        throw RuntimeError("SmallStringStore: " + std::to_string(n) + " bytes do not fit a block of " +
                           std::to_string(blockSize_));
    // A text never spans blocks: with blocks of 100 bytes and 90 used, adding 20 opens a new block
    // and leaves 10 unused.
    if (!current_ || used_ + n > blockSize_) {
        char* block = static_cast<char*>(std::malloc(blockSize_ ? blockSize_ : 1));
        if (!block)
            throw std::bad_alloc();
        blocks_.push_back(block);
        current_ = cursor_ = block;
        used_ = 0;
    }
    char* copy = cursor_;
    if (n)
        std::memcpy(copy, bytes, n);
    cursor_ += n;
    used_ += (uint32_t)n;
    return copy;
}

void SmallStringStore::clear()
{
    for (char* block : blocks_)
        std::free(block);
    blocks_.clear();
    current_ = cursor_ = nullptr;
    used_ = 0;
}

void SmallStringStore::absorb(SmallStringStore& other)
{
    if (&other == this)
        return;
    blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
    // Emptying the list first keeps clear from freeing the blocks just handed over. clear then
    // resets the cursor, so other's next add opens a block of its own.
    other.blocks_.clear();
    other.clear();
}

TagStat::~TagStat() = default;

uint64_t TagStat::hash(const char* text)
{
    uint64_t h = 0;
    // Unsigned bytes give the same hash whether or not char is signed; "AB" gives 65 * 131 + 66 =
    // 8581.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
        h = h * 131 + *p;
    return h;
}

TagStat::Table::value_type* TagStat::find(const char* text)
{
    auto it = table_.find(text);
    return it == table_.end() ? nullptr : &*it;
}

const TagStat::Table::value_type* TagStat::find(const char* text) const
{
    auto it = table_.find(text);
    return it == table_.end() ? nullptr : &*it;
}

void TagStat::count(const char* text, int64_t amount)
{
    auto it = table_.find(text);
    if (it != table_.end()) {
        it->second += amount;
        return;
    }
    // The key must be the stored copy with its terminating zero, as the caller's text may not
    // outlive the table.
    const char* stored = add(text, std::strlen(text) + 1);
    table_.emplace(stored, amount);
}

void TagStat::insert(const char* storedText, int64_t amount)
{
    auto [it, inserted] = table_.emplace(storedText, amount);
    if (!inserted)
        it->second += amount;
}

void TagStat::merge(TagStat& other)
{
    if (&other == this)
        return;
    // Keys new to this table still point into other's blocks, which absorb must then take over to
    // keep them valid.
    for (const auto& [text, n] : other.table_)
        insert(text, n);
    other.table_.clear();
    absorb(other);
}
