// Plain gzip streams (one or more members).
#include "FuzzSupport.h"

#include "readdata/io/GzipHandle.h"
#include "readdata/io/MemoryIOHandle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char buf[4096];
    GzipHandle h(new MemoryIOHandle(data, (int64_t)size), -1);
    // A bomb would inflate for long: 64 MiB of output is plenty to explore.
    for (int n = 0; n < 16384 && h.read_until(buf, sizeof buf, '\n') > 0; ++n) {
    }
    return 0;
}
