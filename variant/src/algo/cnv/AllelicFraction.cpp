/*
 * Fits an allele-fraction model to per-site alternate and reference counts by repeated
 * one-dimensional Brent searches over log-likelihoods. Sites are sorted first, then given loci and
 * a first fraction each; once snpSegments holds a segmentation, estimateParameters alternates
 * between the three global parameters and the fractions of the segments. The segment likelihoods
 * all go through segmentSums, whose mutable cache keeps the distinct count pairs of each site
 * range, so even the const methods write shared state. The optimiser's settings are shared by the
 * whole process as well, so prepareSites has to run before the searches that count on its
 * tolerances.
 */
#include "algo/cnv/AllelicFraction.h"

#include "algo/cnv/CopyNumberKernels.h"
#include "algo/cnv/Segments.h"
#include "base/BrentOptimizer.h"
#include "base/Exception.h"
#include "base/java_random.h"

#include <boost/math/special_functions/beta.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

namespace {

JavaUtil::Random gTieBreak(42);

} // namespace

// Sites of equal counts have equal terms: a pass computes each distinct
// (alternate, reference) pair of a segment once and adds the sites' terms in
// site order, the sum the plain loop makes.
struct AllelicFraction::PassCache {
    // Sites (3,5), (2,2), (3,5) give the pairs {(3,5), (2,2)} and the slots {0, 1, 0}: pairs stand
    // in the order first seen, and slots has one entry per site.
    struct Range {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        std::vector<uint32_t> slots;   // per site, its pair
        // The phases of the last pass over the range and its (mu, var, f):
        // a pass that changes only pi reuses them.
        std::vector<double> inF, inG;
        // The raw bits of the three doubles, compared bytewise, so the phases are reused for
        // exactly equal parameters and not for merely close ones.
        uint64_t key[3] = {0, 0, 0};
        // False until inF and inG have been filled once, so a new range does not match whatever
        // its key holds.
        bool kept = false;
    };
    // Map nodes do not move on insertion, so the pointers in listed survive the ranges added later
    // in the same pass.
    std::map<std::pair<int32_t, int32_t>, Range> ranges;
    size_t slotTotal = 0;
    const HetSiteCount* sites = nullptr;
    size_t siteCount = 0;
    std::vector<const Range*> listed;
    std::vector<size_t> offsets;
    std::vector<double> terms;
    std::vector<double> sums;

    // Before a pass lists its ranges: forgets them all for other sites, or
    // when the segmentations seen so far hold many.
    void check(const std::vector<HetSiteCount>& all)
    {
        // The sites are recognised by address and size alone, so counts changed in place go
        // unnoticed here; that is why the methods that set up the sites drop the cache. With 1000
        // sites the limit is 8 * 1000 + 65536 = 73536 slots, reached in the 74th different
        // segmentation if no ranges repeat.
        if (sites != all.data() || siteCount != all.size() || slotTotal > 8 * all.size() + 65536) {
            ranges.clear();
            slotTotal = 0;
            sites = all.data();
            siteCount = all.size();
        }
    }

    Range& range(const std::vector<HetSiteCount>& all, int32_t begin, int32_t end)
    {
        // A reversed range becomes an empty one, with no pairs and a sum of 0.
        end = std::max(begin, end);
        auto [at, added] = ranges.try_emplace({begin, end});
        Range& r = at->second;
        if (added) {
            std::unordered_map<uint64_t, uint32_t> seen;
            r.slots.reserve((size_t)(end - begin));
            for (int32_t i = begin; i < end; ++i) {
                const HetSiteCount& site = all[(size_t)i];
                // Each count goes through uint32_t, so that a negative reference count could not
                // spread its sign bits over the alternate half. Counts (3, 5) give 3 * 2^32 + 5.
                const uint64_t key = (uint64_t)(uint32_t)site.altCount << 32 | (uint32_t)site.refCount;
                // The size before the append is the index the new pair is about to get.
                const auto [slot, fresh] = seen.try_emplace(key, (uint32_t)r.pairs.size());
                if (fresh)
                    r.pairs.emplace_back(site.altCount, site.refCount);
                r.slots.push_back(slot->second);
            }
            slotTotal += r.slots.size();
        }
        return r;
    }
};

JavaUtil::Random& cnvTieBreakRandom()
{
    return gTieBreak;
}

AllelicFraction::AllelicFraction() = default;
AllelicFraction::~AllelicFraction() = default;

void AllelicFraction::groupSitesByContig()
{
    // Assigning new sites of the same number may reuse the old storage, which the cache could not
    // tell from the old sites.
    cache_.reset();
    contigRuns.clear();
    // Contigs in the order A, A, B, A give the runs A, B, A, and sortedContigs then holds A, B.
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
    cache_.reset();
    siteLoci.clear();
    for (const HetSiteCount& site : sites) {
        auto locus = std::make_unique<IntervalList::Target>();
        // The locus borrows the site's string, so sites may not be reassigned, resized or
        // reordered while siteLoci is in use.
        locus->contig = site.contig.c_str();
        locus->start = site.position;
        locus->end = site.position + 1;
        locus->name = site.contig + "_" + std::to_string(site.position);
        siteLoci.push_back(std::move(locus));
    }
    // Set before siteMinorFractions below, which searches with these settings.
    BrentOptimizer& optimizer = BrentOptimizer::instance();
    optimizer.maxEvaluations = 1000;
    optimizer.relativeTolerance = 0.001;
    optimizer.absoluteTolerance = 0.001;
    // Emptied first, or the call below would return the old values, its bias being the cached one.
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
    // The search depends on the counts only: once per distinct pair.
    std::unordered_map<uint64_t, double> searched;
    for (const HetSiteCount& site : sites) {
        const int32_t a = site.altCount, r = site.refCount;
        const auto [at, fresh] = searched.try_emplace((uint64_t)(uint32_t)a << 32 | (uint32_t)r, 0.0);
        if (fresh) {
            // The search starts at the observed minor share: counts (7, 3) give 0.7, so min(0.7,
            // 0.3) = 0.3, within the searched 0 to 0.5. The sum is formed in double, so large
            // counts do not overflow.
            const double share = (double)a / ((double)a + r);
            auto likelihood = [a, r, bias](double f) { return fixedBiasLogLikelihood(a, r, bias, f); };
            at->second = optimizer.optimize(likelihood, false, 0, 0.5, std::min(share, 1 - share)).first;
        }
        out.push_back(at->second);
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
            // Expected minor-allele reads. Counts (0, 8) give u = 1 - 0.5^9 = 0.998, so m grows by
            // 0.002 * 8 = 0.016 and t by 8; alone in a segment, the site yields 1.016 / 10 = 0.10.
            m += u * site.altCount + (1 - u) * site.refCount;
            t += site.altCount + site.refCount;
        }
        // The added 1 and 2 keep the value off 0 and 1, and give 0.5 when the sites hold no reads.
        minorFractions.push_back((m + 1) / (t + 2));
    }
}

