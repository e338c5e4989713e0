// AS_SB_TABLE texts of arbitrary bytes: either the parser's own error or
// groups that are never empty.
#include "FuzzSupport.h"

#include "algo/onco/filter/TNFilter.h"
#include "base/Exception.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        for (const std::vector<int32_t>& group : parse_sb_table(std::string(inputText(data, size))))
            if (group.empty())
                abort();
    } catch (const InvalidArgument&) {
    }
    return 0;
}
