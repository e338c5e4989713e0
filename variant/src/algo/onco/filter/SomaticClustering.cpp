/*
 * Collects the evidence for somatic allele fractions and turns the fitted mixture into error
 * probabilities. Alleles enter through accumulate, grouped by contig and position, and merge joins
 * the data of separate copies. Queries combine the clusters with the prior of the allele's length
 * difference, going through a per-thread cache of the parts that depend only on alt count and
 * depth. Logs are natural throughout, except around the log10 helpers, where values are converted
 * on the way in and out.
 */
#include "algo/onco/filter/SomaticClustering.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <unordered_map>

#include "algo/onco/filter/TNFilter.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// Multiplying by kLog10E turns a natural log into a log10, and kLn10 does the reverse.
const double kLog10E = 0.43429448190325176;
const double kLn10 = 2.302585092994046;
const double kLn3 = 1.0986122886681098;

double lnGamma(double x)
{
    // lgamma_r puts the sign in a local variable; plain lgamma would write the global signgam,
    // which threads would race on.
    int sign = 0;
    return lgamma_r(x, &sign);
}

double lnBeta(double x, double y)
{
    return lnGamma(x) + lnGamma(y) - lnGamma(x + y);
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so the copy is capped at the 255
    // characters that fit in the buffer.
    if (n > 0)
        out.append(buffer, std::min((size_t)n, sizeof buffer - 1));
}

// Per thread, values of (alt count, depth) pairs under one set of clusters:
// the filters ask for the same few pairs on every record, and a value
// depends only on the pair and the clusters' parameters, which the cache
// compares on every lookup (any change empties it).
struct PairCache {
    // The two halves are filled independently, terms by error_probability and logLikelihood by
    // log_likelihood, so each has its own flag.
    struct Entry {
        std::vector<double> terms;
        double logLikelihood = 0;
        bool hasTerms = false, hasLikelihood = false;
    };
    std::vector<double> shapes; // per cluster: alpha, beta, log weight, log normalizer
    std::unordered_map<uint64_t, Entry> entries;

    // The returned reference lasts until a later call empties the map; adding other entries does
    // not move it. Models with equal cluster parameters share entries, while a thread that
    // alternates between differing models empties the cache at each switch.
    Entry& at(const std::vector<SomaticClustering::Cluster>& clusters, int k, int n)
    {
        bool same = shapes.size() == 4 * clusters.size();
        for (size_t c = 0; same && c < clusters.size(); ++c) {
            const SomaticClustering::Cluster& x = clusters[c];
            const double now[4] = {x.alpha, x.beta, x.log_weight, x.log_normalizer};
            same = std::memcmp(now, &shapes[4 * c], sizeof now) == 0;
        }
        // Bounded: a run with very many distinct pairs starts again.
        if (!same || entries.size() >= 65536) {
            entries.clear();
            shapes.clear();
            for (const SomaticClustering::Cluster& x : clusters)
                shapes.insert(shapes.end(), {x.alpha, x.beta, x.log_weight, x.log_normalizer});
        }
        // Alt count fills the upper 32 bits and depth the lower. The casts through uint32_t keep a
        // sign extension from spilling into the other half.
        return entries[(uint64_t)(uint32_t)k << 32 | (uint32_t)n];
    }
};

thread_local PairCache t_pairs;

} // namespace

SomaticClustering::Cluster SomaticClustering::Cluster::betaBinomial(double alpha, double beta, double logWeight)
{
    Cluster c;
    c.alpha = alpha;
    c.beta = beta;
    c.log_weight = logWeight;
    c.kind = 0;
    c.normalize();
    return c;
}

SomaticClustering::Cluster SomaticClustering::Cluster::binomial(double mean, double logWeight)
{
    Cluster c;
    c.log_weight = logWeight;
    c.kind = 1;
    c.setMean(mean);
    return c;
}

void SomaticClustering::Cluster::normalize()
{
    // This is -ln B(alpha, beta), so it goes stale whenever either parameter changes without a
    // call here. For alpha = beta = 1 it is 0.
    log_normalizer = lnGamma(alpha + beta) - lnGamma(alpha) - lnGamma(beta);
}

