// The candidate events of a Kaltrin region from its haplotypes, and the room
// their padded allele texts take; the counting is the haplotype callers'.
#include "algo/assembler/Haplotype.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/vcall/HaplotyperSites.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VariantContext.h"

void TNhaplotyperNovoBase::build_variants(const Haplotype& refHap, const std::vector<const Haplotype*>& haplotypes,
                                          VarMap& events, std::vector<Allele>& haplotypeAlleles, bool givenOnly)
{
    // The reference joins the list last, so the haplotype indexes stay; its
    // own events against itself are none. Soft clips make no event here.
    std::vector<const Haplotype*> withRef = haplotypes;
    withRef.push_back(&refHap);
    collectCandidateSites(withRef, haplotypes.size(), givenOnly ? &events : nullptr,
                          VariantCallAlgo::VT_SNP | VariantCallAlgo::VT_INDEL, events);
    haplotypeAlleles.clear();
    for (const Haplotype* h : haplotypes)
        haplotypeAlleles.push_back(
            Allele{(const uint8_t*)h->bases, (int32_t)h->len, h->isRef ? (uint32_t)PHMM_HAP_REF : 0u});
}

size_t TNhaplotyperNovoBase::alleleTextSize(const Interval& region, const VarMap& events)
{
    return TNhaplotyper::paddedAlleleLength(region.start, region.end, events);
}

bool TNhaplotyperNovoBase::site_alleles(const Param& param, Locus pos, const std::vector<ReadClip>& clips, size_t H,
                                        std::vector<VarEntry>& events, int32_t flags, const uint8_t* refAtPos,
                                        bool given, const std::vector<int32_t>& mates,
                                        const std::vector<double>& hapLik, std::vector<int32_t>& clipstatus,
                                        std::vector<char>& hapBits, std::vector<uint8_t>& buffer, size_t& cursor,
                                        int32_t tumorIndex, SiteAlleles& out)
{
    TNhaplotyper::EventAlleleExtras extras;
    extras.refAtLoc = refAtPos;
    extras.givenOnly = given;
    extras.mates = param.keep_overlap ? &mates : nullptr;
    extras.pairBit = CLIP_PAIR_MERGED;
    return TNhaplotyper::buildEventAlleles(pos, clips, H, hapLik, events, flags, tumorIndex, buffer, cursor, clipstatus,
                                           hapBits, out, &extras);
}
