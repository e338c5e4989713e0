// The fit of the somatic allele-fraction mixture: the first fit with data
// adds binomial clusters at peaks the background explains poorly; every fit
// then runs EM refinements of weights, cluster parameters and priors.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <boost/math/special_functions/digamma.hpp>
#include <boost/version.hpp>

#include "algo/onco/filter/SomaticClustering.h"
#include "base/Assert.h"
#include "base/MathUtils.h"
#include "base/thread_coop.h"

namespace {

// Overflow returns infinity instead of throwing; the gradient step skips a
// datum whose values are not finite. Digamma in double, not promoted to long
// double: several times faster, within a few ulps of the promoted value.
using NoThrow = boost::math::policies::policy<boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                              boost::math::policies::pole_error<boost::math::policies::ignore_error>,
                                              boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                              boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
                                              boost::math::policies::promote_double<false>>;

double psi(double x)
{
#if BOOST_VERSION == 107400
    // The library's own large-argument branch, called without its dispatch:
    // the same operations, so the same values, at a tenth less cost in the
    // gradient walks that call it six times a step. Internal to the library,
    // so only for the version whose dispatch (x >= 10) this repeats.
    using Bits53 = boost::integral_constant<int, 53>;
    if (x >= 10)
        return boost::math::detail::digamma_imp_large(x, static_cast<const Bits53*>(nullptr));
#endif
    return boost::math::digamma(x, NoThrow());
}

bool finitePositive(double x)
{
    return std::isfinite(x) && x > 0;
}

// Below this step x + step rounds back to x (half the spacing below x).
double unchangedBelow(double x)
{
    return x * 0x1p-54;
}

// fn(begin, end) over [0, count) in parts on the pool; every element is
// computed alone, so the parts do not change the values.
template <class Fn>
void forParts(thread_coop* pool, size_t count, const Fn& fn)
{
    const size_t parts = pool && pool->threadCount() > 0 ? std::min<size_t>(64, count / 512) : 0;
    if (parts < 2) {
        fn((size_t)0, count);
        return;
    }
    runTasks(pool, parts, [&](size_t p) { fn(count * p / parts, count * (p + 1) / parts); });
}

// fn(i) for i in [0, count), as pool tasks when there is a pool.
template <class Fn>
void forEach(thread_coop* pool, size_t count, const Fn& fn)
{
    if (pool && pool->threadCount() > 0 && count > 1) {
        runTasks(pool, count, fn);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        fn(i);
}

// Binom(k; n, p); a fraction of 0 puts all mass on k = 0.
double binomialProbability(int n, int k, double p)
{
    if (p <= 0)
        return k == 0 ? 1.0 : 0.0;
    return std::pow(10.0, log10BinomialProbability(n, k, std::log10(p)));
}

} // namespace

struct SomaticClustering::FitData {
    std::vector<const Datum*> walk;
    std::vector<double> alt, depth;     // per datum, side by side for the walks
    std::vector<uint32_t> byFraction;   // walk indices by allele fraction, ties in walk order
    std::vector<uint32_t> pair;         // per datum: its entry of pairs
    std::vector<std::pair<int, int>> pairs; // distinct (alt count, depth)
    std::vector<uint32_t> length;       // per datum: its entry of lengths
    std::vector<int> lengths;           // distinct length differences
};

SomaticClustering::FitData SomaticClustering::makeFitData() const
{
    FitData fd;
    fd.walk = walkData();
    fd.pair.reserve(fd.walk.size());
    fd.length.reserve(fd.walk.size());
    fd.alt.reserve(fd.walk.size());
    fd.depth.reserve(fd.walk.size());
    std::unordered_map<uint64_t, uint32_t> pairs;
    std::unordered_map<int, uint32_t> lengths;
    for (const Datum* d : fd.walk) {
        const uint64_t key = (uint64_t)(uint32_t)d->alt_count << 32 | (uint32_t)d->depth;
        auto [p, newPair] = pairs.emplace(key, (uint32_t)fd.pairs.size());
        if (newPair)
            fd.pairs.emplace_back(d->alt_count, d->depth);
        fd.pair.push_back(p->second);
        auto [l, newLength] = lengths.emplace(d->length_diff, (uint32_t)fd.lengths.size());
        if (newLength)
            fd.lengths.push_back(d->length_diff);
        fd.length.push_back(l->second);
        fd.alt.push_back(d->alt_count);
        fd.depth.push_back(d->depth);
    }
    std::vector<double> fraction(fd.walk.size());
    for (size_t i = 0; i < fd.walk.size(); ++i)
        fraction[i] = fd.alt[i] / fd.depth[i];
    fd.byFraction.resize(fd.walk.size());
    for (size_t i = 0; i < fd.walk.size(); ++i)
        fd.byFraction[i] = (uint32_t)i;
    std::stable_sort(fd.byFraction.begin(), fd.byFraction.end(),
                     [&](uint32_t a, uint32_t b) { return fraction[a] < fraction[b]; });
    return fd;
}

const SomaticClustering::FitData& SomaticClustering::fitData(std::unique_ptr<FitData>& own) const
{
    if (active_)
        return *active_;
    own = std::make_unique<FitData>(makeFitData());
    return *own;
}

std::vector<double> SomaticClustering::somaticWeights(const FitData& fd) const
{
    // A prior stored for an unseen length is the smallest stored one, which
    // such a store does not change: the order of first lookups is free.
    std::vector<double> priors;
    for (int l : fd.lengths)
        priors.push_back(log_prior(l));
    const size_t K = clusters.size();
    std::vector<double> terms(fd.pairs.size() * K);
    forParts(pool_, fd.pairs.size(), [&](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p) {
            const std::vector<double> t = errorTerms(fd.pairs[p].first, fd.pairs[p].second);
            std::copy(t.begin(), t.end(), terms.begin() + p * K);
        }
    });
    std::vector<double> w(fd.walk.size());
    forParts(pool_, fd.walk.size(), [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const Datum& d = *fd.walk[i];
            const double error = errorFromTerms(&terms[fd.pair[i] * K], d, priors[fd.length[i]]);
            w[i] = (1 - d.artifact_prob) * (1 - d.non_somatic_prob) * (1 - error);
        }
    });
    return w;
}

