/*
 * Checks and reshapes the targets of a copy-number run and fetches the bases and reads of a
 * counting step. prepareTargets works on an already loaded list in a fixed order: format, contig
 * ends, padding, splitting or merging, sorting, then a last check for empty or overlapping
 * results. largestMerge serves its merge branch, comparing the starts gathered before the merge
 * with the list after it. namelessTargetLine reads the target file again to find the line behind a
 * nameless target. fetchStep is independent of the targets and keeps no state but a static timer.
 */
#include "algo/cnv/cnv_internal.h"

#include "algo/Algo.h"
#include "algo/ReferenceWindow.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/reads/ReadCache.h"

#include <algorithm>
#include <cstdio>

namespace cnv {

namespace {

// The most targets that merging joined into one, and that target.
struct LargestMerge {
    size_t members = 0;
    IntervalList::Target merged;
};

// startsBefore must hold sorted starts, one vector per contig in the order of list.targets(),
// since both are walked by the same index. The number of starts inside a merged target is how many
// targets went into it: starts 100, 200 and 300 under a merged 100-400 give positions 3 - 0 = 3.
LargestMerge largestMerge(const std::vector<std::vector<uint32_t>>& startsBefore, const IntervalList& list)
{
    LargestMerge largest;
    const auto& targets = list.targets();
    for (size_t c = 0; c < targets.size() && c < startsBefore.size(); ++c) {
        const std::vector<uint32_t>& starts = startsBefore[c];
        for (const IntervalList::Target& t : targets[c]) {
            const size_t members = (size_t)(std::lower_bound(starts.begin(), starts.end(), t.end) -
                                            std::lower_bound(starts.begin(), starts.end(), t.start));
            // On a tie the earlier target stays, and an empty list leaves members at 0, below the
            // warning limit.
            if (members > largest.members)
                largest = {members, t};
        }
    }
    return largest;
}

} // namespace

// Goes through the file until a line has too few columns for a name, lies on the target's contig
// and reaches the target; that first line is quoted. When none fits or reading throws a
// RuntimeError, the message falls back to the target's own coordinates.
std::string namelessTargetLine(const std::string& path, uint32_t kinds, const IntervalList::Target& t,
                               const std::string& owner)
{
    const bool picard = (kinds & IntervalList::KIND_PICARD) != 0;
    const size_t nameColumn = picard ? 5 : 4;
    const std::string shown = redactSecrets(path);
    std::string where = owner + " --target " + shown;
    try {
        TextFileReader in(owner, path);
        for (std::string line; in.next(line);) {
            if (line.empty() || line[0] == '#' || line[0] == '@' || line.compare(0, 5, "track") == 0 ||
                line.compare(0, 7, "browser") == 0)
                continue;
            std::vector<std::string> fields;
            // An empty field ends the splitting, so a tab after the third column adds no field and
            // such a line still counts as nameless.
            for (size_t p = 0; p <= line.size();) {
                const size_t cut = line.find_first_of("\t ", p);
                const size_t stop = cut == std::string::npos ? line.size() : cut;
                if (stop == p)
                    break;
                fields.push_back(line.substr(p, stop - p));
                p = stop + 1;
            }
            if (fields.size() >= nameColumn || fields.size() < 3 || fields[0] != t.contig)
                continue;
            uint32_t start = 0, end = 0;
            if (parseWholeUInt32(fields[1], 10, start) != 0 || parseWholeUInt32(fields[2], 10, end) != 0)
                continue;
            // Picard starts are 1-based, so 101 becomes 100 to match the target's 0-based start; a
            // 0 is left alone, as the unsigned value would wrap.
            if (picard && start > 0)
                --start;
            // Padded, merged or cut, the target still overlaps its line.
            if (start > t.end || end < t.start)
                continue;
            std::string text;
            for (const std::string& f : fields)
                text += (text.empty() ? "" : " ") + f;
            return formatText("%s, line %zu (%s) has no name in column %zu; every target needs one", where.c_str(),
                              in.lineNumber(), text.c_str(), nameColumn);
        }
    } catch (const RuntimeError&) {
        // The line is a help; the target below still names the problem.
    }
    return formatText("%s: target %s:%u-%u has no name; every target needs one (column %zu)", where.c_str(), t.contig,
                      t.start, t.end, nameColumn);
}

void prepareTargets(IntervalList& list, int padding, int minSplit, const std::string& path,
                    std::map<std::string, std::vector<IntervalList::Target>>& contigTargets,
                    const std::map<std::string, uint32_t>& contigLengths, const std::string& owner)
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
            // Ends are exclusive, so a target ending at exactly the contig's length passes. A
            // contig missing from contigLengths is not checked, which with the default empty map
            // means none is.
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
        // The padded targets' starts, to count how many each merged one joins.
        std::vector<std::vector<uint32_t>> starts;
        for (const std::vector<IntervalList::Target>& targets : list.targets()) {
            starts.emplace_back();
            // Empty targets are left out, so they do not raise the count of merged ones.
            for (const IntervalList::Target& t : targets)
                if (t.start < t.end)
                    starts.back().push_back(t.start);
            std::sort(starts.back().begin(), starts.back().end());
        }
        list.merge();
        const LargestMerge largest = largestMerge(starts, list);
        // Exactly 300 joined targets stay silent and 301 warn; the run goes on either way.
        if (largest.members > kMergeWarnTargets)
            fprintf(stderr,
                    "WARN: %s: --target_padding %d merged %zu targets of %s that overlap or touch into one target, "
                    "%s:%u-%u, whose name joins all their names with '|' and is repeated in each of its pieces of "
                    "--target_min_split %d bases; for adjacent bins give --target_padding 0 --target_min_split -1, "
                    "which keep every target as given\n",
                    owner.c_str(), padding, largest.members, redactSecrets(path).c_str(), largest.merged.contig,
                    largest.merged.start + 1, largest.merged.end, minSplit);
        list.splitTargets((uint64_t)minSplit);
    }
    (void)list.sort(contigTargets);
    // The lists are sorted now, so comparing a target with the one before it finds overlaps.
    // Touching is allowed: 100-200 followed by 200-300 passes, followed by 199-300 it does not.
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
    // reads is not cleared on this path, so it may still hold an earlier step's reads; the
    // returned 0 tells the caller not to use them.
    if (n < 1)
        return 0;
    reads.clear();
    TimerScope scope(readsTimer);
    // The reads are fetched over the bases really obtained, not over the whole step: begin 900,
    // end 1100 and 100 bases returned give the reads over 900-1000.
    ctx.reads->fetch(begin, begin + (Locus)n, readFlagMask, reads);
    return n;
}

} // namespace cnv
