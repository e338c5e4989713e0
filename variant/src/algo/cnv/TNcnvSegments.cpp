/*
 * Turns site and copy-number segmentations into one list of segment records. snpSegmentation
 * segments the sites repeatedly; joinSegmentations overlays the outcome on the copy-number pieces
 * and folds spurious middles into a neighbour; mergeSmallSegments absorbs records with too few
 * targets. Records hold index ranges and pointers into the Segments objects, not copies of their
 * loci, so those objects have to outlive the records. The merge steps pick a side by a pair of
 * weights, the first for left and the second for right.
 */
#include "algo/cnv/TNcnvSegments.h"

#include "algo/Algo.h"
#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/CopyNumberKernels.h"
#include "algo/cnv/Segments.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/java_random.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// The locus of entry i of a segmentation's targets.
const IntervalList::Target& locus(const Segments* owner, int32_t i)
{
    return *owner->targets[(size_t)i];
}

// Either way by the weights, the generator's bit 47 on a tie.
bool mergeLeft(std::pair<double, double> w)
{
    if (w.first > w.second)
        return true;
    if (w.first < w.second)
        return false;
    return cnvTieBreakRandom().nextBoolean();
}

// Lets joinSegmentations ask whether a record has exactly the bounds of a copy-number segment;
// both sides of the lookup must build the key here.
std::string segmentKey(const std::string& contig, uint32_t start, uint32_t end)
{
    return contig + ":" + std::to_string(start) + ":" + std::to_string(end);
}

void reportRecords(const char* title, const std::vector<SegmentRecord>& list, size_t firstIndex)
{
    std::string text = title;
    for (size_t i = 0; i < list.size(); ++i)
        appendFormat(text, "%zu: %s %u -> %u\n", i + firstIndex, list[i].contig.c_str(), list[i].start, list[i].end);
    fputs(text.c_str(), stderr);
}

// A debug dump in the run's temporary directory.
void writeDebugFile(const std::string& tempDir, const char* name, const std::string& text)
{
    std::string path;
    FILE* f = Algo::openTempfile(tempDir, name, 0, path);
    if (!f)
        throw RuntimeError(formatError("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !written)
        throw RuntimeError(formatError("Failed to close file %s: %s\n", path.c_str(), strerror(errno)));
}

// Numeric order, ties between equal values by their signed bit patterns.
bool bitLess(double a, double b)
{
    if (a < b)
        return true;
    if (a > b)
        return false;
    // Reached when neither is smaller: -0.0 and 0.0 compare equal, yet the sign bit makes -0.0 the
    // smaller integer. Sorting and searching must share this order.
    int64_t x, y;
    std::memcpy(&x, &a, 8);
    std::memcpy(&y, &b, 8);
    return x < y;
}

// F_S(t) of a sorted list by binary search.
double empiricalCdf(const std::vector<double>& s, double t)
{
    // On a miss lo ends as the number of values below t: for {1, 3, 5} and 4 it moves to 2, giving
    // 2/3.
    int64_t lo = 0, hi = (int64_t)s.size() - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        if (bitLess(s[(size_t)mid], t))
            lo = mid + 1;
        else if (bitLess(t, s[(size_t)mid]))
            hi = mid - 1;
        else
            return (double)(mid + 1) / (double)s.size();
    }
    return (double)lo / (double)s.size();
}

} // namespace

// Makes a record for [start, end) with the index ranges of the targets and sites that fall in it.
// Either piece may be null, which leaves that source without an owner. A negative first index
// stands for nothing found.
SegmentRecord makeSegmentRecord(const std::string& contig, uint32_t start, uint32_t end,
                                const SegmentPiece* copyNumber, const SegmentPiece* site)
{
    SegmentRecord r;
    r.contig = contig;
    r.start = start;
    r.end = end;
    r.length = (int32_t)(end - start);
    r.targetData = copyNumber ? copyNumber->owner : nullptr;
    r.siteData = site ? site->owner : nullptr;
    if (site) {
        for (int32_t i = site->begin; i < site->end; ++i) {
            const uint32_t position = locus(site->owner, i).start;
            // Sites count by their start, so one at end belongs to the next record. The break
            // relies on ascending loci.
            if (position < start)
                continue;
            if (position >= end)
                break;
            if (r.siteFirst < 0)
                r.siteFirst = i;
            r.siteEnd = i + 1;
        }
        r.siteCount = r.siteFirst < 0 ? 0 : r.siteEnd - r.siteFirst;
    }
    if (copyNumber) {
        for (int32_t i = copyNumber->begin; i < copyNumber->end; ++i) {
            const IntervalList::Target& t = locus(copyNumber->owner, i);
            // Targets count by overlap: [180, 220) belongs to both [100, 200) and [200, 300).
            if (t.end <= start)
                continue;
            if (t.start >= end)
                break;
            if (r.targetFirst < 0)
                r.targetFirst = i;
            r.targetEnd = i + 1;
        }
        r.targetCount = r.targetFirst < 0 ? 0 : r.targetEnd - r.targetFirst;
    }
    return r;
}

