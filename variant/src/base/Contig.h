// Positions and contig-table entries, shared by every layer.
#pragma once

#include <cstdint>

// A 0-based position on a contig.
typedef uint32_t Locus;

// One contig-table entry, laid out like an Interval. The driver's list ends
// with the pseudo-contig "NO_COOR" {0, 0} for unmapped reads.
struct Contig {
    const char* name;
    Locus start;
    Locus end;   // the contig's length; 4294967295 when an interval list does not know it
};
