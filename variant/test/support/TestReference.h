// A small random reference for end-to-end runs of the driver.
#pragma once

#include <cstddef>
#include <string>

#include "support/RunCommand.h"

// n bases drawn uniformly from ACGT by a Mersenne twister seeded with seed.
std::string randomBases(size_t n, unsigned seed);

// chr1 25000, chr2 13001 and chrM 700 bases, mixed case with N, 60 per line,
// indexed by samtools faidx. seed picks the bases; a description, when given,
// follows each contig name. Throws when the file cannot be made or indexed.
class TestReference {
public:
    explicit TestReference(unsigned seed, const std::string& description = "");
    ScratchDir dir;
    std::string path;
};
