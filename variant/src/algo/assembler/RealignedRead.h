// A read whose alignment the haplotype callers recomputed (RealignedRead):
// the bases of one clip of a source read with a CIGAR of its own, either the
// read's alignment to a haplotype placed on the reference or the read's own
// alignment cut to the clip's reference window. Its record carries the "RG"
// tag of its read group so the read output stays attributable.
//
// The name, bases and qualities point into the source read, which must
// outlive this one. Used by the thread that owns the source read.
#pragma once

#include "readdata/reads/Read.h"

#include <cstdint>
#include <span>
#include <vector>

struct ReadClip;

class RealignedRead : public Read {
public:
    // The clip's bases aligned with cigar at start. Deletions in front of the
    // CIGAR are dropped and move the start past them; with
    // dropTrailingDeletions those at its end are dropped too (the read then
    // ends on its last base); with softClipEnds an insertion as first or last
    // operation of what is left becomes a soft clip. The clip is rewritten to
    // cover this read: offsets [0, len), locations [pos, end).
    RealignedRead(ReadClip& clip, Locus start, std::span<const uint32_t> cigar, int32_t haplotypeIndex,
                  bool softClipEnds, bool dropTrailingDeletions = false);
    // The clip's read with its own CIGAR cut to the clip's window; a leading
    // or trailing soft clip reaching into the window becomes matched bases
    // placed beside the alignment. When the clip's offsets put the leading
    // soft clip before the window, the clip's window is moved back to where
    // they put it, but not before position 0: bases that would lie before it
    // are dropped (none left stops with an assertion). softClipEnds as above;
    // haplotypeIndex is -1. A clip whose offsets and locations disagree stops
    // the process with an assertion.
    RealignedRead(ReadClip& clip, bool softClipEnds);
    ~RealignedRead() override;

    // Read::toBam, then "RG" with the read group's ID when there is one.
    [[nodiscard]] bool toBam(variant::bam1_t* b) override;

    std::vector<uint32_t> ownedCigar;   // what cigar points at
    int32_t haplotypeIndex = -1;

private:
    void copyTemplate(const Read& source);
    void pointIntoSource(Read& source, int32_t start, int32_t end);
    void softClipInsertionEnds();
};
