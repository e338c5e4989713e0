// Fuzz target of the recalibration table reader: any bytes as a table file
// must give a load or a refusal (an exception for an over-long line), never
// a crash, a hang or an allocation beyond the input's size.
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qcal_table_fuzz_" + std::to_string(getpid()) + ".table";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // Read-only: the rows are parsed and kept, no lookup table is sized.
    ReadQualCal model(path, 1);
    try {
        (void)model.loadTable(path, ':', true);
    } catch (const Exception&) {
    }
    return 0;
}
