// Far mates: what the score-collecting pass recorded about a read's mate
// (MateInfo), looked up through an abstract source (MateInfoBase) by the
// read's own position and name.
#pragma once

#include <cstdint>
#include <vector>

class Read;

struct MateInfo {
    uint32_t pos5 = 0;     // the mate's unclipped 5' position
    int32_t score = 0;     // the mate's sum of base qualities above 14
    uint32_t flags = 0;    // the mate's 24-bit flag word
    uint32_t ordinal = 0;  // the mate's ordinal in its collecting block
    int32_t end = 0;       // the mate's exclusive alignment end; 0 until first needed
    std::vector<uint32_t> cigar;   // length << 4 | operation code
};

class MateInfoBase {
public:
    virtual ~MateInfoBase();
    // The record of read's mate, or null. The record stays valid until the
    // source is reloaded; the caller may fill its end.
    virtual MateInfo* lookup(const Read& read) = 0;
};
