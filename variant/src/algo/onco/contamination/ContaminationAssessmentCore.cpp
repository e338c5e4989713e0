/*
 * Holds the record parsing and the arithmetic of the estimate. populationSite and homozygousSite
 * pick sites, and SparseEvents numbers the chosen loci. SiteScorer::score condenses a site's bases
 * into counts and a trimming probability; SiteScorer::bins turns the kept bases into log
 * likelihoods over the grid, whose sums go to estimateContamination. Grid index k stands for a
 * foreign fraction of 1 - k/n, so in scorer and estimate alike a higher index means less
 * contamination.
 */
#include "algo/onco/contamination/ContaminationAssessmentCore.h"

#include "base/Assert.h"
#include "base/ParseUtils.h"
#include "readdata/vcf/VcfLine.h"

#include <boost/math/special_functions/beta.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// Takes two alleles and the first frequency from the population's braces. For CEU,
// "CEU={A=0.8,G=0.2}" gives a = A, b = G and f = 0.8, hence major A, minor G and minor frequency
// 0.2. site is written only on success.
bool parsePopulationFrequency(const char* info, const std::string& population, SiteAlleles& site,
                              std::string* invalid)
{
    if (population.empty())
        return false;
    const size_t length = population.size();
    const char* open = nullptr;
    // A match counts when exactly one character stands between the name and the brace, as in
    // "CEU={". If the next brace is further away, the search resumes behind it.
    for (const char* at = std::strstr(info, population.c_str()); at;) {
        const char* brace = std::strchr(at + length, '{');
        if (!brace)
            return false;
        if (brace == at + length + 1) {
            open = brace;
            break;
        }
        at = std::strstr(brace + 1, population.c_str());
    }
    if (!open)
        return false;
    const char* close = std::strchr(open + 1, '}');
    const char* stop = close ? close : open + std::strlen(open);
    const char* comma = (const char*)std::memchr(open + 1, ',', (size_t)(stop - open - 1));
    const char* equals = (const char*)std::memchr(open + 1, '=', (size_t)(stop - open - 1));
    if (!comma || !equals || comma + 1 >= stop)
        return false;
    // The number runs to the next separator and must convert whole; outside
    // [0, 1] the minor frequency would be negative and its logarithms NaN.
    const char* numberEnd = equals + 1;
    while (numberEnd < stop && *numberEnd != ',' && *numberEnd != ';' && *numberEnd != '\t')
        ++numberEnd;
    double f = 0;
    const std::string number(equals + 1, numberEnd);
    // The negated range test also rejects NaN. invalid is set on this path alone, so the caller
    // can tell a bad number from a missing population.
    if (parseWholeDouble(number.c_str(), f) != 0 || !(f >= 0 && f <= 1)) {
        if (invalid)
            *invalid = number.empty() ? "(empty)" : number;
        return false;
    }
    const char a = open[1], b = comma[1];
    // f belongs to the first allele, which is taken as minor at exactly 0.5. minorFreq therefore
    // never exceeds 0.5.
    if (f > 0.5) {
        site.minor = b;
        site.major = a;
        site.minorFreq = 1 - f;
    } else {
        site.minor = a;
        site.major = b;
        site.minorFreq = f;
    }
    return true;
}

// Looks up the index of GT in the format and reads that field of the first sample. "AD:GT" with
// "0,30:1/1" gives index 1 and true; "1|1" and "0/1" give false.
bool isHomozygousAlt(const char* format, const char* samples)
{
    int gt = -1, index = 0;
    for (const char* at = format;; ++index) {
        const char* colon = std::strchr(at, ':');
        const size_t length = colon ? (size_t)(colon - at) : std::strlen(at);
        if (length == 2 && at[0] == 'G' && at[1] == 'T') {
            gt = index;
            break;
        }
        if (!colon)
            break;
        at = colon + 1;
    }
    if (gt < 0)
        return false;
    // The first column ends at the first tab (the later columns, whose
    // separators may be runs of tabs, are never read).
    const char* column = samples;
    const char* columnEnd = column + std::strcspn(column, "\t");
    const char* field = column;
    for (int i = 0; i < gt; ++i) {
        const char* colon = (const char*)std::memchr(field, ':', (size_t)(columnEnd - field));
        if (!colon)
            return false;
        field = colon + 1;
    }
    const char* fieldEnd = (const char*)std::memchr(field, ':', (size_t)(columnEnd - field));
    if (!fieldEnd)
        fieldEnd = columnEnd;
    return fieldEnd - field == 3 && std::memcmp(field, "1/1", 3) == 0;
}

