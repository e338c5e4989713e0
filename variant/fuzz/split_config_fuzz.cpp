// Split-by-sample group files: any bytes give groups or InvalidArgument.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "readdata/io/MemoryIOHandle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryIOHandle in(data, (int64_t)size);
    std::map<std::string, std::vector<std::string>> groups;
    try {
        readSplitGroups(&in, "fuzz", "input", groups);
    } catch (const InvalidArgument&) {
    }
    return 0;
}
