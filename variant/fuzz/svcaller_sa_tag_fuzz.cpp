// "SA" tag texts of the long-read calling step from arbitrary bytes: every
// entry kept has a contig without separators and a whole positive position,
// and reading is bounded by the given length.
#include "algo/sv/longread/SvCaller.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text((const char*)data, size);
    for (const SaEntry& e : parseSaTag(text))
        if (e.pos < 1 || e.contig.find_first_of(",;") != std::string::npos || e.contig.size() > size)
            abort();
    return 0;
}
