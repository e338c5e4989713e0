// The fit of the somatic allele-fraction mixture: the first fit with data
// adds binomial clusters at peaks the background explains poorly; every fit
// then runs EM refinements of weights, cluster parameters and priors.
#include <algorithm>
#include <cmath>

#include <boost/math/special_functions/digamma.hpp>

#include "algo/onco/SomaticClustering.h"
#include "base/Assert.h"
#include "base/MathUtils.h"

namespace {

// Overflow returns infinity instead of throwing; the gradient step skips a
// datum whose values are not finite.
using NoThrow = boost::math::policies::policy<boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                              boost::math::policies::pole_error<boost::math::policies::ignore_error>,
                                              boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                              boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

double psi(double x)
{
    return boost::math::digamma(x, NoThrow());
}

bool finitePositive(double x)
{
    return std::isfinite(x) && x > 0;
}

// One gradient walk of a beta-binomial cluster over the data with weights r.
void fitBetaBinomial(SomaticClustering::Cluster& c, const std::vector<const SomaticClustering::Datum*>& walk,
                     const std::vector<double>& r)
{
    // The parameters move after each datum, not after a whole pass, so the next datum sees the new
    // alpha and beta and the order of the walk affects the result.
    for (int64_t epoch = 0; epoch < c.epochs; ++epoch) {
        for (size_t i = 0; i < walk.size(); ++i) {
            const double k = walk[i]->alt_count, n = walk[i]->depth;
            const double a = c.alpha, b = c.beta;
            if (!finitePositive(k + a) || !finitePositive(n - k + b) || !finitePositive(n + a + b) ||
                !std::isfinite(r[i]))
                continue;
            // Digamma differences give the slope of the beta-binomial log likelihood in alpha and
            // beta; t is the part both slopes share.
            const double t = psi(n + a + b) - psi(a + b);
            const double ga = psi(k + a) - psi(a) - t;
            const double gb = psi(n - k + b) - psi(b) - t;
            if (!std::isfinite(ga) || !std::isfinite(gb))
                continue;
            // The floors keep both shapes positive for the next digamma calls. r[i] scales the
            // step, so a datum that hardly belongs to this cluster hardly moves it.
            c.alpha = std::max(1.0, a + c.learning_rate * ga * r[i]);
            c.beta = std::max(0.5, b + c.learning_rate * gb * r[i]);
        }
    }
    c.normalize();
}

// Binom(k; n, p); a fraction of 0 puts all mass on k = 0.
double binomialProbability(int n, int k, double p)
{
    if (p <= 0)
        return k == 0 ? 1.0 : 0.0;
    return std::pow(10.0, log10BinomialProbability(n, k, std::log10(p)));
}

} // namespace

// An empty call records the contig order and leaves clusters and priors as they were. With data,
// the peak search runs once per object, guarded by fitted, while the refinements run on every such
// call.
void SomaticClustering::fit(const std::vector<Contig>& contigs)
{
    contig_order.clear();
    for (const Contig& c : contigs)
        contig_order.push_back(c.name);
    bool any = false;
    for (const auto& [contig, byPos] : data)
        for (const auto& [pos, list] : byPos)
            any = any || !list.empty();
    if (!any)
        return;
    if (!fitted)
        initial_fit();
    for (int i = 0; i < refine_iterations; ++i)
        refine(true);
    // Used data is dropped, so the next call refines the kept clusters with newly gathered data
    // alone.
    data.clear();
    artifact_count = 0;
}

