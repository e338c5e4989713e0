// Optical duplicates: templates of one run of equal pair keys that the
// sequencer read twice from one spot, found by their flow-cell location in
// the read name (the last three colon-separated fields: tile, x, y).
#pragma once

#include "base/Contig.h"

#include <cstdint>

struct PairInfo;

// Whether name carries a location: at least four colons after its first
// character, and the text after the third colon from the end reads as three
// ':'-separated decimal integers that fit 32 bits. The tile keeps its low 16
// bits as a signed number.
bool parseReadLocation(const char* name, int16_t& tile, int32_t& x, int32_t& y);

// The optical duplicates among the n keys of one run starting at first: per
// read group and tile (tiles below 0 skipped), the points minus the connected
// components of the points whose x and y both differ by at most distance.
// 0 unless the run's first key has a read1 that the block owns (ownBegin <=
// start < winEnd, end > winBegin), so that each run is counted once.
int32_t countOpticalDuplicates(const PairInfo* first, int32_t n, Locus ownBegin, Locus winBegin, Locus winEnd,
                               int32_t distance);
