// Genotype indexing and the allele-count models of site genotyping.
//
// Genotypes are allele-count vectors in VCF order: for ploidy P written as
// ascending alleles a1 <= ... <= aP, the index is the sum over k of
// C(ak + k - 1, k); for P = 2 the pair j <= k has index k(k + 1)/2 + j.
//
// The models turn per-sample log10 genotype likelihoods into the posterior
// that no sample carries an ALT (QUAL), per-ALT posteriors of absence (which
// ALTs stay in a record) and maximum-likelihood ALT counts (MLEAC). The exact
// models run a dynamic programme over samples for one ALT against the other
// alleles; the EM model estimates allele frequencies from prior counts.
// Log10 values throughout; -1e6 stands for an absent value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Walks the genotypes of one ploidy over a fixed number of alleles in VCF
// order. Allocation-free after construction.
class GenotypeIndex {
public:
    // alleles counts, all 0; index -1.
    explicit GenotypeIndex(size_t alleles) : counts(alleles, 0) {}

    // The first genotype of ploidy p (every copy on allele 0): index 0, or -1
    // when p is 0.
    void reset(int32_t p);
    // counts[i] = c (c >= 0, a broken invariant otherwise); index -1 until recalc.
    void set(size_t i, int32_t c);
    // ploidy = the sum of counts; index = the VCF index of the counts. With no
    // alleles, or all counts 0, the index is left as it was. Counts written
    // directly need it (or reset) before the next step.
    void recalc();
    // The next genotype of the same ploidy in VCF order; after the last one
    // the index is -1 and the enumeration is over.
    GenotypeIndex& operator++();

    int32_t index = -1;
    int32_t ploidy = 0;
    std::vector<int32_t> counts;

private:
    // The first allele with copies, so that a step costs the same at a site
    // of a thousand ALTs as at one of two; past the end when not known.
    size_t lowest_ = 0;
};

// The number of genotypes of ploidy p over n alleles, C(p + n - 1, n - 1);
// 0 when n is 0. Broken invariant when it exceeds int32.
int32_t genotypeCount(int32_t ploidy, int32_t alleles);
// The ALT count a caller allows when none is set: one less than the smallest
// A >= 2 whose genotype count C(ploidy + A, ploidy) exceeds 1,000,000 (1412
// for ploidy 2, 999999 for ploidy 1). The count saturates, so no ploidy overflows.
int32_t automaticMaxAltAlleles(int32_t ploidy);

// One sample's log10 genotype likelihoods in VCF order; an empty gl means no
// data and the sample is skipped by every model.
struct GenotypeLikelihoods {
    int32_t ploidy = 2;
    std::vector<double> gl;
};

// Overwritten by every computation; the two vectors are cleared first.
struct AlleleCountResult {
    // Normalised pair: 10^ref + 10^nonRef = 1.
    double log10LikelihoodRef = 0;
    double log10LikelihoodNonRef = 0;
    double log10PriorRef = 0;
    double log10PriorNonRef = 0;
    // Normalised pair; QUAL comes from it.
    double log10PosteriorRef = 0;
    double log10PosteriorNonRef = 0;
    // Per ALT, in ALT order: the maximum-likelihood number of copies.
    std::vector<int32_t> mleCounts;
    // Per ALT, in ALT order: log10 posterior that no sample carries it.
    std::vector<double> log10PosteriorRefByAlt;
};

// Exact models over nAlts ALTs with log10Priors indexed by total ALT count
// (at least numChr + 1 entries for the samples used). The diploid entry
// expects every sample with data to be diploid; nAlts < 1 is a broken
// invariant ("alts == 1").
void multiallelic_diploid_compute(int32_t nAlts, const std::vector<GenotypeLikelihoods>& gls,
                                  const std::vector<double>& log10Priors, AlleleCountResult& result);
void multiallelic_omniploid_compute(int32_t nAlts, const std::vector<GenotypeLikelihoods>& gls,
                                    const std::vector<double>& log10Priors, AlleleCountResult& result);
// EM over allele frequencies with linear prior counts per allele (REF first).
void multiallelic_em_compute(int32_t nAlts, const std::vector<GenotypeLikelihoods>& gls,
                             const std::vector<double>& pseudocounts, AlleleCountResult& result);

// One ALT, diploid samples with three likelihoods each; samples whose
// likelihoods sum to -0.1 or more are dropped when skipUninformative is set.
void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                               AlleleCountResult& result, bool skipUninformative);
// One ALT, any ploidy (gl of ploidy + 1 values by ALT copies); uninformative
// samples are always skipped.
void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                                 AlleleCountResult& result, bool skipUninformative);

// The biallelic models behind the one-ALT case of the exact entries; alts
// must be 1 ("alts == 1").
struct BiAllelicDiploidACModel {
    static void compute(int32_t alts, const std::vector<GenotypeLikelihoods>& gls,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};
struct BiAllelicACModel {
    static void compute(int32_t alts, const std::vector<GenotypeLikelihoods>& gls,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};

// Normalised log10 posteriors of every genotype of one sample of the given
// ploidy under Hardy-Weinberg proportions of log10AlleleFreqs; index has one
// count per allele and is used as the walk's scratch. out holds one value per
// genotype.
void computeGenotypePosteriors(double* out, const double* log10AlleleFreqs, const std::vector<double>& gl,
                               int32_t ploidy, GenotypeIndex& index);
