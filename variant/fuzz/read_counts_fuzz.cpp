// Read-count tables of arbitrary bytes: either a RuntimeError or a matrix
// whose labels and rows agree with its shape and whose cells are in range.
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/Exception.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using Cells = cnv::TargetWeightMatrix::Cells;
    for (Cells cells : {Cells::kCounts, Cells::kRatios}) {
        const bool oneBased = cells == Cells::kRatios;
        std::unique_ptr<cnv::TargetWeightMatrix> m;
        try {
            m.reset(cnv::TargetWeightMatrix::parseReadCounts(text, oneBased, cells));
        } catch (const RuntimeError&) {
            continue;
        }
        if (m->nRows <= 0 || (int)m->targets.size() != m->nRows || (int)m->rows.size() != m->nRows ||
            (int)m->sampleNames.size() != m->nCols)
            abort();
        // Every cell is finite and, for counts, from 0 to 2^32.
        for (int i = 0; i < m->nRows; ++i)
            for (int j = 0; j < m->nCols; ++j) {
                const double v = m->get(i, j);
                if (!std::isfinite(v) || (cells == Cells::kCounts && (v < 0 || v > 4294967296.0)))
                    abort();
            }
    }
    return 0;
}
