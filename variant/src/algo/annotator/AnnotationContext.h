// Everything the emission of one called site knows besides the record: the
// site, its alleles and genotype likelihoods, the reads (a pileup or a
// region's clips with per-read allele likelihoods), the engine's allele-count
// result and reference window, the stage's sample maps and header. The
// emitting engine builds one per site on its own thread; the site, FORMAT
// and dbSNP steps fill the record from it, then every annotator reads it.
// Pointers are borrowed for the site's emission; annotators keep none.
//
// An ALT of length 0 is dropped: it keeps its index but is never written,
// called or counted.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/AlleleCount.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

class Read;
class VCFHeader;
struct ReadClip;

// Kinds of the kept ALTs against REF (variantType bits).
enum : int32_t { VARIANT_SNP = 1, VARIANT_INDEL = 2, VARIANT_MNP = 4, VARIANT_BND = 8 };

// A read supports an allele only when its best allele beats the second
// best by more than this (log10).
constexpr double kAlleleSupportMargin = 0.2;

// For every ALT of non-zero length that differs from REF: 8 when its first
// or last character is '.', else 2 when the lengths differ, else 1 for
// length 1, else 4.
int32_t getVariantType(const Allele& ref, const std::vector<Allele>& alts);

// Index of the strictly greatest of the alts.size() + 1 cells of row (the
// first on a tie), margin = greatest - second greatest; -1 when the winner is
// a dropped ALT or no cell exceeds minus infinity. NaN cells never win.
int32_t bestAllele(const std::vector<Allele>& alts, const double* row, double& margin);
// The same over REF and the kept ALTs only.
int32_t bestKeptAllele(const std::vector<Allele>& alts, const double* row, double& margin);

class AnnotationContext {
public:
    virtual ~AnnotationContext();

    // CHROM, POS, end, REF, the kept ALTs, QUAL; INFO SVTYPE=BND for a
    // breakend.
    void setSite(VariantContext& record) const;
    // Per sample: GT, and at a site with a variant type PL and GQ, from the
    // likelihoods; AD and DP from the pileup or the reads. Fills
    // alleleCounts, gqMean and gqStddev.
    void setGenotypes(VariantContext& record);
    // The ID of the dbSNP record at pos matching most ALTs (fewer unmatched
    // ones on a tie) and the INFO flag DB; nothing when none matches.
    void setDbsnp(VariantContext& record, const std::vector<const VcfEvent*>& events) const;

    const char* contig = nullptr;
    uint32_t pos = 0;
    const Allele* ref = nullptr;
    const std::vector<Allele>* alts = nullptr;
    double qual = NAN; // NaN: none
    const std::vector<GenotypeLikelihoods>* likelihoods = nullptr; // per output column
    const std::vector<Read*>* pileup = nullptr;                    // pileup-based callers, else null
    const std::vector<ReadClip>* reads = nullptr;                  // haplotype-based callers, else null
    // One row per entry of reads, alts->size() + 1 columns, REF first; a NaN
    // REF cell marks a read without allele likelihoods.
    const double* readLikelihoods = nullptr;
    const AlleleCountResult* acResult = nullptr;
    uint32_t refStart = 0;
    uint32_t refEnd = 0;
    const std::vector<char>* refBases = nullptr; // [refStart, refEnd)
    const std::vector<std::string>* samples = nullptr;
    const std::vector<int32_t>* sampleReadIndex = nullptr;  // per column: the reads' sample index
    const std::vector<int32_t>* readSampleColumn = nullptr; // per reads' sample index: column, < 0 none
    int32_t variantType = 0;
    // Per column: copies of each allele in the called genotype (0 REF, k ALT
    // k); empty: no call.
    std::vector<std::vector<int32_t>> alleleCounts;
    double gqMean = NAN;   // mean uncapped GQ of the samples given one
    double gqStddev = NAN; // their sample standard deviation; NaN below two
    VCFHeader* header = nullptr;
};
