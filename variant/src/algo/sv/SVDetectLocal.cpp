/*
 * Looks within one contig for inversions, deletions and duplications by matching the clipped bases
 * of some breakpoint records against the anchored bases of others. The two search functions choose
 * which records to try together, and the two find functions test the sequences and act on a match.
 * A match stores its junction sequences, deactivates the records used, and then either goes to the
 * record writer or, when mapping quality is poor, joins a list of realignment candidates.
 * LocalSearch carries the shared groups, limits and output lists, so the order of the searches
 * decides which match claims a record.
 */
#include "algo/sv/SVDetect.h"

#include <algorithm>
#include <cstdlib>

#include "algo/sv/PackedBases.h"
#include "algo/sv/SVJunctions.h"
#include "algo/sv/SVRecordLines.h"

namespace {

constexpr double kWellMapped = 5.0;

// An absent record averages 0, so it counts as poorly mapped.
double meanMapq(const PointMtStruct* p) { return p ? double(p->mapqSum) / double(p->support) : 0.0; }

std::string clipOf(const PointMtStruct* p) { return p ? pointClipText(*p) : std::string(); }
std::string anchorOf(const PointMtStruct* p) { return p ? pointAnchorText(*p) : std::string(); }

// A negative start is read as 0 and a start at or past the end gives an empty string.
std::string tailFrom(const std::string& s, int64_t from)
{
    return from >= int64_t(s.size()) ? std::string() : s.substr(size_t(std::max<int64_t>(from, 0)));
}

// x equals y over the shorter of the two.
bool prefixesAgree(const std::string& x, const std::string& y)
{
    const size_t n = std::min(x.size(), y.size());
    return x.compare(0, n, y, 0, n) == 0;
}

bool overlapAgrees(const std::string& s1, const std::string& s2, int64_t shift)
{
    int64_t a, b, n;
    return !overlapDiffers(s1, s2, shift, a, b, n);
}

// The lower bound also rejects the -1 that findInversion uses for a pair with a missing record.
bool inTight(int64_t d) { return d >= 0 && d <= 10; }

// One pair of an inversion: its 'L' and its other record (either may be absent).
struct Slots {
    PointMtStruct* left = nullptr;
    PointMtStruct* right = nullptr;
};

// Takes record i and, unless dropNext is set or i is the last, its successor. Only the first
// record's orientation is looked at, so the caller must make sure that the two differ. The
// pointers go into records, which must not be resized while they are in use.
Slots slotsOf(std::vector<PointMtStruct>& records, size_t i, bool dropNext)
{
    PointMtStruct* a = &records[i];
    PointMtStruct* b = !dropNext && i + 1 < records.size() ? &records[i + 1] : nullptr;
    return a->orient == 'L' ? Slots{a, b} : Slots{b, a};
}

} // namespace

