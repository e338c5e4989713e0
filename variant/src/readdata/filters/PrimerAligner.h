// The local aligner of the primer rescue. The Smith-Waterman engines sit in a
// layer above the read filters, so that layer installs its aligner here when
// the program starts; without one, no rescue succeeds.
#pragma once

#include <cstdint>
#include <vector>

struct PrimerAlignment {
    std::vector<uint32_t> cigar;   // packed words (length << 4 | operation) of alt against ref
    int32_t offset = -1;           // position in ref of the first aligned ref base
};

// Aligns alt against ref with clipped overhangs, match 1, mismatch -4, gap
// open -6, gap extension -1. Both lengths are at least 1; out starts empty.
using PrimerAlignFunction = void (*)(const uint8_t* ref, int32_t refLength, const uint8_t* alt, int32_t altLength,
                                     PrimerAlignment& out);

// Sets the aligner; called once while static objects are built.
void installPrimerAligner(PrimerAlignFunction align);
// The installed aligner, or null.
PrimerAlignFunction primerAligner();
