// Bounded distances between short DNA tags (cell barcodes, UMIs): Hamming
// distance, base-class counts and a Hamming-or-edit distance that stops once
// it exceeds the caller's bound, trying cheap proofs (length difference,
// Hamming distance, base composition) before any dynamic programming.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>

// Base class of a byte: A 0, C 1, G 2, T 3, anything else (lower case and N
// included) 4.
extern const std::array<uint8_t, 256> barcodeBaseCode;

// Counts of the five classes of barcodeBaseCode.
struct BaseCounts {
    int32_t counts[5] = {0, 0, 0, 0, 0};

    // Sum over the classes of |count - other count|: more than twice a bound
    // proves an edit distance above it (one edit moves the sum by at most 2).
    int32_t distance(const BaseCounts& other) const;
};

struct BarcodeDistanceParams {
    int32_t eccDist = 0;           // bound of the composition test
    int32_t eccLevDist = 0;        // edit bound; 0: Hamming only; above a positive bound: bound + 1
    int32_t eccDangling = 0;       // non-zero: a few trailing characters of either string may stay unaligned
    int32_t compositionCheck = 0;  // non-zero: try the composition test
};

// Returned for strings that cannot be compared.
constexpr int32_t kBarcodeIncomparable = 2147483647;

// Positions i < len where a[i] != b[i]; 0 for len <= 0.
int32_t hammingDistance(const char* a, const char* b, int32_t len);
// Adds each of the len bytes to its class; counts are not cleared first.
void countBases(const char* seq, int32_t len, BaseCounts& counts);
// The bounded distance of a[0, alen) and b[0, blen) (not NUL-terminated):
// with eccLevDist 0 the Hamming distance, kBarcodeIncomparable for different
// lengths; otherwise an edit distance (dangling ends free when asked) in
// which a value above a positive bound may come back as the bound + 1 (or
// eccDist + 1 from the composition test). Any length works; long inputs
// move the work rows from the stack to the heap.
int32_t barcodeDistance(const BarcodeDistanceParams& params, const char* a, int32_t alen, const char* b,
                        int32_t blen);
// dual 0: barcodeDistance. Otherwise both texts are pairs "first-second"
// split at their first '-' (searched as in a NUL-terminated text within the
// length): the larger of the two halves' distances, kBarcodeIncomparable
// when either text has no '-'.
int32_t dualBarcodeDistance(const BarcodeDistanceParams& params, const char* a, int32_t alen, const char* b,
                            int32_t blen, int32_t dual);
