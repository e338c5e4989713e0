/*
 * Tests whether two points join and builds the junction record when they do. The seeded path
 * extends from a shared k-mer, while the read-pair path runs cheap rejections first and then tries
 * partial matches at small shifts around the expected alignment. Both compare the reverse
 * complement of the first point with the second point as stored, so a match means the two
 * breakpoints can be laid over each other. The group routines rewrite overlapping points from a
 * merged sequence and count their support together.
 */
#include "algo/sv/SVJunctions.h"

#include <algorithm>
#include <set>

uint32_t pointSidePosition(const PointMtStruct& p) { return p.orient == 'R' ? p.pos - 1 : p.pos; }

bool seedJunction(const KmerPositionIndex& index, PointMtStruct* first, const BASE_BIN_TYPE* A, uint32_t lenA,
                  PointMtStruct* second, uint32_t c1, uint32_t c2, bool rcInsert1, uint32_t minDist,
                  uint32_t maxDist, std::unique_ptr<BNDIndex>& out, uint32_t minTotal, uint32_t minFlank, int k,
                  int initialShift, uint32_t anchorOffset)
{
    if (c1 == c2) {
        // The larger position comes first in the subtraction because the difference is unsigned.
        // The lower bound is exclusive and the upper one inclusive: with 100 and 500, a distance
        // of 100 fails and 500 passes.
        const uint32_t d = first->pos > second->pos ? first->pos - second->pos : second->pos - first->pos;
        if (!(minDist < d && d <= maxDist))
            return false;
    }
    const uint32_t pad = packedPad(lenA);
    SeedMatch m;
    // The match record is both input and output: centre goes in as the starting shift and slack as
    // the first point's side position, and both are read back below as the junction's shift and
    // pos1.
    m.centre = initialShift;
    m.slack = pointSidePosition(*first);
    const int64_t lenB = int64_t(second->clipLen) + second->anchorLen;
    // A nonzero result means no match, and out is then left as it was. The required total is
    // raised to the second point's clip length, on top of the minimum the caller derived from the
    // first.
    if (seedExtendMatch(A, lenA, second->bases, lenB, second->seedKey, index, second->seedOffset, k,
                        std::max<int64_t>(second->clipLen, minTotal), anchorOffset, minFlank, first->orient, m))
        return false;
    auto j = std::make_unique<BNDIndex>();
    extractPackedBases(m.centre, A, m.startA, anchorOffset, m.total, rcInsert1, second->orient == 'R', j->insSeq1,
                       j->insSeq2, pad);
    j->point1 = first;
    j->point2 = second;
    j->contig1 = c1;
    j->contig2 = c2;
    j->pos1 = uint32_t(m.slack);
    j->pos2 = pointSidePosition(*second);
    j->shift = int32_t(m.centre);
    j->rightLen = uint32_t(m.left);
    j->leftLen = uint32_t(m.right);
    out = std::move(j);
    return true;
}

bool kmerPrefilter(int64_t shift0, const PointMtStruct& first, const PointMtStruct& second, int k, int64_t lenB,
                   uint64_t mask, const KmerSet& kmers)
{
    // One shared key is enough to keep the pair for the full test; an empty set has none and
    // rejects it.
    if (kmers.count(second.seedKey) || kmers.count(second.seedKey2) || kmers.count(second.seedKey3))
        return false;
    // A negative shift means A starts inside B. With an anchor of 40 and a clip of 60 the shift is
    // -20, so base 20 of B lies on base 0 of A and the k-mer is taken there, provided B has k + 20
    // bases.
    if (shift0 < 0 && lenB >= k - shift0 && kmers.count(packedKmer(second.bases, uint64_t(-shift0), k) & mask))
        return false;
    const int64_t p = int64_t(first.anchorLen) + first.clipLen - shift0 + 1;
    if (k <= p && p < lenB && kmers.count(packedKmer(second.bases, uint64_t(p - k), k) & mask))
        return false;
    return true;
}

