// Barcode superlists of arbitrary bytes (plain or gzip): loading ends with
// true or false, never a crash; every loaded barcode has the asked length.
#include "algo/dedup/BarcodeSuperlist.h"
#include "algo/umi/TagStat.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = memfd_create("superlist", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    const int32_t length = 4;
    TagStat stat;
    (void)loadBarcodeSuperlist("/proc/self/fd/" + std::to_string(fd), stat, length);
    for (const auto& [barcode, count] : stat)
        if ((int32_t)std::strlen(barcode) != length || count < 1)
            abort();
    close(fd);
    return 0;
}
