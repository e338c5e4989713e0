// What the assemblers of this folder share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeInfo.h"
#include "base/Logger.h"
#include "base/Timer.h"

/// The logger of the local assemblers, tag "HCAssembler".
Logger& hcAssemblerLogger();

/// Length of a soft clip opening the CIGAR, else 0.
inline uint32_t leadingSoftClip(const Cigar& c) {
    return !c.empty() && Cigar::getOp(c.front()) == CigarOperator::S ? Cigar::getLen(c.front()) : 0;
}
/// Length of a soft clip closing a CIGAR of two or more elements, else 0.
inline uint32_t trailingSoftClip(const Cigar& c) {
    return c.size() > 1 && Cigar::getOp(c.back()) == CigarOperator::S ? Cigar::getLen(c.back()) : 0;
}
/// Whether the CIGAR holds an N element.
inline bool hasSkippedRegion(const Cigar& c) {
    return std::any_of(c.begin(), c.end(), [](uint32_t e) { return Cigar::getOp(e) == CigarOperator::N; });
}

/// Fills h as the haplotype of path p over the reference haplotype's
/// location; h borrows p's bases, so it must not outlive p.
inline void describePath(Haplotype& h, const HaplotypeInfo& p, const Haplotype& ref) {
    h.bases = p.bases.data();
    h.len = p.bases.size();
    h.loc = ref.loc;
    h.isRef = p.isRef;
    h.score = p.score;
}
