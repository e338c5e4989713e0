// The strand-artifact posterior of a somatic record (FORMAT SA_POST_PROB and
// SA_MAP_AF of the tumor): whether the tumor's ALT reads of the ALT with the
// highest TLOD come from one strand only, judged against three hypotheses
// (an artifact on the forward strand, on the reverse strand, none) with
// integrals over the allele and artifact fractions by Gauss-Legendre
// quadrature.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "readdata/vcf/VariantContext.h"

struct ReadClip;

class StrandArtifactAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static Annotator::RawData* newRawData(const char* key);
    void annotate(VariantContext& record, AnnotationContext& context) const override;

    // The n-point Gauss-Legendre rules on [-1, 1], n = 1 ... 100, computed on
    // first request per thread and kept until the thread ends.
    class Gauss_Legendre {
    public:
        // Abscissae in ascending order, and their weights.
        static const std::vector<double>& get_abscissa(size_t n);
        static const std::vector<double>& get_weight(size_t n);
        // Fills entry n - 1 by Newton iteration on the Legendre polynomial.
        void compute_abscissa_weight(size_t n);

        std::vector<std::pair<std::vector<double>, std::vector<double>>> abscissa_weights =
            std::vector<std::pair<std::vector<double>, std::vector<double>>>(100);

    private:
        static Gauss_Legendre& entry(size_t n);
        static thread_local std::unique_ptr<Gauss_Legendre> self;
    };
};

// The read counts the posterior works from: tumor reads counted by strand
// (forward F, reverse R), and those of them whose best allele is the target.
struct StrandCounts {
    int32_t nF = 0, nR = 0, xF = 0, xR = 0;
};

// The posterior of z = 0 (forward-only artifact), 1 (reverse-only) and 2
// (none), and the MAP allele fractions under z = 0 and z = 1 on the grid
// k / 1000, as the annotator writes them (NaN posteriors when their sum is
// 0 or not a number).
struct StrandArtifactResult {
    double posterior[3];
    double mapFraction[2];
};
StrandArtifactResult strandArtifactFromCounts(const StrandCounts& counts);
// The quadrature sizes for N counted reads: m1 points for the allele
// fraction, m2 for the artifact fraction, each at most 100.
void strandArtifactQuadratureSizes(int32_t N, int32_t& m1, int32_t& m2);

// Counts the tumor's reads for the ALT with the highest TLOD (see the
// record) and appends SA_POST_PROB and SA_MAP_AF to the tumor sample.
void strandArtifactPosterior(VariantContext& record, const std::vector<ReadClip>& reads, const double* likelihoods,
                             const std::vector<Allele>& alts, int32_t tumorId, const std::string& tumorName);

// The column (ALT index + 1) of the target ALT for a record's TLOD texts.
size_t strandArtifactTarget(const std::vector<std::string>* tlod, const std::vector<Allele>& alts);
