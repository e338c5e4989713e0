// The vector instruction sets a kernel may use, found once per process.
//
// Vector kernels are built in files of their own with the instruction-set
// flags of their level (the rest of the binary stays baseline), and an engine
// picks its kernel once, at construction, from the level it is given, capped
// at what the processor offers. On AArch64 the 128-bit level is NEON.
#pragma once

#include <cstdint>

enum class SimdLevel : int32_t {
    NONE = 0,    // scalar code only
    SSE41 = 1,   // 128-bit lanes (NEON on AArch64)
    AVX2 = 2,    // 256-bit lanes
    AVX512 = 3,  // 512-bit lanes (AVX-512F and BW)
};

// The best level of this processor and operating system, no higher than a
// test build's cap (VARIANT_SIMD_CAP); checked on the first call, constant
// afterwards.
SimdLevel cpuSimdLevel();

// The lower of wanted and cpuSimdLevel(): what an engine asked for a level may
// actually run.
SimdLevel usableSimdLevel(SimdLevel wanted);

// "none", "sse4.1" ("neon" on AArch64), "avx2", "avx512".
const char* simdLevelName(SimdLevel level);