// b has to be the later of the two, because the result runs from a.start to b.end.
SegmentRecord mergeSegmentRecords(const SegmentRecord& a, const SegmentRecord& b)
{
    if (a.contig != b.contig)
        throw RuntimeError("Cannot merge two segements on two contigs.");
    SegmentRecord r = a;
    r.end = b.end;
    r.length = (int32_t)(b.end - a.start);
    if (!r.targetData)
        r.targetData = b.targetData;
    if (!r.siteData)
        r.siteData = b.siteData;
    auto join = [](int32_t aCount, int32_t aFirst, int32_t bCount, int32_t bFirst, int32_t bEnd, int32_t& count,
                   int32_t& first, int32_t& end) {
        if (aCount > 0 && bCount > 0) {
            end = bEnd;
            // Taken from the range, not summed, so a shared target counts once: indices 3 to 5 and
            // 5 to 7 give 8 - 3 = 5 targets, not 6.
            count = end - first;
        } else if (bCount > 0 || aCount <= 0) {
            first = bFirst;
            end = bEnd;
            count = bCount;
        }
    };
    join(a.targetCount, a.targetFirst, b.targetCount, b.targetFirst, b.targetEnd, r.targetCount, r.targetFirst,
         r.targetEnd);
    join(a.siteCount, a.siteFirst, b.siteCount, b.siteFirst, b.siteEnd, r.siteCount, r.siteFirst, r.siteEnd);
    return r;
}

void finishSegmentRecord(SegmentRecord& r)
{
    const bool targets = r.targetCount > 0 && r.targetData;
    const bool sites = r.siteCount > 0 && r.siteData;
    if (!targets && !sites)
        return;
    // Targets pull the bounds inward, then sites may push them out again. For 100 to 500 with
    // targets spanning 150 to 400 and sites 120 to 451, the record first becomes 150 to 400 and
    // then 120 to 451.
    if (targets) {
        r.start = std::max(r.start, locus(r.targetData, r.targetFirst).start);
        r.end = std::min(r.end, locus(r.targetData, r.targetEnd - 1).end);
        if (sites) {
            r.start = std::min(r.start, locus(r.siteData, r.siteFirst).start);
            r.end = std::max(r.end, locus(r.siteData, r.siteEnd - 1).end);
        }
    } else {
        r.start = locus(r.siteData, r.siteFirst).start;
        r.end = locus(r.siteData, r.siteEnd - 1).end;
    }
}

// Two-sample Kolmogorov-Smirnov statistic, the largest gap between the two cumulative fractions,
// tested at the values of both lists. {1, 3} against {2, 4} gives 0.5, and lists that do not
// overlap give 1. Both lists must hold values, because their sizes are divisors.
double ksStatistic(std::vector<double> x, std::vector<double> y)
{
    std::sort(x.begin(), x.end(), bitLess);
    std::sort(y.begin(), y.end(), bitLess);
    double d = 0;
    for (size_t i = 0; i < x.size(); ++i)
        d = std::max(d, std::fabs((double)(i + 1) / (double)x.size() - empiricalCdf(y, x[i])));
    for (size_t j = 0; j < y.size(); ++j)
        d = std::max(d, std::fabs(empiricalCdf(x, y[j]) - (double)(j + 1) / (double)y.size()));
    return d;
}

