// The target file of the copy-number stage (--target): probed as text,
// loaded as BED or a Picard list, then padded, split or merged and sorted by
// contig as the stage does. The first byte chooses the padding and the split
// size; the rest is the file.
#include "FuzzSupport.h"

#include "algo/cnv/cnv_internal.h"
#include "base/Exception.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/reference/IntervalList.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Paddings a panel would use: one near INT_MAX asks for whole-contig
    // targets cut into hundreds of millions of bins, which is the option's
    // cost rather than the file's.
    static const int kPadding[] = {0, 1, 250, 100000};
    static const int kSplit[] = {-1, 10, 500, INT_MAX};
    const int padding = kPadding[data[0] & 3];
    const int split = kSplit[(data[0] >> 2) & 3];
    const std::string path = fuzzFile("targets.bed", inputText(data + 1, size - 1));
    try {
        {
            TextFileReader in("CNV", path);
            std::string line;
            (void)in.next(line);
        }
        IntervalList list;
        if (!list.load(path.c_str()))
            return 0;
        // A reference holding every contig the file names, at 10 Mb each:
        // the stage refuses targets past their contig before cutting them.
        std::map<std::string, uint32_t> lengths;
        for (const auto& targets : list.targets())
            for (const IntervalList::Target& t : targets)
                lengths.emplace(t.contig, 10000000u);
        std::map<std::string, std::vector<IntervalList::Target>> byContig;
        cnv::prepareTargets(list, padding, split, path, byContig, lengths);
        // What the stage relies on once this passed: sorted targets that
        // neither overlap nor are empty.
        for (const auto& [contig, targets] : byContig)
            for (size_t i = 0; i < targets.size(); ++i)
                if (targets[i].end <= targets[i].start || (i > 0 && targets[i].start < targets[i - 1].end))
                    abort();
    } catch (const Exception&) {
    }
    return 0;
}
