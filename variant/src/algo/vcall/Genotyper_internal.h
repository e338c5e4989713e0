// What the Genotyper's source files share.
#pragma once

#include <cstdint>
#include <vector>

// sums[g] += row[g] for the n genotypes.
inline void addRow(double* sums, const double* row, int32_t n)
{
    for (int32_t g = 0; g < n; ++g)
        sums[g] += row[g];
}

// Every log10 likelihood x becomes -0.1 k, k the integer nearest to
// (x - m) * -10 (halves away from zero): whole phred steps below m.
void quantiseLikelihoods(std::vector<double>& gl, double m);
