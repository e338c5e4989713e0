// The "dbgloc" setting shared by the callers that print debugging output for
// chosen regions (Haplotyper, the somatic callers, VariantPhaser).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The loci of "dbgloc" and their level. A region is debugged at the level
// when a locus is "*" or overlaps it on its contig, else at level 0.
struct DebugLoci {
    struct Locus {
        std::string contig;   // "*" matches everything
        uint32_t start = 0;
        uint32_t end = 0;
    };
    std::vector<Locus> loci;
    int32_t level = 1;

    // "loc,loc#level": unparsable loci are skipped; no "#" keeps level 1.
    static DebugLoci parse(const char* text);
    int32_t levelOf(const char* contig, uint32_t begin, uint32_t end) const;
};
