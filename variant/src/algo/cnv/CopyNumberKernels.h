// The numeric kernels the copy-number models share: an exponential variate
// on the 48-bit generator, allele-fraction log-likelihoods of heterozygous
// sites (fixed bias, and integrated over a gamma-distributed bias), a
// two-sample shift estimate and the similarity of a segment to its
// neighbours. All are pure functions except the draw, which advances the
// caller's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace JavaUtil {
class Random;
}
struct HetSiteCount;

// One exponential variate of the given mean (Ahrens-Dieter SA); advances
// state by two or more double draws. Thread-safe for distinct states.
double exponentialSample(double mean, JavaUtil::Random& state);
// The same over another source of uniforms in [0, 1).
double exponentialSample(double mean, const std::function<double()>& uniform);
// The 16 cumulative constants q_k = sum_{i<=k} ln2^i / i! of the draw.
const std::vector<double>& exponentialTable();

// Log-likelihood of a alternate and r reference reads at minor fraction f
// under bias (reference over alternate capture); both phases with weight 1,
// so f and 1 - f give the same value.
double fixedBiasLogLikelihood(int32_t a, int32_t r, double bias, double f);
// Log-likelihood of the phase in which the alternate allele has fraction f,
// integrated over a Gamma(alpha, rate beta) bias by a gamma approximation at
// the posterior mode; NaN where that mode does not exist (alpha + r < 1).
double biasIntegratedLogLikelihood(int32_t a, int32_t r, double alpha, double beta, double f);
// One site's term of the segment likelihood: outlier (probability pi) and
// the two phases, summed in log space from the largest.
double siteHetLogLikelihood(int32_t a, int32_t r, double alpha, double beta, double pi, double f);
// Sum of the site terms of sites [first, end) at bias mean mu and variance
// var (alpha = mu^2 / var, beta = mu / var).
double segmentHetLogLikelihood(const HetSiteCount* sites, int32_t first, int32_t end, double mu, double var,
                               double pi, double f);

// The site terms that segmentHetLogLikelihood adds, in two steps with the
// same bits, so that a pass may compute each distinct (alternate, reference)
// count pair once and a pass that changes only pi may keep the first step:
// the two phases' bias-integrated parts of pairs[0, n) at mu, var, f, into
// inF and inG;
void siteHetPhases(const std::pair<int32_t, int32_t>* pairs, size_t n, double mu, double var, double f, double* inF,
                   double* inG);
// then the terms at pi, into out.
void siteHetTerms(const std::pair<int32_t, int32_t>* pairs, size_t n, double pi, const double* inF, const double* inG,
                  double* out);

// Median of all differences x - y; both samples non-empty.
double shiftEstimate(const std::vector<double>& x, const std::vector<double>& y);
// Weights (left, right) of a segment's similarity to its neighbours, from
// the shifts a = shift(left, centre) and b = shift(centre, right): (0.5, 0.5)
// when both are 0, the closer neighbour heavier when the centre lies between
// them, all weight to the nearer one when it lies beyond both.
std::pair<double, double> neighbourSimilarity(const std::vector<double>& left, const std::vector<double>& centre,
                                              const std::vector<double>& right);
