/*
 * Splits a per-target signal into segments of one level and offers the later merging and
 * rebuilding steps. The expected order is construction, setParameters, prepare and then segment:
 * prepare fixes the targets, contig runs, noise level and boundary table that segment relies on.
 * Pieces address their owner's signal by absolute index and hold a copy of their slice, so the
 * owner must outlive them and the signal must not change length while they are in use. Results
 * gather in segments, in position order, where the tumor/normal operations then edit them in
 * place.
 */
#include "algo/cnv/Segments.h"

#include "algo/cnv/CircularBinarySegmentation.h"
#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/MTRandom.h"
#include "algo/cnv/Matrix.h"
#include "algo/cnv/SegmentRecord.h"
#include "algo/cnv/StoppingBoundary.h"
#include "base/Exception.h"
#include "base/Digamma.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- SegmentPiece

SegmentPiece::SegmentPiece(const Segments* owner_, const std::string& contig_, int32_t begin_, int32_t end_)
    : SegmentSettings(*owner_), contig(contig_), owner(owner_), begin(begin_), end(end_), count(end_ - begin_)
{
    // Without an owner signal the piece still has its range but no values, and valueAt then
    // throws.
    if (!owner->signal.empty())
        values.assign(owner->signal.begin() + begin, owner->signal.begin() + end);
}

// Only settings, contig and owner come from piece; the statistic, mean, call and the rest start at
// their defaults. The values must line up with the new range, since valueAt finds them by index -
// begin.
SegmentPiece::SegmentPiece(const SegmentPiece& piece, int32_t begin_, int32_t end_, std::vector<double> values_)
    : SegmentSettings(piece), contig(piece.contig), owner(piece.owner), begin(begin_), end(end_),
      count(end_ - begin_), values(std::move(values_))
{
}

void SegmentPiece::setRange(int32_t newBegin, int32_t newEnd)
{
    // Shrinking at the end keeps the values (centred ones included).
    if (newBegin != begin || newEnd > end) {
        // Moving the start or growing the end needs values the piece does not hold, so the whole
        // range is copied afresh from the owner and any centring is lost.
        if (owner->signal.empty())
            values.clear();
        else
            values.assign(owner->signal.begin() + newBegin, owner->signal.begin() + newEnd);
    } else {
        values.resize((size_t)(newEnd - newBegin));
    }
    begin = newBegin;
    end = newEnd;
    count = newEnd - newBegin;
}

double SegmentPiece::valueAt(int32_t index) const
{
    if (values.empty())
        throw InvalidArgument("No valid signal is available.");
    // The index counts from the start of the owner's signal, not of the piece: in a piece [10,
    // 13), index 11 is values[1].
    if (index < begin || index >= end)
        throw InvalidArgument("Subsegment signal index should be between start and end points.");
    return values[(size_t)(index - begin)];
}

// ---- Segments

Segments::Segments(const Targets& targets_, const double* values)
    : count((int32_t)targets_.size()), targets(targets_), sourceValues(values)
{
    // The signal is a copy that prepare may transform, while sourceValues still points at the
    // caller's array, which must therefore live until callSegments has run.
    if (values)
        signal.assign(values, values + count);
}

Segments::~Segments() = default;

// Call this before prepare, which picks the boundary table from nperm, alpha and eta; segment then
// uses that table as it is. Pieces copy the settings when they are built, so later changes do not
// reach them.
void Segments::setParameters(int32_t minWidth_, int32_t nperm_, int32_t kmax_, int32_t nmin_,
                             const std::string& undoSplits_, double alpha_, double eta_, double trim_,
                             double undoPrune_, double undoSDValue)
{
    minWidth = minWidth_;
    nperm = nperm_;
    kmax = kmax_;
    nmin = nmin_;
    undoSplits = undoSplits_;
    alpha = alpha_;
    eta = eta_;
    trim = trim_;
    undoPrune = undoPrune_;
    undoSD = (int32_t)undoSDValue;
}