std::vector<double> SomaticClustering::pairResponsibilities(const FitData& fd) const
{
    const size_t K = clusters.size();
    std::vector<double> out(fd.pairs.size() * K);
    forParts(pool_, fd.pairs.size(), [&](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p) {
            const std::vector<double> rho = responsibilities(fd.pairs[p].first, fd.pairs[p].second);
            std::copy(rho.begin(), rho.end(), out.begin() + p * K);
        }
    });
    return out;
}

std::vector<double> SomaticClustering::pairLogLikelihoods(const FitData& fd) const
{
    std::vector<double> out(fd.pairs.size());
    forParts(pool_, fd.pairs.size(), [&](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p)
            out[p] = log_likelihood(fd.pairs[p].first, fd.pairs[p].second);
    });
    return out;
}

// One gradient walk of a beta-binomial cluster over the data with weights r.
void SomaticClustering::refitBetaBinomial(Cluster& c, const FitData& fd, const std::vector<double>& r) const
{
    const double* alt = fd.alt.data();
    const double* depth = fd.depth.data();
    const double rate = c.learning_rate;
    double alpha = c.alpha, beta = c.beta;
    for (int64_t epoch = 0; epoch < c.epochs; ++epoch) {
        for (size_t i = 0; i < r.size(); ++i) {
            const double k = alt[i], n = depth[i], w = r[i];
            const double a = alpha, b = beta;
            // With 0 <= k <= n, a >= 1 and b >= 0.5 both gradients are below
            // 3n + 1 in size (the digamma differences are sums of 1 / (x + j)
            // over at most n terms); a step that cannot move alpha or beta
            // leaves them as they are without the digamma values.
            if (k >= 0 && k <= n && a >= 1 && b >= 0.5 && std::isfinite(w)) {
                const double step = std::fabs(rate) * (3 * n + 1) * std::fabs(w) * (1 + 1e-6);
                if (step < unchangedBelow(a) && step < unchangedBelow(b))
                    continue;
            }
            if (!finitePositive(k + a) || !finitePositive(n - k + b) || !finitePositive(n + a + b) ||
                !std::isfinite(w))
                continue;
            const double t = psi(n + a + b) - psi(a + b);
            const double ga = psi(k + a) - psi(a) - t;
            const double gb = psi(n - k + b) - psi(b) - t;
            if (!std::isfinite(ga) || !std::isfinite(gb))
                continue;
            alpha = std::max(1.0, a + rate * ga * w);
            beta = std::max(0.5, b + rate * gb * w);
        }
    }
    c.alpha = alpha;
    c.beta = beta;
    c.normalize();
}

void SomaticClustering::fit(const std::vector<Contig>& contigs, thread_coop* pool)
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
    struct Scope {
        SomaticClustering& m;
        ~Scope()
        {
            m.pool_ = nullptr;
            m.active_ = nullptr;
        }
    } scope{*this};
    const FitData fd = makeFitData();
    pool_ = pool;
    active_ = &fd;
    if (!fitted)
        initial_fit();
    for (int i = 0; i < refine_iterations; ++i)
        refine(true);
    data.clear();
    artifact_count = 0;
}

