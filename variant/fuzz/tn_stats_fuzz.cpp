// The count of a partial TNhaplotyper2 run's ".stats" line, as the merge
// reads it from a line of at most 255 bytes.
#include "FuzzSupport.h"

#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(inputText(data, size < 255 ? size : 255));
    uint64_t value = 0;
    if (readCallableCount(line.c_str(), value) && value > UINT32_MAX)
        __builtin_trap();
    return 0;
}
