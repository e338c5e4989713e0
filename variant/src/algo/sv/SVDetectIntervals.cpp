/*
 * Takes paired breakpoints through to output records. In read-pair mode the two
 * GenerateIntervalsFromConnectedBNDs overloads only file search windows, leaving the candidates to
 * be decided by the resolve functions from their pair counts; otherwise the overloads score and
 * write at once. What ties the paths together is whether a point is active: writing a candidate
 * deactivates both of its points, and a later candidate that needs one of them is skipped. The
 * iteration order of the maps therefore decides which of several candidates sharing a point is
 * kept.
 */
#include "algo/sv/SVDetect.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algo/sv/PackedBases.h"
#include "algo/sv/SVReadPair.h"
#include "algo/sv/SVRecordLines.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Stands for a value that does not exist, such as the distance between ends on different contigs.
constexpr double kNone = 2147483647.0;

// The support must be above zero. Both operands are converted first to keep the fraction: a sum of
// 95 over 4 reads gives 23.75.
double meanMapq(const PointMtStruct& p) { return double(p.mapqSum) / double(p.support); }

// Second index into the range vectors; any orientation other than 'L' counts as 1.
unsigned direction(const PointMtStruct& p) { return p.orient == 'L' ? 0 : 1; }

// Lower bounds are clamped at 0; upper bounds are not limited to the contig's length.
struct Window {
    uint32_t lo, up;
};

// The read-side window of a breakend's record.
Window breakendWindow(char orient, uint32_t x, int reach)
{
    // Position 1000 gives 979 to 1499. Positions up to 20 take 0 directly, because the unsigned
    // subtraction would wrap.
    if (orient == 'L')
        return {x <= 20 ? 0 : x - 21, x + 499};
    // Signed 64-bit arithmetic lets the start go below zero before it is clamped. With a reach of
    // 100, position 1000 gives 399 to 1019, and position 500 gives 0 to 519.
    const int64_t back = int64_t(reach) + 500;
    return {int64_t(x) - 1 < back ? 0 : uint32_t(int64_t(x) - 1 - back), x + 19};
}

// The same for an insertion: one base later on the non-'L' side.
Window insertionWindow(char orient, uint32_t x, int reach)
{
    if (orient == 'L')
        return {x <= 20 ? 0 : x - 21, x + 499};
    const int64_t back = int64_t(reach) + 500;
    // With a reach of 100, position 1000 gives 400 to 1020.
    return {int64_t(x) < back ? 0 : uint32_t(int64_t(x) - back), x + 20};
}

// The assertion texts name the bounds.
void checkWindows(const Window& w1, const Window& w2)
{
    const uint32_t LoBound1 = w1.lo, UpBound1 = w1.up, LoBound2 = w2.lo, UpBound2 = w2.up;
    // Fails when an upper bound has wrapped: an 'L' record at 4,294,967,000 would get an upper
    // bound of 203.
    ALWAYS_ASSERT(UpBound1>=LoBound1);
    ALWAYS_ASSERT(UpBound2>=LoBound2);
}

char referenceBase(FAHandle* ref, const char* contig, uint32_t pos)
{
    char c;
    // Positions are 1-based and the fetch takes a 0-based half-open range, so position 1 reads
    // from 0 to 1. Without a handle, at position 0 or on a failed fetch the result is 0, and the
    // callers fall back to a base of the record itself.
    if (ref && pos > 0 && ref->fetch(contig, pos - 1, pos, &c) == 1)
        return c;
    return 0;
}

void writeInsertionLine(SvRecordOut out, const char* contig, uint32_t pos, int counter, char ref, int qual,
                        const std::string& filter, const PointMtStruct& p1, const PointMtStruct& p2)
{
    const char* type = svTypeTable().ins;
    // Depth not explained by the supporting reads, summed over both points. Depths 30 and 28 with
    // supports 6 and 5 give 47; a negative result becomes 0.
    const int64_t refDepth = std::max<int64_t>(int64_t(p1.depth) + p2.depth - p1.support - p2.support, 0);
    const int n = fprintf(out.file, "%s\t%d\tins_%d\t%c\t<%s>\t%d\t%s\tSVTYPE=%s;SOMATIC\tGT:AD\t./.:%d,%d%s\n", contig,
                          int(pos), counter, ref, type, qual, filter.c_str(), type, int(refDepth),
                          int(p1.support + p2.support), out.normalColumn ? "\t./.:." : "");
    // The stream is buffered, so a failed write may surface only on a later line or when the file
    // is closed.
    if (n < 0)
        throw RuntimeError(formatError("Failed to write structural-variant records: %s\n", strerror(errno)));
}

