// Amplicon tables of arbitrary bytes: loading ends with true or false, never
// a crash; a loaded table keeps every insert inside its PCR product, and
// each amplicon (but for an empty one at 0 and NULs in names) is found again
// by its own two ends.
#include "readdata/filters/TrimPrimer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = memfd_create("amplicons", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    TrimPrimer trim("TrimPrimerReadTransform");
    const std::string options = "amplicon_table=/proc/self/fd/" + std::to_string(fd) + ",calc_stat=0";
    if (trim.setOptions(options.c_str()) && trim.loadAmpliconTable()) {
        for (const Amplicon& a : trim.amplicons) {
            if (!(a.pcr_start <= a.insert_start && a.insert_start <= a.insert_end && a.insert_end <= a.pcr_end))
                abort();
            // A NUL inside a name cuts the C string the lookup goes by; an
            // empty amplicon at 0 ends at the window's low bound, never past it.
            if (a.contig.find('\0') != std::string::npos || a.pcr_end == 0)
                continue;
            trim.currentContig = a.contig.c_str();
            if (trim.findAmplicon(a.pcr_start, a.pcr_end, 3) != &a)
                abort();
        }
    }
    close(fd);
    return 0;
}
