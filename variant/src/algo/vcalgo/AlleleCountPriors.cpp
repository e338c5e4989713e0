/*
 * Turns a heterozygosity or a given list into log10 priors, filling the entries above 0 first
 * because entry 0 is what their sum leaves over.
 */
#include "algo/vcalgo/AlleleCountPriors.h"

#include <cmath>
#include <cstdio>

#include "base/Exception.h"

void computeLog10Priors(std::vector<double>& priors, const std::vector<double>& given, double heterozygosity)
{
    const size_t n = priors.size();
    double sum = 0;
    if (given.empty()) {
        for (size_t i = 1; i < n; ++i) {
            priors[i] = std::log10(heterozygosity / (double)i);
            sum += heterozygosity / (double)i;
        }
    } else {
        if (given.size() + 1 != n) {
            fputs("Input priors length != #chromosomes\n", stderr);
            throw RuntimeError("Invalid input priors");
        }
        for (size_t i = 1; i < n; ++i) {
            priors[i] = std::log10(given[i - 1]);
            sum += given[i - 1];
        }
    }
    if (n < 2) {
        if (n == 1)
            priors[0] = 0;
        return;
    }
    // Written negated so that a NaN sum is rejected too. With h = 0.8 and n = 3 the sum is 0.8 +
    // 0.4 = 1.2, and the message names 0.8 / 1.2, about 0.667.
    if (!(sum <= 1)) {
        fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n",
                heterozygosity / sum);
        throw RuntimeError("Invalid sum of priors");
    }
    priors[0] = std::log10(1 - sum);
}