// The insertion score, its terms added in the order the records' QUAL
// depends on.
double insertionScore(const PointMtStruct& r1, const PointMtStruct& r2, const std::array<ScoreTriple, 10>& t,
                      double normal1, double normal2, double tumor)
{
    // The weaker of the two points sets the MapQ, anchor, clip and support terms, so one strong
    // side cannot make up for a poor one. Both counts passed as normal1 and normal2 are weighed by
    // the same triple t[3].
    return scoreTerm(t[0], std::min(meanMapq(r1), meanMapq(r2))) +
           scoreTerm(t[1], double(std::min(r1.anchorLen, r2.anchorLen))) +
           scoreTerm(t[9], double(std::min(r1.clipLen, r2.clipLen))) + scoreTerm(t[3], normal1) +
           scoreTerm(t[3], normal2) + tumor + scoreTerm(t[7], double(std::min(r1.support, r2.support))) +
           scoreTerm(t[8], std::abs(double(r1.pos) - double(r2.pos))) / 10;
}

// Registration when asked, REF bases and the mate lines of a scored breakend.
void writeScoredBreakend(const BNDIndex& b, const char* name1, const char* name2, double s, bool registered,
                         IntervalMaps& intervals, FAHandle* ref, SvRecordOut out, double passThreshold,
                         unsigned& counter)
{
    const PointMtStruct& r1 = *b.point1;
    const PointMtStruct& r2 = *b.point2;
    // Each end is registered on its own contig under its own orientation; the caller has already
    // compared the score with the threshold.
    if (registered) {
        registerInterval(intervals, r1.orient, name1, b.pos1);
        registerInterval(intervals, r2.orient, name2, b.pos2);
    }
    char ref1 = referenceBase(ref, name1, b.pos1);
    // Without a reference base, the REF column takes the base at index clipLen of the record's
    // packed sequence, whatever the orientation.
    if (!ref1)
        ref1 = decodePackedBase(r1.bases, r1.clipLen, r1.orient);
    char ref2 = referenceBase(ref, name2, b.pos2);
    if (!ref2)
        ref2 = decodePackedBase(r2.bases, r2.clipLen, r2.orient);
    writeBreakendPair(out, r1.orient == 'L', r2.orient == 'R', b.insSeq1, b.insSeq2, name1, name2, b.pos1, s,
                      passThreshold, b.pos2, ref1, ref2, r1.support, r1.depth, r2.support, r2.depth, counter);
}

// QUAL, registration, REF and the line of a scored insertion candidate.
void writeScoredInsertion(const BNDIndex& b, const std::string& name, double s, bool registration,
                          double registrationThreshold, double passThreshold, IntervalMaps& intervals, SvRecordOut out,
                          FAHandle* ref, int& counter)
{
    const PointMtStruct& r1 = *b.point1;
    const PointMtStruct& r2 = *b.point2;
    // Rounds to the nearest integer, so 29.5 becomes 30; zero and negative scores become 0.
    const int qual = s <= 0 ? 0 : int(s + 0.5);
    // Compares rounded values, so a score of 29.6 meets a threshold of 30.0. The record is written
    // whether or not it is registered.
    if (registration && qual >= int(registrationThreshold + 0.5)) {
        // An insertion has a single place, so both orientations are registered at pos1.
        registerInterval(intervals, r1.orient, name, b.pos1);
        registerInterval(intervals, r2.orient, name, b.pos1);
    }
    char base = referenceBase(ref, name.c_str(), b.pos1);
    if (!base)
        base = r1.orient == 'L' ? decodePackedBase(r1.bases, r1.clipLen, 'L')
                                : decodePackedBase(r1.bases, uint32_t(r1.anchorLen) + r1.clipLen - 1, 'R');
    const QualFilter qf = svQualFilter(qual, passThreshold);
    writeInsertionLine(out, name.c_str(), b.pos1, counter, base, qual, qf.filter, r1, r2);
    // Raised after the write, so a failed line uses up no number.
    counter += 1;
}

} // namespace

