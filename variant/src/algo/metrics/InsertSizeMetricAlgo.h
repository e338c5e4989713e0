// Insert sizes of read pairs by pair orientation ("InsertSizeMetricAlgo"):
// each pair counts once, through its second read, in the histogram of its
// orientation (FR, TANDEM or RF). An orientation holding more than
// min_read_ratio of the pairs gets a summary row (median, median absolute
// deviation, range, trimmed mean and standard deviation, pairs, the widths
// of the central bins holding 10 ... 90 and 99 percent of the pairs) and a
// column of the histogram table.
#pragma once

#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"

#include <cstdint>
#include <map>

enum class PairOrientation { FR = 0, TANDEM = 1, RF = 2 };

// TANDEM when the read and its mate lie on the same strand; otherwise FR
// when the forward end's 5' position is before the reverse end's (the
// read's end for a reverse read, start + TLEN for a forward one), else RF.
// Positions are compared as signed 64-bit numbers.
PairOrientation pairOrientation(const Read* read);

struct InsertSizeSettings {
    double deviation = 10;        // trim sizes above median + deviation x MAD
    double min_read_ratio = 0.05; // an orientation needs more than this share of the pairs
    int32_t hist_width = 0;       // trim above this size instead, when not 0
};

class InsertSizeMetric : public ReadMetrics {
public:
    struct OrientationStats {
        int64_t pairs = 0;
        int64_t max = 0;
        int64_t min = 0;
        double median = 0;
        double mad = 0;
        double mean = 0;
        double sd = 0;
        int64_t width[10] = {};   // for 10, 20, ..., 90 and 99 percent
    };
    // Absolute template length -> pairs; 64-bit, since |INT32_MIN| does not fit 32 bits.
    using Histogram = std::map<int64_t, int64_t>;

    explicit InsertSizeMetric(const InsertSizeSettings* settings) : settings_(settings) {}

    // Counts a paired second read with both ends mapped, not secondary,
    // duplicate or supplementary, with a non-zero TLEN.
    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    // std::bad_cast for another class.
    void merge(const ReadMetrics& other) override;
    // Empties the histograms; counts and statistics stay.
    void reset() override;
    // Counts per orientation, then statistics of the included ones (their
    // histograms trimmed).
    void finalize() override;
    int nType() const override { return 2; }
    void getTitles(std::vector<std::string>& titles) const override;
    // The summary rows, and one histogram row per size of an included orientation.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    // Pairs as of the last finalize.
    int64_t count() const override { return total_; }

    // Fills stats from h: median, MAD, range and widths over every pair;
    // then removes the sizes above the trimming width from h and takes mean
    // and standard deviation over what is left.
    void computeStats(PairOrientation o, Histogram& h, OrientationStats& stats) const;
    // One summary row.
    static std::string formatSummaryLine(PairOrientation o, const OrientationStats& stats);

    bool included(PairOrientation o) const;
    const Histogram& histogram(PairOrientation o) const { return histogram_[(int)o]; }
    const OrientationStats& stats(PairOrientation o) const { return stats_[(int)o]; }

private:
    const InsertSizeSettings* settings_;
    Histogram histogram_[3];
    int64_t counts_[3] = {};   // frCount, tandemCount, rfCount
    int64_t total_ = 0;
    OrientationStats stats_[3];
};

using InsertSizeMetricBuilder = SettingsMetricsFactory<InsertSizeMetric, InsertSizeSettings>;

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
public:
    InsertSizeMetricAlgo(const AlgoContext& ctx, int argc, char** argv);
    bool outputIgnoresShardSize() const override { return true; }
};
