// The somatic annotators of the tumor/normal haplotype caller: depth, allele
// depth, read orientation, strand bias and median read metrics, computed
// from the region's reads, their per-allele likelihoods and the allele each
// read was assigned to. Their builders serve TNhaplotyper2 only (score 10,
// 0 for every other stage), so other callers keep the standard annotators
// of the same keys.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "base/Contig.h"

struct ReadClip;

// The per-record input of the somatic annotators. The base carries the
// reads (`reads`, always a vector), their read x allele log10 likelihoods
// (`readLikelihoods`, REF first; a NaN REF cell: no likelihood here), the
// ALTs (`alts`; length 0 is dropped) and the output samples (`samples`,
// each sample's read-group id in `sampleReadIndex`, the reverse map in
// `readSampleColumn`).
class SomaticAnnotationContext : public AnnotationContext {
public:
    int32_t normalSample = -1;   // negative: no normal
    int32_t tumorSample = -1;
    // Per read: its allele (0 REF, i ALT i) or -1.
    const std::vector<int32_t>* readAllele = nullptr;
    // Per allele: the reads assigned to it.
    const std::vector<int32_t>* alleleReadCount = nullptr;
    // Per read: the site's read offset, negated at a deletion;
    // kNoReadOffset when unassigned or not covering the site.
    const std::vector<int32_t>* readOffset = nullptr;
};

constexpr int32_t kNoReadOffset = -9999;

// The allele an informative read supports: REF likelihood a number, mapping
// quality neither 0 nor 255, and the best of REF and the non-empty ALTs
// (first on a tie) above every other by more than 0.2; else -1.
int32_t somaticReadAllele(const Read& read, const double* row, const std::vector<Allele>& alts);

// Assigns every read to an allele at site and gives the assigned reads
// their offset there (see SomaticAnnotationContext).
void assignSomaticReads(Locus site, const std::vector<ReadClip>& reads, const double* likelihoods,
                        const std::vector<Allele>& alts, std::vector<int32_t>& readAllele,
                        std::vector<int32_t>& alleleReadCount, std::vector<int32_t>& readOffset);

// The median, 0 for no value; an even count gives (a + b + 1) / 2 of the
// middle two, truncated. The values are reordered. Above 1000 values all below
// 500,000 a histogram replaces the sort (the same result); the values must
// not be negative then.
int32_t intMedian(std::vector<int32_t>& values);

// The key tables, in registration order.
extern const AnnotationKey kSomaticCoverageKeys[];
extern const AnnotationKey kSomaticAlleleDepthKeys[];
extern const AnnotationKey kStrandArtifactKeys[];
extern const AnnotationKey kSomaticOxoGKeys[];
extern const AnnotationKey kSomaticMedianKeys[];
extern const AnnotationKey kSomaticStrandBiasKeys[];
