// Which shard writes a call that shards meeting at a seam both make.
#pragma once

#include <algorithm>

#include "algo/Algo.h"
#include "readdata/reference/Interval.h"

// Whether the shard writes a record starting at pos. Both shards at a seam
// cut inside an interval call the regions across it (the earlier one
// finishes its last run, the later one starts its track at the seam, or
// for Kaltrin where the run across the seam starts), so the record goes to
// the shard holding its start, once.
inline bool writesRecordAt(const Shard& s, Locus contigEnd, Locus pos)
{
    const Locus first = s.region ? s.region->start : 0;
    const Locus last = s.region ? std::min<Locus>(s.region->end, contigEnd) : contigEnd;
    return (pos >= s.begin || s.begin <= first) && (pos < s.end || s.end >= last);
}