void Segments::log2Transform()
{
    if (std::all_of(signal.begin(), signal.end(), [](double v) { return v > 0; })) {
        for (double& v : signal)
            v = std::log2(v);
        return;
    }
    // Targets and signal are filtered together to keep their indices aligned: a signal of {2, 0,
    // 8} becomes {1, 3}, the middle target is dropped and count falls to 2. NaN fails the test as
    // well and is dropped.
    Targets kept;
    std::vector<double> values;
    for (int32_t i = 0; i < count; ++i)
        if (signal[(size_t)i] > 0) {
            kept.push_back(targets[(size_t)i]);
            values.push_back(std::log2(signal[(size_t)i]));
        }
    targets = std::move(kept);
    signal = std::move(values);
    count = (int32_t)signal.size();
}

void Segments::prepare(bool smooth, bool log2)
{
    // The transform comes first because it can drop targets, which would invalidate run lengths
    // counted earlier.
    if (log2)
        log2Transform();
    contigRuns.clear();
    for (int32_t i = 0; i < count; ++i) {
        const char* contig = targets[(size_t)i]->contig;
        // A run ends wherever the name differs from the previous target's, so a contig whose
        // targets are not adjacent yields several runs.
        if (i == 0 || std::strcmp(contig, targets[(size_t)i - 1]->contig) != 0)
            contigRuns.emplace_back(contig, 0);
        ++contigRuns.back().second;
    }
    if (contigRuns.empty())
        contigRuns.emplace_back(std::string(), 0);
    // Smoothing needs the runs built above, and the trimmed SD is taken after it so that replaced
    // outliers do not inflate the noise level.
    if (smooth)
        smoothOutliers();
    trimmedSd = trimmedSD(trim);
    boundary = &cnv::boundaryTable(nperm, alpha, eta);
}

double Segments::trimmedSD(double x) const
{
    if (x < 0)
        x = trim;
    // Without two values there is no difference to measure.
    if (count < 2)
        return 0;
    // The normal quantile at 1 - x, about 1.96 for x = 0.025. The loop below integrates z squared
    // under the normal density from -a to a by the midpoint rule and divides by the kept mass h.
    // This gives the variance left after trimming, about 0.76 here, and its inverse corrects the
    // estimate. x must lie strictly between 0 and 0.5, or the quantile or the division by h breaks
    // down.
    const double a = -std::sqrt(2.0) * erfcInverse(2 * (1 - x));
    const double h = 1 - 2 * x;
    double sum = 0;
    for (int k = 0; k < 10000; ++k) {
        const double z = -a + (2 * k + 1) * a / 10000;
        sum += z * z * (std::exp(-z * z / 2) / 2.5066282746310002) / h * 2 * a / 10000;
    }
    const double factor = 1 / sum;
    // Neighbour differences cancel a constant level, so steps between segments show up only as a
    // few large entries, which sorting moves to the end where trimming removes them.
    std::vector<double> d((size_t)count - 1);
    for (int32_t i = 0; i + 1 < count; ++i)
        d[(size_t)i] = std::fabs(signal[(size_t)i + 1] - signal[(size_t)i]);
    std::sort(d.begin(), d.end());
    // With 101 targets and x = 0.025, the 95 smallest of 100 differences count. The factor 0.5
    // below is there because a difference of two independent values has twice the variance of one.
    const int64_t m = std::llround((count - 1) * h);
    double total = 0;
    for (int64_t i = 0; i < m && i < (int64_t)d.size(); ++i)
        total += d[(size_t)i] * d[(size_t)i] * 0.5 / (double)m;
    return std::sqrt(factor * total);
}

