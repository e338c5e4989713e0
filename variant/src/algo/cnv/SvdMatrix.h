// A = U diag(s) V^T of a dense m x n matrix through LAPACK, with the
// pseudo-inverse and the low-rank reduction the panel of normals keeps.
#pragma once

#include <cstdint>

namespace cnv {

class svdMatrix {
public:
    // k = min(m, n); every array null; the owns flags say which arrays the
    // destructor frees (a taker of an array clears its flag).
    svdMatrix(int32_t m, int32_t n, bool ownsS = true, bool ownsU = true, bool ownsVt = true,
              bool ownsInverse = true, bool ownsLowRank = true);
    svdMatrix(const svdMatrix&) = delete;
    svdMatrix& operator=(const svdMatrix&) = delete;
    virtual ~svdMatrix();

    // Decomposes the m x n column-major matrix a. jobu and jobvt 'S' (thin
    // factors) or 'N' (none); any other letter returns false at once. a is
    // overwritten unless copyInput. False when LAPACK fails or its workspace
    // does not fit a 32-bit count; arrays made so far stay with the object.
    [[nodiscard]] bool compute(double* a, char jobu, char jobvt, bool copyInput);
    // inverse (n x m, column-major) = V diag(1/s) U^T, every value inverted.
    void calcInverse();
    // rank = min(k, requested) when requested > 0, otherwise the number of
    // leading values above 0.7 times their mean; lowRank = U_r diag(s_r).
    void calcLowRank(int requested);
    // Frees the owned arrays now.
    void release();

    int32_t m;
    int32_t n;
    int32_t k;
    int32_t rank = 0;
    double* s = nullptr;
    double* u = nullptr;
    double* vt = nullptr;
    double* inverse = nullptr;
    double* lowRank = nullptr;
    bool ownsS;
    bool ownsU;
    bool ownsVt;
    bool ownsInverse;
    bool ownsLowRank;
};

} // namespace cnv
