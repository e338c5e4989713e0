/*
 * Builds the triangular tables that tell a sequential permutation test when it may stop, and
 * caches them by setting. boundaryTable hands out a cached table or has buildBoundaryTable fill
 * it. For each row, the builder searches for the level whose crossing probability comes close to
 * eta. Every trial level goes through boundaryCrossingProbability, which rewrites the whole row by
 * bisection on the hypergeometric distribution and then sums the chance of crossing it.
 */
#include "algo/cnv/StoppingBoundary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace cnv {

namespace {

// P(X <= j) of the hypergeometric distribution (population N, r successes,
// n draws) for j inside the support: the first term from log-gamma, the
// others by the ratio of neighbours. Boost's own takes minutes for the
// default table (it factors binomials into primes in long double).
double hypergeometricCdf(int32_t j, int32_t r, int32_t n, int32_t N)
{
    // Once the draws outnumber the N - r failures, the surplus must be successes: N = 10, r = 4, n
    // = 8 gives at least 2.
    const int32_t lo = std::max<int32_t>(0, n + r - N);
    int sign = 0;
    const double logFirst = lgamma_r(r + 1.0, &sign) - lgamma_r(lo + 1.0, &sign) - lgamma_r(r - lo + 1.0, &sign) +
                            lgamma_r(N - r + 1.0, &sign) - lgamma_r(n - lo + 1.0, &sign) -
                            lgamma_r(N - r - n + lo + 1.0, &sign) - lgamma_r(N + 1.0, &sign) +
                            lgamma_r(n + 1.0, &sign) + lgamma_r(N - n + 1.0, &sign);
    double term = std::exp(logFirst), sum = term;
    for (int32_t x = lo; x < j; ++x) {
        // The factors are converted to double before multiplying, so large counts cannot overflow
        // int32_t. With N = 10, r = 4, n = 5 the first term is 6/252 and the ratio 4 * 5 / (1 * 2)
        // = 10, giving 60/252 for x = 1.
        term *= (double)(r - x) * (double)(n - x) / ((double)(x + 1) * (double)(N - r - n + x + 1));
        sum += term;
    }
    return std::min(sum, 1.0);
}

// ln of the binomial coefficient; -inf when it is 0 (x < y).
double logChoose(double x, double y)
{
    if (x < y || y < 0)
        return -INFINITY;
    int sign = 0;
    return lgamma_r(x + 1, &sign) - lgamma_r(y + 1, &sign) - lgamma_r(x - y + 1, &sign);
}

// Minus infinity lets a product with an empty factor come out of exp as 0.
double logOf(double x)
{
    return x > 0 ? std::log(x) : -INFINITY;
}

} // namespace

int32_t boundaryPosition(int32_t lo, int32_t hi, int32_t r, int32_t N, int32_t j, double level)
{
    while (hi - lo >= 2) {
        const int32_t mid = (int32_t)(((int64_t)lo + hi) / 2);
        double F = 0;
        if ((int64_t)j >= (int64_t)r + mid - N) {
            // At or above the top of the support the distribution function is 1.
            if (j >= r || j >= mid)
                F = 1;
            else
                F = hypergeometricCdf(j, r, mid, N);
        }
        if (F <= level)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

double boundaryCrossingProbability(int32_t N, int32_t r, int32_t* row, double level)
{
    row[0] = boundaryPosition(1, N, r, N, 0, level);
    // Starting above the previous entry keeps the row from ever falling; once an entry reaches N,
    // the later ones are N too.
    for (int32_t j = 1; j < r; ++j)
        row[j] = boundaryPosition(row[j - 1] + 1, N, r, N, j, level);
    auto b = [row](int32_t i) -> double { return i < 0 ? 0.0 : (double)row[i]; };
    const double logTotal = logChoose(N, r);
    double sum = 0;
    // Term i is the chance of first crossing at b(i) with exactly i exceedances so far; head
    // covers the r - i that must fall after b(i). An entry equal to N adds 0.
    for (int32_t i = 0; i < r; ++i) {
        const double head = logChoose(N - b(i), r - i) - logTotal;
        if (i == 0) {
            sum += std::exp(head);
        } else if (i == 1) {
            sum += std::exp(head + logOf(b(0)));
        } else {
            // Not having stopped earlier needs at least i - 2 exceedances by p, i - 1 by q and i
            // by s. The four products count those placements; positions before p are not checked,
            // so the sum is approximate from i = 4 on. For entries 4 and 7 and i = 2, p is 0 and
            // the count is 4 * 3 + 6 = 18.
            const double p = b(i - 3), q = b(i - 2), s = b(i - 1);
            sum += std::exp(head + logChoose(p, i));
            sum += std::exp(head + logChoose(p, i - 1) + logOf(s - p));
            sum += std::exp(head + logChoose(p, i - 2) + logOf(q - p) + logOf(s - q));
            sum += std::exp(head + logChoose(p, i - 2) + logChoose(q - p, 2));
        }
    }
    return sum;
}

void buildBoundaryTable(std::vector<int32_t>& table, int32_t nperm, double alpha, double eta)
{
    const int64_t M = (int64_t)std::floor(nperm * alpha) + 1;
    table.assign((size_t)(M * (M + 1) / 2), 0);
    // A single exceedance is equally likely at each permutation, so it falls after this count with
    // chance about eta: 10000 permutations and eta 0.05 give 9500.
    table[0] = nperm - (int32_t)(nperm * eta);
    double etaStar = eta;
    for (int64_t r = 2; r <= M; ++r) {
        int32_t* row = table.data() + r * (r - 1) / 2;
        // The level found for the previous row centres the search for this one.
        double hi = etaStar * 1.1;
        double pHi = boundaryCrossingProbability(nperm, (int32_t)r, row, hi);
        double lo = etaStar * 0.25;
        double pLo = boundaryCrossingProbability(nperm, (int32_t)r, row, lo);
        while ((hi - lo) / lo > 0.01) {
            // Interpolates linearly between the bracket ends. Each trial overwrites row, so the
            // row keeps the entries of the last level tried.
            etaStar = lo + (eta - pLo) * (hi - lo) / (pHi - pLo);
            const double p = boundaryCrossingProbability(nperm, (int32_t)r, row, etaStar);
            if (p > eta) {
                hi = etaStar;
                pHi = p;
            } else {
                lo = etaStar;
                pLo = p;
            }
        }
    }
}

const std::vector<int32_t>& boundaryTable(int32_t nperm, double alpha, double eta)
{
    static std::map<std::tuple<int32_t, double, double>, std::vector<int32_t>> tables;
    // References into a std::map survive later insertions, so tables handed out earlier stay
    // valid. An empty vector marks a table not built yet.
    std::vector<int32_t>& table = tables[{nperm, alpha, eta}];
    if (table.empty())
        buildBoundaryTable(table, nperm, alpha, eta);
    return table;
}

} // namespace cnv
