// A structural-variant coverage file: the first 8 bytes are a range (start
// and end, little-endian u32), the rest is the ".bpu" file. The texts of a
// data record are packed from the same bytes read as alt and ref.
#include "FuzzSupport.h"

#include "algo/sv/SVCoverageFiles.h"
#include "base/Exception.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    uint32_t range[2];
    memcpy(range, data, 8);
    const std::string_view body = inputText(data + 8, size - 8);
    const std::string prefix = fuzzDir() + "/cov";
    fuzzFile("cov_chr1.bpu", body);
    try {
        std::vector<CoverageFiles> files(2);
        const std::vector<std::string> prefixes = {prefix, prefix};
        (void)meanCoverage(files[0], prefix, range[0], range[1], "chr1");
        (void)sampleCoverages(files, prefixes, range[0], range[1], "chr1", "=");
        (void)windowCoverages(files, prefixes, range[0] % 4096, "chr1");
    } catch (const Exception&) {
    }
    WordArena arena(64);
    PointMtStruct p;
    p.orient = body.empty() || body[0] & 1 ? 'L' : 'R';
    const size_t cut = body.size() / 2;
    if (encodePoint(p, body.substr(0, cut), body.substr(cut), arena)) {
        (void)pointClipText(p);
        (void)pointFullText(p);
    }
    return 0;
}