// Site indices of the records must also index data.sites and its fraction cache. A record without
// sites gives -1 and -1, which neighbourWeights takes as no preference.
std::pair<double, double> alleleFractionWeights(const AllelicFraction& data, const SegmentRecord& left,
                                                const SegmentRecord& middle, const SegmentRecord& right)
{
    const SegmentRecord* three[3] = {&left, &middle, &right};
    std::vector<double> a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        const SegmentRecord& r = *three[k];
        if (r.siteCount <= 0)
            return {-1, -1};
        for (int32_t i = r.siteFirst; i < r.siteEnd; ++i) {
            const HetSiteCount& site = data.sites[(size_t)i];
            a[k].push_back(AllelicFraction::estimateAltFraction(site.refCount, site.altCount).first);
            b[k].push_back(1 / data.siteFractionCache[(size_t)i]);
        }
    }
    if (a[0].size() >= 2 && a[1].size() >= 2 && a[2].size() >= 2) {
        const double g = ksStatistic(a[0], a[1]);
        const double h = ksStatistic(a[1], a[2]);
        if (std::fabs(g) < 1e-8 && std::fabs(h) < 1e-8)
            return {0.5, 0.5};
        if (std::fabs(g - h) > 0.05 && (g < 0.95 || h < 0.95)) {
            const double nl = (double)a[0].size(), nm = (double)a[1].size(), nr = (double)a[2].size();
            const double o = std::sqrt(nl * nm / (nl + nm));
            const double p = std::sqrt(nr * nm / (nr + nm));
            const double w = h * p + g * o;
            // Each distance is scaled by its sample sizes and counts for the opposite side. With g
            // = 0.2, h = 0.6 and ten sites in each record, left gets 0.6/0.8 = 0.75. w cannot be
            // 0, since g and h differ here.
            return {h * p / w, g * o / w};
        }
    }
    return neighbourSimilarity(b[0], b[1], b[2]);
}

// Same convention as alleleFractionWeights, on the signal values of the targets; signal needs one
// value per target index.
std::pair<double, double> copyRatioWeights(const SegmentRecord& left, const SegmentRecord& middle,
                                           const SegmentRecord& right)
{
    const SegmentRecord* three[3] = {&left, &middle, &right};
    std::vector<double> v[3];
    for (int k = 0; k < 3; ++k) {
        const SegmentRecord& r = *three[k];
        if (r.targetCount <= 0 || !r.targetData)
            return {-1, -1};
        v[k].assign(r.targetData->signal.begin() + r.targetFirst, r.targetData->signal.begin() + r.targetEnd);
    }
    return neighbourSimilarity(v[0], v[1], v[2]);
}

std::pair<double, double> neighbourWeights(const AllelicFraction& data, const SegmentRecord& left,
                                           const SegmentRecord& middle, const SegmentRecord& right)
{
    std::pair<double, double> w = alleleFractionWeights(data, left, middle, right);
    // A weight above 0.55 settles it; 0.52 and 0.48, or -1 and -1, pass the choice on to the next
    // measure.
    if (std::max(w.first, w.second) > 0.55)
        return w;
    w = copyRatioWeights(left, middle, right);
    if (std::max(w.first, w.second) > 0.55)
        return w;
    // The nearer neighbour gets the larger weight: dl = 11 and dr = 89 give 0.89 for left. The + 1
    // keeps two touching neighbours from dividing 0 by 0, and converting to double first gives
    // overlapping records a negative gap instead of a wrapped one.
    const double dr = (double)right.start - (double)middle.end + 1;
    const double dl = (double)middle.start - (double)left.end + 1;
    return {dr / (dl + dr), dl / (dl + dr)};
}

void segmentSNPs(AllelicFraction& data, const std::string& tempDir, bool debug)
{
    std::vector<double> values = data.siteMinorFractions(data.meanBias);
    if (debug) {
        std::string text;
        for (size_t i = 0; i < values.size(); ++i)
            appendFormat(text, "%s\t%u\t%g\n", data.sites[i].contig.c_str(), data.sites[i].position, values[i]);
        writeDebugFile(tempDir, "segmentation_signal", text);
    }
    // Null from here until the new segmentation is ready; records and pieces taken from the old
    // one must not be used afterwards.
    data.snpSegments.reset();
    Segments::Targets loci;
    for (const auto& l : data.siteLoci)
        loci.push_back(l.get());
    auto segments = std::make_unique<Segments>(loci, nullptr);
    // The logarithm drops non-positive values, which would shift every later
    // site index against the site list.
    for (double& v : values)
        v = std::max(v, 1e-10);
    segments->signal = std::move(values);
    // Without sites there is nothing to segment.
    if (segments->count > 0) {
        segments->prepare(true, true);
        segments->segment();
    }
    data.snpSegments = std::move(segments);
    if (debug) {
        std::string text;
        for (const auto& piece : data.snpSegments->segments)
            if (piece->end > piece->begin)
                appendFormat(text, "%s\t%u\t%u\t%d\n", piece->contig.c_str(),
                             locus(data.snpSegments.get(), piece->begin).start,
                             locus(data.snpSegments.get(), piece->end - 1).start, piece->end - piece->begin);
        writeDebugFile(tempDir, "segments", text);
    }
}

