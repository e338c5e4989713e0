// PCR branch-tree error models: the reads of a UMI family are the leaves of
// one amplification tree, so an error made in an early cycle is shared by
// many reads. mu[n - 1] is the rate of an error carried by exactly n reads of
// a family (to any of the three other alleles); with the per-read sequencing
// error of the base qualities it gives the likelihood of a whole family.
//
// A model is read-only once initFromMu has run: the const operations may run
// on many threads at once (their scratch lists are per thread).
#pragma once

#include "algo/umi/UmiModel.h"

#include <cstdint>
#include <vector>

namespace UMI_MODEL {

// n! for n = 0..20, exact.
uint64_t exactFactorial(int n);

// Phred of a probability: round(-10 log10 p), ties to even; 255 below 1e-25.
uint8_t branchTreePhred(double p);

class PCRAsBranchTreeBaseErrorModel : public BaseErrorModel {
public:
    // dim 4, no sub-models and empty vectors until initFromMu.
    PCRAsBranchTreeBaseErrorModel();
    ~PCRAsBranchTreeBaseErrorModel() override;

    // The per-read model's rows (null before initFromMu).
    const double* getObsProb(int base, int qual) const override;
    const double* getDuplexObsProb(int b1, int q1, int b2, int q2) const override;
    // The family likelihood; fewer than two observations multiply the
    // per-read rows instead. Qualities 0 and 1 and codes outside 0..3 are
    // ignored.
    void applyObs(const std::vector<bq_t>& obs, double* values) const override;
    // Each pair merged into one observation through the agreement and
    // disagreement tables, then applyObs; fewer than two pairs multiply the
    // per-read pair rows.
    void applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const override;
    // Single observations and merged pairs together through applyObs.
    void applyAllObs(const std::vector<bq_t>* simplex, const std::vector<dbq_t>* duplex,
                     double* values) const override;
    // int32 K, then the K rates.
    bool save(FILE* f) const override;
    // K in 1..64, every rate finite and in [0, 1]; false otherwise.
    bool readBody(FILE* f) override;
    // initFromMu over the rates readBody took.
    void build() override;
    // Both sub-models: the per-read one of this error rate, the
    // sequencing-only one of rate 0.
    void init(int tag, bool duplex, double errorRate) override;

    // Stores mu (K >= 1 values) and rebuilds the sub-models and both pair
    // tables.
    void initFromMu(int tag, const double* mu, int K);

    const std::vector<double>& mu() const { return mu_; }
    // 1e-10 unless init set another; the fits keep it, and the duplex
    // context takes its pre-UMI rate from it.
    double errorRate() const { return errorRate_; }
    // Phred of the chance that the base two overlapping reads agree on is
    // wrong, and that the base of the better read of a disagreeing pair is.
    uint8_t agreement(int q1, int q2) const { return agree_[(size_t)q1 * 256 + (size_t)q2]; }
    uint8_t disagreement(int q1, int q2) const { return disagree_[(size_t)q1 * 256 + (size_t)q2]; }
    // One pair as one observation (the tables must be built).
    bq_t mergePair(const dbq_t& pair) const;

private:
    double muAt(int n) const;
    void releaseSubModels();
    void applyUnanimous(int j, double* values) const;
    void applyMixed(double* values) const;

    double errorRate_ = 1e-10;
    int32_t tag_ = 0;
    SimpleBaseErrorModelWithLookupTable* perRead_ = nullptr;
    SimpleBaseErrorModelWithLookupTable* seqOnly_ = nullptr;
    std::vector<uint8_t> agree_;
    std::vector<uint8_t> disagree_;
    std::vector<double> mu_;
    std::vector<double> logMu3_;
    std::vector<double> eps_;
};

class PCRAsBranchTreeIndelErrorModel : public IndelErrorModel {
public:
    PCRAsBranchTreeIndelErrorModel() = default;

    // The count-table likelihood of a family; fewer than two observations
    // use the plain indel rows.
    void applyObs(const std::vector<bq_t>& obs, double* values) const override;
    // Pairs whose two values agree count as single observations.
    void applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const override;
    void applyAllObs(const std::vector<bq_t>* simplex, const std::vector<dbq_t>* duplex,
                     double* values) const override;
    // int32 L, int32 2(K + 1), then the deletion half and the insertion half.
    bool save(FILE* f) const override;
    // L and K in 1..64, every value finite and in [0, 1], extensions below 1.
    bool readBody(FILE* f) override;
    void build() override;
    // values[i] *= the chance that c reads all show no indel when the truth
    // is state i.
    void getPriorPowers(int c, double* values) const override;

    // mu: count = 2(K + 1) values, deletion rates d1..dK, deletion
    // extension, insertion rates i1..iK, insertion extension.
    void initFromMu(int L, const double* mu, int count);

    const std::vector<double>& mu() const { return mu_; }
    // T[min(c, M)][k]: c reads showing a state at offset k - (n - 1) from the
    // true one (c >= 1).
    double countTable(int c, int k) const;
    int entriesPerHalf() const { return M_; }

private:
    double tableAt(int c, int64_t k) const;

    int32_t pendingLength_ = 0;   // L of the body readBody took
    int32_t M_ = 10;
    double delOpen_ = 0;
    double insOpen_ = 0;
    double totalOpen_ = 0;
    std::vector<double> mu_;
    std::vector<double> delRates_;
    std::vector<double> insRates_;
    std::vector<std::vector<double>> table_;      // rows c = 1..M at index c - 1
    std::vector<std::vector<double>> logTable_;
};

// Extends the measured mu1..mu7 by a log-linear fit of their decreasing run
// to at most 63 rates ("mu_model_cutoff", "mu_cutoff" tune it). False, and
// out unchanged, when the run has fewer than two positive rates past mu1.
bool create_mu_model(const double mu[7], std::vector<double>& out, bool verbose);

}  // namespace UMI_MODEL
