// The eight-lane kernel of the vector engines: SSE4.1 on x86-64, NEON on
// AArch64 (see SWEngineNEON_internal.h).
#include "algo/assembler/SWEngineNEON_internal.h"

SW_STRIPE_FILL_ENTRY(fillStripes8, simd::I16x8)
