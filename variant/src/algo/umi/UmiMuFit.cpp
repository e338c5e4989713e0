// calc_mu_base and calc_mu_indel: the branch-tree rates estimated from the
// families of clean training sites. A family of size s with u non-major
// reads is, at rate mu_u, the trace of an error shared by u reads; the share
// of such families grows with the s - u + 1 places the shared error can sit,
// so mu_u is the slope of that share through the origin.
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiByBigDataModel.h"
#include "algo/umi/UmiMuFit_internal.h"
#include "algo/umi/UmiSwitches.h"
#include "base/Timer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace UMI_MODEL {

namespace {

constexpr int64_t kNxThresholds[] = {200, 150, 100, 50};
constexpr double kPxThresholds[] = {0.99, 0.98, 0.97, 0.96, 0.95};
// Families a size needs over the clean sites to give a point.
constexpr int64_t kMinFamiliesPerSize = 100000;
constexpr int kMaxPoints = 3;
// The indel extension of calc_mu_indel, and the scale that turns a rate of
// an indel of any length into the rate of its first base (1 / (1 - 0.1)).
constexpr double kIndelExtension = 0.1;
constexpr double kIndelScale = 1.1111111111111112;

struct Point {
    double x, y, e;
};

// Steps 3 to 6 for one u: false when u = 1 has fewer than two points.
bool fitOneU(const SizeTotals& totals, int u, bool base, bool bypass, bool verbose, double mu[7])
{
    std::vector<int> sizes;
    for (int s = std::max(u, 2); s <= 8; ++s)
        if (totals.T[s] > kMinFamiliesPerSize)
            sizes.push_back(s);
    if (sizes.size() < 2) {
        mu[u - 1] = 0;
        return u != 1;
    }
    std::vector<Point> points;
    for (int s : sizes) {
        const double T = (double)totals.T[s], F = (double)totals.F[u][s];
        const double y0 = F / T;
        // No family to measure the read error from: none is assumed.
        const double e = base && F > 0 ? std::pow(10.0, -(double)totals.Q[u][s] / (s * F) / 20) : 0;
        const double x = s - u + 1;
        if (verbose) {
            if (base)
                std::fprintf(stderr, "u%d: %d %ld %ld %g %g\n", u, s, (long)totals.T[s], (long)totals.F[u][s], y0, e);
            else
                std::fprintf(stderr, "u%d: %d %ld %ld %g\n", u, s, (long)totals.T[s], (long)totals.F[u][s], y0);
        }
        double y = y0;
        if (base && u == 1) {
            y += (x - 1) * x * e * e;
            if (!bypass && !(e < y / x)) {
                if (!points.empty())
                    break;
                continue;
            }
        }
        points.push_back({x, y, e});
        if ((int)points.size() == kMaxPoints)
            break;
    }
    if (u == 1 && points.size() < 2)
        return false;
    if (u > 1 || points.size() == 3)
        points.erase(points.begin());
    double sxy = 0, sxx = 0, se = 0, se2 = 0;
    for (const Point& p : points) {
        sxy += p.x * p.y;
        sxx += p.x * p.x;
        se += p.e;
        se2 += p.e * p.e;
    }
    const double m = sxy / sxx;
    double chi2 = 0;
    for (const Point& p : points)
        chi2 += (p.y - m * p.x) * (p.y - m * p.x);
    const double meanE = se / (double)points.size(), meanE2 = se2 / (double)points.size();
    if (verbose) {
        if (base)
            std::fprintf(stderr, "u%d = %gn + %g, chi2 = %g, e = %g, N = %d\n", u, m, 0.0, chi2, meanE,
                         (int)points.size());
        else
            std::fprintf(stderr, "u%d = %gn + %g, chi2 = %g, N = %d\n", u, m, 0.0, chi2, (int)points.size());
    }
    if (!base)
        mu[u - 1] = m;
    else if (u == 1)
        mu[0] = m - meanE;
    else
        mu[u - 1] = u == 2 ? m - meanE2 / 3 : m;
    return true;
}

// Step 7: mu2 kept above mu3, mu1 kept within the PCR cycles' reach of mu2.
void boundByCycles(double mu[7], int lb, int ub)
{
    if (mu[2] > 0 && mu[1] <= 1.5 * mu[2])
        mu[1] = 1.5 * mu[2];
    const double r = mu[0] / mu[1];
    if (r > ub - 1)
        mu[0] = ub * mu[1];
    else if (r < lb - 1)
        mu[0] = lb * mu[1];
    else
        mu[0] = mu[0] * (1 + 1 / (r + 1));
}

// One pass of the threshold search; true with the modelled rates in out.
bool searchThresholds(const SiteTotalsFn& totalsOf, const MuFitSettings& settings, bool bypass, double mu[7],
                      std::vector<double>& out)
{
    for (int64_t nx : kNxThresholds)
        for (double px : kPxThresholds) {
            if (settings.verbose)
                std::fprintf(stderr, "%s: Nx_thresh = %ld, px_thresh = %f\n", settings.base ? "calc_mu_base" : "calc_mu_indel",
                             (long)nx, px);
            SizeTotals totals;
            totalsOf(nx, px, totals);
            std::fill(mu, mu + 7, 0.0);
            bool enough = true;
            for (int u = 1; u <= 7 && enough; ++u)
                enough = fitOneU(totals, u, settings.base, bypass, settings.verbose, mu);
            if (enough)
                boundByCycles(mu, settings.cycleLb, settings.cycleUb);
            if (create_mu_model(mu, out, settings.verbose)) {
                if (settings.verbose && (nx != kNxThresholds[0] || px != kPxThresholds[0]))
                    std::fprintf(stderr, "px_thresh = %f Nx_thresh = %d\n", px, (int)nx);
                return true;
            }
        }
    return false;
}

// Families of size s with k reads off the site's allele.
int64_t histFamilies(const BaseAlleleCount& a, int s, int k) { return a.hist[(size_t)histBlock(s) + k].families; }
int64_t histFamilies(const IndelAlleleCount& a, int s, int k) { return a.hist[(size_t)histBlock(s) + k]; }
int64_t histQuality(const BaseAlleleCount& a, int s, int k) { return a.hist[(size_t)histBlock(s) + k].qualSum; }
int64_t histQuality(const IndelAlleleCount&, int, int) { return 0; }

// The totals over the sites clean under (nx, px).
template <class Half>
SiteTotalsFn totalsOver(const std::vector<const Half*>& sites)
{
    return [&sites](int64_t nx, double px, SizeTotals& totals) {
        for (const Half* a : sites) {
            const int64_t n2 = a->familyCount[1];
            if (!(n2 > nx && std::floor((double)n2 * px) <= (double)histFamilies(*a, 2, 0)))
                continue;
            for (int s = 2; s <= 8; ++s) {
                totals.T[s] += a->familyCount[s - 1];
                for (int u = 1; u <= std::min(s, 7); ++u) {
                    totals.F[u][s] += histFamilies(*a, s, u);
                    totals.Q[u][s] += histQuality(*a, s, u);
                }
            }
        }
    };
}

// The training sites of one half: those whose hist is filled (and, for
// indels, whose major class is "no indel").
template <class Half>
std::vector<const Half*> collectSites(LocusAlleleCount& counts, Half AlleleCount::*half, int32_t wantedState)
{
    static Timer* timer = getTimer("LocusAlleleCount::collect");
    TimerScope scope(timer);
    std::vector<const Half*> sites;
    for (const auto& [interval, elements] : counts.counts)
        for (const AlleleCount& c : elements) {
            const Half& a = c.*half;
            if ((int)a.hist.size() == kHistSize && (wantedState < 0 || a.siteState == wantedState))
                sites.push_back(&a);
        }
    return sites;
}

}  // namespace

