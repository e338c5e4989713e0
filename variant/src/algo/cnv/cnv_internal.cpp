#include "algo/cnv/cnv_internal.h"

#include "algo/Algo.h"
#include "algo/vcalgo/ReferenceWindow.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/reads/ReadCache.h"

namespace cnv {

void prepareTargets(IntervalList& list, int padding, int minSplit, const std::string& path,
                    std::map<std::string, std::vector<IntervalList::Target>>& contigTargets,
                    const std::map<std::string, uint32_t>& contigLengths)
{
    // Refused before the split: a region list's whole contigs are open-ended,
    // and cutting those into bins would make billions of targets first.
    if (!(list.kinds() & (IntervalList::KIND_PICARD | IntervalList::KIND_BED)))
        throw InvalidArgument("Invalid target file format: " + redactSecrets(path) +
                              " is neither a BED file nor a Picard interval list");
    // An end of billions on a contig of megabases would be cut into as many
    // bins as memory holds before any other check.
    for (const std::vector<IntervalList::Target>& targets : list.targets())
        for (const IntervalList::Target& t : targets) {
            const auto length = contigLengths.find(t.contig);
            if (length != contigLengths.end() && t.end > length->second)
                throw InvalidArgument(formatText("Invalid target file %s: target %s (%s:%u-%u) ends past the end of "
                                                 "contig %s (%u bases)",
                                                 redactSecrets(path).c_str(), t.name.c_str(), t.contig, t.start + 1,
                                                 t.end, t.contig, length->second));
        }
    list.pad(padding);
    if (minSplit < 0) {
        list.splitOverlaps();
    } else {
        list.merge();
        list.splitTargets((uint64_t)minSplit);
    }
    (void)list.sort(contigTargets);
    for (const auto& [contig, targets] : contigTargets) {
        const IntervalList::Target* previous = nullptr;
        for (const IntervalList::Target& t : targets) {
            // Formatted whole: a cut message would lose the target names.
            if (t.end <= t.start)
                throw InvalidArgument(formatText("Error: Invalid input bed file with invalid intervals at target %s "
                                                 "(start: %u, end: %u), after padding and removing overlaps.",
                                                 t.name.c_str(), t.start, t.end));
            if (previous && t.start < previous->end)
                throw InvalidArgument(formatText("Error: Invalid input bed file with overlapping intervals between "
                                                 "target %s ending at %u and %s staring at %u.",
                                                 previous->name.c_str(), previous->end, t.name.c_str(), t.start));
            previous = &t;
        }
    }
}

int64_t fetchStep(const AlgoContext& ctx, const std::string& stage, bool noReadInput, uint32_t readFlagMask,
                  Locus begin, Locus end, std::vector<char>& ref, std::vector<Read*>& reads, Timer* readsTimer)
{
    if (noReadInput || end <= begin)
        return 0;
    static Timer* fetchRefTimer = getTimer("fetch_ref");
    int64_t n;
    {
        TimerScope scope(fetchRefTimer);
        n = (int64_t)fetchReferenceWindow(*ctx.reference, stage, ctx.shard.contig, begin, end, ref);
    }
    if (n < 1)
        return 0;
    reads.clear();
    TimerScope scope(readsTimer);
    ctx.reads->fetch(begin, begin + (Locus)n, readFlagMask, reads);
    return n;
}

} // namespace cnv
