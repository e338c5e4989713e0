// The model-based strand bias filter: per ALT allele, the posterior that its
// forward and reverse counts come from an artifact on one strand; between
// learning passes it re-estimates the artifact prior and the allele-fraction
// distribution of artifact reads on the artifact strand.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "algo/onco/filter/BetaBinomial.h"
#include "algo/onco/filter/TNFilter.h"

class StrandBiasTNFilter : public PerAlleleTNFilter {
public:
    // One ALT allele of one record.
    struct VarRecord {
        uint64_t position = 0;
        int32_t fwd_depth = 0; // K: forward reads of REF and every non-symbolic ALT
        int32_t rev_depth = 0; // L
        int32_t alt_fwd = 0;   // R
        int32_t alt_rev = 0;   // S
        double p_fwd = 0;
        double p_rev = 0;
    };

    StrandBiasTNFilter(const std::map<std::string, std::string>& options, const TNFilterContext& context,
                       const std::string& id);
    TNFilter* clone() const override { return new StrandBiasTNFilter(*this); }
    void merge(const TNFilter& other) override;
    void learn(const VariantGetter& record, const std::vector<double>& posteriors,
               const std::vector<std::vector<double>>& byType,
               const std::map<TNFilter*, std::vector<double>>& probabilities) override;
    void finishLearning() override;
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>& refBases,
                               Locus refStart) const override;
    void addHeader(VCFHeader& header) const override;
    int errorType() const override { return kArtifact; }

    // One record per ALT allele, unscored ones with probabilities 0; empty
    // when the record has no usable strand counts or only symbolic ALTs.
    std::vector<VarRecord> compute_records(const VariantGetter& record) const;
    // The objective of the alpha fit.
    static double artifact_strand_log_likelihood(const std::vector<const VarRecord*>& candidates, double mean,
                                                 double alpha);

    std::string tumor_sample;
    std::map<std::string, std::vector<VarRecord>> learned_records;
    std::vector<BetaBinomial> distributions;
    int32_t max_length_diff = 4;
    int32_t short_length_diff = 3;
    double artifact_prior = 0.001;
    double artifact_alpha = 1.0;
    double artifact_beta = 20.0;
    double candidate_threshold = 0.1;
    double artifact_pseudocount = 1.0;
    double non_artifact_pseudocount = 1000.0;
    double alt_pseudocount = 1.0;
    double depth_pseudocount = 20.0;
};
