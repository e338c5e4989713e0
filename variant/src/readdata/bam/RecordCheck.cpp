/*
 * Decides whether a decoded record can be placed, from its core fields and one pass over its
 * CIGAR. The shorter overload takes the sums itself and passes them to the full check, which
 * returns the first problem found.
 */
#include "readdata/bam/RecordCheck.h"

namespace variant {

CigarSums bam1_cigar_sums(const bam1_t* b)
{
    CigarSums s;
    const uint8_t* cigar = bam1_cigar(b);
    for (uint32_t i = 0; i < b->core.n_cigar_op; ++i) {
        // The low four bits are the operation and the rest its length: 100M is stored as 100 << 4
        // | 0 = 1600.
        const uint32_t w = bam1_cigar_word(cigar, i), op = w & 0xf;
        if (cigarConsumesQuery(op))
            s.query += w >> 4;
        if (cigarConsumesRef(op))
            s.ref += w >> 4;
        s.back |= op == BAM_CBACK;
    }
    return s;
}

std::string bam1_placement_error(const bam1_t* b, const bam_header_t* header)
{
    return bam1_placement_error(b, header, bam1_cigar_sums(b));
}

std::string bam1_placement_error(const bam1_t* b, const bam_header_t* header, const CigarSums& sums)
{
    const bam1_core_t& c = b->core;
    // Built only for a message: most records pass.
    auto read = [b] { return std::string(" of read ") + bam1_qname(b); };
    if (c.pos < -1)
        return "position " + std::to_string(c.pos) + read() + " is negative";
    if (c.mpos < -1)
        return "mate position " + std::to_string(c.mpos) + read() + " is negative";
    // Positions are 0-based, so on a contig of length 1000 position 1000 already fails, and it is
    // reported as 1001.
    if (header && c.tid >= 0 && c.tid < header->n_ref && c.pos >= 0 && (uint32_t)c.pos >= header->ref_len[c.tid])
        return "position " + std::to_string((int64_t)c.pos + 1) + read() + " is past the end of contig " +
               header->ref_name[c.tid] + " (length " + std::to_string(header->ref_len[c.tid]) + ")";
    if (c.n_cigar_op > 0 && c.l_seq > 0 && !(c.flag & 4) && sums.query != (uint64_t)c.l_seq)
        return "CIGAR" + read() + " covers " + std::to_string(sums.query) + " bases, its sequence has " +
               std::to_string(c.l_seq);
    return {};
}

}  // namespace variant
