#include "readdata/filters/BarcodeWhitelist.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr int32_t kMaxSearchLength = 256;

// A 64-bit hash of a text, never 0 (the empty slot).
uint64_t textHash(std::string_view text)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text)
        h = (h ^ (uint8_t)c) * 0x100000001b3ull;
    h ^= h >> 29;
    return h ? h : 1;
}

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
    size_t slots = 16;
    while (slots < 2 * entries_.size())
        slots *= 2;
    table_.assign(slots, Slot{});
    bool seen[256] = {};
    for (size_t i = 0; i < entries_.size(); ++i) {
        const uint64_t h = textHash(entries_[i]);
        size_t at = h & (slots - 1);
        while (table_[at].hash != 0)
            at = (at + 1) & (slots - 1);
        table_[at] = Slot{h, (int32_t)i};
        for (char c : entries_[i])
            seen[(uint8_t)c] = true;
    }
    for (int c = 0; c < 256; ++c)
        if (seen[c])
            alphabet_ += (char)c;
    if (entries_.empty())
        return;
    minLength_ = maxLength_ = (int32_t)entries_[0].size();
    for (const std::string& s : entries_) {
        minLength_ = std::min(minLength_, (int32_t)s.size());
        maxLength_ = std::max(maxLength_, (int32_t)s.size());
    }
}

int32_t BarcodeWhitelist::find(std::string_view barcode, uint64_t h) const
{
    const size_t mask = table_.size() - 1;
    for (size_t at = h & mask; table_[at].hash != 0; at = (at + 1) & mask)
        if (table_[at].hash == h && entries_[(size_t)table_[at].entry] == barcode)
            return table_[at].entry;
    return -1;
}

bool BarcodeWhitelist::contains(std::string_view barcode) const { return find(barcode, textHash(barcode)) >= 0; }

// For entries as long as the barcode x (n bases), a distance of at most 1
// comes only from the Hamming distance (a substitution) or, with dangling
// ends, from one end of the table walks: the entry is x's first n - 1 bases
// with one base inserted, or x with one base deleted and one appended. Every
// such text is looked up; the distances of the hits are computed as usual.
bool BarcodeWhitelist::nearestWithinOne(const BarcodeDistanceParams& params, const char* barcode, int32_t length,
                                        Nearest& out) const
{
    if (minLength_ != length || maxLength_ != length || length == 0)
        return false;
    // Every candidate has the barcode's length: they are packed back to back.
    const std::string_view x(barcode, (size_t)length);
    const size_t n = x.size();
    std::string texts(x);
    for (size_t i = 0; i < n; ++i) {
        for (char c : alphabet_) {
            if (c == x[i])
                continue;
            texts += x;
            texts[texts.size() - n + i] = c;
        }
    }
    if (params.eccDangling) {
        for (size_t i = 0; i < n; ++i) {
            for (char c : alphabet_) {
                // x's first n - 1 bases with c inserted before base i.
                texts += x.substr(0, i);
                texts += c;
                texts += x.substr(i, n - 1 - i);
                // x without base i, then c.
                texts += x.substr(0, i);
                texts += x.substr(i + 1);
                texts += c;
            }
        }
    }
    // Hash all first and fetch their slots ahead, so the lookups of a large
    // list overlap their memory waits.
    const size_t count = texts.size() / n;
    std::vector<uint64_t> hashes(count);
    const size_t mask = table_.size() - 1;
    for (size_t k = 0; k < count; ++k) {
        hashes[k] = textHash(std::string_view(texts).substr(k * n, n));
        __builtin_prefetch(&table_[hashes[k] & mask]);
    }
    std::vector<int32_t> hits;
    for (size_t k = 0; k < count; ++k)
        if (int32_t i = find(std::string_view(texts).substr(k * n, n), hashes[k]); i >= 0)
            hits.push_back(i);
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    Nearest best;
    for (int32_t i : hits) {
        int32_t d = barcodeDistance(params, entries_[(size_t)i].data(), length, barcode, length);
        if (d <= 1)
            offer(best, d, i);
    }
    if (best.count == 0)
        return false;
    out = best;
    return true;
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
    Nearest near;
    if (nearestWithinOne(params, barcode, length, near))
        return near;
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
