// A haplotype shown as a read (HapRead): the haplotype's bases placed at its
// reference location with its CIGAR, so the haplotype read output can write
// it like any other record ("HAPLOTYPE", mapping quality 60, flag 0x40,
// qualities 40). Its record carries no tag; the callers add theirs.
//
// Bases and CIGAR point into the haplotype, which must outlive the read.
#pragma once

#include "readdata/reads/Read.h"

#include <cstdint>
#include <vector>

class Haplotype;

class HapRead : public Read {
public:
    // Contig, mate contig, read group and input index come from templateRead.
    // A haplotype whose location starts before 0, whose length does not fit
    // a read or whose CIGAR does not fit a record stops the process
    // (assertion).
    HapRead(const Haplotype& haplotype, const Read& templateRead);
    ~HapRead() override;

    std::vector<uint8_t> ownedQuals;   // what quals points at
};
