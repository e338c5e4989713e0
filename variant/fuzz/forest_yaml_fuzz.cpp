// Forest texts of model files: parsing and loading must end in a clear error
// or a forest whose predictions survive writing and reading it again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/vmodel/ForestYaml.h"
#include "algo/vmodel/RandomForest.h"
#include "base/Exception.h"

// Loads a forest from the first top-level item of the text, then compares the leaf class of each
// tree with that of a reread copy; a RuntimeError while parsing or loading ends the input early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    RandomForest forest;
    try {
        const YamlNode doc = parseYaml(text);
        (void)writeYaml(doc);
        if (doc.items.empty())
            return 0;
        forest.fromYaml(doc.items[0].second);
    } catch (const RuntimeError&) {
        return 0;
    }
    std::vector<float> zero((size_t)forest.var_count, 0.f), nan((size_t)forest.var_count, NAN);
    std::vector<uint8_t> none((size_t)forest.var_count, 0), all((size_t)forest.var_count, 1);
    RandomForest again;
    // Runs outside the try block, so an exception on text the forest itself wrote is not caught
    // here and counts as a failure.
    again.read(forest.write("my_model"), "my_model");
    // Samples and masks pair up by index: zeros with mask 0, NaN with mask 0, zeros with mask 1.
    const std::vector<float>* samples[] = {&zero, &nan, &zero};
    const std::vector<uint8_t>* masks[] = {&none, &none, &all};
    for (size_t k = 0; k < forest.trees.size(); ++k)
        for (size_t c = 0; c < 3; ++c)
            if (forest.leaf(forest.trees[k], samples[c]->data(), masks[c]->data()).class_idx !=
                again.leaf(again.trees[k], samples[c]->data(), masks[c]->data()).class_idx)
                abort();
    return 0;
}
