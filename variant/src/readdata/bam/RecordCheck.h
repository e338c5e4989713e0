// The placement check every reader of raw records applies after decoding.
#pragma once

#include <string>

#include "readdata/bam/bam1.h"

namespace variant {

// Why a decoded record cannot be placed (a text naming the read), or empty:
// a position or mate position below -1, a position at or past the end of its
// contig in header (when given), or CIGAR operations that consume another
// number of query bases than the record holds (for a mapped record with
// bases). samtools refuses the same records.
std::string bam1_placement_error(const bam1_t* b, const bam_header_t* header);

// What a record's CIGAR operations consume: query bases, reference bases
// (modulo 2^32, as ends are kept), and whether one steps back.
struct CigarSums {
    uint64_t query = 0;
    uint32_t ref = 0;
    bool back = false;
};
CigarSums bam1_cigar_sums(const bam1_t* b);

// The check above with the record's sums taken already: a reader that also
// needs the end passes over the operations once.
std::string bam1_placement_error(const bam1_t* b, const bam_header_t* header, const CigarSums& sums);

}  // namespace variant
