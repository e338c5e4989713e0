/*
 * Computes exponential draws, allele-fraction likelihoods and shift-based similarity weights. The
 * bias-integrated likelihoods share one formula, biasIntegrated; SiteConstants holds what stays
 * fixed over a pass, and its combine mixes an outlier term with the two phases in log space.
 * siteHetPhases must fill inF and inG before siteHetTerms reads them with the same pairs in the
 * same order. Fractions must lie strictly between 0 and 1, since the logarithms of both f and 1 -
 * f are taken.
 */
#include "algo/cnv/CopyNumberKernels.h"

#include "algo/cnv/HetSiteCount.h"
#include "base/java_random.h"

#include <algorithm>
#include <cmath>

namespace {

double lnGamma(double x)
{
    // lgamma_r returns the sign through a local variable, whereas lgamma writes the global
    // signgam, which threads would share.
    int sign;
    return lgamma_r(x, &sign);
}

std::vector<double> buildExponentialTable()
{
    const double ln2 = 0.6931471805599453;
    std::vector<double> q;
    double sum = 0, factorial = 1;
    // Stops once the rounded sum reaches 1, since a uniform below 1 needs no larger entry.
    for (int k = 1; k < 19 && sum < 1; ++k) {
        factorial *= k;
        sum += std::pow(ln2, k) / factorial;
        q.push_back(sum);
    }
    return q;
}

double logSumExp2(double x, double y)
{
    const double hi = std::max(x, y), lo = std::min(x, y);
    // Factoring out the larger term avoids underflow: -1000 and -1000 give -1000 + ln 2, not ln 0.
    return hi + std::log(1 + std::exp(lo - hi));
}

} // namespace

const std::vector<double>& exponentialTable()
{
    // Built once, thread-safely, on first use.
    static const std::vector<double> table = buildExponentialTable();
    return table;
}

namespace {

template <class Uniform>
double exponentialFrom(double mean, Uniform&& uniform)
{
    const std::vector<double>& q = exponentialTable();
    double acc = 0;
    double u = uniform();
    // A zero draw would double forever: it counts as half the smallest
    // non-zero draw.
    if (u == 0)
        u = 0x1p-54;
    // Each doubling adds ln 2 to the result. A draw of 0.2 doubles to 0.8 with acc = 1.386, then
    // becomes u = 0.6, which is below q[0] = 0.693, so 1.986 times the mean is returned after a
    // single uniform.
    while (u < 0.5) {
        u *= 2;
        acc += q[0];
    }
    u = 2 * u - 1;
    if (u <= q[0])
        return mean * (acc + u);
    double umin = uniform();
    // Ends with the minimum of k + 1 uniforms, k being the first index with u <= q[k]; the size
    // test stops the loop when u exceeds the last entry.
    for (size_t k = 1;; ++k) {
        umin = std::min(umin, uniform());
        if (u <= q[k] || k + 1 == q.size())
            break;
    }
    return mean * (acc + umin * q[0]);
}

} // namespace

double exponentialSample(double mean, JavaUtil::Random& state)
{
    return exponentialFrom(mean, [&state] { return state.nextDouble(); });
}

double exponentialSample(double mean, const std::function<double()>& uniform)
{
    return exponentialFrom(mean, uniform);
}

double fixedBiasLogLikelihood(int32_t a, int32_t r, double bias, double f)
{
    const double n = (double)a + r;
    const double lf = std::log(f), l1f = std::log(1 - f), lb = std::log(bias);
    const double altMinor = a * lf + r * l1f + r * lb - n * std::log(f + (1 - f) * bias);
    const double refMinor = a * l1f + r * lf + r * lb - n * std::log(f * bias + 1 - f);
    return logSumExp2(altMinor, refMinor);
}

namespace {

// lnGamma(k) for small whole k, from the same function: a segment pass then
// calls it only for the non-integer arguments.
double lnGammaWhole(double k)
{
    static const std::vector<double> table = [] {
        std::vector<double> t(1 << 16);
        for (size_t i = 1; i < t.size(); ++i)
            t[i] = lnGamma((double)i);
        return t;
    }();
    // Truncating k to an index is exact only for whole k; values from 65536 up go to lnGamma
    // directly.
    return k >= 1 && k < (double)table.size() ? table[(size_t)k] : lnGamma(k);
}

// The bias-integrated term with the parts that depend only on (alpha, beta)
// and on f computed by the caller: prefix = alpha ln beta - lnGamma(alpha),
// lnF = ln f, ln1F = ln(1 - f). Same operations in the same order as the
// whole formula, so the same bits.
inline double biasIntegrated(double prefix, int32_t a, int32_t r, double alpha, double beta, double f, double lnF,
                             double ln1F)
{
    const double n = (double)a + r;
    const double w = (1 - f) * (a - alpha + 1) + beta * f;
    // rho is the mode of the integrand over the bias: the positive root of the quadratic obtained
    // by setting the derivative of its logarithm to zero.
    const double rho = (std::sqrt(w * w + 4 * beta * f * (1 - f) * (alpha + r - 1)) - w) / (2 * beta * (1 - f));
    const double c = f + (1 - f) * rho;
    const double ratio = (1 - f) / c;
    // tau and kappa are the rate and shape of the gamma density with the same mode, (kappa - 1) /
    // tau = rho, and the same curvature there. The return value adds that gamma's log integral to
    // the log ratio of integrand and gamma at rho.
    const double tau = -rho * (n * ratio * ratio - (alpha + r - 1) / (rho * rho));
    const double kappa = tau * rho + 1;
    return prefix + a * lnF + r * ln1F + (alpha + r - kappa) * std::log(rho) + (tau - beta) * rho - n * std::log(c) +
           lnGamma(kappa) - kappa * std::log(tau);
}

// The per-pass constants of the site term.
struct SiteConstants {
    double alpha, beta, prefix, logPi, logPhase, f, lnF, ln1F, g, lnG, ln1G;
    // ln1G is the logarithm of 1 - (1 - f), not of f: rounding can make the two differ, and phaseG
    // must give the same bits as the whole formula called with g.
    SiteConstants(double alpha_, double beta_, double pi, double f_)
        : alpha(alpha_), beta(beta_), prefix(alpha_ * std::log(beta_) - lnGamma(alpha_)), logPi(std::log(pi)),
          logPhase(std::log((1 - pi) / 2)), f(f_), lnF(std::log(f_)), ln1F(std::log(1 - f_)), g(1 - f_),
          lnG(std::log(1 - f_)), ln1G(std::log(1 - (1 - f_)))
    {
    }

