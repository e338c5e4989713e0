// The 128-bit BAQ kernels; built with the instruction-set flags of their level
// (CMakeLists.txt) and called only after the processor check.
#if defined(__aarch64__)
#include "algo/qcal/BaqKernel_internal.h"

namespace qcal {
QCAL_BAQ_KERNELS(128, simd::F64x2)
}
#endif
