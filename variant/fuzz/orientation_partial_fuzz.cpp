// An OrientationBias partial file of any shape, read as the first file of a
// merge and again as a later one: a bad header or short blocks are refused
// before anything is allocated for them, rows end at the first incomplete
// one; no crash, no hang and no huge allocation.
#include <cstdint>
#include <cstdio>
#include <string>

#include "algo/onco/filter/OrientationBias.h"
#include "base/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    int32_t maxDepth = 0;
    std::string sample, rows;
    DepthBins bins;
    HistogramSet ref, alt;
    for (bool first : {true, false}) {
        FILE* in = fmemopen((void*)data, size, "rb");
        if (!in)
            return 0;
        try {
            OrientationBias::readPartialFile(in, size, "fuzz", "OrientationBias", first, maxDepth, sample, bins, ref,
                                             alt, [&](const OrientationSite& s) { rows += altRowText(s); });
        } catch (const Exception&) {
        }
        fclose(in);
        if (first && ref.bins == nullptr)
            return 0;
    }
    (void)histogramText(ref, sample);
    return 0;
}