void Segments::smoothOutliers()
{
    const double sd = trimmedSD(0.025);
    // Results go to a copy, so every decision reads the unsmoothed neighbours and the order of the
    // targets does not matter.
    std::vector<double> smoothed = signal;
    int32_t r0 = 0;
    for (const auto& run : contigRuns) {
        const int32_t r1 = r0 + run.second;
        for (int32_t i = r0; i < r1; ++i) {
            // The window is clipped to the run, so values of another contig never take part.
            const int32_t lo = std::max(i - smoothRegion, r0), hi = std::min(i + smoothRegion, r1 - 1);
            // A lone target has no neighbour to be an outlier against.
            if (lo == hi)
                continue;
            const double v = signal[(size_t)i];
            bool near = false, above = true, below = true;
            for (int32_t j = lo; j <= hi; ++j) {
                if (j == i)
                    continue;
                const double u = signal[(size_t)j];
                if (std::fabs(v - u) <= outlierSDScale * sd)
                    near = true;
                if (!(v > u))
                    above = false;
                if (!(v < u))
                    below = false;
            }
            // Only a value beyond all its neighbours on one side, and more than outlierSDScale *
            // sd from each, is replaced.
            if (near || (!above && !below))
                continue;
            const double middle = cnv::median(signal.data() + lo, hi - lo + 1);
            // With the default scales, sd 0.1 and window median 0, a value of 1.5 whose highest
            // neighbour is 0.3 becomes 0.2. The median includes the value itself.
            smoothed[(size_t)i] = above ? middle + smoothSDScale * sd : middle - smoothSDScale * sd;
        }
        r0 = r1;
    }
    signal = std::move(smoothed);
}

void Segments::segment()
{
    MTRandom::instance().seed(-1);
    if (!boundary)
        boundary = &cnv::boundaryTable(nperm, alpha, eta);
    std::vector<int32_t> offsets;
    int32_t offset = 0;
    for (const auto& run : contigRuns) {
        offsets.push_back(offset);
        offset += run.second;
    }
    // Contigs draw from one shared random sequence, so the order of testing decides which draws
    // each gets; sorting by name keeps that independent of target order. Runs of equal name stay
    // in position order.
    std::vector<size_t> order(contigRuns.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return contigRuns[a].first < contigRuns[b].first; });
    std::vector<cnv::PieceList> lists(contigRuns.size());
    for (size_t k : order) {
        const std::string& name = contigRuns[k].first;
        if (debug != 0)
            cnv::report("Perform segmentation on contig %s.\n", name.c_str());
        auto piece = std::make_unique<SegmentPiece>(this, name, offsets[k], offsets[k] + contigRuns[k].second);
        // Stored under the run's original index k, so the joining loop below restores target
        // order.
        lists[k] = cnv::segmentPiece(std::move(piece), *boundary);
        // Any other text leaves the splits as found.
        if (undoSplits == "prune")
            pruneSegments(lists[k]);
        else if (undoSplits == "sdundo")
            sdUndoSegments(lists[k]);
        if (debug != 0)
            cnv::report("Contig %s: number of segments: %lu.\n", name.c_str(), (unsigned long)lists[k].size());
    }
    for (auto& list : lists)
        for (auto& piece : list)
            segments.push_back(std::move(piece));
    for (auto& piece : segments) {
        double sum = 0;
        // Summed from the signal, not from the piece's values, which the test may have centred.
        // The average is turned back into a ratio: an average of -1 gives a mean of 0.5, which
        // callSegments takes the log2 of again.
        for (int32_t i = piece->begin; i < piece->end; ++i)
            sum += signal[(size_t)i];
        piece->mean = std::pow(2.0, sum / piece->count);
    }
    if (debug != 0)
        cnv::report("Total number of segments: %lu.\n", (unsigned long)segments.size());
}

