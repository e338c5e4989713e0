/*
 * Offers the alignment summary as a command-line algorithm, registered by the static builder at
 * the end. The constructor starts from the default adapters and lets option parsing replace them.
 * It then adds a single factory that carries the final adapter list and the insert-size limit.
 */
#include "algo/metrics/AlignmentStat.h"

#include "algo/metrics/MultiLevelMetrics.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"

namespace {

const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
    "aln_metrics.txt\n\n",
    true,
    true,
    true,
};

constexpr int32_t kMaxInsertSize = 100000;

}  // namespace

const std::vector<std::string>& AlignmentStat::defaultAdapters()
{
    // The adapter that appears three times has no extra weight, because adapterKmers collects its
    // windows in a set.
    static const std::vector<std::string> adapters = {
        "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
        "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
        "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
        "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
        "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
        "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
    };
    return adapters;
}

AlignmentStat::AlignmentStat(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0])
{
    std::vector<std::string> adapters = defaultAdapters();
    // A later --adapter_seq replaces an earlier one; an empty one leaves none.
    auto declare = [&](OptionTable& options) {
        options.add({"adapter_seq", 1, 0, "Comma separated list of adapters\n(default: 6 illumina adapters)"},
                    [&](const char* value) {
                        adapters.clear();
                        split(value ? value : "", ",", adapters);
                    });
    };
    // Option parsing fills adapters through the captured reference, so the factory has to be built
    // after this call; when setUp returns false, none is added.
    if (!setUp(argc, argv, kForm, declare))
        return;
    addFactory(new MultiCategroyAlignmentSummaryMetricBuilder(
        AlignmentSummaryMetricBuilder(adapters, kMaxInsertSize, false)));
}

static TemplateAlgoBuilder<AlignmentStat> alignmentStatBuilder("AlignmentStat", "Metrics");
