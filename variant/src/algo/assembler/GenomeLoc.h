// A location on a contig: regions, haplotypes and events of the local assembly.
#pragma once

#include <cstdint>
#include <string>

struct GenomeLoc {
    int32_t start = 0;                  // 0-based first position
    int32_t end = 0;                    // exclusive
    const char* contigName = nullptr;   // borrowed from the contig list

    /// "contig:start+1-end", cut at 1023 characters. The contig name must be
    /// set (assertion otherwise).
    std::string toString() const;
};