// Tests whether the records at i and at j are the two ends of one inversion. Setting e or f to 1
// uses only the single record at i or j instead of a pair. Nothing is changed until the sequences
// have matched; after that the result is true even if no record is written, and the records are
// used up.
bool findInversion(std::vector<PointMtStruct>& records, size_t i, size_t j, const LocalSearch& s, int e, int f)
{
    const Slots pi = slotsOf(records, i, e == 1), pj = slotsOf(records, j, f == 1);
    const int64_t di = pi.left && pi.right ? int64_t(pi.right->pos) - int64_t(pi.left->pos) : -1;
    const int64_t dj = pj.left && pj.right ? int64_t(pj.right->pos) - int64_t(pj.left->pos) : -1;
    const int64_t w = int64_t(s.window);
    if (di < -w || di > w || dj < -w || dj > w)
        return false;

    const std::string clipLi = clipOf(pi.left), anchorLi = anchorOf(pi.left);
    const std::string clipRi = clipOf(pi.right), anchorRi = anchorOf(pi.right);
    const std::string clipLj = clipOf(pj.left), anchorLj = anchorOf(pj.left);
    const std::string clipRj = clipOf(pj.right), anchorRj = anchorOf(pj.right);
    std::string junction1, junction2;
    int64_t offset1 = 0, offset2 = 0;
    if (inTight(di) && inTight(dj)) {
        // The two anchors of a tight pair overlap by di bases, so this is the part of the 'R'
        // anchor before the overlap: 50 bases with di 3 leave 47.
        const int64_t ai = int64_t(anchorRi.size()) - di, aj = int64_t(anchorRj.size()) - dj;
        if (ai < 0 || aj < 0)
            return false;
        // Each of the four clips, reverse complemented, must match the anchor of the same
        // orientation in the other pair. For 'L' clips the comparison starts just after the
        // overlap; for 'R' clips the end of the clip is lined up with the end of the trimmed
        // anchor.
        if (!prefixesAgree(reverseComplement(clipLi), tailFrom(anchorLj, dj)))
            return false;
        if (!overlapAgrees(anchorRj, reverseComplement(clipRi), aj - int64_t(clipRi.size())))
            return false;
        if (!prefixesAgree(reverseComplement(clipLj), tailFrom(anchorLi, di)))
            return false;
        if (!overlapAgrees(anchorRi, reverseComplement(clipRj), ai - int64_t(clipRj.size())))
            return false;
        // Each offset is the number of bases before the join, here the trimmed anchor of the i
        // pair.
        junction1 = anchorRi.substr(0, size_t(ai)) + reverseComplement(anchorRj.substr(0, size_t(aj)));
        offset1 = ai;
        junction2 = reverseComplement(tailFrom(anchorLi, di)) + tailFrom(anchorLj, dj);
        offset2 = int64_t(anchorLi.size()) - di;
    } else {
        // Of two full pairs, at least one must be tight. A single record has distance -1 and is
        // exempt through e or f.
        if (e == 0 && f == 0 && !inTight(di) && !inTight(dj))
            return false;
        const std::string Ri = anchorRi + clipRi, Li = clipLi + anchorLi;
        const std::string Rj = anchorRj + clipRj, Lj = clipLj + anchorLj;
        // The tight pair goes first, so a lone record is always the second partner. The last
        // argument is true when the i pair leads. The lengths passed along mark where anchor and
        // clip meet in each joined string.
        const bool ok =
            !inTight(di)
                ? joinClippedPair(Rj, Lj, Ri, Li, int64_t(Rj.size() - clipRj.size()), int64_t(clipLj.size()),
                                  int64_t(Ri.size() - clipRi.size()), int64_t(clipLi.size()), junction1, junction2,
                                  offset1, offset2, false)
                : joinClippedPair(Ri, Li, Rj, Lj, int64_t(Ri.size() - clipRi.size()), int64_t(clipLi.size()),
                                  int64_t(Rj.size() - clipRj.size()), int64_t(clipLj.size()), junction1, junction2,
                                  offset1, offset2, true);
        if (!ok)
            return false;
    }
    s.junctions->emplace_back(junction1, int(offset1));
    s.junctions->emplace_back(junction2, int(offset2));

    const int64_t P1 = pi.left ? pi.left->pos : pi.right->pos;
    const int64_t P2 = pj.left ? int64_t(pj.left->end) - 1 : int64_t(pj.right->end) - 1;
    const double m1 = meanMapq(pi.left), m2 = meanMapq(pi.right), m3 = meanMapq(pj.left), m4 = meanMapq(pj.right);
    // One well mapped record is enough to vouch for a side; a side is poor only when both averages
    // are below 5.
    const bool leftPoor = m1 < kWellMapped && m2 < kWellMapped;
    const bool rightPoor = m3 < kWellMapped && m4 < kWellMapped;
    for (PointMtStruct* p : {pi.left, pi.right, pj.left, pj.right})
        if (p)
            deactivatePoint(*p, *s.groups);

    const uint32_t support = groupedSupport(*s.groups, *s.points, {pi.left, pi.right, pj.left, pj.right});
    const std::vector<float> counts1 = windowCoverages(*s.pileups, *s.pileupNames, uint32_t(P1), *s.contig);
    const std::vector<float> counts2 = windowCoverages(*s.pileups, *s.pileupNames, uint32_t(P2), *s.contig);
    char base = 'N';
    if (pi.left)
        base = anchorLi.empty() ? 'N' : anchorLi[0];
    else if (!clipLj.empty())
        base = complementBase(clipLj.back());

    // A poor side defers the call to realignment, and the size limits are not applied here. The
    // sequences undo the inversion: for two tight pairs, leftSeq is the trimmed 'R' anchor
    // followed by the trimmed 'L' anchor of the i pair, and rightSeq is the same for the j pair.
    // With one poor side, pos1 is that side's position.
    if (leftPoor || rightPoor) {
        RealignCandidate c;
        c.contig = *s.contig;
        c.support = int(support);
        c.meanMapq1 = m1;
        c.meanMapq2 = m2;
        c.meanMapq3 = m3;
        c.meanMapq4 = m4;
        c.counts1 = counts1;
        c.counts2 = counts2;
        c.base = base;
        const std::string leftSeq =
            junction1.substr(0, size_t(offset1)) + reverseComplement(junction2.substr(0, size_t(offset2)));
        const std::string rightSeq = reverseComplement(tailFrom(junction1, offset1)) + tailFrom(junction2, offset2);
        if (leftPoor && !rightPoor) {
            c.sequence1 = leftSeq;
            c.length1 = int(offset1);
            c.side = -1;
            c.pos1 = int(P1);
            c.pos2 = int(P2);
            c.ratio1 = coverageRatio(counts1);
            s.IS->push_back(std::move(c));
        } else if (leftPoor) {
            c.sequence1 = leftSeq;
            c.sequence2 = rightSeq;
            c.length1 = int(offset1);
            c.length2 = int(int64_t(junction1.size()) - offset1);
            c.side = 0;
            c.pos1 = int(P1);
            c.pos2 = int(P2);
            c.ratio1 = coverageRatio(counts1);
            c.ratio2 = coverageRatio(counts2);
            s.ID->push_back(std::move(c));
        } else {
            c.sequence1 = rightSeq;
            c.length1 = int(int64_t(junction1.size()) - offset1);
            c.side = 1;
            c.pos1 = int(P2);
            c.pos2 = int(P1);
            c.ratio1 = coverageRatio(counts2);
            s.IS->push_back(std::move(c));
        }
        return true;
    }
    // Both orders give the same length: P1 100 with P2 199 is 100, and so is P1 200 with P2 99.
    const int64_t size = P1 <= P2 + 1 ? P2 - P1 + 1 : P1 - P2 - 1;
    if (int64_t(s.minSize) <= size && size <= int64_t(s.maxSize))
        writeImpreciseRecord(s.out, svTypeTable().inv, s.contig->c_str(), uint32_t(P1), uint32_t(P2), *s.counter, base,
                             s.outputFlag, "=");
    return true;
}

