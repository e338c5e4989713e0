/*
 * Finds which long reads are copies of one another. makeLongReadInfo reduces a read to a
 * comparable entry, and groupLongReads sorts the entries, links those whose ends lie within the
 * tolerance and turns connected entries into groups. The result is the order of the vector plus
 * sameAsNext: members of a group stand side by side, and each but the last has the flag set.
 * LongReadInfoCmp decides which member comes last, and callers rely on that being the one to keep.
 * longReadSignature derives a short text from an entry's library, ends and sections.
 */
#include "algo/dedup/LongReadDedupMark.h"

#include "algo/dedup/ConnectedComponents.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/ParallelSort.h"
#include "algo/umi/BarcodeECCModel.h"
#include "base/Crc32.h"
#include "base/SystemInfo.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

LongReadInfo makeLongReadInfo(Read* r, int32_t order, const std::vector<int32_t>& libraryOfReadGroup, bool end5Only,
                              const char* stage)
{
    LongReadInfo e;
    e.library = libraryOf(*r, libraryOfReadGroup);
    int32_t leading = 0, trailing = 0;
    r->clipLengths(leading, trailing);
    // Adding the clips back gives the ends the whole read would have had. A read at [1000, 1500)
    // with clips of 20 and 5 gets 980 and 1505. A clip longer than pos makes the start negative,
    // which the signed fields allow.
    e.start = (int32_t)r->pos - leading;
    e.end = (int32_t)r->end + trailing;
    // The 5' end of a reverse read is its right end, so that value moves into start: 1505 in the
    // example above. The constant end makes later end comparisons equal for all entries.
    if (end5Only) {
        if (r->isReverse())
            e.start = e.end;
        e.end = 0;
    }
    e.score = r->qualScore();
    e.mapped = (r->flag & 0x4) ? 0 : 1;
    read_Nsections(r, e.nSections);
    e.read = r;
    if (const BAMRead* b = dynamic_cast<const BAMRead*>(r))
        e.cellBarcode = getUmi(b, "CB", stage);
    // Index of the read in the caller's vector, needed to find it again after sorting.
    e.order = order;
    return e;
}

// Serves both passes of groupLongReads: while groups are unassigned the exact ends must agree,
// afterwards the group number alone replaces them.
bool sameLongReadKey(const LongReadInfo& a, const LongReadInfo& b)
{
    if (a.library != b.library || a.duplicateByte != b.duplicateByte || a.mapped != b.mapped)
        return false;
    // Entries without a barcode match only one another; the test also makes the strcmp below free
    // of null pointers.
    if ((a.cellBarcode == nullptr) != (b.cellBarcode == nullptr))
        return false;
    if (a.cellBarcode && std::strcmp(a.cellBarcode, b.cellBarcode) != 0)
        return false;
    if (!intronsEqual(a.nSections, b.nSections))
        return false;
    if (a.group < 0 && b.group < 0)
        return a.start == b.start && a.end == b.end;
    return a.group == b.group;
}

namespace {

// The order of the fields before the positions: library, duplicate byte,
// mapped, "CB" (none first, then descending text), sections. <0, 0 or >0.
int compareKeyPrefix(const LongReadInfo& a, const LongReadInfo& b)
{
    if (a.library != b.library)
        return a.library < b.library ? -1 : 1;
    if (a.duplicateByte != b.duplicateByte)
        return a.duplicateByte < b.duplicateByte ? -1 : 1;
    if (a.mapped != b.mapped)
        return a.mapped < b.mapped ? -1 : 1;
    if ((a.cellBarcode == nullptr) != (b.cellBarcode == nullptr))
        return a.cellBarcode == nullptr ? -1 : 1;
    // The test above left both barcodes null or both set, so checking one is enough.
    if (a.cellBarcode) {
        int c = std::strcmp(a.cellBarcode, b.cellBarcode);
        if (c != 0)
            return c > 0 ? -1 : 1;
    }
    if (!intronsEqual(a.nSections, b.nSections))
        return intronsLess(a.nSections, b.nSections) ? -1 : 1;
    return 0;
}

}  // namespace

