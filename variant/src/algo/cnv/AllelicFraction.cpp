#include "algo/cnv/AllelicFraction.h"

#include "algo/cnv/BrentOptimizer.h"
#include "algo/cnv/CopyNumberKernels.h"
#include "algo/cnv/Segments.h"
#include "base/Exception.h"
#include "base/java_random.h"

#include <boost/math/special_functions/beta.hpp>

#include <algorithm>
#include <cmath>

namespace {

JavaUtil::Random gTieBreak(42);

} // namespace

JavaUtil::Random& cnvTieBreakRandom()
{
    return gTieBreak;
}

AllelicFraction::AllelicFraction() = default;
AllelicFraction::~AllelicFraction() = default;

void AllelicFraction::groupSitesByContig()
{
    contigRuns.clear();
    for (size_t i = 0; i < rawSites.size(); ++i)
        if (i == 0 || rawSites[i].contig != rawSites[i - 1].contig)
            contigRuns.push_back(rawSites[i].contig);
    sortedContigs = contigRuns;
    std::sort(sortedContigs.begin(), sortedContigs.end());
    sortedContigs.erase(std::unique(sortedContigs.begin(), sortedContigs.end()), sortedContigs.end());
    // A contig split into several runs (an ungrouped site file) keeps all of
    // its sites, once each; sites out of position order (a site file sorted
    // otherwise) are segmented along the contig, not in file order.
    sites = rawSites;
    std::stable_sort(sites.begin(), sites.end(), [](const HetSiteCount& a, const HetSiteCount& b) {
        return a.contig != b.contig ? a.contig < b.contig : a.position < b.position;
    });
}

void AllelicFraction::prepareSites()
{
    siteLoci.clear();
    for (const HetSiteCount& site : sites) {
        auto locus = std::make_unique<IntervalList::Target>();
        locus->contig = site.contig.c_str();
        locus->start = site.position;
        locus->end = site.position + 1;
        locus->name = site.contig + "_" + std::to_string(site.position);
        siteLoci.push_back(std::move(locus));
    }
    BrentOptimizer& optimizer = BrentOptimizer::instance();
    optimizer.maxEvaluations = 1000;
    optimizer.relativeTolerance = 0.001;
    optimizer.absoluteTolerance = 0.001;
    siteFractionCache.clear();
    siteFractionCache = siteMinorFractions(cacheBias);
    cnvTieBreakRandom().setSeed(42);
}

std::vector<double> AllelicFraction::siteMinorFractions(double bias)
{
    if (!siteFractionCache.empty() && std::fabs(bias - cacheBias) < 1e-8)
        return siteFractionCache;
    const BrentOptimizer& optimizer = BrentOptimizer::instance();
    std::vector<double> out;
    out.reserve(sites.size());
    for (const HetSiteCount& site : sites) {
        const int32_t a = site.altCount, r = site.refCount;
        const double share = (double)a / ((double)a + r);
        auto likelihood = [a, r, bias](double f) { return fixedBiasLogLikelihood(a, r, bias, f); };
        out.push_back(optimizer.optimize(likelihood, false, 0, 0.5, std::min(share, 1 - share)).first);
    }
    return out;
}

void AllelicFraction::initialMinorFractions()
{
    minorFractions.clear();
    for (const auto& piece : snpSegments->segments) {
        if (piece->end <= piece->begin) {
            minorFractions.push_back(0.5);
            continue;
        }
        double m = 0, t = 0;
        for (int32_t i = piece->begin; i < piece->end; ++i) {
            const HetSiteCount& site = sites[(size_t)i];
            // The chance that the alternate allele is the minor one.
            const double u = boost::math::ibeta(site.altCount + 1.0, site.refCount + 1.0, 0.5);
            m += u * site.altCount + (1 - u) * site.refCount;
            t += site.altCount + site.refCount;
        }
        minorFractions.push_back((m + 1) / (t + 2));
    }
}

double AllelicFraction::segmentHetLogLikelihood(int32_t s, double mu, double var, double pi, double f) const
{
    const SegmentPiece& piece = *snpSegments->segments[(size_t)s];
    return ::segmentHetLogLikelihood(sites.data(), piece.begin, piece.end, mu, var, pi, f);
}

double AllelicFraction::globalLogLikelihood(double mu, double var, double pi) const
{
    double sum = 0;
    for (size_t s = 0; s < snpSegments->segments.size(); ++s)
        sum += segmentHetLogLikelihood((int32_t)s, mu, var, pi, minorFractions[s]);
    return sum;
}

int32_t AllelicFraction::estimateParameters()
{
    cacheBias = 1.0;
    meanBias = 1.0;
    biasVariance = 0.1;
    outlierProbability = 0.01;
    initialMinorFractions();
    const BrentOptimizer& optimizer = BrentOptimizer::instance();
    double previous = globalLogLikelihood(meanBias, biasVariance, outlierProbability);
    for (int k = 1;; ++k) {
        const double mu = meanBias, var = biasVariance, pi = outlierProbability;
        // Simultaneous: each parameter against the other two's old values.
        const double newMu =
            optimizer.optimize([&](double m) { return globalLogLikelihood(m, var, pi); }, false, 0, 5, mu).first;
        const double newVar =
            optimizer.optimize([&](double v) { return globalLogLikelihood(mu, v, pi); }, false, 0, 1, var).first;
        const double newPi =
            optimizer.optimize([&](double p) { return globalLogLikelihood(mu, var, p); }, false, 0, 0.1, pi).first;
        meanBias = newMu;
        biasVariance = newVar;
        outlierProbability = newPi;
        for (size_t s = 0; s < minorFractions.size(); ++s) {
            auto likelihood = [&, s](double f) {
                return segmentHetLogLikelihood((int32_t)s, newMu, newVar, newPi, f);
            };
            minorFractions[s] = optimizer.optimize(likelihood, false, 0, 0.5, minorFractions[s]).first;
        }
        const double current = globalLogLikelihood(meanBias, biasVariance, outlierProbability);
        if ((k > 1 && std::fabs(current - previous) < 0.5) || k == 50)
            return k;
        previous = current;
    }
}

std::pair<double, int32_t> AllelicFraction::estimateAltFraction(int32_t ref, int32_t alt)
{
    if (ref + alt == 0)
        throw RuntimeError("Failed to estimate Alt allele fraction.");
    return {(double)alt / (ref + alt), ref + alt};
}
