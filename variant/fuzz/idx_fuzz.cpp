// Linear and interval-tree ".idx" indexes of plain VCF files.
#include "FuzzSupport.h"
#include "IndexFuzz.h"

#include "base/Exception.h"
#include "readdata/index/LinearIndex.h"

// Stores the input as the .idx beside a fixed VCF path, loads it through that path, and queries
// only an index that load accepts; an Exception is an ordinary outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string dataPath = fuzzDir() + "/idx.vcf";
    fuzzFile("idx.vcf.idx", inputText(data, size));
    try {
        LinearIndex index(GenomeIndex::Param{"vcf", false, false, false});
        if (index.load(dataPath.c_str()))
            exerciseIndex(index, dataPath);
    } catch (const Exception&) {
    }
    return 0;
}
