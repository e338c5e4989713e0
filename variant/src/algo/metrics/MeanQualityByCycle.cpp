/*
 * Sums base qualities per sequencing cycle, keeping second-of-pair reads apart from the others,
 * and prints the means under one running cycle number. The four vectors share one length, which
 * grow raises and reset returns to zero; handleRead and merge call grow before they index. The
 * stage registers two accumulators, of which the second only counts reads.
 */
#include "algo/metrics/MeanQualityByCycle.h"

#include "base/NumberFormat.h"
#include "readdata/reads/Read.h"

#include <algorithm>

namespace {

const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s mq_metrics.txt\n\n",
};

}  // namespace

// Tests one vector and resizes all four, so they must never be resized separately. Existing sums
// stay and new cycles start at zero.
void MeanQualityByCycleMetric::grow(size_t n)
{
    if (n <= qualitySums1_.size())
        return;
    qualitySums1_.resize(n, 0.0);
    qualitySums2_.resize(n, 0.0);
    cycleCounts1_.resize(n, 0);
    cycleCounts2_.resize(n, 0);
}

void MeanQualityByCycleMetric::handleRead(Read* read, const std::string&, Locus)
{
    const uint32_t f = read->flag;
    if ((settings_->pfReadsOnly && (f & 0x200)) || (settings_->alignedReadsOnly && (f & 0x4)) || (f & 0x900))
        return;
    // Counted before the early returns below, so count() includes reads without bases and works
    // for the accumulator that takes no qualities.
    ++reads_;
    if (settings_->originalQualities)
        return;
    // A negative length becomes 0; cast directly, it would be a huge size.
    const size_t len = (size_t)std::max(read->len, 0);
    grow(len);
    if (len == 0)
        return;
    const uint8_t* q = read->getQuals();
    // Both the paired bit and the second-read bit are needed; an unpaired read goes to the first
    // set even if 0x80 is on.
    const bool second = (f & 0x81) == 0x81;
    double* sums = second ? qualitySums2_.data() : qualitySums1_.data();
    int64_t* counts = second ? cycleCounts2_.data() : cycleCounts1_.data();
    // In a reverse-strand read of 100 bases, q[0] belongs to cycle 100, at index 99.
    if (f & 0x10) {
        for (size_t i = 0; i < len; ++i) {
            sums[len - 1 - i] += q[i];
            ++counts[len - 1 - i];
        }
    } else {
        for (size_t i = 0; i < len; ++i) {
            sums[i] += q[i];
            ++counts[i];
        }
    }
}

void MeanQualityByCycleMetric::merge(const ReadMetrics& other)
{
    const auto& o = dynamic_cast<const MeanQualityByCycleMetric&>(other);
    reads_ += o.reads_;
    // Makes room for the longer of the two; a shorter other adds to the leading cycles only.
    grow(o.qualitySums1_.size());
    for (size_t i = 0; i < o.qualitySums1_.size(); ++i) {
        qualitySums1_[i] += o.qualitySums1_[i];
        qualitySums2_[i] += o.qualitySums2_[i];
        cycleCounts1_[i] += o.cycleCounts1_[i];
        cycleCounts2_[i] += o.cycleCounts2_[i];
    }
}

void MeanQualityByCycleMetric::reset()
{
    qualitySums1_.clear();
    qualitySums2_.clear();
    cycleCounts1_.clear();
    cycleCounts2_.clear();
    reads_ = 0;
}

void MeanQualityByCycleMetric::getTitles(std::vector<std::string>& titles) const
{
    const size_t n = qualitySums1_.size();
    if (!settings_->originalQualities)
        titles.assign(1, "CYCLE\tMEAN_QUALITY");
    else
        titles.assign(1, n > 0 ? "CYCLE\tMEAN_ORIGINAL_QUALITY" : "");
}

void MeanQualityByCycleMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    lines.assign(1, {});
    const size_t n = qualitySums1_.size();
    if (settings_->originalQualities && n == 0)
        return;
    std::vector<std::string>& rows = lines[0];
    for (size_t i = 0; i < n; ++i)
        rows.push_back(formatText("%d\t%lf", (int)(i + 1), qualitySums1_[i] / (double)cycleCounts1_[i]));
    // Without second reads the second block is left out, instead of printing n rows without data.
    if (std::none_of(cycleCounts2_.begin(), cycleCounts2_.end(), [](int64_t c) { return c > 0; }))
        return;
    // With n = 100, the first cycle of second reads is numbered 101.
    for (size_t i = 0; i < n; ++i)
        rows.push_back(formatText("%d\t%lf", (int)(n + 1 + i), qualitySums2_[i] / (double)cycleCounts2_[i]));
}

MeanQualityByCycle::MeanQualityByCycle(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0])
{
    readsReference_ = false;
    if (!setUp(argc, argv, kForm))
        return;
    // Both accumulators accept unmapped reads and skip QC-failed ones; they differ only in the
    // last field, originalQualities.
    addFactory(new MeanQualityByCycleMetricBuilder({false, true, false}));
    addFactory(new MeanQualityByCycleMetricBuilder({false, true, true}));
}

static TemplateAlgoBuilder<MeanQualityByCycle> meanQualityByCycleBuilder("MeanQualityByCycle", "Metrics");
