// The ".chunks.idx" list parser on arbitrary bytes: entries or the text of a
// problem, never a crash; every accepted entry holds a run.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "readdata/streams/ChunkIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<MultiChunkFileInfo> chunks;
    // Whole-file lines would open files; a fixed offset stands in.
    auto firstRecord = [](const std::string&) -> uint64_t { return 1234; };
    std::string problem = parseChunkIndex(text, chunks, firstRecord);
    if (!problem.empty())
        return 0;
    for (const MultiChunkFileInfo& c : chunks)
        if (c.second.size() < 2)
            std::abort();
    return 0;
}
