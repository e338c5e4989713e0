// The edit-target list of the gene-editing evaluation (--target_list): BED
// or a Picard list, checked against contig lengths and for names that can
// be file names, with the line that is wrong found for the message.
#include "FuzzSupport.h"

#include "algo/genoediting/GeneEditEvaluator.h"
#include "base/Exception.h"

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::map<std::string, uint32_t> kLengths = {{"chr1", 10000}, {"chr2", 500}};
    const std::string path = fuzzFile("targets.bed", inputText(data, size));
    try {
        IntervalList list;
        std::map<std::string, std::vector<IntervalList::Target>> targets;
        readEditTargets("GeneEditEvaluator", path, kLengths, list, targets);
        // What the stage builds output names from once this passed.
        std::set<std::string> names;
        for (const auto& [contig, inContig] : targets)
            for (const IntervalList::Target& t : inContig) {
                const auto length = kLengths.find(contig);
                if (t.name.empty() || t.name.find('/') != std::string::npos || !names.insert(t.name).second ||
                    (length != kLengths.end() && t.end > length->second))
                    abort();
            }
    } catch (const Exception&) {
    }
    return 0;
}