// Picks the beta distribution with this mean and a standard deviation of mean * relative_sd. A
// mean of 0.5 with 0.01 gives c = 9999 and alpha = beta = 4999.5. The mean must be above 0 because
// it divides, and the cap keeps c from reaching -1 at a mean of 1, where both gamma arguments
// would be invalid.
void SomaticClustering::Cluster::setMean(double m)
{
    mean = m > 0.99 ? 0.99 : m;
    const double s = relative_sd;
    const double c = (1 - mean) / (mean * s * s) - 1;
    alpha = mean * c;
    beta = c - alpha;
    normalize();
}

SomaticClustering::SomaticClustering(double callableSites)
    : log_non_artifact_prior(std::log(0.1)), callable_sites(callableSites)
{
    for (int l = -max_indel_length; l <= max_indel_length; ++l)
        log_priors[l] = l == 0 ? std::log(1e-6) : std::log(1e-7);
    // The order matters: reportText takes index 0 as the background and index 1 as the high-AF
    // cluster, and the fit appends binomial clusters after them.
    clusters.push_back(Cluster::betaBinomial(1, 1, std::log(1 + high_af_weight)));
    clusters.push_back(Cluster::betaBinomial(high_af_alpha, high_af_beta, std::log(high_af_weight)));
}

void SomaticClustering::accumulate(const VariantGetter& record, const std::string& tumorSample,
                                   const std::vector<double>& artifactProbs,
                                   const std::vector<double>& nonSomaticProbs)
{
    const NumberList<int32_t> ad = formatInts(record, tumorSample, FormatKey::AD);
    const NumberList<double> tlod = infoDoubles(record, InfoKey::TLOD);
    if (ad.empty() || tlod.empty())
        return;
    const VariantContext& vc = *record.vc;
    // AD starts with the reference count, so two ALTs need three AD entries and two TLOD entries.
    if (tlod.size() + 1 != ad.size() || tlod.size() != vc.ALT.size()) {
        char pos[16];
        snprintf(pos, sizeof pos, "%u", (unsigned)vc.POS);
        throw InvalidArgument("Invalid VCF format with inconsistent number of fields at " + vc.CHROM + ":" + pos);
    }
    ALWAYS_ASSERT(artifactProbs.size() == tlod.size() && nonSomaticProbs.size() == tlod.size());
    // A missing count or log odds leaves nothing to learn from.
    for (int32_t v : ad)
        if (v == kMissingInt || v < 0)
            return;
    for (double v : tlod)
        if (!std::isfinite(v))
            return;
    // One depth serves all the record's alleles, without the reads of symbolic ALTs: AD 30,5,2
    // with a symbolic second ALT gives 35. Requiring it to be positive lets the fit divide by it.
    int64_t depth = ad[0];
    for (size_t i = 0; i < vc.ALT.size(); ++i)
        if (!isSymbolicAlt(record, i))
            depth += ad[i + 1];
    if (depth <= 0 || depth > INT32_MAX)
        return;
    // The list is looked up only when an allele is really kept, so a record that adds nothing
    // leaves no empty position in data.
    std::vector<Datum>* bucket = nullptr;
    for (size_t i = 0; i < vc.ALT.size(); ++i) {
        if (isSymbolicAlt(record, i))
            continue;
        // This test comes first, so an allele above the threshold on both counts is tallied as an
        // artifact. A non-somatic one is dropped without a tally.
        if (artifactProbs[i] > evidence_threshold) {
            ++artifact_count;
            continue;
        }
        if (nonSomaticProbs[i] > evidence_threshold)
            continue;
        if (!bucket)
            bucket = &data[vc.CHROM][(uint64_t)(uint32_t)vc.POS];
        Datum d;
        // TLOD arrives as a log10 value: 6 becomes about 13.816.
        d.tlod = tlod[i] * kLn10;
        d.alt_count = ad[i + 1];
        d.depth = (int32_t)depth;
        d.artifact_prob = artifactProbs[i];
        d.length_diff = vc.ALT[i].length - vc.REF.length;
        // The chance that at least one of the two holds, taking them as independent: 0.2 and 0.1
        // give 1 - 0.8 * 0.9 = 0.28.
        d.non_somatic_prob = 1 - (1 - nonSomaticProbs[i]) * (1 - artifactProbs[i]);
        bucket->push_back(d);
    }
}

