// Record edits of primer trimming: keeping a stretch of a mapped record's
// bases as aligned (the rest soft- or hard-clipped), and turning a record
// into an unmapped one at its position.
#pragma once

#include "readdata/bam/bam1.h"

// Keeps query bases [qs, qe) aligned; mode 0 changes nothing, 1 soft-clips
// the rest, 2 hard-clips it (bases, qualities and the BI, BD and OQ
// characters go too). The position moves past the reference the clipped
// bases covered. NM and MD, no longer true, are removed. Nothing left aligned
// unmaps the record; false then in mode 2. qe < qs is a broken invariant.
// Throws RuntimeError when memory runs out.
bool bam1_trim(variant::bam1_t* b, int qs, int qe, int mode);
// Sets unmapped, clears proper pair, mapping quality 0, drops the CIGAR;
// position, contig, mate fields, bases, qualities and tags stay.
void bam1_make_unmapped(variant::bam1_t* b);
