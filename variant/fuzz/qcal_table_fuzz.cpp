// Fuzz target of the recalibration table reader: any bytes as a table file
// must give a load or a refusal (an exception for an over-long line), never
// a crash, a hang or an allocation beyond the input's size.
#include "FuzzSupport.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("recal.table", inputText(data, size));
    // Read-only: the rows are parsed and kept, no lookup table is sized.
    ReadQualCal model(path, 1);
    try {
        (void)model.loadTable(path, ':', true);
    } catch (const Exception&) {
    }
    return 0;
}
