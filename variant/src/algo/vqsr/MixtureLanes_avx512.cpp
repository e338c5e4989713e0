// The 512-bit mixture score kernel; built with the instruction-set flags of
// its level (CMakeLists.txt) and called only after the processor check.
#if defined(__x86_64__)
#include "algo/vqsr/MixtureLanes_internal.h"

VQSR_MIXTURE_KERNEL(512, simd::F64x8)
#endif
