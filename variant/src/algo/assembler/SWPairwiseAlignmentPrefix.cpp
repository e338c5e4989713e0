/*
 * Counts the bases two sequences share at the start, and for end-to-end alignment also at the end,
 * and hands only the rest to an aligner. prependMatch and appendMatch then put the shared runs
 * back around the CIGAR and return a base comparison at the indel, which becomes edgeIndelFlag.
 * Pairs with no usable prefix go whole to the thread's engine, and a flagged result can be
 * discarded and aligned again in full.
 */
#include "algo/assembler/SWPairwiseAlignmentPrefix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/SWPairwiseAlignmentWithAlterPath.h"
#include "base/Assert.h"

namespace SMITHWATERMAN {

bool prependMatch(Cigar& cigar, int32_t k, const uint8_t* reference, const uint8_t* alternate) {
    bool slides = false;
    if (k >= 1 && !cigar.empty()) {
        // Read before the prepend, which puts the M run in front. With reference CA, alternate
        // CAGA and a CIGAR of 2I, k = 2 compares reference[1] with alternate[3]: both are A, so
        // inserting AG after C fits as well as GA after CA.
        uint32_t e = cigar.front();
        int32_t len = int32_t(Cigar::getLen(e));
        if (Cigar::getOp(e) == CigarOperator::I)
            slides = reference[k - 1] == alternate[k - 1 + len];
        else if (Cigar::getOp(e) == CigarOperator::D)
            slides = alternate[k - 1] == reference[k - 1 + len];
    }
    if (k > 0) cigar.prepend(uint32_t(k), CigarOperator::M);
    return slides;
}

bool appendMatch(Cigar& cigar, int32_t k, const uint8_t* reference, int32_t n, const uint8_t* alternate, int32_t m) {
    if (k <= 0) return false;
    bool slides = false;
    if (!cigar.empty()) {
        uint32_t e = cigar.back();
        int32_t len = int32_t(Cigar::getLen(e));
        // An indel at the very start has no base before it to compare.
        if (Cigar::getOp(e) == CigarOperator::I) {
            int32_t a = m - k - len - 1, r = n - k - 1;
            slides = a >= 0 && r >= 0 && reference[r] == alternate[a];
        } else if (Cigar::getOp(e) == CigarOperator::D) {
            int32_t a = m - k - 1, r = n - k - len - 1;
            slides = a >= 0 && r >= 0 && alternate[a] == reference[r];
        }
    }
    cigar.append(uint32_t(k), CigarOperator::M);
    return slides;
}

void SWPairwiseAlignmentPrefix::align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                                      const uint8_t* alt, int32_t alt_len, const Parameters& param) {
    // Shared runs are scored as w_match per base, which would not hold with a matrix.
    ALWAYS_ASSERT(!param.w_matrix);
    ALWAYS_ASSERT(result.cigar && result.cigar->empty());
    const OVERHANG_STRATEGY s = strategy;
    const int32_t n = ref_len, m = alt_len;
    Cigar& cigar = *result.cigar;
    auto engineAlign = [&](SWPairwiseAlignmentResult& r, const uint8_t* rp, int32_t rn, const uint8_t* ap,
                           int32_t an, OVERHANG_STRATEGY st) {
        SWEngine::threadEngine()->align(r, rp, rn, ap, an, param, st);
    };
    const bool alterPath = alterPathSwitches[0] || alterPathSwitches[1] || alterPathSwitches[2];
    auto partAlign = [&](const uint8_t* rp, int32_t rn, const uint8_t* ap, int32_t an, OVERHANG_STRATEGY st) {
        if (alterPath)
            SWPairwiseAlignmentWithAlterPath(st).align(result, rp, rn, ap, an, param);
        else
            engineAlign(result, rp, rn, ap, an, st);
    };
    // The engine needs an empty CIGAR, so the result returns to its starting values first. The
    // rerun takes the full sequences and the caller's strategy, and uses the plain engine even
    // when alterPath is set.
    auto finish = [&] {
        if (retryOnFlags && (result.altPathFlagA || result.altPathFlagB || result.edgeIndelFlag)) {
            cigar.clear();
            result.callerFlag = result.altPathFlagA = result.altPathFlagB = result.edgeIndelFlag = 0;
            result.score = 0;
            result.offset = -1;
            result.refEnd = result.altEnd = -1;
            engineAlign(result, ref, n, alt, m, s);
        }
    };

    const bool paddedRef = n >= 10 && std::memcmp(ref, "NNNNNNNNNN", 10) == 0;
    if (s != OVERHANG_GAP && s != OVERHANG_LEADING_GAP && !paddedRef) {
        engineAlign(result, ref, n, alt, m, s);
        return;
    }
    const bool endToEnd = s == OVERHANG_GAP || (s != OVERHANG_LEADING_GAP && paddedRef);
    int32_t i = 0;
    const int32_t shorter = std::min(n, m);
    while (i < shorter && ref[i] == alt[i]) ++i;
    if (i == m) {
        cigar.append(uint32_t(m), CigarOperator::M);
        result.score = param.w_match * m;
        result.offset = 0;
        result.refEnd = result.altEnd = m;
        return;
    }
    if (i == n) {
        cigar.append(uint32_t(m - n), CigarOperator::I);
        result.edgeIndelFlag = n > 0 && prependMatch(cigar, n, ref, alt);
        // n = 4 and m = 7 give 4M3I, scored 4 * w_match + w_open + 2 * w_extend. m exceeds n here
        // because i == m has already returned.
        result.score = param.w_match * n + param.w_open + (m - n - 1) * param.w_extend;
        result.offset = 0;
        result.refEnd = n;
        result.altEnd = m;
        finish();
        return;
    }
    int32_t pfx = i;
    if (limitPrefix) {
        int32_t diff = std::abs(n - m);
        // With i = 12, n = 100 and m = 95 the prefix becomes 7; a length difference of 12 or more
        // leaves none.
        pfx = diff < i ? i - diff : 0;
    }
    if (pfx == 0) {
        engineAlign(result, ref, n, alt, m, s);
        return;
    }
    if (endToEnd && ref[n - 1] == alt[m - 1]) {
        int32_t d = 0;
        while (d < shorter && ref[n - 1 - d] == alt[m - 1 - d]) ++d;
        // The two runs can overlap in the shorter sequence, and then the prefix gives way. CAAG
        // against CAG shares 2 bases at each end, so i drops to 1 and one reference base is left
        // as a deletion: 1M1D2M.
        i = std::min(pfx, shorter - d);
        const int32_t midRef = n - i - d, midAlt = m - i - d;
        if (midRef == 0 || midAlt == 0) {
            if (midRef == 0)
                cigar.append(uint32_t(midAlt), CigarOperator::I);
            else
                cigar.append(uint32_t(midRef), CigarOperator::D);
            result.offset = 0;
            if (i > 0 && prependMatch(cigar, i, ref, alt)) {
                result.edgeIndelFlag = 1;
                finish();
                return;
            }
            result.edgeIndelFlag = appendMatch(cigar, d, ref, n, alt, m);
            finish();
            return;
        }
        partAlign(ref + i, midRef, alt + i, midAlt, OVERHANG_GAP);
        bool front = i > 0 && prependMatch(cigar, i, ref, alt);
        // Kept out of the || below, which would skip adding the suffix whenever front is true.
        bool back = appendMatch(cigar, d, ref, n, alt, m);
        result.edgeIndelFlag = front || back;
        result.score += param.w_match * (i + d);
        result.offset = 0;
        finish();
        return;
    }
    partAlign(ref + pfx, n - pfx, alt + pfx, m - pfx, OVERHANG_LEADING_GAP);
    result.edgeIndelFlag = prependMatch(cigar, pfx, ref, alt);
    result.score += param.w_match * pfx;
    result.offset = 0;
    finish();
}

}  // namespace SMITHWATERMAN
