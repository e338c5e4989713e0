// CIGARs of assembled paths (candidate haplotype sequences) against the
// reference haplotype of their region, by Smith-Waterman alignment of both
// sequences padded with N at each end.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SWPairwiseAlignment.h"

namespace CigarUtils {

/// Put before and after both sequences so that an alignment can start and end
/// inside the padding instead of clipping.
extern const std::string_view pathAlignPadding;
/// Match 200, mismatch -150, gap open -260, gap extend -11.
extern const SMITHWATERMAN::Parameters pathAlignParameters;

/// One path as borrowed bases and their count.
using PathBases = std::pair<const char*, size_t>;

/// Empties out, then fills it with the CIGAR of path against ref and returns
/// true. A path of no bases is one deletion of the whole reference (0D for an
/// empty reference). Returns false, with out empty, when the alignment is not
/// usable: it clips, starts inside the reference, or does not span the
/// reference. Indels of the result are left-aligned; a path that ends early
/// is completed by a trailing deletion. Uses the calling thread's
/// Smith-Waterman engine.
bool calculatePathCigar(const char* ref, size_t refLen, const char* path, size_t pathLen, Cigar& out);

/// calculatePathCigar for every path, in input order; an empty Cigar marks a
/// path without a usable alignment (a path of no bases still gets its
/// deletion). From 16 paths on, the reference is given to the engine once and
/// the paths are aligned in sorted order so that the engine can reuse the
/// work of shared ends; these alignments are not redone when they come back
/// with four or more elements. There a path of the reference's length that
/// differs from it in two bases at most, or that is the reference with one
/// run of up to nine bases deleted or inserted, both of A, C, G and T only,
/// gets the engine's answer for it without an alignment, and a path equal to
/// the one before it in the sorted order gets that one's answer.
std::vector<Cigar> calculatePathCigars(const char* ref, size_t refLen, const std::vector<PathBases>& paths);

}  // namespace CigarUtils