// Lists at a shared position are appended, so the order of merges decides the order in which the
// fit walks them.
void SomaticClustering::merge(const SomaticClustering& other)
{
    for (const auto& [contig, byPos] : other.data)
        for (const auto& [pos, list] : byPos) {
            std::vector<Datum>& mine = data[contig][pos];
            mine.insert(mine.end(), list.begin(), list.end());
        }
    copy_priors(other);
    artifact_count += other.artifact_count;
}

void SomaticClustering::merge(SomaticClustering&& other)
{
    for (auto& [contig, byPos] : other.data) {
        std::map<uint64_t, std::vector<Datum>>& mine = data[contig];
        // Positions new here move over whole; the others append.
        mine.merge(byPos);
        // map::merge leaves behind just the positions that mine already had, so this loop never
        // creates a list.
        for (auto& [pos, list] : byPos) {
            std::vector<Datum>& m = mine[pos];
            m.insert(m.end(), list.begin(), list.end());
        }
    }
    other.data.clear();
    copy_priors(other);
    artifact_count += other.artifact_count;
}

void SomaticClustering::copy_priors(const SomaticClustering& other)
{
    // On a shared length the other model's value wins; lengths known only here keep theirs.
    for (const auto& [key, value] : other.log_priors)
        log_priors[key] = value;
}

// Contigs missing from contig_order are skipped, so nothing comes out before fit has set that
// order. The pointers refer into data and are good only while it is unchanged.
std::vector<const SomaticClustering::Datum*> SomaticClustering::walkData() const
{
    std::vector<const Datum*> out;
    for (const std::string& contig : contig_order) {
        auto it = data.find(contig);
        if (it == data.end())
            continue;
        for (const auto& [pos, list] : it->second)
            for (const Datum& d : list)
                out.push_back(&d);
    }
    return out;
}

// Log10 of weight * C(n, k) * B(k + alpha, n - k + beta) / B(alpha, beta) for each cluster. With
// alpha = beta = 1 every k is equally likely: n = 9 gives 1/10, or -1 before the weight.
std::vector<double> SomaticClustering::clusterLog10Likelihoods(int k, int n) const
{
    std::vector<double> out;
    out.reserve(clusters.size());
    const double lnChoose = log10BinomialCoefficient(n, k) * kLn10;
    for (const Cluster& c : clusters) {
        const double l = lnChoose + lnGamma(k + c.alpha) + lnGamma(n - k + c.beta) - lnGamma(n + c.alpha + c.beta) +
                         c.log_normalizer + c.log_weight;
        out.push_back(l * kLog10E);
    }
    return out;
}

std::vector<double> SomaticClustering::responsibilities(int altCount, int depth) const
{
    std::vector<double> v = clusterLog10Likelihoods(altCount, depth);
    normalizeLog10(v, false, false);
    return v;
}

double SomaticClustering::log_likelihood(int altCount, int depth) const
{
    PairCache::Entry& e = t_pairs.at(clusters, altCount, depth);
    if (!e.hasLikelihood) {
        e.logLikelihood = log10SumLog10(clusterLog10Likelihoods(altCount, depth)) / kLog10E;
        e.hasLikelihood = true;
    }
    return e.logLikelihood;
}

double SomaticClustering::log_prior(int lengthDiff) const
{
    double value;
    {
        // The lock covers the search as well as the insertion, since another thread may be adding
        // a length at the same time. The value is copied out before the lock is released.
        std::lock_guard<std::mutex> hold(priorLock_.m);
        auto it = log_priors.find(lengthDiff);
        if (it == log_priors.end()) {
            double smallest = 1.0;
            for (const auto& [key, v] : log_priors)
                smallest = std::min(smallest, v);
            // With the starting priors, a length difference of 15 is stored as ln(1e-7), about
            // -16.118.
            it = log_priors.emplace(lengthDiff, smallest).first;
        }
        value = it->second;
    }
    // The SNV rate is split over the three possible alternate bases. The stored prior stays
    // undivided, so ln(1e-6) is returned as about -14.914.
    return lengthDiff == 0 ? value - kLn3 : value;
}

