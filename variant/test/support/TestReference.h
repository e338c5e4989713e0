// A small random reference for end-to-end runs of the driver.
#pragma once

#include <string>

#include "support/RunCommand.h"

// chr1 25000, chr2 13001 and chrM 700 bases, mixed case with N, 60 per line,
// indexed by samtools faidx. seed picks the bases; a description, when given,
// follows each contig name. Throws when the file cannot be made or indexed.
class TestReference {
public:
    explicit TestReference(unsigned seed, const std::string& description = "");
    ScratchDir dir;
    std::string path;
};
