// The parts of CRAM files our own code parses, on arbitrary bytes: CRAI text,
// container headers and slice header blocks of CRAM 2 and 3. Each gives a
// result or an error, never a crash, a hang or a large allocation; a parsed
// CRAI is also queried.
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<CraiEntry> entries;
    std::string error;
    if (parseCraiText(reinterpret_cast<const char*>(data), size, entries, error)) {
        CraiSlots slots(entries);
        BamChunkList chunks;
        for (int tid = -2; tid < 3; ++tid)
            slots.query(tid, 0, 1u << 20, chunks);
    }
    for (int major : {2, 3}) {
        CramContainer container;
        int used = parseCramContainerHeader(data, size, major, container);
        if (used > 0 && (size_t)used > size)
            __builtin_trap();
        CramSlice slice;
        used = parseCramSliceHeader(data, size, major, slice);
        if (used > 0 && (size_t)used > size)
            __builtin_trap();
    }
    return 0;
}
