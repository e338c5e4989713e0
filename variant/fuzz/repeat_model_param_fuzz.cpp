// The parameter file RepeatModel bundles with its model text, on arbitrary
// bytes: a clear error, or a model file whose "repeat_model" member gives
// the model text back. Input: the parameter file, then optionally "\n@@@@\n"
// and the model text.
#include "FuzzSupport.h"
#include "algo/vcall/hifihp/RepeatModelBundle.h"
#include "base/Exception.h"
#include "readdata/io/ModelFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> parts = splitInput(inputText(data, size), "\n@@@@\n");
    const std::string param = fuzzFile("param.json", parts.empty() ? std::string() : parts[0]);
    const std::string model = parts.size() > 1 ? parts[1] : std::string();
    const std::string output = fuzzDir() + "/bundle.model";
    try {
        RepeatUtils::createModelFile("RepeatModel", param, output, model);
    } catch (const Exception&) {
        return 0;
    }
    std::string header, json, back;
    if (!loadModelFile(output, header, json))
        std::abort();
    // Without a model text the parameter file's own "repeat_model" stays,
    // whatever its type; with one, the member is that text.
    try {
        RepeatUtils::applyModel(json, back);
    } catch (const Exception&) {
        if (!model.empty())
            std::abort();
        return 0;
    }
    if (!model.empty() && back != model)
        std::abort();
    return 0;
}
