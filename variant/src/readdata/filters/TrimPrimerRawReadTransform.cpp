/*
 * Matches a raw record to an amplicon, tags it with the amplicon id, and masks or clips the primer
 * bases at both ends, all in place. Matching and the primer window come from the owned TrimPrimer,
 * which must have its options set and be initialized before records are applied. Records without a
 * match take a separate path that drops them, unmaps them or passes them on.
 */
#include "readdata/filters/TrimPrimerRawReadTransform.h"

#include "readdata/filters/BamTrim.h"
#include "readdata/filters/ReadLite.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <algorithm>
#include <string>

using variant::bam1_t;

TrimPrimerRawReadTransform::TrimPrimerRawReadTransform(std::string name)
    : RawReadFilter(name), trim_(std::make_unique<TrimPrimer>(name))
{
}

bool TrimPrimerRawReadTransform::setOptions(const char* options) { return trim_->setOptions(options); }

bool TrimPrimerRawReadTransform::init(FAHandle* reference) { return trim_->init(reference); }

RawReadFilter* TrimPrimerRawReadTransform::clone()
{
    // The new object takes ownership of the cloned TrimPrimer, and the caller owns the new object.
    return new TrimPrimerRawReadTransform(name_, trim_->clone(nullptr));
}

bam1_t* TrimPrimerRawReadTransform::apply(bam1_t* record, int32_t)
{
    int mask = 0;
    const Amplicon* amplicon = nullptr;
    {
        // The block ends the view before the record is tagged or clipped.
        ReadLiteOnBam view(trim_->contigs.get(), record);
        amplicon = trim_->matchRead(view, mask);
    }
    if (!amplicon)
        return unmatched(record);
    trimRecord(record, *amplicon, mask);
    return record;
}

bam1_t* TrimPrimerRawReadTransform::unmatched(bam1_t* record) const
{
    const TrimPrimer& t = *trim_;
    // A discard_unmatched of -1 leaves the choice to clip: hard clipping (2) drops the record,
    // other modes keep it. An explicit 0 keeps it even with hard clipping.
    if (t.discard_unmatched == 1 || (t.discard_unmatched == -1 && t.clip == 2))
        return nullptr;
    // Kept without a match, a mapped primary record must not pass for
    // trimmed: it goes on unmapped.
    if (!(record->core.flag & (0x4 | 0x100 | 0x800)))
        bam1_make_unmapped(record);
    return record;
}

void TrimPrimerRawReadTransform::trimRecord(bam1_t* record, const Amplicon& amplicon, int mask)
{
    TrimPrimer& t = *trim_;
    const std::string id = std::to_string(amplicon.id);
    // The tag goes in before the cigar and quality pointers are taken, since growing the record
    // may move its data.
    if (!variant::bam1_aux_add(record, t.amplicon_tag.c_str(), 'Z', (int32_t)id.size() + 1, id.c_str()))
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(record)));
    const int32_t length = record->core.l_seq;
    int32_t front = 0, back = 0, qs = 0, tail = 0;
    softClipLengths(variant::bam1_cigar(record), record->core.n_cigar_op, front, back);
    t.primerWindow(variant::bam1_cigar(record), record->core.n_cigar_op, (uint32_t)record->core.pos, front, length,
                   amplicon, mask, qs, tail);
    // Raw records are soft-clipped unless asked otherwise.
    const int mode = t.clip < 0 ? 1 : t.clip;
    // With length 100, qs 20 and tail 15, masking covers bases 0 to 19 and 85 to 99; clipping gets
    // the bounds 20 and 85 instead. A record without a cigar is tagged but not clipped.
    if (mode == 0) {
        uint8_t* quals = variant::bam1_qual(record);
        std::fill(quals, quals + qs, (uint8_t)t.trim_base_qual);
        std::fill(quals + length - tail, quals + length, (uint8_t)t.trim_base_qual);
    } else if (record->core.n_cigar_op > 0) {
        bam1_trim(record, qs, length - tail, mode);
    }
}
