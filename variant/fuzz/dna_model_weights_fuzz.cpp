// The weight files of DNAModelTrain's matrices on arbitrary bytes: a clear
// error, or one positive finite weight per line up to the first empty line.
#include "FuzzSupport.h"
#include "algo/vmodel/DNAModelTrain.h"
#include "base/Exception.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("matrix.weight", inputText(data, size));
    std::vector<float> weights;
    try {
        loadTrainingWeights(path, weights);
    } catch (const RuntimeError&) {
        return 0;
    }
    for (float w : weights)
        if (!(w > 0) || !std::isfinite(w))
            std::abort();
    return 0;
}
