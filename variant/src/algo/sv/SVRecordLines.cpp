/*
 * Turns structural-variant candidates into VCF text: the header, paired breakend lines, insertion
 * lines and imprecise lines, plus the parser for a list of type names. writeSvHeader comes first,
 * because the SvRecordOut it returns tells the record writers whether to fill a normal column. The
 * emitSupported functions walk candidate maps, keep those whose points are still active and have
 * read pairs near enough, and hand them on to be scored and written. Writing a scored candidate
 * deactivates its two points in the shared groups, so map order decides which of two candidates
 * sharing a point is kept. Counters passed by reference carry the ID numbering from call to call.
 */
#include "algo/sv/SVRecordLines.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "algo/sv/SVJunctions.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Stands for "no read pair on that side" in distances and for the span of a junction across
// contigs. It is the largest signed 32-bit value, so a test of the form distance < limit fails for
// limits up to that value.
constexpr uint32_t kNone = 2147483647;

// Throws on a short write. Writers advance their counter after this call, so a failed write does
// not use up an ID.
void writeText(FILE* f, const std::string& text)
{
    if (fwrite(text.data(), 1, text.size(), f) != text.size())
        throw RuntimeError(formatError("Failed to write structural-variant records: %s\n", strerror(errno)));
}

// printf into a string of whatever length the line needs.
std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* fmt, ...)
{
    va_list ap, copy;
    va_start(ap, fmt);
    va_copy(copy, ap);
    // The first pass measures the length without storing anything. It consumes its argument list,
    // which is why it works on a copy and leaves ap for the second pass. A formatting failure
    // gives a negative n, clamped to an empty string.
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string s(size_t(std::max(n, 0)), '\0');
    vsnprintf(s.data(), s.size() + 1, fmt, ap);
    va_end(ap);
    return s;
}

// The filler must have as many subfields as the line's FORMAT: this one goes with GT:AD, gtSuffix
// with plain GT. Counts are written in the tumor column, so the normal one holds missing values.
const char* gtAdSuffix(SvRecordOut out) { return out.normalColumn ? "\t./.:." : ""; }
const char* gtSuffix(SvRecordOut out) { return out.normalColumn ? "\t./." : ""; }

// Reads at the position that do not support the variant. The subtraction is done in signed 64 bits
// because support may exceed depth: 10 - 12 gives 0 here, where unsigned arithmetic would wrap to
// 4294967294.
int64_t refDepth(uint32_t depth, uint32_t support) { return std::max<int64_t>(int64_t(depth) - int64_t(support), 0); }

// The reference base at 1-based pos, or 0 when there is none.
char referenceBase(FAHandle* ref, const char* contig, uint32_t pos)
{
    if (!ref || pos == 0)
        return 0;
    char c;
    // fetch takes a 0-based half-open range, so position 100 becomes 99 to 100. Anything but
    // exactly one base counts as no base, and callers then use their own fallback.
    return ref->fetch(contig, pos - 1, pos, &c) == 1 ? c : 0;
}

char referenceBase(FAHandle* ref, const std::vector<std::string>& contigNames, uint32_t contig, uint32_t pos)
{
    // A contig index past the list yields 0 like a missing base, so the caller's fallback covers
    // it too.
    return contig < contigNames.size() ? referenceBase(ref, contigNames[contig].c_str(), pos) : 0;
}

// Needs a nonzero support, since 0 / 0 is NaN here and raises no error. A sum of 90 over 4 reads
// gives 22.5.
double meanMapq(const PointMtStruct& p) { return double(p.mapqSum) / double(p.support); }

uint32_t insertionDistanceBelow(const IntervalMaps& maps, const std::string& contig, uint32_t p)
{
    return readPairDistance(maps, 'R', contig, p);
}

uint32_t insertionDistanceAbove(const IntervalMaps& maps, const std::string& contig, uint32_t p)
{
    return readPairDistance(maps, 'L', contig, p);
}

} // namespace

