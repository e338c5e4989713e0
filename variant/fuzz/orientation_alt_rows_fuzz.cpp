// Alt tables of arbitrary bytes, read from a file as the OrientationBias
// stage reads its own back: either the reader's own errors, or rows whose
// counts a pileup can give, and the canonical table built from them.
#include "FuzzSupport.h"

#include "algo/onco/filter/OrientationModel.h"
#include "base/Exception.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("alt.tsv", inputText(data, size));
    std::string sample;
    std::vector<OrientationSite> rows;
    try {
        rows = readAltRows(path, sample, "OrientationBias");
        sample.clear();
        (void)readAltTable(path, sample, "OrientationBias");
    } catch (const Exception&) {
        return 0;
    }
    for (const OrientationSite& r : rows)
        if (r.context.empty() || r.context.size() > 3 || r.ref_count < 0 || r.alt_count < 0 || r.ref_f1r2 < 0 ||
            r.alt_f1r2 < 0 || r.ref_f1r2 > r.ref_count || r.alt_f1r2 > r.alt_count || r.depth < r.alt_count)
            abort();
    return 0;
}
