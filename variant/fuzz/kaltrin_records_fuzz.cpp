// The record helpers of the Kaltrin final merge on outside VCF lines: each
// line is parsed into a result record and, when it names a known contig, its
// structural-variant extent is taken with and without padding; nothing may
// read outside the line.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::map<std::string, int32_t> ranks = {{"a", 0}, {"b", 1}, {"chr1", 2}};
    for (const std::string& line : splitInput(inputText(data, size), "\n")) {
        ResultRecord r;
        (void)parseResultLine(r, line + "\n", ranks);
        if (r.contig < 0)
            continue;
        uint32_t start = 0, end = 0;
        svRecordExtent(r, 0, start, end);
        uint32_t wideStart = 0, wideEnd = 0;
        svRecordExtent(r, 1000, wideStart, wideEnd);
        if (wideStart > start || (end <= 0xffffffffu - 1000 && wideEnd != end + 1000))
            abort();
    }
    return 0;
}
