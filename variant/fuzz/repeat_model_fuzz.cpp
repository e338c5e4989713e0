// Fuzz target of the repeat-model text reader: any bytes must load (the
// reader skips what it cannot parse), unless a value is not finite, and
// complete without a crash, a hang
// or an allocation beyond the budget the input's size allows; lookups of
// the loaded model stay inside its entries.
#include "algo/vcall/hifihp/RepeatModel.h"
#include "readdata/io/MemoryIOHandle.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryIOHandle in(data, (int64_t)size);
    RepeatUtils::Model model;
    // A value that is not finite is the one content refused.
    if (!model.load(&in)) {
        if (model.problem.empty())
            std::abort();
        return 0;
    }
    RepeatUtils::Model::Match match;
    for (const auto& entry : model.entries) {
        for (int32_t b : {-1, 0, 1, 7, 2000})
            if (model.lookup(entry.first, b, match))
                (void)match.at(b);
    }
    return 0;
}
