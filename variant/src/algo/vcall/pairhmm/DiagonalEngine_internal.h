// The anti-diagonal kernels of the vector engines, one set per vector width,
// each built in its own file for its instruction set.
//
// Storage: stripes of W read rows (one row per lane), and per stripe one
// entry per step t holding the vectors M, X, Y (backward: bM, bX, bY); lane k
// of step t is the cell of row (stripe * W + k + 1) and column t - k. The
// forward rows count from the read's first base and the columns from the
// haplotype's start; the backward rows from the read's last base and the
// columns from the haplotype's end. Each stripe starts with kLeadSteps zero
// steps. A stripe's lane 0 reads the row above from the previous stripe's
// top lane; a virtual stripe before stripe 0 holds the boundary row
// (forward row 0, or the row after the read's end) in its top lane.
#pragma once

#include <cstdint>

namespace pairhmm {

constexpr int32_t kLeadSteps = 2;
// Per stripe: the vectors mm, gm, mi, ii, md, dd, pm, px of its lanes (the
// backward md and dd are those of the previous read position).
constexpr int32_t kStripeParams = 8;

template <class T>
struct DiagPass {
    T* stripes;                 // stripe 0, step -kLeadSteps; the virtual one lies before
    int64_t stripeStride;       // elements from one stripe to the next
    int32_t stripeCount;
    const T* params;            // kStripeParams vectors per stripe
    const uint8_t* readCodes;   // W read bases per stripe
    const uint8_t* hapCodes;    // lane k of step t compares hapCodes[k - t]
    int32_t begin;              // steps [begin, end)
    int32_t end;
    bool anyBase;               // the haplotype holds the any-base 'N'
};

// forwardBackward runs a forward and a backward pass of one read at once.
// 128-bit lanes: SSE4.1 on x86-64, NEON on AArch64.
void forward128(const DiagPass<float>& pass);
void forward128(const DiagPass<double>& pass);
void backward128(const DiagPass<float>& pass);
void backward128(const DiagPass<double>& pass);
void forwardBackward128(const DiagPass<float>& f, const DiagPass<float>& b);
void forwardBackward128(const DiagPass<double>& f, const DiagPass<double>& b);
#if defined(__x86_64__)
void forward256(const DiagPass<float>& pass);
void forward256(const DiagPass<double>& pass);
void backward256(const DiagPass<float>& pass);
void backward256(const DiagPass<double>& pass);
void forwardBackward256(const DiagPass<float>& f, const DiagPass<float>& b);
void forwardBackward256(const DiagPass<double>& f, const DiagPass<double>& b);
void forward512(const DiagPass<float>& pass);
void forward512(const DiagPass<double>& pass);
void backward512(const DiagPass<float>& pass);
void backward512(const DiagPass<double>& pass);
void forwardBackward512(const DiagPass<float>& f, const DiagPass<float>& b);
void forwardBackward512(const DiagPass<double>& f, const DiagPass<double>& b);
#endif

}  // namespace pairhmm