    double site(int32_t a, int32_t r) const { return combine(a, r, phaseF(a, r), phaseG(a, r)); }
    // The two phases' bias-integrated parts, which do not depend on pi.
    double phaseF(int32_t a, int32_t r) const { return biasIntegrated(prefix, a, r, alpha, beta, f, lnF, ln1F); }
    double phaseG(int32_t a, int32_t r) const { return biasIntegrated(prefix, a, r, alpha, beta, g, lnG, ln1G); }
    double combine(int32_t a, int32_t r, double inF, double inG) const
    {
        // The outlier term is pi times the integral of x^a (1 - x)^r over a uniform x, that is a!
        // r! / (a + r + 1)!; a = r = 1 gives 1/6.
        const double t1 = logPi + lnGammaWhole(a + 1.0) + lnGammaWhole(r + 1.0) - lnGammaWhole((double)a + r + 2);
        const double t2 = logPhase + inF;
        const double t3 = logPhase + inG;
        const double m = std::max(t1, std::max(t2, t3));
        return m + std::log(std::exp(t1 - m) + std::exp(t2 - m) + std::exp(t3 - m));
    }
};

} // namespace

double biasIntegratedLogLikelihood(int32_t a, int32_t r, double alpha, double beta, double f)
{
    return biasIntegrated(alpha * std::log(beta) - lnGamma(alpha), a, r, alpha, beta, f, std::log(f),
                          std::log(1 - f));
}

double siteHetLogLikelihood(int32_t a, int32_t r, double alpha, double beta, double pi, double f)
{
    return SiteConstants(alpha, beta, pi, f).site(a, r);
}

double segmentHetLogLikelihood(const HetSiteCount* sites, int32_t first, int32_t end, double mu, double var,
                               double pi, double f)
{
    const SiteConstants k(mu * mu / var, mu / var, pi, f);
    double sum = 0;
    for (int32_t i = first; i < end; ++i)
        sum += k.site(sites[i].altCount, sites[i].refCount);
    return sum;
}

void siteHetPhases(const std::pair<int32_t, int32_t>* pairs, size_t n, double mu, double var, double f, double* inF,
                   double* inG)
{
    // Any pi: the phases do not read it.
    const SiteConstants k(mu * mu / var, mu / var, 0.5, f);
    for (size_t j = 0; j < n; ++j) {
        inF[j] = k.phaseF(pairs[j].first, pairs[j].second);
        inG[j] = k.phaseG(pairs[j].first, pairs[j].second);
    }
}

void siteHetTerms(const std::pair<int32_t, int32_t>* pairs, size_t n, double pi, const double* inF, const double* inG,
                  double* out)
{
    // Only pi's parts are read.
    const SiteConstants k(1, 1, pi, 0.5);
    for (size_t j = 0; j < n; ++j)
        out[j] = k.combine(pairs[j].first, pairs[j].second, inF[j], inG[j]);
}

double shiftEstimate(const std::vector<double>& x, const std::vector<double>& y)
{
    std::vector<double> d;
    d.reserve(x.size() * y.size());
    for (double xi : x)
        for (double yj : y)
            d.push_back(xi - yj);
    std::sort(d.begin(), d.end());
    // For x = {1, 4} and y = {0, 1} the sorted differences are 0, 1, 3, 4, so the estimate is 2.
    const size_t h = d.size() / 2;
    return d.size() % 2 ? d[h] : (d[h - 1] + d[h]) / 2;
}

std::pair<double, double> neighbourSimilarity(const std::vector<double>& left, const std::vector<double>& centre,
                                              const std::vector<double>& right)
{
    const double a = shiftEstimate(left, centre);
    const double b = shiftEstimate(centre, right);
    if (a == 0 && b == 0)
        return {0.5, 0.5};
    // Each side is weighted by the other side's shift: a = 1, b = 3 gives (0.75, 0.25). The test
    // above has already removed 0 / 0.
    if (a * b >= 0)
        return {std::fabs(b / (a + b)), std::fabs(a / (a + b))};
    // With opposite signs and equal distances, the right neighbour takes all the weight.
    return std::fabs(a) < std::fabs(b) ? std::make_pair(1.0, 0.0) : std::make_pair(0.0, 1.0);
}
