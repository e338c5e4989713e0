/*
 * Tallies reads, bases and quality sums twice over: for every accepted read, and again for those
 * without the QC-fail bit 0x200. Until finalize runs, the two yield columns hold plain quality
 * sums and READ_LENGTH stays zero, which lets merge add all columns alike. Finalize overwrites the
 * sums in place, so it must follow the last merge and run once only.
 */
#include "algo/metrics/QualityYield.h"

#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "readdata/reads/Read.h"

#include <cstring>

namespace {

const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s qy_metrics.txt\n\n",
};

}  // namespace

void QualityYieldMetrics::handleRead(Read* read, const std::string&, Locus)
{
    const uint32_t f = read->flag;
    // A read with both bits set needs both options to be counted.
    if (((f & 0x100) && !settings_->include_secondary) || ((f & 0x800) && !settings_->include_supplementary))
        return;
    // A read without bases still adds to the read counts, with zero bases, and its qualities are
    // not fetched.
    const int64_t len = read->len > 0 ? read->len : 0;
    const bool pf = !(f & 0x200);
    int64_t yield = 0, q20 = 0, q30 = 0;
    if (len > 0) {
        const uint8_t* q = read->getQuals();
        for (int64_t i = 0; i < len; ++i) {
            // Qualities 10, 20 and 30 give yield 60, q20 2 and q30 1; a base of 30 or more counts
            // in both thresholds.
            yield += q[i];
            q20 += q[i] >= 20;
            q30 += q[i] >= 30;
        }
    }
    int64_t* c = counters_;
    c[TOTAL_READS] += 1;
    c[TOTAL_BASES] += len;
    c[Q20_BASES] += q20;
    c[Q30_BASES] += q30;
    c[Q20_EQUIVALENT_YIELD] += yield;
    if (pf) {
        c[PF_READS] += 1;
        c[PF_BASES] += len;
        c[PF_Q20_BASES] += q20;
        c[PF_Q30_BASES] += q30;
        c[PF_Q20_EQUIVALENT_YIELD] += yield;
    }
}

void QualityYieldMetrics::merge(const ReadMetrics& other)
{
    const auto& o = dynamic_cast<const QualityYieldMetrics&>(other);
    for (int i = 0; i < kColumns; ++i)
        counters_[i] += o.counters_[i];
}

void QualityYieldMetrics::reset() { std::memset(counters_, 0, sizeof counters_); }

void QualityYieldMetrics::finalize()
{
    int64_t* c = counters_;
    // Whole-number mean, with a guard against dividing by zero: 1001 bases in 10 reads give 100.
    c[READ_LENGTH] = c[TOTAL_READS] ? c[TOTAL_BASES] / c[TOTAL_READS] : 0;
    // Dividing the total rounds once only: two reads with sums of 19 give 38 / 20 = 1, where
    // dividing per read would give 0.
    c[Q20_EQUIVALENT_YIELD] /= 20;
    c[PF_Q20_EQUIVALENT_YIELD] /= 20;
}

void QualityYieldMetrics::getTitles(std::vector<std::string>& titles) const
{
    // Written out in Column order; a new column has to be added to the enum, this title and the
    // row format together.
    titles.assign(1, "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
                     "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD");
}

void QualityYieldMetrics::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    const int64_t* c = counters_;
    lines.assign(1, {formatText("%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", (long)c[0], (long)c[1],
                                (long)c[2], (long)c[3], (long)c[4], (long)c[5], (long)c[6], (long)c[7], (long)c[8],
                                (long)c[9], (long)c[10])});
}

QualityYield::QualityYield(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0])
{
    readsReference_ = false;
    QualityYieldSettings settings;
    auto declare = [&](OptionTable& options) {
        options
            .add({"include_secondary", 1, 0, "Include bases from secondary alignments in metrics\n(default: false)"},
                 [&](const char* value) {
                     settings.include_secondary = parseTrueFalse(name_, "include_secondary", value);
                 })
            .add({"include_supplementary", 1, 0,
                  "Include bases from supplementary alignments in metrics\n(default: false)"},
                 [&](const char* value) {
                     settings.include_supplementary = parseTrueFalse(name_, "include_supplementary", value);
                 });
    };
    if (!setUp(argc, argv, kForm, declare))
        return;
    // The factory copies settings, so accumulators point at that copy and not at this local, which
    // ends with the constructor.
    addFactory(new QualityYieldMetricsBuilder(settings));
}

static TemplateAlgoBuilder<QualityYield> qualityYieldBuilder("QualityYield", "Metrics");
