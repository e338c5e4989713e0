// The allele-fraction mixture of the somatic calls of one tumor sample with
// the prior rate of each variant length: a background beta-binomial cluster,
// a high-allele-fraction beta-binomial cluster and the binomial clusters the
// fit adds at peaks of the spectrum. The TNfilter stage gives every engine of
// a learning pass a deep copy, merges the copies and fits between passes;
// in the output pass the filters query the stage's model from all threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Contig.h"

struct VariantGetter;
class thread_coop;

class SomaticClustering {
public:
    struct Cluster {
        double alpha = 1;
        double beta = 1;
        double log_weight = 0;
        double mean = 0; // binomial clusters only
        double learning_rate = 0.01;
        int64_t epochs = 10;
        double log_normalizer = 0;
        double relative_sd = 0.01;
        int kind = 0; // 0 beta-binomial, 1 binomial

        static Cluster betaBinomial(double alpha, double beta, double logWeight);
        // mean above 0.99 is stored as 0.99.
        static Cluster binomial(double mean, double logWeight);
        // Recomputes log_normalizer from alpha and beta.
        void normalize();
        // alpha, beta and log_normalizer of a binomial cluster from mean.
        void setMean(double m);
    };

    struct Datum {
        double tlod = 0;     // natural log
        int32_t alt_count = 0;
        int32_t depth = 0;
        double artifact_prob = 0;
        int32_t length_diff = 0;
        double non_somatic_prob = 0;
    };

    // Copies are deep.
    explicit SomaticClustering(double callableSites);

    // Adds the record's non-symbolic ALT alleles whose artifact and
    // non-somatic probabilities are at most evidence_threshold. Nothing
    // without tumor AD or TLOD (or with a missing item in either). Throws
    // InvalidArgument "Invalid VCF format with inconsistent number of fields
    // at <contig>:<0-based position>" when TLOD, AD and ALT counts disagree.
    void accumulate(const VariantGetter& record, const std::string& tumorSample,
                    const std::vector<double>& artifactProbs, const std::vector<double>& nonSomaticProbs);
    // Appends other's data, assigns its priors, adds its artifact count.
    void merge(const SomaticClustering& other);
    // The same, taking other's data instead of copying it.
    void merge(SomaticClustering&& other);
    void copy_priors(const SomaticClustering& other);
    // Takes the contig order; with data, fits (the first time adding
    // clusters) and re-estimates the priors, then drops the data. With a
    // pool the per-datum work runs on it; the result does not depend on it.
    void fit(const std::vector<Contig>& contigs, thread_coop* pool = nullptr);
    // The model's metadata lines.
    void report(FILE* out) const;
    std::string reportText() const;

    std::vector<double> responsibilities(int altCount, int depth) const;
    double log_likelihood(int altCount, int depth) const;
    // Natural-log prior of a length difference; an unseen one stores the
    // smallest stored value first (under a lock: safe from any thread). SNVs
    // take ln 3 off.
    double log_prior(int lengthDiff) const;
    double error_probability(const Datum& d) const;
    double somatic_probability(const Datum& d) const;

    // The fit's steps, public for their tests.
    void initial_fit();
    void refine(bool updatePriors);
    std::vector<double> compute_af_quantiles(int count) const;
    static std::vector<std::pair<double, double>> identify_peaks(const std::vector<double>& afQuantiles,
                                                                 const std::vector<double>& backgroundQuantiles);

    int max_indel_length = 10;
    mutable std::map<int, double> log_priors;
    double log_non_artifact_prior;
    std::vector<Cluster> clusters;
    int max_peak_iterations = 5;
    int refine_iterations = 5;
    double peak_quantile_fraction = 0.1;
    int quantile_count = 50;
    double max_new_cluster_fraction = 0.9;
    double callable_sites;
    double high_af_alpha = 10.0;
    double high_af_beta = 1.0;
    double high_af_weight = 0.01;
    int artifact_count = 0;
    double evidence_threshold = 0.9;
    std::map<std::string, std::map<uint64_t, std::vector<Datum>>> data;
    bool fitted = false;
    std::vector<std::string> contig_order;

private:
    struct FitData;
    // A lock that copies of the model do not share.
    struct Lock {
        std::mutex m;
        Lock() = default;
        Lock(const Lock&) {}
        Lock& operator=(const Lock&) { return *this; }
    };
    // The data in walk order: contigs of contig_order, positions ascending,
    // the data of one position in insertion order.
    std::vector<const Datum*> walkData() const;
    std::vector<double> clusterLog10Likelihoods(int k, int n) const;
    // Per cluster: the datum's log likelihood under the cluster relative to
    // a uniform allele fraction (natural log), before TLOD and weight.
    std::vector<double> errorTerms(int k, int n) const;
    double errorFromTerms(const double* terms, const Datum& d, double logPrior) const;
    // The fit's working set: the data in walk order with their distinct
    // (alt count, depth) pairs and length differences, so that per-pair
    // values are computed once.
    FitData makeFitData() const;
    const FitData& fitData(std::unique_ptr<FitData>& own) const;
    std::vector<double> somaticWeights(const FitData& fd) const;
    // Per distinct pair, row-major: responsibilities, or one log likelihood.
    std::vector<double> pairResponsibilities(const FitData& fd) const;
    std::vector<double> pairLogLikelihoods(const FitData& fd) const;
    void refitBetaBinomial(Cluster& c, const FitData& fd, const std::vector<double>& r) const;

    mutable Lock priorLock_;
    // Set only while fit runs.
    thread_coop* pool_ = nullptr;
    const FitData* active_ = nullptr;
};

// (1 - e^p) / (e^(L+p) + 1 - e^p): the probability of an error given the
// log likelihood ratio L and the natural-log prior p.
double posterior_error_probability(double logLikelihoodRatio, double logPrior);
