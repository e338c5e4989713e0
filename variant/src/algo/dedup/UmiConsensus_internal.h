// What the family consensus, the family workers and the block driver of the
// UMI context share.
#pragma once

#include "base/Contig.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

class BAMRead;
class Read;
struct ConsensusStat;
struct ReadAndEd;
namespace variant {
struct bam1_t;
}

namespace umi_consensus {

// Sets a text tag (a name not of two characters sets nothing); throws
// RuntimeError when the record cannot grow.
void setTextTag(variant::bam1_t* b, const std::string& tag, const char* value);
// A new record holding the read, with tagRoom free bytes for the tags its
// family adds; throws RuntimeError when memory runs out.
variant::bam1_t* recordOf(Read* read, size_t tagRoom);
// Room for a kept read's tags (group size, family id, UMI) when their texts
// are not known yet; a longer set still fits, by one more growth.
inline constexpr size_t kKeptTagRoom = 64;

// How a block's cluster array is worked: on the calling thread (one range
// over every cluster), or as pool tasks cut at whole clusters of at least
// kTaskReads reads each (the last task may hold fewer).
struct TaskPlan {
    bool inlineRun = true;
    std::vector<std::pair<int, int>> ranges;   // [first, last) per call
};
inline constexpr size_t kTaskReads = 2000;
// members: per cluster its pairs (readsPerMember 2) or reads (1). A block
// runs inline without a pool or with at most kTaskReads members.
TaskPlan planTasks(const std::vector<size_t>& members, size_t readsPerMember, bool havePool);

// Adds the corrections of reads starting in [statStart, emitEnd) to
// stat.necc by distance (1..10; other distances count nowhere) and, with
// "debug_tag_match" set, writes their texts to standard error.
void countCorrections(const std::deque<ReadAndEd>& report, Locus statStart, Locus emitEnd, ConsensusStat& stat);

// The check of a family's one realigned consensus record: it spans the
// saved region [savedStart, savedEnd) with its soft clips, and each of its
// deletions is shown by a saved member read at the same position with the
// same length.
bool realignedRecordHolds(const variant::bam1_t* b, int64_t savedStart, int64_t savedEnd,
                          const std::vector<std::pair<BAMRead*, BAMRead*>>& saved);

}  // namespace umi_consensus
