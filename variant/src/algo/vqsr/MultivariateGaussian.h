// One component of VarCal's Gaussian mixtures: a multivariate normal over a
// site's annotation vector (mean, covariance, cached inverse and log10
// normalising term) and, for variational-Bayes training, the Normal-Wishart
// and Dirichlet hyper-parameters with per-chunk accumulators that the
// mixture's pool tasks fill.
//
// Vectors hold n doubles; matrices n x n doubles in row-major order. The
// factorizations go through LAPACK on copies (external/lapack).
#pragma once

#include <cstdio>
#include <vector>

class Datum;

namespace JavaUtil {
class Random;
}

class MultivariateGaussian {
public:
    explicit MultivariateGaussian(int n);
    virtual ~MultivariateGaussian() = default;

    // mu[i] = 8 * nextDouble - 4, in dimension order.
    void initRandomMu(JavaUtil::Random& random);
    // sigma = L * L^T with L lower triangular, filled column by column from
    // nextDouble then nextBoolean (a sign) per element: |L[j][i]| in
    // [0.55, 1.8), so sigma is positive definite.
    void initRandomSigma(JavaUtil::Random& random);
    // Squared Euclidean distance from mu (x holds n values).
    double distanceSquared(const std::vector<double>& x) const;
    double distanceSquared(const double* x) const;
    // sigmaInverse = the inverse of sigma. Throws std::domain_error
    // "Singular matrix" when sigma has no Cholesky factor, "Failed matrix
    // inverse" when the inversion fails; sigmaInverse is then unchanged.
    void precomputeInverse();
    // log|sigma| from a Cholesky factor (natural or base 10); when sigma has
    // none, prints "Cholesky factorization failed (info = %d)\n" and returns
    // the logarithm of the smallest normal double.
    double logDeterminant(bool natural) const;
    // Points sigmaInverseRows at the rows of sigmaInverse.
    void refreshRows();

    int dimension;
    std::vector<double> mu;
    std::vector<double> sigma;
    std::vector<double> sigmaInverse;
    std::vector<const double*> sigmaInverseRows;
};

class BayesianMultivariateGaussian : public MultivariateGaussian {
public:
    explicit BayesianMultivariateGaussian(int n) : MultivariateGaussian(n) {}

    // The plain normal density: evaluateDatumLog10 becomes log10 N(x; mu, sigma).
    void precomputeDenominatorForEvaluation();
    // The variational E-step term; sumHpLambda is the sum of hp_lambda over
    // the mixture. Calls the digamma function: calling thread only.
    void precomputeDenominatorForVariationalBayes(double sumHpLambda);
    // cachedDenomLog10 - 0.5 log10(e) (x - mu)^T sigmaInverse (x - mu) over
    // all n values, missing ones with whatever they hold.
    double evaluateDatumLog10(const Datum& d) const;

    // Zeroes the parameters and sizes the chunk accumulators for one M-step.
    void resetAccumulators(int numChunks, bool plainEM);
    // Reduces the chunks' sums in chunk order into the weighted mean (mu) and
    // the shrinkage towards m0.
    void finishMean(int numChunks, const std::vector<double>& m0, double beta0);
    // Reduces the chunks' scatter and sets the new covariance, mean and
    // (variational) hyper-parameters.
    void finishCovariance(int numChunks, const std::vector<double>& m0, const std::vector<double>& W, bool plainEM,
                          double beta0, double alpha0, double nu0);
    // Up to n Cholesky attempts, adding epsilon to the diagonal after each
    // failure; then precomputeInverse (which may throw). Whether a factor
    // was found.
    bool regularize(double epsilon);
    // Hyper-parameters, determinant, mu and sigma as text lines.
    void dump(FILE* out, const char* prefix) const;

    double probSum = 0;
    double hp_a = 0;
    double hp_b = 0;
    double hp_lambda = 0;
    double cachedDenomLog10 = 0;
    std::vector<double> shrinkageTerm;
    std::vector<double> scatterSum;
    double meanWeight = 0;
    double priorWeight = 0;
    std::vector<double> chunkProbSum;
    std::vector<std::vector<double>> chunkMuSum;
    std::vector<std::vector<double>> chunkScatter; // upper triangle only
};
