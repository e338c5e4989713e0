// One AF entry of a germline resource record, as the somatic stages read
// it: a missing value, a frequency in [0, 1], or the stage's refusal.
#include "FuzzSupport.h"

#include "algo/onco/common/PopulationAf.h"
#include "base/Exception.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(inputText(data, size));
    double af = -1;
    try {
        if (populationAf(text, "S", "germline.vcf.gz", "chr1", 1, af) && !(af >= 0 && af <= 1))
            __builtin_trap();
    } catch (const RuntimeError&) {
    }
    return 0;
}
