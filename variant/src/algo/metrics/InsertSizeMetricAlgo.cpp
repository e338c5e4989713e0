/*
 * Tallies the absolute template lengths of read pairs into one ordered histogram per pair
 * orientation, then reduces them to summary rows and a table of counts by size. Reads and merges
 * only add to the histograms; finalize derives the totals and, for orientations passing the share
 * test, the statistics. The title and row methods repeat that test on the totals finalize left, so
 * it must run before them, and both then list the same orientations. Because finalize trims the
 * histograms in place, the table shows trimmed data and a second finalize would count only what
 * remains.
 */
#include "algo/metrics/InsertSizeMetricAlgo.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "algo/metrics/metrics_internal.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "readdata/reads/Read.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The usage text serves as a printf format that receives the stage name twice, so it must keep
// exactly two %s.
const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n\t\t  --algo %s is_metrics\n\n",
};

// Output order of the orientations. The two text arrays below are indexed by the enum value, so
// their entries must follow the numbering FR 0, TANDEM 1, RF 2.
const PairOrientation kOrientations[] = {PairOrientation::FR, PairOrientation::TANDEM, PairOrientation::RF};
const char* const kNames[] = {"FR", "TANDEM", "RF"};
const char* const kCountTitles[] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count", "\tAll_Reads.rf_count"};
const double kFractions[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};

// The widths of the central bins around the truncated median m that hold
// each fraction of the pairs. Sizes are visited by their distance from m,
// so a few outliers far away cost one step each.
void centralWidths(const InsertSizeMetric::Histogram& h, int64_t m, InsertSizeMetric::OrientationStats& stats)
{
    // right starts at the first size above m and left walks down from the greatest size not above
    // m, so together they visit each size once. With sizes 100, 200, 300 holding 1, 2, 1 pairs and
    // m = 200, the first step covers 2 of 4 pairs and sets the widths for 10 to 50 percent to 1;
    // the second takes 100 and 300 together and sets the rest to 201.
    auto right = h.upper_bound(m);
    auto left = std::make_reverse_iterator(right);
    int64_t covered = 0;
    while (left != h.rend() || right != h.end()) {
        // INT64_MAX stands for an exhausted side. The loop condition leaves at least one side with
        // entries, so d is a real distance.
        const int64_t dl = left != h.rend() ? m - left->first : INT64_MAX;
        const int64_t dr = right != h.end() ? right->first - m : INT64_MAX;
        const int64_t d = std::min(dl, dr);
        // Sizes equally far on both sides enter in the same step, since the bin is symmetric
        // around m.
        if (dl == d)
            covered += (left++)->second;
        if (dr == d)
            covered += (right++)->second;
        const double f = (double)covered / (double)stats.pairs;
        const int64_t width = 2 * d + 1;
        // 0 marks a width not yet set, which works because a real width is at least 1. One step
        // can fill several fractions.
        for (int k = 0; k < 9; ++k)
            if (stats.width[k] == 0 && f >= kFractions[k])
                stats.width[k] = width;
        // At 99 percent the nine smaller fractions have been filled by the loop above, so the walk
        // can stop.
        if (f >= 0.99 && stats.width[9] == 0) {
            stats.width[9] = width;
            return;
        }
    }
}

}  // namespace

PairOrientation pairOrientation(const Read* read)
{
    const bool reverse = read->flag & 0x10, mateReverse = read->flag & 0x20;
    if (reverse == mateReverse)
        return PairOrientation::TANDEM;
    // Signed 64 bits: for a forward read near the contig start, start + TLEN may be negative.
    const int64_t positiveFivePrime = reverse ? (int64_t)read->mpos : (int64_t)read->pos;
    // A forward read at 100 with TLEN 300 compares 100 with 400 and gives FR; with TLEN -150 it
    // compares 100 with -50 and gives RF.
    const int64_t negativeFivePrime = reverse ? (int64_t)read->end : (int64_t)read->pos + read->isize;
    return positiveFivePrime < negativeFivePrime ? PairOrientation::FR : PairOrientation::RF;
}

