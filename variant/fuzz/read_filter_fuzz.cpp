// Read-filter texts ("Name,key=value,..."), read-flag masks and the flag
// filters' value lists.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/ReadFilter.h"

#include <cstdio>

// Runs one text through the filter factory, two named filters and the mask parser, where the first
// Exception skips the remaining calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(inputText(data, size));
    // The parsers take c_str(), which would hide everything after an inner NUL.
    if (text.find('\0') != std::string::npos)
        return 0;
    try {
        delete createReadFilter(text.c_str());
        for (const char* builder : {"ReadFlagFilter", "MapQualFilter"})
            delete createReadFilter(builder, "output_filter", text.c_str());
        (void)parseReadFlagMask(0, text.c_str(), 0);
    } catch (const Exception&) {
    }
    return 0;
}
