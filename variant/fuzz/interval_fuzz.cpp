// Interval files recognised by content (BED, Picard lists, VCF, region
// lists) and region strings.
#include "FuzzSupport.h"

#include "base/Exception.h"
#include "readdata/reference/Interval.h"
#include "readdata/reference/IntervalList.h"

#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(inputText(data, size));
    try {
        IntervalList list;
        std::string path = fuzzFile("intervals.txt", text);
        if (list.load(path.c_str())) {
            list.pad(100);
            list.merge();
            std::map<std::string, std::vector<Interval>> byContig;
            list.toContigMap(byContig);
        }
        // The first line also as a region string (a command-line value).
        std::string first = text.substr(0, text.find('\n'));
        IntervalList regions;
        (void)regions.parse(first.c_str());
        std::vector<Interval> out;
        std::string copy = first;
        (void)parseRegionList(copy.data(), out);
        std::map<std::string, std::vector<Interval>> map;
        copy = first;
        if (parseIntervalString(copy.data(), map))
            (void)mergeIntervalMap(map);
    } catch (const Exception&) {
    }
    return 0;
}
