// Whole-genome coverage ("WgsMetricsAlgo"): how deeply and evenly the
// genome, or the interval list, is covered by usable bases. Each engine
// counts its shard step by step: read-level exclusions (mapping quality,
// duplicates, unpaired reads) charged once per read, the unfiltered depth
// with its base-quality histogram, and the high-quality depth with one base
// per template and position, capped at coverage_cap. The output thread adds
// the shards' counts; done derives mean, deviation, median, MAD, the
// exclusion fractions and the theoretical het-SNP sensitivity and writes
// the summary and histogram tables.
#pragma once

#include "algo/Algo.h"
#include "readdata/io/TextFileWriter.h"

#include <cstdint>
#include <string>
#include <vector>

class Read;

class WgsMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    struct Param {
        int32_t min_map_qual = 20;
        int32_t min_base_qual = 20;
        int32_t coverage_cap = 250;
        bool include_unpaired = false;
        bool base_qual_histogram = false;
        int32_t sample_size = 10000;
    };

    // One set of counts. While counting, the exclusion and threshold fields
    // hold plain counts; finalize turns them into fractions.
    struct Counts {
        static constexpr int kThresholds = 14;
        static const int32_t kThresholdDepths[kThresholds];   // 1, 5, 10, ..., 100

        int64_t territory = 0;
        double mean = 0;
        double sd = 0;
        double median = 0;
        double mad = 0;
        double excMapq = 0;
        double excDupe = 0;
        double excUnpaired = 0;
        double excBaseq = 0;
        double excOverlap = 0;
        double excCapped = 0;
        double excTotal = 0;
        double atLeast[kThresholds] = {};
        double hetSnpSensitivity = 0;
        double hetSnpQ = 0;
        std::vector<int64_t> baseQualityHistogram;        // by base quality
        std::vector<int64_t> unfilteredDepthHistogram;    // by capped unfiltered depth
        std::vector<int64_t> highQualityDepthHistogram;   // by capped high-quality depth

        // Every scalar to 0 and the histograms empty (storage kept).
        void clear();
        // Adds territory, the exclusion and threshold counters and the
        // histograms (extended to the longer one) of other.
        void add(const Counts& other);
        // Derives the summary values in place; nothing when territory is 0.
        void finalize(const Param& param);
        // The summary table and the histogram table (coverage_cap + 1 rows)
        // as finalize leaves them, each line ended by "\n".
        std::string tables(const Param& param) const;
    };

    // Throws InvalidArgument for a bad command line, a missing input or an
    // output that cannot be created; in help mode only prints the usage.
    WgsMetricsAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~WgsMetricsAlgo() override;

    // Finalizes the summed counts and writes the tables. Throws RuntimeError
    // when the file cannot be written; no file is left then.
    void done() override;
    // Adds the shard's counts; takes the result.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool outputIgnoresShardSize() const override { return true; }

    const Param& param() const { return param_; }

private:
    Param param_;
    Counts counts_;
    std::string outputPath_;
    TextFileWriter outputFile_;
};

class WgsMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, WgsMetricsAlgo& algo);
    ~Engine() override;

    // The shard's window and empty counts.
    void init() override;
    // Counts the step [begin, end). Throws RuntimeError when the reference
    // cannot be read.
    void exec(Locus begin, Locus end) override;
    // A copy of the shard's counts.
    Algo::Result* done() override;

private:
    struct Window;

    void chargeExclusions(const std::vector<Read*>& reads, Locus floor, std::vector<Read*>& kept);
    void countUnfiltered(const std::vector<Read*>& kept, const Window& w);
    void countHighQuality(const std::vector<Read*>& kept, const Window& w);
    void countPositions(const Window& w);

    const Param& param_;
    Counts counts_;
    std::string ref_;                 // reused from step to step
    std::vector<int32_t> unfiltered_;   // per window position
    std::vector<int32_t> highQuality_;  // per window position
    std::vector<int32_t> template_;     // per window position: the last template counted there
    std::vector<int64_t> qualities_;    // this step's base-quality counts, by quality
    // The kept reads' templates: a name table, each read's template number
    // (from 1), the reads per template, the reads in template order.
    std::vector<int32_t> nameSlots_;
    std::vector<int32_t> templateOf_;
    std::vector<int32_t> templateSizes_;
    std::vector<size_t> order_;
};

class WgsMetricsAlgo::Result : public Algo::Result {
public:
    ~Result() override;
    Counts counts;
};
