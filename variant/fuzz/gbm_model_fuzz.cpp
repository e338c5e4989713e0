// The gradient-boosting model text loader and predictor: any text either
// fails to load with an error or predicts without leaving the model's arrays.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "algo/vmodel/gbm/GbmPredictor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const GbmPredictor model(text);
        const double values[] = {0, 1, -1, 0.5, 1e-36, 1e300, -3e9, 33, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()};
        const size_t cols = (size_t)model.numFeatures();
        // Wide rows only cost time; the loader's checks are what is fuzzed.
        if (cols > 4096)
            return 0;
        std::vector<double> rows;
        for (size_t r = 0; r < std::size(values); ++r)
            for (size_t c = 0; c < cols; ++c)
                rows.push_back(values[(r + c) % std::size(values)]);
        std::vector<double> p;
        model.predict(rows.data(), std::size(values), cols, p);
        if (p.size() != std::size(values) * (size_t)model.numClass())
            abort();
    } catch (const std::exception&) {
    }
    return 0;
}
