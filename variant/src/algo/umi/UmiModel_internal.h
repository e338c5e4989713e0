// What the UMI error-model sources share: the little-endian fields of the
// model file and its bounds.
#pragma once

#include <cstdint>
#include <cstdio>

namespace UMI_MODEL {

// Largest indel length L a model file may give (states 2(L + 1)).
constexpr int32_t kMaxIndelLength = 64;
// Most entries a row of a model file may hold.
constexpr int32_t kMaxRowEntries = 64;

// One field in little-endian byte order; false on a short read or a failed
// write.
bool readI32(FILE* f, int32_t& v);
bool readF64(FILE* f, double& v);
bool writeI32(FILE* f, int32_t v);
bool writeF64(FILE* f, double v);

}  // namespace UMI_MODEL
