// The 256-bit anti-diagonal kernels; built with the instruction-set flags of
// their level (CMakeLists.txt) and called only after the processor check.
#if defined(__x86_64__)
#include "algo/vcall/pairhmm/DiagonalKernel_internal.h"

namespace pairhmm {
PAIRHMM_DIAGONAL_KERNELS(256, simd::F32x8, simd::F64x4)
}
#endif
