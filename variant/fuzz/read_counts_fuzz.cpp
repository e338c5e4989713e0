// Read-count tables of arbitrary bytes: either a RuntimeError or a matrix
// whose labels and rows agree with its shape.
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool oneBased : {false, true}) {
        std::unique_ptr<cnv::TargetWeightMatrix> m;
        try {
            m.reset(cnv::TargetWeightMatrix::parseReadCounts(text, oneBased));
        } catch (const RuntimeError&) {
            continue;
        }
        if (m->nRows <= 0 || (int)m->targets.size() != m->nRows || (int)m->rows.size() != m->nRows ||
            (int)m->sampleNames.size() != m->nCols)
            abort();
        double sum = 0;
        for (int i = 0; i < m->nRows; ++i)
            for (int j = 0; j < m->nCols; ++j)
                sum += m->get(i, j);
        (void)sum;
    }
    return 0;
}
