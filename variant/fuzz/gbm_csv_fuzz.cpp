// The CSV training-set loader: any file either fails with an error or gives
// a data set, and the same one (or the same error) whatever the number of
// threads that parse its slices.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "algo/vmodel/gbm/GbmTrainer.h"

namespace {

std::string load(const std::string& path, const char* options)
{
    std::unique_ptr<GbmDataset> ds;
    if (GbmDataset::fromFile(path, options, nullptr, ds) != 0)
        return "error " + lastGbmError();
    return std::to_string(ds->rows()) + " x " + std::to_string(ds->cols());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("set.csv", inputText(data, size));
    const bool header = size > 0 && data[0] % 2;
    const std::string one = load(path, header ? "header=true num_threads=1" : "num_threads=1");
    const std::string five = load(path, header ? "header=true num_threads=5" : "num_threads=5");
    if (one != five)
        abort();
    return 0;
}