const double* AllelicFraction::segmentSums(size_t count, const int32_t* segments, const double* fractions,
                                           double mu, double var, double pi) const
{
    if (!cache_)
        cache_ = std::make_unique<PassCache>();
    PassCache& c = *cache_;
    // Has to come before the first range is listed: clearing the map later would leave the
    // pointers in listed dangling.
    c.check(sites);
    c.listed.resize(count);
    c.offsets.resize(count + 1);
    c.offsets[0] = 0;
    for (size_t k = 0; k < count; ++k) {
        const SegmentPiece& piece = *snpSegments->segments[(size_t)segments[k]];
        PassCache::Range& r = c.range(sites, piece.begin, piece.end);
        c.listed[k] = &r;
        // Segments of 2 and 3 distinct pairs get the offsets 0, 2, 5.
        c.offsets[k + 1] = c.offsets[k] + r.pairs.size();
        const double at[3] = {mu, var, fractions[k]};
        // While only pi varies, as in the search for newPi, the phases of a range match and just
        // the terms are computed again.
        if (!r.kept || std::memcmp(r.key, at, sizeof at) != 0) {
            r.inF.resize(r.pairs.size());
            r.inG.resize(r.pairs.size());
            siteHetPhases(r.pairs.data(), r.pairs.size(), mu, var, fractions[k], r.inF.data(), r.inG.data());
            std::memcpy(r.key, at, sizeof at);
            r.kept = true;
        }
        // Growing the buffer may move it, so offsets are stored instead of pointers. The terms are
        // written at once because a later segment over the same range may replace the phases with
        // those of its own fraction.
        c.terms.resize(c.offsets[k + 1]);
        siteHetTerms(r.pairs.data(), r.pairs.size(), pi, r.inF.data(), r.inG.data(), c.terms.data() + c.offsets[k]);
    }
    c.sums.resize(count);

    // Each segment's sum in site order.
    for (size_t k = 0; k < count; ++k) {
        // Terms are added site by site, not multiplied by how often a pair occurs, which could
        // round differently.
        const double* t = c.terms.data() + c.offsets[k];
        double sum = 0;
        for (uint32_t slot : c.listed[k]->slots)
            sum += t[slot];
        c.sums[k] = sum;
    }
    return c.sums.data();
}

double AllelicFraction::segmentHetLogLikelihood(int32_t s, double mu, double var, double pi, double f) const
{
    // The value is copied out here, as the next pass overwrites the buffer it lies in.
    return *segmentSums(1, &s, &f, mu, var, pi);
}

double AllelicFraction::globalLogLikelihood(double mu, double var, double pi) const
{
    const size_t count = snpSegments->segments.size();
    std::vector<int32_t> all(count);
    for (size_t s = 0; s < count; ++s)
        all[s] = (int32_t)s;
    // Reads one fraction per segment, so minorFractions must be refilled whenever snpSegments
    // changes.
    const double* sums = segmentSums(count, all.data(), minorFractions.data(), mu, var, pi);
    double sum = 0;
    for (size_t s = 0; s < count; ++s)
        sum += sums[s];
    return sum;
}

int32_t AllelicFraction::estimateParameters()
{
    // The starting point is reset on each call, so the result does not depend on an earlier fit.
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
        // The fractions are fitted with the new global values. A segment's likelihood does not
        // involve the other fractions, so the order of the segments does not matter.
        for (size_t s = 0; s < minorFractions.size(); ++s) {
            auto likelihood = [&, s](double f) {
                return segmentHetLogLikelihood((int32_t)s, newMu, newVar, newPi, f);
            };
            minorFractions[s] = optimizer.optimize(likelihood, false, 0, 0.5, minorFractions[s]).first;
        }
        const double current = globalLogLikelihood(meanBias, biasVariance, outlierProbability);
        // Round 1 cannot stop the loop; round 2 compares with the likelihood after round 1. A move
        // from -1000.0 to -999.7 ends it. A return of 50 does not tell whether the fit had
        // settled.
        if ((k > 1 && std::fabs(current - previous) < 0.5) || k == 50)
            return k;
        previous = current;
    }
}

std::pair<double, int32_t> AllelicFraction::estimateAltFraction(int32_t ref, int32_t alt)
{
    // Guards the division: ref 6 and alt 2 give (0.25, 8), while two zeros have no fraction.
    if (ref + alt == 0)
        throw RuntimeError("Failed to estimate Alt allele fraction.");
    return {(double)alt / (ref + alt), ref + alt};
}
