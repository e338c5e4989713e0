// The stage "TNfilter" (listing "TNhaplotyper"): filters a tumor/normal call
// set. Its init runs three passes of its own over the input on the pool (two
// learning passes, each followed by the filters' finishLearning and the
// clustering fit, then one that collects the posteriors for the threshold);
// the driver's walk then writes every record with FILTER, AS_FilterStatus and
// the filters' INFO keys, and done writes the statistics file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/filter/TNFilter.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFHeader.h"

class OptionTable;
class SomaticClustering;
class VCFCache;
class VCFWriter;
class VariantContext;

// Chooses the filtering threshold from the posteriors of the last learning
// pass. Strategies: 0 constant, 1 f_score, 2 precision.
class ThresholdEstimator {
public:
    ThresholdEstimator(int32_t strategy, double fScoreBeta, double maxFpRate, double threshold);

    void collect(const std::string& contig, uint32_t position, double posterior);
    // Adds other's entries of each reference contig, in contig order.
    void merge(const ThresholdEstimator& other, const std::vector<Interval>& contigs);
    void clearCollected() { collected.clear(); }
    // Sets currentThreshold from the collected posteriors of the reference
    // contigs; nothing collected keeps it.
    void estimate(const std::vector<Interval>& contigs);
    double fScoreThreshold(const std::vector<double>& sorted) const;
    double precisionThreshold(const std::vector<double>& sorted) const;
    // currentThreshold clamped to [1e-10, 0.9999999999].
    double threshold() const;

    int32_t strategy;
    double fScoreBeta;
    double maxFpRate;
    double initialThreshold;
    double currentThreshold;
    // Per contig, the posteriors in the order they came: only their sorted
    // values count.
    std::map<std::string, std::vector<double>> collected;
};

// Expected error rates of the output, per shard and merged.
struct FilterStats {
    int32_t passed = 0;
    double truePositive = 0;
    double falsePositive = 0;
    double falseNegative = 0;
    std::map<std::string, std::pair<double, double>> perFilter; // id -> {false positives, false negatives}

    // One output record at the clamped threshold t.
    void accumulate(double t, const std::map<TNFilter*, std::vector<double>>& probabilities,
                    const std::vector<double>& posteriors);
    void merge(const FilterStats& other);
    // The threshold, fdr, sensitivity and per-filter lines.
    std::string text(double threshold) const;
};

class TNFilterAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Parses the options, checks the input against the reference, reads the
    // input statistics and creates the enabled filters. Throws
    // InvalidArgument (RuntimeError for a failed close of the statistics).
    TNFilterAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~TNFilterAlgo() override;

    // The three learning passes, the header lines and the writer.
    void init() override;
    // Closes the VCF, then writes the statistics file.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void reportStats(RunSummary& summary) override;

    // posteriors and byType from the filters' probabilities for n ALT alleles.
    static void combineProbabilities(const std::map<TNFilter*, std::vector<double>>& probabilities, size_t n,
                                     std::vector<std::vector<double>>& byType, std::vector<double>& posteriors);
    // AS_FilterStatus and FILTER of one record at the clamped threshold t.
    static void applyFilters(VariantContext& record, const std::map<TNFilter*, std::vector<double>>& probabilities,
                             double t);
    // Whether a filter's result keeps the contract: at most one value per ALT
    // allele, each in [0, 1] (NaN is not).
    static bool soundPrediction(const NumberList<double>& p, size_t alts);
    // Whether the filter's result p keeps the contract; one that does not
    // counts as empty (no opinion), with one warning per filter and run.
    bool checkedPrediction(const TNFilter& filter, const NumberList<double>& p, size_t alts);

    // The ids that get a filter when no option changes the set.
    static std::set<std::string> defaultFilterIds();

    bool debugProb = false;
    uint32_t learningPasses = 2;
    std::string inputVcf;
    std::string outputVcf;
    VCFHeader header;
    std::unique_ptr<VCFCache> reader;
    std::unique_ptr<VCFWriter> writer;
    std::vector<Interval> contigs;
    std::map<std::string, int32_t> contigIndex;
    std::vector<std::unique_ptr<TNFilter>> filters;
    std::string inputStatsPath;
    std::map<std::string, std::string> inputStats;
    double callable = 0;
    FilterStats stats;
    std::string tumorSample;
    std::string normalSample;
    std::unique_ptr<SomaticClustering> clustering;
    std::unique_ptr<ThresholdEstimator> threshold;
    int32_t strategy = 1;
    double fScoreBeta = 1.0;
    double maxFpRate = 0.05;
    double thresholdValue = 0.1;
    std::string outputStatsPath;
    std::mutex debugLock; // one debug line at a time on standard output

private:
    void declareOptions(OptionTable& options, std::set<std::string>& enabled);
    void readInputStats();
    // The three learning passes over the stage's own shards.
    void runPasses();
    void writeOutputStats();

    std::vector<Contig> refContigs_; // the reference's, names owned by it
    std::mutex warnLock_;
    std::set<std::string> warned_;
    std::map<std::string, size_t> inputStatLines_; // key -> line number in the input statistics file
};

// The input statistics file: key -> value of the lines after the first,
// split at the first tab; the first line naming a key wins. lines, when
// given, gets the 1-based line number of each key's winning line.
std::map<std::string, std::string> parseTNStats(const std::string& text,
                                                std::map<std::string, size_t>* lines = nullptr);
