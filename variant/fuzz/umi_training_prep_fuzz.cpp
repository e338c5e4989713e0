// The UMI training preparation data (int32 depth counts per position of the
// training intervals) on arbitrary bytes: a short file is a clear error, any
// other file gives depth and allele counts over exactly the intervals.
// Input: a mode byte (error-model bits), a count byte (1 to 4 intervals),
// one length byte per interval (1 to 256 positions), then the file.
#include "FuzzSupport.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiModel.h"
#include "base/Exception.h"
#include "readdata/reads/ReadFileHeader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t mode = data[0] & 3;
    const size_t count = (size_t)(data[1] % 4) + 1;
    if (size < 2 + count)
        return 0;
    std::vector<UMI_MODEL::TidInterval> intervals;
    uint32_t start = 100;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t length = (uint32_t)data[2 + i] + 1;
        intervals.push_back({0, start, start + length});
        start += length + 10;
    }
    const std::string path = fuzzFile("prep.bin", std::string((const char*)data + 2 + count, size - 2 - count));

    ReadFileHeader header{{}, nullptr};
    header.contigs.push_back({"chr1", 0, 100000});
    UmiContext ctx(&header);
    ctx.algoName = "LocusCollector";
    ctx.param.model.err_model_mode = mode;
    try {
        ctx.loadTrainingPrepData(intervals, path);
    } catch (const RuntimeError&) {
        return 0;
    }
    if (!ctx.depthCount || !ctx.alleleCount || ctx.alleleCount->counts.size() != intervals.size())
        std::abort();
    return 0;
}