bool tryPartialJunction(PointMtStruct* first, PointMtStruct* second, const BASE_BIN_TYPE* A, int64_t lenA,
                        uint32_t offsetA, uint32_t c1, uint32_t c2, std::unique_ptr<BNDIndex>& out,
                        uint32_t minOverlap, uint32_t minFlank, int i)
{
    const int64_t lenB = int64_t(second->clipLen) + second->anchorLen;
    // The overlap must be at least as long as either clip, so clips of 35 and 50 with a minimum of
    // 30 ask for 50.
    const uint32_t minOv = std::max({uint32_t(first->clipLen), minOverlap, uint32_t(second->clipLen)});
    uint32_t startA, startB, rightLen, leftLen;
    int64_t overlap;
    // The reverse complement of first has its breakpoint at anchorLen and second has its own at
    // clipLen, so their difference lays one over the other and i shifts that. A nonzero result
    // means no match.
    if (checkPartialMatch2(A, lenA, offsetA, second->bases, lenB, int32_t(first->anchorLen) - second->clipLen + i,
                           startA, startB, overlap, minOv, first->anchorLen, second->clipLen, minFlank, rightLen,
                           leftLen))
        return false;
    int64_t pos1 = pointSidePosition(*first);
    // A negative jitter moves pos1 by its size, left for 'R' and right otherwise: at pos 1000 with
    // i = -3, 'R' goes from 999 to 996 and 'L' from 1000 to 1003. Positive jitters leave it alone.
    // The signed 64-bit value lets the test below see a result under 1.
    if (i < 0) {
        if (first->orient == 'R') {
            pos1 += i;
            // The junction would lie before the contig's first base.
            if (pos1 < 1) {
                out.reset();
                return false;
            }
        } else {
            pos1 -= i;
        }
    }
    auto j = std::make_unique<BNDIndex>();
    extractPackedBases(i, A, startA, first->anchorLen, overlap, first->orient == 'L', second->orient == 'R',
                       j->insSeq1, j->insSeq2, offsetA);
    j->point1 = first;
    j->point2 = second;
    j->contig1 = c1;
    j->contig2 = c2;
    j->pos1 = uint32_t(pos1);
    j->pos2 = pointSidePosition(*second);
    j->shift = i;
    j->rightLen = rightLen;
    j->leftLen = leftLen;
    out = std::move(j);
    return true;
}

bool scanJunctionShifts(PointMtStruct* first, PointMtStruct* second, const BASE_BIN_TYPE* A, int64_t lenA,
                        uint32_t offsetA, uint32_t c1, uint32_t c2, std::unique_ptr<BNDIndex>& out,
                        uint32_t minOverlap, uint32_t minFlank, int n)
{
    if (n < 0)
        return false;
    // The first shift that matches wins, so order decides between several. With n = 2 it is 0, -1,
    // -2, 1, 2, and -2 is preferred to 1.
    for (int i = 0; i >= -n; --i)
        if (tryPartialJunction(first, second, A, lenA, offsetA, c1, c2, out, minOverlap, minFlank, i))
            return true;
    for (int i = 1; i <= n; ++i)
        if (tryPartialJunction(first, second, A, lenA, offsetA, c1, c2, out, minOverlap, minFlank, i))
            return true;
    return false;
}

void testPointPair(PointMtStruct* first, PointMtStruct* second, const KmerSet& kmers, const BASE_BIN_TYPE* A,
                   int64_t lenA, uint32_t offsetA, uint32_t c1, uint32_t c2, const std::vector<PMUGroup>& groups,
                   uint32_t minDist, uint32_t maxDist, std::unique_ptr<BNDIndex>& out, uint32_t minOverlap,
                   uint32_t minFlank, int n, int k, uint64_t mask)
{
    if (!isPointActive(*first, groups) || !isPointActive(*second, groups))
        return;
    if (c1 == c2) {
        const uint32_t d = first->pos > second->pos ? first->pos - second->pos : second->pos - first->pos;
        if (d <= minDist || d > maxDist)
            return;
    }
    const int64_t lenB = int64_t(second->clipLen) + second->anchorLen;
    // B cannot supply the required overlap when it is shorter than that itself.
    if (lenB < int64_t(minOverlap))
        return;
    const int64_t shift0 = int64_t(first->anchorLen) - second->clipLen;
    if (kmerPrefilter(shift0, *first, *second, k, lenB, mask, kmers))
        return;
    scanJunctionShifts(first, second, A, lenA, offsetA, c1, c2, out, minOverlap, minFlank, n);
}

