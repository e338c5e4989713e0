// Split-by-sample group files of arbitrary bytes, read from a file as the
// callers read them: groups, or the reader's or the parser's refusal.
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "readdata/io/TextFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("split.txt", std::string_view((const char*)data, size));
    std::map<std::string, std::vector<std::string>> groups;
    try {
        TextFileReader in("fuzz", path);
        in.keepCarriageReturns();
        readSplitGroups(in, "fuzz", groups);
    } catch (const Exception&) {
    }
    return 0;
}
