// The consensus of reads whose alignments skip reference stretches (N
// operations): merged piece by piece between the skipped stretches and
// stitched back into one spliced record.
#pragma once

#include "algo/umi/UMIConsensusCaller.h"

#include <deque>
#include <string>

struct ConsensusStat;

// Cuts the reads at every N section any of them has, calls each piece with
// caller and appends one spliced record (N operations spanning the gaps
// between the pieces' records). False, with nothing appended, when the
// reads have no N section or no piece yields a record; a piece without a
// record is left out.
bool consensus_with_Nsections(const UMIConsensusCaller& caller, const std::string& name, const ConsensusRegion& region,
                              const ReadArray& reads, std::deque<variant::bam1_t*>& records, ConsensusStat& stat);
