/*
 * Loads breakpoint events from a VCF cache into packed points listed per contig, and prepares
 * those lists for structural variant calling. Events are fetched window by window, parsed,
 * filtered on mapping quality when synMode is 0, and encoded with the help of a word arena. The
 * other functions take the loaded lists: they number the contigs that have records, derive a read
 * threshold from support counts, group duplicates and pair neighbours of opposite orientation.
 * Pairing needs the contig numbers and the groups first, and its results are keyed by list index,
 * so the lists must keep their order afterwards.
 */
#include "algo/sv/SVDetect.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "algo/sv/SVJunctions.h"
#include "algo/sv/SVRecordKeys.h"
#include "algo/sv/SVRecordLines.h"
#include "readdata/vcf/VCFCache.h"

namespace {

constexpr Locus kWindow = 1000;

// Leading digits (an optional sign first) as a 64-bit value; 0 without any,
// wrapping like a C reader would.
int64_t leadingInteger(const char* v, int n)
{
    int i = 0;
    bool negative = false;
    if (i < n && (v[i] == '-' || v[i] == '+'))
        negative = v[i++] == '-';
    uint64_t x = 0;
    for (; i < n && v[i] >= '0' && v[i] <= '9'; ++i)
        x = x * 10 + uint64_t(v[i] - '0');
    // Negating while still unsigned avoids signed overflow: for "-5" the value 0 - 5 wraps modulo
    // 2^64 and converts back to -5.
    return int64_t(negative ? 0 - x : x);
}

} // namespace

// Fills d from the event's fields, which may come in any order; a repeated key overwrites the
// earlier value. On false, d may be partly filled and must not be used. The ref and alt views
// borrow the event's text, so they are valid only as long as that text is.
bool parseSvDataLine(const VcfEvent& ev, SvDataLine& d)
{
    unsigned seen = 0;
    VcfFieldIter it;
    if (it.init(ev, -1) >= 0) {
        do {
            const std::string_view key(it.key, size_t(it.keyLength));
            // A null value is read as empty text. A numeric field without digits therefore becomes
            // 0 and still counts as present, while an empty type becomes 0 and fails the final
            // test.
            const char* v = it.value ? it.value : "";
            const int n = it.value ? it.valueLength : 0;
            if (key == svkeys::kType) {
                d.type = n > 0 ? v[0] : 0;
                seen |= 1;
            } else if (key == svkeys::kRef) {
                d.ref = std::string_view(v, size_t(n));
                seen |= 2;
            } else if (key == svkeys::kAlt) {
                d.alt = std::string_view(v, size_t(n));
                seen |= 4;
            } else if (key == svkeys::kTumorMapq) {
                d.tmapq = uint32_t(leadingInteger(v, n));
                seen |= 8;
            } else if (key == svkeys::kReadCount) {
                d.rct = uint32_t(leadingInteger(v, n));
                seen |= 16;
            } else if (key == svkeys::kReadDepth) {
                d.rd = uint32_t(leadingInteger(v, n));
                seen |= 32;
            }
        } while (it.next() >= 0);
    }
    // Each of the six fields sets its own bit, so 63 (1+2+4+8+16+32) means that all were present.
    return seen == 63 && (d.type == 'L' || d.type == 'R');
}

namespace {

// Kept unless the mean MapQ (single precision) is at or below the threshold;
// 0/0 gives no number and passes.
bool passesMapq(uint32_t tmapq, uint32_t rct, float threshold)
{
    // A sum of 60 over 10 reads gives 6.0 and fails a threshold of 6, while 61 over 10 passes. A
    // non-zero sum over zero reads gives infinity, which passes any finite threshold.
    const float q = float(tmapq) / float(rct);
    return std::isnan(q) || threshold < q;
}

} // namespace

// An explicitly given parameter wins over the default, and the defaults depend on whether syn_mode
// is 0. The MapQ threshold chosen for a non-zero mode has no effect in loadBreakpointRecords,
// which filters only in mode 0.
SvDetectSettings svDetectSettings(const TNsv::OncoSVAlgoParam& p)
{
    SvDetectSettings s;
    s.maxSize = p.MaxSVSize_given ? p.MaxSVSize : p.syn_mode == 0 ? 2147483647u : 1000000u;
    s.mapqThreshold = p.min_mapQ_given ? float(p.min_mapQ) : p.syn_mode == 0 ? 6.0f : -1.0f;
    if (!p.sv_type.empty())
        s.typeMask = parseSvTypeList(p.sv_type);
    else
        s.typeMask = p.syn_mode != 0 ? (SV_DEL | SV_INV | SV_DUP) : SV_FUS;
    return s;
}

