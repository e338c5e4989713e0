#include "algo/cnv/CopyNumberKernels.h"

#include "algo/cnv/HetSiteCount.h"
#include "base/java_random.h"

#include <algorithm>
#include <cmath>

namespace {

double lnGamma(double x)
{
    int sign;
    return lgamma_r(x, &sign);
}

std::vector<double> buildExponentialTable()
{
    const double ln2 = 0.6931471805599453;
    std::vector<double> q;
    double sum = 0, factorial = 1;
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
    while (u < 0.5) {
        u *= 2;
        acc += q[0];
    }
    u = 2 * u - 1;
    if (u <= q[0])
        return mean * (acc + u);
    double umin = uniform();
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

double biasIntegratedLogLikelihood(int32_t a, int32_t r, double alpha, double beta, double f)
{
    const double n = (double)a + r;
    const double w = (1 - f) * (a - alpha + 1) + beta * f;
    const double rho = (std::sqrt(w * w + 4 * beta * f * (1 - f) * (alpha + r - 1)) - w) / (2 * beta * (1 - f));
    const double c = f + (1 - f) * rho;
    const double ratio = (1 - f) / c;
    const double tau = -rho * (n * ratio * ratio - (alpha + r - 1) / (rho * rho));
    const double kappa = tau * rho + 1;
    return alpha * std::log(beta) - lnGamma(alpha) + a * std::log(f) + r * std::log(1 - f) +
           (alpha + r - kappa) * std::log(rho) + (tau - beta) * rho - n * std::log(c) + lnGamma(kappa) -
           kappa * std::log(tau);
}

double siteHetLogLikelihood(int32_t a, int32_t r, double alpha, double beta, double pi, double f)
{
    const double phase = std::log((1 - pi) / 2);
    const double t1 = std::log(pi) + lnGamma(a + 1.0) + lnGamma(r + 1.0) - lnGamma((double)a + r + 2);
    const double t2 = phase + biasIntegratedLogLikelihood(a, r, alpha, beta, f);
    const double t3 = phase + biasIntegratedLogLikelihood(a, r, alpha, beta, 1 - f);
    const double m = std::max(t1, std::max(t2, t3));
    return m + std::log(std::exp(t1 - m) + std::exp(t2 - m) + std::exp(t3 - m));
}

double segmentHetLogLikelihood(const HetSiteCount* sites, int32_t first, int32_t end, double mu, double var,
                               double pi, double f)
{
    const double alpha = mu * mu / var, beta = mu / var;
    double sum = 0;
    for (int32_t i = first; i < end; ++i)
        sum += siteHetLogLikelihood(sites[i].altCount, sites[i].refCount, alpha, beta, pi, f);
    return sum;
}

double shiftEstimate(const std::vector<double>& x, const std::vector<double>& y)
{
    std::vector<double> d;
    d.reserve(x.size() * y.size());
    for (double xi : x)
        for (double yj : y)
            d.push_back(xi - yj);
    std::sort(d.begin(), d.end());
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
    if (a * b >= 0)
        return {std::fabs(b / (a + b)), std::fabs(a / (a + b))};
    return std::fabs(a) < std::fabs(b) ? std::make_pair(1.0, 0.0) : std::make_pair(0.0, 1.0);
}
