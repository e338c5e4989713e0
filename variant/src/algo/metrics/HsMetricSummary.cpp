// The summary values and tables of the hybrid-selection accumulators.
#include "algo/metrics/HsMetric.h"
#include "algo/metrics/LibraryComplexity.h"
#include "base/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

namespace {

// One bin per whole GC percent, 0 and 100 included.
constexpr int kGcBins = 101;
// The order must match the pct array in computeCoverageSummary, which pairs the two by index.
const int kCoverageLevels[] = {1, 2, 10, 20, 30, 40, 50, 100};

// The lookup is by address, so t must point at the element inside the shared target map; a copy of
// the target would not be found. Null means that no depth was recorded for it.
const std::vector<int16_t>* findDepth(const DepthByTarget& depths, const IntervalList::Target* t)
{
    auto it = depths.find(t);
    return it == depths.end() ? nullptr : &it->second;
}

// 64 bits: a long, deep target overflows 32.
int64_t depthSum(const std::vector<int16_t>* d)
{
    int64_t sum = 0;
    if (d)
        for (int16_t v : *d)
            sum += v;
    return sum;
}

// The smallest depth i >= 1 at which the bases of depth 0 ... i reach 20% of
// all; 0 when the bases of depth 0 alone reach it (no penalty then).
int64_t fold80Depth(const std::vector<int64_t>& histogram)
{
    int64_t n = 0;
    for (int64_t c : histogram)
        n += c;
    // With the histogram {10, 5, 85} there are 100 bases and the threshold is 20. Depth 0 holds
    // 10, depth 1 brings the running sum to 15 and depth 2 to 100, so the result is 2.
    const int64_t threshold = std::max<int64_t>(0, (int64_t)std::floor(0.2 * (double)n));
    if (histogram.empty() || histogram[0] >= threshold)
        return 0;
    int64_t running = histogram[0];
    for (size_t i = 1; i < histogram.size(); ++i) {
        running += histogram[i];
        if (running >= threshold)
            return (int64_t)i;
    }
    // Not reached with non-negative counts, since the running sum ends at n and the threshold is
    // at most n.
    return (int64_t)histogram.size();
}

// One summary value: text, integer or double.
using Cell = std::variant<std::string, int64_t, double>;

// The summary table's columns in order, each with its value.
std::vector<std::pair<const char*, Cell>> summaryCells(const HsMetric& m)
{
    // Titles and values are both produced from this one list, so a column added or moved here
    // stays aligned in both. The type of a value also selects its print format in getTextOutputs.
    return {
        {"BAIT_SET", m.info->baitSetName},
        {"GENOME_SIZE", m.info->genomeSize},
        {"BAIT_TERRITORY", m.info->baitTerritory},
        {"TARGET_TERRITORY", m.info->targetTerritory},
        {"BAIT_DESIGN_EFFICIENCY", m.BAIT_DESIGN_EFFICIENCY},
        {"TOTAL_READS", m.TOTAL_READS},
        {"PF_READS", m.PF_READS},
        {"PF_UNIQUE_READS", m.PF_UNIQUE_READS},
        {"PCT_PF_READS", m.PCT_PF_READS},
        {"PCT_PF_UQ_READS", m.PCT_PF_UQ_READS},
        {"PF_UQ_READS_ALIGNED", m.PF_UQ_READS_ALIGNED},
        {"PCT_PF_UQ_READS_ALIGNED", m.PCT_PF_UQ_READS_ALIGNED},
        {"PF_BASES_ALIGNED", m.PF_BASES_ALIGNED},
        {"PF_UQ_BASES_ALIGNED", m.PF_UQ_BASES_ALIGNED},
        {"ON_BAIT_BASES", m.ON_BAIT_BASES},
        {"NEAR_BAIT_BASES", m.NEAR_BAIT_BASES},
        {"OFF_BAIT_BASES", m.OFF_BAIT_BASES},
        {"ON_TARGET_BASES", m.ON_TARGET_BASES},
        {"PCT_SELECTED_BASES", m.PCT_SELECTED_BASES},
        {"PCT_OFF_BAIT", m.PCT_OFF_BAIT},
        {"ON_BAIT_VS_SELECTED", m.ON_BAIT_VS_SELECTED},
        {"MEAN_BAIT_COVERAGE", m.MEAN_BAIT_COVERAGE},
        {"MEAN_TARGET_COVERAGE", m.MEAN_TARGET_COVERAGE},
        {"PCT_USABLE_BASES_ON_BAIT", m.PCT_USABLE_BASES_ON_BAIT},
        {"PCT_USABLE_BASES_ON_TARGET", m.PCT_USABLE_BASES_ON_TARGET},
        {"FOLD_ENRICHMENT", m.FOLD_ENRICHMENT},
        {"ZERO_CVG_TARGETS_PCT", m.ZERO_CVG_TARGETS_PCT},
        {"PCT_EXC_DUPE", m.PCT_EXC_DUPE},
        {"PCT_EXC_MAPQ", m.PCT_EXC_MAPQ},
        {"PCT_EXC_BASEQ", m.PCT_EXC_BASEQ},
        {"PCT_EXC_OVERLAP", m.PCT_EXC_OVERLAP},
        {"PCT_EXC_OFF_TARGET", m.PCT_EXC_OFF_TARGET},
        {"FOLD_80_BASE_PENALTY", m.FOLD_80_BASE_PENALTY},
        {"PCT_TARGET_BASES_1X", m.PCT_TARGET_BASES_1X},
        {"PCT_TARGET_BASES_2X", m.PCT_TARGET_BASES_2X},
        {"PCT_TARGET_BASES_10X", m.PCT_TARGET_BASES_10X},
        {"PCT_TARGET_BASES_20X", m.PCT_TARGET_BASES_20X},
        {"PCT_TARGET_BASES_30X", m.PCT_TARGET_BASES_30X},
        {"PCT_TARGET_BASES_40X", m.PCT_TARGET_BASES_40X},
        {"PCT_TARGET_BASES_50X", m.PCT_TARGET_BASES_50X},
        {"PCT_TARGET_BASES_100X", m.PCT_TARGET_BASES_100X},
        {"HS_LIBRARY_SIZE", m.HS_LIBRARY_SIZE},
        {"HS_PENALTY_10X", m.HS_PENALTY_10X},
        {"HS_PENALTY_20X", m.HS_PENALTY_20X},
        {"HS_PENALTY_30X", m.HS_PENALTY_30X},
        {"HS_PENALTY_40X", m.HS_PENALTY_40X},
        {"HS_PENALTY_50X", m.HS_PENALTY_50X},
        {"HS_PENALTY_100X", m.HS_PENALTY_100X},
        {"AT_DROPOUT", m.AT_DROPOUT},
        {"GC_DROPOUT", m.GC_DROPOUT},
    };
}

}  // namespace

