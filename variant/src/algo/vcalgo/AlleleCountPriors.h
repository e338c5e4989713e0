// log10 priors of the number of ALT copies at a site, shared by the germline
// and the tumor/normal callers.
#pragma once

#include <vector>

/// Fills priors (its size n is the number of chromosomes + 1): entry i > 0 is
/// log10(h / i) when given is empty, else log10(given[i - 1]); entry 0 takes
/// the rest, log10(1 - sum), or 0 when n < 2.
/// Throws RuntimeError "Invalid input priors" when given is not empty and has
/// other than n - 1 entries, and "Invalid sum of priors" when the entries
/// above 0 sum above 1 (each after a line on standard error).
void computeLog10Priors(std::vector<double>& priors, const std::vector<double>& given, double heterozygosity);
