// TBI indexes: the input is the uncompressed index stream.
#include "FuzzSupport.h"
#include "IndexFuzz.h"

#include "base/Exception.h"
#include "readdata/index/TabixIndex.h"

#include <unistd.h>

// Both load modes share one try block, so an exception in the first pass also ends the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string dataPath = fuzzDir() + "/tbi.vcf.gz";
    fuzzBgzfFile("tbi.vcf.gz.tbi", inputText(data, size));
    // Clears any .csi at this path, leaving the .tbi just written as its index.
    unlink((dataPath + ".csi").c_str());
    try {
        for (bool lazy : {false, true}) {
            Tabix index(GenomeIndex::Param{"vcf", false, false, lazy});
            if (index.load(dataPath.c_str()))
                exerciseIndex(index, dataPath);
        }
    } catch (const Exception&) {
    }
    return 0;
}