// Returns allele fractions that split the somatic weight into about count equal parts, without
// near-duplicates and ending with the largest fraction. With count 4 and fractions 0.1, 0.2, 0.3,
// 0.4 of weight 1 each, step is 1; the sum must pass a target, not just reach it, so the result is
// 0.2, 0.3, 0.4.
std::vector<double> SomaticClustering::compute_af_quantiles(int count) const
{
    std::vector<std::pair<double, double>> pairs;
    double total = 0;
    for (const Datum* d : walkData()) {
        const double w = somatic_probability(*d);
        pairs.emplace_back((double)d->alt_count / d->depth, w);
        total += w;
    }
    std::vector<double> out;
    // Without positive weight the targets would never be passed.
    if (!(total > 0) || count <= 0)
        return out;
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double step = total / count;
    double target = step, sum = 0;
    for (const auto& [fraction, w] : pairs) {
        sum += w;
        if (sum > target) {
            if (out.empty() || std::fabs(out.back() - fraction) > 1e-10)
                out.push_back(fraction);
            while (target < sum)
                target += step;
        }
    }
    const double largest = pairs.back().first;
    if (out.empty() || std::fabs(out.back() - largest) > 1e-10)
        out.push_back(largest);
    if (out.back() >= 1)
        out.back() = 0.9999999999;
    return out;
}

// Splits the density curve at its valleys and returns, for each piece, the fraction of its highest
// point and its trapezoid area. For q = 0.1 to 0.5 in steps of 0.1 and d = 1, 3, 1, 2, 1 the
// pieces are (0.2, 0.45) and (0.4, 0.3). Fewer than two quantiles give no peak, which ends the
// search in initial_fit().
std::vector<std::pair<double, double>> SomaticClustering::identify_peaks(const std::vector<double>& af_quantiles,
                                                                         const std::vector<double>& background_quantiles)
{
    ALWAYS_ASSERT(af_quantiles.size() == background_quantiles.size());
    const std::vector<double>& q = af_quantiles;
    const std::vector<double>& d = background_quantiles;
    std::vector<std::pair<double, double>> peaks;
    double maximum = 0, peak = 0, area = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        if (i == 0) {
            area += 0.5 * d[0] * q[0];
        } else {
            area += 0.5 * (q[i] - q[i - 1]) * (d[i - 1] + d[i]);
        }
        if (d[i] > maximum) {
            maximum = d[i];
            peak = q[i];
        }
        if (i == 0)
            continue;
        const bool last = i + 1 == q.size();
        // Testing last first keeps d[i + 1] inside the vector. The two valley tests differ in
        // which side may be equal, so a flat floor is cut at both ends.
        if (last || (d[i - 1] >= d[i] && d[i] < d[i + 1]) || (d[i - 1] > d[i] && d[i] <= d[i + 1])) {
            peaks.emplace_back(peak, area);
            area = 0;
            maximum = d[i];
            peak = q[i];
        }
    }
    return peaks;
}

void SomaticClustering::initial_fit()
{
    if (fitted)
        return;
    const std::vector<const Datum*> walk = walkData();
    std::vector<double> w;
    w.reserve(walk.size());
    double total = 0;
    for (const Datum* d : walk) {
        // Taken once, before a cluster is added, so the scores of all rounds compare the same
        // weighted data.
        w.push_back(somatic_probability(*d));
        total += w.back();
    }
    double previous = -1e10;
    for (int r = 0; r < max_peak_iterations; ++r) {
        const std::vector<double> q = compute_af_quantiles(quantile_count);
        std::vector<double> saved;
        for (const Cluster& c : clusters)
            saved.push_back(c.log_weight);
        std::vector<double> density(q.size(), 0.0);
        for (size_t i = 0; i < walk.size(); ++i) {
            const int k = walk[i]->alt_count, n = walk[i]->depth;
            // Cluster 0 is the background: data already explained by an added cluster counts
            // little here. The factor n + 1 below makes each binomial integrate to 1 over the
            // fraction, so deep sites do not count less than shallow ones.
            const double background = responsibilities(k, n)[0];
            for (size_t j = 0; j < q.size(); ++j)
                density[j] += w[i] * background * (n + 1) * binomialProbability(n, k, q[j]);
        }
        const std::vector<std::pair<double, double>> peaks = identify_peaks(q, density);
        if (peaks.empty())
            break;
        size_t best = 0;
        double areas = 0;
        for (size_t p = 0; p < peaks.size(); ++p) {
            areas += peaks[p].second;
            if (peaks[p].second > peaks[best].second)
                best = p;
        }
        const size_t index = std::min((size_t)std::floor(quantile_count * peak_quantile_fraction), q.size() - 1);
        // Stops when the strongest peak lies below the chosen quantile, or when the areas give
        // nothing to divide by.
        if (q[index] > peaks[best].first || !(areas > 0))
            break;
        const double f = std::min(peaks[best].second / areas, max_new_cluster_fraction);
        clusters.push_back(Cluster::binomial(peaks[best].first, std::log(f) + clusters[0].log_weight));
        clusters[0].log_weight += std::log(1 + f);
        for (int i = 0; i < refine_iterations; ++i)
            refine(false);
        // A further cluster costs 2 ln(total), about 9.2 for a total weight of 100, and must raise
        // the weighted log likelihood by at least that much to stay.
        double score = -2.0 * (double)clusters.size() * std::log(total);
        for (size_t i = 0; i < walk.size(); ++i)
            score += w[i] * log_likelihood(walk[i]->alt_count, walk[i]->depth);
        if (score < previous) {
            clusters.pop_back();
            for (size_t c = 0; c < clusters.size(); ++c)
                clusters[c].log_weight = saved[c];
            break;
        }
        previous = score;
    }
    fitted = true;
}

