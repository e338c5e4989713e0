// Read and base counts in total and for reads passing the vendor check, the
// bases of quality 20 and 30 and above, and the Q20-equivalent yield (the sum
// of the base qualities over 20): "QualityYield".
#pragma once

#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"

struct QualityYieldSettings {
    bool include_secondary = false;       // count secondary alignments (0x100)
    bool include_supplementary = false;   // count supplementary alignments (0x800)
};

class QualityYieldMetrics : public ReadMetrics {
public:
    // The output columns in order.
    enum Column {
        TOTAL_READS, PF_READS, READ_LENGTH, TOTAL_BASES, PF_BASES, Q20_BASES, PF_Q20_BASES, Q30_BASES,
        PF_Q30_BASES, Q20_EQUIVALENT_YIELD, PF_Q20_EQUIVALENT_YIELD, kColumns
    };

    explicit QualityYieldMetrics(const QualityYieldSettings* settings) : settings_(settings) {}

    // Unmapped, duplicate and QC-failed reads count; a missing quality
    // (255) counts as it is stored.
    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    // READ_LENGTH = TOTAL_BASES / TOTAL_READS (0 without reads) and both
    // yields divided by 20, truncating.
    void finalize() override;
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    // One row of the eleven counters.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return counters_[TOTAL_READS]; }

    int64_t value(Column c) const { return counters_[c]; }

private:
    const QualityYieldSettings* settings_;
    int64_t counters_[kColumns] = {};
};

using QualityYieldMetricsBuilder =
    SettingsMetricsFactory<QualityYieldMetrics, QualityYieldSettings>;

class QualityYield : public ReadMetricsAlgo {
public:
    QualityYield(const AlgoContext& ctx, int argc, char** argv);
    bool outputIgnoresShardSize() const override { return true; }
};
