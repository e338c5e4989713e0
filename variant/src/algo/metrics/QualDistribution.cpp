/*
 * Builds a histogram of base qualities over the primary reads and prints one row per value that
 * occurred. The stage registers two accumulators of the same class, told apart by their settings,
 * and their tables follow in that order. The second turns every read away, so it yields an empty
 * title and no rows.
 */
#include "algo/metrics/QualDistribution.h"

#include "base/NumberFormat.h"
#include "readdata/reads/Read.h"

#include <algorithm>

namespace {

const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s qd_metrics.txt\n\n",
};

bool isNoCall(uint8_t base) { return base == '.' || base == 'n' || base == 'N'; }

}  // namespace

void QualityDistributionMetric::handleRead(Read* read, const std::string&, Locus)
{
    const uint32_t f = read->flag;
    if ((settings_->pfReadsOnly && (f & 0x200)) || (settings_->alignedReadsOnly && (f & 0x4)) || (f & 0x900) ||
        settings_->originalQualities)
        return;
    // Counted before the length test, so an accepted read without bases still raises count().
    ++reads_;
    const int32_t len = read->len;
    if (len <= 0)
        return;
    const uint8_t* q = read->getQuals();
    // A null b means no base filter; otherwise an 'N' of quality 2 adds nothing to row 2.
    const uint8_t* b = settings_->includeNoCalls ? nullptr : read->getBases();
    for (int32_t i = 0; i < len; ++i)
        if (q[i] < kQualities && (!b || !isNoCall(b[i])))
            ++qualityCounts_[q[i]];
}

void QualityDistributionMetric::merge(const ReadMetrics& other)
{
    const auto& o = dynamic_cast<const QualityDistributionMetric&>(other);
    reads_ += o.reads_;
    for (int v = 0; v < kQualities; ++v)
        qualityCounts_[v] += o.qualityCounts_[v];
}

void QualityDistributionMetric::reset()
{
    qualityCounts_.fill(0);
    reads_ = 0;
}

void QualityDistributionMetric::getTitles(std::vector<std::string>& titles) const
{
    if (!settings_->originalQualities)
        titles.assign(1, "QUALITY\tCOUNT_OF_Q");
    else
        titles.assign(1, reads_ != 0 ? "QUALITY\tCOUNT_OF_OQ" : "");
}

void QualityDistributionMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    // One list must exist even without rows, because writeTables throws when titles and lists
    // differ in number.
    lines.assign(1, {});
    if (settings_->originalQualities && reads_ == 0)
        return;
    for (int v = 0; v < kQualities; ++v)
        if (qualityCounts_[v] != 0)
            lines[0].push_back(formatText("%lu\t%ld", (unsigned long)v, (long)qualityCounts_[v]));
}

QualDistribution::QualDistribution(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0])
{
    readsReference_ = false;
    if (!setUp(argc, argv, kForm))
        return;
    // Positional settings: alignedReadsOnly, pfReadsOnly, includeNoCalls, originalQualities. Both
    // accumulators thus skip QC-failed reads but keep unmapped ones.
    addFactory(new QualityDistributionMetricBuilder({false, true, false, false}));
    addFactory(new QualityDistributionMetricBuilder({false, true, false, true}));
}

static TemplateAlgoBuilder<QualDistribution> qualDistributionBuilder("QualDistribution", "Metrics");
