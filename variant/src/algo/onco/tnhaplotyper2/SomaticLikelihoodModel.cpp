/*
 * Scores each ALT allele of a site by the log10 evidence that an allele mixture loses when that
 * allele is taken away. log10OddsPerAllele() scales the likelihood matrix, fits the full model
 * once and then one reduced model per ALT. Each fit goes through log10Evidence(), which first
 * iterates the pseudocounts to a fixed point and then sums a variational bound over the reads.
 * Memberships are computed from linear likelihoods, the evidence from the log10 ones. The only
 * shared state is the atomic counter of fits that hit the iteration limit.
 */
#include "algo/onco/tnhaplotyper2/SomaticLikelihoodModel.h"

#include <algorithm>
#include <cmath>

#include "base/Assert.h"

namespace SomaticLikelihoodModel {

namespace {

constexpr double kLog10E = 0.4342944819032518;
constexpr double kEulerGamma = 0.5772156649015329;

double lnGamma(double x)
{
    // lgamma_r returns the sign through its argument, where lgamma would write the global signgam
    // and race between threads.
    int sign = 0;
    return lgamma_r(x, &sign);
}

// log10 of the Dirichlet normalising constant. Pseudocounts of 1 give lnGamma(2) = 0 for two
// alleles and log10(2) = 0.301 for three.
double log10Dirichlet(const std::vector<double>& v)
{
    double sum = 0, terms = 0;
    for (double x : v) {
        sum += x;
        terms += lnGamma(x);
    }
    return (lnGamma(sum) - terms) * kLog10E;
}

// Memberships of read r: p_j = w_j * L_rj over their sum (the counts divide
// by the sum, the evidence multiplies by its inverse). A read whose
// likelihoods are all 0 belongs to no allele, so that the fit stays defined.
void memberships(const double* row, uint64_t nAllele, const std::vector<double>& w, std::vector<double>& z,
                 bool byInverse)
{
    z.resize(nAllele);
    double s = 0;
    for (uint64_t j = 0; j < nAllele; ++j) {
        z[j] = w[j] * row[j];
        s += z[j];
    }
    // Written as a negation so that a NaN sum takes this branch too.
    if (!(s > 0)) {
        std::fill(z.begin(), z.end(), 0.0);
        return;
    }
    for (uint64_t j = 0; j < nAllele; ++j)
        z[j] = byInverse ? (1 / s) * z[j] : z[j] / s;
}

// 10^x of each row relative to the row's largest entry: the memberships are
// the same, and a read far below 1e-324 everywhere keeps them defined.
void rowScaledLinear(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                     std::vector<double>& out)
{
    out.resize(log10Likelihoods.size());
    for (uint64_t r = 0; r < nRead; ++r) {
        const double* row = log10Likelihoods.data() + r * nAllele;
        double top = -HUGE_VAL;
        for (uint64_t j = 0; j < nAllele; ++j)
            top = std::max(top, row[j]);
        // A row of -inf only would give -inf - -inf = NaN below; with top = 0 it becomes a row of
        // zeros. An ordinary row {-400, -402} becomes {1, 0.01}.
        if (!std::isfinite(top))
            top = 0;
        for (uint64_t j = 0; j < nAllele; ++j)
            out[r * nAllele + j] = std::pow(10.0, row[j] - top);
    }
}

} // namespace

std::atomic<uint64_t> iterationLimitHits{0};

double digamma(double x)
{
    ALWAYS_ASSERT(x > 0.);
    if (x <= 1e-5)
        return -kEulerGamma - 1 / x;
    if (x >= 49) {
        const double d = 1 / (x * x);
        return std::log(x) - 0.5 / x - d * (1.0 / 12 - d * (1.0 / 120 - d / 252));
    }
    return digamma(x + 1) - 1 / x;   // at most 49 levels deep
}

// The weights need not add up to 1: alpha = {1, 1} gives exp(-1) = 0.368 twice. A common factor
// cancels when memberships() divides by the row's sum.
void alleleWeights(const std::vector<double>& alpha, std::vector<double>& w)
{
    double s = 0;
    for (double a : alpha)
        s += a;
    const double ds = digamma(s);
    w.resize(alpha.size());
    for (size_t j = 0; j < alpha.size(); ++j)
        w[j] = std::exp(digamma(alpha[j]) - ds);
}

void expectedAlleleCounts(uint64_t nRead, uint64_t nAllele, const std::vector<double>& likelihoods,
                          const std::vector<double>& alpha, std::vector<double>& counts)
{
    std::vector<double> w, z;
    counts.assign(nAllele, 0.0);
    alleleWeights(alpha, w);
    for (uint64_t r = 0; r < nRead; ++r) {
        memberships(likelihoods.data() + r * nAllele, nAllele, w, z, false);
        for (uint64_t j = 0; j < nAllele; ++j)
            counts[j] += z[j];
    }
}

void getAlleleFractionsPosterior(uint64_t nRead, uint64_t nAllele, const std::vector<double>& likelihoods,
                                 const std::vector<double>& priorPseudocounts, std::vector<double>& alpha)
{
    ALWAYS_ASSERT(likelihoods.size() == nRead * nAllele);
    ALWAYS_ASSERT(priorPseudocounts.size() == nAllele);
    alpha.assign(nAllele, 1.0);
    std::vector<double> counts, next(nAllele);
    for (int iteration = 1;; ++iteration) {
        expectedAlleleCounts(nRead, nAllele, likelihoods, alpha, counts);
        double total = 0, change = 0;
        for (uint64_t j = 0; j < nAllele; ++j) {
            next[j] = counts[j] + priorPseudocounts[j];
            total += next[j];
            change += std::fabs(next[j] - alpha[j]);
        }
        // Taken over before the test, so the caller gets the newest step on either exit. With 50
        // reads, two alleles and a prior of 1 the total is 52, and the fit settles once the summed
        // change is below 0.052.
        alpha = next;
        if (change < 0.001 * total)
            return;
        if (iteration >= kMaxIterations) {
            ++iterationLimitHits;
            return;
        }
    }
}

double log10Evidence(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                     const std::vector<double>& likelihoods, const std::vector<double>& priorPseudocounts)
{
    ALWAYS_ASSERT(log10Likelihoods.size() == nRead*nAllele);
    ALWAYS_ASSERT(likelihoods.size() == log10Likelihoods.size());
    ALWAYS_ASSERT(priorPseudocounts.size() == nAllele);
    std::vector<double> alpha, w, z;
    getAlleleFractionsPosterior(nRead, nAllele, likelihoods, priorPseudocounts, alpha);
    double result = log10Dirichlet(priorPseudocounts) - log10Dirichlet(alpha);
    alleleWeights(alpha, w);
    for (uint64_t r = 0; r < nRead; ++r) {
        memberships(likelihoods.data() + r * nAllele, nAllele, w, z, true);
        double fit = 0, entropy = 0;
        for (uint64_t j = 0; j < nAllele; ++j) {
            // The unscaled log10 values belong here: row scaling leaves z unchanged but would
            // shift the evidence.
            fit += log10Likelihoods[r * nAllele + j] * z[j];
            // Leaves out vanishing memberships, since 0 * log10(0) is NaN.
            if (z[j] >= 1e-8)
                entropy += z[j] * std::log10(z[j]);
        }
        result += fit - entropy;
    }
    return result;
}

void log10OddsPerAllele(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                        std::vector<double>& odds)
{
    odds.assign(nAllele > 0 ? nAllele - 1 : 0, 0.0);
    if (nAllele < 2)
        return;
    std::vector<double> linear;
    rowScaledLinear(nRead, nAllele, log10Likelihoods, linear);
    const double full = log10Evidence(nRead, nAllele, log10Likelihoods, linear, std::vector<double>(nAllele, 1.0));
    std::vector<double> reducedLog, reducedLinear;
    for (uint64_t j = 1; j < nAllele; ++j) {
        // Drops column j and keeps the read-major layout with a stride of nAllele - 1: for two
        // reads, three alleles and j = 1, entries 0, 2, 3 and 5 stay. REF, column 0, is never
        // dropped.
        reducedLog.clear();
        for (size_t i = 0; i < log10Likelihoods.size(); ++i)
            if (i % nAllele != j)
                reducedLog.push_back(log10Likelihoods[i]);
        // Scaled anew, because the dropped column may have held a row's largest value.
        rowScaledLinear(nRead, nAllele - 1, reducedLog, reducedLinear);
        odds[j - 1] = full - log10Evidence(nRead, nAllele - 1, reducedLog, reducedLinear,
                                           std::vector<double>(nAllele - 1, 1.0));
    }
}

} // namespace SomaticLikelihoodModel