SvRecordOut writeSvHeader(FILE* f, bool synMode, double threshold, const std::vector<Contig>& contigs,
                          const std::string& tumor, const std::string& normal)
{
    std::string h = synMode ? svTypeTable().headerSyn : svTypeTable().headerBnd;
    // Records below the threshold carry this filter: declared so readers need not guess.
    const int t = int(threshold + 0.5);
    h += printed("##FILTER=<ID=q%d,Description=\"Score below %d\">\n", t, t);
    for (const Contig& c : contigs) {
        if (strcmp(c.name, "NO_COOR") == 0)
            continue;
        // A contig whose end is the largest 32-bit value is declared without a length.
        h += c.end == 4294967295u ? printed("##contig=<ID=%s>\n", c.name)
                                  : printed("##contig=<ID=%s,length=%u>\n", c.name, c.end);
    }
    h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + tumor;
    if (!normal.empty())
        h += "\t" + normal;
    h += "\n";
    writeText(f, h);
    // The normal column exists exactly when a normal name was given. Record writers must use this
    // value, or their lines would have a different number of columns from the header.
    return SvRecordOut{f, !normal.empty()};
}

QualFilter svQualFilter(double score, double threshold)
{
    // Both values are rounded before they are compared, so the filter agrees with the printed
    // QUAL. With a threshold of 30, a score of 29.5 prints 30 and passes, while 29.4 prints 29 and
    // gets q30.
    const int q = int(score + 0.5), t = int(threshold + 0.5);
    return {q, q >= t ? std::string("PASS") : printed("q%d", t)};
}

void writeBreakendPair(SvRecordOut out, bool joinLeft1, bool clipRight2, const std::string& insert1,
                       const std::string& insert2, const char* contig1, const char* contig2, uint32_t pos1,
                       double score, double threshold, uint32_t pos2, char ref1, char ref2, uint32_t support1,
                       uint32_t depth1, uint32_t support2, uint32_t depth2, unsigned& counter)
{
    const unsigned n = counter;
    // The bracket on each line depends on the other end's side, while the place of the base and
    // insert depends on the line's own side. With both flags false, A at chr1:100 and G at
    // chr2:200 give "A[chr2:200[" and "]chr1:100]G"; with both true they give "]chr2:200]A" and
    // "G[chr1:100[".
    const char b1 = clipRight2 ? ']' : '[';
    const char b2 = joinLeft1 ? '[' : ']';
    const std::string alt1 = joinLeft1 ? printed("%c%s:%d%c%s%c", b1, contig2, int(pos2), b1, insert1.c_str(), ref1)
                                       : printed("%c%s%c%s:%d%c", ref1, insert1.c_str(), b1, contig2, int(pos2), b1);
    const std::string alt2 = clipRight2 ? printed("%c%s%c%s:%d%c", ref2, insert2.c_str(), b2, contig1, int(pos1), b2)
                                        : printed("%c%s:%d%c%s%c", b2, contig1, int(pos1), b2, insert2.c_str(), ref2);
    const QualFilter qf = svQualFilter(score, threshold);
    const char* fmt = "%s\t%d\tbnd_%u\t%c\t%s\t%d\t%s\tSVTYPE=BND;MATEID=bnd_%u;SOMATIC\tGT:AD\t./.:%d,%d%s\n";
    writeText(out.file, printed(fmt, contig1, int(pos1), n, ref1, alt1.c_str(), qf.qual, qf.filter.c_str(), n + 1,
                                int(refDepth(depth1, support1)), int(support1), gtAdSuffix(out)));
    writeText(out.file, printed(fmt, contig2, int(pos2), n + 1, ref2, alt2.c_str(), qf.qual, qf.filter.c_str(), n,
                                int(refDepth(depth2, support2)), int(support2), gtAdSuffix(out)));
    // A pair takes two numbers, each line naming the other as MATEID: a counter of 6 yields bnd_6
    // and bnd_7 and leaves 8.
    counter = n + 2;
}