namespace {

// A column of the record, or "" when the line lacks it.
const char* columnOf(const VcfEvent& e, int i) { return (uint32_t)i < e.count ? e.column(i) : ""; }

// A missing column reads as "" and fails, as does a list such as "A,C". Once this holds, the first
// character is the whole allele.
bool singleBases(const VcfEvent& e)
{
    return std::strlen(columnOf(e, 1)) == 1 && std::strlen(columnOf(e, 2)) == 1;
}

} // namespace

bool populationSite(const VcfEvent& record, const std::string& population, SiteAlleles& site,
                    std::string* invalid)
{
    return singleBases(record) && parsePopulationFrequency(columnOf(record, 5), population, site, invalid);
}

bool homozygousSite(const VcfEvent& record)
{
    return singleBases(record) && isHomozygousAlt(columnOf(record, 6), columnOf(record, 7));
}

// Turns the loci into running counts. For the range 100 to 105 and locus 102, cnt becomes 0 0 0 1
// 1 1: no event before 102, one before 103. The extra entry allows a query at e itself.
void SparseEvents::init(Locus s, Locus e, const std::vector<uint32_t>& loci)
{
    l_s = s;
    l_e = e;
    cnt.assign((size_t)(e - s) + 1, 0);
    event_locus.clear();
    for (uint32_t locus : loci)
        if (locus >= s && locus < e) {
            event_locus.push_back(locus);
            cnt[locus - s + 1] = 1;
        }
    for (size_t i = 1; i < cnt.size(); ++i)
        cnt[i] += cnt[i - 1];
    // Fails for unsorted or repeated loci, since the locus at index i must have exactly i events
    // before it.
    for (size_t i = 0; i < event_locus.size(); ++i) {
        const Locus ls = event_locus[i];
        ALWAYS_ASSERT(i == getEventCntBefore(ls));
    }
    ALWAYS_ASSERT(event_locus.size() == getEventCntBefore(e));
}

uint64_t SparseEvents::getEventCntBefore(Locus ls) const
{
    ALWAYS_ASSERT(ls >= l_s && ls <= l_e);
    return cnt[ls - l_s];
}

size_t contaminationGridSize(double precision) { return (size_t)std::ceil(100 / precision) + 1; }

namespace {

struct ErrorRates {
    double rate[257];
    ErrorRates()
    {
        for (int q = 0; q <= 256; ++q)
            rate[q] = std::pow(10.0, -q / 10.0);
    }
};

} // namespace

const double* phredErrorRates()
{
    static const ErrorRates table;
    return table.rate;
}

namespace {

// The kernel of the estimate, in groups of four that the compiler turns into
// vector additions (the same sums as one at a time).
void addTerms(double* __restrict bins, const double* __restrict terms, size_t n)
{
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        bins[k] += terms[k];
        bins[k + 1] += terms[k + 1];
        bins[k + 2] += terms[k + 2];
        bins[k + 3] += terms[k + 3];
    }
    for (; k < n; ++k)
        bins[k] += terms[k];
}

} // namespace

SiteScorer::SiteScorer(size_t n) : n_(n) {}

// Returns the log likelihoods of one base over the grid, kind 0 for the minor and 1 for the major
// allele, cached after first use. The resize can move terms_, so slots are indices and the
// returned pointer holds only until the next call.
const double* SiteScorer::terms(int kind, uint8_t quality, double m)
{
    int& slot = slot_[kind][quality];
    if (slot >= 0)
        return terms_.data() + (size_t)slot * n_;
    slot = (int)(terms_.size() / n_);
    terms_.resize(terms_.size() + n_);
    double* t = terms_.data() + (size_t)slot * n_;
    const double e = phredErrorRates()[quality];
    for (size_t k = 0; k < n_; ++k) {
        // c falls from 1 at k = 0 to 1 / n_ and never reaches 0, where a minor base of quality 0
        // would give log(0).
        const double c = 1 - (double)k / (double)n_;
        // Own DNA shows the minor allele except for errors; foreign DNA carries it with
        // probability m. With c = 1, m = 0.2 and e = 0.01, a minor base has likelihood 0.2 * 0.99
        // + 0.8 * 0.01 / 3 = 0.2007 and a major base 0.7927.
        t[k] = kind == 0 ? std::log((1 - c) * (1 - e) + c * (m * (1 - e) + (1 - m) * e / 3))
                         : std::log((1 - c) * e / 3 + c * (m * e / 3 + (1 - m) * (1 - e)));
    }
    return t;
}

