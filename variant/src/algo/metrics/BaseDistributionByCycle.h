// The share of A, C, G, T and other bases at every sequencing cycle, for the
// first and the second read of pairs ("BaseDistributionByCycle"). Only the
// stored bases and the flag are used.
#pragma once

#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"

#include <array>

struct BaseDistributionByCycleSettings {
    bool alignedReadsOnly = false;   // skip unmapped reads (0x4)
    bool pfReadsOnly = false;        // skip QC-failed reads (0x200)
};

class BaseDistributionByCycleMetrics : public ReadMetrics {
public:
    explicit BaseDistributionByCycleMetrics(const BaseDistributionByCycleSettings* settings)
        : settings_(settings)
    {
    }

    // Secondary and supplementary reads never count. A reverse-strand read's
    // bases are counted as stored, in reverse order (not complemented).
    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override;
    // "%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf" per cycle: READ_END 1 cycles 1..n,
    // then, when second reads were seen, READ_END 2 cycles n+1..2n; a cycle
    // without bases of that read end shows nan.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t count() const override { return reads_; }

    static constexpr int kClasses = 5;   // A C G T N

private:
    // The counts of one read end.
    struct End {
        std::array<std::vector<double>, kClasses> baseCounts;
        std::vector<int64_t> cycleTotals;
    };
    void grow(size_t n);
    void addRows(const End& end, int readEnd, int firstCycle, std::vector<std::string>& rows) const;

    const BaseDistributionByCycleSettings* settings_;
    End ends_[2];
    int64_t reads_ = 0;
};

using BaseDistributionByCycleMetricsBuilder =
    SettingsMetricsFactory<BaseDistributionByCycleMetrics, BaseDistributionByCycleSettings>;

class BaseDistributionByCycle : public ReadMetricsAlgo {
public:
    BaseDistributionByCycle(const AlgoContext& ctx, int argc, char** argv);
    bool outputIgnoresShardSize() const override { return true; }
};