void emitBreakendPair(BNDIndex& j, SvRecordOut out, uint32_t d, std::vector<PMUGroup>& groups, const QualScore& model,
                      int flag, FAHandle* ref, const std::vector<std::string>& contigNames, double threshold,
                      unsigned& counter)
{
    PointMtStruct& p1 = *j.point1;
    PointMtStruct& p2 = *j.point2;
    // Both points are spent before the pair is written, so later junctions that share one fail the
    // isPointActive test.
    deactivatePoint(p1, groups);
    deactivatePoint(p2, groups);
    // The positions are unsigned, so they are converted to double before subtracting; pos1 may lie
    // above pos2.
    const double span = j.contig1 == j.contig2 ? std::abs(double(j.pos2) - double(j.pos1)) : double(kNone);
    // The values are positional, so their order must stay in step with the model. Where both sides
    // have a value the smaller is used, which makes the weaker side set the score.
    const double s = model.evaluate(flag, {std::min(meanMapq(p1), meanMapq(p2)),
                                           double(std::min(p1.anchorLen, p2.anchorLen)),
                                           double(std::min(j.rightLen, j.leftLen)), 0, 0, double(d), span,
                                           double(std::min(p1.support, p2.support)), double(j.shift)});
    char ref1 = referenceBase(ref, contigNames, j.contig1, j.pos1);
    // Without a reference base, the base is decoded from the clipped record's own packed sequence,
    // so the line can be written without a reference.
    if (!ref1)
        ref1 = decodePackedBase(p1.bases, p1.clipLen, p1.orient);
    char ref2 = referenceBase(ref, contigNames, j.contig2, j.pos2);
    if (!ref2)
        ref2 = decodePackedBase(p2.bases, p2.clipLen, p2.orient);
    writeBreakendPair(out, p1.orient == 'L', p2.orient == 'R', j.insSeq1, j.insSeq2, contigNames.at(j.contig1).c_str(),
                      contigNames.at(j.contig2).c_str(), j.pos1, s, threshold, j.pos2, ref1, ref2, p1.support, p1.depth,
                      p2.support, p2.depth, counter);
}

void writeClipHitBreakends(SvRecordOut out, const PointMtStruct& p, const char* contig, const char* mateContig,
                           uint32_t matePos, bool mateRight, FAHandle* ref, unsigned& counter)
{
    const uint32_t pos = pointSidePosition(p);
    char ref1 = referenceBase(ref, contig, pos);
    if (!ref1)
        ref1 = decodePackedBase(p.bases, p.clipLen, p.orient);
    char ref2 = referenceBase(ref, mateContig, matePos);
    // The mate end has no record of its own to decode a base from, unlike the near end.
    if (!ref2)
        ref2 = 'N';
    // One clipped record backs both ends, so its support and depth appear on both lines. The fixed
    // score of 100 against 30 makes QUAL 100 and FILTER PASS.
    writeBreakendPair(out, p.orient == 'L', mateRight, std::string(), std::string(), contig, mateContig, pos, 100.0,
                      30.0, matePos, ref1, ref2, p.support, p.depth, p.support, p.depth, counter);
}

// Distance from p to the nearest key on the side the orientation looks to: 'L' searches upward in
// map 1, other values downward in map 0. With keys 100 and 250 in both maps and p = 200, 'L' gives
// 50 and 'R' gives 100. A key equal to p counts for both and gives 0.
uint32_t readPairDistance(const IntervalMaps& maps, char orient, const std::string& contig, uint32_t p)
{
    const auto& entry = maps.at(orient == 'L' ? 1 : 0);
    const auto c = entry.find(contig);
    if (c == entry.end())
        return kNone;
    if (orient == 'L') {
        const auto it = c->second.lower_bound(p);
        return it == c->second.end() ? kNone : it->first - p;
    }
    auto it = c->second.upper_bound(p);
    // No key is at or below p, and stepping back from begin() would be undefined.
    if (it == c->second.begin())
        return kNone;
    return p - (--it)->first;
}

