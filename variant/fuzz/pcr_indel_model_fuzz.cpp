// The PCR indel model file loader on arbitrary bytes: a clear error or a
// table whose lookups stay in bounds.
#include "algo/vcall/pairhmm/IndelQualModel.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char path[] = "/tmp/pcr_indel_model_fuzz_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(fd);
    try {
        IndelQualCalTable table(path);
        for (const auto& [unit, caps] : table.unitTable) {
            for (int32_t count = -1; count <= 3 + int32_t(caps.size()); ++count) {
                uint8_t ins = 255, del = 255;
                table.capQuals(reinterpret_cast<const uint8_t*>(unit.data()), int32_t(unit.size()), count, ins, del);
            }
        }
    } catch (const RuntimeError&) {
    }
    unlink(path);
    return 0;
}