bool addPointToGroup(PointMtStruct& p, std::vector<PMUGroup>& groups, const std::string& left,
                     const std::string& right, int16_t g, const PMUMember& member, WordArena& arena)
{
    const bool leftIsClip = p.orient == 'L';
    if (!encodePoint(p, leftIsClip ? left : right, leftIsClip ? right : left, arena))
        return false;
    // A point that is already in g keeps its one member entry, as a second one would list it twice
    // in the group. The entry is made only after the encoding worked.
    if (p.group != g) {
        groups[size_t(g)].members.push_back(member);
        p.group = g;
    }
    return true;
}

bool mergePointsIntoGroup(PointMtStruct& a, PointMtStruct& b, std::vector<PMUGroup>& groups,
                          const PMUMember& memberA, const PMUMember& memberB, WordArena& arena)
{
    // Two existing groups are not joined, so at least one of the points is ungrouped from here on
    // and can take the other's group.
    if (a.group >= 0 && b.group >= 0)
        return false;
    SeqCut sa, sb, rcA, rcB;
    orientedPointSequences(a, sa, rcA);
    orientedPointSequences(b, sb, rcB);
    std::string p1, p2, p3, p4;
    // A nonzero result means no shift was found; only then is b tried in the other orientation.
    if (mergeAtNearestShift(sa.seq, sb.seq, p1, p2, p3, p4, sa.cut, sb.cut)) {
        if (mergeAtNearestShift(sa.seq, rcB.seq, p1, p2, p3, p4, sa.cut, rcB.cut))
            return false;
        // The pieces of b came out reverse-complemented, so they are turned back and change
        // places: AAC and GT become AC and GTT. Temporaries are needed because each new piece is
        // made from the other old one.
        const std::string q3 = reverseComplement(p4), q4 = reverseComplement(p3);
        p3 = q3;
        p4 = q4;
    }
    // Both points take pieces of the merged sequence: refuse before changing
    // anything when one would not fit a point's 16-bit lengths.
    for (const std::string* s : {&p1, &p2, &p3, &p4})
        if (s->size() > kMaxPointText)
            return false;
    int16_t g;
    if (a.group >= 0) {
        g = a.group;
    } else if (b.group >= 0) {
        g = b.group;
    } else {
        g = int16_t(groups.size());
        groups.emplace_back();
    }
    return addPointToGroup(a, groups, p1, p2, g, memberA, arena) && addPointToGroup(b, groups, p3, p4, g, memberB, arena);
}

uint32_t groupedSupport(const std::vector<PMUGroup>& groups, const PointMap& points,
                        std::initializer_list<const PointMtStruct*> list)
{
    uint32_t sum = 0;
    // Group numbers are collected first so that two points of one group count it once: a group
    // with support 7 and an ungrouped point with 3 give 10.
    std::set<int16_t> seen;
    for (const PointMtStruct* p : list) {
        if (!p)
            continue;
        if (p->group < 0)
            sum += p->support;
        else
            seen.insert(p->group);
    }
    for (const int16_t g : seen)
        if (size_t(g) < groups.size())
            sum += groupMemberSupport(groups[size_t(g)], points);
    return sum;
}

bool nextPointFacesWithin(const std::vector<PointMtStruct>& list, size_t i, const std::vector<PMUGroup>& groups,
                          uint32_t maxGap)
{
    if (i + 1 >= list.size())
        return false;
    const PointMtStruct& a = list[i];
    const PointMtStruct& b = list[i + 1];
    // The gap is taken without a sign test, so the list must be in position order. Points at 100
    // and 108 pass the default of 10.
    return isPointActive(a, groups) && isPointActive(b, groups) && b.pos - a.pos <= maxGap && a.orient != b.orient;
}

uint32_t countPoints(const PointMap& points)
{
    uint32_t n = 0;
    for (const auto& [contig, list] : points)
        n += uint32_t(list.size());
    return n;
}
