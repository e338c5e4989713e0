/*
 * Turns alignment records into single tab-separated lines for the debug traces; the short
 * recordLine and readLine both end in the five-argument form.
 */
#include "algo/realign/Realign_internal.h"

#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace realign {

std::string recordLine(const variant::bam1_t* b, int32_t pos, int32_t mpos, int32_t isize, bool tags)
{
    std::string s = variant::bam1_qname(b);
    auto field = [&s](const std::string& v) {
        s += '\t';
        s += v;
    };
    field(std::to_string(b->core.flag));
    field(std::to_string(b->core.tid));
    // Stored positions are 0-based and printed 1-based, so 99 shows as 100 and an unset -1 as 0.
    field(std::to_string(pos + 1));
    field(std::to_string(b->core.qual));
    std::string cigar = cigarToString(variant::bam1_cigar(b), b->core.n_cigar_op);
    field(cigar.empty() ? "*" : cigar);
    field(b->core.mtid == b->core.tid ? "=" : std::to_string(b->core.mtid));
    field(std::to_string(mpos + 1));
    field(std::to_string(isize));
    std::string bases((size_t)b->core.l_seq, 'N');
    variant::bam1_seq_unpack((size_t)b->core.l_seq, variant::bam1_seq(b), bases.data(), false);
    field(bases);
    const uint8_t* q = variant::bam1_qual(b);
    std::string quals;
    // A first quality byte of 0xff marks the whole string as absent, so q[0] is tested for every
    // base and the column becomes one '*' per base.
    for (int32_t i = 0; i < b->core.l_seq; ++i)
        quals += q[0] == 0xff ? '*' : (char)(q[i] + 33);
    field(quals);
    if (tags) {
        std::vector<uint8_t*> list;
        variant::bam1_aux_list(b, list);
        char buffer[512];
        for (uint8_t* t : list)
            if (variant::bam1_aux_format(buffer, sizeof buffer, t) > 0)
                field(buffer);
    }
    return s;
}

std::string recordLine(const variant::bam1_t* b, bool tags)
{
    return recordLine(b, b->core.pos, b->core.mpos, b->core.isize, tags);
}

// Gives an empty line when the read can't be converted.
std::string readLine(Read* read)
{
    variant::bam1_t record{};
    std::string s;
    if (read->toBam(&record))
        s = recordLine(&record, false);
    // The record itself lives on the stack, so just its data buffer is freed; it starts out null,
    // which free accepts.
    std::free(record.data);
    return s;
}

}  // namespace realign