std::vector<double> SomaticClustering::errorTerms(int k, int n) const
{
    // The log marginal likelihood under a uniform allele fraction. The binomial coefficient is the
    // same in both models and cancels, so a cluster with alpha = beta = 1 gets a term of 0.
    const double uniform = lnBeta(k + 1, n - k + 1) - lnBeta(1, 1);
    std::vector<double> out;
    out.reserve(clusters.size());
    for (const Cluster& c : clusters)
        out.push_back(lnBeta(c.alpha + k, c.beta + n - k) - lnBeta(c.alpha, c.beta) - uniform);
    return out;
}

double SomaticClustering::errorFromTerms(const double* terms, const Datum& d, double logPrior) const
{
    // Up to 16 clusters fit on the stack, which spares a heap allocation per datum; more must live
    // as long as out points into it.
    double h[16];
    std::vector<double> more;
    double* out = h;
    if (clusters.size() > 16) {
        more.resize(clusters.size());
        out = more.data();
    }
    for (size_t c = 0; c < clusters.size(); ++c)
        out[c] = (terms[c] + d.tlod + clusters[c].log_weight) * kLog10E;
    // L is the log of the weighted sum over clusters of each one's odds, the datum's TLOD being
    // shifted by the cluster's term.
    const double L = log10SumLog10(out, out + clusters.size()) / kLog10E;
    return posterior_error_probability(L, logPrior);
}

double SomaticClustering::error_probability(const Datum& d) const
{
    PairCache::Entry& e = t_pairs.at(clusters, d.alt_count, d.depth);
    if (!e.hasTerms) {
        e.terms = errorTerms(d.alt_count, d.depth);
        e.hasTerms = true;
    }
    // TLOD and the length prior differ between data with the same pair, so they are applied after
    // the cached terms.
    return errorFromTerms(e.terms.data(), d, log_prior(d.length_diff));
}

double SomaticClustering::somatic_probability(const Datum& d) const
{
    return (1 - d.artifact_prob) * (1 - d.non_somatic_prob) * (1 - error_probability(d));
}

std::string SomaticClustering::reportText() const
{
    std::string out;
    // Only lengths within max_indel_length are listed, even if log_prior has stored others.
    // Deletions print with their minus sign.
    for (int l = -max_indel_length; l <= max_indel_length; ++l) {
        auto it = log_priors.find(l);
        const double v = it == log_priors.end() ? NAN : it->second;
        if (l < 0)
            appendf(out, "#<METADATA>Ln prior of deletion of length %d=%.10g\n", l, v);
        else if (l == 0)
            appendf(out, "#<METADATA>Ln prior of SNV=%.10g\n", v);
        else
            appendf(out, "#<METADATA>Ln prior of insertion of length %d=%.10g\n", l, v);
    }
    for (size_t i = 0; i < clusters.size(); ++i) {
        const Cluster& c = clusters[i];
        const double weight = std::exp(c.log_weight);
        if (i == 0)
            appendf(out, "#<METADATA>Background beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n",
                    weight, c.alpha, c.beta);
        else if (i == 1)
            appendf(out, "#<METADATA>High-AF beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n",
                    weight, c.alpha, c.beta);
        else
            appendf(out, "#<METADATA>Binomial cluster=weight = %.4f, mean = %.3f\n", weight, c.mean);
    }
    return out;
}

void SomaticClustering::report(FILE* out) const
{
    const std::string text = reportText();
    fwrite(text.data(), 1, text.size(), out);
}

namespace {

// 10^d as normalizeLog10 takes it: pow(10, +-0) is exactly 1, and the
// largest term always has d = 0.
double powTen(double d)
{
    return d == 0 ? 1.0 : std::pow(10.0, d);
}

} // namespace

// With logPrior = ln 0.1 and a ratio of ln 9 both terms are 0.9 and the result is 0.5. logPrior
// must not be above 0, or the log of 1 - e^p is undefined.
double posterior_error_probability(double logLikelihoodRatio, double logPrior)
{
    // normalizeLog10 of the two log10 terms, step for step in the same order,
    // computing only the second result.
    const double a = (logLikelihoodRatio + logPrior) * kLog10E, b = std::log10(1 - std::exp(logPrior));
    // Taking the larger exponent out first keeps the powers at 1 or below, so a ratio of 2000,
    // whose exponential overflows a double, still gives a finite result.
    const double m = a < b ? b : a;
    double sum = 0;
    sum += powTen(a - m);
    sum += powTen(b - m);
    const double total = std::log10(sum) + m;
    return std::pow(10.0, b - total);
}