// Tries two full pairs first, then a single record with a later pair, then a pair with a later
// single record, so the best supported layout gets first claim. Pairs may be as wide as the window
// in the first pass but only 10 wide in the others. Starting j at i + 2 keeps a pair from sharing
// a record with its partner.
void searchInversions(std::vector<PointMtStruct>& records, const LocalSearch& s)
{
    const size_t n = records.size();
    const std::vector<PMUGroup>& g = *s.groups;
    if (n >= 4)
        for (size_t i = 0; i + 3 < n; ++i)
            if (nextPointFacesWithin(records, i, g, s.window))
                for (size_t j = i + 2; j + 1 < n; ++j)
                    if (nextPointFacesWithin(records, j, g, s.window) && findInversion(records, i, j, s, 0, 0))
                        break;
    if (n < 3)
        return;
    for (size_t i = 0; i + 2 < n; ++i)
        if (isPointActive(records[i], g))
            for (size_t j = i + 1; j + 1 < n; ++j)
                if (nextPointFacesWithin(records, j, g, 10) && findInversion(records, i, j, s, 1, 0))
                    break;
    for (size_t i = 0; i + 2 < n; ++i)
        if (nextPointFacesWithin(records, i, g, 10))
            for (size_t j = i + 2; j < n; ++j)
                if (findInversion(records, i, j, s, 0, 1))
                    break;
}