// One EM step: the responsibilities of all data are gathered first, with the old clusters, and
// then weights and shapes are replaced. initial_fit() passes false to leave the priors alone
// during its search.
void SomaticClustering::refine(bool updatePriors)
{
    const std::vector<const Datum*> walk = walkData();
    // Starting at 1 acts as a pseudocount and keeps the logarithm finite for a cluster without
    // data: soft counts 8 and 0 become weights 9/10 and 1/10.
    std::vector<double> accumulator(clusters.size(), 1.0);
    std::vector<std::vector<double>> weights(clusters.size());
    std::map<int, double> counts;
    for (int l = -max_indel_length; l <= max_indel_length; ++l)
        counts[l] = 0;
    double artifacts = artifact_count;
    for (const Datum* d : walk) {
        const double v = somatic_probability(*d);
        counts[d->length_diff] += v;
        const std::vector<double> rho = responsibilities(d->alt_count, d->depth);
        for (size_t c = 0; c < clusters.size(); ++c) {
            accumulator[c] += v * rho[c];
            weights[c].push_back(v * rho[c]);
        }
        artifacts += d->artifact_prob;
    }
    double sum = 0;
    for (double a : accumulator)
        sum += a;
    for (size_t c = 0; c < clusters.size(); ++c)
        clusters[c].log_weight = std::log(accumulator[c] / sum);
    for (size_t c = 0; c < clusters.size(); ++c) {
        Cluster& cluster = clusters[c];
        if (cluster.kind == 0) {
            fitBetaBinomial(cluster, walk, weights[c]);
            continue;
        }
        // The tiny start values keep the division defined when no datum has weight in this
        // cluster.
        double alt = 1e-4, depth = 1e-4;
        for (size_t i = 0; i < walk.size(); ++i) {
            alt += weights[c][i] * walk[i]->alt_count;
            depth += weights[c][i] * walk[i]->depth;
        }
        cluster.setMean(std::min(alt / depth, 1 - cluster.relative_sd));
    }
    if (!updatePriors)
        return;
    double somatic = 0;
    for (const auto& [l, v] : counts)
        somatic += v;
    // Smoothed share of non-artifacts: 8 somatic and no artifacts give 9/10, no data at all would
    // give 1/2.
    log_non_artifact_prior = std::log((1 + somatic) / (2 + artifacts + somatic));
    if (callable_sites == 0)
        return;
    // The floors keep unseen lengths possible: 5 events in a million callable sites give ln(5e-6),
    // none gives ln(1e-9), or ln(1e-8) for length 0.
    for (int l = -max_indel_length; l <= max_indel_length; ++l)
        log_priors[l] = std::log(std::max(counts[l] / callable_sites, l == 0 ? 1e-8 : 1e-9));
}
