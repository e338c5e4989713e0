#include "readdata/filters/BarcodeWhitelist.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr int32_t kMaxSearchLength = 256;

void offer(BarcodeWhitelist::Nearest& best, int32_t d, int32_t entry)
{
    if (d < best.distance) {
        best.distance = d;
        best.count = 1;
        best.entry = entry;
    } else if (d == best.distance) {
        ++best.count;
    }
}

}  // namespace

// A walk over the sorted entries as an implicit prefix tree: the node at
// depth d is a range of entries sharing d leading bytes and holds row d of
// the edit table of its prefix against the barcode (rows over the entry,
// columns over the barcode, as barcodeDistance builds them).
//
// Row minima never fall from one row to the next. A node whose row minimum
// exceeds the bound L therefore holds no entry within L: the table's end
// and last row lie below it, and the only other values a result can take
// (Hamming distance, the composition and length exits) are either at least
// L + 1 or bounded by the table. With dangling ends the result may also
// come from the last column up to L + 2 rows above the end, so such a node
// is skipped only when every entry is that much longer than its depth.
struct BarcodeWhitelist::Search {
    const BarcodeWhitelist& list;
    const BarcodeDistanceParams& params;
    const char* barcode;
    int32_t length;
    std::vector<int32_t> rows;   // (maxLength + 1) rows of length + 1 cells
    Nearest best;

    int32_t* row(int32_t d) { return rows.data() + (size_t)d * ((size_t)length + 1); }

    // Row d + 1 from row d for the byte c; its minimum.
    int32_t nextRow(int32_t d, char c)
    {
        const int32_t* prev = row(d);
        int32_t* cur = row(d + 1);
        cur[0] = d + 1;
        int32_t low = cur[0];
        for (int32_t j = 1; j <= length; ++j) {
            int32_t v = std::min({prev[j - 1] + (c != barcode[j - 1] ? 1 : 0), prev[j] + 1, cur[j - 1] + 1});
            cur[j] = v;
            low = std::min(low, v);
        }
        return low;
    }

    bool prunable(int32_t d, int32_t low) const
    {
        const int32_t L = params.eccLevDist;
        if (low <= L)
            return false;
        return params.eccDangling == 0 || (int64_t)d + L + 2 <= list.minLength_;
    }

    void visit(int32_t d, size_t lo, size_t hi, int32_t low)
    {
        if (prunable(d, low))
            return;
        const std::vector<std::string>& e = list.entries_;
        // The entry equal to the prefix sorts first.
        if (lo < hi && e[lo].size() == (size_t)d) {
            offer(best, barcodeDistance(params, e[lo].data(), d, barcode, length), (int32_t)lo);
            ++lo;
        }
        while (lo < hi) {
            const uint8_t c = (uint8_t)e[lo][(size_t)d];
            auto end = std::partition_point(e.begin() + (std::ptrdiff_t)lo, e.begin() + (std::ptrdiff_t)hi,
                                            [&](const std::string& s) { return (uint8_t)s[(size_t)d] <= c; });
            size_t next = (size_t)(end - e.begin());
            visit(d + 1, lo, next, nextRow(d, (char)c));
            lo = next;
        }
    }
};

BarcodeWhitelist::BarcodeWhitelist(std::vector<std::string> entries) : entries_(std::move(entries))
{
    std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
    if (entries_.empty())
        return;
    minLength_ = maxLength_ = (int32_t)entries_[0].size();
    for (const std::string& s : entries_) {
        minLength_ = std::min(minLength_, (int32_t)s.size());
        maxLength_ = std::max(maxLength_, (int32_t)s.size());
    }
}

bool BarcodeWhitelist::contains(std::string_view barcode) const
{
    return std::binary_search(entries_.begin(), entries_.end(), barcode,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

BarcodeWhitelist::Nearest BarcodeWhitelist::nearestByScan(const BarcodeDistanceParams& params, const char* barcode,
                                                          int32_t length) const
{
    Nearest best;
    for (size_t i = 0; i < entries_.size(); ++i)
        offer(best, barcodeDistance(params, entries_[i].data(), (int32_t)entries_[i].size(), barcode, length),
              (int32_t)i);
    return best;
}

BarcodeWhitelist::Nearest BarcodeWhitelist::nearest(const BarcodeDistanceParams& params, const char* barcode,
                                                    int32_t length) const
{
    const int32_t L = params.eccLevDist;
    // The composition exit must not report a value within the bound; the
    // walk recurses once per byte and keeps a row per byte, so long texts
    // are scanned.
    if (L <= 0 || params.eccDist < L || entries_.empty() || length < 0 || length > kMaxSearchLength ||
        maxLength_ > kMaxSearchLength)
        return nearestByScan(params, barcode, length);
    Search s{*this, params, barcode, length, {}, {}};
    s.rows.assign(((size_t)maxLength_ + 1) * ((size_t)length + 1), 0);
    for (int32_t j = 0; j <= length; ++j)
        s.row(0)[j] = j;
    s.visit(0, 0, entries_.size(), 0);
    if (s.best.distance <= L)
        return s.best;
    // Nothing within the bound: every entry gives at least L + 1, so the
    // first entry at L + 1 settles the smallest distance.
    Nearest far;
    for (size_t i = 0; i < entries_.size() && far.distance > L + 1; ++i)
        offer(far, barcodeDistance(params, entries_[i].data(), (int32_t)entries_[i].size(), barcode, length),
              (int32_t)i);
    return far;
}
