#include "readdata/bam/RecordCheck.h"

namespace variant {

std::string bam1_placement_error(const bam1_t* b, const bam_header_t* header)
{
    const bam1_core_t& c = b->core;
    const std::string read = std::string(" of read ") + bam1_qname(b);
    if (c.pos < -1)
        return "position " + std::to_string(c.pos) + read + " is negative";
    if (c.mpos < -1)
        return "mate position " + std::to_string(c.mpos) + read + " is negative";
    if (header && c.tid >= 0 && c.tid < header->n_ref && c.pos >= 0 && (uint32_t)c.pos >= header->ref_len[c.tid])
        return "position " + std::to_string((int64_t)c.pos + 1) + read + " is past the end of contig " +
               header->ref_name[c.tid] + " (length " + std::to_string(header->ref_len[c.tid]) + ")";
    if (c.n_cigar_op > 0 && c.l_seq > 0 && !(c.flag & 4)) {
        uint64_t query = 0;
        for (uint32_t i = 0; i < c.n_cigar_op; ++i) {
            uint32_t w = bam1_cigar_word(bam1_cigar(b), i);
            if (cigarConsumesQuery(w & 0xf))
                query += w >> 4;
        }
        if (query != (uint64_t)c.l_seq)
            return "CIGAR" + read + " covers " + std::to_string(query) + " bases, its sequence has " +
                   std::to_string(c.l_seq);
    }
    return {};
}

}  // namespace variant
