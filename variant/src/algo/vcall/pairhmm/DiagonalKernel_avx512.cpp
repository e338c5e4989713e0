// The 512-bit anti-diagonal kernels; built with the instruction-set flags of
// their level (CMakeLists.txt) and called only after the processor check.
#if defined(__x86_64__)
#include "algo/vcall/pairhmm/DiagonalKernel_internal.h"

namespace pairhmm {
PAIRHMM_DIAGONAL_KERNELS(512, simd::F32x16, simd::F64x8)
}
#endif
