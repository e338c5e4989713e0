// Fuzz target of the tranches file reader: any bytes as a tranches file give
// tranches in descending order of level within [0, 100], or a refusal.
#include "FuzzSupport.h"
#include "algo/vqsr/tranche.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("fuzz.tranches", inputText(data, size));
    try {
        const auto tranches = readTranches(path.c_str());
        for (size_t i = 0; i < tranches.size(); ++i) {
            const Tranche& t = *tranches[i];
            if (!(t.targetTruthSensitivity >= 0 && t.targetTruthSensitivity <= 100) || t.model < 1 || t.model > 3)
                abort();
            if (i > 0 && tranches[i - 1]->targetTruthSensitivity < t.targetTruthSensitivity)
                abort();
        }
    } catch (const Exception&) {
    }
    return 0;
}
