// The joint-genotyping stage's own annotator, run last on every joint record:
// it drops FORMAT PL and ML unless they were asked for, the PL made up from a
// GQ-only reference block, and PGT/PID of samples without a call; for
// model-assisted inputs it replaces GT and GQ by those of the ML
// probabilities. Not registered: the stage makes exactly one. It reads the
// engine's SampleData through the record's private pointer.
#pragma once

#include "algo/annotator/Annotator.h"

class GTFixer : public Annotator {
public:
    // formatKeys: the subset of {"PL", "ML"} the output keeps.
    explicit GTFixer(bool mlInputs);

    void annotate(VariantContext& record, AnnotationContext& context) const override;
    // Removes the FORMAT PL and ML definitions the output does not keep.
    void addHeader(VCFHeader* header) override;

    const bool mlInputs;
};