void InsertSizeMetric::handleRead(Read* read, const std::string&, Locus)
{
    const uint32_t f = read->flag;
    // Skipping first-of-pair reads (0x40) keeps a pair from being counted through both of its
    // ends.
    if (!(f & 0x1) || (f & (0x4 | 0x8 | 0x40 | 0x100 | 0x400 | 0x800)) || read->isize == 0)
        return;
    ++histogram_[(int)pairOrientation(read)][std::llabs((int64_t)read->isize)];
}

// Adds histograms only. Totals and statistics keep their old values until finalize runs on the
// merged data.
void InsertSizeMetric::merge(const ReadMetrics& other)
{
    const auto& o = dynamic_cast<const InsertSizeMetric&>(other);
    for (int i = 0; i < 3; ++i)
        for (const auto& [size, count] : o.histogram_[i])
            histogram_[i][size] += count;
}

void InsertSizeMetric::reset()
{
    for (Histogram& h : histogram_)
        h.clear();
}

bool InsertSizeMetric::included(PairOrientation o) const
{
    // The bound is truncated and the comparison strict: with 30 pairs and a ratio of 0.05, 1.5
    // becomes 1, so an orientation needs 2 pairs. With no pairs at all, 0 > 0 fails and no
    // orientation is included.
    return counts_[(int)o] > (int64_t)((double)total_ * settings_->min_read_ratio);
}

void InsertSizeMetric::finalize()
{
    total_ = 0;
    for (int i = 0; i < 3; ++i) {
        counts_[i] = 0;
        for (const auto& [size, count] : histogram_[i])
            counts_[i] += count;
        total_ += counts_[i];
    }
    // Has to follow the counting loop, because included compares with the total over all three
    // orientations. counts_ is not touched by the trimming, so later calls of included give the
    // same answer.
    for (PairOrientation o : kOrientations)
        if (included(o))
            computeStats(o, histogram_[(int)o], stats_[(int)o]);
}

void InsertSizeMetric::computeStats(PairOrientation o, Histogram& h, OrientationStats& stats) const
{
    // Clears results of an earlier call; centralWidths would otherwise take old widths as already
    // set.
    stats = OrientationStats();
    stats.pairs = counts_[(int)o];
    if (h.empty())
        return;
    stats.min = h.begin()->first;
    stats.max = h.rbegin()->first;
    stats.median = histogramMedian(h);
    // Sizes equally far below and above the median share one key, hence the addition.
    std::map<double, int64_t> deviations;
    for (const auto& [size, count] : h)
        deviations[std::fabs((double)size - stats.median)] += count;
    stats.mad = histogramMedian(deviations);
    centralWidths(h, (int64_t)stats.median, stats);

    // With median 300, MAD 20 and deviation 10 the width is 500: size 500 stays and 501 goes. The
    // test against 2^62 also keeps an infinite or huge product away from the integer cast, which
    // would be undefined.
    const double width = settings_->hist_width != 0 ? (double)settings_->hist_width
                                                    : std::trunc(stats.median + settings_->deviation * stats.mad);
    // A width beyond every 64-bit size trims nothing.
    if (width < 0x1p62)
        h.erase(h.upper_bound((int64_t)width), h.end());
    // Works on the trimmed histogram, while stats.pairs still holds the full count. h can be empty
    // here when hist_width lies below the smallest size.
    histogramMeanAndSd(h, stats.mean, stats.sd);
}

// The value order must match the column titles in getTitles. The casts to long fit the %ld
// conversions.
std::string InsertSizeMetric::formatSummaryLine(PairOrientation o, const OrientationStats& s)
{
    const int64_t* w = s.width;
    return formatText("%lf\t%lf\t%ld\t%ld\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld",
                      s.median, s.mad, (long)s.min, (long)s.max, s.mean, s.sd, (long)s.pairs, kNames[(int)o],
                      (long)w[0], (long)w[1], (long)w[2], (long)w[3], (long)w[4], (long)w[5], (long)w[6], (long)w[7],
                      (long)w[8], (long)w[9]);
}

