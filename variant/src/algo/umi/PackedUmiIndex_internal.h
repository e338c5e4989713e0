// Hash of UMIs packed 2 bits per base (up to 64 bases), keyed by length and
// bases, that lists the entries equal to a UMI or one substitution away
// from it: 3L + 1 look-ups instead of a scan of every entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PackedUmi {
    uint64_t low = 0;    // bases 0..31, base p at bits 2p, 2p + 1
    uint64_t high = 0;   // bases 32..63
    int32_t length = 0;

    // bytes (at most 16) of 2-bit codes, four bases a byte from the low bits.
    static PackedUmi fromBytes(const uint8_t* packed, int64_t bytes, int64_t length);
};

class PackedUmiIndex {
public:
    // Drops the entries and sizes the table for at most count of them.
    // Queries are const and may run on several threads at once.
    void reset(size_t count);
    // At most count (of reset) entries; ids need not be distinct.
    void add(const PackedUmi& umi, int32_t id);

    // fn(id) for every entry of umi's length whose bases equal umi's or
    // differ in one position; each entry once, in no fixed order.
    template <class Fn>
    void forEachNeighbour(const PackedUmi& umi, const Fn& fn) const
    {
        forEachEqual(umi, fn);
        PackedUmi variant = umi;
        for (int32_t p = 0; p < umi.length; ++p) {
            uint64_t& word = p < 32 ? variant.low : variant.high;
            const uint64_t original = word;
            const int shift = 2 * (p % 32);
            const uint64_t code = (original >> shift) & 3;
            for (uint64_t other = 0; other < 4; ++other) {
                if (other == code)
                    continue;
                word = (original & ~(3ULL << shift)) | (other << shift);
                forEachEqual(variant, fn);
            }
            word = original;
        }
    }

private:
    struct Entry {
        PackedUmi umi;
        int32_t id;
    };

    template <class Fn>
    void forEachEqual(const PackedUmi& umi, const Fn& fn) const
    {
        for (size_t slot = hash(umi) & mask_; slots_[slot] >= 0; slot = (slot + 1) & mask_) {
            const Entry& e = entries_[(size_t)slots_[slot]];
            if (e.umi.low == umi.low && e.umi.high == umi.high && e.umi.length == umi.length)
                fn(e.id);
        }
    }

    static uint64_t hash(const PackedUmi& umi);

    std::vector<Entry> entries_;
    std::vector<int32_t> slots_;   // entry index, -1: free
    size_t mask_ = 0;
};
