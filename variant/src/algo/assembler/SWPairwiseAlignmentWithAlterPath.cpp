/*
 * Fills score and backtrack matrices for the whole pair, then has legacyTraceback turn them into
 * the caller's CIGAR. The local strategy has its own fill and passes no marks. The matrices last
 * for one call, so alignments share no state.
 */
#include "algo/assembler/SWPairwiseAlignmentWithAlterPath.h"

#include <vector>

#include "algo/assembler/SWEngine_internal.h"
#include "base/Assert.h"

namespace SMITHWATERMAN {

void SWPairwiseAlignmentWithAlterPath::align(SWPairwiseAlignmentResult& result, const uint8_t* ref,
                                             int32_t ref_len, const uint8_t* alt, int32_t alt_len,
                                             const Parameters& param) {
    ALWAYS_ASSERT(ref_len > 0);
    ALWAYS_ASSERT(alt_len > 0);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    // Both lengths are widened before the product: 1000 by 500 bases need 1001 * 501 = 501501
    // cells, but 70000 by 70000 would overflow 32 bits.
    size_t cells = (size_t(ref_len) + 1) * (size_t(alt_len) + 1);
    std::vector<int32_t> sw(cells), bt(cells);
    result.callerFlag = 0;
    if (strategy_ == OVERHANG_LOCAL) {
        calculateMatrixWithCutoff(ref, ref_len, alt, alt_len, param, sw.data(), bt.data());
        legacyTraceback(sw.data(), bt.data(), nullptr, ref_len, alt_len, strategy_, result);
        return;
    }
    // Marks live apart from the gap lengths, so that gaps of any length decode.
    std::vector<uint8_t> marks(cells);
    calculateMatrix(ref, ref_len, alt, alt_len, param, strategy_, sw.data(), bt.data(), marks.data());
    legacyTraceback(sw.data(), bt.data(), marks.data(), ref_len, alt_len, strategy_, result);
}

}  // namespace SMITHWATERMAN
