#include "algo/dedup/PairRealign.h"
#include "algo/dedup/PairRealign_internal.h"

#include "algo/umi/UMIParam.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

using namespace variant;
using namespace pairrealign;

namespace {

// ---- events ----

struct ReadEvent {
    uint32_t op;
    int32_t length;
    int32_t readOffset;
};
// Several operations may start at one reference position (an insertion
// and the aligned block after it): kept in CIGAR order.
typedef std::multimap<int64_t, ReadEvent> ReadEventMap;

ReadEventMap readEventMap(const Read* r)
{
    ReadEventMap events;
    int64_t p = r->pos;
    int32_t q = 0;
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t w = r->cigarWord(i), op = opOf(w), len = lenOf(w);
        if (op == BAM_CHARD_CLIP)
            continue;
        events.emplace(p, ReadEvent{op, (int32_t)len, q});
        if (cigarConsumesRef(op))
            p += len;
        if (cigarConsumesQuery(op))
            q += (int32_t)len;
    }
    return events;
}

// ---- mate projection ----

// The bases one read shows per reference position of its alignment and its
// inserted bases by the position of the base after them.
struct AlignedBases {
    int64_t start = 0;
    std::string bases;   // '\0' where the read has a deletion or skip
    std::map<int64_t, std::string> insertions;

    explicit AlignedBases(Read* r) : start(r->pos)
    {
        const uint8_t* seq = r->getBases();
        int64_t p = r->pos;
        int32_t q = 0;
        for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
            const uint32_t w = r->cigarWord(i), op = opOf(w), len = lenOf(w);
            if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF)
                bases.append((const char*)seq + q, len);
            else if (op == BAM_CDEL || op == BAM_CREF_SKIP)
                bases.append(len, '\0');
            else if (op == BAM_CINS && p > r->pos)
                insertions[p].assign((const char*)seq + q, len);
            if (cigarConsumesRef(op))
                p += len;
            if (cigarConsumesQuery(op))
                q += (int32_t)len;
        }
    }
    // The aligned base at p, or 0.
    char at(int64_t p) const { return p >= start && p < start + (int64_t)bases.size() ? bases[(size_t)(p - start)] : 0; }
    bool insertionAt(int64_t p) const { return insertions.count(p) != 0; }
};

struct Projection {
    uint32_t op = 0;   // BAM_CINS or BAM_CDEL
    int32_t length = 0;
    int64_t pos = 0;   // reference position of the event
    std::vector<uint32_t> cigar;
    int64_t newPos = 0;
    bool operator==(const Projection& o) const
    {
        return std::tie(op, length, pos) == std::tie(o.op, o.length, o.pos);
    }
};

int32_t mismatchLimit(int32_t clip) { return std::min(4, clip / 3); }

// Clipped bases against the mate's bases where the event would put them.
struct BaseComparison {
    int32_t compared = 0;
    int32_t mismatches = 0;
    void add(uint8_t a, char b)
    {
        ++compared;
        mismatches += (char)a != b;
    }
    // The whole insertion compared, and few mismatches for a clip of c
    // bases; side 'L' for a trailing clip, 'R' for a leading one. Aligned
    // bases standing in for a clip must also match better than they did
    // (before: their mismatches where they were).
    bool accepts(const UMIParam& param, const char* name, char side, uint32_t op, int32_t k, int64_t x, int32_t c,
                 int32_t before) const
    {
        const char letter = op == BAM_CINS ? 'I' : 'D';
        if (param.debug > 2 && before < 0)
            std::fprintf(stderr, "%s project %d%c at %d %c scl %d mismatch %d l %d\n", name, k, letter, (int)x + 1,
                         side, c, mismatches, compared);
        else if (param.debug > 2)
            std::fprintf(stderr, "%s project %d%c at %d %c- mismatch %d l %d\n", name, k, letter, (int)x + 1, side,
                         mismatches, compared);
        return compared >= (op == BAM_CINS ? k : 1) && mismatches <= mismatchLimit(c) &&
               (before < 0 || mismatches < before);
    }
};

