// The raw-data accumulators on arbitrary value texts, as joint genotyping
// feeds them from input records. Input: one byte selecting the allele map
// (its size 1 to 4; negative, in-range and out-of-range entries), then the
// text. The data is copied into a buffer exactly the text's size, so a read
// past the length shows under the sanitizers.
#include "algo/annotator/RawData.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<int> alleleMap((data[0] & 3) + 1);
    for (size_t i = 0; i < alleleMap.size(); ++i)
        alleleMap[i] = (int)((data[0] >> (2 + i)) & 3) - 1;
    std::vector<char> text(data + 1, data + size);
    std::unique_ptr<Annotator::RawData> accumulators[] = {
        std::make_unique<SumRawData>("DP"),
        std::make_unique<RMSRawData<long>>("RAW_MQandDP"),
        std::make_unique<MedianRawData>("X"),
        std::make_unique<ASSumRawData<int32_t>>("AS_SB_TABLE", 2),
        std::make_unique<ASSumRawData<double>>("AS_RAW_MQ", 1),
        std::make_unique<ASKVRawData<int32_t, int32_t>>("AS_RAW_MQRankSum"),
    };
    for (auto& raw : accumulators) {
        // Twice: the second call merges into what the first left.
        for (int pass = 0; pass < 2; ++pass)
            (void)raw->accumulate(alleleMap, text.data(), text.size());
        std::string key, value;
        if (raw->format(key, value) && key != raw->key)
            abort();
    }
    return 0;
}
