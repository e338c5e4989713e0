// The tumor's heterozygous-site counts of the tumor/normal copy-number stage
// and the point estimates of the allele-fraction model over them: a
// fixed-bias minor fraction per site, a first minor fraction per segment of
// the site segmentation, and maximum-likelihood values of the bias mean and
// variance, the outlier probability and every segment's minor fraction.
// Single-threaded: it resets the process-wide optimiser and tie-break
// generator.
#pragma once

#include "algo/cnv/HetSiteCount.h"
#include "readdata/reference/IntervalList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Segments;
namespace JavaUtil {
class Random;
}

class AllelicFraction {
public:
    AllelicFraction();
    // siteLoci point into sites.
    AllelicFraction(const AllelicFraction&) = delete;
    AllelicFraction& operator=(const AllelicFraction&) = delete;
    virtual ~AllelicFraction();

    // sites from rawSites: every site of a contig once, contigs in byte-wise
    // order, each contig's sites in position order (ties in input order).
    void groupSitesByContig();
    // One locus per site (named contig_position), the process-wide optimiser
    // reset to (1000, 0.001, 0.001), the cache at bias 1.0, the tie-break
    // generator set to seed 42. The site counts must not change afterwards:
    // the likelihood passes keep each segment's distinct counts.
    void prepareSites();
    // Per site, the fraction in [0, 0.5] of largest fixed-bias likelihood;
    // the cache when bias is within 1e-8 of its bias.
    std::vector<double> siteMinorFractions(double bias);
    // Refills minorFractions, one per segment of snpSegments: (m + 1) / (t + 2)
    // with the alternate reads weighted by their chance of being the minor
    // allele, 0.5 for a segment without sites.
    void initialMinorFractions();
    // Segment s's sites at minor fraction f.
    double segmentHetLogLikelihood(int32_t s, double mu, double var, double pi, double f) const;
    // All segments, each at its own minorFractions entry.
    double globalLogLikelihood(double mu, double var, double pi) const;
    // Maximum-likelihood mu, var, pi (updated together) and fractions (then
    // one by one); at least two rounds, at most 50, until the likelihood
    // moves by less than 0.5. Returns the number of rounds.
    int32_t estimateParameters();
    // (alt / (ref + alt), ref + alt); RuntimeError without reads.
    static std::pair<double, int32_t> estimateAltFraction(int32_t ref, int32_t alt);

    std::vector<HetSiteCount> sites;
    std::vector<HetSiteCount> rawSites;
    std::vector<std::string> contigRuns;
    std::vector<std::string> sortedContigs;
    std::vector<std::unique_ptr<IntervalList::Target>> siteLoci;
    std::unique_ptr<Segments> snpSegments;   // over siteLoci
    std::vector<double> minorFractions;
    std::vector<double> siteFractionCache;
    double cacheBias = 1.0;
    double meanBias = 1.0;
    double biasVariance = 0.1;
    double outlierProbability = 0.01;

private:
    struct PassCache;
    // Per listed segment, segment k at fractions[k], the sum over its sites
    // in order; valid until the next pass.
    const double* segmentSums(size_t count, const int32_t* segments, const double* fractions, double mu, double var,
                              double pi) const;

    mutable std::unique_ptr<PassCache> cache_;
};

// The process-wide generator of the allele-fraction segmentation's
// tie-breaks (prepareSites sets it to seed 42); one user at a time.
JavaUtil::Random& cnvTieBreakRandom();
