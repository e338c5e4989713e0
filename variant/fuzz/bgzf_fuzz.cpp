// BGZF streams as they are on disk: sequential reads, line reads and seeks
// to virtual offsets taken from the input's last bytes.
#include "FuzzSupport.h"

#include "readdata/io/BGZFHandle.h"
#include "readdata/io/MemoryIOHandle.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char buf[4096];
    {
        BGZFHandle h(new MemoryIOHandle(data, (int64_t)size), -1);
        while (h.read(buf, sizeof buf) > 0) {
        }
    }
    {
        BGZFHandle h(new MemoryIOHandle(data, (int64_t)size), -1);
        for (int n = 0; n < 1000 && h.read_until(buf, sizeof buf, '\n') > 0; ++n) {
        }
        uint64_t offsets[2] = {};
        if (size >= 16)
            std::memcpy(offsets, data + size - 16, 16);
        for (uint64_t v : offsets) {
            if (h.seek((int64_t)(v & 0x7fffffffffffffffull), SEEK_SET) >= 0)
                (void)h.read(buf, 100);
            (void)h.seek(0, SEEK_CUR);
        }
        IOHandle* copy = h.clone();
        if (copy) {
            (void)copy->read(buf, sizeof buf);
            delete copy;
        }
    }
    return 0;
}
