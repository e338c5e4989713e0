// The raw-record filter of the far-mate read cache of duplicate marking on
// spliced data: it keeps only primary records of pairs with both mates
// mapped whose template length, seen from the record's own strand, reaches
// the threshold, so that cache decodes the far-reaching pairs alone.
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <cstdint>

class LargeSpanRawReadFilter : public RawReadFilter {
public:
    explicit LargeSpanRawReadFilter(int32_t minSpan = 20000);
    ~LargeSpanRawReadFilter() override;

    // The record when it is paired, neither it nor its mate is unmapped, it
    // is neither secondary nor supplementary, and its template length
    // (negated on the reverse strand) is at least minSpan; otherwise null.
    variant::bam1_t* apply(variant::bam1_t* record, int32_t inputIndex) override;
    RawReadFilter* clone() override;

    int32_t minSpan;
};
