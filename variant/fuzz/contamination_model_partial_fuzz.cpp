// Record blocks of a contamination-model partial file of any shape: blocks
// are read one after another while they parse. A count or name length that
// the bytes left cannot hold is refused before anything is allocated: no
// crash, no hang and no huge allocation.
#include <cstdint>
#include <string>
#include <vector>

#include "algo/onco/contamination/ContaminationModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes((const char*)data, size);
    std::vector<ContaminationModel::PileupRecord> records;
    size_t offset = 0;
    while (offset < bytes.size() && ContaminationModel::readPartialRecords(bytes, offset, records)) {
    }
    (void)ContaminationModel::pileupTableText("fuzz", records, false);
    return 0;
}