// A ratio whose denominator is 0 is skipped and keeps its earlier value, 0 after construction or
// reset. The raw counters are left unchanged; the coverage summary comes last and does modify
// fields in place.
void TargetMetric::finalize()
{
    if (TOTAL_READS == 0)
        return;
    PCT_PF_READS = (double)PF_READS / (double)TOTAL_READS;
    PCT_PF_UQ_READS = (double)PF_UNIQUE_READS / (double)TOTAL_READS;
    if (PF_UNIQUE_READS > 0)
        PCT_PF_UQ_READS_ALIGNED = (double)PF_UQ_READS_ALIGNED / (double)PF_UNIQUE_READS;
    // Bases near a bait count as selected. With 60 on, 20 near and 20 off, the selected share is
    // 0.8, the off-bait share 0.2, and on-bait against selected is 60/80 = 0.75.
    const int64_t selected = ON_BAIT_BASES + NEAR_BAIT_BASES, total = selected + OFF_BAIT_BASES;
    if (total > 0) {
        PCT_SELECTED_BASES = (double)selected / (double)total;
        PCT_OFF_BAIT = (double)OFF_BAIT_BASES / (double)total;
    }
    if (selected > 0)
        ON_BAIT_VS_SELECTED = (double)ON_BAIT_BASES / (double)selected;
    if (info->baitTerritory > 0) {
        MEAN_BAIT_COVERAGE = (double)ON_BAIT_BASES / (double)info->baitTerritory;
        // Compares the on-bait share of bases with the baits' share of the genome. If 60% of the
        // bases fall on baits that make up 0.1% of the genome, the enrichment is 0.6 / 0.001 =
        // 600.
        if (info->genomeSize > 0 && total > 0)
            FOLD_ENRICHMENT = ((double)ON_BAIT_BASES / (double)total) /
                              ((double)info->baitTerritory / (double)info->genomeSize);
    }
    // Looked up at every finalize, so a test can switch it.
    if (std::getenv("debugDump")) {
        for (const std::string& line : debugDumpLines())
            fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    }
    computeCoverageSummary();
}