bool calc_mu_base(UMIBaseErrorModelByBigData* model, LocusAlleleCount* counts)
{
    static const int32_t cycleLb = umiEnvInt("pcr_cycle_lb", 5);
    static const int32_t cycleUb = umiEnvInt("pcr_cycle_ub", 50);
    const std::vector<const BaseAlleleCount*> sites = collectSites(*counts, &AlleleCount::base, -1);
    MuFitSettings settings;
    settings.base = true;
    settings.verbose = model->param.debug != 0;
    settings.cycleLb = cycleLb;
    settings.cycleUb = cycleUb;
    std::vector<double> mu = fitMu(totalsOver(sites), settings);
    auto* fitted = static_cast<PCRAsBranchTreeBaseErrorModel*>(model->makeModel(mu.data(), (int)mu.size()));
    model->setModel(fitted, std::move(mu));
    return true;
}

bool calc_mu_indel(UMIIndelErrorModelByBigData* model, LocusAlleleCount* counts)
{
    static const int32_t cycleLb = umiEnvInt("pcr_cycle_lb", 5);
    static const int32_t cycleUb = umiEnvInt("pcr_cycle_ub", 50);
    const std::vector<const IndelAlleleCount*> sites = collectSites(*counts, &AlleleCount::indel, 2);
    int64_t obs = 0, del = 0, ins = 0;
    for (const IndelAlleleCount* a : sites) {
        obs += a->obsCount;
        del += a->deletions;
        ins += a->insertions;
    }
    const int64_t indels = del + ins;
    const double fdel = indels ? (double)del / (double)indels : 0;
    const double fins = indels ? (double)ins / (double)indels : 0;
    MuFitSettings settings;
    settings.base = false;
    settings.verbose = model->param.debug != 0;
    settings.cycleLb = cycleLb;
    settings.cycleUb = cycleUb;
    if (settings.verbose)
        std::fprintf(stderr, "total nObs %ld nIndel %ld %f nDel %ld %f nIns %ld %f\n", (long)obs, (long)indels,
                     obs ? (double)indels / (double)obs : 0.0, (long)del, fdel, (long)ins, fins);
    std::vector<double> modelled = fitMu(totalsOver(sites), settings);
    const std::vector<double> halves = indelHalves(modelled, fdel, fins);
    auto* fitted =
        static_cast<PCRAsBranchTreeIndelErrorModel*>(model->makeModel(halves.data(), (int)halves.size()));
    model->setModel(fitted, std::move(modelled));
    return true;
}

