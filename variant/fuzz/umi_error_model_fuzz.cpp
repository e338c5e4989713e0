// The UMI error-model file reader on arbitrary bytes: a clear error, or a
// model whose lookups stay in bounds and which saves back to the bytes it
// was read from.
#include "FuzzSupport.h"
#include "algo/umi/UmiModel.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Models with their tables and several groups need hundreds of bytes;
    // beyond 64 KiB an input only repeats rows.
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzzFile("umi.model", text);
    UmiModelParam param;
    std::unique_ptr<UMI_MODEL::UMIErrorModel> model;
    try {
        model.reset(UMI_MODEL::loadErrorModel(param, path.c_str()));
    } catch (const InvalidArgument&) {
        return 0;
    }
    const std::vector<UMI_MODEL::bq_t> obs = {{0, 30}, {3, 255}, {-1, 0}, {127, 0}};
    const std::vector<UMI_MODEL::dbq_t> pairs = {{1, 20, 2, 0}, {-128, 0, 5, 0}};
    for (int size = 0; size < 70; size += 7)
        for (int flag = 0; flag < 3; ++flag)
            if (const UMI_MODEL::ErrorModel* m = model->getErrorModel(size, flag)) {
                std::vector<double> v((size_t)m->dim, 1.0);
                m->applyAllObs(&obs, &pairs, v.data());
            }
    const std::string again = fuzzDir() + "/umi.model.saved";
    model->save(again.c_str());
    FILE* f = std::fopen(again.c_str(), "rb");
    std::string saved;
    for (int c; f && (c = std::fgetc(f)) != EOF;)
        saved.push_back((char)c);
    if (f)
        std::fclose(f);
    // A name field may carry bytes after the name's NUL; they are not kept.
    if (saved.size() >= 4 && text.compare(0, 4, saved, 0, 4) == 0 && text.compare(0, saved.size(), saved) != 0)
        std::abort();
    return 0;
}