RPRangeVectors GenerateIntervalsFromConnectedBNDs(const JunctionMap& map, std::vector<PMUGroup>& groups,
                                                  int pairendMode, int reach, bool registration, int scoreFlag,
                                                  const QualScore& model, double registrationThreshold,
                                                  IntervalMaps& intervals, SvRecordOut out, FAHandle* ref,
                                                  double passThreshold, Locus& span,
                                                  const std::vector<const Contig*>& contigs, unsigned& counter)
{
    RPRangeVectors ranges = makeRangeVectors();
    for (const auto& [name, byKey] : map) {
        for (const auto& [key, list] : byKey) {
            for (const std::unique_ptr<BNDIndex>& bp : list) {
                BNDIndex& b = *bp;
                PointMtStruct& r1 = *b.point1;
                PointMtStruct& r2 = *b.point2;
                // An earlier candidate or step has already used one of the points.
                if (!isPointActive(r1, groups) || !isPointActive(r2, groups))
                    continue;
                if (pairendMode != 0) {
                    const Window w1 = breakendWindow(r1.orient, r1.pos, reach);
                    const Window w2 = breakendWindow(r2.orient, r2.pos, reach);
                    checkWindows(w1, w1);
                    // Row 0 takes pairs of opposite orientation ('L' with 'R', either way round),
                    // row 1 pairs of equal orientation. Row 2 is kept for insertions.
                    const unsigned row = (r1.orient == 'L') == (r2.orient == 'R') ? 0 : 1;
                    // Filed under the start of the first end's window, with the second window as
                    // the place to look for mates. The entry keeps a pointer to the candidate, so
                    // the map must outlive the ranges.
                    ranges[row][direction(r1)][b.contig1][w1.lo].push_back({w1.up, w2.lo, w2.up, &b});
                    span = std::max<Locus>(span, w1.up - w1.lo);
                    // Both points stay active, so the decision is still open for
                    // resolveBreakendCandidates.
                    continue;
                }
                // Happens before scoring, so even a low-scoring candidate uses up its points.
                deactivatePoint(r1, groups);
                deactivatePoint(r2, groups);
                const char* name1 = contigs.at(b.contig1)->name;
                const char* name2 = contigs.at(b.contig2)->name;
                const double dist =
                    b.contig1 == b.contig2 ? std::abs(double(b.pos2) - double(b.pos1)) : kNone;
                // No pairs have been counted on this path, so the normal count is 0 and the tumor
                // count is kNone; resolveBreakendCandidates puts the real counts in these two
                // places.
                const double s = model.evaluate(
                    scoreFlag, {std::min(meanMapq(r1), meanMapq(r2)), double(std::min(r1.anchorLen, r2.anchorLen)),
                                double(std::min(b.rightLen, b.leftLen)), 0, kNone, kNone, dist,
                                double(std::min(r1.support, r2.support)), double(b.shift)});
                const bool registered = registration && int(s + 0.5) >= int(registrationThreshold + 0.5);
                writeScoredBreakend(b, name1, name2, s, registered, intervals, ref, out, passThreshold, counter);
            }
        }
    }
    return ranges;
}

void GenerateIntervalsFromConnectedBNDs(const InsertionMap& map, int pairendMode, SvRecordOut out,
                                        std::vector<PMUGroup>& groups, IntervalMaps& intervals, bool registration,
                                        RPRangeVectors& ranges, const QualScore& model, double passThreshold,
                                        int& counter, int reach, double registrationThreshold, FAHandle* ref,
                                        Locus& span)
{
    const auto& t = model.t;
    for (const auto& [name, byKey] : map) {
        for (const auto& [key, list] : byKey) {
            for (const BNDIndex& cb : list) {
                // The range entries need a pointer that can be written through, although the map
                // is passed as const. This relies on the caller's map not being a const object.
                BNDIndex& b = const_cast<BNDIndex&>(cb);
                PointMtStruct& r1 = *b.point1;
                PointMtStruct& r2 = *b.point2;
                if (!isPointActive(r1, groups) || !isPointActive(r2, groups))
                    continue;
                if (pairendMode != 0) {
                    const uint32_t u = b.pos1;
                    const Window w1 = insertionWindow(r1.orient, u, reach);
                    const Window w2 = insertionWindow(r2.orient, u, reach);
                    checkWindows(w1, w2);
                    // Unlike breakends, an insertion is filed twice, once from each side, each
                    // entry naming the other side's window as the mate window. Both windows are
                    // built from pos1.
                    ranges[2][direction(r1)][b.contig1][w1.lo].push_back({w1.up, w2.lo, w2.up, &b});
                    span = std::max<Locus>(span, w1.up - w1.lo);
                    ranges[2][direction(r2)][b.contig1][w2.lo].push_back({w2.up, w1.lo, w1.up, &b});
                    span = std::max<Locus>(span, w2.up - w2.lo);
                    continue;
                }
                deactivatePoint(r1, groups);
                deactivatePoint(r2, groups);
                // No pairs were counted: the normal terms take 0 and both tumor sides their full credit.
                const double tumor = std::max(scoreTerm(t[4], double(2147483647 / 10)), scoreTerm(t[5], -kNone));
                // Both pair counts are 0, and the same tumor credit stands for both sides.
                const double s = insertionScore(r1, r2, t, 0, 0, std::min(tumor, tumor));
                writeScoredInsertion(b, name, s, registration, registrationThreshold, passThreshold, intervals, out,
                                     ref, counter);
            }
        }
    }
}

