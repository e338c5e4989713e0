// What both haplotype callers do with a read after the PairHMM: realign its
// clip to the chosen haplotype, and the ZH/ZR-tagged records of haplotypes
// and realigned reads for the read output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "readdata/reads/ReadClip.h"

namespace SMITHWATERMAN {
class SWPairwiseAlignment;
}
namespace variant {
struct bam1_t;
}
class Haplotype;
class Read;
class RealignedRead;

enum class RealignOutcome {
    Realigned,
    NoAlignment,   // the aligner placed nothing: the read keeps its own alignment
    Misfit,        // a CIGAR that does not fit the clip or the reference window
};

// Aligns the clip's bases to hap (aligner with the path parameters), composes
// the CIGAR onto the reference and left-aligns it against ref, which holds
// the bases of [refStart, refEnd). On success out is the realigned read
// (leading deletions dropped and the start moved past them, trailing ones
// too with dropTrailingDeletions, insertions at the ends soft-clipped) and
// the clip covers it.
RealignOutcome realignClip(SMITHWATERMAN::SWPairwiseAlignment& sw, const Haplotype& hap, int32_t hapIndex,
                           ReadClip& clip, const char* ref, Locus refStart, Locus refEnd,
                           std::unique_ptr<RealignedRead>& out, bool dropTrailingDeletions = false);

// The record of haplotype index of an active region [begin, end), with
// templ's contig and read group, tagged ZH "A<begin>_<end>_H<index>".
// Failures throw RuntimeError beginning with stage.
variant::bam1_t* haplotypeRecord(const Haplotype& hap, const Read& templ, Locus begin, Locus end, size_t index,
                                 const std::string& stage);

// The record of realigned read number r of the region, tagged ZH and ZR
// "A<begin>_<end>_H<haplotype>[_R<r>]". row holds its H log10 likelihoods:
// MAPQ becomes 10 x (best - second best) rounded, clamped to [0, 254]; a
// row of a read that was not scored (NaN with the sign bit) keeps the read's
// own MAPQ and any other NaN row gives 0.
variant::bam1_t* realignedRecord(RealignedRead& read, Locus begin, Locus end, size_t r, const double* row, size_t H,
                                 const std::string& stage);
