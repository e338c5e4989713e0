// What the consensus caller's sources share: the per-thread workspace, the
// base and indel quality kernels and the record builder.
#pragma once

#include "algo/umi/ConsensusRecord.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "readdata/bam/bam1.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ConsensusStat;
namespace UMI_MODEL {
class IndelErrorModel;
}

struct ConsensusWorkspace {
    std::vector<double> likelihoods;
    std::vector<int32_t> counts;
    std::vector<char> bases;       // letters, NUL-terminated
    std::vector<uint8_t> quals;
    std::vector<char> bi, bd;      // NUL-terminated
    ReadClips clips;
    std::vector<EventTally> tally;
    InsertionMap insertions;
    InsertionSet chosen;
    std::vector<uint8_t> events;
    std::vector<uint32_t> cigar;
    std::vector<uint8_t> repeatMask;
    std::vector<const double*> rows;   // per-read likelihood rows of a duplex call
    ReadArray selected;                // reads of the majority alignment
    ReadArray pairReads;               // the mates of callPairs
    std::vector<int32_t> keyOrder;
    std::vector<int64_t> fivePrime;
    std::vector<uint32_t> templateCigar;
};

// The calling thread's workspace: made on first use, freed at thread exit.
ConsensusWorkspace& consensusWorkspace();

// The weights and switches the base and indel kernels read.
struct QualityTerms {
    double preError = 0;   // pre-UMI error probability
    double postScale = 1;  // 1 - 0.75 * preError
    int32_t cap = 93;
};

// Calls n positions from rows of 4 likelihoods and 4 counts into bases (n
// letters and a NUL) and quals: argmax with the earlier base winning ties,
// 'N' with quality 0 for unobserved rows and quality 0; adds the weighted
// observations and the mismatches to stat.
void callConsensusBases(const double* likelihoods, const int32_t* counts, int32_t n, double weight,
                        const QualityTerms& terms, std::vector<char>& bases, std::vector<uint8_t>& quals,
                        ConsensusStat& stat);

struct IndelTerms {
    int32_t insCap = 93, delCap = 93;
    bool preIns = false, preDel = false;   // a pre-UMI insertion / deletion rate is set
    double insProb = 0, delProb = 0;
};

// BI and BD (n characters and a NUL each) from rows of C likelihoods and C
// counts per position, or from the model alone when likelihoods is null;
// with rows, the counts above and below the match state add to stat's
// insertions and deletions.
void callIndelQualities(const UMI_MODEL::IndelErrorModel& model, const double* likelihoods, const int32_t* counts,
                        int32_t n, const IndelTerms& terms, std::vector<char>& bi, std::vector<char>& bd,
                        ConsensusStat& stat);

// Phred of a probability: min(cap, round(-10 log10 p)), ties to even; NaN
// gives 0.
int32_t probToPhred(double p, int32_t cap);

// The first read carrying the first-of-pair flag, else the first read.
const Read* familyTemplate(const ReadArray& reads);

// The reads' (leading, trailing) soft-clip lengths into clips.
void readClipLengths(const ReadArray& reads, ReadClips& clips);

// Environment switches of the consensus caller, read once per process.
struct ConsensusSwitches {
    bool skipOverlapConsensus = false;   // "skip_overlap_consensus" set
    bool debugBibd = false;              // "debug_bibd" set
    static const ConsensusSwitches& get();
};
