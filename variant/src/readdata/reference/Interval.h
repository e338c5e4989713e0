// One genome region, and the region strings users write on the command line:
// chr1, chr1:100, chr1:100-200, chr1:100-, chr1:100+10 (1-based, inclusive),
// kept 0-based and half-open inside.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Laid out like Contig: {name, start, end}.
struct Interval {
    static constexpr uint32_t kOpenEnd = 4294967295u;   // to the end of the contig

    const char* contig = nullptr;   // owned elsewhere
    uint32_t start = 0;             // inclusive
    uint32_t end = kOpenEnd;        // exclusive

    // Parses one region string in place. On success contig points into text,
    // which is cut at its last ':' (only the last one separates coordinates);
    // on failure text is unchanged. Rejects position 0, a minus sign, numbers above
    // 32 bits, separators other than '-' and '+', and empty regions.
    bool parse(char* text);

    // "NO_COOR" for that contig, else "contig:start+1-end" (at most 255 characters).
    std::string toString() const;
};

// Parses a comma-separated list of region strings in place, appending the
// regions with a non-empty contig (pointing into text) to out. Prints "Failed
// to parse interval string %s" for the first bad item and returns false;
// items before it stay.
bool parseRegionList(char* text, std::vector<Interval>& out);

// Parses a comma-separated list of region strings in place, appending each
// region whose contig is not empty to map[contig] (the Interval's contig then
// points to the map key). Prints "Failed to parse interval string %s" for the
// first bad item and returns false; items before it stay. Null text is true.
bool parseIntervalString(char* text, std::map<std::string, std::vector<Interval>>& map);

// Per contig: sorts by start then end, drops empty intervals, merges
// overlapping and touching ones. Entries that come in empty are erased.
// Returns the number of intervals left.
uint64_t mergeIntervalMap(std::map<std::string, std::vector<Interval>>& map);