std::vector<double> SomaticClustering::compute_af_quantiles(int count) const
{
    std::unique_ptr<FitData> own;
    const FitData& fd = fitData(own);
    const std::vector<double> w = somaticWeights(fd);
    double total = 0;
    for (double v : w)
        total += v;
    std::vector<double> out;
    // Without positive weight the targets would never be passed.
    if (!(total > 0) || count <= 0)
        return out;
    const double step = total / count;
    double target = step, sum = 0;
    for (uint32_t i : fd.byFraction) {
        const double fraction = fd.alt[i] / fd.depth[i];
        sum += w[i];
        if (sum > target) {
            if (out.empty() || std::fabs(out.back() - fraction) > 1e-10)
                out.push_back(fraction);
            while (target < sum)
                target += step;
        }
    }
    const double largest = fd.alt[fd.byFraction.back()] / fd.depth[fd.byFraction.back()];
    if (out.empty() || std::fabs(out.back() - largest) > 1e-10)
        out.push_back(largest);
    if (out.back() >= 1)
        out.back() = 0.9999999999;
    return out;
}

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
    std::unique_ptr<FitData> own;
    const FitData& fd = fitData(own);
    const std::vector<const Datum*>& walk = fd.walk;
    const std::vector<double> w = somaticWeights(fd);
    double total = 0;
    for (double v : w)
        total += v;
    double previous = -1e10;
    for (int r = 0; r < max_peak_iterations; ++r) {
        const std::vector<double> q = compute_af_quantiles(quantile_count);
        std::vector<double> saved;
        for (const Cluster& c : clusters)
            saved.push_back(c.log_weight);
        const size_t K = clusters.size();
        const std::vector<double> rho = pairResponsibilities(fd);
        // One sum per quantile, each over the data in walk order.
        std::vector<double> density(q.size(), 0.0);
        forEach(pool_, q.size(), [&](size_t j) {
            std::vector<double> binom(fd.pairs.size());
            for (size_t p = 0; p < fd.pairs.size(); ++p)
                binom[p] = binomialProbability(fd.pairs[p].second, fd.pairs[p].first, q[j]);
            double sum = 0;
            for (size_t i = 0; i < walk.size(); ++i) {
                const double background = rho[fd.pair[i] * K];
                sum += w[i] * background * (fd.depth[i] + 1) * binom[fd.pair[i]];
            }
            density[j] = sum;
        });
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
        if (q[index] > peaks[best].first || !(areas > 0))
            break;
        const double f = std::min(peaks[best].second / areas, max_new_cluster_fraction);
        clusters.push_back(Cluster::binomial(peaks[best].first, std::log(f) + clusters[0].log_weight));
        clusters[0].log_weight += std::log(1 + f);
        for (int i = 0; i < refine_iterations; ++i)
            refine(false);
        const std::vector<double> likelihoods = pairLogLikelihoods(fd);
        double score = -2.0 * (double)clusters.size() * std::log(total);
        for (size_t i = 0; i < walk.size(); ++i)
            score += w[i] * likelihoods[fd.pair[i]];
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

void SomaticClustering::refine(bool updatePriors)
{
    std::unique_ptr<FitData> own;
    const FitData& fd = fitData(own);
    const std::vector<const Datum*>& walk = fd.walk;
    const size_t K = clusters.size();
    const std::vector<double> v = somaticWeights(fd);
    const std::vector<double> rho = pairResponsibilities(fd);
    // A datum's weight in cluster c: v_i times its responsibility.
    auto weight = [&](size_t i, size_t c) { return v[i] * rho[fd.pair[i] * K + c]; };
    std::vector<double> accumulator(K, 1.0);
    std::map<int, double> counts;
    for (int l = -max_indel_length; l <= max_indel_length; ++l)
        counts[l] = 0;
    std::vector<double> byLength(fd.lengths.size(), 0.0);
    double artifacts = artifact_count;
    for (size_t i = 0; i < walk.size(); ++i) {
        byLength[fd.length[i]] += v[i];
        for (size_t c = 0; c < K; ++c)
            accumulator[c] += weight(i, c);
        artifacts += walk[i]->artifact_prob;
    }
    for (size_t l = 0; l < fd.lengths.size(); ++l)
        counts[fd.lengths[l]] += byLength[l];
    double sum = 0;
    for (double a : accumulator)
        sum += a;
    for (size_t c = 0; c < K; ++c)
        clusters[c].log_weight = std::log(accumulator[c] / sum);
    // The clusters refit independently of each other.
    forEach(pool_, K, [&](size_t c) {
        Cluster& cluster = clusters[c];
        if (cluster.kind == 0) {
            std::vector<double> r(walk.size());
            for (size_t i = 0; i < walk.size(); ++i)
                r[i] = weight(i, c);
            refitBetaBinomial(cluster, fd, r);
            return;
        }
        double alt = 1e-4, depth = 1e-4;
        for (size_t i = 0; i < walk.size(); ++i) {
            const double r = weight(i, c);
            alt += r * fd.alt[i];
            depth += r * fd.depth[i];
        }
        cluster.setMean(std::min(alt / depth, 1 - cluster.relative_sd));
    });
    if (!updatePriors)
        return;
    double somatic = 0;
    for (const auto& [l, value] : counts)
        somatic += value;
    log_non_artifact_prior = std::log((1 + somatic) / (2 + artifacts + somatic));
    if (callable_sites == 0)
        return;
    for (int l = -max_indel_length; l <= max_indel_length; ++l)
        log_priors[l] = std::log(std::max(counts[l] / callable_sites, l == 0 ? 1e-8 : 1e-9));
}
