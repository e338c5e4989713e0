// What the copy-number stages' files share and no other folder includes.
#pragma once

#include "base/Contig.h"
#include "readdata/reference/IntervalList.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct AlgoContext;
class Read;
class Timer;

namespace cnv {

// The targets of a --target file loaded into list (path names it in
// messages): padded, overlaps split (minSplit < 0) or merged and cut into
// bins of minSplit, then sorted into contigTargets by contig. Throws
// InvalidArgument for a file that is neither BED nor a Picard list (before
// any cutting), and for an empty or overlapping target left after that.
// A target of a contig named in contigLengths must end within it, also
// before the cutting: an end past it is a file for another reference.
// Prints one warning (owner first) when merging joins more targets into one
// than a panel would: adjacent bins of a whole genome become one target per
// contig named by all their names.
void prepareTargets(IntervalList& list, int padding, int minSplit, const std::string& path,
                    std::map<std::string, std::vector<IntervalList::Target>>& contigTargets,
                    const std::map<std::string, uint32_t>& contigLengths = {}, const std::string& owner = "CNV");

// More targets than this merged into one are warned about.
constexpr size_t kMergeWarnTargets = 300;

// Where the target file at path (a BED file or a Picard list, as kinds
// says) holds the line without a name that became the nameless target t:
// "<owner> --target <path>, line <n> (<fields>) has no name in column <c>".
std::string namelessTargetLine(const std::string& path, uint32_t kinds, const IntervalList::Target& t,
                               const std::string& owner);

// The start of a counting engine's step over [begin, end) of the walker's
// contig: the reference bases into ref, then the reads over them (flags in
// readFlagMask left out) into reads, which is cleared first. Returns the
// number of reference bases; 0, fetching nothing, without read input or for
// an empty step or one past the contig's end. readsTimer (may be null)
// measures the read fetch. Throws as fetchReferenceWindow does.
int64_t fetchStep(const AlgoContext& ctx, const std::string& stage, bool noReadInput, uint32_t readFlagMask,
                  Locus begin, Locus end, std::vector<char>& ref, std::vector<Read*>& reads, Timer* readsTimer);

} // namespace cnv
