/*
 * Packs UMIs into two words and keeps them in an open-addressing table whose slots hold entry
 * indexes. reset must come before add and before queries, since it creates the slots and the mask.
 */
#include "algo/umi/PackedUmiIndex_internal.h"

#include <algorithm>
#include <cstring>

PackedUmi PackedUmi::fromBytes(const uint8_t* packed, int64_t bytes, int64_t length)
{
    PackedUmi u;
    // Twelve bytes give 8 to low and 4 to high. Bytes not copied stay zero, so whole words can be
    // compared.
    const size_t lowBytes = (size_t)std::clamp<int64_t>(bytes, 0, 8);
    const size_t highBytes = (size_t)std::clamp<int64_t>(bytes - 8, 0, 8);
    // Little-endian words, as packed.
    std::memcpy(&u.low, packed, lowBytes);
    if (highBytes)
        std::memcpy(&u.high, packed + 8, highBytes);
    u.length = (int32_t)length;
    return u;
}

void PackedUmiIndex::reset(size_t count)
{
    entries_.clear();
    entries_.reserve(count);
    // At most half full, so that probe runs stay short.
    size_t capacity = 16;
    // A power of two lets mask_ wrap the slot number: count 100 gives 256. The free slots are also
    // what ends a probe.
    while (capacity < 2 * count)
        capacity *= 2;
    slots_.assign(capacity, -1);
    mask_ = capacity - 1;
}

void PackedUmiIndex::add(const PackedUmi& umi, int32_t id)
{
    size_t slot = hash(umi) & mask_;
    // Equal UMIs each take a slot of their own, so a look-up reports all their ids.
    while (slots_[slot] >= 0)
        slot = (slot + 1) & mask_;
    slots_[slot] = (int32_t)entries_.size();
    entries_.push_back({umi, id});
}

uint64_t PackedUmiIndex::hash(const PackedUmi& umi)
{
    // Two multiply-xorshift rounds: neighbouring codes land far apart.
    uint64_t h = umi.low * 0x9E3779B97F4A7C15ULL ^ (umi.high + (uint64_t)umi.length) * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h;
}
