// GQ band option texts: any text gives ascending boundaries ending in
// 2147483647, or false.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    std::vector<int32_t> bands;
    if (parseGQBands(bands, text.c_str())) {
        for (size_t i = 1; i < bands.size(); ++i)
            if (bands[i] <= bands[i - 1])
                abort();
        if (bands.empty() || bands.back() != 2147483647)
            abort();
    }
    return 0;
}