// Joins an 'R' record a to an 'L' record b if their sequences agree across the junction. The order
// of the arguments matters, since the reverse order is refused. True means that both records are
// used up.
bool findDeletionOrDuplication(PointMtStruct& a, PointMtStruct& b, const LocalSearch& s)
{
    if (!isPointActive(a, *s.groups) || !isPointActive(b, *s.groups) || a.orient != 'R' || b.orient != 'L')
        return false;
    const std::string anchorA = pointAnchorText(a), anchorB = pointAnchorText(b), clipB = pointClipText(b);
    const std::string S1 = anchorA + pointClipText(a), S2 = clipB + anchorB;
    // Lines up the end of b's clip with the end of a's anchor: an anchor of 50 and a clip of 20
    // put S2 at offset 30 of S1.
    const int64_t base = int64_t(a.anchorLen) - int64_t(clipB.size());
    int shift = 1;
    // Moves S2 left by up to 10 bases, for bases shared by both anchors at the junction; a shift
    // of -3 means that a's last three anchor bases equal b's first three. The smallest move that
    // agrees wins, and the initial 1 marks no match.
    for (int t = 0; t >= -10; --t) {
        if (overlapAgrees(S1, S2, base + t)) {
            shift = t;
            break;
        }
    }
    if (shift > 0)
        return false;
    deactivatePoint(a, *s.groups);
    deactivatePoint(b, *s.groups);
    s.junctions->emplace_back(anchorA + anchorB, int(a.anchorLen));
    const uint32_t support = pointReadSupport(a, *s.groups, *s.points);
    const char ref = anchorB.empty() ? 'N' : anchorB[0];
    const double ma = meanMapq(&a), mb = meanMapq(&b);
    if (ma >= kWellMapped && mb >= kWellMapped) {
        writeSizedImprecise(s.out, svTypeTable().del, svTypeTable().dup, s.contig->c_str(), "=", a.pos, b.pos, shift,
                            *s.counter, s.minSize, s.maxSize, ref);
        return true;
    }
    RealignCandidate c;
    c.contig = *s.contig;
    c.support = int(support);
    c.length1 = shift;
    c.meanMapq1 = ma;
    c.meanMapq3 = mb;
    c.base = ref;
    // With one poor end, the candidate carries that end's anchor, and pos1 is the well mapped end,
    // the opposite of the inversion candidates. With two poor ends both anchors go along.
    if (ma >= kWellMapped) {
        c.sequence1 = anchorB;
        c.side = 1;
        c.pos1 = int(a.pos);
        c.pos2 = int(b.pos);
        s.DS->push_back(std::move(c));
    } else if (mb < kWellMapped) {
        c.sequence1 = anchorA;
        c.sequence2 = anchorB;
        c.side = 1;
        c.pos1 = int(a.pos);
        c.pos2 = int(b.pos);
        s.DD->push_back(std::move(c));
    } else {
        c.sequence1 = anchorA;
        c.side = -1;
        c.pos1 = int(b.pos);
        c.pos2 = int(a.pos);
        s.DS->push_back(std::move(c));
    }
    return true;
}

// Because the 'R' record must come first in the call, each one is tried with later partners and
// then, if still active, with earlier ones. Both passes move outward from the nearest record and
// stop at the first match.
void searchDeletionsAndDuplications(std::vector<PointMtStruct>& records, const LocalSearch& s)
{
    const size_t n = records.size();
    if (n < 2)
        return;
    for (size_t i = 0; i + 1 < n; ++i)
        if (isPointActive(records[i], *s.groups))
            for (size_t j = i + 1; j < n; ++j)
                if (findDeletionOrDuplication(records[i], records[j], s))
                    break;
    for (size_t i = 1; i < n; ++i)
        if (isPointActive(records[i], *s.groups))
            for (size_t j = i; j-- > 0;)
                if (findDeletionOrDuplication(records[i], records[j], s))
                    break;
}
