// The PCR indel model file loader on arbitrary bytes: a clear error or a
// table whose lookups stay in bounds.
#include "FuzzSupport.h"
#include "algo/vcall/pairhmm/IndelQualModel.h"
#include "base/Exception.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("model.txt", inputText(data, size));
    try {
        IndelQualCalTable table(path.c_str());
        for (const auto& [unit, caps] : table.unitTable) {
            for (int32_t count = -1; count <= 3 + int32_t(caps.size()); ++count) {
                uint8_t ins = 255, del = 255;
                table.capQuals(reinterpret_cast<const uint8_t*>(unit.data()), int32_t(unit.size()), count, ins, del);
            }
        }
    } catch (const RuntimeError&) {
    }
    return 0;
}