// The first insertion or deletion of other at or after position e (the
// start of f's trailing clip), laid into f's clip. False when there is none
// or f's clipped bases do not match other's bases around it.
bool projectIntoTrailingClip(Read* f, Read* other, const UMIParam& param, Projection& out)
{
    std::vector<uint32_t> ops = cigarOf(f);
    size_t last = ops.size();
    while (last > 0 && opOf(ops[last - 1]) == BAM_CHARD_CLIP)
        --last;
    if (last < 1 || other->pos > f->end)
        return false;
    const ReadEventMap events = readEventMap(other);
    int64_t e = f->end;
    int32_t before = -1;   // >= 0: aligned bases stand in for the clip
    if (opOf(ops[last - 1]) != BAM_CSOFT_CLIP) {
        // No clip: the bases f aligns past the mate's first event inside
        // f's last aligned block are laid as the clip would be.
        if (opOf(ops[last - 1]) != BAM_CMATCH)
            return false;
        const int64_t blockStart = (int64_t)f->end - lenOf(ops[last - 1]);
        auto it = events.upper_bound(blockStart);
        while (it != events.end() && it->first < (int64_t)f->end && it->second.op != BAM_CINS &&
               it->second.op != BAM_CDEL)
            ++it;
        if (it == events.end() || it->first >= (int64_t)f->end)
            return false;
        e = it->first;
        const uint32_t tail = (uint32_t)(f->end - e);
        ops[last - 1] = word(lenOf(ops[last - 1]) - tail, BAM_CMATCH);
        ops.insert(ops.begin() + (ptrdiff_t)last, word(tail, BAM_CSOFT_CLIP));
        ++last;
        before = 0;
    } else if (last < 2) {
        return false;
    }
    const int32_t c = (int32_t)lenOf(ops[last - 1]);
    auto it = events.lower_bound(e);
    while (it != events.end() && it->second.op != BAM_CINS && it->second.op != BAM_CDEL)
        ++it;
    if (it == events.end())
        return false;
    const int64_t x = it->first;
    const uint32_t op = it->second.op;
    const int32_t k = it->second.length;
    const int32_t pre = (int32_t)(x - e);
    const int32_t used = pre + (op == BAM_CINS ? k : 0);
    if (used > c || (op == BAM_CDEL && used >= c))
        return false;
    const AlignedBases o(other);
    const uint8_t* seq = f->getBases();
    const int32_t q0 = f->len - c;
    // Where the mate has a deletion the bases cannot agree with it.
    if (before >= 0)
        for (int32_t t = 0; t < c && e + t < (int64_t)other->end; ++t)
            before += o.at(e + t) != (char)seq[q0 + t];
    for (int64_t p = e; p < x; ++p)
        if (o.at(p) == 0 || o.insertionAt(p))
            return false;   // another event of the mate lies between the clip and this one
    BaseComparison cmp;
    int32_t j = 0;
    for (; j < pre; ++j)
        cmp.add(seq[q0 + j], o.at(e + j));
    if (op == BAM_CINS) {
        const std::string& ins = o.insertions.at(x);
        for (int32_t t = 0; t < k; ++t, ++j)
            cmp.add(seq[q0 + j], ins[(size_t)t]);
    }
    for (int64_t p = x + (op == BAM_CDEL ? k : 0); j < c; ++j, ++p) {
        if (o.at(p) == 0 || (p > x && o.insertionAt(p)))
            break;
        cmp.add(seq[q0 + j], o.at(p));
    }
    if (!cmp.accepts(param, f->qname, 'L', op, k, x, c, before))
        return false;
    out.op = op;
    out.length = k;
    out.pos = x;
    out.newPos = f->pos;
    out.cigar.clear();
    for (size_t i = 0; i + 1 < last; ++i)
        appendOp(out.cigar, lenOf(ops[i]), opOf(ops[i]));
    appendOp(out.cigar, (uint32_t)pre, BAM_CMATCH);
    appendOp(out.cigar, (uint32_t)k, op);
    appendOp(out.cigar, (uint32_t)(c - used), BAM_CMATCH);
    for (size_t i = last; i < ops.size(); ++i)
        appendOp(out.cigar, lenOf(ops[i]), opOf(ops[i]));
    return true;
}

