// The sixteen-lane kernel of the vector engines, built for AVX2 and called
// only after the processor check (see SWEngineNEON_internal.h).
#if defined(__x86_64__)
#include "algo/assembler/SWEngineNEON_internal.h"

SW_STRIPE_FILL_ENTRY(fillStripes16, simd::I16x16)
#endif
