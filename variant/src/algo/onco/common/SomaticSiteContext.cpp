/*
 * Fills the annotation context of one site from the arguments and the engine's present state.
 */
#include "algo/onco/common/SomaticSiteContext.h"

#include "algo/annotator/AnnotationContext.h"

void setSomaticSiteContext(AnnotationContext& c, const VariantCallAlgo::Engine& engine, const char* contig,
                           uint32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                           const std::vector<ReadClip>& reads, const double* likelihoods)
{
    c.contig = contig;
    c.pos = pos;
    // The alleles, the reads and the engine's reference bases are held by address, so they must
    // outlive the use of the context.
    c.ref = &ref;
    c.alts = &alts;
    c.reads = &reads;
    c.readLikelihoods = likelihoods;
    c.refStart = engine.refStart;
    c.refEnd = engine.refEnd;
    c.refBases = &engine.refBases;
    c.samples = engine.samples;
    c.sampleReadIndex = engine.sampleReadIndex;
    c.readSampleColumn = engine.readSampleColumn;
    c.header = engine.header;
    c.variantType = getVariantType(ref, alts);
}
