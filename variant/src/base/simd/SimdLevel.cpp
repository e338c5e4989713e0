#include "base/simd/SimdLevel.h"

namespace {

SimdLevel detect()
{
#if defined(__aarch64__)
    return SimdLevel::SSE41;
#elif defined(__x86_64__)
    // libgcc's checks include the operating system's saving of the wider
    // registers, not only the processor's feature bits.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse4.1"))
        return SimdLevel::NONE;
    if (!__builtin_cpu_supports("avx2"))
        return SimdLevel::SSE41;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
        return SimdLevel::AVX2;
    return SimdLevel::AVX512;
#else
    return SimdLevel::NONE;
#endif
}

// A test build may cap the level (VARIANT_SIMD_CAP in CMake), so that the
// dispatchers and the tests' skips see a smaller processor.
SimdLevel capped(SimdLevel level)
{
#if defined(VARIANT_SIMD_CAP)
    constexpr SimdLevel cap = static_cast<SimdLevel>(VARIANT_SIMD_CAP);
    return static_cast<int32_t>(level) < static_cast<int32_t>(cap) ? level : cap;
#else
    return level;
#endif
}

}  // namespace

SimdLevel cpuSimdLevel()
{
    static const SimdLevel level = capped(detect());
    return level;
}

SimdLevel usableSimdLevel(SimdLevel wanted)
{
    SimdLevel cpu = cpuSimdLevel();
    return static_cast<int32_t>(wanted) < static_cast<int32_t>(cpu) ? wanted : cpu;
}

const char* simdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::NONE:
        return "none";
    case SimdLevel::SSE41:
#if defined(__aarch64__)
        return "neon";
#else
        return "sse4.1";
#endif
    case SimdLevel::AVX2:
        return "avx2";
    case SimdLevel::AVX512:
        return "avx512";
    }
    return "none";
}
