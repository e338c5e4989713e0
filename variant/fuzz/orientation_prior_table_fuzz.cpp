// Orientation prior tables of arbitrary bytes, read from a file as the
// TNfilter stage's orientation filter reads them: either the reader's own
// errors, or twelve priors per context that are probabilities, each with its
// natural logarithm.
#include "FuzzSupport.h"

#include "algo/onco/filter/OrientationModel.h"
#include "base/Exception.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("prior.tsv", inputText(data, size));
    OrientationModel model;
    try {
        readPriorTable(model, path, "T");
    } catch (const Exception&) {
        return 0;
    }
    if (model.priors.size() != model.log_priors.size())
        abort();
    for (const auto& [context, values] : model.priors) {
        const auto logs = model.log_priors.find(context);
        if (values.size() != kOrientationStates || logs == model.log_priors.end() ||
            logs->second.size() != values.size())
            abort();
        for (size_t s = 0; s < values.size(); ++s)
            if (!(values[s] >= 0 && values[s] <= 1) || logs->second[s] != std::log(values[s]))
                abort();
    }
    return 0;
}
