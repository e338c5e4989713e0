/*
 * Builds BAM records from a RecordParts description and wraps them as reads. recordPartsOf fills a
 * description from an existing read, the caller replaces what differs, and buildConsensusRecord or
 * readOfParts makes the result.
 */
#include "algo/umi/ConsensusRecord.h"

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

#include <cstring>

using namespace variant;

bam1_t* buildConsensusRecord(const RecordParts& p)
{
    const size_t nameLength = std::strlen(p.name) + 1;
    const size_t biLength = p.bi ? std::strlen(p.bi) + 1 : 0;
    const size_t bdLength = p.bd ? std::strlen(p.bd) + 1 : 0;
    // Bases take half a byte each, rounded up, so 101 bases need 51 bytes plus 101 for qualities.
    // The 3 extra bytes per text are its two-letter tag and type.
    const size_t size = nameLength + 4 * (size_t)p.nCigar + ((size_t)p.length + 1) / 2 + (size_t)p.length +
                        (size_t)p.auxLength + (biLength ? biLength + 3 : 0) + (bdLength ? bdLength + 3 : 0);
    // BAM stores the name length, NUL included, in one byte and the CIGAR count here in 16 bits.
    if (nameLength > 255 || p.nCigar > 0xffff || size > (size_t)INT32_MAX)
        throw RuntimeError(formatError("UMI consensus: record %s does not fit a BAM record\n", p.name));
    bam1_t* b = bam1_init();
    if (!b || !bam1_reserve(b, size) ||
        bam1_build(b, p.name, nameLength - 1, p.flag, p.tid, p.pos, p.end, p.mapq, (uint16_t)p.nCigar, p.cigar, p.mtid,
                   p.mpos, p.isize, p.length, p.bases, p.quals, p.auxLength, p.aux) != 0 ||
        (p.bi && !bam1_aux_set(b, "BI", 'Z', (int32_t)biLength, p.bi)) ||
        (p.bd && !bam1_aux_set(b, "BD", 'Z', (int32_t)bdLength, p.bd))) {
        bam1_destroy(b);
        throw RuntimeError(formatError("UMI consensus: out of memory building record %s\n", p.name));
    }
    b->cached_end = p.end;
    return b;
}

// Name and aux data are borrowed, so the read must outlive the parts. CIGAR, length, bases and
// qualities are left for the caller to set.
RecordParts recordPartsOf(const Read* read)
{
    const BAMRead* b = dynamic_cast<const BAMRead*>(read);
    ALWAYS_ASSERT(b);
    RecordParts parts;
    parts.name = read->qname;
    parts.flag = read->flag;
    parts.tid = read->tid;
    parts.pos = (int32_t)read->pos;
    parts.end = read->end;
    parts.mapq = read->qual;
    parts.mtid = read->mtid;
    parts.mpos = read->mpos;
    parts.isize = read->isize;
    parts.aux = bam1_aux(&b->bam);
    parts.auxLength = b->bam.aux_len;
    return parts;
}

std::unique_ptr<BAMRead> readOfParts(const RecordParts& parts, ReadGroup* readGroup)
{
    bam1_t* record = buildConsensusRecord(parts);
    std::unique_ptr<BAMRead> made;
    try {
        made = std::make_unique<BAMRead>(record, readGroup, 0);
    } catch (...) {
        bam1_destroy(record);
        throw;
    }
    // The raw record is released on both paths, once the BAMRead is made or its constructor has
    // thrown.
    bam1_destroy(record);
    return made;
}
