/*
 * Sums statistics and prints the sum. Merging is plain addition of every field, so partial results
 * can be merged in any order and an empty statistic changes nothing. Rates are worked out only
 * while printing, from the summed counts, since the rates of parts could not be added.
 */
#include "algo/umi/ConsensusStat.h"

#include <cinttypes>
#include <numeric>

namespace {

void printHistogram(FILE* out, const char* title, const std::map<int32_t, int64_t>& hist)
{
    if (hist.empty())
        return;
    fputs(title, out);
    for (const auto& [key, count] : hist)
        fprintf(out, "%d\t%" PRId64 "\n", key, count);
}

void printRates(const char* title, int64_t nobs, int64_t nsub, int64_t nins, int64_t ndel)
{
    // The count is the divisor of the rates below.
    if (nobs == 0)
        return;
    double total = (double)nobs;
    fprintf(stderr, "%s nobs %" PRId64 " nsub %" PRId64 " sub rate %g", title, nobs, nsub, nsub / total);
    // Both figures appear as soon as one is non-zero, so "nins 0" can stand beside "ndel 3".
    if (nins != 0 || ndel != 0)
        fprintf(stderr, " nins %" PRId64 " ins rate %g ndel %" PRId64 " del rate %g", nins, nins / total, ndel,
                ndel / total);
    fputc('\n', stderr);
}

}  // namespace

ConsensusStat& ConsensusStat::operator+=(const ConsensusStat& other)
{
    nobs += other.nobs;
    nsub += other.nsub;
    nins += other.nins;
    ndel += other.ndel;
    dupNobs += other.dupNobs;
    dupNsub += other.dupNsub;
    dupNins += other.dupNins;
    dupNdel += other.dupNdel;
    for (const auto& [key, count] : other.groupSizeHist)
        groupSizeHist[key] += count;
    for (const auto& [key, count] : other.duplexHist)
        duplexHist[key] += count;
    for (size_t k = 0; k < necc.size(); ++k)
        necc[k] += other.necc[k];
    return *this;
}

void ConsensusStat::print(FILE* out) const
{
    printHistogram(out, "group size histogram:\n", groupSizeHist);
    printHistogram(out, "duplex stat:\n", duplexHist);
    printRates("consensus stat:", nobs, nsub, nins, ndel);
    printRates("duplex consensus stat:", dupNobs, dupNsub, dupNins, dupNdel);
    if (std::accumulate(necc.begin(), necc.end(), int64_t(0)) == 0)
        return;
    // Slots are printed by distance: a count of 4 in necc[0] reads "necc[1] = 4".
    for (size_t k = 0; k < necc.size(); ++k)
        if (necc[k] != 0)
            fprintf(stderr, "necc[%d] = %" PRId64 "\n", (int)k + 1, necc[k]);
}
