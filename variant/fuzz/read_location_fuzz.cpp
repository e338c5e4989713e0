// Read names as the optical-duplicate parser sees them: any bytes up to the
// first NUL.
#include "algo/dedup/OpticalDuplicates.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string name(reinterpret_cast<const char*>(data), size);
    int16_t tile;
    int32_t x, y;
    parseReadLocation(name.c_str(), tile, x, y);
    return 0;
}
