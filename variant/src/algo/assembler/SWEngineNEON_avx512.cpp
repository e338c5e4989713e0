// The 32-lane kernel of the vector engines, built for AVX-512BW and called
// only after the processor check (see SWEngineNEON_internal.h).
#if defined(__x86_64__)
#include "algo/assembler/SWEngineNEON_internal.h"

SW_STRIPE_FILL_ENTRY(fillStripes32, simd::I16x32)
#endif
