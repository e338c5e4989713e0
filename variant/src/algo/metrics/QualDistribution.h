// How many bases carry each base-quality value ("QualDistribution"). A
// second accumulator stands for the original (OQ) qualities and never
// counts, so its table stays empty.
#pragma once

#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"

#include <array>

struct QualityDistributionSettings {
    bool alignedReadsOnly = false;   // skip unmapped reads (0x4)
    bool pfReadsOnly = false;        // skip QC-failed reads (0x200)
    bool includeNoCalls = false;     // count bases '.', 'n' and 'N' too
    bool originalQualities = false;  // stands for the OQ qualities: accepts no read
};

class QualityDistributionMetric : public ReadMetrics {
public:
    explicit QualityDistributionMetric(const QualityDistributionSettings* settings)
        : settings_(settings)
    {
    }

    // Secondary and supplementary reads never count. Qualities of 128 and
    // above (255: a read without qualities) lie outside the table and are
    // skipped.
    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    int nType() const override { return 1; }
    // "QUALITY\tCOUNT_OF_Q"; for the OQ accumulator the empty title while it
    // accepted no read.
    void getTitles(std::vector<std::string>& titles) const override;
    // "%lu\t%ld" per quality value with a count, in increasing order.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return reads_; }

    static constexpr int kQualities = 128;

private:
    const QualityDistributionSettings* settings_;
    std::array<int64_t, kQualities> qualityCounts_{};
    int64_t reads_ = 0;
};

using QualityDistributionMetricBuilder =
    SettingsMetricsFactory<QualityDistributionMetric, QualityDistributionSettings>;

class QualDistribution : public ReadMetricsAlgo {
public:
    QualDistribution(const AlgoContext& ctx, int argc, char** argv);
    bool outputIgnoresShardSize() const override { return true; }
};
