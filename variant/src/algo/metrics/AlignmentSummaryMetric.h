// The alignment summary of a set of reads (AlignmentSummaryMetric): reads and
// bases passing the vendor check, aligned and of high mapping quality,
// mismatch, error and indel rates, pairing, strand balance, chimeric pairs,
// reads that start with adapter sequence and bad cycles, as one line of 21
// columns. Its factory (AlignmentSummaryMetricBuilder) holds the settings
// every metric it makes shares, the adapter k-mers above all.
#pragma once

#include "algo/metrics/ReadMetrics.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AlignmentSummarySettings {
    std::vector<std::string> adapterKmers;   // 16 characters each
    int32_t maxInsertSize = 100000;          // a larger |TLEN| makes a pair chimeric
    // Bisulfite-style conversion: a forward read's T against a reference C,
    // and a reverse read's A against a G, are neither matches nor mismatches.
    bool conversion = false;
};

// The distinct 16-base windows with at most one 'N' of the adapters of 16
// or more characters, and their reverse complements (A<->T, C<->G, any other
// character N); sorted.
std::vector<std::string> adapterKmers(const std::vector<std::string>& adapters);

// A small ordered map from a key to a count, kept as a sorted vector: the
// per-read metric of the category split clears and merges it for every read.
class CountMap {
public:
    void add(int64_t key, int64_t n);
    void addAll(const CountMap& other);
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<int64_t, int64_t>>& entries() const { return entries_; }

private:
    std::vector<std::pair<int64_t, int64_t>> entries_;   // ascending keys
};

class AlignmentSummaryMetric : public ReadMetrics {
public:
    // The output line, one field per column in column order.
    struct Columns {
        int64_t TOTAL_READS = 0;
        int64_t PF_READS = 0;
        double PCT_PF_READS = 0;
        int64_t PF_NOISE_READS = 0;
        int64_t PF_READS_ALIGNED = 0;
        double PCT_PF_READS_ALIGNED = 0;
        int64_t PF_ALIGNED_BASES = 0;
        int64_t PF_HQ_ALIGNED_READS = 0;
        int64_t PF_HQ_ALIGNED_BASES = 0;
        int64_t PF_HQ_ALIGNED_Q20_BASES = 0;
        double PF_HQ_MEDIAN_MISMATCHES = 0;
        double PF_MISMATCH_RATE = 0;
        double PF_HQ_ERROR_RATE = 0;
        double PF_INDEL_RATE = 0;
        double MEAN_READ_LENGTH = 0;
        int64_t READS_ALIGNED_IN_PAIRS = 0;
        double PCT_READS_ALIGNED_IN_PAIRS = 0;
        int64_t BAD_CYCLES = 0;
        double STRAND_BALANCE = 0;
        double PCT_CHIMERAS = 0;
        double PCT_ADAPTER = 0;
    };

    // settings must outlive the metric.
    explicit AlignmentSummaryMetric(const AlignmentSummarySettings* settings) : settings_(settings) {}

    // Secondary and supplementary reads are ignored; QC-failed and unmapped
    // reads add only their counts and no-calls. refBases must cover the
    // read's aligned blocks from refStart; blocks past its end are not walked.
    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    // Adds the counts and integer columns of another AlignmentSummaryMetric
    // (std::bad_cast for another class).
    void merge(const ReadMetrics& other) override;
    void reset() override;
    // Derives the double columns and BAD_CYCLES; a ratio whose denominator
    // is 0 stays 0.
    void finalize() override;
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    // One line: integers "%ld", doubles "%lf", tab-separated.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return columns_.TOTAL_READS; }

    const Columns& columns() const { return columns_; }

private:
    void countNoCalls(Read* read);
    bool isAdapter(Read* read) const;
    bool isChimeric(const Read* read, bool hasSA) const;
    void walkAlignedBases(Read* read, const std::string& refBases, Locus refStart, bool hq);

    const AlignmentSummarySettings* settings_;
    Columns columns_;
    int64_t adapterReads_ = 0;
    int64_t forwardAlignedReads_ = 0;
    int64_t chimeraCandidates_ = 0;
    int64_t chimericReads_ = 0;
    int64_t totalReadLength_ = 0;
    int64_t indelEvents_ = 0;
    int64_t mismatchedBases_ = 0;
    int64_t comparedBases_ = 0;
    int64_t hqComparedBases_ = 0;
    CountMap badBasesByCycle_;       // cycle -> bases that mismatched or were no-calls
    CountMap hqMismatchHistogram_;   // HQ mismatches in one read -> PF aligned reads
};

class AlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    // Adapter k-mers from adapterKmers(adapters).
    AlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters, int32_t maxInsertSize, bool conversion);
    AlignmentSummaryMetricBuilder(const AlignmentSummaryMetricBuilder& other) : settings_(other.settings_) {}
    AlignmentSummaryMetricBuilder& operator=(const AlignmentSummaryMetricBuilder&) = delete;

    ReadMetrics* create() const override { return make(); }
    // A new, empty metric that refers to this builder's settings.
    AlignmentSummaryMetric* make() const { return new AlignmentSummaryMetric(&settings_); }
    const AlignmentSummarySettings& settings() const { return settings_; }

private:
    AlignmentSummarySettings settings_;
};