// Alternates segmentation and parameter estimation until a set of breakpoints recurs or
// maxIterations is reached. At least one segmentation is made, even with maxIterations at 0, so
// snpSegments is set on return.
void snpSegmentation(AllelicFraction& data, int32_t maxIterations, const std::string& tempDir, bool debug)
{
    std::vector<std::vector<int32_t>> seen;
    for (int32_t j = 0;; ++j) {
        segmentSNPs(data, tempDir, debug);
        std::vector<int32_t> signature;
        const auto& pieces = data.snpSegments->segments;
        for (size_t k = 0; k + 1 < pieces.size(); ++k)
            signature.push_back(pieces[k]->end);
        // A match with any earlier round stops the loop, not just with the previous one: ends {40,
        // 90}, {40, 95}, {40, 90} would otherwise cycle.
        if (std::find(seen.begin(), seen.end(), signature) != seen.end()) {
            segmentSNPs(data, tempDir, debug);
            break;
        }
        seen.push_back(std::move(signature));
        if (j + 1 >= maxIterations)
            break;
        data.estimateParameters();
    }
    if (debug) {
        std::string text = "SNP segmentation result:\n";
        const Segments* owner = data.snpSegments.get();
        for (size_t k = 0; k < owner->segments.size(); ++k) {
            const SegmentPiece& p = *owner->segments[k];
            if (p.end > p.begin)
                appendFormat(text, "%zu: %s %u -> %u\n", k, p.contig.c_str(), locus(owner, p.begin).start,
                             locus(owner, p.end - 1).end);
        }
        fputs(text.c_str(), stderr);
    }
}

namespace {

struct Event {
    std::string contig;
    uint32_t position;
    int source;   // 0 copy number, 1 allele fraction
    bool start;
    const SegmentPiece* segment;   // the segment an event starts
};

// Start and end events of a segmentation's segments; an end meeting the next
// start becomes that start.
void addEvents(std::vector<Event>& events, const Segments& owner, int source, std::set<std::string>* keys)
{
    const size_t first = events.size();
    for (const auto& piece : owner.segments) {
        if (piece->end <= piece->begin)
            continue;
        const uint32_t start = locus(&owner, piece->begin).start;
        const uint32_t end = locus(&owner, piece->end - 1).end;
        if (events.size() > first && events.back().contig == piece->contig && events.back().position == start &&
            !events.back().start) {
            events.back().start = true;
            events.back().segment = piece.get();
        } else {
            events.push_back({piece->contig, start, source, true, piece.get()});
        }
        events.push_back({piece->contig, end, source, false, nullptr});
        if (keys)
            keys->insert(segmentKey(piece->contig, start, end));
    }
}

} // namespace

