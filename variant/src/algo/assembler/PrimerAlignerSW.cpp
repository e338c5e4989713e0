// Installs the thread's Smith-Waterman engine as the aligner of the primer
// rescue of primer trimming, which cannot reach this layer itself.
#include "algo/assembler/Cigar.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "readdata/filters/PrimerAligner.h"

namespace {

void alignPrimer(const uint8_t* ref, int32_t refLength, const uint8_t* alt, int32_t altLength, PrimerAlignment& out)
{
    static const SMITHWATERMAN::Parameters params(1, -4, -6, -1);
    Cigar cigar;
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&cigar);
    SMITHWATERMAN::SWPairwiseAlignment(SMITHWATERMAN::OVERHANG_CLIP).align(result, ref, refLength, alt, altLength,
                                                                          params);
    out.cigar.assign(cigar.begin(), cigar.end());
    out.offset = result.offset;
}

struct Installer {
    Installer() { installPrimerAligner(alignPrimer); }
} installer;

}  // namespace
