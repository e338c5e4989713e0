// The process-wide copy-number debug level: 0 at start, set only by the CNV
// stage's debug option, read by the matrix, panel and segmentation code. Any
// non-zero value turns their debug lines on; some need 2 or more.
#pragma once

#include <cstdint>

namespace cnv {

int32_t debugLevel();
void setDebugLevel(int32_t level);

} // namespace cnv

namespace cnv {

// Writes a printf-style report line to standard error through the one number
// formatter (so NaN reads "nan").
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace cnv