void emitSupportedBreakends(JunctionMap& junctions, SvRecordOut out, const IntervalMaps& maps, uint32_t limit,
                            std::vector<PMUGroup>& groups, const QualScore& model, int flag, FAHandle* ref,
                            const std::vector<std::string>& contigNames, double threshold, unsigned& counter)
{
    for (auto& [contig, byPos] : junctions) {
        for (auto& [pos, list] : byPos) {
            for (const std::unique_ptr<BNDIndex>& j : list) {
                // Activity is tested again for each junction because an emission earlier in this
                // same loop may have spent one of its points. Junctions with a nonzero tumorPairs
                // are passed over.
                if (!isPointActive(*j->point1, groups) || !isPointActive(*j->point2, groups) || j->tumorPairs != 0)
                    continue;
                const uint32_t d1 = readPairDistance(maps, j->point1->orient, contigNames.at(j->contig1), j->pos1);
                // One near side is enough, and the first that passes supplies the distance used in
                // the score. The continue keeps a junction with two near sides from being written
                // twice.
                if (d1 < limit) {
                    emitBreakendPair(*j, out, d1, groups, model, flag, ref, contigNames, threshold, counter);
                    continue;
                }
                const uint32_t d2 = readPairDistance(maps, j->point2->orient, contigNames.at(j->contig2), j->pos2);
                if (d2 < limit)
                    emitBreakendPair(*j, out, d2, groups, model, flag, ref, contigNames, threshold, counter);
            }
        }
    }
}

bool makeInsertionCandidate(PointMtStruct* a, PointMtStruct* b, uint32_t contig, uint32_t minSupport,
                            std::vector<BNDIndex>& out)
{
    // Puts the 'R' point second, whichever way round the caller passes an 'L' and an 'R' point.
    PointMtStruct* first = a->orient == 'R' ? b : a;
    PointMtStruct* second = a->orient == 'R' ? a : b;
    // Support must exceed minSupport, while a clip length of exactly 20 passes. A rejected pair
    // leaves out untouched.
    if (first->support <= minSupport || second->support <= minSupport || first->clipLen < 20 || second->clipLen < 20)
        return false;
    BNDIndex c;
    c.point1 = first;
    c.point2 = second;
    c.contig1 = contig;
    // Takes the lower of the two breakpoints: first at 501 and second at 498 compare 500 with 498
    // and give 498. The pair counts rightLen and leftLen are not set here, though
    // emitSupportedInsertions and emitInsertion read them.
    c.pos1 = std::min(first->pos - 1, second->pos);
    out.push_back(std::move(c));
    return true;
}

void emitInsertion(BNDIndex& c, SvRecordOut out, uint32_t d0, uint32_t d1, std::vector<PMUGroup>& groups,
                   const QualScore& model, double threshold, unsigned& counter, FAHandle* ref,
                   const std::vector<std::string>& contigNames)
{
    PointMtStruct& p1 = *c.point1;
    PointMtStruct& p2 = *c.point2;
    deactivatePoint(p1, groups);
    deactivatePoint(p2, groups);
    const auto& t = model.t;
    // Each side is credited with the better of its pair-count term and its distance term, so many
    // pairs can make up for a distant one. The distance is negated so that a nearer pair gives a
    // larger input.
    const double side0 = std::max(scoreTerm(t[4], double(c.rightLen / 10)), scoreTerm(t[5], -double(d0)));
    const double side1 = std::max(scoreTerm(t[4], double(c.leftLen / 10)), scoreTerm(t[5], -double(d1)));
    // Of the two side scores the lower is added, so sides worth 12 and 4 contribute 4. The
    // division by 10 applies to the last term alone.
    double s = scoreTerm(t[0], std::min(meanMapq(p1), meanMapq(p2))) +
               scoreTerm(t[1], double(std::min(p1.anchorLen, p2.anchorLen))) +
               scoreTerm(t[9], double(std::min(p1.clipLen, p2.clipLen))) + scoreTerm(t[3], 0) +
               std::min(side0, side1) + scoreTerm(t[7], double(std::min(p1.support, p2.support))) +
               scoreTerm(t[8], std::abs(double(p2.pos) - double(p1.pos))) / 10;
    if (s < 0)
        s = 0;
    char base = referenceBase(ref, contigNames, c.contig1, c.pos1);
    if (!base)
        base = p1.orient == 'L' ? decodePackedBase(p1.bases, p1.clipLen, 'L')
                                : decodePackedBase(p1.bases, uint32_t(p1.anchorLen) + p1.clipLen - 1, 'R');
    const QualFilter qf = svQualFilter(s, threshold);
    const char* type = svTypeTable().ins;
    // Depth and support are summed over both points: depths 30 and 28 with supports 6 and 5 print
    // 47,11.
    writeText(out.file, printed("%s\t%d\tins_%d\t%c\t<%s>\t%d\t%s\tSVTYPE=%s;SOMATIC\tGT:AD\t./.:%d,%d%s\n",
                                contigNames.at(c.contig1).c_str(), int(c.pos1), int(counter), base, type, qf.qual,
                                qf.filter.c_str(), type,
                                int(std::max<int64_t>(int64_t(p1.depth) + p2.depth - p1.support - p2.support, 0)),
                                int(p1.support + p2.support), gtAdSuffix(out)));
    counter += 1;
}

