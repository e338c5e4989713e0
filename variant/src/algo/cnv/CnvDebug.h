// The one way the copy-number code writes its debug and progress lines. The
// debug level itself is a setting of the stage that runs, passed down to
// what prints.
#pragma once

namespace cnv {

// Writes a printf-style report line to standard error through the one number
// formatter (so NaN reads "nan").
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace cnv
