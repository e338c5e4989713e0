// Contamination and segmentation tables of arbitrary bytes: either the
// readers' own errors or values inside their documented ranges.
#include "FuzzSupport.h"

#include "algo/onco/common/ContaminationTables.h"
#include "base/Exception.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = inputText(data, size);
    try {
        for (const auto& [sample, c] : parseContaminationTable(text, "fuzz"))
            if (!(c >= 0 && c <= 1))
                abort();
    } catch (const InvalidArgument&) {
    } catch (const RuntimeError&) {
    }
    try {
        for (const SegmentTableRow& r : parseSegmentationTable(text, "fuzz", "T"))
            if (r.start < 1 || r.start > r.end || !(r.minorAlleleFraction >= 0 && r.minorAlleleFraction <= 1))
                abort();
    } catch (const InvalidArgument&) {
    } catch (const RuntimeError&) {
    }
    return 0;
}
