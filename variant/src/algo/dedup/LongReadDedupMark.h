// The grouping of long-read duplicate marking: one LongReadInfo key per
// candidate read, their order, the runs of equal keys, and the groups that
// unclipped ends within a coordinate tolerance form (chains joined).
#pragma once

#include "algo/umi/Nsections.h"

#include <cstdint>
#include <string>
#include <vector>

class Read;
class thread_coop;

struct LongReadInfo {
    int32_t library = 0;
    int32_t start = 0;        // start minus the leading soft clips (5' mode: the 5' end)
    int32_t end = 0;          // exclusive end plus the trailing soft clips (5' mode: 0)
    int32_t score = 0;        // Read::qualScore
    uint8_t duplicateByte = 0;
    uint8_t mapped = 1;
    uint8_t sameAsNext = 0;   // equals the next entry in sort order
    IntronList nSections;     // reference intervals of the N operations
    Read* read = nullptr;
    const char* cellBarcode = nullptr;   // "CB" text inside the read, or null
    int32_t group = -1;
    int32_t representative = 0;
    int32_t order = 0;        // position in the step's read list
};

// The key of r. The library is libraryOfReadGroup's entry for the read's
// read group (0 without one). A "CB" tag that is not text throws
// RuntimeError naming the read (stage is the message's prefix).
LongReadInfo makeLongReadInfo(Read* r, int32_t order, const std::vector<int32_t>& libraryOfReadGroup,
                              bool end5Only, const char* stage);

// Library, duplicate byte, mapped, "CB" (none first, then descending text),
// sections, group, start, end, then (without noScore) score ascending; ties
// are broken by the read name (descending), flag and list position, so the
// order is total and the kept read never depends on the sort. Inside an
// assigned group start and end are skipped.
struct LongReadInfoCmp {
    bool noScore = false;   // UMI mode
    bool operator()(const LongReadInfo& a, const LongReadInfo& b) const;
};

// Equal for grouping: library, duplicate byte, mapped, "CB" and sections,
// and (start, end) while groups are unassigned, else the group.
bool sameLongReadKey(const LongReadInfo& a, const LongReadInfo& b);

// Sorts the entries and sets sameAsNext on all entries of each group but
// its last. With a tolerance, runs whose starts and ends are both within it
// join (transitively) into groups, every entry gets its group (any group
// given on entry is replaced), and the
// group's last entry is the one with the highest score (in UMI mode the
// smallest read name). With debug set it prints the timing line for 1,000
// edges or more and the "coord_range" warnings. pool may be null.
void groupLongReads(std::vector<LongReadInfo>& entries, const LongReadInfoCmp& cmp, int32_t coordTolerance,
                    int32_t coordRange, int32_t debug, thread_coop* pool);

// The cluster name of a run's first entry: crc32 over library, start, end
// (little-endian), the sections' bytes, the duplicate byte and mapped, as 8
// hexadecimal digits, least significant nibble first.
std::string longReadSignature(const LongReadInfo& entry);