double scoreInsertionCandidate(const BNDIndex& b, const QualScore& model)
{
    const auto& t = model.t;
    // A floor for each side's tumor credit, so a side with few pairs never scores below this term.
    const double none = scoreTerm(t[5], -kNone);
    // leftLen and rightLen act as the pair counts of the two sides. Each is divided by 10 before
    // scoring, and the weaker side's credit is the one that counts.
    return insertionScore(*b.point1, *b.point2, t, b.normalPairs, b.tumorPairs,
                          std::min(std::max(scoreTerm(t[4], double(b.leftLen / 10)), none),
                                   std::max(scoreTerm(t[4], double(b.rightLen / 10)), none)));
}

void resolveInsertionCandidates(InsertionMap& map, SvRecordOut out, std::vector<PMUGroup>& groups,
                                IntervalMaps& intervals, const QualScore& model, int& counter,
                                unsigned minReadPairSupport, double passThreshold, double registrationThreshold,
                                FAHandle* ref, bool gate)
{
    for (auto& [name, byKey] : map) {
        for (auto& [key, list] : byKey) {
            for (BNDIndex& b : list) {
                PointMtStruct& r1 = *b.point1;
                PointMtStruct& r2 = *b.point2;
                if (!isPointActive(r1, groups) || !isPointActive(r2, groups))
                    continue;
                // With the gate on, at most one pair may be counted in tumorPairs and normalPairs
                // together, and each side must reach minReadPairSupport. With a minimum of 3,
                // sides of 4 and 3 pass with a sum of 1 but not with 2. Rejected candidates leave
                // their points active.
                if (gate && (uint64_t(b.tumorPairs) + b.normalPairs > 1 || b.rightLen < minReadPairSupport ||
                             b.leftLen < minReadPairSupport))
                    continue;
                deactivatePoint(r1, groups);
                deactivatePoint(r2, groups);
                // Registration is always requested here, but the score must still reach the
                // threshold.
                writeScoredInsertion(b, name, scoreInsertionCandidate(b, model), true, registrationThreshold,
                                     passThreshold, intervals, out, ref, counter);
            }
        }
    }
}

void resolveBreakendCandidates(JunctionMap& map, std::vector<PMUGroup>& groups, int minGap, int maxGap,
                               int isizeMargin, int scoreFlag, const QualScore& model, IntervalMaps& intervals,
                               double registrationThreshold, double passThreshold, SvRecordOut out, FAHandle* ref,
                               bool gate, const std::vector<const Contig*>& contigs, unsigned& counter)
{
    for (auto& [name, byKey] : map) {
        for (auto& [key, list] : byKey) {
            for (std::unique_ptr<BNDIndex>& bp : list) {
                BNDIndex& b = *bp;
                PointMtStruct& r1 = *b.point1;
                PointMtStruct& r2 = *b.point2;
                if (!isPointActive(r1, groups) || !isPointActive(r2, groups))
                    continue;
                const char* name1 = contigs.at(b.contig1)->name;
                const char* name2 = contigs.at(b.contig2)->name;
                // Decided by name, so two indexes that lead to the same contig name count as one
                // contig.
                const bool sameContig = strcmp(name1, name2) == 0;
                bool local = false;
                if (gate) {
                    if (sameContig && (r1.orient == 'L') == (r2.orient == 'R')) {
                        const PointMtStruct& right = r1.orient == 'L' ? r2 : r1;
                        const PointMtStruct& left = r1.orient == 'L' ? r1 : r2;
                        // Signed distance from the other record to the 'L' record; it is negative
                        // when the 'L' record lies first.
                        const int64_t d = int64_t(left.pos) - int64_t(right.pos);
                        // The margin widens the gap range on both sides: gaps of 100 to 500 with a
                        // margin of 50 accept 50 to 550.
                        local = d >= int64_t(minGap) - isizeMargin && d <= int64_t(maxGap) + isizeMargin;
                    }
                    // A local pair may pass without tumor pairs; any other candidate needs at
                    // least one.
                    if (!local && b.tumorPairs == 0)
                        continue;
                }
                // Done only after the gate, so a rejected candidate leaves its points free for
                // others.
                deactivatePoint(r1, groups);
                deactivatePoint(r2, groups);
                const double dist = sameContig ? std::abs(double(b.pos2) - double(b.pos1)) : kNone;
                const double s = model.evaluate(
                    scoreFlag, {std::min(meanMapq(r1), meanMapq(r2)), double(std::min(r1.anchorLen, r2.anchorLen)),
                                double(std::min(b.rightLen, b.leftLen)), double(b.normalPairs),
                                double(b.tumorPairs), kNone, dist, double(std::min(r1.support, r2.support)),
                                double(b.shift)});
                // Intervals are registered only in a gated pass and only for candidates that are
                // not local; the record is written in either case.
                writeScoredBreakend(b, name1, name2, s,
                                    gate && !local && int(s + 0.5) >= int(registrationThreshold + 0.5), intervals,
                                    ref, out, passThreshold, counter);
            }
        }
    }
}
