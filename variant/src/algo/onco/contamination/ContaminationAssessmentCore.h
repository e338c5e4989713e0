// What the contamination estimate does without a run: the parsers of
// the population and genotype records, the prefix counts of a step's
// qualifying loci, one site's likelihood over the contamination grid, and
// the estimate of a category from its sites.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <string>
#include <vector>

struct VcfEvent;

// The alleles of one reference position of a step.
struct SiteAlleles {
    char ref = 'N';
    char alt = 0;         // ALT of the genotype record, set when the site qualifies
    char major = 0;
    char minor = 0;       // the population allele of frequency at most 0.5
    double minorFreq = 0; // m, 0 <= m <= 0.5
};

// Reads the frequency of population in an INFO text (an entry such as
// "CEU={G*=0.12,A=0.88}"): minor, major and minorFreq of site. False when no
// entry of that name parses. A frequency that is not a number in [0, 1]
// fails too and, when invalid is given, is copied there for the caller's
// refusal.
bool parsePopulationFrequency(const char* info, const std::string& population, SiteAlleles& site,
                              std::string* invalid = nullptr);

// True when the first sample column's GT field (located through format) is
// exactly "1/1". samples is the text of all sample columns.
bool isHomozygousAlt(const char* format, const char* samples);

// The same for a parsed record: false unless REF and ALT are one base
// each. alt is set from the genotype record.
bool populationSite(const VcfEvent& record, const std::string& population, SiteAlleles& site,
                    std::string* invalid = nullptr);
bool homozygousSite(const VcfEvent& record);

// The qualifying loci of one step [l_s, l_e) with prefix counts, so that a
// read's span is tested for events in O(1).
class SparseEvents {
public:
    // Keeps the loci of [l_s, l_e) (ascending) as the events.
    void init(Locus l_s, Locus l_e, const std::vector<uint32_t>& loci);
    // The number of events before ls, l_s <= ls <= l_e.
    uint64_t getEventCntBefore(Locus ls) const;
    const std::vector<uint32_t>& events() const { return event_locus; }

private:
    std::vector<uint64_t> cnt;
    std::vector<uint32_t> event_locus;
    Locus l_s = 0;
    Locus l_e = 0;
};

// One counted base of a site.
struct CountedBase {
    char base;        // 'A', 'C', 'G' or 'T'
    uint8_t quality;
};

// One site of one category. Its log-likelihood per grid point is rebuilt
// from the bases kept (SiteScorer::bins) when the estimate needs it, so a
// run holds a few bytes per counted base instead of the whole grid per site.
struct ContaminationData {
    const char* contig = nullptr;   // the contig name, valid for the whole run
    uint32_t position = 0;          // 0-based
    std::vector<CountedBase> bases; // the counted bases of minor or major, in pileup order
    char minor = 0;
    double minorFreq = 0;
    uint64_t basesMatching = 0;     // counted bases equal to the minor allele
    uint64_t basesMismatching = 0;  // counted bases equal to the major allele
    double popFit = 0;
    double p = 0.5;                 // P(mismatch fraction >= 0.5)
};

// The number of grid points for a precision in percent: ceil(100 / precision) + 1.
size_t contaminationGridSize(double precision);

// 10^(-q/10) for q = 0..256.
const double* phredErrorRates();

// Scores sites on a grid of n points (one per engine: it keeps scratch).
class SiteScorer {
public:
    explicit SiteScorer(size_t n);
    // Fills d's bases, alleles, the two counts, popFit and p from the
    // counted bases of one site whose sample is homozygous for site.minor.
    void score(ContaminationData& d, const SiteAlleles& site, const std::vector<CountedBase>& bases);
    // The site's log-likelihood at each of the n grid points into bins (n
    // values); grid point k is the contamination fraction 1 - k/n.
    void bins(const ContaminationData& d, double* bins);
    std::vector<double> bins(const ContaminationData& d);
    size_t gridSize() const { return n_; }

private:
    // The log-likelihood terms of a minor (kind 0) or major (1) base.
    const double* terms(int kind, uint8_t quality, double m);

    size_t n_;
    std::vector<double> terms_;
    int slot_[2][256];
};

// How many sites to drop from the front of the sites' p sorted largest
// first: at most floor(trimFrac * size), and only while p >= trimThresh.
size_t trimCount(const std::vector<double>& sortedP, double trimFrac, double trimThresh);

// The estimate of one category from its summed bins L.
struct ContaminationEstimate {
    size_t maxIndex = 0;
    size_t left = 0, right = 0;     // the 95 % interval of grid points
    std::vector<double> posterior;  // normalised
    double total = 0;               // the sum that normalised it
    double contamination = 0;       // percent
    double low = 0, high = 0;       // percent
};

// Posterior 10^(L - Lmax) normalised, its mode, the 95 % interval around
// it and the percentages reported for them.
ContaminationEstimate estimateContamination(const std::vector<double>& sums);