std::vector<double> fitMu(const SiteTotalsFn& totalsOf, const MuFitSettings& settings)
{
    double mu[7] = {0, 0, 0, 0, 0, 0, 0};
    std::vector<double> out;
    if (searchThresholds(totalsOf, settings, false, mu, out))
        return out;
    if (settings.base) {
        if (settings.verbose)
            std::fprintf(stderr, "try calc_mu_base by bypassing the bq check\n");
        if (searchThresholds(totalsOf, settings, true, mu, out))
            return out;
    }
    if (!(mu[0] > 0))
        mu[0] = settings.base ? 0.0002 : 0.0001;
    out.assign(1, mu[0]);
    if (mu[1] > 0)
        for (int i = 0; i <= 4; ++i)
            out.push_back(mu[1] * std::pow(0.1, i));
    else
        for (int i = 0; i <= 5; ++i)
            out.push_back(mu[0] * std::pow(0.1, i));
    return out;
}

std::vector<double> indelHalves(const std::vector<double>& modelled, double fdel, double fins)
{
    std::vector<double> mu;
    mu.reserve(2 * (modelled.size() + 1));
    for (double f : {fdel, fins}) {
        for (double m : modelled)
            mu.push_back(f * m / kIndelScale);
        mu.push_back(kIndelExtension);
    }
    return mu;
}

}  // namespace UMI_MODEL