void emitSupportedInsertions(InsertionMap& candidates, SvRecordOut out, const IntervalMaps& maps, uint32_t limit,
                             uint32_t minPairSupport, std::vector<PMUGroup>& groups, const QualScore& model,
                             double threshold, unsigned& counter, FAHandle* ref,
                             const std::vector<std::string>& contigNames)
{
    for (auto& [contig, byPos] : candidates) {
        for (auto& [pos, list] : byPos) {
            for (BNDIndex& c : list) {
                if (!isPointActive(*c.point1, groups) || !isPointActive(*c.point2, groups))
                    continue;
                const std::string& name = contigNames.at(c.contig1);
                const uint32_t d0 = insertionDistanceBelow(maps, name, c.pos1);
                const uint32_t d1 = insertionDistanceAbove(maps, name, c.pos1);
                // Both sides must pass, each by having at least minPairSupport pairs or a read
                // pair nearer than limit. A minPairSupport of 0 therefore lets everything through.
                if ((minPairSupport <= c.rightLen || d0 < limit) && (minPairSupport <= c.leftLen || d1 < limit))
                    emitInsertion(c, out, d0, d1, groups, model, threshold, counter, ref, contigNames);
            }
        }
    }
}

void writeImpreciseRecord(SvRecordOut out, const char* svType, const char* contig, uint32_t a, uint32_t b,
                          unsigned& counter, char ref, bool reportOther, const char* mateContig)
{
    // a and b are inclusive and may come in either order. END is one past the larger, so 199 and
    // 100 give POS 100, END 200 and SVLEN 100.
    const int start = int(std::min(a, b)), end = int(std::max(a, b)) + 1;
    if (strcmp(mateContig, "=") == 0 || strcmp(mateContig, contig) == 0) {
        writeText(out.file, printed("%s\t%d\t.\t%c\t<%s>\t%d\tPASS\tCIPOS=%d,%d;IMPRECISE;SVTYPE=%s;SVLEN=%d;SOMATIC;"
                                    "CIEND=%d,%d;END=%d\tGT\t./.%s\n",
                                    contig, start, ref, svType, 100, -100, 100, svType, end - start, -100, 100, end,
                                    gtSuffix(out)));
    } else if (reportOther) {
        // A line across contigs goes to standard error, with the mate contig as an extra second
        // column, and stays out of the VCF.
        fprintf(stderr,
                "%s\t%s\t%d\t.\t%c\t<%s>\t%d\tPASS\tCIPOS=%d,%d;IMPRECISE;SVTYPE=%s;SVLEN=%d;SOMATIC;CIEND=%d,%d;"
                "END=%d\tGT\t./.%s\n",
                contig, mateContig, start, ref, svType, 100, -100, 100, svType, end - start, -100, 100, end,
                gtSuffix(out));
    }
    // Counts calls, including those whose line went to standard error or was not printed.
    counter += 1;
}

void writeSizedImprecise(SvRecordOut out, const char* typeA, const char* typeB, const char* contig,
                         const char* mateContig, int64_t x, int64_t y, int64_t z, unsigned& counter,
                         int64_t minSize, int64_t maxSize, char ref)
{
    // Moves y back by z - 1 to get the other edge. For x = 1000, y = 1500 and z = 50, e is 1451
    // and the size 451; passing 1450 as the last position makes the writer print END 1451 and
    // SVLEN 451.
    const int64_t e = y - z + 1;
    const char* type;
    if (strcmp(mateContig, "=") != 0 && strcmp(mateContig, contig) != 0) {
        // Across contigs a distance has no meaning, so the size limits are not applied.
        type = svTypeTable().fus;
    } else {
        const int64_t size = std::abs(e - x);
        if (size < minSize || size > maxSize)
            return;
        // The type follows the order of x and y themselves, before z is taken off.
        type = x < y ? typeA : typeB;
    }
    // The mate contig goes along: a line across contigs would put the mate's
    // coordinates into this contig's END, so it is reported, not written.
    writeImpreciseRecord(out, type, contig, uint32_t(std::min(x, e)), uint32_t(std::max(x, e) - 1), counter, ref,
                         true, mateContig);
}

