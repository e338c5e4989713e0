// The twin caller's tumor/normal allele-depth test (INFO ADFQ): per
// non-empty ALT, a one-sided Fisher exact test on the tumor and normal
// allele depths, as a Phred score.
#pragma once

#include <cstdint>

#include "algo/annotator/Annotator.h"

// The one-sided p-value of the table with rows (a, b) and (c, d): the
// observed table's probability plus the tail on its side, those tables of
// the side whose probability is at most the observed one's (relative
// tolerance 1e-10); capped at 1.
double alleleDepthPValue(int32_t a, int32_t b, int32_t c, int32_t d);

// INFO ADFQ, "%f" of -10 log10(p) per non-empty ALT, a = tumor ALT reads,
// b = normal ALT reads, c = tumor REF reads, d = normal REF reads; nothing
// without a normal sample.
class TumorNormalIndependenceAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static Annotator::RawData* newRawData(const char* key);
    void annotate(VariantContext& record, AnnotationContext& context) const override;
};

extern const AnnotationKey kTumorNormalIndependenceKeys[];
