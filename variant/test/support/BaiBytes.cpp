/*
 * Calls that share a ScratchDir reuse one canonical.bai, read back before each return.
 */
#include "support/BaiBytes.h"

#include "readdata/bam/BamIndex.h"

std::string canonicalBai(const std::string& path, const ScratchDir& dir)
{
    BamIndex index(path, "0");
    index.loadFromBytes(path, readFile(path));
    std::string out = dir.file("canonical.bai");
    index.save(out);
    return readFile(out);
}