// The mirror: the last insertion or deletion of other that ends at or
// before r's start, laid into r's leading clip.
bool projectIntoLeadingClip(Read* r, Read* other, const UMIParam& param, Projection& out)
{
    std::vector<uint32_t> ops = cigarOf(r);
    size_t first = 0;
    while (first < ops.size() && opOf(ops[first]) == BAM_CHARD_CLIP)
        ++first;
    if (first >= ops.size() || other->end < r->pos)
        return false;
    const ReadEventMap events = readEventMap(other);
    int64_t s = r->pos;
    int32_t before = -1;   // >= 0: aligned bases stand in for the clip
    if (opOf(ops[first]) != BAM_CSOFT_CLIP) {
        // No clip: the bases r aligns before the end of the mate's last
        // event inside r's first aligned block are laid as the clip would be.
        if (opOf(ops[first]) != BAM_CMATCH)
            return false;
        const int64_t blockEnd = (int64_t)r->pos + lenOf(ops[first]);
        int64_t cut = -1;
        for (auto it = events.upper_bound(r->pos); it != events.end() && it->first < blockEnd; ++it) {
            const ReadEvent& ev = it->second;
            const int64_t after = it->first + (ev.op == BAM_CDEL ? ev.length : 0);
            if ((ev.op == BAM_CINS || ev.op == BAM_CDEL) && after < blockEnd)
                cut = after;
        }
        if (cut <= (int64_t)r->pos)
            return false;
        const uint32_t head = (uint32_t)(cut - r->pos);
        before = 0;
        ops[first] = word(lenOf(ops[first]) - head, BAM_CMATCH);
        ops.insert(ops.begin() + (ptrdiff_t)first, word(head, BAM_CSOFT_CLIP));
        s = cut;
    } else if (ops.size() - first < 2) {
        return false;
    }
    const int32_t c = (int32_t)lenOf(ops[first]);
    auto found = events.end();
    for (auto it = events.begin(); it != events.end() && it->first <= s; ++it) {
        const ReadEvent& ev = it->second;
        if ((ev.op == BAM_CINS && it->first > other->pos) || (ev.op == BAM_CDEL && it->first + ev.length <= s))
            found = it;
    }
    if (found == events.end())
        return false;
    const int64_t x = found->first;
    const uint32_t op = found->second.op;
    const int32_t k = found->second.length;
    const int64_t after = x + (op == BAM_CDEL ? k : 0);
    const int32_t post = (int32_t)(s - after);
    const int32_t used = post + (op == BAM_CINS ? k : 0);
    if (used > c || (op == BAM_CDEL && used >= c) || x - (c - used) < 0)
        return false;
    const AlignedBases o(other);
    for (int64_t p = after; p < s; ++p)
        if (o.at(p) == 0 || (p > after && o.insertionAt(p)))
            return false;
    const uint8_t* seq = r->getBases();
    if (before >= 0)
        for (uint32_t t = 0; t < (uint32_t)c; ++t)
            if ((int64_t)r->pos + t >= (int64_t)other->pos)
                before += o.at(r->pos + t) != (char)seq[t];
    BaseComparison cmp;
    // Clipped bases from the one next to the alignment outward.
    int32_t j = c - 1;
    for (int32_t t = 0; t < post; ++t, --j)
        cmp.add(seq[j], o.at(s - 1 - t));
    if (op == BAM_CINS) {
        const std::string& ins = o.insertions.at(x);
        for (int32_t t = k - 1; t >= 0; --t, --j)
            cmp.add(seq[j], ins[(size_t)t]);
    }
    for (int64_t p = x - 1; j >= 0; --j, --p) {
        if (o.at(p) == 0 || o.insertionAt(p + 1) != (p + 1 == x && op == BAM_CINS))
            break;
        cmp.add(seq[j], o.at(p));
    }
    if (!cmp.accepts(param, r->qname, 'R', op, k, x, c, before))
        return false;
    const int32_t rest = c - used;
    out.op = op;
    out.length = k;
    out.pos = x;
    out.newPos = x - rest;
    out.cigar.clear();
    for (size_t i = 0; i < first; ++i)
        appendOp(out.cigar, lenOf(ops[i]), opOf(ops[i]));
    appendOp(out.cigar, (uint32_t)rest, BAM_CMATCH);
    appendOp(out.cigar, (uint32_t)k, op);
    appendOp(out.cigar, (uint32_t)post, BAM_CMATCH);
    for (size_t i = first + 1; i < ops.size(); ++i)
        appendOp(out.cigar, lenOf(ops[i]), opOf(ops[i]));
    return true;
}

}  // namespace

