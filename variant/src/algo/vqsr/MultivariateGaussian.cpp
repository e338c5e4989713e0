/*
 * Keeps one Gaussian's mean and covariance, re-estimates them from per-chunk sums, and evaluates
 * its log10 density. An update runs resetAccumulators, then finishMean once the chunk sums of
 * weights and data are filled, then finishCovariance once the chunk scatters are. One of the two
 * precomputeDenominator methods must follow before evaluateDatumLog10, because evaluation reads
 * the cached inverse rows and denominator, not sigma.
 */
#include "algo/vqsr/MultivariateGaussian.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

#include "algo/vqsr/VariantDatum.h"
#include "base/NumberFormat.h"
#include "base/Digamma.h"
#include "base/java_random.h"
#include "external/lapack/Lapack.h"

namespace {

constexpr double kLog10TwoPi = 0.798179868358115;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn10 = 2.302585092994046;
// Half of log10(e): turns the natural-log exponent -q/2 into log10, so q = 2 lowers the score by
// about 0.434.
constexpr double kHalfLog10E = 0.21714724095162588;

} // namespace

MultivariateGaussian::MultivariateGaussian(int n)
    : dimension(n), mu((size_t)n, 0.0), sigma((size_t)n * n, 0.0), sigmaInverse((size_t)n * n, 0.0),
      sigmaInverseRows((size_t)n, nullptr)
{
}

// Each coordinate is uniform in [-4, 4): a draw of 0.75 gives 2.
void MultivariateGaussian::initRandomMu(JavaUtil::Random& random)
{
    for (double& m : mu)
        m = 8 * random.nextDouble() - 4;
}

void MultivariateGaussian::initRandomSigma(JavaUtil::Random& random)
{
    const size_t n = (size_t)dimension;
    std::vector<double> L(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i; j < n; ++j) {
            // The double is drawn before the sign, in separate statements; swapping them would
            // change every value taken from the generator after it. A draw of 0.4 gives magnitude
            // 1.05.
            const double u = random.nextDouble();
            const bool negative = random.nextBoolean();
            const double v = 0.55 + 1.25 * u;
            L[j * n + i] = negative ? -v : v;
        }
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) {
            double s = 0;
            for (size_t k = 0; k < n; ++k)
                s += L[r * n + k] * L[c * n + k];
            sigma[r * n + c] = s;
        }
}

double MultivariateGaussian::distanceSquared(const std::vector<double>& x) const
{
    return distanceSquared(x.data());
}

double MultivariateGaussian::distanceSquared(const double* x) const
{
    double s = 0;
    for (size_t i = 0; i < mu.size(); ++i) {
        const double d = mu[i] - x[i];
        s += d * d;
    }
    return s;
}

// Works on a copy, so sigma stays intact and sigmaInverse is replaced only on success. The move
// gives sigmaInverse a new buffer: sigmaInverseRows must be refreshed before it is read again.
void MultivariateGaussian::precomputeInverse()
{
    const int n = dimension;
    std::vector<double> a = sigma;
    if (lapack::dpotrf('L', n, a.data()) != 0)
        throw std::domain_error("Singular matrix");
    if (lapack::dpotri('L', n, a.data()) != 0)
        throw std::domain_error("Failed matrix inverse");
    // LAPACK's lower triangle of the column-major view is the row-major upper one.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            a[(size_t)i * n + j] = a[(size_t)j * n + i];
    sigmaInverse = std::move(a);
}

// The determinant is the squared product of the Cholesky diagonal, hence twice the sum of logs: a
// diagonal of 2 and 3 gives log10(36), about 1.556. A matrix that does not factor yields the log
// of the smallest normal double instead of an exception.
double MultivariateGaussian::logDeterminant(bool natural) const
{
    const int n = dimension;
    std::vector<double> a = sigma;
    if (int info = lapack::dpotrf('L', n, a.data())) {
        std::fprintf(stderr, "Cholesky factorization failed (info = %d)\n", info);
        return natural ? std::log(DBL_MIN) : std::log10(DBL_MIN);
    }
    double s = 0;
    for (int j = 0; j < n; ++j)
        s += natural ? std::log(a[(size_t)j * n + j]) : std::log10(a[(size_t)j * n + j]);
    return 2 * s;
}

