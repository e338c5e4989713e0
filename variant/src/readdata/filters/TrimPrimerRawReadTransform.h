// TrimPrimerRawReadTransform: primer trimming of raw records, for callers that
// hold whole templates (TrimPrimerAndFixmate). The matching is that of
// TrimPrimerReadTransform; the record itself is tagged and trimmed (soft
// clipping unless clip says otherwise), and a mapped primary record without
// a match becomes unmapped rather than dropped, unless discard_unmatched=1
// or clip=hard.
#pragma once

#include "readdata/filters/TrimPrimer.h"
#include "readdata/reads/ReadFilter.h"

#include <memory>

class TrimPrimerRawReadTransform : public RawReadFilter {
public:
    explicit TrimPrimerRawReadTransform(std::string name);
    TrimPrimerRawReadTransform(std::string name, TrimPrimer* trim) : RawReadFilter(std::move(name)), trim_(trim) {}
    // The record, trimmed in place, or null to drop it. Throws RuntimeError
    // when memory runs out.
    variant::bam1_t* apply(variant::bam1_t* record, int32_t inputIndex) override;
    bool setOptions(const char* options) override;
    bool init(FAHandle* reference) override;
    RawReadFilter* clone() override;

    TrimPrimer& trim() { return *trim_; }

private:
    void trimRecord(variant::bam1_t* record, const Amplicon& amplicon, int mask);
    variant::bam1_t* unmatched(variant::bam1_t* record) const;

    std::unique_ptr<TrimPrimer> trim_;
};
