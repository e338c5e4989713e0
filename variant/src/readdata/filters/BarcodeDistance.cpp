#include "readdata/filters/BarcodeDistance.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/BaseCodes.h"

namespace {

// Tags up to this length keep the work rows on the stack.
constexpr int32_t kStackColumns = 128;

// Work space of the edit-distance table: two rows of blen + 1 cells and the
// last column (alen + 1 cells), on the stack when small enough.
class Work {
public:
    Work(int32_t alen, int32_t blen)
    {
        const size_t need = 2 * ((size_t)blen + 1) + (size_t)alen + 1;
        int32_t* base = stack_;
        if (need > kStackCells) {
            heap_.resize(need);
            base = heap_.data();
        }
        prev = base;
        cur = base + blen + 1;
        lastColumn = cur + blen + 1;
    }
    int32_t* prev;
    int32_t* cur;
    int32_t* lastColumn;

private:
    static constexpr size_t kStackCells = 3 * (kStackColumns + 1);
    int32_t stack_[kStackCells];
    std::vector<int32_t> heap_;
};

// One row of the table: cur[j] = E[i][j] from prev = E[i - 1]; returns the
// row's smallest value.
int32_t fillRow(const int32_t* prev, int32_t* cur, int32_t i, char ai, const char* b, int32_t blen)
{
    cur[0] = i;
    int32_t low = i;
    for (int32_t j = 1; j <= blen; ++j) {
        int32_t v = prev[j - 1] + (ai != b[j - 1] ? 1 : 0);
        v = std::min(v, prev[j] + 1);
        v = std::min(v, cur[j - 1] + 1);
        cur[j] = v;
        low = std::min(low, v);
    }
    return low;
}

// Follows a line of the finished table from r while each next value is
// strictly smaller, over at most k steps.
int32_t walkDown(int32_t r, const int32_t* values, int32_t last, int32_t k)
{
    int32_t x = r;
    for (int32_t t = 1; t <= k; ++t) {
        int32_t v = values[last - t];
        if (v >= x)
            break;
        x = v;
    }
    return x;
}

int32_t editDistance(const BarcodeDistanceParams& p, const char* a, int32_t alen, const char* b, int32_t blen)
{
    const int32_t L = p.eccLevDist;
    const bool dangling = p.eccDangling != 0;
    const int32_t m = std::min(alen, blen);
    const int32_t k = std::min(m / 2 - 1, L + 2);
    Work w(alen, blen);
    int32_t* prev = w.prev;
    int32_t* cur = w.cur;
    for (int32_t j = 0; j <= blen; ++j)
        prev[j] = j;
    w.lastColumn[0] = blen;
    for (int32_t i = 1; i <= alen; ++i) {
        int32_t low = fillRow(prev, cur, i, a[i - 1], b, blen);
        w.lastColumn[i] = cur[blen];
        // With dangling ends the result may come from the last column up to
        // k rows above the end, so only rows before those may prove it.
        bool mayExit = !dangling || k <= 0 || i <= alen - k;
        if (L > 0 && mayExit && low > L)
            return L + 1;
        std::swap(prev, cur);
    }
    // prev now holds the last row.
    const int32_t r = prev[blen];
    if (!dangling || k <= 0)
        return r;
    return std::min(walkDown(r, prev, blen, k), walkDown(r, w.lastColumn, alen, k));
}

bool hasCompositionGap(const BarcodeDistanceParams& p, const char* a, const char* b, int32_t len)
{
    BaseCounts ca, cb;
    countBases(a, len, ca);
    countBases(b, len, cb);
    return ca.distance(cb) > 2 * p.eccDist;
}

// Length of the first half of a pair text: the offset of its first '-',
// or -1 when a NUL or the end comes first.
int32_t pairSplit(const char* s, int32_t len)
{
    for (int32_t i = 0; i < len; ++i) {
        if (s[i] == '-')
            return i;
        if (s[i] == 0)
            return -1;
    }
    return -1;
}

}  // namespace

const std::array<uint8_t, 256> barcodeBaseCode = upperBaseCode;

int32_t BaseCounts::distance(const BaseCounts& other) const
{
    int32_t d = 0;
    for (int i = 0; i < 5; ++i)
        d += std::abs(counts[i] - other.counts[i]);
    return d;
}

int32_t hammingDistance(const char* a, const char* b, int32_t len)
{
    int32_t d = 0;
    for (int32_t i = 0; i < len; ++i)
        d += a[i] != b[i];
    return d;
}

void countBases(const char* seq, int32_t len, BaseCounts& counts)
{
    for (int32_t i = 0; i < len; ++i)
        ++counts.counts[barcodeBaseCode[(uint8_t)seq[i]]];
}

int32_t barcodeDistance(const BarcodeDistanceParams& p, const char* a, int32_t alen, const char* b, int32_t blen)
{
    alen = std::max(alen, 0);
    blen = std::max(blen, 0);
    const int32_t L = p.eccLevDist;
    const bool dangling = p.eccDangling != 0;
    if (alen != blen) {
        if (L == 0)
            return kBarcodeIncomparable;
        if (L > 0 && !dangling && std::abs(alen - blen) > L)
            return L + 1;
        return editDistance(p, a, alen, b, blen);
    }
    const int32_t hd = hammingDistance(a, b, alen);
    if (L == 0)
        return hd;
    // Equal lengths: a small Hamming distance is the edit distance.
    if (hd <= (dangling ? 1 : 2))
        return hd;
    if (p.compositionCheck && hasCompositionGap(p, a, b, alen))
        return p.eccDist + 1;
    return editDistance(p, a, alen, b, blen);
}

int32_t dualBarcodeDistance(const BarcodeDistanceParams& p, const char* a, int32_t alen, const char* b,
                            int32_t blen, int32_t dual)
{
    if (!dual)
        return barcodeDistance(p, a, alen, b, blen);
    const int32_t sa = pairSplit(a, alen), sb = pairSplit(b, blen);
    if (sa < 0 || sb < 0)
        return kBarcodeIncomparable;
    int32_t first = barcodeDistance(p, a, sa, b, sb);
    int32_t second = barcodeDistance(p, a + sa + 1, alen - sa - 1, b + sb + 1, blen - sb - 1);
    return std::max(first, second);
}
