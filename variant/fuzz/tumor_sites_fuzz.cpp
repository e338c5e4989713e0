// Tumor site files of arbitrary bytes: either a RuntimeError or sites with
// reads whose counts are not negative and write back to text that reads to
// the same sites.
#include "algo/cnv/TNcnv.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<HetSiteCount> sites;
    try {
        sites = tncnv::parseTumorSites(text);
    } catch (const RuntimeError&) {
        return 0;
    }
    for (const HetSiteCount& s : sites)
        if (s.refCount < 0 || s.altCount < 0 || (int64_t)s.refCount + s.altCount == 0)
            abort();
    // Contigs with a tab or a newline do not survive the text.
    for (const HetSiteCount& s : sites)
        if (s.contig.find_first_of("\t\n") != std::string::npos || s.contig.empty() || s.contig[0] == '#' ||
            s.contig.compare(0, 6, "CONTIG") == 0)
            return 0;
    const std::vector<HetSiteCount> back = tncnv::parseTumorSites(tncnv::formatSites(sites));
    if (back.size() != sites.size())
        abort();
    for (size_t i = 0; i < sites.size(); ++i)
        if (back[i].contig != sites[i].contig || back[i].position != sites[i].position ||
            back[i].refCount != sites[i].refCount || back[i].altCount != sites[i].altCount)
            abort();
    return 0;
}
