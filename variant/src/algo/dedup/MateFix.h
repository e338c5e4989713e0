// Mate corrections: the mate-unmapped and mate-reverse bits and the template
// length recomputed from the mate, collected per read for the writer.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <map>
#include <utility>

class Read;

// Read -> (corrected 16-bit SAM flag, template length); only reads the block
// owns whose flag or template length changes.
typedef std::map<Read*, std::pair<uint32_t, int32_t>> FixMap;

// Whether the block [ownBegin, winBegin, winEnd) owns the read: ownBegin <=
// start < winEnd and end > winBegin. Each read is owned by exactly one block.
bool ownedByBlock(const Read& r, Locus ownBegin, Locus winBegin, Locus winEnd);

// Corrections of two mates: the first-of-pair read gets the template length
// len, its mate -len; each owned read whose values change gets an entry.
void fixMatePair(FixMap& fixMap, Read* a, Read* b, Locus ownBegin, Locus winBegin, Locus winEnd);

// Corrections of an owned read whose mate has the given flag word and
// exclusive end (the mate lies at the read's mate position); an entry
// replaces an earlier one.
void fixMateSingle(FixMap& fixMap, Read* r, uint32_t mateFlags, int32_t mateEnd, Locus ownBegin, Locus winBegin,
                   Locus winEnd);
