// The valid barcodes of a barcode correction, in byte order, with the two
// questions correction asks: is a barcode on the list, and which entries lie
// nearest to it by barcodeDistance. Immutable once built, so threads share
// one list without locks.
#pragma once

#include "readdata/filters/BarcodeDistance.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class BarcodeWhitelist {
public:
    // The smallest distance found, the number of entries at it and the first
    // of them in byte order (-1 when the list is empty).
    struct Nearest {
        int32_t distance = kBarcodeIncomparable;
        int32_t count = 0;
        int32_t entry = -1;
    };

    // Sorts the entries and keeps each once.
    explicit BarcodeWhitelist(std::vector<std::string> entries);

    bool contains(std::string_view barcode) const;
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    const std::string& entry(int32_t i) const { return entries_[(size_t)i]; }

    // barcodeDistance(params, entry, barcode) over every entry, in byte
    // order. Within a positive edit bound the answer is nearestByScan's;
    // beyond it only the distance is. Entries one edit away are looked up
    // directly when every entry has the barcode's length; others are found
    // through a prefix-tree walk that skips subtrees proven farther away, so
    // the cost grows slowly with the list.
    Nearest nearest(const BarcodeDistanceParams& params, const char* barcode, int32_t length) const;
    // The same by comparing with every entry in turn.
    Nearest nearestByScan(const BarcodeDistanceParams& params, const char* barcode, int32_t length) const;

private:
    struct Search;

    // The entries at distance 0 or 1 when every entry has the barcode's
    // length (found among the texts one edit away); false when there is
    // none or the lengths differ.
    bool nearestWithinOne(const BarcodeDistanceParams& params, const char* barcode, int32_t length,
                          Nearest& out) const;
    // The entry index of a text whose textHash is h, or -1.
    int32_t find(std::string_view barcode, uint64_t h) const;

    // Open-addressed table of entry indices by text hash (0: empty slot):
    // one cache line per lookup, which keeps large lists fast.
    struct Slot {
        uint64_t hash = 0;
        int32_t entry = -1;
    };

    std::vector<std::string> entries_;
    std::vector<Slot> table_;
    std::string alphabet_;   // every byte some entry holds, ascending
    int32_t minLength_ = 0;
    int32_t maxLength_ = 0;
};
