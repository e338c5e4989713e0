// The mean base quality per sequencing cycle ("MeanQualityByCycle"): cycles
// of reads that are not second of a pair first, then those of second reads,
// numbered on after the longest read. A second accumulator stands for the
// original (OQ) qualities and never takes any, so its table stays empty.
#pragma once

#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"

struct MeanQualityByCycleSettings {
    bool alignedReadsOnly = false;   // skip unmapped reads (0x4)
    bool pfReadsOnly = false;        // skip QC-failed reads (0x200)
    bool originalQualities = false;  // stands for the OQ qualities: counts reads only
};

class MeanQualityByCycleMetric : public ReadMetrics {
public:
    explicit MeanQualityByCycleMetric(const MeanQualityByCycleSettings* settings) : settings_(settings) {}

    // Secondary and supplementary reads never count. Cycles run from the
    // sequencer's first base, so a reverse-strand read is walked backwards.
    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    int nType() const override { return 1; }
    // "CYCLE\tMEAN_QUALITY"; for the OQ accumulator the empty title while it
    // holds no cycles.
    void getTitles(std::vector<std::string>& titles) const override;
    // "%d\t%lf" per cycle (nan for a cycle without bases): read-1 cycles
    // 1..n, then, when second reads were seen, cycles n+1..2n.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return reads_; }

private:
    void grow(size_t n);

    const MeanQualityByCycleSettings* settings_;
    std::vector<double> qualitySums1_, qualitySums2_;
    std::vector<int64_t> cycleCounts1_, cycleCounts2_;
    int64_t reads_ = 0;
};

using MeanQualityByCycleMetricBuilder =
    SettingsMetricsFactory<MeanQualityByCycleMetric, MeanQualityByCycleSettings>;

class MeanQualityByCycle : public ReadMetricsAlgo {
public:
    MeanQualityByCycle(const AlgoContext& ctx, int argc, char** argv);
    bool outputIgnoresShardSize() const override { return true; }
};
