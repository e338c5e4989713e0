// The SIMD levels that tests cover, one test per level: a level the processor
// (or the build's VARIANT_SIMD_CAP) lacks skips by name, so that a run on a
// smaller processor says what it left untested instead of passing quietly on
// a lower level.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/simd/SimdLevel.h"

namespace simdtest {

// Names that may stand in test names: "scalar", "sse41", "avx2", "avx512".
inline const char* levelTestName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::NONE:
        return "scalar";
    case SimdLevel::SSE41:
        return "sse41";
    case SimdLevel::AVX2:
        return "avx2";
    case SimdLevel::AVX512:
        return "avx512";
    }
    return "unknown";
}

inline bool runsHere(SimdLevel level) { return level <= cpuSimdLevel(); }

inline std::string notTestedHere(SimdLevel level)
{
    return std::string(simdLevelName(level)) + " not tested: at most " + simdLevelName(cpuSimdLevel()) +
           " runs here (the processor's level, or the build's VARIANT_SIMD_CAP)";
}

// For INSTANTIATE_TEST_SUITE_P: the vector levels, or those and the scalar one.
inline auto vectorLevels() { return testing::Values(SimdLevel::SSE41, SimdLevel::AVX2, SimdLevel::AVX512); }
inline auto everyLevel()
{
    return testing::Values(SimdLevel::NONE, SimdLevel::SSE41, SimdLevel::AVX2, SimdLevel::AVX512);
}

}  // namespace simdtest

// A level as GoogleTest prints a parameter. ctest's discovery names each test
// of a level after it (".../avx2"), from the default numbered instance name and
// this text; a named instance would keep the printed parameter in its name.
inline void PrintTo(SimdLevel level, std::ostream* os) { *os << simdtest::levelTestName(level); }

// In a test body or SetUp: ends the test as skipped when level cannot run.
#define SKIP_UNLESS_PROCESSOR_HAS(level)   \
    if (::simdtest::runsHere(level)) {     \
    } else                                 \
        GTEST_SKIP() << ::simdtest::notTestedHere(level)

namespace simdtest {

// A fixture whose parameter is the level its test runs at; skips a level this
// processor cannot run.
class AtLevel : public testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override { SKIP_UNLESS_PROCESSOR_HAS(GetParam()); }
    SimdLevel level() const { return GetParam(); }
};

}  // namespace simdtest