void InsertSizeMetric::getTitles(std::vector<std::string>& titles) const
{
    std::string histogramTitle = "insert_size";
    // Walks the orientations in the same order and with the same test as getTextOutputs, so each
    // count title stands over its column.
    for (PairOrientation o : kOrientations)
        if (included(o))
            histogramTitle += kCountTitles[(int)o];
    titles = {"MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
              "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\t"
              "WIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\t"
              "WIDTH_OF_70_PERCENT\tWIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT",
              histogramTitle};
}

void InsertSizeMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    // Entry 0 holds the summary rows and entry 1 the histogram rows, parallel to the two titles.
    lines.assign(2, {});
    std::vector<const Histogram*> columns;
    Histogram sizes;   // the union of the included orientations' sizes
    for (PairOrientation o : kOrientations) {
        if (!included(o))
            continue;
        lines[0].push_back(formatSummaryLine(o, stats_[(int)o]));
        columns.push_back(&histogram_[(int)o]);
        // Only the keys matter: the map serves as a sorted set of sizes for the rows.
        for (const auto& [size, count] : histogram_[(int)o])
            sizes[size] = 0;
    }
    for (const auto& [size, unused] : sizes) {
        std::string row = formatText("%ld", (long)size);
        for (const Histogram* h : columns) {
            // Looks up with find, as the histogram is const here. A size that only another
            // orientation holds prints 0.
            auto it = h->find(size);
            appendFormat(row, "\t%ld", (long)(it == h->end() ? 0 : it->second));
        }
        lines[1].push_back(std::move(row));
    }
}

InsertSizeMetricAlgo::InsertSizeMetricAlgo(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0])
{
    readsReference_ = false;
    InsertSizeSettings settings;
    // The option callbacks write to the local settings by reference, so they may run only while
    // this constructor does.
    auto declare = [&](OptionTable& options) {
        options
            .add({"deviation", 1, 0, "Maximum multiples of standard deviation before it is cut (Default: 10)",
                  OptionArg::kReal, 0, DBL_MAX},
                 [&](const char* value) {
                     settings.deviation =
                         stageReal(name_, "deviation", value, 0, DBL_MAX, formatText("not a double >= %lf", 0.0));
                 })
            // Read with a base prefix ("0x10" is 16), so not a decimal row.
            .add({"hist_width", 1, 0, "Histogram width (Default: 0 for automatically determined)"},
                 [&](const char* value) {
                     // EINVAL is reported as an invalid value and other non-zero codes as out of
                     // range. A value of 0 keeps the automatic width.
                     int v = 0;
                     const int code = parseIntInRange(value, 0, INT_MAX, v);
                     if (code == EINVAL)
                         throwInvalidOptionValue(name_, "hist_width", value);
                     if (code != 0)
                         throwOptionValueOutOfRange(name_, "hist_width", value, "not an integer >= 0");
                     settings.hist_width = v;
                 })
            .add({"min_read_ratio", 1, 0,
                  "Minimum ratio of reads for a read category to be included in the output histogram (Default 0.05)",
                  OptionArg::kReal, 0, 0.5},
                 [&](const char* value) {
                     settings.min_read_ratio = stageReal(name_, "min_read_ratio", value, 0, 0.5,
                                                           formatText("out of range [%lf, %lf]", 0.0, 0.5));
                 });
    };
    // The settings go to the factory only after setUp has run; when it returns false, no factory
    // is added.
    if (!setUp(argc, argv, kForm, declare))
        return;
    addFactory(new InsertSizeMetricBuilder(settings));
}

static TemplateAlgoBuilder<InsertSizeMetricAlgo> insertSizeMetricAlgoBuilder("InsertSizeMetricAlgo", "Metrics");
