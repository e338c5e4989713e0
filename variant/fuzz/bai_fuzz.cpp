// The BAI index: loading and region queries.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/bam/BamIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(inputText(data, size));
    try {
        BamIndex index("in.bam.bai", "0");
        index.loadFromBytes("in.bam.bai", bytes);
        // Starts at -1, one below the first reference, and stops at 8 to keep an input quick. The
        // begins sit around the format's edges: 16383 ends the first 16 kb window, and 2^29 - 1 is
        // the last position BAI can bin.
        for (int tid = -1; tid < index.n_ref && tid < 8; ++tid)
            for (uint32_t begin : {0u, 16383u, 1u << 20, (1u << 29) - 1, 1u << 30}) {
                BamChunkList chunks;
                (void)index.query(tid, begin, begin + 100000, chunks);
            }
        (void)index.recordCount();
        (void)index.mappedEndOffset(0);
        (void)index.mappedEndOffset(1);
    } catch (const Exception&) {
    }
    return 0;
}