std::vector<std::string> TargetMetric::debugDumpLines() const
{
    std::vector<std::string> lines;
    for (const auto& [contig, list] : *targets)
        for (const IntervalList::Target& t : list) {
            const std::vector<int16_t>* d = findDepth(highQualityDepth, &t);
            const int64_t sum = depthSum(d);
            // A target without a depth array has the sum 0 and leaves here, so d can be
            // dereferenced below.
            if (sum <= 0)
                continue;
            // Targets are half-open from 0, so adding 1 to the start gives a closed range from 1:
            // [99, 200) prints as 100-200.
            std::string line = formatText("%s:%u-%u:%ld:", contig.c_str(), t.start + 1, t.end, (long)sum);
            for (size_t i = 0; i < d->size(); ++i)
                appendFormat(line, i ? ", %d" : "%d", (int)(*d)[i]);
            lines.push_back(std::move(line));
        }
    return lines;
}

void TargetMetric::computeCoverageSummary()
{
    // The division overwrites the counts with fractions, so a second call would divide them again,
    // and merging must be done before this point.
    if (PF_BASES_ALIGNED > 0)
        for (double* v : {&PCT_EXC_DUPE, &PCT_EXC_MAPQ, &PCT_EXC_BASEQ, &PCT_EXC_OVERLAP, &PCT_EXC_OFF_TARGET})
            *v /= (double)PF_BASES_ALIGNED;

    const size_t cap = (size_t)std::max<int>(options->coverage_cap, 0);
    if (cappedCoverageHistogram.size() < cap + 1)
        cappedCoverageHistogram.resize(cap + 1, 0);
    int32_t targetsSeen = 0, zeroCoverage = 0;
    int64_t targetBases = 0, coveredBases = 0, depthTotal = 0;
    int64_t atLeast[std::size(kCoverageLevels)] = {};
    // Holds uncapped depths for the fold-80 search and grows on demand. With a cap of 200, a base
    // of depth 350 goes to entry 350 here but to entry 200 of the capped histogram.
    std::vector<int64_t> histogram(1024, 0);
    int64_t basesByGc[kGcBins] = {}, depthByGc[kGcBins] = {};

    for (const auto& [contig, list] : *targets) {
        auto gc = info->targetGc.find(contig);
        for (size_t k = 0; k < list.size(); ++k) {
            const IntervalList::Target& t = list[k];
            const int64_t length = (int64_t)t.end - t.start;
            ++targetsSeen;
            targetBases += length;
            const std::vector<int16_t>* d = findDepth(highQualityDepth, &t);

            // A target without a stored fraction is treated as balanced and lands in bin 50.
            const double g = gc != info->targetGc.end() && k < gc->second.size() ? gc->second[k] : 0.5;
            // Rounds to the nearest percent, so 0.447 goes to bin 45; the clamp keeps the index
            // inside the arrays.
            const int bin = std::clamp((int)std::lround(g * 100), 0, kGcBins - 1);
            basesByGc[bin] += std::max<int64_t>(length, 0);
            depthByGc[bin] += depthSum(d);

            // A target without any depth above 0 puts its full length into capped entry 0 but
            // stays out of the uncapped histogram, so fold-80 is judged over the targets that have
            // some coverage. Its bases already count in targetBases and in its GC bin.
            if (!d || std::none_of(d->begin(), d->end(), [](int16_t v) { return v > 0; })) {
                ++zeroCoverage;
                cappedCoverageHistogram[0] += length;
                continue;
            }
            coveredBases += length;
            for (int16_t v : *d) {
                // A negative depth would become a huge index after the cast, so it is raised to 0
                // first.
                const size_t depth = (size_t)std::max<int16_t>(v, 0);
                depthTotal += (int64_t)depth;
                if (depth >= histogram.size())
                    histogram.resize(depth + 1, 0);
                ++histogram[depth];
                ++cappedCoverageHistogram[std::min(depth, cap)];
                // The levels are cumulative: a base of depth 25 adds one to the counts for 1, 2,
                // 10 and 20 and nothing to those from 30 up.
                for (size_t i = 0; i < std::size(kCoverageLevels); ++i)
                    atLeast[i] += (int64_t)depth >= kCoverageLevels[i];
            }
        }
    }

    // The divisor is the whole territory, so targets without coverage lower the mean.
    if (coveredBases > 0)
        MEAN_TARGET_COVERAGE = (double)depthTotal / (double)info->targetTerritory;
    // Needs the mean computed just above. A mean of 50 with a fold-80 depth of 20 gives 2.5; a
    // depth of 0 leaves the penalty unset.
    if (const int64_t p = fold80Depth(histogram); p > 0)
        FOLD_80_BASE_PENALTY = MEAN_TARGET_COVERAGE / (double)p;
    if (targetCount > 0)
        ZERO_CVG_TARGETS_PCT = (double)zeroCoverage / (double)targetsSeen;
    if (targetBases != 0) {
        double* pct[] = {&PCT_TARGET_BASES_1X,  &PCT_TARGET_BASES_2X,  &PCT_TARGET_BASES_10X, &PCT_TARGET_BASES_20X,
                         &PCT_TARGET_BASES_30X, &PCT_TARGET_BASES_40X, &PCT_TARGET_BASES_50X, &PCT_TARGET_BASES_100X};
        for (size_t i = 0; i < std::size(pct); ++i)
            *pct[i] = (double)atLeast[i] / (double)targetBases;
    }

    int64_t allBases = 0, allDepth = 0;
    for (int i = 0; i < kGcBins; ++i) {
        allBases += basesByGc[i];
        allDepth += depthByGc[i];
    }
    // Compares each bin's share of the depth with its share of the target bases. A bin at 30% GC
    // with 10% of the bases but 7% of the depth has a difference of -3 and adds 3 to the AT
    // dropout. Bins with more than their share are skipped, so they do not offset a loss
    // elsewhere.
    for (int i = 0; i < kGcBins; ++i) {
        const double diff =
            ((double)depthByGc[i] / (double)allDepth - (double)basesByGc[i] / (double)allBases) * 100;
        // A NaN (no depth or no bases at all) fails the test and adds nothing.
        if (!(diff < 0))
            continue;
        // Both tests include 50, so a shortfall in the middle bin adds to both dropouts.
        if (i <= 50)
            AT_DROPOUT += -diff;
        if (i >= 50)
            GC_DROPOUT += -diff;
    }
}