bool LongReadInfoCmp::operator()(const LongReadInfo& a, const LongReadInfo& b) const
{
    if (int c = compareKeyPrefix(a, b))
        return c < 0;
    // Groups never cross a key prefix, because beyondReach ends the scan at such a change. Sorting
    // by prefix and then group therefore keeps each group contiguous.
    if (a.group != b.group)
        return a.group < b.group;
    // Inside an assigned group the best read must come last, whatever its
    // ends: the positions only order entries before grouping.
    if (a.group < 0) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end < b.end;
    }
    // Ascending, so the highest score ends up last and survives.
    if (!noScore && a.score != b.score)
        return a.score < b.score;
    // Names sort in descending order, so on equal scores "readA" follows "readB" and is the one
    // kept.
    int c = std::strcmp(a.read->qname, b.read->qname);
    if (c != 0)
        return c > 0;
    if (a.read->flag != b.read->flag)
        return a.read->flag < b.read->flag;
    // order differs for each read, which makes this a total order: the survivor does not depend on
    // how the parallel sort treats ties.
    return a.order < b.order;
}

namespace {

// The key order alone, before groups exist: runs and the tolerance graph
// need nothing more, and the final sort orders inside groups, so the first
// sort of a large pile skips the score and name comparisons.
struct LongReadKeyLess {
    // Entries with equal keys may come out in any sequence; they form one run, and the second sort
    // settles their order.
    bool operator()(const LongReadInfo& a, const LongReadInfo& b) const
    {
        if (int c = compareKeyPrefix(a, b))
            return c < 0;
        if (a.start != b.start)
            return a.start < b.start;
        return a.end < b.end;
    }
};

template <class Less>
void sortAndMarkRuns(std::vector<LongReadInfo>& entries, const Less& less, thread_coop* pool)
{
    parallelSort(pool, entries.begin(), entries.end(), less);
    // Only neighbours are compared, so this is valid only straight after a sort that brings equal
    // keys together.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].sameAsNext = i + 1 < entries.size() && sameLongReadKey(entries[i], entries[i + 1]);
}

// Whether no node from k on can join node j: the scan of j stops here.
bool beyondReach(const LongReadInfo& j, const LongReadInfo& k, int32_t tolerance)
{
    // Relies on entries being sorted by prefix and then start: once one differs in prefix or
    // starts too far right, all later ones do too. The difference is taken in 64 bits so that it
    // cannot overflow.
    return j.library != k.library || j.duplicateByte != k.duplicateByte || j.mapped != k.mapped ||
           (j.cellBarcode == nullptr) != (k.cellBarcode == nullptr) ||
           (j.cellBarcode && std::strcmp(j.cellBarcode, k.cellBarcode) != 0) ||
           !intronsEqual(j.nSections, k.nSections) || (int64_t)k.start - j.start > tolerance;
}

bool withinTolerance(const LongReadInfo& j, const LongReadInfo& k, int32_t tolerance)
{
    // Ends are not sorted within the scan, so a node failing here does not end it; a later one may
    // still fit.
    return std::llabs((int64_t)j.start - k.start) <= tolerance && std::llabs((int64_t)j.end - k.end) <= tolerance;
}

void warnBeyondRange(const std::vector<LongReadInfo>& entries, int32_t coordRange)
{
    // Requires assigned, non-negative groups, as they serve as indices. Links chain: with
    // tolerance 4, starts 100, 104 and so on up to 144 can form one group with a spread of 44,
    // above the default range of 40, and are reported.
    std::vector<int32_t> smallest;
    for (const LongReadInfo& e : entries) {
        if ((size_t)e.group >= smallest.size())
            smallest.resize((size_t)e.group + 1, INT32_MAX);
        smallest[(size_t)e.group] = std::min(smallest[(size_t)e.group], e.start);
    }
    for (const LongReadInfo& e : entries) {
        int64_t spread = (int64_t)e.start - smallest[(size_t)e.group];
        if (spread > coordRange)
            fprintf(stderr, "coord_range %d greater than assumed %d\n", (int)spread, (int)coordRange);
    }
}

}  // namespace

