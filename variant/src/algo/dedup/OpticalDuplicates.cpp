/*
 * Counts the templates in one run of pair keys that lie close to another on the flow cell.
 * countOpticalDuplicates checks that the block owns the run, then groups the locations parsed from
 * read names by read group and tile. duplicatesInGroup links nearby points within a group, and the
 * group counts are summed.
 */
#include "algo/dedup/OpticalDuplicates.h"

#include "algo/dedup/Dedup_internal.h"
#include "algo/umi/ReadEndInfo.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

// One "%d" conversion without sscanf's undefined behaviour on overflow:
// leading white space, an optional sign, at least one digit, within int32.
bool readInt(const char*& p, int32_t& out)
{
    while (std::isspace(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (!std::isdigit(*p))
        return false;
    int64_t v = 0;
    for (; std::isdigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        // One above INT32_MAX passes here so that -2147483648 can be read; the later check rejects
        // it when positive.
        if (v > (int64_t)INT32_MAX + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX)
        return false;
    out = (int32_t)v;
    return true;
}

typedef std::pair<int32_t, int32_t> Point;

// Points minus connected components; a sweep in x order finds the pairs
// within reach.
int32_t duplicatesInGroup(std::vector<Point>& points, int32_t distance)
{
    std::sort(points.begin(), points.end());
    LowestRootSets sets(points.size());
    int32_t components = (int32_t)points.size();
    for (size_t i = 0; i < points.size(); ++i) {
        // The 64-bit sum keeps a large x plus distance from overflowing.
        int64_t reach = (int64_t)points[i].first + distance;
        for (size_t j = i + 1; j < points.size() && points[j].first <= reach; ++j) {
            if (std::abs((int64_t)points[j].second - points[i].second) > distance)
                continue;
            if (sets.join((int32_t)i, (int32_t)j))
                --components;
        }
    }
    // Reach is transitive: with distance 100 and equal y, points at x 0, 80 and 160 form one
    // component and count 2, though the outer two are 160 apart.
    return (int32_t)points.size() - components;
}

}  // namespace

bool parseReadLocation(const char* name, int16_t& tile, int32_t& x, int32_t& y)
{
    size_t length = std::strlen(name);
    int colons = 0;
    const char* third = nullptr;
    for (size_t i = length; i-- > 1;) {
        if (name[i] != ':')
            continue;
        if (++colons == 3)
            third = name + i;
    }
    if (colons < 4)
        return false;
    const char* p = third + 1;
    int32_t t, px, py;
    // Text after y is ignored, and the outputs are written only when all three numbers parse.
    if (!readInt(p, t) || *p++ != ':' || !readInt(p, px) || *p++ != ':' || !readInt(p, py))
        return false;
    // Tile 40000 becomes -25536, and countOpticalDuplicates then skips it.
    tile = (int16_t)t;
    x = px;
    y = py;
    return true;
}

int32_t countOpticalDuplicates(const PairInfo* first, int32_t n, Locus ownBegin, Locus winBegin, Locus winEnd,
                               int32_t distance)
{
    // The run must hold at least one key, as first is read whatever n is.
    const Read* lead = first->read1;
    if (!lead || lead->pos < ownBegin || lead->pos >= winEnd || lead->end <= winBegin)
        return 0;
    std::map<std::pair<const ReadGroup*, int16_t>, std::vector<Point>> groups;
    for (int32_t i = 0; i < n; ++i) {
        const Read* r = first[i].read1 ? first[i].read1 : first[i].read2;
        int16_t tile;
        int32_t x, y;
        if (r && parseReadLocation(r->qname, tile, x, y))
            groups[{r->readGroup, tile}].emplace_back(x, y);
    }
    int32_t total = 0;
    for (auto& [group, points] : groups)
        if (group.second >= 0)
            total += duplicatesInGroup(points, distance);
    return total;
}
