/*
 * A stateless check on flag bits and template length that hands the same record back or answers
 * null.
 */
#include "algo/dedup/LargeSpanRawReadFilter.h"

#include "readdata/bam/bam1.h"

LargeSpanRawReadFilter::LargeSpanRawReadFilter(int32_t minSpan)
    : RawReadFilter("LargeSpanRawReadFilter"), minSpan(minSpan)
{
}

LargeSpanRawReadFilter::~LargeSpanRawReadFilter() = default;

variant::bam1_t* LargeSpanRawReadFilter::apply(variant::bam1_t* record, int32_t)
{
    const uint16_t flag = record->core.flag;
    if (!(flag & 0x1) || (flag & (0x4 | 0x8 | 0x100 | 0x800)))
        return nullptr;
    // Widened so that negating the smallest length cannot overflow.
    int64_t span = record->core.isize;
    // The rightmost mate of an inward-facing pair carries a negative length: -25000 on the reverse
    // strand becomes 25000 and passes a threshold of 20000.
    if (flag & 0x10)
        span = -span;
    return span >= minSpan ? record : nullptr;
}

RawReadFilter* LargeSpanRawReadFilter::clone() { return new LargeSpanRawReadFilter(minSpan); }
