// The record pass of the score file: for every selected paired read whose
// mate lies far away (another contig, or at least pair_start_dist_thr bases
// from the read), one VCF-shaped line keyed by the mate's contig and
// position, carrying the read's unclipped 5' position, score, flag word,
// ordinal, CIGAR and name. The duplicate-marking pass meets the line where it
// reads the mate (MateInfoByVcf.h).
#pragma once

#include "algo/umi/ReadEndInfo.h"
#include "base/Contig.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Read;
class VcfLineRecordHelper;
class thread_coop;
struct DedupImpl;

// Read-flag masks of the pass: the Malformed-Ncigar mark, supplementary, QC
// failure, secondary and unmapped; with a fixmate word, unmapped and QC-failed
// reads take part too.
inline constexpr uint32_t kScoreInfoMask = 0x20B04;
inline constexpr uint32_t kScoreInfoFixmateMask = 0x20900;

// The reads of one processing call that get a record, each with its ordinal
// (1-based position in reads), in the order of dupInfoLess. A read qualifies
// when its flag word has no readMask bit, it is paired, its mate is far, its
// mate has a contig and a position, and its start lies in [begin, end). In
// reduce mode (fixmate 0 and score_info_reduce not 0) it must also share its
// 5' position, mate contig and orientation with another read of the list,
// whatever that read's flags or position.
std::vector<std::pair<Read*, DupInfo>> selectScoreReads(thread_coop* pool, Locus begin, Locus end,
                                                        const std::vector<Read*>& reads, uint32_t readMask,
                                                        const DedupImpl& impl, int32_t fixmate);

// Replaces line with the record of r: mate contig name, mate position + 1,
// five "*" columns and "pos5;score;flags;ordinal;CIGAR;name", newline ended.
void formatScoreRecord(std::string& line, const char* mateContig, Read& r, int32_t ordinal);

// The pass over the reads fetched for one processing call: the records of
// selectScoreReads go to out keyed by (mate contig index, mate position + 1).
// contigs is the merged input header's list.
void collectScoreInfo(const std::vector<Contig>& contigs, thread_coop* pool, Locus begin, Locus end,
                      const std::vector<Read*>& reads, uint32_t readMask, const DedupImpl& impl, int32_t fixmate,
                      VcfLineRecordHelper& out);
