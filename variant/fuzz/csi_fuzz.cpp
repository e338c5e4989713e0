// CSI indexes: the input is the uncompressed index stream.
#include "FuzzSupport.h"
#include "IndexFuzz.h"

#include "base/Exception.h"
#include "readdata/index/TabixIndex.h"

#include <unistd.h>

// Stores the input as the .csi beside a fixed data path, loads it through that path, and queries
// the index only if the load succeeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string dataPath = fuzzDir() + "/csi.vcf.gz";
    // Leaves no .tbi beside the same data path to compete with the .csi.
    unlink((dataPath + ".tbi").c_str());
    fuzzBgzfFile("csi.vcf.gz.csi", inputText(data, size));
    try {
        Tabix index(GenomeIndex::Param{"vcf", false, false, false});
        if (index.load(dataPath.c_str()))
            exerciseIndex(index, dataPath);
    } catch (const Exception&) {
    }
    return 0;
}
