// The 128-bit NEON mixture score kernel; built with the instruction-set flags of
// its level (CMakeLists.txt) and called only after the processor check.
#if defined(__aarch64__)
#include "algo/vqsr/MixtureLanes_internal.h"

VQSR_MIXTURE_KERNEL(128, simd::F64x2)
#endif