void SiteScorer::score(ContaminationData& d, const SiteAlleles& site, const std::vector<CountedBase>& bases)
{
    d.bases.clear();
    d.minor = site.minor;
    d.minorFreq = site.minorFreq;
    d.basesMatching = d.basesMismatching = 0;
    d.popFit = 0;
    const double m = site.minorFreq;
    const double* rates = phredErrorRates();
    for (const CountedBase& b : bases) {
        if (b.base == site.minor) {
            ++d.basesMatching;
            d.popFit += std::log(rates[b.quality]);
        } else if (b.base == site.major) {
            ++d.basesMismatching;
            d.popFit += std::log(m + rates[b.quality]);
        } else {
            continue;
        }
        d.bases.push_back(b);
    }
    // Probability that the true mismatch fraction is at least one half, under a uniform prior.
    // Four mismatches without a match give 1 - 0.5^5 = 0.969; three matches without a mismatch
    // give 0.0625.
    d.p = 1 - boost::math::ibeta((double)d.basesMismatching + 1, (double)d.basesMatching + 1, 0.5);
}

void SiteScorer::bins(const ContaminationData& d, double* bins)
{
    std::fill(bins, bins + n_, 0.0);
    // The cached terms hold for one minor frequency, so they are dropped for each site.
    terms_.clear();
    for (auto& kind : slot_)
        for (int& s : kind)
            s = -1;
    // Each base adds the terms of its allele and quality, computed once per
    // site: the same sums, in the same order, as a logarithm per base.
    for (const CountedBase& b : d.bases)
        addTerms(bins, terms(b.base == d.minor ? 0 : 1, b.quality, d.minorFreq), n_);
}

std::vector<double> SiteScorer::bins(const ContaminationData& d)
{
    std::vector<double> out(n_);
    bins(d, out.data());
    return out;
}

// sortedP must be in descending order. With 250 sites and a fraction of 0.01 at most floor(2.5) =
// 2 are dropped, fewer if a p below the threshold comes first.
size_t trimCount(const std::vector<double>& sortedP, double trimFrac, double trimThresh)
{
    const size_t most = std::min(sortedP.size(), (size_t)std::floor(trimFrac * (double)sortedP.size()));
    size_t dropped = 0;
    while (dropped < most && sortedP[dropped] >= trimThresh)
        ++dropped;
    return dropped;
}

ContaminationEstimate estimateContamination(const std::vector<double>& sums)
{
    ContaminationEstimate est;
    const size_t n = sums.size();
    ALWAYS_ASSERT(n >= 2);
    // The strict comparison keeps the lower index on a tie, which is the higher contamination.
    for (size_t k = 1; k < n; ++k)
        if (sums[k] > sums[est.maxIndex])
            est.maxIndex = k;
    // The sums are natural logarithms, yet the posterior raises 10 to them:
    // kept as the estimate was defined (it sharpens the posterior by ln 10).
    est.posterior.resize(n);
    double& total = est.total;
    // Subtracting the maximum makes the largest power 1. Large negative sums would otherwise all
    // underflow to 0 and leave a total of 0 to divide by.
    for (size_t k = 0; k < n; ++k)
        total += est.posterior[k] = std::pow(10.0, sums[k] - sums[est.maxIndex]);
    for (double& p : est.posterior)
        p /= total;
    const std::vector<double>& P = est.posterior;
    size_t L = est.maxIndex, R = est.maxIndex;
    double mass = P[est.maxIndex];
    const bool single = mass >= 0.95;
    // Widens the interval until it holds 95 % of the mass. The side whose present end has the
    // larger posterior grows, the left one on a tie; at an edge of the grid the other side takes
    // over.
    while (mass < 0.95 && (L > 0 || R < n - 1)) {
        if (L == 0)
            mass += P[++R];
        else if (R == n - 1)
            mass += P[--L];
        else if (P[L] >= P[R])
            mass += P[--L];
        else
            mass += P[++R];
    }
    est.left = L;
    est.right = R;
    const double step = 100.0 / (double)n;
    // With 1001 points a peak at index 990 gives 11 * 100 / 1001 = 1.099 percent. The smallest
    // possible value is one step, not 0.
    est.contamination = (double)(n - est.maxIndex) * step;
    if (!single) {
        est.high = (double)(n - L) * step;
        est.low = (double)(n - R) * step;
    } else if (est.maxIndex >= 1) {
        est.low = (double)(n - est.maxIndex) * step;
        est.high = est.low + step;
    } else {
        // Index 0 already stands for 100 percent, so the one-step interval lies below the estimate
        // instead of above it.
        est.low = (double)(n - 1) * step;
        est.high = 100;
    }
    return est;
}
