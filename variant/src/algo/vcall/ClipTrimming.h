// Trimming of the read clips of a region before assembly and before
// genotyping: the part of a read after a homopolymer run in its sequencing
// direction when it carries too many mismatches, long soft clips and long
// insertions; and the one sequence of steps that makes a caller's clips.
// Only clip bounds change, never the reads.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vcall/HaplotyperSites.h"
#include "base/Contig.h"
#include "readdata/reads/ReadClip.h"

class Read;

// Cuts clips after a reference homopolymer run of 10 or more bases (in
// ref, which holds the bases from refBegin to refEnd): per clip the run
// overlapping it most (ties: the later one for forward reads, the earlier
// for reverse ones); a forward read ends before its first mismatch after
// the run, a reverse read starts after its last mismatch before the run,
// when at least minMismatches bases there (soft clips projected, quality
// above minQual) differ from the reference. A clip whose cut part holds a
// position of alleles (when given) stays whole. Changed clips are sorted
// again; clips must not be linked to mates yet. Returns the clips changed.
int32_t clipStrErrors(std::vector<ReadClip>& clips, int32_t minMismatches, int32_t minQual, const char* ref,
                      Locus refBegin, Locus refEnd, const VarMap* alleles);

// With c >= 1: a soft clip longer than c inside a clip keeps its c bases
// next to the alignment; an insertion longer than 2c splits the clip into
// a part ending c bases into it and one starting c bases before its end; a
// clip cut at a deletion next to the window edge [winBegin, winEnd) (its
// read going on past the edge) reaches back across up to c deleted bases.
// Clips are sorted again and mate links kept (re-joined where a clip
// changed). Returns the clips changed.
int32_t trimLargeIndels(std::vector<ReadClip>& clips, Locus winBegin, Locus winEnd, int32_t c);

// Soft-clipped bases further than reach from their read's alignment leave
// the clips, emptied clips are dropped and the rest sorted again; clips must
// not be linked to mates yet. Reference confidence then sees the same bases
// of a read, and links the same mate overlaps, whatever window made them.
void limitSoftClips(std::vector<ReadClip>& clips, int32_t reach);

// The settings of makeCallerClips.
struct ClipSteps {
    uint8_t minBaseQual = 10;
    uint32_t clipFlags = 0;          // makeReadClips options
    int32_t strMinMismatches = 0;    // 0: no homopolymer trimming
    int32_t strMinQual = 0;
    const VarMap* alleles = nullptr;
    const char* ref = nullptr;       // bases of [refBegin, refEnd)
    Locus refBegin = 0;
    Locus refEnd = 0;
    int32_t largeIndelTrim = 0;      // t; c = (t + 1) / 2
    int32_t anchorThresh = 0;        // both above 0: adjustClipPads
    int32_t anchorLength = 0;
};

// The clips of [b, e): makeReadClips, clipStrErrors, resolveMateOverlaps
// (caps 20, 0, 255), trimLargeIndels, adjustClipPads, each as the steps say.
void makeCallerClips(Locus b, Locus e, const std::vector<Read*>& reads, const ClipSteps& steps,
                     std::vector<ReadClip>& clips);