double hsPenaltyFactor(int64_t librarySize, const BaitSetInfo& info, const TargetMetric& m, int coverageGoal)
{
    const double L = (double)librarySize, P = (double)m.selectedPairs, U = (double)m.selectedUniquePairs;
    const double fold80 = m.FOLD_80_BASE_PENALTY;
    const double mean =
        info.targetTerritory > 0 ? (double)m.onTargetFromPairBases / (double)info.targetTerritory : 0;
    const double onTargetFraction =
        m.PF_UQ_BASES_ALIGNED > 0 ? (double)m.ON_TARGET_BASES / (double)m.PF_UQ_BASES_ALIGNED : 0;
    // The factor by which unique coverage must grow: with a mean of 20, a fold-80 penalty of 1.5
    // and a coverage goal of 30, it is 30 / 20 * 1.5 = 2.25. A mean of 0 makes the goal 0, and the
    // function then ends in -1.
    const double goal = mean > 0 ? coverageGoal / mean * fold80 : 0;

    // The search starts at the goal itself and moves by step, which is halved only when the
    // direction changes. If 3.25 gives too few unique pairs and 4.25 too many, the step drops from
    // 1 to 0.5 and 3.75 is tried next.
    double multiplier = goal, step = 1, pairs = 0;
    bool up = mean > 0 && goal >= 1;
    bool converged = false;
    for (int i = 0; i < 10000 && !converged; ++i) {
        // Stored before the test, so on convergence it belongs to the accepted multiplier.
        pairs = P * multiplier;
        const double estimate = expectedUniquePairs(L, P, U, multiplier);
        // The tolerance is relative, 0.1% of the goal.
        if (std::fabs(estimate - goal) <= 0.001 * goal) {
            converged = true;
        } else if (estimate > goal) {
            if (up) {
                step /= 2;
                up = false;
            }
            multiplier -= step;
        } else if (estimate < goal) {
            if (!up) {
                step /= 2;
                up = true;
            }
            multiplier += step;
        } else {
            // Reached only when a NaN makes the three comparisons false; the search keeps its
            // direction and runs out of steps, or recovers if a later estimate is a number.
            multiplier += up ? step : -step;
        }
    }
    if (!converged)
        return -1;
    // The unique pairs needed as a share of the pairs sequenced for them. With U = 800, P = 1000,
    // a goal of 2.25 and a multiplier of 3.75, this is 1800 / 3750 = 0.48.
    const double ratio = pairs > 0 ? goal * U / pairs : 0;
    if (pairs <= 0 || ratio <= 0 || onTargetFraction <= 0)
        return -1;
    // The divisors were checked above. Continuing the numbers with a fold-80 penalty of 1.5 and
    // half of the aligned unique bases on target: 1 / 0.48 * 1.5 * 2 = 6.25.
    return (1 / ratio) * fold80 * (1 / onTargetFraction);
}

