// Dirichlet allele-fraction model of one sample's reads at a site: each read
// belongs to one allele, the fractions get a Dirichlet prior and the model is
// fitted by a mean-field iteration. Stateless and reentrant.
//
// Matrices are flat, read-major: entry r * nAllele + j is read r, allele j.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace SomaticLikelihoodModel {

// The digamma function for x > 0 (asserted): the asymptotic series from 49
// on, reached by the recursion psi(x) = psi(x + 1) - 1/x.
double digamma(double x);
// w_j = exp(digamma(alpha_j) - digamma(sum alpha)).
void alleleWeights(const std::vector<double>& alpha, std::vector<double>& w);
// Summed posterior allele memberships of the reads.
void expectedAlleleCounts(uint64_t nRead, uint64_t nAllele, const std::vector<double>& likelihoods,
                          const std::vector<double>& alpha, std::vector<double>& counts);
// The fitted posterior pseudocounts. Stops when the change is below 0.001
// of the total, or after kMaxIterations (counted in iterationLimitHits). A
// read whose likelihoods are all 0 counts for no allele.
void getAlleleFractionsPosterior(uint64_t nRead, uint64_t nAllele, const std::vector<double>& likelihoods,
                                 const std::vector<double>& priorPseudocounts, std::vector<double>& alpha);
double log10Evidence(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                     const std::vector<double>& likelihoods, const std::vector<double>& priorPseudocounts);
// odds[j - 1]: log10 evidence with allele j against without it. The linear
// matrices are built per row relative to the row's largest value, so that a
// read far below 1e-324 everywhere keeps defined memberships.
void log10OddsPerAllele(uint64_t nRead, uint64_t nAllele, const std::vector<double>& log10Likelihoods,
                        std::vector<double>& odds);

// A fit that does not settle stops here; the stops are counted for one
// warning at the end of the run.
constexpr int kMaxIterations = 10000;
extern std::atomic<uint64_t> iterationLimitHits;

} // namespace SomaticLikelihoodModel
