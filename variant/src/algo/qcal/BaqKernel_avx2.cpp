// The 256-bit BAQ kernels; built with the instruction-set flags of their level
// (CMakeLists.txt) and called only after the processor check.
#if defined(__x86_64__)
#include "algo/qcal/BaqKernel_internal.h"

namespace qcal {
QCAL_BAQ_KERNELS(256, simd::F64x4)
}
#endif