void MultivariateGaussian::refreshRows()
{
    for (int i = 0; i < dimension; ++i)
        sigmaInverseRows[(size_t)i] = sigmaInverse.data() + (size_t)i * dimension;
}

// The usual normal density constant in log10: two dimensions with an identity sigma give about
// -0.798, the log10 of 1/(2 pi).
void BayesianMultivariateGaussian::precomputeDenominatorForEvaluation()
{
    precomputeInverse();
    refreshRows();
    cachedDenomLog10 = (-dimension * 0.5) * kLog10TwoPi - 0.5 * logDeterminant(false);
}

// Here sigma is the undivided scatter left by finishCovariance, so its inverse times hp_a is the
// expected precision. The digamma arguments stay positive only while hp_a exceeds dimension - 1.
// sumHpLambda is the total that this component's hp_lambda is weighed against.
void BayesianMultivariateGaussian::precomputeDenominatorForVariationalBayes(double sumHpLambda)
{
    precomputeInverse();
    for (double& v : sigmaInverse)
        v *= hp_a;
    refreshRows();
    double s = 0;
    for (int j = 0; j < dimension; ++j)
        s += DPSI((hp_a - j) * 0.5);
    // The log determinant is subtracted because it is taken of sigma, while the expectation is
    // over its inverse. All terms are natural logs until the final division by kLn10.
    const double h = dimension * kLn2 + (s - logDeterminant(true));
    cachedDenomLog10 = (-dimension / (2 * hp_b) + (0.5 * h + (DPSI(hp_lambda) - DPSI(sumHpLambda)))) / kLn10;
}

double BayesianMultivariateGaussian::evaluateDatumLog10(const Datum& d) const
{
    const int n = dimension;
    // Up to 64 annotations use the stack, which spares an allocation per datum.
    double delta[64];
    std::vector<double> wide;
    double* dd = delta;
    if (n > 64) {
        wide.resize((size_t)n);
        dd = wide.data();
    }
    for (int j = 0; j < n; ++j)
        dd[j] = d.annotations[(size_t)j] - mu[(size_t)j];
    // Each row's product is summed before it is multiplied by its delta. The lane kernels follow
    // the same order, and regrouping the sums here would break their bitwise agreement.
    double q = 0;
    for (int i = 0; i < n; ++i) {
        const double* row = sigmaInverseRows[(size_t)i];
        double t = 0;
        for (int j = 0; j < n; ++j)
            t += row[j] * dd[j];
        q += t * dd[i];
    }
    return cachedDenomLog10 - kHalfLog10E * q;
}

// Zeroes the totals and sizes one set of sums per chunk, so chunks can be accumulated apart.
// Outside plain EM probSum starts at 1e-10, which keeps a component without data from dividing by
// zero.
void BayesianMultivariateGaussian::resetAccumulators(int numChunks, bool plainEM)
{
    const size_t n = (size_t)dimension;
    probSum = plainEM ? 0 : 1e-10;
    mu.assign(n, 0.0);
    sigma.assign(n * n, 0.0);
    shrinkageTerm.assign(n * n, 0.0);
    scatterSum.assign(n * n, 0.0);
    chunkProbSum.assign((size_t)numChunks, 0.0);
    chunkMuSum.assign((size_t)numChunks, std::vector<double>(n, 0.0));
    chunkScatter.assign((size_t)numChunks, std::vector<double>(n * n, 0.0));
}

// Reduces the chunk sums in index order, as floating-point addition depends on order. mu is left
// as the plain weighted mean; the pull towards m0 waits for finishCovariance. With probSum 3,
// beta0 1, mean 2 and m0 0, meanWeight is 0.75 and the shrinkage term is 0.75 * 2 * 2 = 3.
void BayesianMultivariateGaussian::finishMean(int numChunks, const std::vector<double>& m0, double beta0)
{
    const size_t n = (size_t)dimension;
    for (int c = 0; c < numChunks; ++c) {
        probSum += chunkProbSum[(size_t)c];
        for (size_t i = 0; i < n; ++i)
            mu[i] += chunkMuSum[(size_t)c][i];
    }
    // Matters for plain EM, whose sum starts at 0.
    if (probSum < 1e-10)
        probSum = 1e-10;
    for (double& m : mu)
        m /= probSum;
    meanWeight = probSum / (beta0 + probSum);
    priorWeight = 1 - meanWeight;
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            shrinkageTerm[k * n + j] = ((beta0 * meanWeight) * (mu[k] - m0[k])) * (mu[j] - m0[j]);
}

