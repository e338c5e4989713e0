/*
 * Filters reads down to one usable end per abnormal pair, adds pairs to the counters of candidate
 * targets, and finds index keys just after a position. The classifier trusts a pair only if the
 * read's own flags agree with what its mate record says, which readMateKeys collects. Nothing is
 * kept between calls: results go to the out parameters or the targets, and out parameters count
 * only after a true return, since rejected reads may have filled some of them.
 */
#include <algorithm>
#include <cstring>

#include "algo/sv/SVReadPair.h"
#include "algo/sv/SVRecordKeys.h"
#include "base/ParseUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VcfLine.h"

namespace {

// Marks a missing position; a record that really holds this value is treated as having none.
constexpr int64_t kUnset = 2147483647;

// A decimal value of a mate record, or fallback when it has no number.
int64_t integerValue(const char* v, int n, int64_t fallback)
{
    int32_t x = 0;
    const char* p = v;
    return v && readBoundedInt(p, v + n, x) ? x : fallback;
}

struct MateKeys {
    int64_t ar = 4, tn = -1, pos = kUnset, mapq = -1, end = kUnset;
    std::string_view contig;
};

// Each default is a value the classifier rejects (AR 4, TN -1, MapQ -1, kUnset), so a record
// lacking a number fails there without a separate check. The contig is a view into the record's
// text and must not outlive it.
MateKeys readMateKeys(const VcfEvent& ev)
{
    MateKeys k;
    VcfFieldIter it;
    if (it.init(ev, -1) < 0)
        return k;
    do {
        const std::string_view key(it.key, size_t(it.keyLength));
        const int n = it.value ? it.valueLength : 0;
        if (key == "AR")
            k.ar = integerValue(it.value, n, k.ar);
        else if (key == "TN")
            k.tn = integerValue(it.value, n, k.tn);
        else if (key == svkeys::kReadContig)
            k.contig = std::string_view(it.value ? it.value : "", size_t(n));
        else if (key == svkeys::kReadPos)
            k.pos = integerValue(it.value, n, k.pos);
        else if (key == svkeys::kReadMapq)
            k.mapq = integerValue(it.value, n, k.mapq);
        else if (key == svkeys::kReadEnd)
            k.end = integerValue(it.value, n, k.end);
    } while (it.next() >= 0);
    return k;
}

} // namespace

bool classifyPairRead(const Read& read, Locus lowA, Locus lowB, Locus high, const char* contig,
                      const FilteredReadMap& filteredNames, const MateRecordsByName& mateRecords, int sampleIndex,
                      int minMapq, PairReadClass& out)
{
    if (read.qual == 255 || int(read.qual) < minMapq)
        return false;
    const uint32_t flag = read.flagWord();
    if (!(flag & 0x1) || (flag & 0x4))
        return false;
    out.pos = read.pos;
    if (out.pos < std::max(lowA, lowB) || out.pos >= high || (flag & 0x900))
        return false;
    if (read.qname && filteredNames.count(read.qname))
        return false;
    out.forward = !(flag & 0x10);
    // A read without a read group has index -1, which matches when the asked index is -1 too.
    out.sampleMatch = (read.readGroup ? read.readGroup->sampleIndex : -1) == sampleIndex;
    if (flag & 0x8) {
        out.type = 2;
        out.end = read.end;
        return true;
    }
    out.matePos = Locus(read.mpos);
    const auto named = mateRecords.find(std::string_view(read.qname ? read.qname : ""));
    if (named == mateRecords.end())
        return false;
    const VcfEvent* record = nullptr;
    int found = 0;
    for (const VcfEvent* ev : named->second)
        if (ev->pos == out.pos && strcmp(ev->text, contig) == 0) {
            record = ev;
            ++found;
        }
    // Two records at the same place would leave the mate ambiguous, so duplicates reject the pair
    // just as none does.
    if (found != 1)
        return false;
    const int64_t mateFlag = integerValue(record->column(3), int(record->columnLength(3)), 0);
    out.type = ((mateFlag & 0x10) == 0) == out.forward ? 1 : 0;
    const MateKeys k = readMateKeys(*record);
    out.mateEnd = Locus(k.end);
    if (k.ar != out.type || k.tn != int64_t(out.sampleMatch) || k.mapq < 0 || k.pos != int64_t(read.mpos) ||
        k.pos == kUnset || k.end == kUnset)
        return false;
    out.mateContig.assign(k.contig);
    // Names are compared as text, so chr10 comes before chr2. On one contig the read must lie
    // strictly before its mate.
    const int order = out.mateContig.compare(contig);
    if (order < 0 || (order == 0 && !(out.pos < out.matePos)))
        return false;
    out.end = read.end;
    return true;
}

void countRangeSupport(const RangeSpan& span, uint32_t mateContig, uint32_t a, int row, bool tumor, int side,
                       uint32_t b)
{
    if (!span.active)
        return;
    for (auto g = span.first; g != span.last; ++g) {
        // The map key is the range's inclusive start and rangeEnd its exclusive end: key 100 with
        // rangeEnd 200 takes a from 100 to 199.
        if (g->first > a)
            continue;
        for (const RPRangeStruct& r : g->second) {
            if (!(a < r.rangeEnd))
                continue;
            BNDIndex& t = *r.target;
            // For row 2 the target's fields serve as four counters: tumor pairs go to rightLen
            // (side 1) or leftLen, others to tumorPairs (side 1) or normalPairs.
            if (row == 2) {
                if (tumor)
                    ++(side == 1 ? t.rightLen : t.leftLen);
                else
                    ++(side == 1 ? t.tumorPairs : t.normalPairs);
            } else if (t.contig2 == mateContig && r.mateLow <= b && b < r.mateHigh) {
                ++(tumor ? t.tumorPairs : t.normalPairs);
            }
        }
    }
}

bool keysInWindow(const ClipKeyMap& map, ClipKeyMap::const_iterator& end, ClipKeyMap::const_iterator& begin,
                  uint64_t p, uint64_t lo, uint64_t hi, uint64_t margin)
{
    // The 64-bit sums cannot wrap near the top of the 32-bit keys. With p 100, lo 0, hi 1000 and
    // margin 50 the keys 101 to 150 qualify.
    const uint64_t start = std::max(p + 1, lo);
    const uint64_t stop = std::min(hi, p + 1 + margin);
    if (start >= stop)
        return false;
    end = stop > 0xffffffffull ? map.end() : map.lower_bound(uint32_t(stop));
    if (end == map.begin())
        return false;
    begin = start > 0xffffffffull ? map.end() : map.lower_bound(uint32_t(start));
    return begin != end;
}
