// A statistics file as TNfilter's --input_stats reads it: a header line, then
// key<TAB>value lines; the first line of each key is the one named in errors.
#include "FuzzSupport.h"

#include "algo/onco/filter/TNfilter.h"

#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(inputText(data, size));
    std::map<std::string, size_t> lines;
    const std::map<std::string, std::string> stats = parseTNStats(text, &lines);
    for (const auto& [key, line] : lines)
        if (!stats.count(key) || line < 2)
            __builtin_trap();
    return 0;
}
