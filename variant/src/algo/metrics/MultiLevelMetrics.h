// A read metric split by read category (MultiCategroyReadMetric): one inner
// metric per category of the SAM flag's pairing bits, reported behind a
// leading "CATEGORY" column in the order FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR,
// UNPAIRED. The alignment summary is its one instantiation, made by
// MultiCategroyAlignmentSummaryMetricBuilder.
#pragma once

#include "algo/metrics/AlignmentSummaryMetric.h"
#include "algo/metrics/ReadMetrics.h"

#include <memory>

// MetricType: a ReadMetrics whose merge takes another MetricType and whose
// tables number nType() for every instance. MetricBuilderType::make()
// returns a new, empty MetricType; the builder must outlive the metric.
template <class MetricType, class MetricBuilderType>
class MultiCategroyReadMetric : public ReadMetrics {
public:
    enum Category { UNPAIRED, FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR, kCategories };

    explicit MultiCategroyReadMetric(const MetricBuilderType& builder);
    ~MultiCategroyReadMetric() override;

    // Counts the read alone in the per-read metric, then adds that to
    // UNPAIRED (0x1 clear), or to FIRST_OF_PAIR (0x40 set) or else
    // SECOND_OF_PAIR, and to PAIR.
    void handleRead(Read* read, const std::string& refBases, Locus refStart) override;
    // Category by category; std::bad_cast for another class.
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    int nType() const override;
    // "CATEGORY\t" before each inner title.
    void getTitles(std::vector<std::string>& titles) const override;
    // Per table: the lines of FIRST_OF_PAIR, SECOND_OF_PAIR and PAIR when
    // PAIR counted a read, then UNPAIRED when it counted a read or no pair
    // line was written; each line is the label, a tab and the inner line.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    // Reads counted in UNPAIRED and PAIR.
    int64_t count() const override;

    const MetricType& category(Category c) const { return *categoryMetrics_[c]; }

private:
    std::unique_ptr<MetricType> categoryMetrics_[kCategories];
    std::unique_ptr<MetricType> readMetric_;   // the last read alone; never written
};

extern template class MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>;

// Makes the alignment summary split by category; every inner metric refers
// to the settings of the one inner builder this factory holds.
class MultiCategroyAlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    explicit MultiCategroyAlignmentSummaryMetricBuilder(const AlignmentSummaryMetricBuilder& inner) : inner_(inner) {}
    ReadMetrics* create() const override;

private:
    AlignmentSummaryMetricBuilder inner_;
};
