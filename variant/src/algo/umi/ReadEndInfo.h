// The read-end keys of duplicate marking: SingleInfo (one read end) and
// PairInfo (both ends of a template), their equality, their orderings and
// their signatures. Keys are plain values that borrow their reads; the
// orderings never allocate. Duplicate marking builds them (algo/dedup/DedupImpl.h).
#pragma once

#include "algo/umi/Nsections.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

class Read;

// Two UMI texts agree: both null, or both present and equal.
inline bool sameUmiText(const char* a, const char* b)
{
    return a && b ? std::strcmp(a, b) == 0 : a == b;
}

struct SingleInfo {
    int32_t lib = 0;          // library index of the read's read group
    int32_t pos = 0;          // 5' position (two-end mode: start - leading soft clip)
    int32_t pos2 = 0;         // 0 (two-end mode: end - trailing soft clip)
    int32_t score = 0;        // Read::qualScore
    int32_t order = 0;        // the read's index in its block
    uint8_t strand = 0;       // 1 reverse
    uint8_t mapped = 0;       // UMI mode: 1 mapped
    uint8_t flagBits = 0;     // UMI mode: 0x40 | 0x10 secondary | 0x80 supplementary
    uint8_t mateMapped = 0;   // the mate has a contig and is mapped
    IntronList introns;       // only with rna
    Read* read = nullptr;
    const char* umi = nullptr;
    int32_t cluster = -1;     // coordinate-tolerance cluster, -1 none
    int32_t rep = 0;          // index of the run's representative (tolerance clustering)
    uint8_t dupOfNext = 0;    // equals the next key of its sorted vector

    // strand, mapped, flagBits, mateMapped as one number, strand lowest.
    uint32_t strandWord() const
    {
        return strand | (uint32_t)mapped << 8 | (uint32_t)flagBits << 16 | (uint32_t)mateMapped << 24;
    }
    // Equal lib, strand word, introns and umi; then equal cluster when this
    // key has one, else equal pos and pos2.
    bool sameKey(const SingleInfo& o) const;
};

struct PairInfo {
    int32_t lib = 0;          // library of end 1
    int32_t mateTid = 0;      // contig of end 1's mate, less the block's contig once keyed
    int32_t pos1 = 0;         // 5' position of end 1 (the lower end)
    int32_t pos2 = 0;         // 5' position of end 2
    int32_t score = 0;        // qualScore of both ends
    int32_t order = 0;        // block index of end 1, or the far mate's ordinal
    IntronList introns;       // only with rna
    Read* read1 = nullptr;    // either may be null when one end is not in the block
    Read* read2 = nullptr;
    const char* umi = nullptr;
    uint8_t orient = 0;       // bit 0 end 1 reverse, bit 1 end 2 reverse
    uint8_t mapped = 0;       // UMI mode: bit 0 end 1 mapped, bit 1 end 2 mapped
    uint8_t flagBits = 0;     // UMI mode: 0x40 of end 1 (or the duplex bit 0x01), 0x10, 0x80
    uint8_t spare = 0;
    uint8_t dupOfNext = 0;
    uint8_t unique = 0;       // mate not found: equals no key

    uint32_t orientWord() const
    {
        return orient | (uint32_t)mapped << 8 | (uint32_t)flagBits << 16 | (uint32_t)spare << 24;
    }
    // Equal lib, mateTid, positions, introns, orientation word and umi, and
    // neither unique.
    bool sameKey(const PairInfo& o) const;
};

// Orders single keys so that the representative of a run of equal keys
// comes last: lib, strand word, umi (null first, then descending text),
// introns, cluster, pos, pos2, ascending score unless ignoreScore, then read
// names descending (useName) or block order descending.
struct SingleInfoCmp {
    int32_t useName = 0;
    int32_t ignoreScore = 0;
    bool operator()(const SingleInfo& a, const SingleInfo& b) const;
};

// Orders pair keys: lib, pos1, orientation word, mateTid, introns, pos2, umi,
// ascending score unless ignoreScore, first present read's name descending
// (useName); then end 1's start descending, order descending, name
// descending, so that on equal scores the earliest template comes last.
struct PairInfoCmp {
    int32_t useName = 0;
    int32_t ignoreScore = 0;
    bool operator()(const PairInfo& a, const PairInfo& b) const;
};

// The score-collecting pass's sort key of one read.
struct DupInfo {
    int32_t pos5 = 0;      // unclipped 5' position
    int32_t mateTid = -1;  // contig index of the mate, -1 none
    int32_t orient = 0;    // bit 0 the read reverse, bit 1 its mate reverse
    int32_t ordinal = 0;   // 1 to n in block order
};
// By pos5, orient, mateTid, ordinal, ascending.
bool dupInfoLess(const std::pair<Read*, DupInfo>& a, const std::pair<Read*, DupInfo>& b);

// CRC-32 of lib, pos1, pos2 (little-endian), orient, flagBits and the
// introns, as 8 lowercase hex digits, least significant nibble first.
std::string pairInfoSignature(const PairInfo& key);
// The same over lib (left out when pos2 is -2), strand, flagBits, introns.
std::string singleInfoSignature(const SingleInfo& key);
