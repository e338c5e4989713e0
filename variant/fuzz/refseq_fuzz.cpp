// RefSeq table loading and queries on arbitrary bytes: a message and false,
// never a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "readdata/reference/RefSeqIndex.h"

namespace {

const std::string& scratchPath()
{
    static const std::string path = [] {
        char name[] = "/tmp/refseq_fuzz_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen(scratchPath().c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    RefSeqIndex index;
    (void)index.load(scratchPath());
    std::vector<RefSeqGene*> genes;
    for (int32_t start : {0, 100, 1000, 1 << 30})
        (void)index.findOverlapping("chr1", start, start + 500, genes, true);
    return 0;
}