uint32_t projectMateIndels(const UMIParam& param, int64_t& /*regionStart*/, int64_t& /*regionEnd*/,
                           ReadPairList& pairs, OwnedReads& owned, const RefWindow& /*ref*/)
{
    bool haveReference = false;
    Projection reference;
    uint32_t agreeing = 0;
    for (auto& pair : pairs) {
        Read* a = pair.first;
        Read* b = pair.second;
        if (!usable(a) || !usable(b) || a->tid != b->tid)
            continue;
        orderMates(a, b);
        Projection left, right;
        const bool hasLeft = projectIntoTrailingClip(a, b, param, left);
        const bool hasRight = projectIntoLeadingClip(b, a, param, right);
        if (!hasLeft && !hasRight)
            continue;
        if (!haveReference) {
            reference = hasLeft ? left : right;
            haveReference = true;
        }
        if ((hasLeft && left == reference) || (hasRight && right == reference))
            ++agreeing;
        // The new reads take the places of the old ones in the pair.
        auto replace = [&](Read* old, const Projection& p) {
            owned.push_back(readWithNewCigar(old, p.cigar, p.newPos));
            BAMRead* made = owned.back().get();
            if (pair.first == old)
                pair.first = made;
            else
                pair.second = made;
        };
        if (hasLeft)
            replace(a, left);
        if (hasRight)
            replace(b, right);
    }
    return agreeing;
}

bool mates_agree_in_overlap(Read* a, Read* b)
{
    orderMates(a, b);
    const int64_t lo = std::max<int64_t>(a->pos, b->pos), hi = std::min<int64_t>(a->end, b->end);
    if (lo >= hi)
        return true;
    int32_t aLead = 0, aTrail = 0, bLead = 0, bTrail = 0;
    a->clipLengths(aLead, aTrail);
    b->clipLengths(bLead, bTrail);
    // (position, length) of the insertions and deletions of the first mate.
    std::multiset<std::pair<int64_t, int64_t>> insertions, deletions;
    // An insertion counts inside the common span, or at its edge where the
    // other mate's alignment stops at a clip (the clip may hide it).
    auto collect = [&](Read* r, const Read* other, int32_t otherLead, int32_t otherTrail, bool match) {
        int64_t p = r->pos;
        for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
            const uint32_t w = r->cigarWord(i), op = opOf(w);
            const int64_t len = lenOf(w);
            if (op == BAM_CINS) {
                const bool inside = (lo < p && p < hi) || (p == lo && p == (int64_t)other->pos && otherLead > 0) ||
                                    (p == hi && p == (int64_t)other->end && otherTrail > 0);
                if (inside) {
                    if (!match)
                        insertions.emplace(p, len);
                    else if (auto it = insertions.find({p, len}); it != insertions.end())
                        insertions.erase(it);
                    else
                        return false;
                }
            } else if (op == BAM_CDEL && p < hi && lo < p + len) {
                if (!match)
                    deletions.emplace(p, len);
                else if (auto it = deletions.find({p, len}); it != deletions.end())
                    deletions.erase(it);
                else
                    return false;
            }
            if (cigarConsumesRef(op))
                p += len;
        }
        return true;
    };
    const bool aRaw = dynamic_cast<BAMRead*>(a) != nullptr, bRaw = dynamic_cast<BAMRead*>(b) != nullptr;
    if (aRaw)
        collect(a, b, bLead, bTrail, false);
    if (!bRaw)
        return insertions.empty() && deletions.empty();
    if (!collect(b, a, aLead, aTrail, true))
        return false;
    return insertions.empty() && deletions.empty();
}