double hsPenaltyOrZero(int64_t librarySize, const BaitSetInfo& info, const TargetMetric& m, int coverageGoal)
{
    // The 0 here means that there is no library estimate to work from, which keeps it apart from
    // the -1 of a failed search.
    return librarySize < 1 ? 0 : hsPenaltyFactor(librarySize, info, m, coverageGoal);
}

// The base class must run first, because the penalties read the fold-80 value it sets, and the
// library size must be known before they are computed. Without reads the base returns early, but
// the design efficiency is still filled in, as it depends on the territories alone.
void HsMetric::finalize()
{
    TargetMetric::finalize();
    if (info->baitTerritory > 0)
        BAIT_DESIGN_EFFICIENCY = (double)info->targetTerritory / (double)info->baitTerritory;
    // The divisor is pfBases and not the aligned count that the exclusions are divided by.
    if (pfBases > 0) {
        PCT_USABLE_BASES_ON_BAIT = (double)ON_BAIT_BASES / (double)pfBases;
        PCT_USABLE_BASES_ON_TARGET = (double)ON_TARGET_BASES / (double)pfBases;
    }
    HS_LIBRARY_SIZE = libraryComplexityEstimate(selectedPairs, selectedUniquePairs);
    const std::pair<double*, int> penalties[] = {{&HS_PENALTY_10X, 10}, {&HS_PENALTY_20X, 20},
                                                 {&HS_PENALTY_30X, 30}, {&HS_PENALTY_40X, 40},
                                                 {&HS_PENALTY_50X, 50}, {&HS_PENALTY_100X, 100}};
    for (const auto& [value, goal] : penalties)
        *value = hsPenaltyOrZero(HS_LIBRARY_SIZE, *info, *this, goal);
}

void HsMetric::getTitles(std::vector<std::string>& titles) const
{
    std::string summary;
    for (const auto& [name, value] : summaryCells(*this)) {
        summary += name;
        summary += '\t';
    }
    // The two titles stand in the same order as the two tables that getTextOutputs fills.
    titles = {summary, "coverage\tcount\tbaseq_count"};
}

void HsMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    lines.assign(2, {});
    std::string row;
    for (const auto& [name, value] : summaryCells(*this)) {
        if (const auto* text = std::get_if<std::string>(&value))
            appendFormat(row, "%s\t", text->c_str());
        else if (const auto* integer = std::get_if<int64_t>(&value))
            appendFormat(row, "%ld\t", (long)*integer);
        else
            appendFormat(row, "%g\t", std::get<double>(value));
    }
    lines[0].push_back(std::move(row));
    // Bounded by the histogram's real size as well as by the cap, so the loop cannot read past its
    // end.
    const size_t rows = std::min((size_t)std::max<int>(options->coverage_cap + 1, 0), cappedCoverageHistogram.size());
    // The row index is a depth for the first count and a base quality for the second. The quality
    // histogram has its own length, and rows beyond it print 0.
    for (size_t i = 0; i < rows; ++i)
        lines[1].push_back(formatText("%zu\t%ld\t%ld", i, (long)cappedCoverageHistogram[i],
                                      (long)(i < baseQualityHistogram.size() ? baseQualityHistogram[i] : 0)));
}