// Sweeps the events by position, keeping in current the open segment of either source, and makes
// records from the stretches between neighbouring events. A second pass folds leftover middles
// into a neighbour.
std::vector<SegmentRecord> joinSegmentations(const AllelicFraction& data, const Segments& cnvSegments, bool debug)
{
    std::vector<Event> events;
    std::set<std::string> keys;
    addEvents(events, cnvSegments, 0, &keys);
    if (data.snpSegments)
        addEvents(events, *data.snpSegments, 1, nullptr);
    // Stable: at one position copy-number events come first, each source in
    // segment order.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        // Contigs are compared as text, so 10 comes before 2, and the joined list keeps that
        // order.
        const int c = a.contig.compare(b.contig);
        return c != 0 ? c < 0 : a.position < b.position;
    });
    std::vector<SegmentRecord> joined;
    const SegmentPiece* current[2] = {nullptr, nullptr};
    for (size_t v = 0; v + 1 < events.size(); ++v) {
        const Event& e = events[v];
        const Event& next = events[v + 1];
        if (e.contig != next.contig)
            continue;
        current[e.source] = e.segment;
        // Events at one position take effect together before a stretch is cut, so no record has
        // zero length.
        if (next.position == e.position) {
            current[next.source] = next.segment;
            continue;
        }
        if (!current[0] && !current[1])
            continue;
        SegmentRecord candidate = makeSegmentRecord(e.contig, e.position, next.position, current[0], current[1]);
        if (candidate.targetCount == 0 && candidate.siteCount == 0)
            continue;
        if (current[0] && !current[1]) {
            // The tail of a copy-number segment after its sites have ended goes to the record
            // before it.
            if (e.source == 1 && next.source == 0 && !next.start && !joined.empty() &&
                joined.back().contig == e.contig) {
                joined.back() = mergeSegmentRecords(joined.back(), candidate);
                continue;
            }
            // The head before the sites begin is joined with the stretch that follows. For copy
            // number 100-1000 and sites 300-900, 100-300 and 300-900 merge here, then the tail
            // 900-1000 is added by the branch above, leaving one record, 100-1000.
            if (e.source == 0 && next.source == 1 && v + 2 < events.size() && events[v + 2].contig == e.contig &&
                events[v + 2].position != next.position) {
                const SegmentRecord second =
                    makeSegmentRecord(e.contig, next.position, events[v + 2].position, current[0], next.segment);
                candidate = mergeSegmentRecords(candidate, second);
                // The next event is used up here, so its change to current is made by hand and the
                // loop steps over it.
                current[1] = next.segment;
                ++v;
            }
        }
        joined.push_back(std::move(candidate));
    }
    if (debug)
        reportRecords("Merged segments:", joined, 1);
    for (size_t v = 1; v + 1 < joined.size();) {
        SegmentRecord& left = joined[v - 1];
        const SegmentRecord& middle = joined[v];
        SegmentRecord& right = joined[v + 1];
        // A middle stays if it has sites, is an exact copy-number segment or lies at a contig's
        // edge. The first and last records are never middles.
        if (left.contig != middle.contig || middle.contig != right.contig || middle.siteCount > 0 ||
            keys.count(segmentKey(middle.contig, middle.start, middle.end))) {
            ++v;
            continue;
        }
        if (mergeLeft(neighbourWeights(data, left, middle, right))) {
            left = mergeSegmentRecords(left, middle);
            joined.erase(joined.begin() + (ptrdiff_t)v);
            // The grown left record is now a candidate itself, so the index steps back to it, but
            // not below 1, where a left neighbour exists.
            v = std::max<size_t>(v - 1, 1);
        } else {
            // After the erase the grown right record sits at v and is examined next.
            right = mergeSegmentRecords(middle, right);
            joined.erase(joined.begin() + (ptrdiff_t)v);
        }
    }
    if (debug)
        reportRecords("Merged segments after removing spurious middles:", joined, 1);
    return joined;
}

std::vector<SegmentRecord> mergeSmallSegments(const AllelicFraction& data, std::vector<SegmentRecord> list,
                                              int32_t minTargets, bool debug)
{
    // An erase moves the following record to g, so g advances only past records that are kept, and
    // a grown right neighbour is tested again.
    for (size_t g = 0; g < list.size();) {
        if (list[g].targetCount >= minTargets) {
            ++g;
            continue;
        }
        // Neighbours on other contigs do not count, so a record alone on its contig stays, however
        // few targets it has.
        const bool before = g > 0 && list[g - 1].contig == list[g].contig;
        const bool after = g + 1 < list.size() && list[g + 1].contig == list[g].contig;
        if (before) {
            if (after && !mergeLeft(neighbourWeights(data, list[g - 1], list[g], list[g + 1]))) {
                list[g + 1] = mergeSegmentRecords(list[g], list[g + 1]);
                list.erase(list.begin() + (ptrdiff_t)g);
                continue;
            }
            list[g - 1] = mergeSegmentRecords(list[g - 1], list[g]);
            list.erase(list.begin() + (ptrdiff_t)g);
            // Back to the grown record when it had the choice.
            if (after)
                --g;
        } else if (after) {
            list[g + 1] = mergeSegmentRecords(list[g], list[g + 1]);
            list.erase(list.begin() + (ptrdiff_t)g);
        } else {
            ++g;
        }
    }
    if (debug)
        reportRecords("After merging small segments:", list, 0);
    return list;
}