void writeIntervalRecords(SvRecordOut out, const char* svType, const std::vector<RealignCandidate>& records,
                          unsigned& counter, int64_t minSize, int64_t maxSize, bool reportOther)
{
    for (const RealignCandidate& r : records) {
        // Size is counted with both ends included, matching the SVLEN printed later: 100 to 149 is
        // 50. Both limits are inclusive.
        const int64_t lo = std::min(r.pos1, r.pos2), hi = std::max(r.pos1, r.pos2);
        if (hi - lo + 1 >= minSize && hi - lo + 1 <= maxSize)
            writeImpreciseRecord(out, svType, r.contig.c_str(), uint32_t(lo), uint32_t(hi), counter, r.base,
                                 reportOther, "=");
    }
}

void writeOrientedIntervalRecords(SvRecordOut out, const std::vector<RealignCandidate>& records, unsigned& counter,
                                  int64_t minSize, int64_t maxSize)
{
    for (const RealignCandidate& r : records) {
        const int64_t c = r.pos1, d = r.pos2;
        const bool forward = r.side == 1;
        // side chooses which position is the fixed edge; the other is shifted back by length1 - 1.
        // With positions 1000 and 2000 and length1 100, side 1 gives a deletion with POS 1000, END
        // 1901 and size 901. Another side gives a duplication with POS 901, END 2000 and size
        // 1099.
        const int64_t e = forward ? c : d, far = forward ? d : c;
        const int64_t g = far - r.length1 + 1;
        const int64_t size = std::abs(g - e);
        // A skipped record leaves the counter as it was.
        if (size < minSize || size > maxSize)
            continue;
        writeImpreciseRecord(out, e < far ? svTypeTable().del : svTypeTable().dup, r.contig.c_str(),
                             uint32_t(std::min(e, g)), uint32_t(std::max(e, g) - 1), counter, r.base, true, "=");
    }
}

int parseSvTypeName(const char* text, size_t length)
{
    std::string name(text, length);
    for (char& c : name)
        c = char(toupper(static_cast<unsigned char>(c)));
    if (name == "INV")
        return SV_INV;
    if (name == "DEL")
        return SV_DEL;
    if (name == "DUP")
        return SV_DUP;
    if (name == "FUS")
        return SV_FUS;
    if (name == "ALL")
        return SV_ALL;
    fputs(formatError("unrecognized SV Type: %s\n", name.c_str()), stderr);
    // Zero adds and removes no bits, so an unknown name in a list is reported and the other names
    // still count.
    return 0;
}

int parseSvTypeList(const std::string& text)
{
    // Two results are built side by side, since ALL may come anywhere in the list: removed starts
    // full and loses the negated types, added collects the plain ones. "ALL,-DEL" and "-DEL,ALL"
    // both give everything but DEL, and "DEL,DUP" gives those two.
    int removed = SV_ALL, added = 0;
    bool sawAll = false;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const bool last = comma == std::string::npos;
        const std::string item = text.substr(from, last ? std::string::npos : comma - from);
        const bool negated = !item.empty() && item[0] == '-';
        const std::string name = negated ? item.substr(1) : item;
        const int v = parseSvTypeName(name.data(), name.size());
        // The last item is folded in as the result is chosen: removed if ALL was seen, otherwise
        // added. Negated names thus matter only alongside ALL. Empty text is one empty item, which
        // is reported as unrecognized and gives 0.
        if (last) {
            if (v == SV_ALL)
                return removed;
            if (negated)
                return sawAll ? removed & ~v : added;
            return sawAll ? removed : added | v;
        }
        if (v == SV_ALL)
            sawAll = true;
        else if (negated)
            removed &= ~v;
        else
            added |= v;
        from = comma + 1;
    }
}
