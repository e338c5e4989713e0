// The read clips of an active region that the tumor/normal haplotype callers
// (TNhaplotyper, Kaltrin) score when clipping by base quality.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Contig.h"
#include "readdata/reads/ReadClip.h"

class Read;

// makeReadClips over [begin, end) with the floor minQuality (clamped to a
// byte), and mates[i] the index of the other clip of the same read name, -1
// when none, as makeReadClipsWithMates gives them.
void makeTrimmedClipsWithMates(Locus begin, Locus end, int32_t minQuality, uint32_t options,
                               const std::vector<Read*>& reads, std::vector<ReadClip>& clips,
                               std::vector<int32_t>& mates);
