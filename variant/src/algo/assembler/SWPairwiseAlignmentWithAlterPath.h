// Full-matrix aligner that also reports whether the chosen path passed a cell
// where an equal-scoring alternative existed.
#pragma once

#include "algo/assembler/SWPairwiseAlignment.h"

namespace SMITHWATERMAN {

class SWPairwiseAlignmentWithAlterPath {
public:
    explicit SWPairwiseAlignmentWithAlterPath(OVERHANG_STRATEGY strategy) : strategy_(strategy) {}

    /// Fills cigar, score, offset, refEnd and altEnd as the legacy engine does,
    /// clears callerFlag and sets altPathFlagB when the traceback lands on a
    /// diagonal cell that tied with a gap or on any insertion. Stops the process
    /// when a length is below 1.
    void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
               int32_t alt_len, const Parameters& param);

private:
    OVERHANG_STRATEGY strategy_;
};

}  // namespace SMITHWATERMAN