void groupLongReads(std::vector<LongReadInfo>& entries, const LongReadInfoCmp& cmp, int32_t coordTolerance,
                    int32_t coordRange, int32_t debug, thread_coop* pool)
{
    if (entries.size() < 2)
        return;
    // With no tolerance a single sort already brings copies together, so no graph is built.
    if (coordTolerance == 0) {
        sortAndMarkRuns(entries, cmp, pool);
        return;
    }
    // Clearing the groups makes the first pass compare positions.
    for (LongReadInfo& e : entries)
        e.group = -1;
    sortAndMarkRuns(entries, LongReadKeyLess{}, pool);

    // One node per run, represented by its first entry.
    std::vector<int32_t> nodes;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == 0 || !entries[i - 1].sameAsNext)
            nodes.push_back((int32_t)i);
        // Holds the index of the node, not of an entry; groupOfNode is looked up with it below.
        entries[i].representative = (int32_t)nodes.size() - 1;
    }
    std::deque<std::pair<int, int>> edges;
    // Grouping is transitive. With tolerance 4 and equal ends, starts 100, 103 and 107 give edges
    // 100-103 and 103-107, so all three share a group although the outer two are 7 apart.
    for (size_t a = 0; a < nodes.size(); ++a) {
        const LongReadInfo& j = entries[(size_t)nodes[a]];
        for (size_t b = a + 1; b < nodes.size(); ++b) {
            const LongReadInfo& k = entries[(size_t)nodes[b]];
            if (beyondReach(j, k, coordTolerance))
                break;
            if (withinTolerance(j, k, coordTolerance))
                edges.emplace_back((int)a, (int)b);
        }
    }
    const bool timed = debug && edges.size() >= 1000;
    const double started = timed ? wallSeconds() : 0;

    std::vector<std::vector<int>> components;
    int32_t groups = connectedComponents(edges, components);
    // Only linked nodes appear in a component. Of five nodes with edges 0-1 and 1-2, the first
    // three get group 0, and the two left at -1 receive the fresh numbers 1 and 2.
    std::vector<int32_t> groupOfNode(nodes.size(), -1);
    for (size_t c = 0; c < components.size(); ++c)
        for (int node : components[c])
            groupOfNode[(size_t)node] = (int32_t)c;
    for (int32_t& g : groupOfNode)
        if (g < 0)
            g = groups++;
    for (LongReadInfo& e : entries)
        e.group = groupOfNode[(size_t)e.representative];

    if (timed)
        fprintf(stderr, "%d reads %d rep %d edges %d comps %f sec\n", (int)entries.size(), (int)nodes.size(),
                (int)edges.size(), (int)groups, wallSeconds() - started);
    // The second sort uses the groups and recomputes sameAsNext, whose values from the first pass
    // described exact runs only.
    sortAndMarkRuns(entries, cmp, pool);
    if (debug)
        warnBeyondRange(entries, coordRange);
}

namespace {

// Fixes the byte order by shifting, so the checksum does not depend on the host: 0x01020304 is
// stored as 04 03 02 01.
void appendLittleEndian(std::vector<uint8_t>& bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace

std::string longReadSignature(const LongReadInfo& entry)
{
    std::vector<uint8_t> bytes;
    appendLittleEndian(bytes, (uint32_t)entry.library);
    appendLittleEndian(bytes, (uint32_t)entry.start);
    appendLittleEndian(bytes, (uint32_t)entry.end);
    for (const auto& [start, end] : entry.nSections) {
        appendLittleEndian(bytes, start);
        appendLittleEndian(bytes, end);
    }
    bytes.push_back(entry.duplicateByte);
    bytes.push_back(entry.mapped);
    uint32_t crc = fastCrc32(0, bytes.data(), bytes.size());
    static const char kDigits[] = "0123456789abcdef";
    std::string out(8, '0');
    // Digits come out lowest nibble first, so a checksum of 0x1234abcd reads "dcba4321".
    for (int i = 0; i < 8; ++i)
        out[(size_t)i] = kDigits[(crc >> (4 * i)) & 0xF];
    return out;
}
