// The tumor/normal model text (a stencil or trained model's JSON) and the
// hyper-parameter file TNModelTrain reads, on arbitrary bytes: a clear error,
// or a model that configures and serialises. Input: the model text, then
// optionally "\n@@@@\n" and the parameter file.
#include "FuzzSupport.h"
#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/TNModelTrain.h"
#include "algo/vmodel/VariantModel.h"
#include "base/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> parts = splitInput(inputText(data, size), "\n@@@@\n");
    if (parts.empty())
        return 0;
    ModelInputs inputs;
    std::unique_ptr<VariantModel> model;
    try {
        model.reset(TNModelTrain::createModel(inputs, parts[0], "stencil.model", "TNModelTrain"));
    } catch (const Exception&) {
        return 0;
    }
    try {
        const std::string params =
            parts.size() > 1 ? TNModelTrain::readParamFile(fuzzFile("hyper.json", parts[1]), "TNModelTrain") : "0";
        if (!model->configure(params))
            return 0;
        std::string json;
        (void)model->serialize(json);
    } catch (const Exception&) {
    }
    return 0;
}
