// The 128-bit anti-diagonal kernels; built with the instruction-set flags of
// their level (CMakeLists.txt) and called only after the processor check.
#if defined(__aarch64__)
#include "algo/vcall/pairhmm/DiagonalKernel_internal.h"

namespace pairhmm {
PAIRHMM_DIAGONAL_KERNELS(128, simd::F32x4, simd::F64x2)
}
#endif
