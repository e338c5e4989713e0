// The sixteen-lane kernel of the vector engines, and its 32 lanes in pairs of
// registers, built for AVX2 and called only after the processor check (see
// SWEngineNEON_internal.h).
#if defined(__x86_64__)
#include "algo/assembler/SWEngineNEON_internal.h"

SW_STRIPE_FILL_ENTRY(fillStripes16, simd::I16x16)
SW_STRIPE_FILL_ENTRY(fillStripes32x2, simd::I16x16x2)
#endif
