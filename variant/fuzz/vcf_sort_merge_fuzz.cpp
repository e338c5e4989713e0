// VCF text of any shape merged and sorted: an output or a clean exception,
// never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Contig.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VcfMerge.h"
#include "readdata/vcf/VcfSorter.h"

namespace {

// Runs after failed runs too. A path that was never written only makes unlink return an error,
// which is ignored.
void removeOutput(const std::string& path)
{
    GenomeIndex::removeIndexFiles(path.c_str());
    unlink(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<Contig> contigs = {{"1", 0, 1000000}, {"2", 0, 1000000}, {"chrX", 0, 1000000}};
    std::string input = fuzzFile("in.vcf", inputText(data, size));
    std::string merged = fuzzDir() + "/merged.vcf.gz";
    std::string sorted = fuzzDir() + "/sorted.vcf";
    try {
        // The same file is given twice, so every record meets an equal one during the merge.
        mergeVcfFileGroups("fuzz", contigs, {input, input}, merged, nullptr, 4, nullptr);
    } catch (const std::exception&) {
    }
    // Has a try block of its own, so input that the merge refuses still reaches the sorter.
    try {
        sortVcfFile("fuzz", contigs, {input}, sorted, fuzzDir(), nullptr, nullptr);
    } catch (const std::exception&) {
    }
    removeOutput(merged);
    removeOutput(sorted);
    return 0;
}
