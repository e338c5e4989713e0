// What the somatic callers put alike into the annotation context of a site.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"

class AnnotationContext;
struct Allele;
struct ReadClip;

// The site with its alleles and variant type, the region's reads with their
// allele likelihoods (rows as AnnotationContext::readLikelihoods), and the
// engine's reference window, output columns and header.
void setSomaticSiteContext(AnnotationContext& c, const VariantCallAlgo::Engine& engine, const char* contig,
                           uint32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                           const std::vector<ReadClip>& reads, const double* likelihoods);
