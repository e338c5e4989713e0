// Aligner for a haplotype and a padded reference that share a long prefix and
// suffix: only the differing middle is aligned.
#pragma once

#include "algo/assembler/SWPairwiseAlignment.h"

namespace SMITHWATERMAN {

/// Puts k >= 1 matched bases before cigar (joined to a leading M) and tells
/// whether the indel that followed them could slide into the run: an insertion
/// of L when reference[k - 1] equals alternate[k - 1 + L], a deletion of L when
/// alternate[k - 1] equals reference[k - 1 + L].
bool prependMatch(Cigar& cigar, int32_t k, const uint8_t* reference, const uint8_t* alternate);
/// The same after the CIGAR's end for sequences of n and m bases; k = 0 adds
/// nothing and returns false.
bool appendMatch(Cigar& cigar, int32_t k, const uint8_t* reference, int32_t n, const uint8_t* alternate, int32_t m);

class SWPairwiseAlignmentPrefix {
public:
    explicit SWPairwiseAlignmentPrefix(OVERHANG_STRATEGY strategy) : strategy(strategy) {}

    /// Aligns as the front does, plus edgeIndelFlag. Stops the process when the
    /// parameters carry a substitution matrix.
    void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
               int32_t alt_len, const Parameters& param);

    OVERHANG_STRATEGY strategy;
    /// When any is non-zero the middle is aligned with SWPairwiseAlignmentWithAlterPath.
    uint8_t alterPathSwitches[3] = {0, 0, 0};
    /// When non-zero a flagged result is redone by the thread's engine.
    uint8_t retryOnFlags = 0;
    /// When non-zero the stripped prefix is shortened by the length difference.
    uint8_t limitPrefix = 0;
};

}  // namespace SMITHWATERMAN
