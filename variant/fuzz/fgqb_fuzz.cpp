// "#FGQB" reference-block records, read one after another and joined as the
// gVCF writer joins blocks of consecutive shards.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VariantContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryIOHandle in(data, (int64_t)size);
    GQBlock previous, block;
    char name[1024];
    for (int n = 0; n < 100; ++n) {
        // The contig range a header would give: the writer passes its own.
        if (!block.read(&in, name, sizeof name, 1u << 22) || name[0] == 0)
            break;
        if (!block.empty() && block.minPL.size() >= 2) {
            GQBlock copy = block;
            VariantContext vc;
            vc.setRefBlock(copy, name, "S");
        }
        (void)mergeGQBlock(previous, block);
        swap(previous, block);
    }
    return 0;
}