void BayesianMultivariateGaussian::finishCovariance(int numChunks, const std::vector<double>& m0,
                                                    const std::vector<double>& W, bool plainEM, double beta0,
                                                    double alpha0, double nu0)
{
    const size_t n = (size_t)dimension;
    for (int c = 0; c < numChunks; ++c)
        for (size_t i = 0; i < n * n; ++i)
            scatterSum[i] += chunkScatter[(size_t)c][i];
    // Only the upper triangle of the chunk scatters has to be filled; the lower one is overwritten
    // from it.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            scatterSum[i * n + j] = scatterSum[j * n + i];
    for (size_t i = 0; i < n * n; ++i) {
        sigma[i] += scatterSum[i];
        sigma[i] += W[i];
        sigma[i] += shrinkageTerm[i];
    }
    // Done last because the shrinkage term was built from the unshrunk mean. In the example at
    // finishMean, mu goes from 2 to 1.5.
    for (size_t i = 0; i < n; ++i)
        mu[i] = meanWeight * mu[i] + priorWeight * m0[i];
    // Plain EM turns the scatter into a covariance and leaves the hyperparameters as they were.
    // Otherwise sigma stays a sum, and hp_a carries the scale.
    if (plainEM) {
        for (double& v : sigma)
            v /= probSum;
        return;
    }
    hp_a = probSum + nu0;
    hp_b = probSum + beta0;
    hp_lambda = probSum + alpha0;
}

// Adds epsilon to the diagonal until sigma factors, at most dimension times, changing sigma
// itself. The loop does not retest after its last addition: precomputeInverse decides then, and
// throws if sigma still does not factor. The rows and the denominator are not updated here.
bool BayesianMultivariateGaussian::regularize(double epsilon)
{
    const int n = dimension;
    bool factored = false;
    for (int attempt = 0; attempt < n; ++attempt) {
        std::vector<double> a = sigma;
        const int info = lapack::dpotrf('L', n, a.data());
        if (info == 0) {
            factored = true;
            break;
        }
        if (info < 0)
            break;
        for (int i = 0; i < n; ++i)
            sigma[(size_t)i * n + i] += epsilon;
    }
    precomputeInverse();
    return factored;
}

void BayesianMultivariateGaussian::dump(FILE* out, const char* prefix) const
{
    const int n = dimension;
    std::vector<double> a = sigma;
    std::vector<int> pivots((size_t)n, 0);
    (void)lapack::dgetrf(n, a.data(), pivots.data());
    // The determinant is the product of the LU diagonal. Pivots count from 1, so an entry other
    // than i + 1 marks a row swap, which flips the sign.
    double det = 1;
    for (int i = 0; i < n; ++i) {
        det *= a[(size_t)i * n + i];
        if (pivots[(size_t)i] != i + 1)
            det = -det;
    }
    std::string text = formatText("%shp_a = %g, hp_b = %g, hp_lambda = %g, probSum = %g, cachedDenomLog10 = %g, det = %g\n",
                                  prefix, hp_a, hp_b, hp_lambda, probSum, cachedDenomLog10, det);
    std::string line = formatText("%smu = [ ", prefix);
    for (double m : mu)
        appendFormat(line, "%5.6f\t", m);
    // Drops the tab after the last value.
    if (!mu.empty())
        line.pop_back();
    line += " ]";
    text += line + "\n";
    for (int i = 0; i < n; ++i) {
        line = i == 0 ? formatText("%ssigma = ", prefix) : formatText("        %s", prefix);
        for (int j = 0; j < n; ++j)
            appendFormat(line, "%5.6f\t", sigma[(size_t)i * n + j]);
        if (n > 0)
            line.pop_back();
        text += line + "\n";
    }
    std::fputs(text.c_str(), out);
}