void Segments::pruneSegments(std::vector<std::unique_ptr<SegmentPiece>>& run) const
{
    const size_t k = run.size();
    if (k < 2)
        return;
    double Q = 0;
    std::vector<double> sums(k), sizes(k);
    for (size_t s = 0; s < k; ++s) {
        for (int32_t i = run[s]->begin; i < run[s]->end; ++i) {
            sums[s] += signal[(size_t)i];
            Q += signal[(size_t)i] * signal[(size_t)i];
        }
        sizes[s] = run[s]->count;
    }
    // Residual with segments p .. p + j merged (j = 0: none).
    auto residual = [&](size_t p, size_t j) {
        double r = Q;
        for (size_t s = 0; s < k; ++s)
            if (s < p || s > p + j)
                r -= sums[s] * sums[s] / sizes[s];
        double groupSum = 0, groupSize = 0;
        for (size_t s = p; s <= p + j; ++s) {
            groupSum += sums[s];
            groupSize += sizes[s];
        }
        return r - groupSum * groupSum / groupSize;
    };
    const double R0 = residual(0, 0);
    bool stopped = false, have = false;
    size_t bestJ = 0, bestP = 0;
    for (size_t j = 1; j < k; ++j) {
        double Rj = 0;
        size_t at = 0;
        // For each j, tries every group of j + 1 neighbouring segments and keeps the one whose
        // merging costs least.
        for (size_t p = 0; p + j < k; ++p) {
            const double r = residual(p, j);
            if (p == 0 || r < Rj) {
                Rj = r;
                at = p;
            }
        }
        // With undoPrune 0.05 and R0 100, a best residual of 103 for j = 1 is remembered and the
        // search goes on. For j = 2, a residual of 108 is remembered too and ends the search,
        // whereas 115 ends it with j = 1 still the choice.
        if (Rj < (1 + 2 * undoPrune) * R0) {
            have = true;
            bestJ = j;
            bestP = at;
        }
        if (Rj / R0 > 1 + undoPrune) {
            stopped = true;
            break;
        }
    }
    if (!stopped || !have)
        return;
    // The range is extended before the erase, because the new end is read from a segment that the
    // erase removes.
    run[bestP]->setRange(run[bestP]->begin, run[bestP + bestJ]->end);
    run.erase(run.begin() + (std::ptrdiff_t)bestP + 1, run.begin() + (std::ptrdiff_t)(bestP + bestJ) + 1);
    if (debug != 0)
        cnv::report("Skip segments %d - %d.\n", (int)bestP + 1, (int)(bestP + bestJ));
}

void Segments::sdUndoSegments(std::vector<std::unique_ptr<SegmentPiece>>& run) const
{
    auto levelOf = [this](SegmentPiece& p) { p.levelMedian = cnv::median(signal.data() + p.begin, p.count); };
    for (auto& p : run)
        levelOf(*p);
    // Joins the closest pair of neighbours until their medians differ by at least undoSD *
    // trimmedSd. With 3 and 0.1 the limit is 0.3: medians 0, 0.2 and 0.9 lose the first split, and
    // the joined median is then compared with 0.9. trimmedSd comes from prepare; at its initial 0
    // nothing would be joined.
    while (run.size() > 1) {
        size_t at = 0;
        double smallest = 0;
        for (size_t s = 0; s + 1 < run.size(); ++s) {
            const double d = std::fabs(run[s]->levelMedian - run[s + 1]->levelMedian);
            if (s == 0 || d < smallest) {
                smallest = d;
                at = s;
            }
        }
        if (!(smallest < undoSD * trimmedSd))
            break;
        run[at]->setRange(run[at]->begin, run[at + 1]->end);
        run.erase(run.begin() + (std::ptrdiff_t)at + 1);
        // Only the joined segment's median has changed, so the others are not recomputed.
        levelOf(*run[at]);
    }
}

// ---- operations of the tumor/normal stage

void Segments::mergeNeutralSegments()
{
    // The index stays put after a join, so the grown segment is tested against its next neighbour
    // too. Calls must be set beforehand: they start at 0, and unset ones would join as neutral.
    for (size_t i = 0; i + 1 < segments.size();) {
        SegmentPiece& a = *segments[i];
        const SegmentPiece& b = *segments[i + 1];
        if (a.contig != b.contig || a.call != 0 || b.call != 0) {
            ++i;
            continue;
        }
        a.values.insert(a.values.end(), b.values.begin(), b.values.end());
        a.end = b.end;
        a.count += b.count;
        // The erase destroys b, so its values, end and count are taken over first.
        segments.erase(segments.begin() + (ptrdiff_t)i + 1);
    }
}

void Segments::rebuildFromRecords(const std::vector<SegmentRecord>& records)
{
    segments.clear();
    for (const SegmentRecord& r : records) {
        // A record without sites still gets a piece, the empty range [0, 0), so segments and
        // records keep matching indices. Site ranges index this object's own targets and signal;
        // mean and call are left at 0.
        const bool sites = r.siteEnd > r.siteFirst && r.siteFirst >= 0;
        auto piece = std::make_unique<SegmentPiece>(this, r.contig, sites ? r.siteFirst : 0, sites ? r.siteEnd : 0);
        piece->statistic = -1;
        segments.push_back(std::move(piece));
    }
}
