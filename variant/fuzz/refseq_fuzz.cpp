// RefSeq table loading and queries on arbitrary bytes: a message and false,
// never a crash.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "readdata/reference/RefSeqIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFile("refGene.txt", inputText(data, size));
    RefSeqIndex index;
    (void)index.load(path);
    std::vector<RefSeqGene*> genes;
    for (int32_t start : {0, 100, 1000, 1 << 30})
        (void)index.findOverlapping("chr1", start, start + 500, genes, true);
    return 0;
}
