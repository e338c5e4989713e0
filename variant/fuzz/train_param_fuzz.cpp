// The candidate model's training-parameter file from arbitrary bytes: the
// early check accepts it or fails with the stage's errors, never otherwise.
#include "algo/sv/longread/CandidateModelTrain.h"
#include "base/Exception.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("params.json", inputText(data, size));
    try {
        CandidateModelTrain(1).checkParamFile(path);
    } catch (const Exception&) {
    }
    return 0;
}
