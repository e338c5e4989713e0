// Read-orientation artifacts per 3-base reference context: the fixed context
// tables, the depth histograms and alternate-site rows the OrientationBias
// stage counts, the twelve-state model whose per-context priors it learns,
// and the prior table that carries them to the orientation TN filter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/onco/filter/BetaBinomial.h"

// ---- context tables (built before main, read-only afterwards) ----

// 'A'/'a' 0, 'C' 1, 'G' 2, 'T' 3, 'N' 4, 'D' 5; every other byte 78.
extern const uint8_t* const orientationBaseIndex;
// The complement of a base ("TGCANN" through the base index); 'N' for others.
char contextComplement(char base);
// Reversed, each letter complemented.
std::string reverseComplementContext(const std::string& context);
const std::vector<std::string>& allContexts();        // 64, AAA .. TTT
const std::vector<std::string>& canonicalContexts();  // 32, reverse complement not smaller
const std::vector<std::string>& allAltNames();        // 384: ctx_alt_F1R2, ctx_alt_F2R1
const std::vector<std::string>& canonicalAltNames();  // 192
// The canonical form of one of the 64 contexts; "" for any other text.
const std::string& canonicalOf(const std::string& context);

// Linear depth bins: min, max (exclusive), count.
struct DepthBins {
    int32_t min = 1, max = 2, count = 1;
    std::vector<int32_t> boundaries;
    std::vector<int16_t> lookup;
    // Builds boundaries and lookup; count at most 32767.
    void init(int32_t lo, int32_t hi, int32_t n);
    int32_t bin(int64_t value) const;
};

struct DepthHistogram {
    std::vector<int32_t> counts;
    int32_t total = 0;
    const DepthBins* bins = nullptr;
};

struct HistogramSet {
    std::vector<std::string> names;
    const DepthBins* bins = nullptr;
    std::map<std::string, DepthHistogram> histograms;

    void init(const std::vector<std::string>& list, const DepthBins* depthBins);
    // Adds n at depth when the set holds name; otherwise nothing.
    void add(const std::string& name, int64_t depth, int64_t n);
    // Merge-adds h into name's entry, creating it when missing.
    void accumulate(const std::string& name, const DepthHistogram& h);
};

// Folds reverse-complement partners onto the canonical keys.
void foldReferenceSet(HistogramSet& set);
void foldAlternateSet(HistogramSet& set);

// The evidence of one reference position.
struct OrientationSite {
    std::string context;
    int32_t base_counts[4] = {0, 0, 0, 0};
    int32_t f1r2_counts[4] = {0, 0, 0, 0};
    int32_t ref_count = 0, alt_count = 0, ref_f1r2 = 0, alt_f1r2 = 0;
    int32_t depth = 0, indel_count = 0, median_map_qual = 0;
    std::vector<int32_t> map_quals;
    char alt = 'N';
};

constexpr const char* kAltTableHeader = "context\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n";
// The two header lines of the alt table.
std::string altTableHead(const std::string& sample);
// One alt-table row with its line end.
std::string altRowText(const OrientationSite& site);
// The rows of an alt table in file order, contexts as written; rows whose
// counts no pileup gives are skipped. Sample checks and throws as below.
std::vector<OrientationSite> readAltRows(const std::string& path, std::string& sample, const std::string& algo);
// Reads an alt table back, canonical contexts as keys (each of the 32
// present). sample is taken from a "SAMPLE=" line when empty; another name
// throws InvalidArgument "<algo>: <path> has inconsistent sample name.".
// Throws InvalidArgument "<algo>: cannot open file <path>, <reason>".
std::map<std::string, std::vector<OrientationSite>> readAltTable(const std::string& path, std::string& sample,
                                                                 const std::string& algo);
// The text of a ".ref_histogram" / ".alt_histogram" file.
std::string histogramText(const HistogramSet& set, const std::string& sample);

// ---- the model ----

class OrientationModel {
public:
    OrientationModel() = default;
    // alt_likelihoods and f1r2_likelihoods from the parameters.
    void buildLikelihoods();
    // Canonical contexts, initial priors, likelihoods, zero site counts.
    void initialize();
    // The EM over folded sets; returns one message for each context still
    // changing after max_iterations.
    std::vector<std::string> learn(const HistogramSet& ref, const HistogramSet& alt,
                                   const std::map<std::string, std::vector<OrientationSite>>& altSites);

    int32_t max_iterations = 20;
    double tolerance = 0.0001;
    double artifact_alt_alpha = 1.0, artifact_alt_beta = 9.0;
    double hom_ref_alt_alpha = 3.0, hom_ref_alt_beta = 10000.0;
    double germline_het_alt = 5.0;
    double balanced_f1r2 = 10.0;
    double somatic_het_alt_alpha = 2.0, somatic_het_alt_beta = 5.0;
    double artifact_f1r2_alpha = 100.0, artifact_f1r2_beta = 1.0;

    using States = std::vector<double>;   // 12 values
    std::vector<std::string> contexts;
    std::map<std::string, States> pseudo_counts, priors, log_priors;
    std::map<std::string, int32_t> ref_site_counts, alt_site_counts, site_counts;
    std::vector<BetaBinomial> alt_likelihoods, f1r2_likelihoods;
};

constexpr int kOrientationStates = 12;
constexpr int kHomRefState = 8;
// A 0, C 1, G 2, T 3, others 13; and A 4 .. T 7, others 13.
int f1r2State(char base);
int f2r1State(char base);

// The twelve state probabilities of a site. Throws RuntimeError
// "Un-recognized reference encountered." for a context without priors.
std::vector<double> sitePosterior(const OrientationModel& model, const std::string& context, char alt,
                                  int32_t altCount, int32_t altF1r2, int32_t depth, bool excludeHomRef);

// The 66-line prior table text.
std::string priorTableText(const OrientationModel& model, const std::string& sample);
// Fills priors and log_priors from a table. Throws InvalidArgument for
// open, sample, incomplete and number errors, RuntimeError for a file
// without "#" line and the line reader's errors (TextFileReader: a
// directory, a read error, binary bytes). Lines have no length limit.
void readPriorTable(OrientationModel& model, const std::string& path, const std::string& tumorSample);