void loadBreakpointRecords(VCFCache& cache, const std::vector<Contig>& contigs, int synMode, float mapqThreshold,
                           WordArena& arena, PointMap& points, SvLoadCounts& counts)
{
    std::vector<const VCFCache::Event*> events;
    for (const Contig& c : contigs) {
        cache.seekContig(c.name);
        // The 64-bit counter lets w pass the largest Locus and end the loop instead of wrapping
        // round; only the window's end has to be clamped.
        for (uint64_t w = c.start; w < c.end; w += kWindow) {
            const Locus to = Locus(std::min<uint64_t>(w + kWindow, std::numeric_limits<Locus>::max()));
            cache.setWindow(Locus(w), to);
            events.clear();
            cache.getEvents(Locus(w), to, events);
            for (const VCFCache::Event* ev : events) {
                // An event overlapping two windows is taken at its own.
                if (ev->pos < w)
                    continue;
                // Every event taken counts as read. Those that fail to parse or encode also count
                // as skipped, but those dropped for low MapQ do not.
                ++counts.read;
                SvDataLine d;
                if (!parseSvDataLine(*ev, d)) {
                    ++counts.skipped;
                    continue;
                }
                if (synMode == 0 && !passesMapq(d.tmapq, d.rct, mapqThreshold))
                    continue;
                PointMtStruct p;
                p.orient = d.type;   // packing depends on it
                if (!encodePoint(p, d.alt, d.ref, arena)) {
                    ++counts.skipped;
                    continue;
                }
                p.pos = ev->pos + 1;
                p.end = ev->end + 1;
                p.support = d.rct;
                p.mapqSum = d.tmapq;
                p.depth = d.rd;
                points[ev->text].push_back(p);
            }
        }
    }
}

// Appends to out the contigs that have points and returns each one's position there. Numbering
// starts at the current size of out, and names absent from contigs are left out. The pointers
// refer to elements of contigs, so that vector must stay alive and must not be resized.
std::map<std::string, uint32_t> indexContigsWithRecords(const std::vector<Contig>& contigs,
                                                        std::vector<const Contig*>& out, const PointMap& points)
{
    std::map<std::string, const Contig*> byName;
    for (const Contig& c : contigs)
        byName[c.name] = &c;
    std::map<std::string, uint32_t> index;
    for (const auto& [name, list] : points) {
        const auto it = byName.find(name);
        if (it == byName.end())
            continue;
        index[name] = uint32_t(out.size());
        out.push_back(it->second);
    }
    return index;
}

uint64_t countWellSupported(const PointMap& points) { return countSupportAbove(points, 3); }

// The test is strict, so a threshold of 3 counts points with support 4 or more.
uint64_t countSupportAbove(const PointMap& points, int threshold)
{
    uint64_t n = 0;
    for (const auto& [name, list] : points)
        for (const PointMtStruct& p : list)
            if (int32_t(p.support) > threshold)
                ++n;
    return n;
}

// Upper bounds are inclusive: a count of 100000 gives 3 and 100001 gives 5.
int autoReadSupportThreshold(uint64_t c)
{
    if (c <= 100000)
        return 3;
    if (c <= 1000000)
        return 5;
    if (c <= 1500000)
        return 7;
    if (c <= 1800000)
        return 10;
    return 12;
}

// Values below -999 mean that no minimum was set; -999 itself, like other negative values above
// it, is still taken as a real threshold.
int readSupportInForce(int minReadSupport, int automatic) { return minReadSupport >= -999 ? minReadSupport : automatic; }

// Offers each unordered pair of points once, by comparing a point with the later ones in its own
// list and then with all those of later contigs. The work thus grows with the square of the total
// number of points.
void groupDuplicatePoints(PointMap& points, std::vector<PMUGroup>& groups, WordArena& arena, bool debug)
{
    // Group numbers are 16-bit and signed.
    const size_t maxGroups = size_t(std::numeric_limits<int16_t>::max());
    for (auto a = points.begin(); a != points.end(); ++a) {
        if (debug)
            fprintf(stderr, "\rDedup %s........              ", a->first.c_str());
        std::vector<PointMtStruct>& listA = a->second;
        for (size_t i = 0; i < listA.size(); ++i) {
            auto offer = [&](PointMtStruct& other, const std::string& contig, size_t j) {
                // Two ungrouped points would need a new group, so they are passed over once the
                // limit of 32767 is reached; a pair with a grouped member is still offered. The
                // group is read afresh at each call because an earlier merge may have set it.
                if (listA[i].group < 0 && other.group < 0 && groups.size() >= maxGroups)
                    return;
                mergePointsIntoGroup(listA[i], other, groups, {a->first, uint32_t(i)}, {contig, uint32_t(j)}, arena);
            };
            for (size_t j = i + 1; j < listA.size(); ++j)
                offer(listA[j], a->first, j);
            for (auto b = std::next(a); b != points.end(); ++b)
                for (size_t j = 0; j < b->second.size(); ++j)
                    offer(b->second[j], b->first, j);
        }
    }
}

void pairAdjacentInsertions(PointMap& points, const std::map<std::string, uint32_t>& contigIndex,
                            const std::vector<PMUGroup>& groups, int threshold, InsertionMap& map)
{
    // The candidate builder compares unsigned supports: a negative threshold lets every support through but 0.
    const uint32_t minSupport = uint32_t(std::max(threshold, 0));
    std::vector<BNDIndex> found;
    for (auto& [name, list] : points) {
        const auto idx = contigIndex.find(name);
        if (idx == contigIndex.end() || list.size() < 2)
            continue;
        // Neighbouring pairs overlap, so a record may be tried with its predecessor and then with
        // its successor; activity is tested anew each time.
        for (size_t i = 0; i + 1 < list.size(); ++i) {
            PointMtStruct& a = list[i];
            PointMtStruct& b = list[i + 1];
            if (!isPointActive(a, groups) || !isPointActive(b, groups) || b.pos - a.pos > 10 || a.orient == b.orient)
                continue;
            if (makeInsertionCandidate(&a, &b, idx->second, minSupport, found)) {
                // The key is the list index of the pair's first record.
                std::vector<BNDIndex>& slot = map[name][uint32_t(i)];
                slot.insert(slot.end(), found.begin(), found.end());
            }
            found.clear();
        }
    }
}
